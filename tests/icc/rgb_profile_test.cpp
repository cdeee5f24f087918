// The RGB-profile interface: set-up by flag bits and intent nibbles, the line it
// applies, its refusals and the release of everything it holds.
#include "icc_support.h"

using namespace jomvptest;

namespace {

// The set-up lives in the global RGBProfile, which all tests share. Each test fills it through
// Start, runs it with ApplyRGBProfile and leaves it to TearDown to empty it for the next one.
class RgbProfile : public testing::Test {
protected:
    void SetUp() override
    {
        marked_ = dir_ / "marked.icc";
        WriteFile(marked_, MarkedCmykPrinter().Build());
    }
    // Also runs after a refused set-up and after a test that has already ended the profile, so
    // EndRGBProfile has to accept an empty state.
    void TearDown() override { EndRGBProfile(); }

    // The monitor profile is the destination of the pair and the input profile its source.
    int Start(uint8_t flags, uint8_t temperature, const char* monitor, const char* input, uint8_t code)
    {
        testing::internal::CaptureStdout();
        const int r = StartRGBProfile(flags, temperature, 10, monitor, input, 7, code);
        testing::internal::GetCapturedStdout();
        return r;
    }
    // The idle state has SkipProfile as its function and not null, so applying a profile without a
    // set-up still has something to call.
    static bool Idle()
    {
        return RGBProfile.gammaTable == nullptr && RGBProfile.linearTable == nullptr &&
               RGBProfile.icmForm == nullptr && RGBProfile.profileFunction == SkipProfile;
    }

    WorkDir dir_;
    std::string marked_;
};

TEST_F(RgbProfile, NothingSetUpLeavesTheLineAlone)
{
    EXPECT_TRUE(Idle());
    uint8_t line[6] = {1, 2, 3, 200, 100, 50};
    ApplyRGBProfile(line, 2);
    EXPECT_EQ(Bytes(line, line + 6), (Bytes{1, 2, 3, 200, 100, 50}));
}

// The marked destination's tables give 15 (B2A0), 31 (B2A1), 47 (B2A2) in every channel, and
// the profile functions write the entry's first three bytes.
struct NibbleCase {
    int nibble, byte;
};
// RgbProfile already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class IntentNibble : public RgbProfile, public testing::WithParamInterface<NibbleCase> {};

TEST_P(IntentNibble, SelectsTheFormIntent)
{
    // The low four bits are set to 5 to show that they do not affect the intent: nibble 3 is
    // passed as 0x35.
    ASSERT_EQ(Start(2, static_cast<uint8_t>(GetParam().nibble << 4 | 5), marked_.c_str(), kSRGB.c_str(), 2), 0);
    EXPECT_EQ(RGBProfile.profileFunction, ICMProfile);
    uint8_t line[6] = {10, 20, 30, 200, 100, 50};
    ApplyRGBProfile(line, 2);
    EXPECT_EQ(Bytes(line, line + 6), Bytes(6, static_cast<uint8_t>(GetParam().byte)));
}

// Nibbles 2 and 4 share the B2A1 table, and the values 0 and 5 fall back to B2A0 like nibble 1.
INSTANTIATE_TEST_SUITE_P(Nibbles, IntentNibble,
                         testing::Values(NibbleCase{1, 15}, NibbleCase{2, 31}, NibbleCase{3, 47}, NibbleCase{4, 31},
                                         NibbleCase{0, 15}, NibbleCase{5, 15}));

TEST_F(RgbProfile, GrayWithAProfilePairIsRefusedWithoutAForm)
{
    // The same flag and profiles are accepted with code 2 elsewhere in these tests, so the code
    // alone causes the refusal.
    EXPECT_EQ(Start(2, 0x10, marked_.c_str(), kSRGB.c_str(), 1), KMV_ADJ_ERR_NOT_RGB);
    EXPECT_EQ(RGBProfile.icmForm, nullptr);
    EXPECT_EQ(RGBProfile.profileFunction, SkipProfile);
}

TEST_F(RgbProfile, UnusablePairIsRefused)
{
    EXPECT_EQ(Start(2, 0x10, kGsCmyk.c_str(), kSRGB.c_str(), 2), KMV_ADJ_ERR_NO_FORM);
    EXPECT_EQ(RGBProfile.profileFunction, SkipProfile);
    EXPECT_EQ(Start(2, 0x10, nullptr, nullptr, 2), KMV_ADJ_ERR_NO_FORM) << "the default directory is no profile";
}

TEST_F(RgbProfile, BothBitsApplyTheProfilePairOnly)
{
    ASSERT_EQ(Start(3, 0x30, marked_.c_str(), kSRGB.c_str(), 2), 0);
    EXPECT_EQ(RGBProfile.profileFunction, ICMProfile);
    // The matrix and gamma tables are built as well, but the line must show only the form's 47.
    EXPECT_NE(RGBProfile.gammaTable, nullptr);
    EXPECT_NE(RGBProfile.linearTable, nullptr);
    uint8_t line[3] = {10, 20, 30};
    ApplyRGBProfile(line, 1);
    EXPECT_EQ(Bytes(line, line + 3), Bytes(3, 47));
    EXPECT_EQ(EndRGBProfile(), 0);
    EXPECT_TRUE(Idle());
}

TEST_F(RgbProfile, SixteenBitRgbGetsTheSixteenBitFunction)
{
    ASSERT_EQ(Start(2, 0x30, marked_.c_str(), kSRGB.c_str(), 12), 0);
    EXPECT_EQ(RGBProfile.profileFunction, ICMProfile16);
    uint16_t line[3] = {0x1000, 0x8000, 0x2000};
    ApplyRGBProfile(reinterpret_cast<uint8_t*>(line), 1);
    // An entry value e gives e * 256.
    for (uint16_t v : line)
        EXPECT_EQ(v, 47 * 256);
}

TEST_F(RgbProfile, MatrixGammaOnlyForGrayAndRgbCodes)
{
    // Flag 1 needs no profile files, hence the null paths; code 4 is refused and must leave
    // nothing allocated.
    EXPECT_EQ(Start(1, 0, nullptr, nullptr, 4), KMV_ADJ_ERR_TEMPER_INPUT);
    EXPECT_TRUE(Idle());
    ASSERT_EQ(Start(1, 0, nullptr, nullptr, 2), 0);
    EXPECT_NE(RGBProfile.profileFunction, SkipProfile);
    EXPECT_NE(RGBProfile.profileFunction, nullptr);
}

TEST_F(RgbProfile, ASecondSetUpReplacesTheFirst)
{
    ASSERT_EQ(Start(3, 0x10, marked_.c_str(), kSRGB.c_str(), 2), 0);
    // No EndRGBProfile in between: the second call itself must drop the old tables and form. The
    // intent also changes from 1 to 3, so a stale form would give 15 instead of 47.
    ASSERT_EQ(Start(2, 0x30, marked_.c_str(), kSRGB.c_str(), 2), 0);
    EXPECT_EQ(RGBProfile.gammaTable, nullptr) << "the first set-up's tables are released";
    uint8_t line[3] = {10, 20, 30};
    ApplyRGBProfile(line, 1);
    EXPECT_EQ(Bytes(line, line + 3), Bytes(3, 47));
}

} // namespace
