// Peers of the printer status poll for tests: GetResponse and device-ID
// texts, a UDP peer on the loopback, the backend end of the CUPS side
// channel, and a private network namespace with net-snmp's snmpd in it.
#ifndef JOMVP_TEST_STATUS_PEERS_H
#define JOMVP_TEST_STATUS_PEERS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace jomvptest {

using Bytes = std::vector<uint8_t>;

// A 108-byte status blob whose bytes all differ from their offsets' and
// whose density steps (84..95) hold negative and positive values.
Bytes TestBlob();
std::string Base64Encode(const Bytes& bytes);
// "MFG:Test;CMD:ZOSL;STS:<blob in Base64>;" and the like.
std::string DeviceIdText(const Bytes& blob);

// A BER element with the minimal length form.
Bytes Ber(uint8_t tag, const Bytes& content);
Bytes Concat(const std::vector<Bytes>& parts);
Bytes Text(const std::string& s);
// One variable binding of the status variable with the given value element.
Bytes Binding(const Bytes& value);
// An SNMPv1 GetResponse with the bindings (each made by Binding).
Bytes GetResponse(const std::vector<Bytes>& bindings, uint8_t errorStatus = 0, const std::string& community = "public");
// A GetResponse with one OCTET STRING value.
Bytes StringResponse(const std::string& text);

// A UDP peer on 127.0.0.1 or ::1 (an ephemeral port) answering each
// datagram with what answer returns (nothing for nullopt).
class UdpPeer {
public:
    using Answer = std::function<std::optional<Bytes>(const Bytes& request)>;
    UdpPeer(int family, Answer answer);
    // A peer on a numeric address (with its scope) and port.
    UdpPeer(const std::string& address, int port, Answer answer);
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;
    bool ok() const { return fd_ >= 0; }
    std::string port() const;
    // Stops the peer after taking every datagram already queued; returns the
    // requests received.
    std::vector<Bytes> Stop();

private:
    void Run();
    int fd_ = -1;
    int port_ = 0;
    Answer answer_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Bytes> requests_;
    std::thread thread_;
    bool stopped_ = false;
};

// One side-channel message as the backend sends it: command, status,
// big-endian data length, data (the status any byte, not only libcups's).
std::string SideChannelMessage(uint8_t command, uint8_t status, const std::string& data);

// The backend end of the side channel: a child process with one end of a
// socket pair at descriptor 4 that takes one request and answers the
// device-ID command with reply. The other end is placed at descriptor 4 of
// the calling process while Attach lives.
class SideChannelBackend {
public:
    explicit SideChannelBackend(const std::string& reply);
    // A backend whose answer carries the raw status byte (which libcups's
    // writer takes only as one of its enum's values).
    SideChannelBackend(const std::string& reply, uint8_t statusByte);
    ~SideChannelBackend();
    SideChannelBackend(const SideChannelBackend&) = delete;
    SideChannelBackend& operator=(const SideChannelBackend&) = delete;
    // Descriptor 4 of this process is the filter's end until Detach.
    void Attach();
    void Detach();
    // Waits for the backend: the command it read (-1 when none arrived
    // before the filter's end was closed).
    int Finish();

private:
    SideChannelBackend(const std::string& reply, int statusByte); // -1: libcups's writer, status OK
    int filterEnd_ = -1;
    int savedFd4_ = -1;
    bool attached_ = false;
    pid_t child_ = -1;
    int result_ = -2;
};

// A descriptor-4 socket pair with no backend: tells whether the filter sent
// anything over it.
class SideChannelWatch {
public:
    SideChannelWatch();
    ~SideChannelWatch();
    SideChannelWatch(const SideChannelWatch&) = delete;
    SideChannelWatch& operator=(const SideChannelWatch&) = delete;
    bool SomethingSent() const;

private:
    int backendEnd_ = -1;
    int savedFd4_ = -1;
};

// Runs body in a child process inside a new network namespace with its
// loopback up. Returns what body returned, or nullopt with *skipReason set
// when the namespace cannot be made (no privilege), or a text starting with
// "child failed" when the child did not report.
std::optional<std::string> RunInNetworkNamespace(const std::function<std::string()>& body, std::string* skipReason);

// net-snmp's snmpd in the calling process's network namespace, configured
// by the test with a private configuration in dir: listening on
// udp:127.0.0.1:161 and udp6:[::1]:161, a read-only community, and the
// status variable with an OCTET STRING value.
class SnmpAgent {
public:
    SnmpAgent(const std::string& dir, const std::string& community, const std::string& value);
    ~SnmpAgent();
    SnmpAgent(const SnmpAgent&) = delete;
    SnmpAgent& operator=(const SnmpAgent&) = delete;
    // Empty when the agent listens; else why not.
    const std::string& error() const { return error_; }
    // Stops the agent and returns the number of requests it received.
    int Stop();

private:
    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
};

}  // namespace jomvptest

#endif
