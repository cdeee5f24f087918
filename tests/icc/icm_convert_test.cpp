// The ICC-table family of the colour conversion stage, through the job
// interface: the converters the chooser installs, the profile pair named from
// the job, the form's results on a line, GrayGuarantee, the fax Lab rescaling,
// the gray and 16-bit variants and the failures of the form build.
#include <random>

#include "../color/color_test_util.h"
#include "icc_support.h"
#include "kmv_adjust.h"

using jomvptest::ColorJobTest;
using jomvptest::JobSpec;
using jomvptest::Bytes;

namespace {

// Method value that Job puts in the spec unless a test passes another. The adjust test at the end
// uses 0x04 instead, because there the form must come from the adjust record.
constexpr uint32_t kIcm = 0x02;

// Tests put a profile pair into the job tree, load a job, run its first converter on one line and
// compare the result with a form built separately from the same two profiles. The profiles have to
// be on disk before the job is loaded, since the converter and its form are already in place when
// the load returns.
class IcmConvert : public ColorJobTest {
protected:
    // The printer destination is built with a gamt tag because a CMYK profile without one is
    // refused when the form is built, as the failure test below shows.
    void SetUp() override { gamt_ = jomvptest::CmykWithGamut(tree_.Data()); }

    // The pair the job names: "EmbededRGB.icm" in, "<base>Pl.icm" out for media 1,
    // "sRGB Color Space Profile.icm" out for media 0.
    void Pair(const std::string& in, const std::string& out, int mediaO = 1)
    {
        // The profiles are copied under the names the job looks for, so a test can replace, cut or
        // delete a copy without touching the fixture it came from. A later call overwrites the
        // earlier pair.
        jomvptest::WriteFile(tree_.Data() + "EmbededRGB.icm", jomvptest::ReadBytes(in));
        jomvptest::WriteFile(tree_.Data() + (mediaO == 1 ? "jomvp3mPl.icm" : "sRGB Color Space Profile.icm"),
                          jomvptest::ReadBytes(out));
    }

    // Loads a job 8 pixels wide and drops what the load prints. A test that needs another width
    // has to fill its own JobSpec.
    int Job(uint8_t in, uint8_t out, int mediaI = 0, int mediaO = 1, uint32_t method = kIcm)
    {
        JobSpec r;
        r.method = method;
        r.in = in;
        r.out = out;
        r.mediaI = mediaI;
        r.mediaO = mediaO;
        r.width = 8;
        testing::internal::CaptureStdout();
        const int job = Load(r);
        testing::internal::GetCapturedStdout();
        return job;
    }

    // The same pair built as a form by the bridge, for the expected results.
    LutTable* Form(const std::string& out, const std::string& in, int code = 4)
    {
        const int32_t flags = 1;
        testing::internal::CaptureStdout();
        // The destination comes first here, the reverse of Pair. The default code 4 matches what
        // the jobs of this fixture use; a different code could select another intent and give
        // other expected bytes.
        LutTable* f = InitialICMForm(out.c_str(), in.c_str(), code, &flags);
        testing::internal::GetCapturedStdout();
        // The fixture owns the form from here on, so a test must not release the pointer it gets.
        forms_.push_back(f);
        return f;
    }
    void TearDown() override
    {
        // Forms are released here rather than in the tests, so a test that stops at a failed
        // ASSERT still gives them back.
        for (LutTable* f : forms_)
            ReleaseICMForm(f);
        ColorJobTest::TearDown();
    }

    // Reads slotNames as one C string, so a comparison also fails when further text follows the
    // first converter's name in it.
    static const char* SlotName(int job) { return KmvJob(job)->slotNames; }

