// Parsers of the printer status poll: the device-ID status field in Base64,
// the SNMP GetRequest and GetResponse, and the host of a device URI.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_id.h"
#include "snmp_message.h"
#include "status_peers.h"
#include "status_poll.h"

using namespace zosl;
using namespace jomvptest;

namespace {

std::string Value(const Bytes& datagram, bool* ok)
{
    char text[kMaxSnmpValueText + 1];
    memset(text, 'x', sizeof text);
    *ok = ParseSnmpResponse(datagram.data(), datagram.size(), text);
    return text;
}

}  // namespace

TEST(StatusDeviceId, DecodesTheStatusFieldOfExactly108Bytes)
{
    const Bytes blob = TestBlob();
    const std::string b64 = Base64Encode(blob);
    ASSERT_EQ(b64.size(), 144u);
    struct Case {
        std::string text;
        bool decodes;
    };
    std::string wrapped = b64;
    wrapped.insert(76, "\r\n");  // line breaks are outside the alphabet and skipped
    const Case cases[] = {
        {"MFG:Test;CMD:ZOSL;STS:" + b64 + ";", true},
        {"STS:" + b64, true},
        {"STS:" + wrapped + ";", true},
        {"MFG:Test;STS:" + b64 + ";CMD:ZOSL;", false},  // the letters of the next field decode too
        {"MFG:Test;STS:" + b64.substr(0, 140), false},  // fewer than 108 bytes
        {"MFG:Test;STS:" + b64 + "QUJD", false},        // more than 108 bytes
        {"MFG:Test;CMD:ZOSL;" + b64, false},            // no status field
        {"STS:" + b64.substr(0, 70) + "=" + b64.substr(70), false},  // '=' inside the text
        {"", false},
    };
    for (const Case& c : cases) {
        DeviceStatus status;
        memset(&status, 0, sizeof status);
        EXPECT_EQ(DecodeDeviceStatus(c.text.c_str(), &status), c.decodes) << c.text;
        if (c.decodes) {
            EXPECT_EQ(Bytes(status.bytes, status.bytes + sizeof status.bytes), blob) << c.text;
        }
    }
    DeviceStatus status;
    EXPECT_FALSE(DecodeDeviceStatus(nullptr, &status));
    EXPECT_FALSE(DecodeDeviceStatus(("STS:" + b64).c_str(), nullptr));
}

TEST(StatusDeviceId, DensityStepsAreBytes84To95AsSigned)
{
    DeviceStatus status;
    ASSERT_TRUE(DecodeDeviceStatus(DeviceIdText(TestBlob()).c_str(), &status));
    const signed char expected[12] = {-3, 2, 1, -1, 3, -2, 0, 4, -4, 1, -5, 5};
    EXPECT_EQ(std::memcmp(DensitySteps(status), expected, sizeof expected), 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(DensitySteps(status)), status.bytes + 84);
}

TEST(StatusDeviceId, Base64GroupsAndPadding)
{
    struct Case {
        const char* quad;
        int count;
        const char* bytes;
    };
    const Case cases[] = {
        {"TWFu", 3, "Man"}, {"TWE=", 2, "Ma"}, {"TQ==", 1, "M"}, {"====", 0, ""},
        {"T===", 0, ""},    {"=WFu", 0, ""},   {"TW=u", 0, ""},  {"T=E=", 0, ""},
        {"TW!u", 0, ""},
    };
    for (const Case& c : cases) {
        uint8_t out[3] = {0, 0, 0};
        ASSERT_EQ(Base64DecodeQuad(c.quad, out), c.count) << c.quad;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(c.count)), c.bytes) << c.quad;
    }
    EXPECT_EQ(Base64Value('A'), 0);
    EXPECT_EQ(Base64Value('z'), 51);
    EXPECT_EQ(Base64Value('9'), 61);
    EXPECT_EQ(Base64Value('/'), 63);
    EXPECT_EQ(Base64Value('-'), -1);
    EXPECT_EQ(Base64Value('='), -1);
}

TEST(StatusDeviceId, DecodingNeverWritesPastTheLimit)
{
    const std::string longText(400, 'A');
    struct Guarded {
        DeviceStatus status;
        uint8_t guard[64];
    } g;
    memset(&g, 0x5A, sizeof g);
    EXPECT_EQ(Base64DecodeStatus(longText.c_str(), &g.status), -1);
    for (uint8_t b : g.guard)
        ASSERT_EQ(b, 0x5A);

    uint8_t out[8];
    memset(out, 0x5A, sizeof out);
    EXPECT_EQ(Base64Decode("TWFuTWFu", out, 6), 6);
    EXPECT_EQ(Base64Decode("TWFuTWFuTQ==", out, 6), -1);  // a 7th byte
    EXPECT_EQ(out[6], 0x5A);
    EXPECT_EQ(Base64Decode("TWFu;TWE", out, 8), 5);  // "TWE" ends as "TWE=": two bytes
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "ManMa");
}

