// Built-in screens and density tables: the given geometry, ranges, orders and sample values,
// and the tone response of every screen.
#include <gtest/gtest.h>

#include <cmath>

#include "halftone_env.h"

using namespace jomvptest;

namespace {

// One built-in screen as a flat table of width x height thresholds, row after row. Width counts
// thresholds, not pixels, so a row covers width / perPixel pixels.
struct MatrixDesc {
    const char* name;
    const uint8_t* data;
    int width, height, shift, perPixel, bow;
};

// The list macro calls its argument once per screen. #name turns the symbol into the text shown in
// failures, and the plain name decays to a pointer to the table.
const MatrixDesc kMatrices[] = {
#define KMV_TEST_MATRIX(name, w, h, s, n, bow) {#name, name, w, h, s, n, bow},
    KMV_SCREEN_MATRICES(KMV_TEST_MATRIX)
#undef KMV_TEST_MATRIX
};

TEST(BuiltinScreens, ThresholdsInRangeAndTriplesOrdered)
{
    for (const MatrixDesc& m : kMatrices) {
        // A row must hold whole pixels. The triple check below walks the flat table in steps of 3,
        // so with a remainder a triple would mix the end of one row with the start of the next.
        ASSERT_EQ(m.width % m.perPixel, 0) << m.name;
        // With the rule v >= t, a threshold of 0 would be reached at level 0 and put a dot on
        // white paper; the lower bound of 1 prevents that.
        for (int k = 0; k < m.width * m.height; ++k) {
            ASSERT_GE(m.data[k], 1) << m.name;
            ASSERT_LE(m.data[k], 255) << m.name;
        }
        // With v >= t and sorted triples, the number of thresholds reached also tells which ones:
        // two reached means the first and the second. Equal neighbours are allowed, so one level
        // step can add two dots at once.
        if (m.perPixel == 3)
            for (int k = 0; k < m.width * m.height; k += 3) {
                ASSERT_LE(m.data[k], m.data[k + 1]) << m.name << " " << k;
                ASSERT_LE(m.data[k + 1], m.data[k + 2]) << m.name << " " << k;
            }
    }
}

TEST(BuiltinScreens, ColourScreensSitAtDifferentAngles)
{
    // The four matrices of a set differ from each other.
    EXPECT_NE(0, memcmp(NormalScreenCyan, NormalScreenMagenta, sizeof NormalScreenCyan));
    EXPECT_NE(0, memcmp(NormalScreenYellow, NormalScreenBlack, sizeof NormalScreenYellow));
    EXPECT_NE(0, memcmp(FinenessScreenCyan, FinenessScreenMagenta, sizeof FinenessScreenCyan));
}

// Screens a flat level v over whole tiles through a real job, for every v, and checks the mean
// output level: non-decreasing, 0 at v = 0, full at 255, and near v / 255 for linear sets.
struct ToneCase {
    int engine, screenType, qualityX, colorOut;
    // The period is in pixels and the height in lines. Both must be multiples of the tile sizes of
    // all channels, or a partial tile would bias the mean.
    int period, height;
    bool linear;
};

// GoogleTest finds this by argument lookup; without it a failing case would be shown as raw bytes.
void PrintTo(const ToneCase& c, std::ostream* os) { *os << "engine " << c.engine << " screen " << c.screenType; }

class ScreenTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ScreenTone, MeanOutputFollowsTheInputLevel)
{
    const ToneCase& c = GetParam();
    JobSpec recipe;
    // Static, so the cases of this process share one directory made by the first of them.
    static const std::string dir = NewDir("tone");
    recipe.path = c.engine == 3 ? dir + "jomvp3m" : c.engine == 2 ? dir + "abcrde" : "";
    // The screen type goes into the second byte and output media 1 stays in the low byte: type 6
    // gives 0x601.
    recipe.mediaO = 1 | (c.screenType << 8);
    recipe.qualityX = c.qualityX;
    recipe.colorIn = recipe.colorOut = c.colorOut;
    const bool key = c.colorOut == KMV_COLOR_KEY;
    // One decimal digit per colour gives its number of levels, so 2222 is four colours of two
    // levels and 2 is black alone.
    recipe.levels = key ? 2 : 2222;
    recipe.format = key ? 0 : 2;
    recipe.width = c.period;
    Job job;
    MakeJob(job, recipe);
    ASSERT_GE(job.created, 0);
    const int channels = key ? 1 : 4;
    // The largest value one pixel can hold: 3 in two bits, 1 in one bit. Dividing by it puts both
    // depths on the same 0 to 1 scale.
    const int full = c.qualityX == 2 ? 3 : 1;
    int n = 0;
    for (int v = 0; v < 256; ++v)
        for (int r = 0; r < c.height; ++r)
            job.Push(std::vector<uint8_t>(static_cast<size_t>(c.period) * channels, static_cast<uint8_t>(v)), n++);
    ASSERT_EQ(Lines(0).size(), static_cast<size_t>(256 * c.height));
    // Bytes of one plane in a line, rounded up: 288 pixels of two bits are 576 bits, 72 bytes. The
    // planes of a line follow one another at this distance.
    const int stride = (c.qualityX * c.period + 7) / 8;
    for (int ch = 0; ch < channels; ++ch) {
        double previous = -1;
        for (int v = 0; v < 256; ++v) {
            long sum = 0;
            for (int r = 0; r < c.height; ++r) {
                const uint8_t* plane = Lines(0)[v * c.height + r].data.data() + ch * stride;
                for (int x = 0; x < c.period; ++x)
                    sum += c.qualityX == 2 ? Pixel2(plane, x) : Pixel1(plane, x);
            }
            const double mean = static_cast<double>(sum) / (static_cast<double>(full) * c.period * c.height);
            ASSERT_GE(mean, previous) << ch << " " << v;
            if (v == 0) {
                // Exact comparison of doubles holds at both ends: a sum of 0 divides to 0.0, and a
                // sum equal to the divisor to exactly 1.0.
                ASSERT_EQ(mean, 0.0) << ch;
            }
            if (v == 255) {
                ASSERT_EQ(mean, 1.0) << ch;
            }
            if (c.linear) {
                // 0.01 of full scale is about two and a half input levels.
                ASSERT_LE(std::fabs(mean - v / 255.0), 0.01) << ch << " " << v;
            }
            previous = mean;
        }
    }
    job.End();
}

