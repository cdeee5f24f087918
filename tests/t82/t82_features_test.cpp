// The filter's stream byte for byte, several planes in T.82's orders, adaptive-template moves,
// a shortened image (NEWLEN) and the pull variant, each checked with jbigkit.
#include "t82_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace jomvptest;

// Counts the 0xFF 0x03 pairs after the 20-byte header. Within coded data an 0xFF is followed by a
// stuffed zero, so such a pair is a marker and not data.
size_t count_sdrst(const std::vector<uint8_t> &s)
{
    size_t n = 0;
    for (size_t i = 20; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == 0x03) ++n;
    return n;
}

// The filter's settings (one plane, two-line template, MX 0, SDRST after every stripe) give
// the very bytes that jbigkit's own encoder writes for the same image and options.
TEST(T82FilterStream, SameBytesAsJbigkitEncoderWithTheSameOptions)
{
    const Content contents[] = {Content::White, Content::Text, Content::Halftone, Content::Random, Content::Sparse,
                                Content::Black};
    // Width, height and lines per stripe. The heights cover a short last stripe (300 with 128), a
    // last stripe of one line (129 with 128), exact multiples (100 with 100, 256 with 128) and
    // stripes of a single line.
    const uint32_t sizes[][3] = {{9920 / 8, 300, 128}, {1024, 129, 128}, {1000, 100, 100}, {64, 256, 128},
                                 {512, 7, 2},       {40, 5, 1}};
    for (Content c : contents)
        for (const auto &sz : sizes) {
            const Image im = make_image(c, sz[0], sz[1], sz[0] + sz[1]);
            Settings s;
            s.l0 = sz[2];
            const std::vector<uint8_t> ours = encode({im}, s);
            const std::vector<uint8_t> theirs = jbig_encode(im, JBG_LRLTWO, sz[2]);
            EXPECT_TRUE(ours == theirs) << "content " << int(c) << " " << sz[0] << "x" << sz[1] << " L0 " << sz[2]
                                        << ": " << ours.size() << " vs " << theirs.size() << " bytes";
            // The number of stripes rounded up, as a partial last stripe has its marker too: 300
            // lines with 128 per stripe give 427 / 128 = 3.
            EXPECT_EQ(count_sdrst(ours), (sz[1] + sz[2] - 1) / sz[2]);
        }
}

TEST(T82FilterStream, HeaderFieldsAreBigEndianWithTheFilterValues)
{
    const Image im = make_image(Content::Text, 9920, 3, 1);
    Settings s;
    s.l0 = 100;
    const std::vector<uint8_t> out = encode({im}, s);
    ASSERT_GE(out.size(), 22u);
    const std::vector<uint8_t> head(out.begin(), out.begin() + 20);
    // Byte 2 is the plane count. The width 9920 is 0x26C0, then come the height 3 and the stripe
    // height 100, each in four bytes with the most significant first. The last byte, 0x40, holds
    // the options.
    const std::vector<uint8_t> want = {0, 0, 1, 0, 0, 0, 0x26, 0xC0, 0, 0, 0, 3, 0, 0, 0, 100, 0, 0, 0, 0x40};
    EXPECT_EQ(head, want);
}

// One white line: the header, the flush bytes less their trailing zeros, SDRST.
TEST(T82FilterStream, OneWhiteLineIsHeaderFlushAndSdrst)
{
    const Image im = make_image(Content::White, 16, 1, 0);
    const std::vector<uint8_t> out = encode({im}, Settings{});
    // 20 header bytes, one flush byte and the two bytes of the marker.
    ASSERT_EQ(out.size(), 23u);
    EXPECT_NE(out[20], 0x00);
    EXPECT_EQ(out[21], 0xFF);
    EXPECT_EQ(out[22], 0x03);
    EXPECT_TRUE(out == jbig_encode(im, JBG_LRLTWO, 128));
}

struct OrderCase {
    uint8_t order;
    bool valid;
};

class T82PlaneOrder : public ::testing::TestWithParam<OrderCase> {};

