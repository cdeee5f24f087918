// Screening line functions: exact output for small fixtures, packing, rules, row phase and
// tile shift, and the layouts that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "halftone_env.h"

using namespace jomvptest;

namespace {

// Runs small jobs through the screening functions and compares the captured bytes with values
// worked out by hand or recomputed from the threshold matrices. A test fills a JobSpec, creates
// the job, usually checks the chosen slot, pushes lines and reads them back from Lines(0).
// Interleave builds the pixel-by-pixel input; its first channel sets the pixel count, so the
// others must be at least as long. Output is mostly one packed plane per channel, leftmost pixel
// in the high bits. A directory with a Screen.dat supplies file matrices, an empty one leaves the
// built-in set.
std::vector<uint8_t> Interleave(const std::vector<std::vector<uint8_t>>& channels)
{
    std::vector<uint8_t> line;
    for (size_t x = 0; x < channels[0].size(); ++x)
        for (const auto& ch : channels)
            line.push_back(ch[x]);
    return line;
}

// Builds one-row matrices, so every output line meets the same thresholds whatever its number.
// Each channel's width is its own row length, and rows must hold four vectors even for a job with
// fewer channels.
Entry RowsEntry(const std::vector<std::vector<uint8_t>>& rows)
{
    Entry e{};
    for (int k = 0; k < 4; ++k) {
        e.w[k] = static_cast<uint32_t>(rows[k].size());
        e.h[k] = 1;
        e.m[k] = rows[k];
    }
    return e;
}

// Cyan's tile is two triples wide, so even pixels meet 10, 20, 30 and odd pixels 50, 60, 70.
// Reaching a threshold is enough: 60 on an odd pixel is level 2. Levels 0, 2, 1, 1 pack to 00 10
// 01 01, or 0x25.
TEST(ScreenLines, TwoBitRuleWithFileMatrices)
{
    const std::string dir = NewDir("exact2");
    WriteFile(dir + "Screen.dat",
              ScreenFileBytes({RowsEntry({{10, 20, 30, 50, 60, 70},
                                          {10, 50, 30, 100, 100, 100}, // an unordered triple
                                          {1, 1, 1, 1, 1, 1},
                                          {255, 255, 255, 255, 255, 255}})}));
    JobSpec recipe;
    recipe.width = 8;
    recipe.path = dir + "jomvp3m";
    Job job;
    MakeJob(job, recipe);
    ASSERT_GE(job.created, 0);
    ASSERT_EQ(ScreeningSlot(job.handle), "ScreenBit2CMYK");
    job.Push(Interleave({{9, 60, 10, 59, 20, 70, 30, 255},
                         {40, 99, 20, 100, 9, 0, 0, 0},
                         {0, 0, 0, 0, 0, 0, 0, 0},
                         {255, 255, 255, 255, 255, 255, 255, 255}}),
             0);
    ASSERT_EQ(Lines(0).size(), 1u);
    // Cyan 0,2,1,1 | 2,3,3,3; magenta 3,0,1,3 | 0,0,0,0 (v >= t2 wins over v < t1).
    const std::vector<uint8_t> expected = {0x25, 0xBF, 0xC7, 0x00, 0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(Lines(0)[0].data, expected);
    job.End();
}

// ScreenBit2 writes the two middle levels with their bits exchanged compared with ScreenBit2CMYK.
// Inputs 9, 10, 20, 30 give 00 10 01 11, or 0x27; the plain order would give 0x1B.
TEST(ScreenLines, ExchangedMiddleLevelsOfScreenBit2)
{
    const std::string dir = NewDir("exact2swap");
    WriteFile(dir + "Screen.dat", ScreenFileBytes({RowsEntry({{10, 20, 30}, {10, 20, 30}, {10, 20, 30}, {1, 1, 1}})}));
    JobSpec recipe;
    recipe.width = 4;
    recipe.colorIn = recipe.colorOut = KMV_COLOR_CMY;
    recipe.levels = 222;
    recipe.format = 0;
    recipe.path = dir + "jomvp3m";
    Job job;
    MakeJob(job, recipe);
    ASSERT_GE(job.created, 0);
    ASSERT_EQ(ScreeningSlot(job.handle), "ScreenBit2");
    const std::vector<uint8_t> v = {9, 10, 20, 30};
    job.Push(Interleave({v, v, v}), 0);
    ASSERT_EQ(Lines(0).size(), 1u);
    // 0, 10 (t0 <= v < t1), 01 (t1 <= v < t2), 11.
    const std::vector<uint8_t> expected = {0x27, 0x27, 0x27};
    EXPECT_EQ(Lines(0)[0].data, expected);
    job.End();
}

TEST(ScreenLines, OneBitStrictAndInclusiveRules)
{
    // File screen, gray job, one bit: ScreenBit1 and v > t.
    const std::string dir = NewDir("exact1");
    WriteFile(dir + "Screen.dat", ScreenFileBytes({RowsEntry({{1}, {1}, {1}, {10, 20, 30, 40}})}));
    JobSpec recipe;
    recipe.width = 10;
    recipe.colorIn = recipe.colorOut = KMV_COLOR_KEY;
    recipe.qualityX = 1;
    recipe.levels = 2;
    recipe.format = 0;
    recipe.path = dir + "jomvp3m";
    Job job;
    MakeJob(job, recipe);
    ASSERT_GE(job.created, 0);
    ASSERT_EQ(ScreeningSlot(job.handle), "ScreenBit1");
    // The thresholds repeat every four pixels: 21 > 20 sets pixel 1, while 10, 30 and 40 on their
    // equals stay 0. The first eight bits are 01010110, and pixels 8 and 9 fill the top of the
    // second byte.
    job.Push({10, 21, 30, 41, 0, 255, 31, 40, 11, 255}, 0);
    ASSERT_EQ(Lines(0).size(), 1u);
    const std::vector<uint8_t> expected = {0x56, 0xC0};
    EXPECT_EQ(Lines(0)[0].data, expected);
    job.End();

    // Built-in screen, gray job, one bit: ScreenShiftKey and v >= t.
    recipe.path = NewDir("exact1b") + "jomvp3m";
    recipe.width = 108;
    Job shifted;
    MakeJob(shifted, recipe);
    ASSERT_GE(shifted.created, 0);
    ASSERT_EQ(ScreeningSlot(shifted.handle), "ScreenShiftKey");
    std::vector<uint8_t> at(NormalScreenBlack1, NormalScreenBlack1 + 108);
    shifted.Push(at, 0);
    // The first line equals row 0, which only an inclusive rule sets. This one is row 1 less one,
    // so no pixel may be set; a threshold of 0 would wrap to 255 and spoil that.
    std::vector<uint8_t> below(NormalScreenBlack1 + 108, NormalScreenBlack1 + 216);
    for (uint8_t& v : below)
        v = static_cast<uint8_t>(v - 1);
    shifted.Push(below, 1);
    ASSERT_EQ(Lines(0).size(), 2u);
    for (int x = 0; x < 108; ++x) {
        EXPECT_EQ(Pixel1(Lines(0)[0].data.data(), x), 1) << x;
        EXPECT_EQ(Pixel1(Lines(0)[1].data.data(), x), 0) << x;
    }
    shifted.End();
}

// Each plane is 6 pixels of two bits, 12 bits rounded up to 2 bytes, so four channels make 8.
// White and full input have fixed levels; the middle value's level depends on the matrix and is
// computed from the triple at column 3 * 2 = 6.
TEST(ScreenLines, DriverLineOfWhiteFullAndMiddle)
{
    JobSpec recipe;
    recipe.width = 6; // not a multiple of 4: the last byte's low bits stay 0
    recipe.path = NewDir("driverline") + "jomvp3m";
    Job job;
    MakeJob(job, recipe);
    ASSERT_GE(job.created, 0);
    const std::vector<uint8_t> c = {0, 255, 128, 255, 255, 255};
    job.Push(Interleave({c, c, c, c}), 0);
    ASSERT_EQ(Lines(0).size(), 1u);
    const std::vector<uint8_t>& out = Lines(0)[0].data;
    ASSERT_EQ(out.size(), 8u);
    const uint8_t* t = NormalScreenCyan + 6; // pixel 2 at column 6 of row 0
    const int v = 128;
    const int level = TwoBitLevel(v, t);
    EXPECT_EQ(Pixel2(out.data(), 0), 0);
    EXPECT_EQ(Pixel2(out.data(), 1), 3);
    EXPECT_EQ(Pixel2(out.data(), 2), level);
    EXPECT_EQ(out[1], 0xF0);
    job.End();
}

// A job of `width` pixels screened with the built-in matrices (its table directory is empty).
void MakeBuiltInScreenJob(Job& job, int width, const char* dir)
{
    JobSpec recipe;
    recipe.width = width;
    recipe.path = NewDir(dir) + "jomvp3m";
    MakeJob(job, recipe);
}

TEST(ScreenLines, RowPhaseAndTileShiftFollowTheLineNumber)
{
    const int width = 40;
    Job job;
    MakeBuiltInScreenJob(job, width, "phase");
    ASSERT_GE(job.created, 0);
    const int lines = 14; // more than two bands of six rows
    for (int n = 0; n < lines; ++n) {
        std::vector<uint8_t> cyan(width);
        for (int x = 0; x < width; ++x)
            cyan[x] = static_cast<uint8_t>(x * 37 + n * 11);
        job.Push(Interleave({cyan, cyan, cyan, cyan}), n);
    }
    ASSERT_EQ(Lines(0).size(), static_cast<size_t>(lines));
    const uint8_t* matrices[4] = {NormalScreenCyan, NormalScreenMagenta, NormalScreenYellow, NormalScreenBlack};
    const int stride = (2 * width + 7) / 8;
    for (int n = 0; n < lines; ++n) {
        for (int c = 0; c < 4; ++c) {
            const int w = NormalScreenInfo[3 * c], h = NormalScreenInfo[3 * c + 1];
            const int shift = 3 * (w - NormalScreenInfo[3 * c + 2]);
            const int start = (n / h) * shift % w;
            for (int x = 0; x < width; ++x) {
                const uint8_t* t = matrices[c] + (n % h) * w + (start + 3 * x) % w;
                const int v = static_cast<uint8_t>(x * 37 + n * 11);
                const int level = TwoBitLevel(v, t);
                ASSERT_EQ(Pixel2(Lines(0)[n].data.data() + c * stride, x), level) << n << " " << c << " " << x;
            }
        }
    }
    job.End();
}

// Each line's tile row is the matrix's row as it stands when the line is screened: a host
// that changes thresholds in place, or points a channel at another matrix, between lines gets
// the changed row from the next line on, rows it did not change as they were.
TEST(ScreenLines, ThresholdsChangedBetweenLinesScreenTheNextLine)
{
    const int width = 40;
    Job job;
    MakeBuiltInScreenJob(job, width, "changed");
    ASSERT_GE(job.created, 0);
    ScreenInfo* scr = job.screen();
    const bool shifted = ScreeningSlot(job.handle) == "ScreenBit2ShiftCMYK";
    ASSERT_TRUE(shifted || ScreeningSlot(job.handle) == "ScreenBit2CMYK") << ScreeningSlot(job.handle);
    const int w = scr->tileGeometry[0], h = scr->tileGeometry[1];
    // A pixel reads three thresholds from column 3x % w, so any other width would run past the
    // row's end.
    ASSERT_EQ(w % 3, 0);
    ASSERT_GE(h, 2);
    std::vector<uint8_t> other(static_cast<size_t>(w) * h);
    for (size_t k = 0; k < other.size(); ++k)
        other[k] = static_cast<uint8_t>(7 + (k * 53) % 240);
    uint8_t* own = scr->matrices[0];
    const int lines = 4 * h;
    std::vector<std::vector<uint8_t>> used(lines); // cyan's row for each line, as screened
    for (int n = 0; n < lines; ++n) {
        if (n == h + 1) // rows 0 .. h met once already: one row changed in place
            for (int k = 0; k < w; ++k)
                own[((n + 2) % h) * w + k] = static_cast<uint8_t>(255 - own[((n + 2) % h) * w + k]);
        if (n == 2 * h + 3)
            scr->matrices[0] = other.data();
        if (n == 3 * h + 2)
            scr->matrices[0] = own;
        scr->rowPhase = n;
        const uint8_t* row = scr->matrices[0] + (n % h) * w;
        // A copy, not a pointer, because the matrix changes later and the lines are compared only
        // after the loop.
        used[n].assign(row, row + w);
        // The band's shift moves the row's start (the shifting slot; TileRow's rule).
        const int start = shifted ? (n / h) * scr->tileGeometry[8] % w : 0;
        // Rotating the copy puts the band's start at column 0, so the check below can index it by
        // 3x % w alone.
        std::rotate(used[n].begin(), used[n].begin() + start, used[n].end());
        std::vector<uint8_t> cyan(width);
        for (int x = 0; x < width; ++x)
            cyan[x] = static_cast<uint8_t>(x * 37 + n * 11);
        job.Push(Interleave({cyan, cyan, cyan, cyan}), n);
    }
    ASSERT_EQ(Lines(0).size(), static_cast<size_t>(lines));
    for (int n = 0; n < lines; ++n)
        for (int x = 0; x < width; ++x) {
            const int v = static_cast<uint8_t>(x * 37 + n * 11);
            ASSERT_EQ(Pixel2(Lines(0)[n].data.data(), x), TwoBitLevel(v, used[n].data() + (3 * x) % w))
                << n << " " << x;
        }
    job.End();
}

TEST(ScreenLines, TwoBitJobOnAMonochromeSetStaysInsideItsMatrix)
{
    // Engine type 0 (no HTPath) gives a one-bit monochrome set to a two-bit job: every pixel
    // takes its single threshold three times, so rows are read in whole pixels.
    for (int screenType : {0, 2, 4}) {
        JobSpec recipe;
        recipe.width = 200;
        recipe.mediaO = 1 | (screenType << 8);
        Job job;
        MakeJob(job, recipe);
        ASSERT_GE(job.created, 0);
        const ScreenInfo* scr = job.screen();
        for (int c = 0; c < 4; ++c) {
            const int w = scr->tileGeometry[2 * c];
            // Width and shift must both be whole triples, or a pixel would mix its neighbours'
            // thresholds after a wrap or a band change.
            ASSERT_EQ(w % 3, 0) << screenType;
            EXPECT_EQ(scr->tileGeometry[8 + c] % 3, 0);
            for (int k = 0; k < w * scr->tileGeometry[2 * c + 1]; k += 3) {
                ASSERT_EQ(scr->matrices[c][k], scr->matrices[c][k + 1]);
                ASSERT_EQ(scr->matrices[c][k], scr->matrices[c][k + 2]);
            }
        }
        const std::vector<uint8_t> flat(200 * 4, 100);
        for (int n = 0; n < 40; ++n)
            job.Push(flat, n);
        for (const auto& line : LineBytes(0))
            for (int x = 0; x < 200; ++x) {
                // Three equal thresholds are passed together or not at all, so 100 can give only
                // level 0 or 3. The first 200 pixels of a line are its cyan plane.
                const int p = Pixel2(line.data(), x);
                ASSERT_TRUE(p == 0 || p == 3);
            }
        job.End();
    }
}

TEST(ScreenLines, SevenChannelScreenBit2ScreensEachChannelOnce)
{
    JobSpec recipe;
    recipe.width = 8;
    recipe.colorIn = recipe.colorOut = KMV_COLOR_CMYKCMY;
    recipe.levels = 2222222;
    recipe.format = 0;
    recipe.path = NewDir("seven") + "jomvp3m";
    Job job;
    MakeJob(job, recipe);
    ASSERT_GE(job.created, 0);
    ASSERT_EQ(ScreeningSlot(job.handle), "ScreenBit2");
    const std::vector<uint8_t> full(8, 255), none(8, 0);
    job.Push(Interleave({full, none, none, none, none, none, none}), 0);
    job.Push(Interleave({none, none, none, none, full, none, none}), 1);
    ASSERT_EQ(Lines(0).size(), 2u);
    for (int p = 0; p < 7; ++p) {
        const uint8_t first = p == 0 ? 0xFF : 0x00;
        const uint8_t second = p == 4 ? 0xFF : 0x00;
        EXPECT_EQ(Lines(0)[0].data[2 * p], first) << p;
        EXPECT_EQ(Lines(0)[0].data[2 * p + 1], first) << p;
        EXPECT_EQ(Lines(0)[1].data[2 * p], second) << p;
        EXPECT_EQ(Lines(0)[1].data[2 * p + 1], second) << p;
    }
    job.End();
}

// Each case asks for more than its plane layout holds, such as seven channels in four planes, and
// creation must report KMV_HT_ERR_LAYOUT. EXPECT lets the remaining cases run after a mismatch,
// and End is called on the refused job too.
TEST(ScreenLines, LayoutsWritingPastTheirPlanesAreRefused)
{
    const struct {
        const char* name;
        int color, levels, format, qualityX;
        uint32_t method;
    } cases[] = {
        {"seven planes, two-bit black", KMV_COLOR_CMYK, 2224, 1, 1, 0x40},
        {"seven planes, four-bit cyan", KMV_COLOR_CMYK, 9222, 1, 1, 0x40},
        {"four planes, seven channels", KMV_COLOR_CMYKCMY, 2222222, 2, 2, 0x40},
        {"byte pixels of sixteen bits", KMV_COLOR_KEY, 2, 0, 16, 0x840},
    };
    for (const auto& c : cases) {
        JobSpec recipe;
        recipe.colorIn = recipe.colorOut = c.color;
        recipe.levels = c.levels;
        recipe.format = c.format;
        recipe.qualityX = c.qualityX;
        recipe.method = c.method;
        recipe.path = NewDir("layout") + "jomvp3m";
        Job job;
        MakeJob(job, recipe);
        EXPECT_EQ(job.created, KMV_HT_ERR_LAYOUT) << c.name;
        job.End();
    }
}

TEST(ScreenLines, ThreeLevelSevenPlaneCmykUsesTheLightPlanes)
{
    // Cyan, magenta and yellow of three levels take their light plane; black one bit.
    JobSpec recipe;
    recipe.width = 8;
    recipe.qualityX = 1;
    recipe.levels = 3332;
    recipe.format = 1;
    recipe.path = NewDir("planen") + "jomvp3m";
    Job job;
    MakeJob(job, recipe);
    ASSERT_GE(job.created, 0);
    const std::vector<uint8_t> full(8, 255), none(8, 0);
    job.Push(Interleave({full, none, full, full}), 0);
    ASSERT_EQ(Lines(0).size(), 1u);
    const std::vector<uint8_t>& out = Lines(0)[0].data;
    ASSERT_EQ(out.size(), 7u);
    // 255 > t for every built-in threshold below 255: compare with the matrices themselves.
    auto bits = [](const uint8_t* row, int shift) {
        int b = 0;
        (void)shift;
        for (int x = 0; x < 8; ++x)
            b |= (255 > row[x] ? 1 : 0) << (7 - x);
        return b;
    };
    const int c = bits(NormalScreenCyan1, 0);
    // Planes 0 and 1 are cyan, 2 and 3 magenta, 4 and 5 yellow, and 6 black. Full input gives both
    // planes of a pair the same bits.
    EXPECT_EQ(out[0], c);
    EXPECT_EQ(out[1], c);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], bits(NormalScreenYellow1, 0));
    EXPECT_EQ(out[5], bits(NormalScreenYellow1, 0));
    EXPECT_EQ(out[6], bits(NormalScreenBlack1, 0));
    job.End();
}

} // namespace

