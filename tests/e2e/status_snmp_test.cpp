// The status poll against real peers: net-snmp's snmpd on the loopback of a
// private network namespace answering the GetRequest to UDP port 161, and
// the CUPS side channel as the fallback. The poll runs in the namespace too,
// so nothing on the machine's own port 161 is touched.
#include <gtest/gtest.h>

#include <cups/sidechannel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "cups_api.h"
#include "filter_ppd.h"
#include "filter_run.h"
#include "status_peers.h"
#include "status_poll.h"

using namespace zosl;
using namespace jomvptest;

namespace {

std::string Hex(const uint8_t* bytes, size_t n)
{
    std::string out;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%02x", bytes[i]);
        out += buf;
    }
    return out;
}

std::string Steps(const Bytes& blob)
{
    return Hex(blob.data() + 84, 12);
}

// One poll: "status <density steps>" or "none".
std::string Poll(const StatusPollSource& source)
{
    DeviceStatus status;
    memset(&status, 0, sizeof status);
    if (!PollPrinterStatus(source, &status))
        return "none";
    return "status " + Hex(reinterpret_cast<const uint8_t*>(DensitySteps(status)), kDensityStepCount);
}

// Runs body in the namespace; skips the test where none can be made.
#define RUN_IN_NAMESPACE(report, body)                                      \
    std::string skipReason;                                                 \
    std::optional<std::string> report = RunInNetworkNamespace(body, &skipReason); \
    if (!report)                                                            \
        GTEST_SKIP() << skipReason;

}  // namespace

TEST(StatusSnmpAgent, DensityStepsFromTheAgentOverIpv4AndIpv6)
{
    jomvptest::TempDir dir;
    const Bytes blob = TestBlob();
    const std::string ppdPath = dir.file("driver.ppd");
    jomvptest::WriteFile(ppdPath, jomvptest::TestPpdText({}, true, "*VelmoraSNMPCommunity: \"s3cret\"\n"));
    RUN_IN_NAMESPACE(report, [&] {
        SnmpAgent agent(dir.path(), "s3cret", DeviceIdText(blob));
        if (!agent.error().empty())
            return "agent: " + agent.error();
        std::string out;
        // As the page set-up calls it: DEVICE_URI, SOFTWARE and the PPD.
        ppd_file_t* ppd = PpdOpen(ppdPath.c_str());
        unsetenv("SOFTWARE");
        for (const char* uri : {"socket://127.0.0.1:9100", "socket://[::1]:9100", "lpd://127.0.0.1/queue"}) {
            setenv("DEVICE_URI", uri, 1);
            out += Poll(StatusSourceFromEnvironment(ppd)) + "\n";
        }
        PpdClose(ppd);
        out += "requests " + std::to_string(agent.Stop());
        return out;
    });
    const std::string expected = "status " + Steps(blob) + "\n";
    EXPECT_EQ(*report, expected + expected + expected + "requests 3");
}

TEST(StatusSnmpAgent, DefaultCommunityWithoutThePpdAttribute)
{
    jomvptest::TempDir dir;
    const Bytes blob = TestBlob();
    const std::string ppdPath = dir.file("plain.ppd");
    jomvptest::WriteFile(ppdPath, jomvptest::TestPpdText({}));
    RUN_IN_NAMESPACE(report, [&] {
        SnmpAgent agent(dir.path(), "quimbo", DeviceIdText(blob));
        if (!agent.error().empty())
            return "agent: " + agent.error();
        ppd_file_t* ppd = PpdOpen(ppdPath.c_str());
        const std::string out = Poll({nullptr, "socket://127.0.0.1:9100", SnmpCommunity(ppd)});
        PpdClose(ppd);
        return out + " requests " + std::to_string(agent.Stop());
    });
    EXPECT_EQ(*report, "status " + Steps(blob) + " requests 1");
}

TEST(StatusSnmpAgent, SilentAgentCostsOneWaitAndGivesNoStatus)
{
    // An agent drops a request with a community it does not know: the poll
    // sends one request, waits its one receive time-out and has no status.
    jomvptest::TempDir dir;
    RUN_IN_NAMESPACE(report, [&] {
        SnmpAgent agent(dir.path(), "other", DeviceIdText(TestBlob()));
        if (!agent.error().empty())
            return "agent: " + agent.error();
        const std::string out = Poll({nullptr, "socket://127.0.0.1:9100", "s3cret"}) + " " +
                                Poll({nullptr, "socket://[::1]:9100", "s3cret"});
        return out + " requests " + std::to_string(agent.Stop());
    });
    EXPECT_EQ(*report, "none none requests 2");
}