    // Path of the CMYK destination built in SetUp, used both as the file to copy in Pair and
    // directly in Form.
    std::string gamt_;
    std::vector<LutTable*> forms_;
};

TEST_F(IcmConvert, RgbToCmykLineThroughTheForm)
{
    Pair(jomvptest::kSRGB, gamt_);
    const int job = Job(KMV_COLOR_RGB, KMV_COLOR_CMYK);
    EXPECT_STREQ(SlotName(job), "ICMRGB2CMYK");
    // Checked before the converter runs, so that a load without a form stops the test here.
    ASSERT_NE(KmvJob(job)->colorConvertRec->icmForm, nullptr);
    LutTable* want = Form(gamt_, jomvptest::kSRGB);
    ASSERT_NE(want, nullptr);
    // Eight pixels: white, black, strong colours, exact neutrals and the near neutral 60, 60, 61.
    // With image tags, even the neutrals must come out as the form gives them.
    const Bytes px = {255, 255, 255, 0, 0, 0, 200, 30, 90, 10, 250, 128, 90, 90, 90, 1, 2, 3, 60, 60, 61, 128, 0, 255};
    Bytes tags(8, KMV_TAG_IMAGE);
    // Both ends of the active range are included, so 0 to 7 covers the whole line.
    Active(job, 0, 7);
    jomvptest::RunConverter(job, KmvJob(job)->slotFn[0], px, tags);
    uint8_t expect[32];
    TriRGB2CMYK8(want, px.data(), expect, 8);
    // Four output bytes for each of the 8 pixels make the 32 bytes compared.
    EXPECT_EQ(jomvptest::Conv(job, 32), Bytes(expect, expect + 32));
}

TEST_F(IcmConvert, GrayGuaranteePutsNeutralTextOnBlack)
{
    Pair(jomvptest::kSRGB, gamt_);
    const int job = Job(KMV_COLOR_RGB, KMV_COLOR_CMYK);
    // Set after the load, so the test relies on the converter reading the flag when it runs and
    // not when it is chosen.
    KmvJob(job)->grayGuarantee = 1;
    LutTable* want = Form(gamt_, jomvptest::kSRGB);
    ASSERT_NE(want, nullptr);
    const Bytes px = {90, 90, 90, 90, 90, 90, 255, 255, 255, 0, 0, 0, 90, 91, 90, 90, 90, 90, 0, 0, 0, 0, 0, 0};
    // Six pixels are active and the last two entries only fill the line. Pixels 0 and 1 have the
    // same colour and differ only in their tag, which isolates the image exception; pixel 4 is a
    // text pixel that misses neutrality by one step in green.
    Bytes tags = {KMV_TAG_TEXT, KMV_TAG_IMAGE, KMV_TAG_GRAPHIC, KMV_TAG_TEXT, KMV_TAG_TEXT, KMV_TAG_BACKGROUND, 0, 0};
    Active(job, 0, 5);
    jomvptest::RunConverter(job, KmvJob(job)->slotFn[0], px, tags);
    const Bytes out = jomvptest::Conv(job, 24);
    uint8_t form[24];
    TriRGB2CMYK8(want, px.data(), form, 6);
    // A neutral value v becomes pure black ink of 255 - v: 90 gives 165, white gives 0 and black
    // gives 255.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 0, 0, 165}));
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 8), Bytes(form + 4, form + 8)) << "image pixels keep the form's result";
    EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 12), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 16), (Bytes{0, 0, 0, 255}));
    EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 20), Bytes(form + 16, form + 20)) << "not neutral";
    EXPECT_EQ(Bytes(out.begin() + 20, out.begin() + 24), (Bytes{0, 0, 0, 165})) << "tag 0 is not an image pixel";
}

TEST_F(IcmConvert, ActiveRangeOnlyAndCmykStaysOutsideIt)
{
    Pair(jomvptest::kSRGB, gamt_);
    const int job = Job(KMV_COLOR_RGB, KMV_COLOR_CMYK);
    SourceInfo* s = KmvJob(job);
    // The marker fills all 8 output pixels of 4 bytes, so any pixel the converter writes outside
    // its range shows up.
    std::memset(s->convLine, 0xAB, 32);
    const Bytes px(24, 100);
    Bytes tags(8, KMV_TAG_IMAGE);
    Active(job, 2, 4);
    jomvptest::RunConverter(job, s->slotFn[0], px, tags);
    const Bytes out = jomvptest::Conv(job, 32);
    // With the range 2 to 4, the pixels on both sides must keep the marker. Pixel 5 would catch an
    // end that runs one too far.
    for (int x : {0, 1, 5, 6, 7})
        EXPECT_EQ(Bytes(out.begin() + 4 * x, out.begin() + 4 * x + 4), Bytes(4, 0xAB)) << x;
    EXPECT_NE(Bytes(out.begin() + 8, out.begin() + 12), Bytes(4, 0xAB));
}

