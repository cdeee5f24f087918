// Screen set-up with the built-in sets: choice by engine and screen type, shifts, line function.
#include <gtest/gtest.h>

#include <cstring>

#include "halftone_env.h"

using namespace jomvptest;

namespace {

// Maps an engine number to a job path. The last component of the path is what tells the engines
// apart, and BuiltinChoice checks that a job opened with it reports the same number in engineType.
std::string EnginePath(int engine)
{
    // The function-local static makes NewDir run once per process, so paths for different engines
    // share one directory.
    static const std::string dir = NewDir("engines");
    switch (engine) {
    case 1:
        return dir + "dlnaX";
    case 2:
        return dir + "abcrde";
    case 3:
        return dir + "jomvp3m";
    default:
        return "";
    }
}

// One expected outcome of screen set-up: the four settings that go into the job, then the set and
// line function that must come out. The pointers refer to tables and literals that outlive the
// tests; nothing here owns them.
struct SetCase {
    int engine, screenType, qualityX, colorOut;
    const char* label;
    // Triples of width, height and shift, one per channel. A key job reads the fourth triple,
    // entries 9 to 11.
    const int32_t* info;
    const uint8_t* firstMatrix; // channel 0's matrix
    const char* function;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SetCase; without it a failing case is shown as raw bytes.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.label << " (engine " << c.engine << ")"; }

class BuiltinChoice : public ::testing::TestWithParam<SetCase> {};

// Builds a job from the case and compares the chosen set by label, by slot name, by tile geometry
// and by matrix contents, so a right name with wrong data still fails.
TEST_P(BuiltinChoice, SetShiftsAndFunction)
{
    const SetCase& c = GetParam();
    JobSpec recipe;
    recipe.path = EnginePath(c.engine);
    // The screen type sits in the second byte, above a low byte of 1: type 5 gives 0x501.
    recipe.mediaO = 1 | (c.screenType << 8);
    recipe.qualityX = c.qualityX;
    recipe.colorIn = recipe.colorOut = c.colorOut;
    const bool key = c.colorOut == KMV_COLOR_KEY;
    // One decimal digit per channel: 2 for key alone, 2222 for four channels.
    recipe.levels = key ? 2 : 2222;
    recipe.format = key ? 0 : 2;
    Job job;
    MakeJob(job, recipe);
    // Has to stop the test here, since the handle and the job's records are read from now on.
    ASSERT_GE(job.created, 0) << c.label;
    EXPECT_EQ(job.info()->engineType, c.engine);
    // Compared letter for letter, so a label in the case list follows the text the library
    // reports.
    EXPECT_EQ(LastScreenTable(), c.label);
    const std::vector<std::string> names = SlotNames(job.handle);
    // Searches the whole chain because the slot's position is not the point here;
    // DriverChainsNameTheirScreeningSlots checks the position.
    EXPECT_NE(std::find(names.begin(), names.end(), c.function), names.end()) << c.label;

    const ScreenInfo* scr = job.screen();
    ASSERT_NE(scr, nullptr);
    EXPECT_EQ(scr->rowPhase, 0);
    EXPECT_EQ(scr->rowStep, 1);
    EXPECT_EQ(scr->tonerSave, 0);
    EXPECT_EQ(scr->objects, 1);
    const int channels = job.ht()->channels;
    // The shifted two-bit functions count their shift in thresholds, three to a pixel, so the
    // geometry holds three times the stored figure. The one-bit ones keep it as it is.
    const bool tripled = std::strstr(c.function, "Bit2Shift") != nullptr;
    for (int ch = 0; ch < channels; ++ch) {
        // A key job has a single channel, but its figures are those of the fourth triple, not the
        // first.
        const int s = key ? 3 : ch;
        const int w = c.info[3 * s], h = c.info[3 * s + 1], shift = c.info[3 * s + 2];
        // The geometry holds width and height pairs for the channels first and the shifts after
        // them, so shifts start at index 8 with four channels and at 2 with one. The table's own
        // shift is turned into width minus shift: 96 and 12 give 84, or 252 when tripled.
        EXPECT_EQ(scr->tileGeometry[2 * ch], w) << ch;
        EXPECT_EQ(scr->tileGeometry[2 * ch + 1], h) << ch;
        EXPECT_EQ(scr->tileGeometry[2 * channels + ch], (w - shift) * (tripled ? 3 : 1)) << ch;
    }
    // One byte per cell, width times height of them, for channel 0 alone; in a key job that size
    // comes from the fourth triple.
    EXPECT_EQ(0, std::memcmp(scr->matrices[0], c.firstMatrix, static_cast<size_t>(c.info[key ? 9 : 0]) * c.info[key ? 10 : 1]));
    // Leftmost pixel in the highest bit: 0x80, 0x40, down to 0x01.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(scr->bitCode[k], 0x80 >> k);
    job.End();
}

constexpr int C = KMV_COLOR_CMYK, K = KMV_COLOR_KEY;

// Quality 2 leads to the two-bit functions, 0 and 1 to the one-bit ones; quality 0 still takes the
// "Noraml" set, so the same table appears with and without tripling. Engines 0 and 2 share the bar
// sets for types 5 and 6 but part ways on types 2 to 4. The last row pairs CMYK output with a
// Mono600 table, which therefore needs a triple for each channel. Tests are named by position, so
// a row inserted in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Sets, BuiltinChoice,
    ::testing::Values(
        SetCase{3, 0, 2, C, "Noraml", NormalScreenInfo, NormalScreenCyan, "ScreenBit2ShiftCMYK"},
        SetCase{3, 9, 2, C, "Noraml", NormalScreenInfo, NormalScreenCyan, "ScreenBit2ShiftCMYK"},
        SetCase{3, 0, 2, K, "Noraml", NormalScreenInfo, NormalScreenBlack, "ScreenBit2ShiftKey"},
        SetCase{3, 2, 2, C, "Fineness", FinenessScreenInfo, FinenessScreenCyan, "ScreenBit2ShiftCMYK"},
        SetCase{3, 3, 2, C, "Gradation", GradationScreenInfo, GradationScreenCyan, "ScreenBit2ShiftCMYK"},
        SetCase{3, 3, 2, K, "GradationMono", GradationScreenInfo, GradationScreenMono, "ScreenBit2ShiftKey"},
        SetCase{1, 4, 2, C, "Inspection", InspectionScreenInfo, InspectionScreenCyan, "ScreenBit2ShiftCMYK"},
        SetCase{1, 5, 2, C, "NoramlBarcode", NormalScreenInfoBar, NormalScreenBarCyan, "ScreenBit2ShiftCMYK"},
        SetCase{1, 5, 2, K, "NoramlBarcodeMono", NormalScreenInfoBar, NormalScreenBarMono, "ScreenBit2ShiftKey"},
        SetCase{3, 6, 2, C, "Noraml Linear", NormalLinearScreenInfo, NormalLinearScreenCyan, "ScreenBit2ShiftCMYK"},
        SetCase{3, 7, 2, C, "Fineness Linear", FinenessLinearScreenInfo, FinenessLinearScreenCyan, "ScreenBit2ShiftCMYK"},
        SetCase{3, 8, 2, C, "Gradation Linear", GradationLinearScreenInfo, GradationLinearScreenCyan, "ScreenBit2ShiftCMYK"},
        SetCase{3, 6, 1, C, "Noraml 1bitLinear", NormalLinearScreenInfo1, NormalLinearScreenCyan1, "ScreenShiftCMYK"},
        SetCase{3, 2, 1, C, "Noraml 1bit", NormalScreenInfo1, NormalScreenCyan1, "ScreenShiftCMYK"},
        SetCase{3, 0, 1, K, "Noraml 1bit", NormalScreenInfo1, NormalScreenBlack1, "ScreenShiftKey"},
        SetCase{3, 0, 0, C, "Noraml", NormalScreenInfo, NormalScreenCyan, "ScreenShiftCMYK"},
        SetCase{2, 6, 1, K, "FinenessBarM600", FinenessScreenInfoMonoBar600, FinenessScreenMonoBar600, "ScreenShiftKey"},
        SetCase{2, 5, 1, K, "GradationBarM600", GradationScreenInfoMonoBar600, GradationScreenMonoBar600, "ScreenShiftKey"},
        SetCase{2, 4, 1, K, "FinenessM1200", FinenessScreenInfoMono1200, FinenessScreenMono1200, "ScreenShiftKey"},
        SetCase{2, 3, 1, K, "GradationM1200", GradationScreenInfoMono1200, GradationScreenMono1200, "ScreenShiftKey"},
        SetCase{2, 2, 1, K, "FinenessM600", FinenessScreenInfoMono600, FinenessScreenMono600, "ScreenShiftKey"},
        SetCase{2, 0, 1, K, "GradationM600", GradationScreenInfoMono600, GradationScreenMono600, "ScreenShiftKey"},
        SetCase{0, 6, 1, K, "FinenessBarM600", FinenessScreenInfoMonoBar600, FinenessScreenMonoBar600, "ScreenShiftKey"},
        SetCase{0, 5, 1, K, "GradationBarM600", GradationScreenInfoMonoBar600, GradationScreenMonoBar600, "ScreenShiftKey"},
        SetCase{0, 4, 1, K, "FinenessM1200_v3", FinenessScreenInfoMono1200_v3, FinenessScreenMono1200_v3, "ScreenShiftKey"},
        SetCase{0, 3, 1, K, "GradationM1200_v3", GradationScreenInfoMono1200_v3, GradationScreenMono1200_v3, "ScreenShiftKey"},
        SetCase{0, 2, 1, K, "FinenessM600_v3", FinenessScreenInfoMono600_v3, FinenessScreenMono600_v3, "ScreenShiftKey"},
        SetCase{0, 1, 1, C, "GradationM600_v3", GradationScreenInfoMono600_v3, GradationScreenMono600_v3, "ScreenShiftCMYK"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// BuiltinChoice derives its expectations from the info tables, so an altered entry passes there.
// The literal numbers here catch it.
TEST(ScreenSetup, DriverColourPageShiftsBeforeAndAfterTripling)
{
    // The stored shifts are width - s: 84, 76, 87, 93; the shifted 2-bit function triples them.
    const int stored[4] = {96 - 12, 96 - 20, 108 - 21, 108 - 15};
    EXPECT_EQ(stored[0], 84);
    EXPECT_EQ(stored[3], 93);
    JobSpec recipe;
    recipe.path = EnginePath(3);
    Job job;
    MakeJob(job, recipe);
    ASSERT_GE(job.created, 0);
    // Skips the eight width and height entries of four channels.
    const int16_t* shift = job.screen()->tileGeometry + 8;
    EXPECT_EQ(shift[0], 252);
    EXPECT_EQ(shift[1], 228);
    EXPECT_EQ(shift[2], 261);
    EXPECT_EQ(shift[3], 279);
    job.End();
}

// Screening must come directly before the last slot, which for the colour job is BitToDevice.
TEST(ScreenSetup, DriverChainsNameTheirScreeningSlots)
{
    JobSpec colour;
    colour.path = EnginePath(3);
    colour.colorIn = KMV_COLOR_CMYK;
    Job a;
    MakeJob(a, colour);
    ASSERT_GE(a.created, 0);
    const auto names = SlotNames(a.handle);
    // Guards the index below: size() is unsigned, so subtracting 2 from a shorter chain would
    // wrap.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "ScreenBit2ShiftCMYK");
    EXPECT_EQ(names.back(), "BitToDevice");
    a.End();

    JobSpec gray;
    gray.path = EnginePath(3);
    gray.colorIn = gray.colorOut = KMV_COLOR_KEY;
    gray.levels = 2;
    gray.format = 0;
    Job b;
    MakeJob(b, gray);
    ASSERT_GE(b.created, 0);
    const auto grayNames = SlotNames(b.handle);
    ASSERT_GE(grayNames.size(), 2u);
    EXPECT_EQ(grayNames[grayNames.size() - 2], "ScreenBit2ShiftKey");
    b.End();
}

// The first four codes depend on colour and quality. CMYK at quality 4 accumulates bits (0xC0,
// 0xF0, 0xFC, 0xFF), while key gives each pixel its own pair. Key at quality 2 replaces two
// entries and at quality 1 just the first; the others still equal 0x80 >> k.
TEST(ScreenSetup, BytePerPixelCodesAndFunctions)
{
    const struct {
        int colorOut, qualityX, levels;
        uint8_t codes[4];
        const char* function;
    } cases[] = {
        {KMV_COLOR_CMYK, 4, 2222, {0xC0, 0xF0, 0xFC, 0xFF}, "ScreenBit8"},
        {KMV_COLOR_KEY, 4, 2, {0xC0, 0x30, 0x0C, 0x03}, "ScreenBitN"},
        {KMV_COLOR_KEY, 2, 2, {0xF0, 0x0F, 0x20, 0x10}, "ScreenBitN"},
        {KMV_COLOR_KEY, 1, 2, {0x01, 0x40, 0x20, 0x10}, "ScreenBitN"},
    };
    for (const auto& c : cases) {
        // Set up the stage alone: the one-bit case also asks for RET edge smoothing.
        HTSettings s{};
        s.HTMethod = 0x840;
        s.HTWidth = 16;
        s.HTScaleX = s.HTScaleY = 10000;
        s.HTMediaO = 1;
        s.HTColorI = s.HTColorO = static_cast<uint8_t>(c.colorOut);
        s.HTQualityX = static_cast<uint8_t>(c.qualityX);
        s.HTLevels = c.levels;
        // Kept in a named string because HTPath is a bare pointer; c_str() of a temporary would
        // dangle before InitKMVCMS reads it.
        const std::string path = EnginePath(3);
        s.HTPath = path.c_str();
        const int job = InitKMVCMS(&s);
        ASSERT_GE(job, 0);
        ASSERT_EQ(StartHalftone(job), 1);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(KmvJob(job)->screenRec->bitCode[k], c.codes[k]) << c.function << k;
        // With StartHalftone called directly after InitKMVCMS, the screening function is the first
        // slot of the chain.
        EXPECT_EQ(SlotNames(job).at(0), c.function);
        EndKMVCMS(job);
    }
}

// The first two rows differ in levels alone: 3332 instead of 2222 moves the job from ScreenCMYK_CM
// to ScreenPlaneN. Three-channel output at quality 1 and format 0 takes the key function despite
// its name.
TEST(ScreenSetup, OtherLayoutsGetTheirLineFunctions)
{
    const struct {
        int colorOut, qualityX, levels, format;
        const char* function;
    } cases[] = {
        {KMV_COLOR_CMYK, 1, 2222, 1, "ScreenCMYK_CM"},
        {KMV_COLOR_CMYK, 1, 3332, 1, "ScreenPlaneN"},
        {KMV_COLOR_CMYK, 4, 2222, 0, "ScreenBitN"},
        {KMV_COLOR_CMY, 2, 222, 0, "ScreenBit2"},
        {KMV_COLOR_CMY, 1, 222, 0, "ScreenShiftKey"},
        {KMV_COLOR_CMYKCMY, 1, 2222222, 1, "ScreenPlaneN"},
    };
    for (const auto& c : cases) {
        JobSpec recipe;
        recipe.path = EnginePath(3);
        recipe.colorIn = recipe.colorOut = c.colorOut;
        recipe.qualityX = c.qualityX;
        recipe.levels = c.levels;
        recipe.format = c.format;
        Job job;
        MakeJob(job, recipe);
        ASSERT_GE(job.created, 0) << c.function;
        EXPECT_EQ(ScreeningSlot(job.handle), c.function);
        job.End();
    }
}

} // namespace