TEST(StatusSnmpAgent, ReplyWithoutStatusFieldGivesNoStatus)
{
    jomvptest::TempDir dir;
    const Bytes blob = TestBlob();
    RUN_IN_NAMESPACE(report, [&] {
        std::string out;
        {
            SnmpAgent agent(dir.path(), "s3cret", DeviceIdText(blob));
            if (!agent.error().empty())
                return "agent: " + agent.error();
            out += Poll({nullptr, "socket://127.0.0.1:9100", "s3cret"}) + "\n";
        }
        for (const std::string& value : {std::string("MFG:Test;CMD:ZOSL;"),
                                         "MFG:Test;STS:" + Base64Encode(blob) + ";CMD:ZOSL;"}) {
            SnmpAgent agent(dir.path(), "s3cret", value);
            if (!agent.error().empty())
                return "agent: " + agent.error();
            out += Poll({nullptr, "socket://127.0.0.1:9100", "s3cret"}) + "\n";
        }
        return out;
    });
    EXPECT_EQ(*report, "status " + Steps(blob) + "\nnone\nnone\n");
}

TEST(StatusSnmpAgent, NoAgentFallsBackToTheSideChannel)
{
    const Bytes blob = TestBlob();
    RUN_IN_NAMESPACE(report, [&] {
        std::string out;
        {
            SideChannelBackend backend(DeviceIdText(blob));
            backend.Attach();
            out += Poll({"CUPS/2.4.2", "socket://127.0.0.1:9100", nullptr, true});
            backend.Detach();
            out += " command " + std::to_string(backend.Finish());
        }
        // Without a newer CUPS there is no side channel: no status.
        SideChannelWatch watch;
        out += " " + Poll({nullptr, "socket://127.0.0.1:9100", nullptr});
        out += watch.SomethingSent() ? " sent" : " quiet";
        return out;
    });
    EXPECT_EQ(*report, "status " + Steps(blob) + " command " + std::to_string(CUPS_SC_CMD_GET_DEVICE_ID) +
                           " none quiet");
}

TEST(StatusSnmpAgent, LinkLocalPrinterReachedThroughItsScope)
{
    // A link-local address is reachable only with its interface: the query
    // takes it from the resolved address ("%25lo" in the URI).
    const Bytes blob = TestBlob();
    RUN_IN_NAMESPACE(report, [&]() -> std::string {
        if (system("ip -6 addr add fe80::1/64 dev lo nodad >/dev/null 2>&1") != 0)
            return "skip";
        // The kernel puts the address's local route in place a moment later
        // (on a busy machine, after the query would have been sent): wait
        // for it, or the datagram has nowhere to go.
        bool routed = false;
        for (int attempt = 0; attempt < 500 && !routed; ++attempt) {
            routed = system("ip -6 route show table local dev lo | grep -q '^local fe80::1 '") == 0;
            if (!routed)
                usleep(10000);
        }
        if (!routed)
            return "no local route for fe80::1";
        UdpPeer printer("fe80::1%lo", 161, [&](const Bytes&) {
            return std::optional<Bytes>(StringResponse(DeviceIdText(blob)));
        });
        if (!printer.ok())
            return "no peer";
        const std::string out = Poll({nullptr, "socket://[fe80::1%25lo]:9100", nullptr});
        return out + " requests " + std::to_string(printer.Stop().size());
    });
    if (*report == "skip")
        GTEST_SKIP() << "no link-local address can be added to the namespace's loopback";
    EXPECT_EQ(*report, "status " + Steps(blob) + " requests 1");
}

TEST(StatusPpd, DriverPpdsCarryTheDefaultCommunity)
{
    for (const char* model : {"lumeto-3820", "mervale-3825"}) {
        ppd_file_t* ppd = PpdOpen(jomvptest::DriverPpd(model).c_str());
        ASSERT_NE(ppd, nullptr) << model;
        EXPECT_STREQ(SnmpCommunity(ppd), kDefaultSnmpCommunity) << model;
        PpdClose(ppd);
    }
}
