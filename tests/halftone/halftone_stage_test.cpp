// The halftone stage: levels, bits and plane layout of the halftone record, method choice.
#include <gtest/gtest.h>

#include <vector>

#include "halftone_env.h"

using namespace jomvptest;

namespace {

// Drives the halftone stage through its entry points and checks what StartHalftone leaves on the
// job: a record with levels, bits and plane offsets per channel, and the record of the chosen
// method. Settings go into InitKMVCMS, StartHalftone derives the layout from them, and the tests
// read it back through KmvJob before EndHalftone clears it. A table case holds the settings first
// and the expected layout after them. The other tests cover scaling, an oversized line, a job
// without a method, overlapping method bits and dead handles.
struct LayoutCase {
    const char* name;
    int colorOut, levels, format, qualityX;
    uint32_t method;
    int width;
    int planes, planeStride, outSize, mask;
    std::vector<int> levelsOf, bitsOf, firstPlaneOf;
};

// Gtest looks for a PrintTo beside the type when it prints a parameter; without one, a failing
// case would show as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class StageLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(StageLayout, RecordMatchesSettings)
{
    const LayoutCase& c = GetParam();
    HTSettings s{};
    s.HTMethod = c.method;
    s.HTWidth = c.width;
    // 10000 is a scale of one, so the widths in the table reach the layout unchanged.
    s.HTScaleX = s.HTScaleY = 10000;
    s.HTMediaO = 1;
    s.HTColorI = s.HTColorO = static_cast<uint8_t>(c.colorOut);
    s.HTQualityX = static_cast<uint8_t>(c.qualityX);
    s.HTLevels = c.levels;
    s.HTFormat = c.format;
    const int job = InitKMVCMS(&s);
    ASSERT_GE(job, 0);
    ASSERT_GT(StartHalftone(job), 0) << c.name;
    const HalftoneInfo* ht = KmvJob(job)->halftoneRec;
    ASSERT_NE(ht, nullptr);
    EXPECT_EQ(ht->planes, c.planes);
    EXPECT_EQ(ht->planeStride, c.planeStride);
    EXPECT_EQ(ht->outSize, c.outSize);
    // StartHalftone replaces the decimal digits with the OR of the channels' levels minus one: 3,
    // 5, 9 and 2 levels give 2 | 4 | 8 | 1 = 0xF.
    EXPECT_EQ(KmvJob(job)->HTLevels, c.mask);
    // A wrong channel count has to stop here, since the loop indexes the record's arrays by the
    // expected length.
    ASSERT_EQ(ht->channels, c.levelsOf.size());
    for (size_t i = 0; i < c.levelsOf.size(); ++i) {
        EXPECT_EQ(ht->levels[i], c.levelsOf[i]) << i;
        EXPECT_EQ(ht->planeBits[i], c.bitsOf[i]) << i;
        EXPECT_EQ(ht->firstPlane[i], c.firstPlaneOf[i]) << i;
    }
    for (int p = 0; p < ht->planes; ++p) {
        EXPECT_EQ(ht->planePtr[p], ht->outData + p * ht->planeStride);
        if (c.method & KMV_METHOD_DIFFUSION)
            continue;
        // The pointer array has room for a second set of planes after the first; without diffusion
        // that set stays null.
        EXPECT_EQ(ht->planePtr[ht->planes + p], nullptr);
    }
    EXPECT_NE(KmvJob(job)->screenRec, nullptr);
    EXPECT_EQ(EndHalftone(job), 1);
    EXPECT_EQ(KmvJob(job)->halftoneRec, nullptr);
    EXPECT_EQ(KmvJob(job)->screenRec, nullptr);
    // The first call cleared the record, so a second one finds nothing to end and returns 0.
    EXPECT_EQ(EndHalftone(job), 0);
    EXPECT_GT(EndKMVCMS(job), 0);
}

// Levels are one decimal digit per channel, and a channel needs enough bits for levels minus one.
// Format 0 gives a plane per bit: 3592 makes 2 + 3 + 4 + 1 = 10 planes, starting at 0, 2, 5 and 9.
// The stride is width times qualityX bits, rounded up to bytes, so 10 pixels at 2 bits take 3;
// method 0x840 spends a byte per pixel, 10. The line size is planes times stride.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StageLayout,
    ::testing::Values(
        LayoutCase{"driver colour", 4, 2222, 2, 2, 0x44, 100, 4, 25, 100, 1, {2, 2, 2, 2}, {1, 1, 1, 1}, {0, 1, 2, 3}},
        LayoutCase{"driver gray", 9, 2, 0, 2, 0x44, 100, 1, 25, 25, 1, {2}, {1}, {0}},
        LayoutCase{"levels 2 on CMYK", 4, 2, 0, 1, 0x40, 64, 13, 8, 104, 9, {10, 10, 10, 2}, {4, 4, 4, 1}, {0, 4, 8, 12}},
        LayoutCase{"digits 0 and 1", 4, 1012, 0, 1, 0x40, 64, 13, 8, 104, 9, {10, 10, 10, 2}, {4, 4, 4, 1}, {0, 4, 8, 12}},
        LayoutCase{"mixed levels", 4, 3592, 0, 1, 0x40, 8, 2 + 3 + 4 + 1, 1, 10, 0xF, {3, 5, 9, 2}, {2, 3, 4, 1}, {0, 2, 5, 9}},
        LayoutCase{"four planes, one channel", 9, 2, 2, 2, 0x40, 10, 4, 3, 12, 1, {2}, {1}, {3}},
        LayoutCase{"seven planes CMYK", 4, 2222, 1, 1, 0x40, 16, 7, 2, 14, 1, {2, 2, 2, 2}, {1, 1, 1, 1}, {0, 2, 4, 6}},
        LayoutCase{"byte per pixel", 4, 2222, 2, 2, 0x840, 10, 4, 10, 40, 1, {2, 2, 2, 2}, {1, 1, 1, 1}, {0, 1, 2, 3}}),
    [](const auto& info) { return ParamName(info); });