namespace {

// Writes the entry as Screen.dat before creating the job. The recipe is taken by value, so setting
// its path leaves the caller's copy ready for another job.
Job FileJob(const char* name, const Entry& entry, JobSpec recipe)
{
    const std::string dir = NewDir(name);
    WriteFile(dir + "Screen.dat", ScreenFileBytes({entry}));
    recipe.path = dir + "jomvp3m";
    Job job;
    MakeJob(job, recipe);
    return job;
}

// Against a flat threshold of 10, cyan and magenta at 20 would both fill their planes by the plain
// rule. As a light pair they share the pixels: magenta takes the even ones, 0xAA, and cyan the odd
// ones, 0x55. With cyan at 40 the pair is no longer light.
TEST(ScreenLines, LightCyanMagentaPairsAlternate)
{
    JobSpec recipe;
    recipe.width = 8;
    recipe.qualityX = 1;
    recipe.format = 1;
    Job job = FileJob("cm", FlatEntry(8, 1, 10), recipe);
    ASSERT_GE(job.created, 0);
    ASSERT_EQ(ScreeningSlot(job.handle), "ScreenCMYK_CM");
    const std::vector<uint8_t> light(8, 20), dark(8, 40), none(8, 0);
    job.Push(Interleave({light, light, none, dark}), 0);
    job.Push(Interleave({dark, light, none, none}), 1);
    ASSERT_EQ(Lines(0).size(), 2u);
    // Light pair: one dot per pixel, magenta first (the counter starts even).
    EXPECT_EQ(Lines(0)[0].data[0], 0x55);
    EXPECT_EQ(Lines(0)[0].data[2], 0xAA);
    EXPECT_EQ(Lines(0)[0].data[4], 0x00);
    EXPECT_EQ(Lines(0)[0].data[6], 0xFF);
    // Not a light pair: both by the plain rule.
    EXPECT_EQ(Lines(0)[1].data[0], 0xFF);
    EXPECT_EQ(Lines(0)[1].data[2], 0xFF);
    job.End();
}

// Equal tile widths in all four channels select ScreenFixCMYK; a different width in yellow alone
// is enough to give ScreenCMYK.
TEST(ScreenLines, OneBitCmykFromFileByTileWidths)
{
    JobSpec recipe;
    recipe.width = 8;
    recipe.qualityX = 1;
    Job equal = FileJob("fix", FlatEntry(4, 2, 100), recipe);
    ASSERT_GE(equal.created, 0);
    EXPECT_EQ(ScreeningSlot(equal.handle), "ScreenFixCMYK");
    const std::vector<uint8_t> at(8, 100), above(8, 101);
    equal.Push(Interleave({at, above, at, above}), 0); // strict rule: 100 > 100 is false
    ASSERT_EQ(Lines(0).size(), 1u);
    const std::vector<uint8_t> expected = {0x00, 0xFF, 0x00, 0xFF};
    EXPECT_EQ(Lines(0)[0].data, expected);
    equal.End();

    Entry uneven = FlatEntry(4, 2, 100);
    uneven.w[2] = 2;
    // Width 2 by height 2 needs 4 thresholds, so the matrix is cut to match the sizes the entry
    // states.
    uneven.m[2].resize(4);
    Job other = FileJob("nofix", uneven, recipe);
    ASSERT_GE(other.created, 0);
    EXPECT_EQ(ScreeningSlot(other.handle), "ScreenCMYK");
    other.End();
}

TEST(ScreenLines, BytePerPixelOutput)
{
    // Gray, two bits, one byte a pixel: codes 0xF0 and 0x0F, one threshold each, v > t.
    JobSpec gray;
    gray.width = 4;
    gray.method = 0x840;
    gray.colorIn = gray.colorOut = KMV_COLOR_KEY;
    gray.levels = 2;
    gray.format = 0;
    Entry e = FlatEntry(2, 1, 1);
    // Both thresholds serve each pixel: 51 passes only the first and gives 0xF0, 151 passes both
    // and gives 0xF0 | 0x0F = 0xFF, and 50 fails the strict rule.
    e.m[3] = {50, 150};
    Job job = FileJob("bitn", e, gray);
    ASSERT_GE(job.created, 0);
    ASSERT_EQ(ScreeningSlot(job.handle), "ScreenBitN");
    job.Push({50, 51, 151, 0}, 0);
    ASSERT_EQ(Lines(0).size(), 1u);
    const std::vector<uint8_t> expected = {0x00, 0xF0, 0xFF, 0x00};
    EXPECT_EQ(Lines(0)[0].data, expected);
    job.End();

    // CMYK, four bits, one byte a pixel: the highest threshold passed picks the cumulative code.
    JobSpec cmyk;
    cmyk.width = 5;
    cmyk.method = 0x840;
    cmyk.qualityX = 4;
    Entry four = FlatEntry(4, 1, 1);
    four.m[0] = {10, 20, 30, 40};
    Job eight = FileJob("bit8", four, cmyk);
    ASSERT_GE(eight.created, 0);
    ASSERT_EQ(ScreeningSlot(eight.handle), "ScreenBit8");
    // One value per step: 25 passes 10 and 20 but not 30, so it takes the second code, 0xF0.
    const std::vector<uint8_t> cyan = {0, 11, 25, 35, 41}, none(5, 0);
    eight.Push(Interleave({cyan, none, none, none}), 0);
    ASSERT_EQ(Lines(0).size(), 1u);
    const std::vector<uint8_t> codes = {0x00, 0xC0, 0xF0, 0xFC, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(Lines(0)[0].data.begin(), Lines(0)[0].data.begin() + 5), codes);
    eight.End();
}

} // namespace
