// The test-side reader of the print stream and of its plane streams, on
// streams made here byte by byte and by jbigkit's encoder.
#include <gtest/gtest.h>

extern "C" {
#include <jbig.h>
}

#include "zosl_reader.h"
#include "zosl_t82.h"

using namespace jomvptest;

namespace {

// The count of four is given explicitly, so the magic needs no terminator, and the other 60 bytes
// stay zero until a caller sets them.
std::string Record(const char magic[4])
{
    std::string r(64, '\0');
    r.replace(0, 4, magic, 4);
    return r;
}

// Shifting puts the lowest byte first whatever the host's byte order: 1 becomes 01 00 00 00.
std::string Le32Bytes(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(v >> (8 * i));
    return s;
}

std::string JobStart()
{
    std::string s = std::string(kUel) + "@PJL JOB NAME=PRINTER\r\n@PJL SET COPIES=2\r\n@PJL ENTER LANGUAGE=ZOSL\r\n";
    std::string job = Record("\x1bJP\x04");
    job[4] = 2;
    job[7] = 1;
    return s + job;
}

// Plane p is 4 - p bytes long and filled with its own digit, so planes read in the wrong order
// show in both length and content. The data follows in the order of the length fields, plane 3
// first.
std::string ColourPage(bool cancelled)
{
    std::string h = Record("\x1bPS<");
    h[0x16] = 1;
    h.replace(0x1A, 4, Le32Bytes(1));  // plane 3
    h.replace(0x1E, 4, Le32Bytes(2));  // plane 2
    h.replace(0x22, 4, Le32Bytes(3));  // plane 1
    h.replace(0x26, 4, Le32Bytes(4));  // plane 0
    std::string end = Record("\x1bPE<");
    end[4] = cancelled ? 1 : 0;
    return h + "3" + "22" + "111" + "0000" + end;
}

// The explicit length keeps the four zero bytes, at which a plain literal would end.
const std::string kKeepAlive("\x1b\x44\x4d\x04\0\0\0\0", 8);

// jbigkit hands its output over in pieces, so each call must append; file is the string pointer
// given to jbg_enc_init.
void CollectBytes(unsigned char* start, size_t len, void* file)
{
    static_cast<std::string*>(file)->append(reinterpret_cast<char*>(start), len);
}

}  // namespace

TEST(ZoslReader, ReadsAWholeStream)
{
    const std::string bytes = JobStart() + ColourPage(false) + kKeepAlive + kKeepAlive + ColourPage(true) + kUel +
                              "@PJL EOJ Abort\r\n";
    ZoslStream s = ParseZoslStream(bytes);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(PjlValue(s, "COPIES"), "2");
    EXPECT_EQ(s.job.copies, 2);
    EXPECT_EQ(s.job.mode, 1);
    ASSERT_EQ(s.pages.size(), 2u);
    EXPECT_EQ(s.pages[0].planes[3], "3");
    EXPECT_EQ(s.pages[0].planes[2], "22");
    EXPECT_EQ(s.pages[0].planes[1], "111");
    EXPECT_EQ(s.pages[0].planes[0], "0000");
    EXPECT_EQ(s.pages[0].keepAlivesBefore, 0);
    EXPECT_EQ(s.pages[1].keepAlivesBefore, 2);
    EXPECT_EQ(s.pages[1].cancelByte, 1);
    EXPECT_EQ(s.keepAlives, 2);
    EXPECT_EQ(s.endOfJob, "@PJL EOJ Abort");
}

TEST(ZoslReader, RejectsBrokenStreams)
{
    const std::string page = ColourPage(false);
    const std::string tail = std::string(kUel) + "@PJL EOJ\r\n";
    // In the cut page the header announces 1 + 2 + 3 + 4 = 10 plane bytes and five are there. The
    // second entry lacks only the UEL before its end line.
    const std::vector<std::string> broken = {
        "",
        "@PJL EOJ\r\n",
        JobStart() + page.substr(0, 64 + 5) + tail,           // plane data cut short
        JobStart() + page.substr(0, page.size() - 64) + tail,  // no page end
        JobStart() + page + tail + "x",                       // bytes after the end
        JobStart() + page + std::string(kUel) + "@PJL EOJX\r\n",
        JobStart().substr(0, JobStart().size() - 1) + tail,   // short job record
    };
    for (const std::string& bytes : broken)
        EXPECT_FALSE(ParseZoslStream(bytes).ok) << bytes.size();
    // The tail alone is accepted, so the tail is not what makes the entries above fail.
    EXPECT_TRUE(ParseZoslStream(tail).ok);
}

TEST(ZoslReader, DecodesPlaneStreams)
{
    // Three 16-pixel lines in stripes of two, with the options the filter sets.
    const unsigned long width = 16;
    const unsigned long height = 3;
    unsigned char bitmap[6] = {0x80, 0x01, 0xFF, 0x00, 0x3C, 0xC3};
    unsigned char* planes[1] = {bitmap};
    std::string stream;
    struct jbg_enc_state enc;
    jbg_enc_init(&enc, width, height, 1, planes, CollectBytes, &stream);
    // This must come between jbg_enc_init and jbg_enc_out. With two lines to a stripe, the three
    // lines make one full stripe and a last one of a single line.
    jbg_enc_options(&enc, 0, JBG_LRLTWO, 2, 0, 0);
    jbg_enc_out(&enc);
    jbg_enc_free(&enc);

    BihHeader h;
    ASSERT_TRUE(ParseBihHeader(stream, &h));
    EXPECT_EQ(h.dl, 0);
    EXPECT_EQ(h.d, 0);
    EXPECT_EQ(h.p, 1);
    EXPECT_EQ(h.xd, width);
    EXPECT_EQ(h.yd, height);
    EXPECT_EQ(h.l0, 2u);
    EXPECT_EQ(h.options, 0x40);

    BiLevelImage image = DecodeT82(stream);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    EXPECT_EQ(image.rows, std::vector<uint8_t>(bitmap, bitmap + 6));

    // The last two bytes are the marker that ends the final stripe, so all the coded pixels are
    // still there and only the end is missing.
    EXPECT_FALSE(DecodeT82(stream.substr(0, stream.size() - 2)).ok);
    EXPECT_FALSE(DecodeT82(stream + "z").ok);
    EXPECT_FALSE(DecodeT82("").ok);
    // A BIH is 20 bytes long, so 19 is the longest input that is too short.
    EXPECT_FALSE(ParseBihHeader(stream.substr(0, 19), &h));
}