TEST_F(IcmConvert, GrayInputsExpandAndGrayOutputsAverage)
{
    // The RGB destination is stored under the media 1 name as well; the channels come from the
    // profile's content and not from its file name.
    Pair(jomvptest::kSRGB, jomvptest::kAdobe);
    LutTable* want = Form(jomvptest::kAdobe, jomvptest::kSRGB);
    ASSERT_NE(want, nullptr);
    const Bytes gray = {0, 17, 64, 128, 200, 254, 255, 33};
    Bytes rgb;
    for (uint8_t g : gray)
        rgb.insert(rgb.end(), {g, g, g});
    uint8_t conv[24];
    TriRGB2RGB8(want, rgb.data(), conv, 8);
    // This is the mean of the three channels rounded to nearest: 10, 11, 11 gives (64 + 3) / 6 =
    // 11, and 10, 10, 11 gives (62 + 3) / 6 = 10.
    auto avg = [&](int x) { return static_cast<uint8_t>((2 * conv[3 * x] + 2 * conv[3 * x + 1] + 2 * conv[3 * x + 2] + 3) / 6); };

    const int g2g = Job(KMV_COLOR_GRAY, KMV_COLOR_GRAY);
    EXPECT_STREQ(SlotName(g2g), "ICMGray2Gray");
    Bytes tags(8, KMV_TAG_IMAGE);
    Active(g2g, 0, 7);
    jomvptest::RunConverter(g2g, KmvJob(g2g)->slotFn[0], gray, tags);
    // Results are read from pixelLine when input and output pixels have the same size, as here,
    // and from convLine when the size changes, as in the gray to RGB and RGB to gray cases below.
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(KmvJob(g2g)->pixelLine[x], avg(x)) << x;

    const int g2rgb = Job(KMV_COLOR_GRAY, KMV_COLOR_RGB);
    EXPECT_STREQ(SlotName(g2rgb), "ICMGray2RGB");
    Active(g2rgb, 0, 7);
    jomvptest::RunConverter(g2rgb, KmvJob(g2rgb)->slotFn[0], gray, tags);
    EXPECT_EQ(jomvptest::Conv(g2rgb, 24), Bytes(conv, conv + 24));

    const int rgb2g = Job(KMV_COLOR_RGB, KMV_COLOR_GRAY);
    EXPECT_STREQ(SlotName(rgb2g), "ICMRGB2Gray");
    Active(rgb2g, 0, 7);
    jomvptest::RunConverter(rgb2g, KmvJob(rgb2g)->slotFn[0], rgb, tags);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(KmvJob(rgb2g)->convLine[x], avg(x)) << x;

    // Only the choice of converter is checked, because this pair has an RGB destination. The next
    // test runs the same converter with a CMYK one.
    const int g2k = Job(KMV_COLOR_GRAY, KMV_COLOR_CMYK);
    EXPECT_STREQ(SlotName(g2k), "ICMGray2CMYK");
}

TEST_F(IcmConvert, GrayToCmykReadsEveryExpandedPixelBeforeWriting)
{
    Pair(jomvptest::kSRGB, gamt_);
    LutTable* want = Form(gamt_, jomvptest::kSRGB);
    ASSERT_NE(want, nullptr);
    // The spec is filled by hand because Job fixes the width at 8. The media keep the defaults of
    // JobSpec, which must name the two files Pair wrote.
    JobSpec r;
    r.method = kIcm;
    r.in = KMV_COLOR_GRAY;
    r.out = KMV_COLOR_CMYK;
    r.width = 600; // more than one run of pixels
    testing::internal::CaptureStdout();
    const int job = Load(r);
    testing::internal::GetCapturedStdout();
    Bytes gray(600), rgb;
    // Since 37 is odd, every byte value occurs within the first 256 pixels, and neighbours always
    // differ (0, 37, 74 and so on). A pixel overwritten before it is read, or shifted by one,
    // therefore reaches the form with another gray value.
    for (int x = 0; x < 600; ++x)
        gray[x] = static_cast<uint8_t>((x * 37) % 256);
    for (uint8_t g : gray)
        rgb.insert(rgb.end(), {g, g, g});
    Bytes tags(600, KMV_TAG_IMAGE);
    Active(job, 0, 599);
    jomvptest::RunConverter(job, KmvJob(job)->slotFn[0], gray, tags);
    Bytes expect(2400);
    TriRGB2CMYK8(want, rgb.data(), expect.data(), 600);
    EXPECT_EQ(jomvptest::Conv(job, 2400), expect);
}

