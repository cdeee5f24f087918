// Every stream the encoder writes decodes with jbigkit back to exactly the lines that went in.
#include "t82_support.h"

#include <gtest/gtest.h>

namespace {

using namespace jomvptest;

// The name ends up as the suffix of the test's name, so it must be unique in the table and hold
// nothing but letters, digits and underscores.
struct RoundTrip {
    const char *name;
    Content content;
    uint32_t w, h, l0;
    uint8_t options;
};

// GoogleTest finds this overload through the parameter's type; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const RoundTrip &c, std::ostream *os) { *os << c.name; }

class T82RoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(T82RoundTrip, DecodesToTheLinesThatWentIn)
{
    const RoundTrip &c = GetParam();
    // The last argument depends on the size alone, so a case asks for the same image in each run:
    // 64 x 50 gives 64 * 31 + 50 = 2034.
    const Image im = make_image(c.content, c.w, c.h, c.w * 31 + c.h);
    Settings s;
    s.l0 = c.l0;
    s.options = c.options;
    // Starts at a value other than 0, so the check below passes only if encode really stored its
    // result.
    uint32_t err = 99;
    const std::vector<uint8_t> stream = encode({im}, s, &err);
    ASSERT_EQ(err, 0u);
    const Decoded d = decode(stream);
    ASSERT_EQ(d.result, JBG_EOK) << d.message();
    // The decoder must have consumed the whole stream; bytes left over after the last stripe would
    // show here.
    EXPECT_EQ(d.used, stream.size());
    ASSERT_EQ(d.w, c.w);
    ASSERT_EQ(d.h, c.h);
    ASSERT_EQ(d.planes.size(), 1u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole bitmaps. The plane
    // count was asserted first, which makes index 0 valid.
    EXPECT_TRUE(d.planes[0].bits == im.masked().bits);
    // One SDRST per stripe, and the stream ends with the last one.
    ASSERT_GE(stream.size(), 22u);
    // The size check above covers the 20 header bytes and these two marker bytes, so indexing from
    // the end stays in range.
    EXPECT_EQ(stream[stream.size() - 2], 0xFF);
    EXPECT_EQ(stream.back(), 0x03);
}

// Option bits for the template choice. The three-line form is the absence of the bit, so kThree |
// BIENC_TPBON is just BIENC_TPBON.
constexpr uint8_t kTwo = BIENC_LRLTWO;
constexpr uint8_t kThree = 0;

// Stripe counts follow from h and l0: 129 lines at 128 give stripes of 128 and 1, 300 give 128,
// 128 and 44, and 384 give three full ones. A width of 10243 takes 1281 bytes with 3 pixels in the
// last.
const RoundTrip kCases[] = {
    // Widths around byte and window boundaries, one stripe.
    {"w1_random", Content::Random, 1, 40, 128, kTwo},
    {"w2_random", Content::Random, 2, 40, 128, kTwo},
    {"w7_noise", Content::Noise, 7, 40, 128, kTwo},
    {"w8_random", Content::Random, 8, 40, 128, kTwo},
    {"w9_noise", Content::Noise, 9, 40, 128, kThree},
    {"w15_checker", Content::Checker, 15, 33, 128, kTwo},
    {"w17_noise", Content::Noise, 17, 33, 128, kTwo},
    {"w31_corners", Content::Corners, 31, 20, 128, kTwo},
    {"w33_corners", Content::Corners, 33, 20, 128, kThree},
    {"w64_random", Content::Random, 64, 50, 128, kThree},
    {"w65_sparse", Content::Sparse, 65, 50, 128, kTwo},
    {"w100_halftone", Content::Halftone, 100, 60, 128, kTwo},
    {"w1000_text", Content::Text, 1000, 120, 128, kTwo},
    {"w1003_text_three", Content::Text, 1003, 120, 128, kThree},
    {"w10001_text", Content::Text, 10001, 40, 128, kTwo},
    {"w10243_halftone", Content::Halftone, 10243, 6, 128, kTwo},
    {"w12000_noise", Content::Noise, 12000, 3, 128, kThree},
    // Heights around L0 = 128 and several stripes with a partial last one.
    {"h1_l0_128", Content::Random, 64, 1, 128, kTwo},
    {"h127_l0_128", Content::Halftone, 200, 127, 128, kTwo},
    {"h128_l0_128", Content::Halftone, 200, 128, 128, kTwo},
    {"h129_l0_128", Content::Text, 200, 129, 128, kTwo},
    {"h300_l0_128", Content::Text, 300, 300, 128, kThree},
    {"h384_l0_128", Content::Sparse, 96, 384, 128, kTwo},
    // L0 of 1 and 2 and the heights around them.
    {"h1_l0_1", Content::Random, 40, 1, 1, kTwo},
    {"h2_l0_1", Content::Random, 40, 2, 1, kThree},
    {"h9_l0_1", Content::Checker, 41, 9, 1, kTwo},
    {"h1_l0_2", Content::Random, 40, 1, 2, kTwo},
    {"h2_l0_2", Content::Random, 40, 2, 2, kTwo},
    {"h3_l0_2", Content::Stripes, 40, 3, 2, kThree},
    {"h11_l0_2", Content::Halftone, 77, 11, 2, kTwo},
    {"h50_l0_7", Content::Text, 300, 50, 7, kTwo},
    // Degenerate images.
    {"white_1x1", Content::White, 1, 1, 128, kTwo},
    {"black_1x1", Content::Black, 1, 1, 128, kTwo},
    {"white_page", Content::White, 4961, 300, 128, kTwo},
    {"black_page", Content::Black, 1001, 300, 128, kThree},
    {"stripes", Content::Stripes, 333, 260, 128, kTwo},
    {"checker_three", Content::Checker, 250, 140, 128, kThree},
    {"white_l0_1", Content::White, 24, 5, 1, kThree},
    // Typical prediction.
    {"tp_text", Content::Text, 500, 200, 128, kTwo | BIENC_TPBON},
    {"tp_white", Content::White, 100, 20, 8, kThree | BIENC_TPBON},
    {"tp_stripes", Content::Stripes, 99, 21, 4, kTwo | BIENC_TPBON},
    {"tp_random", Content::Random, 37, 20, 3, kThree | BIENC_TPBON},
};

INSTANTIATE_TEST_SUITE_P(Cases, T82RoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