constexpr int C = KMV_COLOR_CMYK, K = KMV_COLOR_KEY;

// One tile period in pixels that every channel of the set repeats in, and the rows.
INSTANTIATE_TEST_SUITE_P(
    Sets, ScreenTone,
    ::testing::Values(ToneCase{3, 0, 2, C, 288, 6, false},      // Normal: periods 32, 36
                      ToneCase{3, 6, 2, C, 288, 6, true},       // Normal Linear
                      ToneCase{3, 4, 2, C, 288, 6, false},      // Inspection
                      ToneCase{3, 5, 2, C, 288, 6, false},      // Barcode
                      ToneCase{3, 5, 2, K, 36, 6, false},       // Barcode mono
                      ToneCase{3, 2, 2, C, 480, 56, false},     // Fineness: periods 20, 32, 24; rows 7, 8
                      ToneCase{3, 7, 2, C, 480, 56, true},      // Fineness Linear
                      ToneCase{3, 3, 2, C, 396, 24, false},     // Gradation: periods 33, 36; rows 8, 6
                      ToneCase{3, 8, 2, C, 396, 24, true},      // Gradation Linear
                      ToneCase{3, 3, 2, K, 36, 6, false},       // Gradation mono
                      ToneCase{3, 0, 1, C, 864, 6, false},      // Normal 1 bit: periods 96, 108
                      ToneCase{3, 6, 1, C, 864, 6, true},       // Normal 1 bit Linear
                      ToneCase{0, 0, 1, K, 64, 16, false},      // GradationM600_v3
                      ToneCase{2, 0, 1, K, 64, 16, false},      // GradationM600
                      ToneCase{0, 5, 1, K, 64, 16, false},      // GradationBarM600
                      ToneCase{0, 2, 2, K, 32, 32, false},      // FinenessM600_v3, two bits
                      ToneCase{2, 2, 1, K, 32, 32, false},      // FinenessM600
                      ToneCase{0, 3, 1, K, 32, 32, false},      // GradationM1200_v3
                      ToneCase{2, 6, 1, K, 32, 32, false},      // FinenessBarM600
                      ToneCase{2, 3, 1, K, 32, 32, false},      // GradationM1200
                      ToneCase{2, 4, 1, K, 24, 24, false},      // FinenessM1200
                      ToneCase{0, 4, 2, C, 24, 24, false}),     // FinenessM1200_v3, colour job
    [](const auto& info) { return "set" + std::to_string(info.index); });