TEST(StatusSnmp, RequestBytes)
{
    const uint8_t expected[] = {0x30, 49,   0x02, 0x01, 0x00, 0x04, 6,    'q',  'u',  'i',  'm',  'b',  'o',
                                0xA0, 0x24, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x19,
                                0x30, 0x17, 0x06, 0x13, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xC6, 0x43, 0x86,
                                0x76, 0x82, 0x2C, 0x82, 0x71, 0xC2, 0x53, 0x01, 0x01, 0x00, 0x05, 0x00};
    static_assert(sizeof expected == 51);
    for (const char* community : {"quimbo", "", static_cast<const char*>(nullptr)}) {
        uint8_t request[kMaxSnmpRequest];
        ASSERT_EQ(BuildSnmpRequest(community, request), 51u);
        EXPECT_EQ(Bytes(request, request + 51), Bytes(expected, expected + 51));
    }
    uint8_t request[kMaxSnmpRequest + 1];
    const std::string longest(84, 'c');
    ASSERT_EQ(BuildSnmpRequest(longest.c_str(), request), 129u);
    EXPECT_EQ(request[1], 127);
    EXPECT_EQ(request[6], 84);
    EXPECT_EQ(request[7 + 84], 0xA0);
    EXPECT_EQ(BuildSnmpRequest(std::string(85, 'c').c_str(), request), 0u);
}

