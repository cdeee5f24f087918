/*
 * Checks a matrix-gamma conversion in two stages: the tables that the set-up call fills, and the
 * line functions that turn pixels through them. The fixture hands its buffers to the set-up, keeps
 * the line function it returns and later runs that function on the same buffers, converting the
 * samples in place. Table entries are compared with formulas recomputed here in doubles. The pixel
 * test then takes the tables as given and recomputes only the integer arithmetic, so its results
 * mean little if the table test fails. The remaining tests pin worked results, clamping, white
 * pixels and gamma values without a usable exponent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kmv_adjust.h"

namespace {

// Tables of a matrix-gamma set-up, each sized for its largest layout.
struct Tables {
    // Indexed by input level: the 8-bit RGB path uses the first 256 entries, the 16-bit path all
    // 4096, one for each value of a sample's top twelve bits.
    std::vector<int32_t> linear = std::vector<int32_t>(4096);
    std::array<int32_t, 9> matrix{};
    // Held as 16-bit elements so that the wide layout is correctly aligned; the 8-bit layouts use
    // the front of the same storage as bytes, 256 or 1024 of them.
    std::vector<uint16_t> gamma = std::vector<uint16_t>(65536);
    KMVProfileLineFn fn = nullptr;

    Tables(int code, int temperature, int gammaValue)
    {
        // The buffers are already allocated here because member initialisers run before the
        // constructor body. The code chosen now also fixes how the tables must be read later, so a
        // set of tables belongs to the function returned with it.
        fn = MatrixGammaSetting(code, temperature, gammaValue, linear.data(), matrix.data(), GammaBytes());
    }
    uint8_t* GammaBytes() { return reinterpret_cast<uint8_t*>(gamma.data()); }
    // The count is in samples for the gray codes and in pixels of three samples for the RGB codes;
    // the line must hold 16-bit samples for a wide code.
    void Run(void* line, int count)
    {
        fn(static_cast<uint8_t*>(line), count, linear.data(), matrix.data(), GammaBytes(), nullptr);
    }
    // Only for the 8-bit RGB codes: a wide code would read and write six bytes, past the end of
    // this three-byte array.
    std::array<uint8_t, 3> Pixel(uint8_t r, uint8_t g, uint8_t b)
    {
        std::array<uint8_t, 3> p{r, g, b};
        Run(p.data(), 1);
        return p;
    }
};

using P = std::array<uint8_t, 3>;

TEST(MatrixGamma, ChoosesTheLineFunctionByCodeAndTemperature)
{
    // Temperature 0 selects the gamma-only functions. The gray codes 1 and 11 keep the same
    // function at any temperature listed, since one channel has nothing to mix; there the
    // temperature alters only the table.
    const struct { int code, temperature; KMVProfileLineFn fn; } cases[] = {
        {1, 0, MatrixGammaGray},   {2, 0, RawGammaRGB},        {11, 0, MatrixGammaGray16},
        {12, 0, RawGammaRGB16},    {1, 1, MatrixGammaGray},    {11, 3, MatrixGammaGray16},
        {12, 12, MatrixGammaRGB16}, {2, 1, MatrixGammaRGB},    {2, 7, MatrixGammaRGB},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tables(c.code, c.temperature, 100).fn, c.fn) << c.code << "/" << c.temperature;
}

// Every entry of the three tables, worked out from the set-up's formulas:
// each value in doubles, stored as value + 0.5 truncated toward zero.
TEST(MatrixGamma, TablesOfEveryCodeAndTemperatureFollowTheFormulas)
{
    // Rows are for temperatures 1, 3, 12 and the rest. Within a row the index is 3 * input channel
    // + output channel, so an output's weights are three apart: red at temperature 1 gets 1.062 +
    // 0.044 + 0.012 = 1.119 of a gray level.
    static const double kMatrix[4][9] = {
        {1.062183247, -0.006515247, -0.008881413, 0.044403149, 0.977493, -0.009521772, 0.012195704, 0.004942476,
         0.749821016},
        {0.943833959, 0.005190112, 0.010348857, -0.036009242, 1.012270416, 0.011623048, -0.013744115, -0.006468636,
         1.304853148},
        {1.398283138, 6.09219e-08, 2.17237e-08, -0.398283005, 0.999999981, -0.04293832, 9.64981e-08, 1.33231e-08,
         1.04293828},
        {1, 0, 0, 0, 1, 0, 0, 0, 1},
    };
    auto matrixOf = [](int temperature) {
        return kMatrix[temperature == 1 ? 0 : temperature == 3 ? 1 : temperature == 12 ? 2 : 3];
    };
    // Adding 0.5 before truncation does not round negatives to nearest, which matters for the
    // matrix: -0.006515247 * 65536 = -426.98 becomes -426.48 and is stored as -426, not -427.
    auto stored = [](double v) { return static_cast<long>(v + 0.5); };
    struct Case {
        int code, temperature, gamma;
    };
    // Code 32 appears with and without a temperature because its table width depends on it: 1024
    // byte entries at temperature 1, 65536 16-bit entries at temperature 0.
    const Case cases[] = {
        {1, 0, 220}, {2, 0, 150}, {11, 0, 180}, {12, 0, 45},  {1, 1, 3},  {1, 12, 9}, {11, 3, 5},
        {12, 1, 3},  {12, 3, 10}, {12, 12, 3}, {12, 6, 0},   {2, 1, 3},  {2, 3, 8},  {2, 12, 3},
        {2, 7, 3},   {32, 1, 2},  {32, 0, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " temperature " << c.temperature << " gamma " << c.gamma);
        Tables t(c.code, c.temperature, c.gamma);
        // Without a temperature every code above 10 has 16-bit tables; with one only 11 and 12.
        const bool wide = c.temperature == 0 ? c.code > 10 : c.code == 11 || c.code == 12;
        const int entries = wide ? 65536 : (c.temperature != 0 && c.code != 1) ? 1024 : 256;
        const double n = wide ? 65535.0 : 255.0;
        std::vector<long> gamma(entries);
        if (c.temperature == 0) {
            const double g = c.gamma / 100.0;
            for (int i = 0; i < entries; ++i)
                gamma[i] = stored(n * std::pow(i / n, 1 / g));
        } else {
            // Gamma 3 is the neutral setting: g = 0.4 * 3 + 1 = 2.2, so e = 1/2.2 exactly undoes
            // the 2.2 power used to linearise.
            const double g = 0.4 * c.gamma + 1.0, e = (g / 2.2) * (1 / 2.2);
            const bool rgb = c.code != 1 && c.code != 11;
            const double top = rgb && !wide ? 1023.0 : n; // the 8-bit RGB table runs over 1024 linear levels
            for (int i = 0; i < entries; ++i) {
                // Gray has no separate linear table, so its curve contains both powers.
                // Temperature 12 ignores the gamma setting and uses the sRGB transfer curve, with
                // its straight segment near black; 3294.6 is 12.92 * 255.
                double v;
                if (!rgb)
                    v = n * std::pow(std::pow(i / n, 2.2), e);
                else if (c.temperature == 12 && wide)
                    v = i <= 205 ? 12.92 * i : 65535 * (1.055 * std::pow(i / 65535.0, 1 / 2.4) - 0.055);
                else if (c.temperature == 12)
                    v = i <= 3 ? 3294.6 * i / 1023 : 255 * (1.055 * std::pow(i / 1023.0, 1 / 2.4) - 0.055);
                else
                    v = (wide ? 65535.0 : 255.0) * std::pow(i / top, e);
                gamma[i] = stored(v);
            }
            if (rgb) {
                // Linear levels span 0..1023 in the 8-bit path and 0..65535 in the wide path,
                // matching the index range of the gamma table that follows.
                const int levels = wide ? 4096 : 256;
                for (int i = 0; i < levels; ++i) {
                    const long lin = wide ? stored(65535 * std::pow(i / 4095.0, 2.2))
                                          : stored(1023 * std::pow(i / 255.0, 2.2));
                    ASSERT_EQ(t.linear[i], lin) << "linear " << i;
                }
                const double* m = matrixOf(c.temperature);
                // The weights are fixed point with 16 fraction bits for 8-bit data and 12 for wide
                // data; the line functions' final shifts by 16 and 12 remove them again.
                for (int k = 0; k < 9; ++k)
                    ASSERT_EQ(t.matrix[k], stored((wide ? 4096 : 65536) * m[k])) << "matrix " << k;
            }
        }
        const uint8_t* bytes = t.GammaBytes();
        for (int i = 0; i < entries; ++i)
            ASSERT_EQ(wide ? t.gamma[i] : bytes[i], gamma[i]) << "gamma " << i;
    }
}

// The per-pixel rule of the matrix line functions on the set-up's tables (whose
// entries the test above checks): linearise, mix with the rounding term, clamp,
// and look up the top bits.
TEST(MatrixGamma, MatrixLineFunctionsMixLinearLevelsThroughTheTables)
{
    for (int temperature : {1, 3, 12}) {
        Tables t(2, temperature, 6);
        Tables t16(12, temperature, 6);
        const uint8_t* gamma8 = t.GammaBytes();
        for (int r = 0; r < 256; r += 15)
            for (int g = 0; g < 256; g += 17)
                for (int b = 0; b < 256; b += 51) {
                    // White bypasses the matrix, so the formula below does not hold for it. At
                    // temperature 1 the blue weights sum to about 0.731, which would darken blue,
                    // yet white must stay white.
                    if (r + g + b == 765)
                        continue;
                    const int in[3] = {r, g, b};
                    const P out = t.Pixel(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
                    // Multiplying by 257 spreads 0..255 over 0..65535. Taking 3 off blue changes
                    // only the low four bits, which the lookup drops: 51 gives 0x3333, then
                    // 0x3330, both index 0x333. Zero is exempt because it would wrap to 65533.
                    uint16_t wide[3] = {static_cast<uint16_t>(r * 257), static_cast<uint16_t>(g * 257),
                                        static_cast<uint16_t>(b * 257 - (b ? 3 : 0))};
                    // The run overwrites its input, so the expectation needs a copy.
                    const uint16_t wideIn[3] = {wide[0], wide[1], wide[2]};
                    t16.Run(wide, 1);
                    for (int j = 0; j < 3; ++j) {
                        // Half of each fixed-point unit, 65536 and 4096, so that the final shift
                        // rounds to nearest.
                        int64_t v = 32768;
                        int64_t v16 = 2048;
                        for (int k = 0; k < 3; ++k) {
                            v += int64_t(t.linear[in[k]]) * t.matrix[3 * k + j];
                            v16 += int64_t(t16.linear[wideIn[k] >> 4]) * t16.matrix[3 * k + j];
                        }
                        v = std::clamp<int64_t>(v, 0, 1023 * 65536);
                        v16 = std::clamp<int64_t>(v16, 0, 65535 * 4096);
                        ASSERT_EQ(out[j], gamma8[v >> 16]) << temperature << ": " << r << "," << g << "," << b;
                        ASSERT_EQ(wide[j], t16.gamma[v16 >> 12]) << temperature << ": " << r << "," << g << "," << b;
                    }
                }
    }
}

TEST(MatrixGamma, GammaOnlyWithGamma100IsIdentity)
{
    for (int code : {1, 2}) {
        Tables t(code, 0, 100);
        std::vector<uint8_t> line(3 * 256);
        for (int i = 0; i < 3 * 256; ++i)
            line[i] = static_cast<uint8_t>(i / 3);
        const auto before = line;
        // Both counts cover the same 768 bytes: 768 gray samples or 256 RGB pixels.
        t.Run(line.data(), code == 1 ? 3 * 256 : 256);
        EXPECT_EQ(line, before) << "code " << code;
    }
    for (int code : {11, 12}) {
        Tables t(code, 0, 100);
        std::vector<uint16_t> line(65536);
        for (int i = 0; i < 65536; ++i)
            line[i] = static_cast<uint16_t>(i);
        const auto before = line;
        // For RGB, 65536 / 3 is 21845 pixels, or samples 0 to 65534; the last entry is not passed
        // to the function.
        t.Run(line.data(), code == 11 ? 65536 : 65536 / 3);
        EXPECT_EQ(line, before) << "code " << code;
    }
}

TEST(MatrixGamma, GammaOnlyCurveRaisesMidLevels)
{
    // gamma 220: i -> 255 (i/255)^(1/2.2), rounded.
    Tables t(1, 0, 220);
    uint8_t line[3] = {0, 128, 255};
    t.Run(line, 3);
    EXPECT_EQ(line[0], 0);
    EXPECT_EQ(line[1], 186); // 255 * (128/255)^(1/2.2) = 186.08
    EXPECT_EQ(line[2], 255);
}

TEST(MatrixGamma, NeutralTemperatureKeepsAllButTheDarkestLevels)
{
    // Temperature 2 has the identity matrix; gamma 3 gives the exponent 1/2.2.
    Tables t(2, 2, 3);
    // Level 255 is left out because white bypasses the tables. Levels 1 to 7 linearise to below
    // half a step and become 0; level 8 gives 1023 * (8/255)^2.2 = 0.504, stored as 1, which the
    // gamma table turns into 11, the allowed error of 3.
    for (int v = 0; v < 255; ++v) {
        const P out = t.Pixel(v, v, v);
        if (v >= 39)
            EXPECT_EQ(out, (P{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)})) << v;
        else if (v >= 1 && v <= 7)
            EXPECT_EQ(out[0], 0) << v;
        else
            EXPECT_LE(std::abs(out[0] - v), 3) << v;
        EXPECT_TRUE(out[0] == out[1] && out[1] == out[2]) << v;
    }
}

TEST(MatrixGamma, TemperatureMatricesMoveMidGray)
{
    // Level 100 linearises to 130. The red weights give 130 * 1.119 = 145, and 255 *
    // (145/1023)^(1/2.2) = 104.9, stored as 105; green reaches 127 and 99, blue 95 and 87.
    EXPECT_EQ(Tables(2, 1, 3).Pixel(100, 100, 100), (P{105, 99, 87}));
    EXPECT_EQ(Tables(2, 3, 3).Pixel(100, 100, 100), (P{95, 100, 113}));
    EXPECT_EQ(Tables(2, 12, 3).Pixel(100, 100, 100), (P{100, 100, 100}));
    EXPECT_EQ(Tables(2, 12, 3).Pixel(200, 50, 50), (P{232, 46, 46}));
    for (int temperature : {1, 3, 12, 5})
        EXPECT_EQ(Tables(2, temperature, 3).Pixel(255, 255, 255), (P{255, 255, 255})) << temperature;
}

TEST(MatrixGamma, MatrixResultsOutsideTheTableClampToItsEnds)
{
    // Temperature 12 weighs green by -0.398 into red and red by 1.398.
    Tables t(2, 12, 3);
    EXPECT_EQ(t.Pixel(0, 255, 0)[0], 0);   // negative sum: index 0
    EXPECT_EQ(t.Pixel(255, 0, 0)[0], 255); // above 1023 * 65536: index 1023
}

TEST(MatrixGamma, Rgb16KeepsPixelsWhoseTopTwelveBitsAreWhite)
{
    Tables t(12, 1, 3);
    // All three samples shift down to 4095, so the pixel counts as white and even its low bits
    // must survive.
    uint16_t white[3] = {65535, 65520, 65530};
    t.Run(white, 1);
    EXPECT_EQ(white[0], 65535);
    EXPECT_EQ(white[1], 65520);
    EXPECT_EQ(white[2], 65530);
    // 65519 >> 4 is 4094, one step short of white, so the whole pixel goes through the matrix and
    // at least one sample must change.
    uint16_t nearWhite[3] = {65535, 65535, 65519};
    t.Run(nearWhite, 1);
    EXPECT_FALSE(nearWhite[0] == 65535 && nearWhite[1] == 65535 && nearWhite[2] == 65519);
}

TEST(MatrixGamma, Rgb16FollowsThe8BitResultsAtTheSameLevels)
{
    // The 16-bit path is the same conversion at 12-bit resolution: mid gray with
    // temperature 1 moves like the 8-bit pixel (105, 99, 87) from (100, 100, 100).
    Tables t(12, 1, 3);
    uint16_t p[3] = {100 * 257, 100 * 257, 100 * 257};
    t.Run(p, 1);
    // The tolerance of one 8-bit level allows for the two paths rounding at different resolutions.
    EXPECT_NEAR(p[0] / 257.0, 105, 1.0);
    EXPECT_NEAR(p[1] / 257.0, 99, 1.0);
    EXPECT_NEAR(p[2] / 257.0, 87, 1.0);
}

TEST(MatrixGamma, GammaOfZeroOrBelowLeavesTheTableAtIdentity)
{
    // The gamma-only exponent is 100 / gamma: zero would divide by zero, and a negative one would
    // send level 0 to infinity.
    for (int gamma : {0, -1, -100}) {
        Tables t(1, 0, gamma);
        for (int v = 0; v < 256; ++v) {
            uint8_t s = static_cast<uint8_t>(v);
            t.Run(&s, 1);
            ASSERT_EQ(s, v) << "gamma " << gamma;
        }
        Tables t16(11, 0, gamma);
        for (int v : {0, 1, 1000, 32768, 65534, 65535}) {
            uint16_t s = static_cast<uint16_t>(v);
            t16.Run(&s, 1);
            ASSERT_EQ(s, v) << "gamma " << gamma;
        }
    }
}

TEST(MatrixGamma, TemperatureWithAGammaGivingNoExponentUsesTheNeutralOne)
{
    // 0.4 gamma + 1 <= 0 has no output exponent: the curve falls back to gamma 3's.
    Tables neutral(2, 1, 3);
    // -3 is the first whole setting with no exponent, as 0.4 * -3 + 1 = -0.2, while -2 still gives
    // 0.2.
    for (int gamma : {-3, -50, -1000000}) {
        Tables t(2, 1, gamma);
        for (int v = 0; v < 256; v += 5)
            EXPECT_EQ(t.Pixel(v, 255 - v, v / 2), neutral.Pixel(v, 255 - v, v / 2)) << gamma << "/" << v;
    }
}

TEST(MatrixGamma, SkipProfileChangesNothing)
{
    uint8_t line[6] = {1, 2, 3, 4, 5, 6};
    // Every table is null, so the function must not read them.
    SkipProfile(line, 2, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(line[0], 1);
    EXPECT_EQ(line[5], 6);
}

} // namespace
