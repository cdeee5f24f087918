/*
 * Plays the other side of a status poll. The byte builders nest: Ber wraps content, Binding pairs
 * the status variable with a value, and GetResponse wraps bindings into a whole message that a
 * UdpPeer can send from its own thread. SideChannelBackend answers one side-channel request from a
 * forked child, while SideChannelWatch puts an unanswered socket at the same descriptor. SnmpAgent
 * starts a real snmpd on port 161, so it belongs inside the body given to RunInNetworkNamespace.
 * The classes clean up in their destructors, and explicit Stop or Finish calls beforehand are
 * allowed.
 */
#include "status_peers.h"

#include "test_files.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/sidechannel.h>

namespace jomvptest {

namespace {

// The libcups side-channel calls take no descriptor argument and use this fixed number, so both
// ends have to be moved onto it.
constexpr int kSideChannelFd = 4;
constexpr char kStatusOidText[] = ".1.3.6.1.4.1.41795.886.300.369.8531.1.1.0";
// The BER form of the OID above; the two have to change together. The first arcs 1.3 share one
// byte (40 * 1 + 3 = 0x2B). Larger arcs take seven bits per byte with the top bit set on each byte
// but the last, so 300 = 2 * 128 + 44 becomes 0x82 0x2C.
const Bytes kStatusOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xC6, 0x43, 0x86, 0x76,
                          0x82, 0x2C, 0x82, 0x71, 0xC2, 0x53, 0x01, 0x01, 0x00};

// Runs a program and waits for it; its exit status or -1.
int RunProgram(const std::vector<std::string>& argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(args[0], args.data());
        // Reached when execv fails. _exit keeps the child from running the test process's exit
        // handlers, and 127 reaches the caller as an ordinary failure.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Whether the namespace has a UDP socket bound to port 161 in the table
// (/proc/net/udp or udp6).
bool Listening(const char* table)
{
    std::istringstream lines(ReadFile(table));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        // The second field is address:port in hexadecimal, and 161 is 0xA1. The size check keeps
        // the subtraction from wrapping on short fields.
        if (local.size() > 5 && local.compare(local.size() - 5, 5, ":00A1") == 0)
            return true;
    }
    return false;
}

// A socket pair whose descriptors are above the side channel's.
bool HighSocketPair(int pair[2])
{
    int low[2];
    if (socketpair(AF_LOCAL, SOCK_STREAM, 0, low) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        // Takes the lowest free descriptor from 10 up. If socketpair itself had returned 4, a
        // later dup2 onto 4 and close of the original would lose the socket. These copies close on
        // exec, but the one dup2 makes at 4 does not, so a program started from here inherits it.
        pair[i] = fcntl(low[i], F_DUPFD_CLOEXEC, 10);
        close(low[i]);
    }
    return pair[0] >= 0 && pair[1] >= 0;
}

}  // namespace

Bytes TestBlob()
{
    Bytes blob(108);
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<uint8_t>(0xA5 ^ (i * 7));
    // Signed steps are stored in two's complement over the pattern at offsets 84 to 95, so -3
    // becomes 0xFD.
    const int8_t steps[12] = {-3, 2, 1, -1, 3, -2, 0, 4, -4, 1, -5, 5};
    for (size_t i = 0; i < 12; ++i)
        blob[84 + i] = static_cast<uint8_t>(steps[i]);
    return blob;
}

