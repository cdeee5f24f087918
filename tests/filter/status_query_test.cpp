// The status queries against peers on the loopback: SNMP over IPv4 and IPv6
// to a UDP peer on an ephemeral port, and the device-ID request over the CUPS
// side channel to a backend played with libcups's own side-channel calls.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/syscall.h>
#include <functional>
#include <netinet/in.h>
#include <pthread.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <cups/sidechannel.h>

#include "cups_api.h"
#include "filter_ppd.h"
#include "filter_run.h"
#include "status_peers.h"
#include "status_poll.h"

using namespace zosl;
using namespace jomvptest;

namespace {

Bytes StatusBytes(const DeviceStatus& status)
{
    return Bytes(status.bytes, status.bytes + sizeof status.bytes);
}

UdpPeer::Answer Always(const Bytes& reply)
{
    return [reply](const Bytes&) { return std::optional<Bytes>(reply); };
}

// The community of a request built by the filter (its second element).
std::string RequestCommunity(const Bytes& request)
{
    if (request.size() < 7 || request[5] != 0x04 || request.size() < 7u + request[6])
        return "<malformed>";
    return std::string(request.begin() + 7, request.begin() + 7 + request[6]);
}

// The thread ids of this process.
std::set<pid_t> Threads()
{
    std::set<pid_t> tids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        tids.insert(std::stoi(entry.path().filename().string()));
    return tids;
}

// The threads not in before that are blocked in a receive system call,
// waited for a little: the query sends its request before it starts its
// receive thread, so the peer can be asked before that thread is there.
// Other threads started meanwhile (TSan starts one of its own) are not.
std::vector<pid_t> ReceivingThreads(const std::set<pid_t>& before)
{
    std::vector<pid_t> found;
    for (int attempt = 0; attempt < 400 && found.empty(); ++attempt) {
        if (attempt > 0)
            usleep(1000);
        for (pid_t tid : Threads()) {
            if (before.count(tid))
                continue;
            std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
            long number = -1;
            if (in >> number && (number == SYS_recvfrom || number == SYS_recvmsg))
                found.push_back(tid);
        }
    }
    return found;
}

volatile sig_atomic_t g_alarms = 0;
void CountAlarm(int)
{
    g_alarms = g_alarms + 1;
}

}  // namespace

TEST(StatusQuery, SnmpReplyOverIpv4AndIpv6)
{
    const Bytes blob = TestBlob();
    for (int family : {AF_INET, AF_INET6}) {
        UdpPeer peer(family, Always(StringResponse(DeviceIdText(blob))));
        ASSERT_TRUE(peer.ok());
        const char* host = family == AF_INET ? "127.0.0.1" : "::1";
        DeviceStatus status;
        memset(&status, 0, sizeof status);
        EXPECT_EQ(QueryStatusSnmpService(host, peer.port().c_str(), "s3cret", &status), 1) << host;
        EXPECT_EQ(StatusBytes(status), blob) << host;
        const std::vector<Bytes> requests = peer.Stop();
        ASSERT_EQ(requests.size(), 1u) << host;
        EXPECT_EQ(RequestCommunity(requests[0]), "s3cret");
        EXPECT_EQ(requests[0].size(), 45u + 6u);
    }
}

TEST(StatusQuery, RejectedRepliesGiveNoStatus)
{
    const Bytes blob = TestBlob();
    const Bytes good = StringResponse(DeviceIdText(blob));
    struct Case {
        const char* name;
        Bytes reply;
    };
    const Case cases[] = {
        {"no status field", StringResponse("MFG:Test;CMD:ZOSL;")},
        {"short blob", StringResponse("MFG:Test;STS:" + Base64Encode(Bytes(blob.begin(), blob.begin() + 105)) + ";")},
        {"error status", GetResponse({Binding(Ber(0x04, Text(DeviceIdText(blob))))}, 5)},
        {"no text", GetResponse({Binding(Ber(0x05, {}))})},
        {"bad length", Concat({{0x30, 0x7F}, Bytes(good.begin() + 2, good.end())})},
    };
    for (const Case& c : cases) {
        // A good reply first, so that a rejected one could only pass with its text.
        UdpPeer answering(AF_INET, Always(good));
        DeviceStatus status;
        ASSERT_EQ(QueryStatusSnmpService("127.0.0.1", answering.port().c_str(), nullptr, &status), 1);
        UdpPeer peer(AF_INET, Always(c.reply));
        ASSERT_TRUE(peer.ok());
        DeviceStatus after;
        memset(&after, 0x33, sizeof after);
        EXPECT_EQ(QueryStatusSnmpService("127.0.0.1", peer.port().c_str(), nullptr, &after), 0) << c.name;
        EXPECT_EQ(StatusBytes(after), Bytes(sizeof after.bytes, 0x33)) << c.name;
        EXPECT_EQ(peer.Stop().size(), 1u) << c.name;
    }
}