TEST(BuiltinScreens, UnchosenSetsHaveTheSameProperties)
{
    // NormalScreenMono and FinenessScreenMono are exported but no set-up picks them: check
    // their mean response directly (v >= t counts a threshold reached).
    const uint8_t* mats[] = {NormalScreenMono, FinenessScreenMono};
    // The array of pointers loses the table bounds, so these products (648 and 576) must match the
    // real sizes or the loop reads past the end.
    const int sizes[] = {108 * 6, 72 * 8};
    for (int i = 0; i < 2; ++i) {
        int previous = -1;
        for (int v = 0; v < 256; ++v) {
            int reached = 0;
            for (int k = 0; k < sizes[i]; ++k)
                reached += v >= mats[i][k];
            EXPECT_GE(reached, previous);
            previous = reached;
            if (v == 0) {
                EXPECT_EQ(reached, 0);
            }
            if (v == 255) {
                EXPECT_EQ(reached, sizes[i]);
            }
        }
    }
}

// A row has 255 entries for steps -127 to 127 with step 0 in the middle at 127. Row 3, step -40 is
// entry 765 + 127 - 40 = 852. A step outside that range would land in a neighbouring row.
int Delta(const int8_t* table, int row, int step) { return table[row * 255 + 127 + step]; }

TEST(DensityTables, GivenValuesAndBounds)
{
    for (int a = -127; a <= -39; ++a)
        EXPECT_EQ(Delta(NormalCMYKLow, 0, a), 25) << a;
    for (int a = -5; a <= 5; ++a)
        EXPECT_EQ(Delta(NormalCMYKLow, 0, a), 0) << a;
    // The curve is not monotone here: it dips to -22 at 39 and then stays at -21, so a check for a
    // steady fall would be wrong.
    EXPECT_EQ(Delta(NormalCMYKLow, 0, 39), -22);
    for (int a = 40; a <= 127; ++a)
        EXPECT_EQ(Delta(NormalCMYKLow, 0, a), -21) << a;
    for (int a = -127; a <= -40; ++a)
        EXPECT_EQ(Delta(NormalCMYKHigh, 3, a), 34) << a;
    for (int a = 40; a <= 127; ++a)
        EXPECT_EQ(Delta(NormalCMYKHigh, 3, a), -36) << a;

    const int8_t* lowHigh[] = {NormalCMYKLow, NormalCMYKHigh, FinenessCMYKLow, FinenessCMYKHigh};
    for (const int8_t* t : lowHigh)
        for (int row = 0; row < 4; ++row)
            for (int a = -127; a <= 127; ++a) {
                const int d = Delta(t, row, a);
                EXPECT_GE(d, -39);
                EXPECT_LE(d, 41);
                if (a >= -5 && a <= 5) {
                    EXPECT_EQ(d, 0);
                }
                // The correction has the opposite sign of the step, so it pulls back towards the
                // middle; steps of up to 5 either way are left alone.
                if (a < 0) {
                    EXPECT_GE(d, 0);
                }
                if (a > 0) {
                    EXPECT_LE(d, 0);
                }
            }
    for (int i = 0; i < 4 * 255; ++i) {
        EXPECT_EQ(NormalCMYKMid[i], 0);
        EXPECT_EQ(FinenessCMYKMid[i], 0);
    }
}

TEST(DensityTables, TonerSaveCurve)
{
    // The integer form of 0.7 x v rounded half up: 5 gives 40 / 10 = 4, and 255 gives 1790 / 10 =
    // 179.
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(TONERSAVECURVE[v], (7 * v + 5) / 10) << v;
    EXPECT_EQ(TONERSAVECURVE[255], 179);
}

} // namespace