TEST(Stage, SevenPlaneLayoutOfSevenChannelJob)
{
    HTSettings s{};
    s.HTMethod = 0x40;
    s.HTWidth = 8;
    s.HTScaleX = s.HTScaleY = 10000;
    s.HTColorI = s.HTColorO = KMV_COLOR_CMYKCMY;
    s.HTQualityX = 1;
    // With seven channels on seven planes a channel gets the plane of its own number, where the
    // CMYK case above lands on 0, 2, 4 and 6.
    s.HTLevels = 2222222;
    s.HTFormat = 1;
    const int job = InitKMVCMS(&s);
    ASSERT_GE(job, 0);
    ASSERT_GT(StartHalftone(job), 0);
    const HalftoneInfo* ht = KmvJob(job)->halftoneRec;
    const int expected[7] = {0, 1, 2, 3, 4, 5, 6};
    for (int c = 0; c < 7; ++c)
        EXPECT_EQ(ht->firstPlane[c], expected[c]);
    EndKMVCMS(job);
}

TEST(Stage, ScaledWidthSetsPlaneStride)
{
    HTSettings s{};
    s.HTMethod = 0x40;
    s.HTWidth = 101;
    s.HTScaleX = 5000;
    s.HTScaleY = 10000;
    s.HTColorI = s.HTColorO = KMV_COLOR_KEY;
    s.HTQualityX = 2;
    s.HTLevels = 2;
    const int job = InitKMVCMS(&s);
    ASSERT_GE(job, 0);
    ASSERT_GT(StartHalftone(job), 0);
    // 101 * 5000 / 10000 is 50.5 and is cut to 50; 50 pixels at 2 bits are 100 bits, which round
    // up to 13 bytes.
    EXPECT_EQ(KmvJob(job)->halftoneRec->width, 50);
    EXPECT_EQ(KmvJob(job)->halftoneRec->planeStride, 13);
    EndKMVCMS(job);
}