TEST(StatusQuery, SilentPrinterCostsOneWaitAndGivesNoStatus)
{
    for (int family : {AF_INET, AF_INET6}) {
        UdpPeer peer(family, [](const Bytes&) { return std::optional<Bytes>(); });
        ASSERT_TRUE(peer.ok());
        DeviceStatus status;
        EXPECT_EQ(QueryStatusSnmpService(family == AF_INET ? "127.0.0.1" : "::1", peer.port().c_str(), nullptr,
                                         &status),
                  0);
        // One request, so one receive time-out of 1 s.
        EXPECT_EQ(peer.Stop().size(), 1u);
    }
    // Nobody on the port: the refusal ends the query at once.
    int closedPort;
    {
        UdpPeer gone(AF_INET, [](const Bytes&) { return std::optional<Bytes>(); });
        closedPort = std::stoi(gone.port());
    }
    DeviceStatus status;
    EXPECT_EQ(QueryStatusSnmpService("127.0.0.1", std::to_string(closedPort).c_str(), nullptr, &status), 0);
}

TEST(StatusQuery, ReceiveThreadBlocksTheKeepAliveSignal)
{
    // While the filter waits for the reply, the peer sends SIGALRM to the
    // receive thread, the one new thread blocked in a receive call. Blocked
    // there, it is never handled and the wait goes on.
    struct sigaction action, previous;
    memset(&action, 0, sizeof action);
    action.sa_handler = CountAlarm;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &previous);
    g_alarms = 0;

    const Bytes blob = TestBlob();
    const pid_t self = getpid();
    const std::set<pid_t> before = Threads();
    int signalled = 0;
    int result;
    {
        UdpPeer peer(AF_INET, [&](const Bytes&) {
            for (pid_t tid : ReceivingThreads(before)) {
                if (syscall(SYS_tgkill, self, tid, SIGALRM) == 0)
                    ++signalled;
            }
            return std::optional<Bytes>(StringResponse(DeviceIdText(blob)));
        });
        ASSERT_TRUE(peer.ok());
        DeviceStatus status;
        result = QueryStatusSnmpService("127.0.0.1", peer.port().c_str(), nullptr, &status);
        peer.Stop();
    }
    sigaction(SIGALRM, &previous, nullptr);

    EXPECT_EQ(signalled, 1);
    EXPECT_EQ(g_alarms, 0);
    EXPECT_EQ(result, 1);
}

TEST(StatusQuery, CommunityFromThePpdAttribute)
{
    jomvptest::TempDir dir;
    const std::string withAttr = dir.file("with.ppd");
    const std::string without = dir.file("without.ppd");
    jomvptest::WriteFile(withAttr, jomvptest::TestPpdText({}, true, "*VelmoraSNMPCommunity: \"pr1vate\"\n"));
    jomvptest::WriteFile(without, jomvptest::TestPpdText({}));
    ppd_file_t* ppd = PpdOpen(withAttr.c_str());
    ASSERT_NE(ppd, nullptr);
    EXPECT_STREQ(SnmpCommunity(ppd), "pr1vate");
    ppd_file_t* plain = PpdOpen(without.c_str());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(SnmpCommunity(plain), nullptr);

    const Bytes blob = TestBlob();
    UdpPeer peer(AF_INET, Always(StringResponse(DeviceIdText(blob))));
    ASSERT_TRUE(peer.ok());
    DeviceStatus status;
    // Nothing is written, so the community is never logged.
    const std::string err = jomvptest::CaptureFd(STDERR_FILENO, [&] {
        EXPECT_EQ(QueryStatusSnmpService("127.0.0.1", peer.port().c_str(), SnmpCommunity(ppd), &status), 1);
        EXPECT_EQ(QueryStatusSnmpService("127.0.0.1", peer.port().c_str(), SnmpCommunity(plain), &status), 1);
    });
    EXPECT_EQ(err, "");
    const std::vector<Bytes> requests = peer.Stop();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(RequestCommunity(requests[0]), "pr1vate");
    EXPECT_EQ(RequestCommunity(requests[1]), "quimbo");
    PpdClose(ppd);
    PpdClose(plain);
}

TEST(StatusQuery, CommunityThatDoesNotFitIsRefused)
{
    UdpPeer peer(AF_INET, Always(StringResponse(DeviceIdText(TestBlob()))));
    ASSERT_TRUE(peer.ok());
    DeviceStatus status;
    EXPECT_EQ(QueryStatusSnmpService("127.0.0.1", peer.port().c_str(), std::string(85, 'c').c_str(), &status), 0);
    EXPECT_EQ(QueryStatusSnmpService("127.0.0.1", peer.port().c_str(), std::string(84, 'c').c_str(), &status), 1);
    const std::vector<Bytes> requests = peer.Stop();
    ASSERT_EQ(requests.size(), 1u);  // nothing sent for the long one
    EXPECT_EQ(requests[0].size(), 45u + 84u);
    EXPECT_EQ(requests[0][1], 43 + 84);
}