TEST_F(IcmConvert, SixteenBitVariants)
{
    Pair(jomvptest::kSRGB, jomvptest::kAdobe);
    LutTable* want = Form(jomvptest::kAdobe, jomvptest::kSRGB);
    ASSERT_NE(want, nullptr);
    const int job = Job(KMV_COLOR_RGB16, KMV_COLOR_RGB16);
    EXPECT_STREQ(SlotName(job), "ICMRGB2RGB16");
    // The high bytes of the first pixel are 200, 30 and 90, while the low bytes vary from 0x00 to
    // 0xFF. The second pixel is white at full scale.
    const uint16_t px[6] = {0xC812, 0x1E00, 0x5AFF, 0xFFFF, 0xFFFF, 0xFFFF};
    Bytes bytes(reinterpret_cast<const uint8_t*>(px), reinterpret_cast<const uint8_t*>(px) + 12);
    Bytes tags(8, KMV_TAG_IMAGE);
    Active(job, 0, 1);
    jomvptest::RunConverter(job, KmvJob(job)->slotFn[0], bytes, tags);
    uint16_t expect[6];
    TriRGB2RGB16(want, px, expect, 2);
    EXPECT_EQ(std::memcmp(KmvJob(job)->pixelLine, expect, 12), 0);
    // White has to reach the full 65535; widening 255 by a plain shift would stop at 65280.
    EXPECT_EQ(expect[3], 65535);

    const int g16 = Job(KMV_COLOR_GRAY16, KMV_COLOR_GRAY16);
    EXPECT_STREQ(SlotName(g16), "ICMGray2Gray16");
    const int r2g = Job(KMV_COLOR_RGB16, KMV_COLOR_GRAY16);
    EXPECT_STREQ(SlotName(r2g), "ICMRGB2Gray16");
    const int g2r = Job(KMV_COLOR_GRAY16, KMV_COLOR_RGB16);
    EXPECT_STREQ(SlotName(g2r), "ICMGray2RGB16");
    // Each 16-bit sample is repeated three times before the form, so 0x1234 must arrive with its
    // low byte intact in all three channels.
    const uint16_t gray[2] = {0x8000, 0x1234};
    Bytes g(reinterpret_cast<const uint8_t*>(gray), reinterpret_cast<const uint8_t*>(gray) + 4);
    Active(g2r, 0, 1);
    jomvptest::RunConverter(g2r, KmvJob(g2r)->slotFn[0], g, tags);
    const uint16_t rgb[6] = {0x8000, 0x8000, 0x8000, 0x1234, 0x1234, 0x1234};
    uint16_t e2[6];
    TriRGB2RGB16(want, rgb, e2, 2);
    EXPECT_EQ(std::memcmp(KmvJob(g2r)->convLine, e2, 12), 0);
}