TEST(StatusSnmp, BerLengthForms)
{
    struct Case {
        Bytes bytes;
        bool ok;
        size_t length;
        size_t used;
    };
    const Case cases[] = {
        {{0x05}, true, 5, 1},
        {{0x7F}, true, 127, 1},
        {{0x81, 0x80}, true, 128, 2},
        {{0x82, 0x01, 0x2C}, true, 300, 3},
        {{0x84, 0x00, 0x00, 0x01, 0x00}, true, 256, 5},
        {{0x80}, false, 0, 0},                              // indefinite
        {{0x85, 0x00, 0x00, 0x00, 0x00, 0x01}, false, 0, 0},  // longer than four bytes
        {{0xFF}, false, 0, 0},
        {{0x82, 0x01}, false, 0, 0},  // its bytes run past the end
        {{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        size_t length = 12345;
        const uint8_t* begin = c.bytes.data();
        const uint8_t* after = BerReadLength(begin, begin + c.bytes.size(), &length);
        ASSERT_EQ(after != nullptr, c.ok) << c.bytes.size();
        if (c.ok) {
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(static_cast<size_t>(after - begin), c.used);
        }
    }
}

TEST(StatusSnmp, ResponseValueText)
{
    bool ok = false;
    EXPECT_EQ(Value(StringResponse("MFG:Test;STS:QUJD;"), &ok), "MFG:Test;STS:QUJD;");
    EXPECT_TRUE(ok);

    // A value of 300 bytes has long-form lengths all the way up.
    const std::string big(300, 'x');
    EXPECT_EQ(Value(StringResponse(big), &ok), big);
    EXPECT_TRUE(ok);

    // The last OCTET STRING of the list; other values are skipped.
    const Bytes two = GetResponse({Binding(Ber(0x04, Text("first"))), Binding(Ber(0x02, {0x07})),
                                   Binding(Ber(0x04, Text("second")))});
    EXPECT_EQ(Value(two, &ok), "second");
    EXPECT_TRUE(ok);

    // The longest value text, and one byte more.
    EXPECT_EQ(Value(StringResponse(std::string(kMaxSnmpValueText, 'v')), &ok).size(), kMaxSnmpValueText);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Value(StringResponse(std::string(kMaxSnmpValueText + 1, 'v')), &ok), "");
    EXPECT_FALSE(ok);
}

TEST(StatusSnmp, RejectedResponsesGiveNoText)
{
    const Bytes good = StringResponse("STS:QUJD");
    std::vector<std::pair<std::string, Bytes>> cases;
    Bytes longer = good;
    longer[1] += 1;
    cases.push_back({"message length one more", longer});
    Bytes shorter = good;
    shorter[1] -= 1;
    cases.push_back({"message length one less", shorter});
    Bytes trailing = good;
    trailing.push_back(0);
    cases.push_back({"a byte after the message", trailing});
    Bytes pdu = good;
    const size_t pduAt = 2 + 3 + 2 + 6;  // after version and community "public"
    ASSERT_EQ(pdu[pduAt], 0xA2);
    pdu[pduAt + 1] -= 1;
    cases.push_back({"PDU length one less", pdu});
    Bytes request = good;
    request[pduAt] = 0xA0;
    cases.push_back({"not a GetResponse", request});
    cases.push_back({"error status noSuchName", GetResponse({Binding(Ber(0x04, Text("STS:QUJD")))}, 2)});
    cases.push_back({"no OCTET STRING value", GetResponse({Binding(Ber(0x05, {}))})});
    cases.push_back({"empty binding list", GetResponse({})});
    cases.push_back({"indefinite message length", Concat({{0x30, 0x80}, Bytes(good.begin() + 2, good.end())})});
    Bytes binding = GetResponse({Concat({{0x30, 0x7F}, Ber(0x06, {0x2B}), Ber(0x04, Text("STS:"))})});
    cases.push_back({"binding longer than its list", binding});
    cases.push_back({"value longer than its binding",
                     GetResponse({Ber(0x30, Concat({Ber(0x06, {0x2B}), Bytes{0x04, 0x7F, 'S'}}))})});
    cases.push_back({"binding without value", GetResponse({Ber(0x30, Ber(0x06, {0x2B}))})});
    for (const auto& [name, datagram] : cases) {
        // A good reply first: a rejected one must not return its text.
        bool ok = false;
        ASSERT_EQ(Value(good, &ok), "STS:QUJD");
        EXPECT_EQ(Value(datagram, &ok), "") << name;
        EXPECT_FALSE(ok) << name;
    }
    // Every cut of a good reply is rejected.
    for (size_t n = 0; n < good.size(); ++n) {
        bool ok = true;
        Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
        Value(cut, &ok);
        EXPECT_FALSE(ok) << n;
    }
}

TEST(StatusUri, HostOfTheDeviceUri)
{
    struct Case {
        std::string uri;
        int result;
        std::string host;
    };
    const std::string host255(255, 'h');
    const std::string host256(256, 'h');
    const Case cases[] = {
        {"socket://printer:9100", 0, "printer"},
        {"lpd://printer/queue", 0, "printer"},
        {"lpd://printer/queue:x", 0, "printer"},  // the host ends at its first ':' or '/'
        {"ipp://printer.example:631/ipp/print", 0, "printer.example"},
        {"ipp://user:secret@printer:631/ipp", 0, "printer"},
        {"ipp://printer:631/printers/a@b", 0, "printer"},  // '@' in the path is no user information
        {"socket://printer?waiteof=false", 0, "printer"},
        {"socket://[::1]:9100", 0, "::1"},
        {"socket://[fe80::1%25eth0]:9100", 0, "fe80::1%eth0"},
        {"ipp://[2001:db8::5]/ipp", 0, "2001:db8::5"},
        {"socket://printer", 1, ""},  // no port and no path
        {"socket://[::1]", 1, ""},
        {"socket://[::1:9100", 1, ""},
        {"socket://[::1]x:9100", 1, ""},
        {"socket://:9100", 0, ""},
        {"socket:///x", 0, ""},
        {"socket://", 1, ""},
        {"printer:9100", 1, ""},
        {"socket://" + host255 + ":9100", 0, host255},
        {"socket://" + host256 + ":9100", 1, ""},  // too long: no host
    };
    for (const Case& c : cases) {
        char host[kMaxUriHost];
        memset(host, 'x', sizeof host);
        EXPECT_EQ(ParseUriHost(c.uri.c_str(), host, sizeof host), c.result) << c.uri;
        EXPECT_EQ(std::string(host), c.host) << c.uri;
    }
    char host[8];
    EXPECT_EQ(ParseUriHost("socket://printer12:9100", host, sizeof host), 1);  // does not fit 8 bytes
    EXPECT_EQ(ParseUriHost(nullptr, host, sizeof host), 1);

    char label[kMaxUriHost];
    EXPECT_EQ(ParseUriHostLabel("ipp://printer.example.com:631/ipp", label, sizeof label), 0);
    EXPECT_STREQ(label, "printer");
    EXPECT_EQ(ParseUriHostLabel("socket://printer", label, sizeof label), 1);
}

TEST(StatusPoll, SideChannelUsableFromSoftware)
{
    EXPECT_TRUE(SideChannelUsable("CUPS/2.4.2"));
    EXPECT_TRUE(SideChannelUsable("CUPS/1.3.9"));
    EXPECT_TRUE(SideChannelUsable("CUPS"));
    EXPECT_FALSE(SideChannelUsable("CUPS/1.2.7"));
    EXPECT_FALSE(SideChannelUsable("CUPS/1.1"));
    EXPECT_FALSE(SideChannelUsable(nullptr));
}
