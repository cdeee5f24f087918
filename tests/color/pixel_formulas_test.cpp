// Pixel colour-space formulas at their edge values, and in-place use.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kmv_color.h"

namespace {

using Px = std::vector<int>;
using Fn = void (*)(uint8_t*, uint8_t*);

Px Apply(Fn f, Px in, int outBytes = 3)
{
    uint8_t i[4] = {uint8_t(in[0]), uint8_t(in[1]), uint8_t(in[2]), 0};
    uint8_t o[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    f(i, o);
    return Px(o, o + outBytes);
}

struct Case {
    const char* name;
    Fn f;
    Px in, out;
};

} // namespace

TEST(PixelFormulas, EdgeValuesAreBitExact)
{
    const Case cases[] = {
        {"RGB2YUV red", RGB2YUV, {255, 0, 0}, {76, 84, 255}},
        {"RGB2YUV white", RGB2YUV, {255, 255, 255}, {254, 128, 128}},
        {"RGB2YUV black", RGB2YUV, {0, 0, 0}, {0, 128, 128}},
        {"YUV2RGB white", YUV2RGB, {255, 128, 128}, {255, 255, 255}},
        {"YUV2RGB clamps", YUV2RGB, {0, 0, 0}, {0, 135, 0}},
        {"RGB2YIQ_E white", RGB2YIQ_E, {255, 255, 255}, {255, 135, 124}},
        {"RGB2YIQ_E black", RGB2YIQ_E, {0, 0, 0}, {0, 135, 124}},
        {"RGB2YIQ_E gray", RGB2YIQ_E, {128, 128, 128}, {140, 135, 124}},
        {"YIQ2RGB_E white", YIQ2RGB_E, {255, 135, 124}, {255, 255, 255}},
        {"YIQ2RGB_E black", YIQ2RGB_E, {0, 135, 124}, {0, 0, 0}},
        {"YIQ2RGB_E gray", YIQ2RGB_E, {140, 135, 124}, {140, 140, 140}},
        {"sRGB2LAB white", sRGB2LAB, {255, 255, 255}, {255, 128, 127}},
        {"sRGB2LAB black", sRGB2LAB, {0, 0, 0}, {0, 128, 128}},
        {"sRGB2FaxLAB white", sRGB2FaxLAB, {255, 255, 255}, {255, 128, 95}},
        {"sRGB2FaxLAB black", sRGB2FaxLAB, {0, 0, 0}, {0, 128, 96}},
        {"LAB2sRGB white", LAB2sRGB, {255, 128, 128}, {255, 255, 255}},
        {"LAB2sRGB black", LAB2sRGB, {0, 128, 128}, {0, 0, 0}},
        {"FaxLAB2sRGB white", FaxLAB2sRGB, {255, 128, 96}, {255, 255, 255}},
        // Hand-worked: Y = (612*10 + 1202*20 + 234*30) >> 11 = 18; I = (10240 - 9420 - 16590 + 262144) >> 11 = 120;
        // Q = (4140 - 20480 + 18300 + 262144) >> 11 = 128.
        {"RGB2YIQ", RGB2YIQ, {10, 20, 30}, {18, 120, 128}},
        // R = (2049*100 + 2332*(-28) + 1332*72) >> 11 = 114; G = (204900 + 18592 - 99720) >> 11 = 60;
        // B = (204900 + 75544 + 262512) >> 11 = 265 -> 255.
        {"YIQ2RGB clamps high", YIQ2RGB, {100, 100, 200}, {114, 60, 255}},
        {"RGB2YUVFloat white", RGB2YUVFloat, {255, 255, 255}, {255, 128, 128}},
        // y = 128/255, u = v = 128/255 - 0.5: times 255: R 128.70, G 127.47, B 128.89; + 0.5, truncated.
        {"YUV2RGBFloat near gray", YUV2RGBFloat, {128, 128, 128}, {129, 127, 129}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Apply(c.f, c.in), c.out) << c.name;
}

TEST(PixelFormulas, RGB2CMYKTakesOutTheCommonBlack)
{
    EXPECT_EQ(Apply(RGB2CMYK, {255, 255, 255}, 4), Px({0, 0, 0, 0}));
    EXPECT_EQ(Apply(RGB2CMYK, {0, 0, 0}, 4), Px({0, 0, 0, 255}));
    EXPECT_EQ(Apply(RGB2CMYK, {255, 0, 0}, 4), Px({0, 255, 255, 0}));
    EXPECT_EQ(Apply(RGB2CMYK, {200, 100, 50}, 4), Px({0, 100, 150, 55}));
}

TEST(PixelFormulas, InPlaceEqualsSeparate)
{
    const Fn fns[] = {RGB2YUV, YUV2RGB, RGB2YIQ, YIQ2RGB, RGB2YIQ_E, YIQ2RGB_E, RGB2YUVFloat,
                      YUV2RGBFloat, sRGB2LAB, LAB2sRGB, sRGB2FaxLAB, FaxLAB2sRGB};
    std::mt19937 rng(11);
    for (Fn f : fns)
        for (int n = 0; n < 500; ++n) {
            uint8_t a[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            uint8_t sep[3];
            f(a, sep);
            f(a, a);
            ASSERT_EQ(0, std::memcmp(a, sep, 3));
        }
}

// The byte encoding truncates L, a and b, so a round trip is close but not
// exact: grays and mid-tone colours come back within a few levels.
TEST(PixelFormulas, LabRoundTripStaysClose)
{
    for (int v = 0; v < 256; ++v) {
        uint8_t p[3] = {uint8_t(v), uint8_t(v), uint8_t(v)};
        uint8_t lab[3], back[3];
        sRGB2LAB(p, lab);
        LAB2sRGB(lab, back);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(back[c], v, 3) << v;
    }
    for (int v = 64; v <= 192; v += 4) {
        uint8_t p[3] = {uint8_t(v), uint8_t(255 - v), uint8_t(v / 2 + 64)};
        uint8_t lab[3], back[3];
        sRGB2LAB(p, lab);
        LAB2sRGB(lab, back);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(back[c], p[c], 4) << v;
    }
}