std::string Base64Encode(const Bytes& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
        if (n > 1)
            v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (n > 2)
            v |= bytes[i + 2];
        // A group of n bytes gives n + 1 digits and is then padded. The single byte 0x4D gives v =
        // 0x4D0000, digits 19 and 16, and so "TQ==".
        for (size_t k = 0; k < 4; ++k)
            out += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

std::string DeviceIdText(const Bytes& blob)
{
    return "MFG:Test;CMD:ZOSL;STS:" + Base64Encode(blob) + ";";
}

Bytes Ber(uint8_t tag, const Bytes& content)
{
    Bytes out = {tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        // Two length bytes hold at most 65535, which is the limit for content. A length of 300 is
        // written 0x82 0x01 0x2C.
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Concat(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes Binding(const Bytes& value)
{
    return Ber(0x30, Concat({Ber(0x06, kStatusOid), value}));
}

Bytes GetResponse(const std::vector<Bytes>& bindings, uint8_t errorStatus, const std::string& community)
{
    // The three integers are request id, error status and error index. The id is 0 whatever the
    // request carried. The integer in front of the community below is the version, where 0 means
    // SNMPv1.
    const Bytes pdu = Ber(0xA2, Concat({Ber(0x02, {0x00}), Ber(0x02, {errorStatus}), Ber(0x02, {0x00}),
                                        Ber(0x30, Concat(bindings))}));
    return Ber(0x30, Concat({Ber(0x02, {0x00}), Ber(0x04, Text(community)), pdu}));
}

Bytes StringResponse(const std::string& text)
{
    return GetResponse({Binding(Ber(0x04, Text(text)))});
}

// Port 0 lets the kernel choose a free port, which port() reports.
UdpPeer::UdpPeer(int family, Answer answer)
    : UdpPeer(family == AF_INET6 ? "::1" : "127.0.0.1", 0, std::move(answer))
{
}

UdpPeer::UdpPeer(const std::string& address, int port, Answer answer) : answer_(std::move(answer))
{
    addrinfo hints{};
    // Numeric flags keep getaddrinfo from asking a resolver, and it still understands an IPv6
    // scope.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
        return;
    fd_ = socket(list->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // getsockname has to follow bind, because the real port is not known earlier when 0 was asked
    // for. On failure fd_ goes back to -1, so ok() is false and no thread is started.
    if (fd_ >= 0 && (bind(fd_, list->ai_addr, list->ai_addrlen) != 0 ||
                     getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0)) {
        close(fd_);
        fd_ = -1;
    }
    freeaddrinfo(list);
    if (fd_ < 0)
        return;
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    thread_ = std::thread([this] { Run(); });
}

UdpPeer::~UdpPeer()
{
    Stop();
}

std::string UdpPeer::port() const
{
    return std::to_string(port_);
}

void UdpPeer::Run()
{
    for (;;) {
        // The flag is read before the poll, so a datagram queued before Stop is still taken. Once
        // the flag is seen, poll no longer waits, and the loop ends when the queue is empty.
        // Otherwise the 20 ms timeout bounds how late a stop is noticed.
        const bool last = stop_.load();
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, last ? 0 : 20) > 0) {
            uint8_t buf[4096];
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0)
                continue;
            Bytes request(buf, buf + n);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            // answer_ runs on the peer's thread and outside the lock, so whatever it shares with
            // the test needs its own protection.
            if (std::optional<Bytes> reply = answer_(request))
                sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            continue;
        }
        if (last)
            return;
    }
}

std::vector<Bytes> UdpPeer::Stop()
{
    // Joins before closing, because Run still polls the descriptor until it returns. stopped_ lets
    // the destructor follow an explicit Stop without joining twice.
    if (!stopped_ && fd_ >= 0) {
        stop_ = true;
        thread_.join();
        close(fd_);
        stopped_ = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::string SideChannelMessage(uint8_t command, uint8_t status, const std::string& data)
{
    std::string message = {static_cast<char>(command), static_cast<char>(status),
                           static_cast<char>(data.size() >> 8), static_cast<char>(data.size() & 0xFF)};
    return message + data;
}

SideChannelBackend::SideChannelBackend(const std::string& reply) : SideChannelBackend(reply, -1) {}

// The cast selects the private int constructor; with a uint8_t argument this one would delegate to
// itself.
SideChannelBackend::SideChannelBackend(const std::string& reply, uint8_t statusByte)
    : SideChannelBackend(reply, static_cast<int>(statusByte))
{
}

SideChannelBackend::SideChannelBackend(const std::string& reply, int statusByte)
{
    int pair[2];
    if (!HighSocketPair(pair))
        return;
    child_ = fork();
    if (child_ == 0) {
        dup2(pair[0], kSideChannelFd);
        close(pair[0]);
        // The child must drop its copy of the filter's end. Otherwise closing that end in the
        // parent would not show up as end of file, and the read below would wait out its 30
        // seconds.
        close(pair[1]);
        cups_sc_command_t command = CUPS_SC_CMD_NONE;
        cups_sc_status_t status;
        char data[2048];
        int length = sizeof data;
        if (cupsSideChannelRead(&command, &status, data, &length, 30.0) != 0)
            _exit(255);
        if (statusByte < 0) {
            cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, reply.data(), static_cast<int>(reply.size()), 5.0);
        } else {
            const std::string message =
                SideChannelMessage(static_cast<uint8_t>(command), static_cast<uint8_t>(statusByte), reply);
            if (write(kSideChannelFd, message.data(), message.size()) != static_cast<ssize_t>(message.size()))
                _exit(255);
        }
        // The exit status carries the command back to Finish; 255 is reserved for failure.
        _exit(static_cast<int>(command));
    }
    close(pair[0]);
    filterEnd_ = pair[1];
}

SideChannelBackend::~SideChannelBackend()
{
    Finish();
}

void SideChannelBackend::Attach()
{
    // Stays -1 when descriptor 4 was not open, and Detach then closes 4 instead of restoring it.
    // Attach must not be called twice without a Detach between, or the saved copy would be the
    // filter's end.
    savedFd4_ = fcntl(kSideChannelFd, F_DUPFD_CLOEXEC, 10);
    dup2(filterEnd_, kSideChannelFd);
    attached_ = true;
}

void SideChannelBackend::Detach()
{
    if (!attached_)
        return;
    if (savedFd4_ >= 0) {
        dup2(savedFd4_, kSideChannelFd);
        close(savedFd4_);
    } else {
        close(kSideChannelFd);
    }
    attached_ = false;
}

int SideChannelBackend::Finish()
{
    // Both copies of the filter's end have to go before the wait, so that a backend still waiting
    // for a request sees the end and exits.
    Detach();
    if (filterEnd_ >= 0) {
        close(filterEnd_);
        filterEnd_ = -1;
    }
    if (child_ > 0) {
        int status = 0;
        waitpid(child_, &status, 0);
        child_ = -1;
        // A signal or status 255 becomes -1. result_ is kept for later calls, and its initial -2
        // remains if no child was started.
        result_ = WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
    }
    return result_;
}

SideChannelWatch::SideChannelWatch()
{
    int pair[2];
    if (!HighSocketPair(pair))
        return;
    savedFd4_ = fcntl(kSideChannelFd, F_DUPFD_CLOEXEC, 10);
    // Descriptor 4 is taken over for the lifetime of the object, so there is no separate attach
    // step.
    dup2(pair[1], kSideChannelFd);
    close(pair[1]);
    backendEnd_ = pair[0];
}

SideChannelWatch::~SideChannelWatch()
{
    if (savedFd4_ >= 0) {
        dup2(savedFd4_, kSideChannelFd);
        close(savedFd4_);
    } else {
        close(kSideChannelFd);
    }
    if (backendEnd_ >= 0)
        close(backendEnd_);
}

bool SideChannelWatch::SomethingSent() const
{
    char byte;
    // Peeking leaves the byte queued, so repeated calls agree. With nothing queued recv returns -1
    // at once, and 0 if the other end has closed; both count as nothing sent.
    return recv(backendEnd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
}

std::optional<std::string> RunInNetworkNamespace(const std::function<std::string()>& body, std::string* skipReason)
{
    int report[2];
    if (pipe(report) != 0) {
        *skipReason = "no pipe";
        return std::nullopt;
    }
    // Empties the stdio buffers first, so the child inherits no pending output that body could
    // flush a second time.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        std::string result;
        // Done in the child, so the test process keeps its own network. A new namespace starts
        // with its loopback down, hence the ip commands; the second path is tried when the first
        // fails.
        if (unshare(CLONE_NEWNET) != 0) {
            result = std::string("skip:a private network namespace is not allowed here (unshare: ") +
                     strerror(errno) + ")";
        } else if (RunProgram({"/usr/sbin/ip", "link", "set", "lo", "up"}) != 0 &&
                   RunProgram({"/sbin/ip", "link", "set", "lo", "up"}) != 0) {
            result = "skip:the loopback of the private network namespace cannot be brought up (ip link)";
        } else {
            result = "ok:" + body();
        }
        size_t done = 0;
        // write may take part of a long result, so it is repeated from where it stopped.
        while (done < result.size()) {
            ssize_t n = write(report[1], result.data() + done, result.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    // Without this close the parent would hold a write end itself and never see the end of the
    // report. Reading comes before waitpid because a child with a report larger than the pipe
    // blocks until it is read.
    close(report[1]);
    const std::string result = ReadUntilEnd(report[0]);
    close(report[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    if (result.rfind("skip:", 0) == 0) {
        *skipReason = result.substr(5);
        return std::nullopt;
    }
    // A child that died early leaves neither prefix. The status shown is the raw wait status: exit
    // code 1 appears as 256, death by SIGKILL as 9.
    if (result.rfind("ok:", 0) != 0)
        return "child failed (status " + std::to_string(status) + ")";
    return result.substr(3);
}

SnmpAgent::SnmpAgent(const std::string& dir, const std::string& community, const std::string& value) : dir_(dir)
{
    const std::string conf = dir + "/snmpd.conf";
    {
        // The inner block closes the file before the fork, so snmpd reads a complete
        // configuration. The value is written between quotes without escaping and must not contain
        // a quote.
        std::ofstream out(conf);
        out << "agentAddress udp:127.0.0.1:161,udp6:[::1]:161\n";
        out << "rocommunity " << community << " 127.0.0.1\n";
        out << "rocommunity6 " << community << " ::1\n";
        out << "override " << kStatusOidText << " octet_str \"" << value << "\"\n";
    }
    const std::string persist = dir + "/snmp-persist";
    const std::string log = dir + "/snmpd.log";
    pid_ = fork();
    if (pid_ == 0) {
        // The kernel kills snmpd if the thread that started it ends, so an aborted test leaves no
        // daemon behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("SNMP_PERSISTENT_DIR", persist.c_str(), 1);
        setenv("SNMPCONFPATH", dir.c_str(), 1);
        setenv("MIBS", "", 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // With -f snmpd stays in the foreground, so pid_ is the daemon itself; -C with -c limits
        // it to this configuration file.
        execl("/usr/sbin/snmpd", "snmpd", "-f", "-C", "-c", conf.c_str(), "-Lf", log.c_str(), (char*)nullptr);
        _exit(127);
    }
    if (pid_ < 0) {
        error_ = "fork failed";
        return;
    }
    // Ready when both sockets are bound in this namespace.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(Listening("/proc/net/udp") && Listening("/proc/net/udp6"))) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The process is already reaped, so forgetting the pid keeps Stop from signalling an
            // unrelated process. On the timeout below pid_ stays set, and Stop still ends the
            // daemon.
            pid_ = -1;
            error_ = "snmpd ended at start (is the snmpd package installed?): " + ReadFile(log);
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            error_ = "snmpd does not listen on port 161: " + ReadFile(log);
            return;
        }
        usleep(10000);
    }
}

SnmpAgent::~SnmpAgent()
{
    Stop();
}

int SnmpAgent::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // Read after the wait, when snmpd has finished writing. Each "Connection from" counts as one
    // request, and a second call counts the same log again.
    const std::string log = ReadFile(dir_ + "/snmpd.log");
    int count = 0;
    for (size_t at = log.find("Connection from"); at != std::string::npos; at = log.find("Connection from", at + 1))
        ++count;
    return count;
}

}  // namespace jomvptest