// Three planes in each of T.82's plane and stripe orders decode to the planes that went in;
// the two bit combinations that are no order, and the reserved bits, are refused.
TEST_P(T82PlaneOrder, PlanesDecodeInTheOrderOfTheHeader)
{
    const OrderCase c = GetParam();
    const std::vector<Image> planes = {make_image(Content::Text, 203, 45, 1), make_image(Content::Halftone, 203, 45, 2),
                                       make_image(Content::Random, 203, 45, 3)};
    Settings s;
    s.mode = 3;
    s.planes = 3;
    s.l0 = 16;
    s.order = c.order;
    uint32_t err = 99;
    const std::vector<uint8_t> out = encode(planes, s, &err);
    // A refused order must be noticed before the header goes out, so the output is empty and not
    // merely cut short.
    if (!c.valid) {
        EXPECT_EQ(err, BIENC_E_ORDER);
        EXPECT_TRUE(out.empty());
        return;
    }
    ASSERT_EQ(err, 0u);
    const Decoded d = decode(out);
    ASSERT_EQ(d.result, JBG_EOK) << d.message();
    ASSERT_EQ(d.planes.size(), 3u);
    // 203 pixels fill 25 bytes and 3 bits, so each row ends in 5 padding bits that are no part of
    // the image; the comparison is therefore made with the masked planes.
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(d.planes[p].bits == planes[p].masked().bits) << "plane " << p;
    // 45 lines in stripes of 16 make 3 stripes, and each of the 3 planes ends each of its stripes
    // with a marker.
    EXPECT_EQ(count_sdrst(out), 3u * 3u);
}

// The low three bits decide: 1 and 7 are refused, and bit 3 does not change that, so 9 (8 + 1) and
// 15 (8 + 7) are refused as well while 11, 12 and 14 pass. 0x10 and 0x80 each set a reserved bit.
INSTANTIATE_TEST_SUITE_P(Orders, T82PlaneOrder,
                         ::testing::Values(OrderCase{0, true}, OrderCase{1, false}, OrderCase{2, true},
                                           OrderCase{3, true}, OrderCase{4, true}, OrderCase{5, true},
                                           OrderCase{6, true}, OrderCase{7, false}, OrderCase{8, true},
                                           OrderCase{9, false}, OrderCase{11, true}, OrderCase{12, true},
                                           OrderCase{14, true}, OrderCase{15, false}, OrderCase{0x10, false},
                                           OrderCase{0x80, false}),
                         [](const auto &info) { return "order" + std::to_string(info.param.order); });

TEST(T82PlaneOrder, ModeThreeDefaultsToPlaneByPlane)
{
    bienc_state st{};
    ASSERT_EQ(bienc_init(&st, 3, BIENC_IFACE_A, BIENC_IFACE_B, sizeof st), 0u);
    EXPECT_EQ(bienc_get_order(&st), BIENC_ILEAVE);
    // Initialising the same state again with another mode must replace the order, so the plane
    // order chosen for mode 3 may not linger.
    ASSERT_EQ(bienc_init(&st, 2, BIENC_IFACE_A, BIENC_IFACE_B, sizeof st), 0u);
    EXPECT_EQ(bienc_get_order(&st), 0u);
}

// One set of template moves. mx is the largest horizontal offset announced in the header, and
// every tx of the cases stays within it, some reaching it exactly.
struct AtCase {
    const char *name;
    uint8_t options;
    uint8_t mx;
    // Requests (line within the stripe, tx) made before stripe 0 and before stripe 1.
    std::vector<std::pair<uint32_t, int>> before0, before1;
};

class T82AtMove : public ::testing::TestWithParam<AtCase> {};

TEST_P(T82AtMove, MovedTemplatePixelDecodes)
{
    const AtCase &c = GetParam();
    const Image im = make_image(Content::Halftone, 301, 70, 5);
    Settings s;
    s.l0 = 40;
    s.options = c.options;
    s.mx = c.mx;
    Encoder e(im.w, im.h, s);
    ASSERT_EQ(bienc_write_header(&e.st), 0u);
    // These requests come after the header and before bienc_start, so their markers stand ahead of
    // the data of stripe 0.
    for (auto [line, tx] : c.before0) ASSERT_EQ(bienc_atmove(&e.st, line, tx), 0u);
    ASSERT_EQ(bienc_start(&e.st), 0u);
    for (uint32_t y = 0; y < im.h; ++y) {
        if (y == s.l0) {
            for (auto [line, tx] : c.before1) ASSERT_EQ(bienc_atmove(&e.st, line, tx), 0u);
        }
        ASSERT_EQ(bienc_encode_line(&e.st, im.line(y)), 0u);
    }
    ASSERT_EQ(bienc_finish(&e.st), 0u);
    // Each request wrote its ATMOVE marker segment at once.
    size_t markers = 0;
    // A segment is 8 bytes long: the two marker bytes, a 32-bit line number and the two offsets.
    // The loop bound therefore leaves room for a whole segment after i.
    for (size_t i = 20; i + 7 < e.out.size(); ++i)
        if (e.out[i] == 0xFF && e.out[i + 1] == 0x06) ++markers;
    EXPECT_EQ(markers, c.before0.size() + c.before1.size());
    const Decoded d = decode(e.out);
    ASSERT_EQ(d.result, JBG_EOK) << d.message();
    EXPECT_TRUE(d.planes[0].bits == im.masked().bits);
}

