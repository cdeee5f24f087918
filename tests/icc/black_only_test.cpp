// Black-only corrections on a converted line of an 8-bit RGB to CMYK job: the
// examples worked out by hand from the blend, darkness and yellow rules.
#include "../color/color_test_util.h"
#include "icc_support.h"

using jomvptest::ColorJobTest;
using jomvptest::JobSpec;
using jomvptest::Bytes;

namespace {

using Fn = int (*)(int32_t);

// Drives the correction functions on hand-filled line buffers, so a result depends on the given
// RGB, CMYK and tag values and not on what the profiles would have converted.
class BlackOnly : public ColorJobTest {
protected:
    // The profiles have to be in the data tree before a test calls Job, which loads with them.
    void SetUp() override
    {
        // CmykWithGamut hands back a path; its bytes are then stored again under the name used
        // below.
        const std::string gamt = jomvptest::CmykWithGamut(tree_.Data());
        jomvptest::WriteFile(tree_.Data() + "EmbededRGB.icm", jomvptest::ReadBytes(jomvptest::kSRGB));
        jomvptest::WriteFile(tree_.Data() + "jomvp3mPl.icm", jomvptest::ReadBytes(gamt));
    }
    int Job(uint8_t in = KMV_COLOR_RGB, uint8_t out = KMV_COLOR_CMYK)
    {
        JobSpec r;
        r.method = 0x02;
        r.in = in;
        r.out = out;
        r.width = 8;
        // GoogleTest allows one stdout capture at a time, so the capture is closed right after
        // Load.
        testing::internal::CaptureStdout();
        const int job = Load(r);
        testing::internal::GetCapturedStdout();
        return job;
    }
    // One pixel at position 1 of the active range 1..1, converted CMYK given; returns the result.
    static Bytes One(int job, Fn fn, int tag, Bytes rgb, Bytes cmyk)
    {
        SourceInfo* s = KmvJob(job);
        // Pixel 1 starts at byte 3 of the RGB line and byte 4 of the CMYK line. Both are rewritten
        // on each call, so one job can serve many calls in a row.
        std::memcpy(s->pixelLine + 3, rgb.data(), 3);
        std::memcpy(s->convLine + 4, cmyk.data(), 4);
        s->tagLine[1] = static_cast<uint8_t>(tag);
        Active(job, 1, 1);
        // An arbitrary non-zero slot, so that an advance as well as a reset would be seen.
        s->curSlot = 5;
        fn(job);
        EXPECT_EQ(s->curSlot, 5) << "the corrections do not advance the slot";
        return Bytes(s->convLine + 4, s->convLine + 8);
    }
};

// Four different values, so a mixed-up channel shows; returned as they are, they mean "not
// corrected".
const Bytes kConv = {60, 70, 80, 90};

// Black is k = (65535 - 77 R - 150 G - 29 B) >> 8. The weights add up to 256, so gray 128 gives
// 32767 >> 8 = 127, and C, M and Y drop to 0.
TEST_F(BlackOnly, NeutralGrayBecomesBlackForGraphicAndText)
{
    const int job = Job();
    for (Fn fn : {BlackOnlyTextPhoto, BlackOnlyGraphic}) {
        EXPECT_EQ(One(job, fn, KMV_TAG_GRAPHIC, {128, 128, 128}, kConv), (Bytes{0, 0, 0, 127}));
        EXPECT_EQ(One(job, fn, KMV_TAG_TEXT, {128, 128, 128}, kConv), (Bytes{0, 0, 0, 127}));
    }
    // Gray 128 is too light for the photo form, which leaves it as converted.
    EXPECT_EQ(One(job, BlackOnlyPhoto, KMV_TAG_GRAPHIC, {128, 128, 128}, kConv), kConv);
}

// The spread m between the largest and smallest of R, G and B picks a weight w out of 256. C, M
// and Y keep w parts of their value, and K moves from the converted value towards k by 256 - w
// parts. So w = 0 means pure black and w = 256 no change. The shift rounds down, also below zero:
// -78 >> 8 is -1, which is why K ends at 89 and not 90 in the second example.
TEST_F(BlackOnly, NearNeutralGraphicBlendsByItsSpread)
{
    const int job = Job();
    // m = 10, k = (65535 - 7700 - 16500 - 3045) >> 8 = 149, w = 54:
    // 60 * 54 >> 8 = 12, 70 -> 14, 80 -> 16, K = ((149 - 90) * 202 >> 8) + 90 = 136.
    EXPECT_EQ(One(job, BlackOnlyTextPhoto, KMV_TAG_GRAPHIC, {100, 110, 105}, kConv), (Bytes{12, 14, 16, 136}));
    // m = 50, k = 87, w = 230; K = (-3 * 26 >> 8) + 90 = -1 + 90.
    EXPECT_EQ(One(job, BlackOnlyTextPhoto, KMV_TAG_GRAPHIC, {200, 150, 180}, kConv), (Bytes{53, 62, 71, 89}));
    // Dark: m = 10, k = 245 - ... : (30, 40, 35): k = (65535 - 2310 - 6000 - 1015) >> 8 = 219 > 63.
    // A very dark one: (5, 15, 10), k = (65535 - 385 - 2250 - 290) >> 8 = 244, w = W64[10] = 54.
    // With k <= 63 the spread is scaled: (240, 250, 245) k = (65535 - 18480 - 37500 - 7105) >> 8 = 9,
    // q = 64 * 10 / 9 = 71 >= 64, w = 256: unchanged.
    EXPECT_EQ(One(job, BlackOnlyTextPhoto, KMV_TAG_GRAPHIC, {240, 250, 245}, kConv), kConv);
    // (250, 252, 251): k = (65535 - 19250 - 37800 - 7279) >> 8 = 4, q = 64 * 2 / 4 = 32, w = 165:
    // 60 * 165 >> 8 = 38, 70 -> 45, 80 -> 51, K = ((4 - 90) * 91 >> 8) + 90 = -31 + 90 = 59.
    EXPECT_EQ(One(job, BlackOnlyTextPhoto, KMV_TAG_GRAPHIC, {250, 252, 251}, kConv), (Bytes{38, 45, 51, 59}));
    // A spread of 64 or more is left alone.
    EXPECT_EQ(One(job, BlackOnlyTextPhoto, KMV_TAG_GRAPHIC, {100, 164, 120}, kConv), kConv);
}

// Text has no blend: one level of difference in G is enough to keep the conversion, while an exact
// gray 50 becomes 255 - 50 = 205 of black.
TEST_F(BlackOnly, TextOnlyWhenExactlyNeutral)
{
    const int job = Job();
    EXPECT_EQ(One(job, BlackOnlyTextPhoto, KMV_TAG_TEXT, {50, 51, 50}, kConv), kConv);
    EXPECT_EQ(One(job, BlackOnlyTextPhoto, KMV_TAG_TEXT, {50, 50, 50}, kConv), (Bytes{0, 0, 0, 205}));
}

// C, M and K shrink by one common weight and Y stays, for example 60 * 160 >> 8 = 37 and 90 * 160
// >> 8 = 56. Equal values of min(R, G) and B already count as no yellow.
TEST_F(BlackOnly, YellowStepOnImagePixels)
{
    const int job = Job();
    // s = 5, d = 5, weight 160: 60 -> 37, 70 -> 43, K 90 -> 56, Y unchanged.
    for (Fn fn : {BlackOnlyTextPhoto, BlackOnlyGraphic, BlackOnlyPhoto})
        EXPECT_EQ(One(job, fn, KMV_TAG_IMAGE, {255, 250, 200}, kConv), (Bytes{37, 43, 80, 56}));
    // min(R, G) not above B: no step.
    EXPECT_EQ(One(job, BlackOnlyTextPhoto, KMV_TAG_IMAGE, {255, 250, 250}, kConv), kConv);
}

// Here m is the brightest channel, not the spread: (10, 20, 5) has m = 20 although its spread is
// 15.
TEST_F(BlackOnly, PhotoTreatsOnlyDarkGraphicAndText)
{
    const int job = Job();
    EXPECT_EQ(One(job, BlackOnlyPhoto, KMV_TAG_GRAPHIC, {0, 0, 0}, kConv), (Bytes{0, 0, 0, 255}));
    // m = 20, w = 160, k = (65535 - 770 - 3000 - 145) >> 8 = 240:
    // 60 -> 37, 70 -> 43, 80 -> 50, K = ((240 - 90) * 96 >> 8) + 90 = 56 + 90 = 146.
    EXPECT_EQ(One(job, BlackOnlyPhoto, KMV_TAG_TEXT, {10, 20, 5}, kConv), (Bytes{37, 43, 50, 146}));
    EXPECT_EQ(One(job, BlackOnlyPhoto, KMV_TAG_IMAGE, {0, 0, 0}, kConv), kConv);
    // A brightest channel of 32 is already past the limit, even though k would be 233.
    EXPECT_EQ(One(job, BlackOnlyPhoto, KMV_TAG_GRAPHIC, {10, 32, 5}, kConv), kConv);
}

TEST_F(BlackOnly, GraphicRedoesImagePixelsThroughTheSecondForm)
{
    const int job = Job();
    // Without a second form image pixels keep the first conversion.
    EXPECT_EQ(One(job, BlackOnlyGraphic, KMV_TAG_IMAGE, {10, 20, 30}, kConv), kConv);
    // The marked printer gives the same value for whatever colour goes in, so a redone pixel
    // cannot be mistaken for the first conversion.
    const std::string marked = tree_.Data() + "marked.icc";
    jomvptest::WriteFile(marked, jomvptest::MarkedCmykPrinter().Build());
    const int32_t flags = 1;
    testing::internal::CaptureStdout();
    KmvJob(job)->colorConvertRec->icmForm2 = InitialICMForm(marked.c_str(), jomvptest::kSRGB.c_str(), 4, &flags);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(KmvJob(job)->colorConvertRec->icmForm2, nullptr);
    // Four bytes of 15, the mark of the table that intent code 4 selects. The pixel has min(R, G)
    // below B, so the yellow step cannot alter the result.
    EXPECT_EQ(One(job, BlackOnlyGraphic, KMV_TAG_IMAGE, {10, 20, 30}, kConv), Bytes(4, 15));
    EXPECT_EQ(One(job, BlackOnlyTextPhoto, KMV_TAG_IMAGE, {10, 20, 30}, kConv), kConv);
}

// Each pixel holds gray 128, and apart from the background at 3 each is tagged as text. With the
// inclusive range 2 to 4, just pixels 2 and 4 may turn into black 127.
TEST_F(BlackOnly, BackgroundAndOutsideTheRangeAreNeverChanged)
{
    const int job = Job();
    SourceInfo* s = KmvJob(job);
    for (int x = 0; x < 8; ++x) {
        std::memcpy(s->pixelLine + 3 * x, "\x80\x80\x80", 3);
        std::memcpy(s->convLine + 4 * x, kConv.data(), 4);
        s->tagLine[x] = x == 3 ? KMV_TAG_BACKGROUND : KMV_TAG_TEXT;
    }
    Active(job, 2, 4);
    BlackOnlyTextPhoto(job);
    for (int x = 0; x < 8; ++x) {
        const Bytes got(s->convLine + 4 * x, s->convLine + 4 * x + 4);
        EXPECT_EQ(got, x == 2 || x == 4 ? (Bytes{0, 0, 0, 127}) : kConv) << x;
    }
}

// The pixel is an exact gray tagged as text, which would become black 205 in an RGB to CMYK job.
TEST_F(BlackOnly, JobsThatAreNotEightBitRgbToCmykAreSkipped)
{
    for (auto [in, out] : {std::pair<uint8_t, uint8_t>{KMV_COLOR_GRAY, KMV_COLOR_CMYK}, {KMV_COLOR_RGB, KMV_COLOR_RGB}}) {
        const int job = Job(in, out);
        EXPECT_EQ(One(job, BlackOnlyTextPhoto, KMV_TAG_TEXT, {50, 50, 50}, kConv), kConv) << int(in) << int(out);
    }
    // Handles that belong to no job are answered with 0.
    EXPECT_EQ(BlackOnlyPhoto(-1), 0);
    EXPECT_EQ(BlackOnlyGraphic(12345), 0);
}

} // namespace