TEST(StatusQuery, NullStatusAndEmptyHost)
{
    UdpPeer peer(AF_INET, Always(StringResponse(DeviceIdText(TestBlob()))));
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(QueryStatusSnmpService("127.0.0.1", peer.port().c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(QueryStatusSnmp6("::1", nullptr, nullptr), 0);
    DeviceStatus status;
    EXPECT_EQ(QueryStatusSnmp("", nullptr, &status), -1);
    EXPECT_EQ(QueryStatusSnmp(nullptr, nullptr, &status), -1);
    EXPECT_EQ(peer.Stop().size(), 0u);
}

TEST(StatusSideChannel, DeviceIdRequestWithNewerCups)
{
    const Bytes blob = TestBlob();
    const char* uris[] = {"usb://Test/Printer?serial=1", "dnssd://Test._pdl-datastream._tcp.local/",
                          "mdns://Test", "hal:///org/freedesktop/Hal/devices/printer", "socket://printer"};
    for (const char* uri : uris) {
        SideChannelBackend backend(DeviceIdText(blob));
        backend.Attach();
        DeviceStatus status;
        memset(&status, 0, sizeof status);
        const bool got = PollPrinterStatus({"CUPS/2.4.2", uri, nullptr, true}, &status);
        backend.Detach();
        EXPECT_EQ(backend.Finish(), CUPS_SC_CMD_GET_DEVICE_ID) << uri;
        EXPECT_TRUE(got) << uri;
        EXPECT_EQ(StatusBytes(status), blob) << uri;
    }
}

TEST(StatusSideChannel, ReplyWithoutStatusGivesNone)
{
    const Bytes blob = TestBlob();
    const std::string replies[] = {"MFG:Test;CMD:ZOSL;", "MFG:Test;STS:" + Base64Encode(blob) + ";CMD:ZOSL;", ""};
    for (const std::string& reply : replies) {
        SideChannelBackend backend(reply);
        backend.Attach();
        DeviceStatus status;
        memset(&status, 0x33, sizeof status);
        EXPECT_FALSE(PollPrinterStatus({"CUPS/2.4.2", "usb://Test/Printer", nullptr, true}, &status)) << reply;
        backend.Detach();
        EXPECT_EQ(backend.Finish(), CUPS_SC_CMD_GET_DEVICE_ID);
        EXPECT_EQ(StatusBytes(status), Bytes(sizeof status.bytes, 0x33));
    }
}

// A backend answering with a status other than OK (0x84, outside libcups's
// list of statuses, came from a fuzzed answer) gives no status, even with a
// valid device ID.
TEST(StatusSideChannel, AnswerWithAnotherStatusGivesNone)
{
    const std::string reply = DeviceIdText(TestBlob());
    for (const uint8_t statusByte : {uint8_t{0x84}, uint8_t{CUPS_SC_STATUS_IO_ERROR}, uint8_t{CUPS_SC_STATUS_NONE}}) {
        SideChannelBackend backend(reply, statusByte);
        backend.Attach();
        DeviceStatus status;
        memset(&status, 0x33, sizeof status);
        EXPECT_FALSE(PollPrinterStatus({"CUPS/2.4.2", "usb://Test/Printer", nullptr, true}, &status))
            << int{statusByte};
        backend.Detach();
        EXPECT_EQ(backend.Finish(), CUPS_SC_CMD_GET_DEVICE_ID);
        EXPECT_EQ(StatusBytes(status), Bytes(sizeof status.bytes, 0x33));
    }
    // The same answer with status OK is taken: the refusal above is the status's.
    SideChannelBackend backend(reply, uint8_t{CUPS_SC_STATUS_OK});
    backend.Attach();
    DeviceStatus status;
    EXPECT_TRUE(PollPrinterStatus({"CUPS/2.4.2", "usb://Test/Printer", nullptr, true}, &status));
    backend.Detach();
    EXPECT_EQ(StatusBytes(status), TestBlob());
    backend.Finish();
}

TEST(StatusSideChannel, NotUsedWithoutANewerCups)
{
    struct Case {
        const char* software;
        const char* uri;
        bool socket;  // descriptor 4 was a socket at start-up
    };
    const Case cases[] = {
        {nullptr, "usb://Test/Printer", true},
        {"CUPS/1.2.7", "usb://Test/Printer", true},
        {"CUPS/1.1.23", "dnssd://Test/", true},
        {nullptr, "socket://printer", true},
        {"CUPS/2.4.2", nullptr, true},
        // Run outside cupsd: descriptor 4 is not the backend's.
        {"CUPS/2.4.2", "usb://Test/Printer", false},
        {"CUPS/2.4.2", "socket://printer", false},
    };
    for (const Case& c : cases) {
        SideChannelWatch watch;
        DeviceStatus status;
        EXPECT_FALSE(PollPrinterStatus({c.software, c.uri, nullptr, c.socket}, &status)) << c.uri;
        EXPECT_FALSE(watch.SomethingSent()) << (c.uri ? c.uri : "no URI");
    }
}