// The cases cover both templates, offsets up to the limit of 127, typical prediction, and a return
// to offset 0. One gives four requests for a single stripe with their lines out of order (0, 10,
// 5, 20).
INSTANTIATE_TEST_SUITE_P(
    Moves, T82AtMove,
    ::testing::Values(AtCase{"two_near", BIENC_LRLTWO, 20, {{0, 7}}, {}},
                      AtCase{"two_far", BIENC_LRLTWO, 127, {{3, 100}}, {{0, 30}}},
                      AtCase{"two_several", BIENC_LRLTWO, 60, {{0, 5}, {10, 24}, {5, 25}, {20, 0}}, {{1, 60}}},
                      AtCase{"three_near", 0, 16, {{0, 3}}, {{2, 16}}},
                      AtCase{"three_far", 0, 127, {{0, 127}}, {}},
                      AtCase{"three_tp", BIENC_TPBON, 9, {{4, 9}}, {{0, 4}}}),
    [](const auto &info) { return std::string(info.param.name); });

// A white line may be given as a null line: the stream is the one its zero bytes give, for
// every template, with typical prediction and with a moved template pixel, across white lines
// under white ones (coded as one run), under ink, and at stripe starts.
struct NullLineCase {
    const char *name;
    uint8_t options;
    uint8_t mx;
    int tx; // moved before the first stripe when not 0
};

class T82NullLines : public ::testing::TestWithParam<NullLineCase> {};

TEST_P(T82NullLines, WhiteLinesGivenAsNullCodeAsTheirBytes)
{
    const NullLineCase &c = GetParam();
    // Text rows with white gaps, then a white band of more than a stripe, then halftone.
    Image im = make_image(Content::Text, 301, 160, 3);
    const Image tone = make_image(Content::Halftone, 301, 160, 3);
    for (uint32_t y = 70; y < 100; ++y) std::memset(im.line(y), 0, im.stride());
    for (uint32_t y = 130; y < 160; ++y) std::memcpy(im.line(y), tone.line(y), im.stride());
    auto white = [&](uint32_t y) {
        return std::all_of(im.line(y), im.line(y) + im.stride(), [](uint8_t b) { return b == 0; });
    };
    uint32_t whiteLines = 0;
    for (uint32_t y = 0; y < im.h; ++y) whiteLines += white(y) ? 1 : 0;
    // The band alone gives 30 white lines, so more than 30 others must exist for the null lines to
    // be tried among the text too.
    ASSERT_GT(whiteLines, 60u);
    // Codes the image once, with white lines passed as null or as their zero bytes. The checks
    // inside are EXPECT ones because a fatal ASSERT needs a function returning void, and this one
    // returns the stream.
    auto run = [&](bool nulls) {
        Settings s;
        s.l0 = 16;
        s.options = c.options;
        s.mx = c.mx;
        Encoder e(im.w, im.h, s);
        EXPECT_EQ(bienc_write_header(&e.st), 0u);
        if (c.tx) {
            EXPECT_EQ(bienc_atmove(&e.st, 0, c.tx), 0u);
        }
        EXPECT_EQ(bienc_start(&e.st), 0u);
        for (uint32_t y = 0; y < im.h; ++y)
            EXPECT_EQ(bienc_encode_line(&e.st, nulls && white(y) ? nullptr : im.line(y)), 0u);
        EXPECT_EQ(bienc_finish(&e.st), 0u);
        return e.out;
    };
    const std::vector<uint8_t> given = run(false);
    const std::vector<uint8_t> nulls = run(true);
    EXPECT_TRUE(given == nulls) << given.size() << " vs " << nulls.size() << " bytes";
    // Equal streams could share the same mistake, so the result is also decoded and compared with
    // the image.
    const Decoded d = decode(nulls);
    ASSERT_EQ(d.result, JBG_EOK) << d.message();
    EXPECT_TRUE(d.planes[0].bits == im.masked().bits);
}

INSTANTIATE_TEST_SUITE_P(Templates, T82NullLines,
                         ::testing::Values(NullLineCase{"two_line", BIENC_LRLTWO, 0, 0},
                                           NullLineCase{"three_line", 0, 0, 0},
                                           NullLineCase{"two_line_tp", BIENC_LRLTWO | BIENC_TPBON, 0, 0},
                                           NullLineCase{"three_line_tp", BIENC_TPBON, 0, 0},
                                           NullLineCase{"two_line_moved", BIENC_LRLTWO, 40, 33},
                                           NullLineCase{"three_line_moved", 0, 40, 7}),
                         [](const auto &info) { return std::string(info.param.name); });

