/*
 * Checks the brightness, contrast and chroma adjusters on small lines held in memory, by exact
 * sample values. A test fills a line with levels and the factor arrays b, k and s, calls an
 * adjuster, which rewrites the line in place, and compares the result with levels worked out by
 * hand. The array forms take ready factors, picked per pixel by its tag in the Style functions and
 * from element 0 in the Scan functions. The later tests pass plain settings, where 0 is neutral,
 * and tie them to the same factors. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "kmv_adjust.h"

namespace {

// Per-object factor arrays on the heap, so an index outside 0..3 is caught.
struct ObjectArrays {
    std::vector<int32_t> b, k, s;
    ObjectArrays(int32_t b0, int32_t k0, int32_t s0) : b(4, b0), k(4, k0), s(4, s0) {}
};

std::vector<uint8_t> RandomLine(int pixels, int channels, unsigned seed)
{
    // The fixed seed makes a failure repeatable, since std::mt19937 yields the same sequence on
    // every platform.
    std::mt19937 rng(seed);
    std::vector<uint8_t> line(pixels * channels);
    for (auto& v : line)
        v = static_cast<uint8_t>(rng());
    return line;
}

TEST(Adjusters, NeutralFactorsLeaveEverySampleUnchanged)
{
    const int n = 4096;
    std::vector<uint8_t> tags(n);
    for (int i = 0; i < n; ++i)
        tags[i] = static_cast<uint8_t>(i & 3);
    // Contrast 300 and chroma 200 are neutral in both families, but neutral brightness is -510 for
    // Style and 0 for Scan, so the two need separate arrays.
    ObjectArrays style(-510, 300, 200), scan(0, 300, 200);
    // The cases only point at style and scan, which must outlive the table.
    struct Case { const char* name; KMVAdjusterFn fn; int channels; ObjectArrays* a; };
    const Case cases[] = {
        {"ColorAdjustmentStyle", ColorAdjustmentStyle, 3, &style},
        {"GrayAdjustmentStyle", GrayAdjustmentStyle, 1, &style},
        {"ColorAdjustmentScan", ColorAdjustmentScan, 3, &scan},
        {"GrayAdjustmentScan", GrayAdjustmentScan, 1, &scan},
    };
    for (const Case& c : cases) {
        auto line = RandomLine(n, c.channels, 7);
        // In the colour cases this turns the first 256 pixels into neutrals with three equal
        // channels; the rest stay random.
        for (int v = 0; v < 256; ++v) // every level somewhere, also in gray pixels
            for (int ch = 0; ch < c.channels; ++ch)
                line[v * c.channels + ch] = static_cast<uint8_t>(v);
        // Copied after the ramp is written and before the call, because the adjuster overwrites
        // its input.
        const auto before = line;
        EXPECT_EQ(c.fn(line.data(), tags.data(), n, c.a->b.data(), c.a->k.data(), c.a->s.data()), n);
        EXPECT_EQ(line, before) << c.name;
    }
}

TEST(Adjusters, ContrastPivotsAtWhiteOrAtMidLevel)
{
    uint8_t tags[2] = {1, 1};
    // 225 / 300 keeps three quarters of the distance to white: level 0 is 255 away, ends 191.25
    // away and rounds to 64, while 255 stays put.
    ObjectArrays style(-510, 225, 200); // contrast -100
    uint8_t gray[2] = {255, 0};
    GrayAdjustmentStyle(gray, tags, 2, style.b.data(), style.k.data(), style.s.data());
    EXPECT_EQ(gray[0], 255);
    EXPECT_EQ(gray[1], 64);

    // 150 / 300 halves the distance to mid-level instead, so both ends move inwards, 0 to 64 and
    // 255 to 191.
    ObjectArrays scan(0, 150, 200);
    uint8_t grayScan[2] = {0, 255};
    GrayAdjustmentScan(grayScan, tags, 2, scan.b.data(), scan.k.data(), scan.s.data());
    EXPECT_EQ(grayScan[0], 64);
    EXPECT_EQ(grayScan[1], 191);

    uint8_t rgb[6] = {255, 255, 255, 0, 0, 0};
    ColorAdjustmentStyle(rgb, tags, 2, style.b.data(), style.k.data(), style.s.data());
    EXPECT_EQ((std::array<uint8_t, 6>{rgb[0], rgb[1], rgb[2], rgb[3], rgb[4], rgb[5]}),
              (std::array<uint8_t, 6>{255, 255, 255, 64, 64, 64}));
}

TEST(Adjusters, BrightnessOf100RaisesUnclippedLevelsBy50)
{
    // Two brightness units make one level here, so 100 above the neutral -510 adds 50; level 205
    // is the last to fit, reaching exactly 255.
    ObjectArrays a(100 - 510, 300, 200);
    std::vector<uint8_t> line(256), tags(256, 2);
    for (int v = 0; v < 256; ++v)
        line[v] = static_cast<uint8_t>(v);
    GrayAdjustmentStyle(line.data(), tags.data(), 256, a.b.data(), a.k.data(), a.s.data());
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(line[v], std::min(v + 50, 255)) << v;
}

TEST(Adjusters, ChromaDoublesTheSpreadAroundItsMidpointAndKeepsNeutrals)
{
    // 400 / 200 doubles distances from the midpoint of a pixel's largest and smallest channel. For
    // 100, 150, 200 that midpoint is 150, so the ends move from 50 away to 100 away.
    ObjectArrays a(-510, 300, 400);
    uint8_t tags[3] = {1, 1, 1};
    uint8_t line[9] = {100, 150, 200, 90, 90, 90, 200, 100, 150};
    ColorAdjustmentStyle(line, tags, 3, a.b.data(), a.k.data(), a.s.data());
    EXPECT_EQ((std::array<uint8_t, 3>{line[0], line[1], line[2]}), (std::array<uint8_t, 3>{50, 150, 250}));
    EXPECT_EQ((std::array<uint8_t, 3>{line[3], line[4], line[5]}), (std::array<uint8_t, 3>{90, 90, 90}));
    EXPECT_EQ((std::array<uint8_t, 3>{line[6], line[7], line[8]}), (std::array<uint8_t, 3>{250, 50, 150}));
}

TEST(Adjusters, ChromaStepGivesEveryChannelOrderTheSameSpread)
{
    // Factor 400 on levels 100, 140, 180 in any order: 60, 140, 220 in the same order;
    // two equal channels stay equal.
    using T = std::array<uint8_t, 3>;
    // In each case the extremes are 100 and 180 with midpoint 140, so 40 on either side becomes
    // 80. The orders and ties guard against a result that depends on which channel is largest.
    const struct { T in, out; } cases[] = {
        {{100, 140, 180}, {60, 140, 220}}, {{100, 180, 140}, {60, 220, 140}}, {{140, 100, 180}, {140, 60, 220}},
        {{140, 180, 100}, {140, 220, 60}}, {{180, 100, 140}, {220, 60, 140}}, {{180, 140, 100}, {220, 140, 60}},
        {{100, 100, 180}, {60, 60, 220}},  {{180, 180, 100}, {220, 220, 60}},  {{100, 180, 180}, {60, 220, 220}},
        {{180, 100, 180}, {220, 60, 220}}, {{100, 180, 100}, {60, 220, 60}},   {{180, 100, 100}, {220, 60, 60}},
    };
    ObjectArrays a(-510, 300, 400);
    uint8_t tag = 2;
    for (const auto& c : cases) {
        T p = c.in;
        ColorAdjustmentStyle(p.data(), &tag, 1, a.b.data(), a.k.data(), a.s.data());
        EXPECT_EQ(p, c.out) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
    }
}

TEST(Adjusters, StrongChromaKeepsItsRatioExactBeyond32Bits)
{
    // Chroma setting 2000 (factor 4200) on (0, 125, 255): spread 153000 becomes 3213000;
    // the middle ratio (3213000 << 10) / 153000 = 21504 needs more than 31 bits on the way.
    // Middle = -1530000 + 21 * 75000 = 45000, level (45000 + 300) / 600 = 75.
    ObjectArrays a(-510, 300, 4200);
    // The same result by levels: 125 lies 2.5 below the midpoint 127.5, and 21 times that is 52.5,
    // giving 75; the outer channels clamp to 0 and 255.
    uint8_t tags[1] = {1};
    uint8_t line[3] = {0, 125, 255};
    ColorAdjustmentStyle(line, tags, 1, a.b.data(), a.k.data(), a.s.data());
    EXPECT_EQ((std::array<uint8_t, 3>{line[0], line[1], line[2]}), (std::array<uint8_t, 3>{0, 75, 255}));
}

TEST(Adjusters, PerObjectSettingsFollowTheTagModulo4)
{
    // Only brightness differs between the elements, so the output level shows which one was used:
    // 100 for elements 0 and 2, 150 for 1, and 50 for 3. Tag 5 selects 1, 255 selects 3, 6 selects
    // 2 and 4 selects 0.
    std::vector<int32_t> b = {-510, -410, -510, -610}, k = {300, 300, 300, 300}, s = {200, 200, 200, 200};
    // tags 0..3 and then tags beyond 3, which take the settings of tag & 3
    std::vector<uint8_t> tags = {0, 1, 2, 3, 5, 255, 6, 4};
    std::vector<uint8_t> line(8, 100);
    GrayAdjustmentStyle(line.data(), tags.data(), 8, b.data(), k.data(), s.data());
    EXPECT_EQ(line, (std::vector<uint8_t>{100, 150, 100, 50, 150, 50, 100, 100}));
    std::vector<uint8_t> rgb(24, 100);
    ColorAdjustmentStyle(rgb.data(), tags.data(), 8, b.data(), k.data(), s.data());
    // On neutral pixels the colour form must agree with the gray one, so the gray line serves as
    // the reference.
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(rgb[3 * x + 1], line[x]) << x;
}

TEST(Adjusters, ScanFormsUseElementZeroForEveryPixel)
{
    // Scan brightness counts 600 per level, so this adds 20. Elements 1 to 3 hold different
    // values, so following the tags would change the result.
    std::vector<int32_t> b = {600 * 20, 0, 0, 0}, k = {300, 999, 999, 999}, s = {200, 999, 999, 999};
    std::vector<uint8_t> tags = {0, 1, 2, 3};
    std::vector<uint8_t> line = {0, 100, 200, 250};
    GrayAdjustmentScan(line.data(), tags.data(), 4, b.data(), k.data(), s.data());
    EXPECT_EQ(line, (std::vector<uint8_t>{20, 120, 220, 255}));
}

TEST(Adjusters, SixteenBitScanFormsKeepTwelveBitsAndStayInBounds)
{
    std::vector<int32_t> b = {0, 0, 0, 0}, k = {300, 0, 0, 0}, s = {200, 0, 0, 0};
    // neutral: only the top 12 bits survive
    std::vector<uint16_t> rgb = {65535, 0, 0x1234, 0xABCD, 65535, 0};
    // The count is in pixels although the pointer is to bytes: 2 pixels are six 16-bit samples.
    // The Scan calls in this test pass no tags.
    ColorAdjustmentScan48(reinterpret_cast<uint8_t*>(rgb.data()), nullptr, 2, b.data(), k.data(), s.data());
    EXPECT_EQ(rgb, (std::vector<uint16_t>{65520, 0, 0x1230, 0xABC0, 65520, 0}));
    std::vector<uint16_t> gray = {65535, 0, 0x8888};
    GrayAdjustmentScan16(reinterpret_cast<uint8_t*>(gray.data()), nullptr, 3, b.data(), k.data(), s.data());
    EXPECT_EQ(gray, (std::vector<uint16_t>{65520, 0, 0x8880}));

    // Strong contrast, brightness and chroma clamp to 0..65535 and touch only the line.
    std::vector<int32_t> b2 = {600 * 100, 0, 0, 0}, k2 = {500, 0, 0, 0}, s2 = {400, 0, 0, 0};
    // The two 0xEEEE samples lie past the two pixels passed in and must survive, which exposes a
    // write beyond the line.
    std::vector<uint16_t> strong = {65535, 32768, 0, 60000, 4000, 100, 0xEEEE, 0xEEEE};
    ColorAdjustmentScan48(reinterpret_cast<uint8_t*>(strong.data()), nullptr, 2, b2.data(), k2.data(), s2.data());
    EXPECT_EQ(strong[0], 65535);
    EXPECT_EQ(strong[2], 0);
    EXPECT_EQ(strong[3], 65535);
    EXPECT_EQ(strong[5], 0);
    EXPECT_EQ(strong[6], 0xEEEE);
    EXPECT_EQ(strong[7], 0xEEEE);
    std::vector<int32_t> b3 = {-600 * 100, 0, 0, 0};
    std::vector<uint16_t> dark = {65535, 0, 0xEEEE};
    GrayAdjustmentScan16(reinterpret_cast<uint8_t*>(dark.data()), nullptr, 2, b3.data(), k2.data(), s2.data());
    // X = 2055 * 500 - 480000 + 612000 = 1159500, (32 X + 300) / 600 = 61840; black clamps to 0.
    EXPECT_EQ(dark, (std::vector<uint16_t>{61840, 0, 0xEEEE}));
}

TEST(Adjusters, SingleSettingFormsDeriveTheirFactors)
{
    std::vector<uint8_t> line(256);
    for (int v = 0; v < 256; ++v)
        line[v] = static_cast<uint8_t>(v);
    auto same = line;
    GrayAdjustmentN(same.data(), 256, 0, 0, 0);
    EXPECT_EQ(same, line);

    auto gray = line;
    // Contrast -100 must match the array test with factor 225, where white holds and 0 becomes 64.
    GrayAdjustmentN(gray.data(), 256, 0, -100, 0); // K = 225
    EXPECT_EQ(gray[0], 64);
    EXPECT_EQ(gray[255], 255);

    // Black ink: brightness +100 takes 50 levels of ink away.
    auto key = line;
    // Ink runs the other way from light, so brightening lowers the values, and levels up to 50 end
    // at 0.
    KeyAdjustmentN(key.data(), 256, 100, 0, 0);
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(key[v], std::max(v - 50, 0)) << v;

    uint8_t rgb[3] = {100, 150, 200};
    ColorAdjustmentN(rgb, 1, 0, 0, 100); // S = 400
    EXPECT_EQ((std::array<uint8_t, 3>{rgb[0], rgb[1], rgb[2]}), (std::array<uint8_t, 3>{50, 150, 250}));

    uint8_t r = 100, g = 150, b = 200;
    // 0x9C is 156, or -100 when read as a signed byte, so the result must equal that of
    // ColorAdjustmentN with -100.
    EXPECT_EQ(ColorAdjustment(&r, &g, &b, 0, 0, 0x9C), 1); // chroma -100 as a byte: S = 133
    uint8_t ref[3] = {100, 150, 200};
    ColorAdjustmentN(ref, 1, 0, 0, -100);
    EXPECT_EQ((std::array<uint8_t, 3>{r, g, b}), (std::array<uint8_t, 3>{ref[0], ref[1], ref[2]}));
    // Equality alone would not show the direction; the original spread of 100 must also shrink.
    EXPECT_LT(b - r, 100);
}

TEST(Adjusters, AdjustSkipChangesNothing)
{
    uint8_t line[3] = {1, 2, 3};
    EXPECT_EQ(AdjustSkip(line, nullptr, 1, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(line[0] + line[1] + line[2], 6);
}

} // namespace