TEST(Stage, LineTooLargeForTheRecordIsRefused)
{
    // 131072 pixels scaled to about 2^31 at 255 bits a pixel over seven planes: more bytes
    // than the record's 32-bit line sizes hold.
    HTSettings s{};
    s.HTMethod = 0x40;
    s.HTWidth = KMV_MAX_WIDTH;
    // The scaled width still fits an int, so it is the line size that gets refused.
    s.HTScaleX = 152587890; // width 1999999918
    s.HTScaleY = 10000;
    s.HTColorI = s.HTColorO = KMV_COLOR_CMYK;
    s.HTQualityX = 255;
    s.HTLevels = 2222;
    s.HTFormat = 1;
    const int job = InitKMVCMS(&s);
    ASSERT_GE(job, 0);
    EXPECT_EQ(StartHalftone(job), KMV_HT_ERR_LAYOUT);
    // The record stays on the job after the refusal, without a line buffer, and EndHalftone still
    // has it to end.
    ASSERT_NE(KmvJob(job)->halftoneRec, nullptr);
    EXPECT_EQ(KmvJob(job)->halftoneRec->outData, nullptr);
    EXPECT_EQ(EndHalftone(job), 1);
    EndKMVCMS(job);
}

TEST(Stage, NoHalftoneBitsInstallsNothing)
{
    HTSettings s{};
    s.HTMethod = 0x0;
    s.HTWidth = 8;
    s.HTScaleX = s.HTScaleY = 10000;
    s.HTColorI = s.HTColorO = KMV_COLOR_CMYK;
    s.HTLevels = 2222;
    const int job = InitKMVCMS(&s);
    ASSERT_GE(job, 0);
    const int before = KmvJob(job)->slotCount;
    // With nothing to install, the call returns the slot count as it was, and HTLevels keeps its
    // decimal digits.
    EXPECT_EQ(StartHalftone(job), before);
    EXPECT_EQ(KmvJob(job)->halftoneRec, nullptr);
    EXPECT_EQ(KmvJob(job)->HTLevels, 2222);
    EXPECT_EQ(EndHalftone(job), 0);
    EndKMVCMS(job);
}

TEST(Stage, MethodBitsChooseTheMethod)
{
    // Where bits overlap, 0x10 wins over 0x20 and 0x20 over 0x40: 0x70 installs diffusion alone,
    // 0x60 dither alone.
    const struct {
        uint32_t method;
        bool diffusion, dither, screen;
    } cases[] = {{0x10, true, false, false}, {0x30, true, false, false}, {0x70, true, false, false},
                 {0x20, false, true, false}, {0x60, false, true, false}, {0x40, false, false, true}};
    for (const auto& c : cases) {
        JobSpec recipe;
        recipe.method = c.method;
        Job job;
        MakeJob(job, recipe);
        ASSERT_GE(job.created, 0) << c.method;
        EXPECT_EQ(job.info()->diffusionRec != nullptr, c.diffusion) << c.method;
        EXPECT_EQ(job.info()->ditherRec != nullptr, c.dither) << c.method;
        EXPECT_EQ(job.screen() != nullptr, c.screen) << c.method;
        job.End();
    }
}

TEST(Stage, EveryEntryPointChecksItsHandle)
{
    const int bad[] = {-1, 7777};
    for (int job : bad) {
        EXPECT_EQ(StartHalftone(job), KMV_HT_ERR_NO_JOB);
        EXPECT_EQ(EndHalftone(job), 0);
        EXPECT_EQ(StartScreen(job), KMV_HT_ERR_NO_JOB);
        EXPECT_EQ(StartDiffusion(job), KMV_HT_ERR_NO_JOB);
        EXPECT_EQ(StartDither(job), KMV_HT_ERR_NO_JOB);
        EXPECT_EQ(UpdateScreenThread(job, 4, 0), -1);
        // A real array, so that -3 comes from the handle: on a live colour job a null table gives
        // -1.
        const signed char adj[12] = {};
        EXPECT_EQ(UpdateScreenTonerTRC(job, 1, adj), -3);
        EXPECT_EQ(UpdateScreenTRC(job, adj), -3);
        // Line functions on a dead handle do nothing (and do not crash).
        ScreenBit2ShiftCMYK(job);
        ScreenBitN(job);
        ScreenCMYK_CM(job);
    }
    // A released handle is refused too.
    JobSpec recipe;
    Job job;
    MakeJob(job, recipe);
    ASSERT_GE(job.created, 0);
    const int h = job.handle;
    job.End();
    EXPECT_EQ(StartHalftone(h), KMV_HT_ERR_NO_JOB);
    EXPECT_EQ(UpdateScreenThread(h, 4, 0), -1);
}

} // namespace