// An image that ends short with VLENGTH set announces its height with NEWLEN.
TEST(T82NewLen, ShortImageWithVlengthDecodesToTheLinesCoded)
{
    const Image full = make_image(Content::Text, 120, 100, 9);
    // Around the stripe height of 32: a single line, one line short of a stripe, exactly one
    // stripe, one line more, and two whole stripes.
    for (uint32_t coded : {1u, 31u, 32u, 33u, 64u}) {
        Settings s;
        s.l0 = 32;
        s.options = BIENC_LRLTWO | BIENC_VLENGTH;
        Encoder e(full.w, full.h, s);
        bienc_write_header(&e.st);
        bienc_start(&e.st);
        for (uint32_t y = 0; y < coded; ++y) bienc_encode_line(&e.st, full.line(y));
        ASSERT_EQ(bienc_finish(&e.st), 0u);
        ASSERT_GE(e.out.size(), 6u);
        // The segment must be the last six bytes of the stream: the marker and the height in four
        // bytes, most significant first. The heights used are at most 64, so they fit in the last
        // byte.
        const std::vector<uint8_t> newlen(e.out.end() - 6, e.out.end());
        const std::vector<uint8_t> want = {0xFF, 0x05, 0, 0, 0, static_cast<uint8_t>(coded)};
        EXPECT_EQ(newlen, want);
        Decoded d = decode(e.out);
        ASSERT_EQ(d.result, JBG_EOK) << coded << ": " << d.message();
        ASSERT_EQ(d.h, coded);
        // Compares just the rows that were coded, as the decoded range sets the length. A width of
        // 120 is exactly 15 bytes, so there are no padding bits to mask.
        EXPECT_TRUE(std::equal(d.planes[0].bits.begin(), d.planes[0].bits.end(), full.bits.begin()));
    }
}

TEST(T82NewLen, ShortImageWithoutVlengthIsError10)
{
    const Image full = make_image(Content::Text, 120, 100, 9);
    Encoder e(full.w, full.h);
    bienc_write_header(&e.st);
    bienc_start(&e.st);
    for (uint32_t y = 0; y < 10; ++y) bienc_encode_line(&e.st, full.line(y));
    // Ten of the 100 announced lines were given. The error comes from bienc_finish, which must
    // still release the working memory.
    EXPECT_EQ(bienc_finish(&e.st), BIENC_E_SHORT);
    EXPECT_EQ(e.alloc.frees, 1);
    // The open stripe was still ended, and nothing follows its SDRST.
    ASSERT_GE(e.out.size(), 2u);
    EXPECT_EQ(e.out[e.out.size() - 2], 0xFF);
    EXPECT_EQ(e.out.back(), 0x03);
}

// State of the pull callback: next is the line to hand out and stop is the line at which it starts
// to return null.
struct Source {
    const Image *im;
    uint32_t next = 0;
    uint32_t stop;
};

const uint8_t *pull(bienc_state *, void *user)
{
    auto *src = static_cast<Source *>(user);
    // Advances with each call, so the lines are handed out once each from the top.
    return src->next < src->stop ? src->im->line(src->next++) : nullptr;
}

TEST(T82PullVariant, PulledLinesCodeAsPushedOnes)
{
    const Image im = make_image(Content::Halftone, 90, 50, 4);
    Settings s;
    s.l0 = 20;
    Encoder e(im.w, im.h, s);
    Source src{&im, 0, im.h};
    // The source must be set before bienc_encode_image, which here takes the place of the start,
    // line and finish calls. The single free below shows that it ends the coding itself.
    ASSERT_EQ(bienc_set_source(&e.st, pull, &src), 0u);
    ASSERT_EQ(bienc_write_header(&e.st), 0u);
    ASSERT_EQ(bienc_encode_image(&e.st), 0u);
    EXPECT_EQ(e.alloc.frees, 1);
    EXPECT_TRUE(e.out == encode({im}, s));
}

TEST(T82PullVariant, DefaultSourceIsError4)
{
    Encoder e(16, 4);
    bienc_write_header(&e.st);
    EXPECT_EQ(bienc_encode_image(&e.st), BIENC_E_NOSOURCE);
    // The one allocation made must be given back on this error path too, and the output stops
    // after the 20 header bytes.
    EXPECT_EQ(e.alloc.allocs, 1);
    EXPECT_EQ(e.alloc.frees, 1);
    EXPECT_EQ(e.out.size(), 20u);
}

} // namespace