TEST_F(IcmConvert, FaxLabInputIsRescaledBeforeTheForm)
{
    // Media 10 names "<base>RGB.icm" as the source; the destination is the RGB default name.
    jomvptest::WriteFile(tree_.Data() + "jomvp3mRGB.icm", jomvptest::ReadBytes(jomvptest::kSRGB));
    jomvptest::WriteFile(tree_.Data() + "sRGB Color Space Profile.icm", jomvptest::ReadBytes(jomvptest::kAdobe));
    LutTable* want = Form(jomvptest::kAdobe, jomvptest::kSRGB);
    ASSERT_NE(want, nullptr);
    // Input media 10 selects the fax source name, and output media 0 the default RGB destination.
    const int job = Job(KMV_COLOR_LAB, KMV_COLOR_RGB, 10, 0);
    EXPECT_STREQ(SlotName(job), "ICMLab2RGB");
    // a = 0 -> 128 + (-21633) / 255 = 128 - 84 = 44; a = 255 -> 128 + 85 = 213;
    // b = 96 -> 128 + (19200 - 19073) / 255 = 128; b = 0 -> 128 - 74 = 54.
    const Bytes px = {100, 0, 96, 100, 255, 0};
    // L passes through unchanged. The division truncates toward zero: -21633 / 255 is -84.8 and
    // gives -84, so a = 0 becomes 44, where rounding down would give 43.
    const Bytes rescaled = {100, 44, 128, 100, 213, 54};
    uint8_t expect[6], unscaled[6];
    // The Lab bytes go through a table built for RGB input, so the expected values mean nothing as
    // colours. They only show whether the rescaling took place before the lookup.
    TriRGB2RGB8(want, rescaled.data(), expect, 2);
    TriRGB2RGB8(want, px.data(), unscaled, 2);
    ASSERT_NE(std::memcmp(expect, unscaled, 6), 0) << "the fixture must tell the two apart";
    Bytes tags(8, KMV_TAG_IMAGE);
    Active(job, 0, 1);
    jomvptest::RunConverter(job, KmvJob(job)->slotFn[0], px, tags);
    EXPECT_EQ(Bytes(KmvJob(job)->pixelLine, KmvJob(job)->pixelLine + 6), Bytes(expect, expect + 6));
}

TEST_F(IcmConvert, FaxLabOutputIsRescaledAndClamped)
{
    jomvptest::WriteFile(tree_.Data() + "EmbededRGB.icm", jomvptest::ReadBytes(jomvptest::kSRGB));
    jomvptest::WriteFile(tree_.Data() + "sRGB Color Space Profile.icm", jomvptest::ReadBytes(jomvptest::kAdobe));
    LutTable* want = Form(jomvptest::kAdobe, jomvptest::kSRGB);
    ASSERT_NE(want, nullptr);
    // With media 10 on the output side the destination is still read from the sRGB default name,
    // which is why that file is written above.
    const int job = Job(KMV_COLOR_RGB, KMV_COLOR_LAB, 0, 10);
    EXPECT_STREQ(SlotName(job), "ICMRGB2Lab");
    const Bytes px = {0, 0, 0, 200, 128, 255};
    uint8_t t[6];
    TriRGB2RGB8(want, px.data(), t, 2);
    // Black translates to 0, 0, 0: a = (0 - 32555) / 170 + 128 = -63 and b = -162 + 96 = -66
    // both clamp to 0.
    auto fa = [](int a) { return std::clamp((255 * a - 32555) / 170 + 128, 0, 255); };
    auto fb = [](int b) { return std::clamp((255 * b - 32540) / 200 + 96, 0, 255); };
    Bytes tags(8, KMV_TAG_IMAGE);
    Active(job, 0, 1);
    jomvptest::RunConverter(job, KmvJob(job)->slotFn[0], px, tags);
    const uint8_t* out = KmvJob(job)->pixelLine;
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0, 0, 0}));
    EXPECT_EQ(out[3], t[3]);
    EXPECT_EQ(out[4], fa(t[4]));
    EXPECT_EQ(out[5], fb(t[5]));
}

TEST_F(IcmConvert, KeyRowsUseTheDefaultFormulas)
{
    // Pair is not called: a key output takes the default converter even though the ICM method is
    // asked for, so the load needs no profile pair.
    const int job = Job(KMV_COLOR_RGB, KMV_COLOR_KEY);
    EXPECT_STREQ(SlotName(job), "DEFRGB2Key");
}

