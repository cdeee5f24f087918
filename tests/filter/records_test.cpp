// The ZOSL records, the page geometry and the PJL job header, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "page_setup.h"
#include "zosl_output.h"
#include "zosl_reader.h"

using namespace zosl;
using jomvptest::Le16;
using jomvptest::Le32;

namespace {

// The length is passed along because the records are full of zero bytes.
std::string Bytes(const uint8_t* p, size_t n)
{
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Fields not set here stay zero, so pages are uncollated unless a test says otherwise. The line
// length is worked out from left to right in unsigned integers: 595 points at 600 dpi give 357000
// / 72 = 4958 pixels, or 14874 bytes at 24 bits. Very large widths wrap, which the refusal tests
// make use of.
cups_page_header_t Header(unsigned widthPt, unsigned heightPt, unsigned dpi, unsigned bpp, unsigned lines)
{
    cups_page_header_t h;
    memset(&h, 0, sizeof h);
    h.PageSize[0] = widthPt;
    h.PageSize[1] = heightPt;
    h.HWResolution[0] = dpi;
    h.HWResolution[1] = dpi;
    h.cupsHeight = lines;
    h.cupsBitsPerPixel = bpp;
    h.cupsBytesPerLine = widthPt * dpi / 72 * bpp / 8;
    h.NumCopies = 1;
    return h;
}

// The year counts from 1900 and the month from zero, so month 2 must come out as 03 in the DATE
// line.
struct tm FixedTime()
{
    struct tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    return t;
}

// Only the address of h is kept, so the header must outlive the returned input. The fields not
// named here are zero: no duplex, no MMSI, MMTY 0 and no barcode.
JobHeaderInput Input(const cups_page_header_t& h)
{
    JobHeaderInput in{};
    in.header = &h;
    in.mode = 1;
    in.title = "Quarterly report";
    in.user = "alice";
    in.host = "printhost";
    in.localTime = FixedTime();
    return in;
}

const std::string kUel = std::string("\x1b") + "%-12345X";

// The lines in middle must bring their own line ends. The fixed parts repeat the values of Input:
// the user appears as both USER and OWNR, and its mode 1 stands in record byte 7. Copies are
// stored low byte first in bytes 4 and 5.
std::string ExpectedHeader(const std::string& middle, uint16_t copies, uint8_t barcode)
{
    std::string s = kUel + "@PJL JOB NAME=PRINTER\r\n"
                           "@PJL SET JOBATTR=HOST:printhost\r\n"
                           "@PJL SET JOBATTR=USER:alice\r\n"
                           "@PJL SET JOBATTR=DOCU:Quarterly report\r\n"
                           "@PJL SET JOBATTR=OWNR:alice\r\n"
                           "@PJL SET JOBATTR=DATE:03/07/2026\r\n"
                           "@PJL SET JOBATTR=TIME:09:05:03\r\n" +
                    middle + "@PJL ENTER LANGUAGE=ZOSL\r\n";
    std::string record(64, '\0');
    record[0] = 0x1B;
    record[1] = 0x4A;
    record[2] = 0x50;
    record[3] = 0x04;
    record[4] = static_cast<char>(copies & 0xFF);
    record[5] = static_cast<char>(copies >> 8);
    record[7] = 1;
    record[8] = static_cast<char>(barcode);
    return s + record;
}

}  // namespace

TEST(ZoslRecords, PageGeometry)
{
    struct Case {
        unsigned widthPt, dpi;
        uint32_t width;
        int32_t shift;
    };
    // W is u rounded up to a multiple of 512, and the shift is 190 * (dpi div 600) + W - u. The
    // fraction of u is dropped only at the end: A4 gives 190 + 5120 - 4958.33 = 351.67, so 351,
    // where a u cut to 4958 first would give 352.
    const Case cases[] = {
        {595, 600, 5120, 351},   // A4: u = 4958
        {612, 600, 5120, 210},   // Letter: u = 5100
        {612, 1200, 10240, 420}, // Letter at 1200 dpi: u = 10200
        {61, 600, 512, 193},     // u = 508: 190 + 512 - 508.33
        {576, 64, 512, 0},       // u = 512, a multiple: W = u, shift 190 * (64 div 600)
        {2304, 1200, 38400, 380},  // u = 38400, a multiple of 512
    };
    for (const Case& c : cases) {
        PageGeometry g;
        // A null return means success and anything else is an error text. The assertion ends the
        // test on failure, since g would then hold nothing to compare.
        ASSERT_EQ(ComputePageGeometry(Header(c.widthPt, 842, c.dpi, 8, 10), &g), nullptr) << c.widthPt;
        EXPECT_EQ(g.width, c.width) << c.widthPt;
        EXPECT_EQ(g.mirrorShift, c.shift) << c.widthPt;
        // Two bits a pixel: a width of 5120 takes 1280 bytes.
        EXPECT_EQ(g.planeLine, c.width / 8 * 2);
    }
}

TEST(ZoslRecords, PageGeometryRefusesBadHeaders)
{
    PageGeometry g;
    EXPECT_NE(ComputePageGeometry(Header(595, 842, 0, 8, 10), &g), nullptr);
    EXPECT_NE(ComputePageGeometry(Header(595, 842, 1000000, 8, 10), &g), nullptr);
    EXPECT_NE(ComputePageGeometry(Header(0, 842, 600, 8, 10), &g), nullptr);
    // 4000000000 * 600 does not fit 32 bits, so the width has to be refused even though its
    // wrapped product may look harmless.
    EXPECT_NE(ComputePageGeometry(Header(4000000000u, 842, 600, 8, 10), &g), nullptr);
    EXPECT_NE(ComputePageGeometry(Header(595, 842, 600, 24, 4000000000u), &g), nullptr);
    // Only 8-bit gray and 24-bit RGB lines are printed.
    for (unsigned bpp : {0u, 1u, 2u, 16u, 32u, 48u})
        EXPECT_NE(ComputePageGeometry(Header(595, 842, 600, bpp, 10), &g), nullptr) << bpp;
    // No vertical resolution; more lines than the largest paper holds; raw
    // planes beyond their bound (A3-wide at 2400 dpi, 50 inches high).
    cups_page_header_t noY = Header(595, 842, 600, 8, 10);
    // Header sets both resolutions from one argument, so the vertical one is cleared by hand while
    // the horizontal one stays valid.
    noY.HWResolution[1] = 0;
    EXPECT_NE(ComputePageGeometry(noY, &g), nullptr);
    // This and the next check pin the limit at 600 dpi: 30000 lines pass, one more does not.
    EXPECT_NE(ComputePageGeometry(Header(595, 842, 600, 8, 30001), &g), nullptr);
    EXPECT_EQ(ComputePageGeometry(Header(595, 842, 600, 8, 30000), &g), nullptr);
    // The width is 28160, so a plane line takes 7040 bytes, and four planes of 120000 lines come
    // to 3379200000 bytes. That still fits 32 bits, so a check for overflow alone would let it
    // pass.
    EXPECT_NE(ComputePageGeometry(Header(842, 3600, 2400, 24, 120000), &g), nullptr);
    cups_page_header_t h = Header(595, 842, 600, 24, 10);
    h.cupsBytesPerLine = 0xFFFFFFF0u;
    EXPECT_NE(ComputePageGeometry(h, &g), nullptr);
    // A longer raster line than the pixels need sizes the line buffer.
    h.cupsBytesPerLine = 3 * 5120 + 100;
    ASSERT_EQ(ComputePageGeometry(h, &g), nullptr);
    EXPECT_EQ(g.lineBytes, 3u * 5120 + 100);
    // The line buffer takes the larger of the two sizes. Above, 15460 raster bytes beat the 15360
    // of the pixels; here 10 raster bytes must not shrink it below 15360, because a full line of W
    // pixels still has to fit.
    h.cupsBytesPerLine = 10;
    ASSERT_EQ(ComputePageGeometry(h, &g), nullptr);
    EXPECT_EQ(g.lineBytes, 3u * 5120);
}

TEST(ZoslRecords, GrayA4PageHeader)
{
    const cups_page_header_t h = Header(595, 842, 600, 8, 7016);
    PageGeometry g;
    ASSERT_EQ(ComputePageGeometry(h, &g), nullptr);
    ZoslPageHeader record = MakePageHeader(h, g, 1, 3);
    // Four different bytes make a wrong byte order visible at both offsets.
    record.planeLength[0] = 0x01020304;
    record.totalSize = 0x01020304;
    // The buffer is not cleared, so the zero bytes expected below have to be written by
    // EncodePageHeader itself.
    uint8_t out[64];
    EncodePageHeader(record, out);
    const std::string b = Bytes(out, 64);
    EXPECT_EQ(b.substr(0, 4), "\x1bPS<");
    EXPECT_EQ(Le32(b, 0x04), 5120u);
    EXPECT_EQ(Le32(b, 0x08), 7016u);
    // The raw size is 7016 lines of 5120 / 8 * 2 = 1280 bytes, for the one plane of a gray page.
    EXPECT_EQ(Le32(b, 0x0C), 8980480u);
    EXPECT_EQ(Le32(b, 0x10), 0x01020304u);
    EXPECT_EQ(out[0x14], 1);
    EXPECT_EQ(out[0x15], 3);
    EXPECT_EQ(out[0x16], 0);
    EXPECT_EQ(out[0x17], 0);
    EXPECT_EQ(Le16(b, 0x18), 600);
    // A gray page has plane 0 only, so the length fields of planes 3, 2 and 1 stay zero.
    EXPECT_EQ(Le32(b, 0x1A), 0u);
    EXPECT_EQ(Le32(b, 0x1E), 0u);
    EXPECT_EQ(Le32(b, 0x22), 0u);
    // Plane 0's length at the unaligned offset 0x26, little-endian.
    EXPECT_EQ(out[0x26], 0x04);
    EXPECT_EQ(out[0x27], 0x03);
    EXPECT_EQ(out[0x28], 0x02);
    EXPECT_EQ(out[0x29], 0x01);
    // Paper sizes are in tenths of a millimetre, rounded down: 595 * 254 / 72 = 2099.03 and 842 *
    // 254 / 72 = 2970.4.
    EXPECT_EQ(Le16(b, 0x2A), 2099);
    EXPECT_EQ(Le16(b, 0x2C), 2970);
    EXPECT_EQ(b.substr(0x2E), std::string(18, '\0'));
}

TEST(ZoslRecords, ColourPageHeaderBeforeAndAfterCompression)
{
    const cups_page_header_t h = Header(612, 792, 1200, 24, 100);
    PageGeometry g;
    ASSERT_EQ(ComputePageGeometry(h, &g), nullptr);
    ZoslPageHeader record = MakePageHeader(h, g, 4, 1);
    // 100 lines of 2560 bytes make 256000 a plane. Until the planes are compressed, every length
    // field holds this raw size and the total equals the raw size, 1024000.
    const uint32_t plane = 100 * (10240 / 8 * 2);
    EXPECT_EQ(record.rawSize, 4 * plane);
    EXPECT_EQ(record.totalSize, 4 * plane);
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(record.planeLength[p], plane);
    // Each length has its one set digit in a different place, so swapped planes cannot go
    // unnoticed. They are stored in reverse, from plane 3 at 0x1A to plane 0 at 0x26.
    record.planeLength[0] = 0x10;
    record.planeLength[1] = 0x2000;
    record.planeLength[2] = 0x300000;
    record.planeLength[3] = 0x40000000;
    uint8_t out[64];
    EncodePageHeader(record, out);
    const std::string b = Bytes(out, 64);
    EXPECT_EQ(out[0x16], 1);
    EXPECT_EQ(Le16(b, 0x18), 1200);
    EXPECT_EQ(Le32(b, 0x1A), 0x40000000u);
    EXPECT_EQ(Le32(b, 0x1E), 0x300000u);
    EXPECT_EQ(Le32(b, 0x22), 0x2000u);
    EXPECT_EQ(Le32(b, 0x26), 0x10u);
    EXPECT_EQ(Le16(b, 0x2A), 2159);
    EXPECT_EQ(Le16(b, 0x2C), 2794);
}

TEST(ZoslRecords, PaperSizeInTenthsOfMillimetres)
{
    // (points x 254) div 72 in unsigned 32 bits, stored as 16 bits.
    const cups_page_header_t h = Header(3600, 283, 600, 8, 1);
    PageGeometry g;
    ASSERT_EQ(ComputePageGeometry(h, &g), nullptr);
    ZoslPageHeader record = MakePageHeader(h, g, 0, 1);
    // 914400 / 72 = 12700. The product is far beyond 16 bits, so the narrowing may come only after
    // the division.
    EXPECT_EQ(record.paperWidth, static_cast<uint16_t>(3600u * 254u / 72u));
    EXPECT_EQ(record.paperHeight, 998);
}

TEST(ZoslRecords, JobPageEndAndKeepAliveRecords)
{
    uint8_t out[64];
    // The two bytes of the copy count differ, which shows that the low one is stored first.
    BuildJobRecord(0x0203, 1, 1, out);
    std::string expected(64, '\0');
    expected[0] = 0x1B;
    expected[1] = 0x4A;
    expected[2] = 0x50;
    expected[3] = 0x04;
    expected[4] = 0x03;
    expected[5] = 0x02;
    expected[7] = 1;
    expected[8] = 1;
    EXPECT_EQ(Bytes(out, 64), expected);

    for (bool cancelled : {false, true}) {
        // The same buffer is used again and first still holds the job record, with bytes 5, 7 and
        // 8 set. BuildPageEnd must therefore clear whatever it does not set.
        BuildPageEnd(cancelled, out);
        std::string end(64, '\0');
        end[0] = 0x1B;
        end[1] = 0x50;
        end[2] = 0x45;
        end[3] = 0x3C;
        end[4] = cancelled ? 1 : 0;
        EXPECT_EQ(Bytes(out, 64), end);
    }
    EXPECT_EQ(Bytes(kZoslKeepAlive, sizeof kZoslKeepAlive), std::string("\x1b\x44\x4d\x04\0\0\0\0", 8));
    // The sizes must match too: kPjlUel is exactly nine bytes, with no terminating zero that would
    // end up in the stream.
    EXPECT_EQ(std::string(kPjlUel, sizeof kPjlUel), kUel);
}

TEST(PjlJobHeader, SimplexColourCopies)
{
    cups_page_header_t h = Header(595, 842, 600, 24, 10);
    h.NumCopies = 3;
    JobHeaderInput in = Input(h);
    in.barcode = 1;
    // Without collation the count goes out twice, in the COPIES line and in the job record, and
    // the two must agree.
    EXPECT_EQ(BuildJobHeader(in), ExpectedHeader("@PJL SET DUPLEX=OFF\r\n"
                                                 "@PJL SET MEDIASOURCE=0\r\n"
                                                 "@PJL SET RENDERMODE=COLOR\r\n"
                                                 "@PJL SET RESOLUTION=600\r\n"
                                                 "@PJL SET BITSPERPIXEL=2\r\n"
                                                 "@PJL SET COPIES=3\r\n"
                                                 "@PJL SET JOBATTR=MMSI:OFF\r\n"
                                                 "@PJL SET JOBATTR=MMTY:0\r\n",
                                                 3, 1));
}

TEST(PjlJobHeader, CollatedGrayWithMmsi)
{
    cups_page_header_t h = Header(595, 842, 1200, 8, 10);
    h.NumCopies = 3;
    h.Collate = CUPS_TRUE;
    JobHeaderInput in = Input(h);
    in.mmsi = 1;
    in.mmty = 2;
    // Collation replaces the COPIES line by QTY=1 and puts 1 in the job record, although three
    // copies are asked for. With MMSI on, the MMTY line is left out, even with a code of 2.
    EXPECT_EQ(BuildJobHeader(in), ExpectedHeader("@PJL SET DUPLEX=OFF\r\n"
                                                 "@PJL SET MEDIASOURCE=0\r\n"
                                                 "@PJL SET RENDERMODE=GRAYSCALE\r\n"
                                                 "@PJL SET RESOLUTION=1200\r\n"
                                                 "@PJL SET BITSPERPIXEL=2\r\n"
                                                 "@PJL SET QTY=1\r\n"
                                                 "@PJL SET JOBATTR=MMSI:ON\r\n",
                                                 1, 0));
}

TEST(PjlJobHeader, MmtyCodes)
{
    const cups_page_header_t h = Header(595, 842, 600, 8, 10);
    // Codes outside 0 to 2 on either side fall back to 0.
    const std::pair<int, const char*> cases[] = {{0, "0"}, {1, "1"}, {2, "2"}, {3, "0"}, {-1, "0"}};
    for (const auto& [code, text] : cases) {
        JobHeaderInput in = Input(h);
        in.mmty = code;
        // A job header alone is no whole stream for the reader. The UEL and the EOJ line complete
        // it, and no page is needed.
        jomvptest::ZoslStream s = jomvptest::ParseZoslStream(BuildJobHeader(in) + kUel + "@PJL EOJ\r\n");
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_EQ(jomvptest::PjlValue(s, "MMSI"), "OFF");
        EXPECT_EQ(jomvptest::PjlValue(s, "MMTY"), text) << code;
    }
}

TEST(PjlJobHeader, ManualDuplexLines)
{
    struct Case {
        int mode, pages;
        unsigned copies;
        bool collate;
        const char* side2;
    };
    // side2 is the first page of the second pass. The uncollated rows give half the pages plus
    // one: 6 / 2 + 1 = 4, 4 / 2 + 1 = 3, and 1 for no pages. The rows with two collated copies
    // give twice that half plus one: 7 and 3.
    const Case cases[] = {
        {1, 6, 1, false, "4"}, {2, 6, 2, true, "7"}, {1, 4, 1, false, "3"}, {1, 0, 1, false, "1"},
        {2, 2, 2, true, "3"},
    };
    for (const Case& c : cases) {
        cups_page_header_t h = Header(595, 842, 600, 24, 10);
        h.NumCopies = c.copies;
        h.Collate = c.collate ? CUPS_TRUE : CUPS_FALSE;
        JobHeaderInput in = Input(h);
        in.duplexMode = c.mode;
        in.pages = c.pages;
        // As in simplex jobs, collation turns the copy line into QTY=1, and the record's count
        // below follows it.
        const std::string copies = c.collate ? "@PJL SET QTY=1\r\n" : "@PJL SET COPIES=" + std::to_string(c.copies) + "\r\n";
        EXPECT_EQ(BuildJobHeader(in),
                  ExpectedHeader(std::string("@PJL SET DUPLEX=ON\r\n"
                                             "@PJL SET RYVSIDE2START=") +
                                     c.side2 + "\r\n@PJL SET RYVMANUALDUP=ON\r\n@PJL SET PAGES=" +
                                     std::to_string(c.pages) +
                                     "\r\n@PJL SET MEDIASOURCE=0\r\n@PJL SET RENDERMODE=COLOR\r\n"
                                     "@PJL SET RESOLUTION=600\r\n@PJL SET BITSPERPIXEL=2\r\n" +
                                     copies + "@PJL SET JOBATTR=MMSI:OFF\r\n@PJL SET JOBATTR=MMTY:0\r\n",
                                 c.collate ? 1 : static_cast<uint16_t>(c.copies), 0))
            << c.pages << " " << c.copies;
    }
}

TEST(PjlJobHeader, ZeroCopiesCountAsOne)
{
    cups_page_header_t h = Header(595, 842, 600, 8, 10);
    h.NumCopies = 0;
    jomvptest::ZoslStream s = jomvptest::ParseZoslStream(BuildJobHeader(Input(h)) + kUel + "@PJL EOJ\r\n");
    ASSERT_TRUE(s.ok) << s.error;
    // The zero is raised to one in both places, the PJL line and the record.
    EXPECT_EQ(jomvptest::PjlValue(s, "COPIES"), "1");
    EXPECT_EQ(s.job.copies, 1);
}

TEST(PjlJobHeader, ControlCharactersCannotLeaveTheLine)
{
    const cups_page_header_t h = Header(595, 842, 600, 8, 10);
    JobHeaderInput in = Input(h);
    // The title tries to end its line, set another copy count and send a UEL. Control characters,
    // the tab and 0x7F among them, are dropped rather than replaced, so the printable rest closes
    // up into one value.
    in.title = "Report\r\n@PJL SET COPIES=99\x1b%-12345X\x7f\tend";
    in.user = "bob\nby";
    in.host = "ho\x01st\x1b";
    const std::string bytes = BuildJobHeader(in);
    jomvptest::ZoslStream s = jomvptest::ParseZoslStream(bytes + kUel + "@PJL EOJ\r\n");
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(jomvptest::PjlValue(s, "DOCU"), "Report@PJL SET COPIES=99%-12345Xend");
    EXPECT_EQ(jomvptest::PjlValue(s, "USER"), "bobby");
    EXPECT_EQ(jomvptest::PjlValue(s, "OWNR"), "bobby");
    EXPECT_EQ(jomvptest::PjlValue(s, "HOST"), "host");
    // The 99 has stayed inside the DOCU value and started no line of its own.
    EXPECT_EQ(jomvptest::PjlValue(s, "COPIES"), "1");
    // The only escape characters are the one of the UEL and the job record's.
    const std::string pjl = bytes.substr(1, bytes.size() - 64 - 1);
    EXPECT_EQ(pjl.find('\x1b'), std::string::npos);
    // Bytes from 0x80 up must pass or UTF-8 names would be damaged. Where char is signed they are
    // negative, so a plain comparison with 0x20 would drop them.
    EXPECT_EQ(CleanPjlText("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST(PjlJobHeader, LongValuesAreShortenedToFitTheLine)
{
    const cups_page_header_t h = Header(595, 842, 600, 8, 10);
    JobHeaderInput in = Input(h);
    // The input keeps only the c_str pointers, so both strings must live until the header is
    // built.
    const std::string title(400, 't');
    const std::string host(300, 'h');
    in.title = title.c_str();
    in.host = host.c_str();
    jomvptest::ZoslStream s = jomvptest::ParseZoslStream(BuildJobHeader(in) + kUel + "@PJL EOJ\r\n");
    ASSERT_TRUE(s.ok) << s.error;
    const std::string docu = "@PJL SET JOBATTR=DOCU:";
    const std::string hostLine = "@PJL SET JOBATTR=HOST:";
    // A line may hold 255 bytes including its CR and LF. The prefix takes 22, so 255 - 2 - 22 =
    // 231 of the 400 characters remain.
    EXPECT_EQ(jomvptest::PjlValue(s, "DOCU"), std::string(255 - 2 - docu.size(), 't'));
    EXPECT_EQ(jomvptest::PjlValue(s, "HOST"), std::string(255 - 2 - hostLine.size(), 'h'));
}

// A line has ink when any of its first n bytes (a pixel's one byte in gray, three in colour)
// is not white; bytes beyond them are not looked at. Every position of lines of several
// lengths, around the 32-byte steps.
TEST(PageContent, LineHasInkAtEveryPosition)
{
    for (bool colour : {false, true}) {
        // In colour, 10 and 11 pixels make 30 and 33 bytes, so both forms fall on either side of a
        // 32-byte step.
        for (uint32_t width : {1u, 10u, 11u, 31u, 32u, 33u, 64u, 100u}) {
            const size_t n = static_cast<size_t>(width) * (colour ? 3 : 1);
            // The 40 spare bytes are more than one 32-byte step, and they hold the black byte that
            // a read beyond n would take for ink.
            std::string line(n + 40, '\xFF');
            line[n] = 0; // past the line: not ink
            const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
            EXPECT_FALSE(LineHasInk(bytes, n)) << width << (colour ? " colour" : " gray");
            for (size_t at = 0; at < n; ++at) {
                // 0xFE differs from white in the lowest bit alone and 0x7F in the highest alone,
                // so a test that looks at only some of the bits fails.
                for (char ink : {'\0', '\xFE', '\x7F'}) {
                    line[at] = ink;
                    EXPECT_TRUE(LineHasInk(bytes, n)) << width << " at " << at;
                    // White is put back so that the next position is again the only ink in the
                    // line.
                    line[at] = '\xFF';
                }
            }
        }
    }
}