TEST_F(IcmConvert, FailedFormBuildsGiveTheirCodes)
{
    JobSpec r;
    r.method = kIcm;
    r.width = 8;
    r.mediaO = 1;
    // Each call starts a fresh job against whatever profiles are on disk at that moment, so the
    // order of the cases below matters. The path is kept in a member because the spec holds only a
    // pointer to its characters.
    auto start = [&]() {
        path_ = Path();
        r.path = path_.c_str();
        const int job = jomvptest::NewJob(r);
        // Recorded before the start is tried, so a job whose start fails is still in the fixture's
        // list.
        jobs_.push_back(job);
        testing::internal::CaptureStdout();
        const int res = StartColorConvert(job);
        testing::internal::GetCapturedStdout();
        return res;
    };
    // No destination profile at all: the file naming refuses.
    EXPECT_EQ(start(), KMV_ERR_NO_OUTPUT_PROFILE);
    // A destination the form cannot use (no gamt: no printer LUT capability).
    Pair(jomvptest::kSRGB, jomvptest::kGsCmyk);
    EXPECT_EQ(start(), KMV_ERR_ICM_FORM);
    // A usable destination but no source profile: the source name falls back to a directory.
    jomvptest::WriteFile(tree_.Data() + "jomvp3mPl.icm", jomvptest::ReadBytes(gamt_));
    unlink((tree_.Data() + "EmbededRGB.icm").c_str());
    EXPECT_EQ(start(), KMV_ERR_ICM_FORM);
    // A truncated destination.
    Pair(jomvptest::kSRGB, gamt_);
    const Bytes whole = jomvptest::ReadBytes(gamt_);
    // The fixture must hold at least 5000 bytes, otherwise the end of this range would lie past
    // the data.
    jomvptest::WriteFile(tree_.Data() + "jomvp3mPl.icm", Bytes(whole.begin(), whole.begin() + 5000));
    EXPECT_EQ(start(), KMV_ERR_ICM_FORM);
}

// The adjust set-up's profile pair: flag 2 installs AdjustProfile over an ICM form.
TEST_F(IcmConvert, AdjustFlagTwoRunsTheProfilePair)
{
    // The record names these files by full path, so they need not follow the job's naming. It
    // keeps only pointers, so both strings have to outlive the set-up calls.
    const std::string in = tree_.Data() + "in.icc", out = tree_.Data() + "out.icc";
    jomvptest::WriteFile(in, jomvptest::ReadBytes(jomvptest::kSRGB));
    jomvptest::WriteFile(out, jomvptest::ReadBytes(jomvptest::kAdobe));
    LutTable* want = Form(out, in, 1); // intent nibble 3: saturation, code 1
    ASSERT_NE(want, nullptr);
    JobSpec r;
    r.method = 0x04;
    r.in = KMV_COLOR_RGB;
    r.out = KMV_COLOR_RGB;
    r.width = 4;
    path_ = Path();
    r.path = path_.c_str();
    const int job = jomvptest::NewJob(r);
    ASSERT_GE(job, 0);
    jobs_.push_back(job);
    AdjustSetRecord rec{};
    rec.AdjustFlag = KMV_ADJ_PROFILE;
    rec.AdjProfileIn = in.c_str();
    rec.AdjProfileOut = out.c_str();
    // The intent sits in the upper four bits: 3 << 4 is 0x30, with the lower four left at zero.
    rec.AdjTemperature = 3 << 4;
    testing::internal::CaptureStdout();
    EXPECT_EQ(StartAdjustJob(job, &rec), job);
    testing::internal::GetCapturedStdout();
    const Bytes px = {200, 30, 90, 10, 250, 128, 0, 0, 0, 255, 255, 255};
    std::memcpy(KmvJob(job)->pixelLine, px.data(), px.size());
    // The stage is called directly and not through the chain, so the line and the slot position
    // have to be prepared by hand.
    KmvJob(job)->curSlot = 0;
    AdjustProfile(job);
    uint8_t expect[12];
    TriRGB2RGB8(want, px.data(), expect, 4);
    EXPECT_EQ(Bytes(KmvJob(job)->pixelLine, KmvJob(job)->pixelLine + 12), Bytes(expect, expect + 12));

    // An unusable pair drops the flag and the set-up goes on.
    const int job2 = jomvptest::NewJob(r);
    jobs_.push_back(job2);
    rec.AdjProfileOut = jomvptest::kGsCmyk.c_str();
    testing::internal::CaptureStdout();
    EXPECT_EQ(StartAdjustJob(job2, &rec), job2);
    testing::internal::GetCapturedStdout();
    // The profile bit was the only one set, so dropping it leaves 0 in the log, while the set-up
    // still returns the job number.
    EXPECT_TRUE(jomvptest::LogHasInt(tree_.Log(), "AdjFlagUpdate", 0));
}

} // namespace
