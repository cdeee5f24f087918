#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core_env.h"
#include "kmv_adjust.h"
#include "density_curve_model.h"

namespace {

std::vector<uint8_t> Identity()
{
    std::vector<uint8_t> t(256);
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<uint8_t>(i);
    return t;
}

using jomvptest::Curve;

// The curve a TRC shaper applies, read back from an identity TRC.
Curve KeyCurve(int low, int mid, int high)
{
    std::vector<uint8_t> trc = Identity();
    KeyAdjustmentTRC(trc.data(), 256, 0, low, mid, high);
    Curve t;
    std::copy(trc.begin(), trc.end(), t.begin());
    return t;
}

TEST(DensityCurve, OneCodeInEveryBandGivesTheHandWorkedLines)
{
    // TRC band codes -3..+3 in the order of the uniform table's shifts.
    const int codes[7] = {0, -3, -2, -1, 1, 2, 3};
    for (size_t n = 0; n < 7; ++n) {
        const jomvptest::Uniform& u = jomvptest::UniformCurves()[n];
        ASSERT_EQ(jomvptest::TrcCodeShift(codes[n]), u.shift);
        const Curve model = jomvptest::Model(u.shift, u.shift, u.shift);
        const Curve key = KeyCurve(codes[n], codes[n], codes[n]);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(model[i], jomvptest::UniformLevel(u, i)) << "model, shift " << u.shift << " at " << i;
            ASSERT_EQ(key[i], jomvptest::UniformLevel(u, i)) << "shift " << u.shift << " at " << i;
        }
    }
}

TEST(DensityCurve, HighBandAloneBlendsIntoTheMidBand)
{
    // Shift +18 in the High band only, by hand: the identity up to the blend
    // at 133, the blend to (205, 223) with slope 90/72, the band line i + 18,
    // and the shoulder from (210, 228) found as for the uniform +18 curve.
    const Curve key = KeyCurve(0, 0, 3);
    const Curve model = jomvptest::Model(0, 0, 18);
    for (int i = 0; i < 256; ++i) {
        int expect;
        if (i < 133)
            expect = i;
        else if (i < 205)
            expect = 133 + (i - 133) * 90 / 72;
        else if (i < 210)
            expect = i + 18;
        else
            expect = 255 - (255 - i) * 27 / 45;
        ASSERT_EQ(model[i], expect) << "model at " << i;
        ASSERT_EQ(key[i], expect) << i;
    }
}

TEST(DensityCurve, EveryBandCodeCombinationOfBothShapers)
{
    // Codes outside -3..+3 count as 0.
    const int codes[] = {-4, -3, -2, -1, 0, 1, 2, 3, 4, 100};
    for (int l : codes)
        for (int m : codes)
            for (int h : codes) {
                const Curve t = jomvptest::Model(jomvptest::TrcCodeShift(l), jomvptest::TrcCodeShift(m),
                                                     jomvptest::TrcCodeShift(h));
                std::vector<uint8_t> key = Identity(), gray = Identity();
                KeyAdjustmentTRC(key.data(), 256, 0, l, m, h);
                GrayAdjustmentTRC(gray.data(), 256, 0, l, m, h);
                for (int i = 0; i < 256; ++i) {
                    ASSERT_EQ(key[i], t[i]) << l << "," << m << "," << h << " at " << i;
                    // the gray shaper works on the ink amount 255 - e
                    ASSERT_EQ(gray[i], 255 - t[255 - i]) << l << "," << m << "," << h << " at " << i;
                    if (i > 0) {
                        ASSERT_GE(key[i], key[i - 1]) << l << "," << m << "," << h << " at " << i;
                    }
                }
                ASSERT_EQ(key[0], 0);
                ASSERT_EQ(key[255], 255);
            }
}

TEST(DensityCurve, BalanceCodesShiftThePrintedSamplesOfAJob)
{
    // A CMYK job without a halftone stage takes every level 0..255 on every
    // channel; each channel's balance word has one code in all three bands,
    // so its samples come out on the hand-worked uniform curve of the code's
    // shift. Codes 7 to 15 are unused and shift nothing.
    constexpr int kWidth = 256;
    const int shift[16] = {0, -24, -16, -8, 6, 12, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int first = 0; first < 16; first += 4) {
        HTSettings s = jomvptest::Settings(0, kWidth, KMV_COLOR_CMYK, KMV_COLOR_CMYK);
        const int job = InitKMVCMS(&s);
        ASSERT_GE(job, 0);
        AdjustSetRecord r{};
        r.AdjustFlag = 8;
        // Channel c (C, M, Y, K) gets code first + c; the record's words are K, C, M, Y.
        for (int c = 0; c < 4; ++c)
            r.AdjBalanceCMYK[(c + 1) % 4] = (first + c) * 0x111;
        ASSERT_EQ(StartAdjustJob(job, &r), job);
        ASSERT_EQ(CreateKMVCMS(job), job);
        jomvptest::ResetCapture(0, 4 * kWidth);
        std::vector<uint8_t> line(4 * kWidth);
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 4; ++c)
                line[4 * x + c] = static_cast<uint8_t>(x);
        KMVCMS(job, line.data(), nullptr, 1, 0);
        EndKMVCMS(job);
        const std::vector<jomvptest::OutLine>& out = jomvptest::Captured(0).lines;
        ASSERT_EQ(out.size(), 1u);
        for (int c = 0; c < 4; ++c) {
            const int code = first + c;
            const jomvptest::Uniform* u = nullptr;
            for (const jomvptest::Uniform& v : jomvptest::UniformCurves())
                if (v.shift == shift[code])
                    u = &v;
            ASSERT_NE(u, nullptr);
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(out[0].data[4 * x + c], jomvptest::UniformLevel(*u, x))
                    << "code " << code << " channel " << c << " level " << x;
        }
    }
}

TEST(TrcShapers, KeyCurveLowBandLightensTheFoot)
{
    auto trc = Identity();
    KeyAdjustmentTRC(trc.data(), 256, 0, -3, 0, 0);
    EXPECT_EQ(trc[40], 20);
    EXPECT_EQ(trc[0], 0);
    EXPECT_EQ(trc[200], 200);
}

TEST(TrcShapers, GrayCurveWorksOnTheInkAmount)
{
    auto trc = Identity();
    GrayAdjustmentTRC(trc.data(), 256, 0, 0, 0, 0);
    EXPECT_EQ(trc, Identity());
    // Low band -3 lightens the low ink amounts, which are the light grays.
    GrayAdjustmentTRC(trc.data(), 256, 0, -3, 0, 0);
    EXPECT_EQ(trc[255 - 40], 255 - 20);
    EXPECT_EQ(trc[0], 0);
    EXPECT_EQ(trc[255], 255);
}

TEST(TrcShapers, OnlyTheFirstCountEntriesChange)
{
    auto trc = Identity();
    KeyAdjustmentTRC(trc.data(), 41, 0, -3, 0, 0);
    EXPECT_EQ(trc[40], 20);
    EXPECT_EQ(trc[41], 41);
    EXPECT_EQ(trc[200], 200);
}

TEST(TrcShapers, TonerSaveRemapsThroughTheTonerSaveCurve)
{
    auto gray = Identity();
    GrayAdjustmentTRC(gray.data(), 256, 1, 0, 0, 0);
    EXPECT_EQ(gray[0], 76);
    EXPECT_EQ(gray[255], 255);
    auto key = Identity();
    KeyAdjustmentTRC(key.data(), 256, 1, 0, 0, 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(key[i], (7 * i + 5) / 10) << i;
}

struct RgbArgs {
    int32_t gamma[3] = {100, 100, 100}, brightness[3] = {0, 0, 0}, contrast[3] = {0, 0, 0};
    int32_t minLevel[3] = {0, 0, 0}, maxLevel[3] = {255, 255, 255};
    std::vector<uint8_t> curves = std::vector<uint8_t>(768, 7);
    uint32_t Build(uint32_t flags)
    {
        return CreateRGBCurve(flags, gamma, brightness, contrast, minLevel, maxLevel, curves.data());
    }
};

TEST(RgbCurve, NoFlagsGiveIdentityCurves)
{
    RgbArgs a;
    EXPECT_EQ(a.Build(0), 0u);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(a.curves[256 * k + i], i);
}

TEST(RgbCurve, NeutralGammaModeClampsIdentityToTheLevelsAndWritesThemBack)
{
    RgbArgs a;
    a.minLevel[0] = 20;
    a.maxLevel[0] = 200;
    a.minLevel[1] = -5;
    a.maxLevel[1] = 300;
    a.minLevel[2] = 90;
    a.maxLevel[2] = 10; // raised to the black level
    EXPECT_EQ(a.Build(2), 2u);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(a.curves[i], std::clamp(i, 20, 200)) << i;
        ASSERT_EQ(a.curves[256 + i], i) << i;
        ASSERT_EQ(a.curves[512 + i], 90) << i;
    }
    EXPECT_EQ(a.minLevel[1], 0);
    EXPECT_EQ(a.maxLevel[1], 255);
    EXPECT_EQ(a.maxLevel[2], 90);
}

TEST(RgbCurve, GammaBrightnessAndContrastFollowTheFormula)
{
    RgbArgs a;
    a.gamma[0] = 200;      // exponent 0.5
    a.brightness[1] = 10;  // + 25.5 levels
    a.contrast[2] = 50;    // factor 101 / 51
    a.Build(2);
    for (int i = 0; i < 256; ++i) {
        // ((pow(u / 255, 100 / gamma) * 255 + 2.55 * brightness) - 127.5) * factor + 127.5
        const double r = ((std::pow(i / 255.0, 100.0 / 200) * 255 + 0.0) - 127.5) * 1.0 + 127.5;
        const double g = ((std::pow(i / 255.0, 1.0) * 255 + 2.55 * 10) - 127.5) * 1.0 + 127.5;
        const double b = ((std::pow(i / 255.0, 1.0) * 255 + 0.0) - 127.5) * (101.0 / 51) + 127.5;
        ASSERT_EQ(a.curves[i], static_cast<int>(std::clamp(r, 0.0, 255.0))) << i;
        ASSERT_EQ(a.curves[256 + i], static_cast<int>(std::clamp(g, 0.0, 255.0))) << i;
        ASSERT_EQ(a.curves[512 + i], static_cast<int>(std::clamp(b, 0.0, 255.0))) << i;
    }
}

TEST(RgbCurve, LevelModeStretchesBetweenBlackAndWhite)
{
    RgbArgs a;
    for (int k = 0; k < 3; ++k) {
        a.brightness[k] = 50; // black level
        a.contrast[k] = 150;  // white level
    }
    a.Build(4);
    for (int i = 0; i < 256; ++i) {
        const double d = i > 50 ? i - 50 : 0;
        const double v = std::min(d / 100 * 255, 255.0);
        ASSERT_EQ(a.curves[i], static_cast<int>(v)) << i;
    }
}

TEST(RgbCurve, CallerCurvesAreTheStartingPointWithFlag1)
{
    RgbArgs a;
    for (int i = 0; i < 768; ++i)
        a.curves[i] = static_cast<uint8_t>(255 - (i & 255));
    a.Build(1 | 2);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(a.curves[i], 255 - i);
}

TEST(RgbCurve, SettingsWithoutAFiniteResultGiveDefinedCurves)
{
    // gamma 0 and below: no gamma change
    RgbArgs g;
    g.gamma[0] = 0;
    g.gamma[1] = -100;
    g.Build(2);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(g.curves[i], i);
        ASSERT_EQ(g.curves[256 + i], i);
    }
    // contrast 101: infinitely steep around the pivot 127.5, also with contrast -100's zero factor
    RgbArgs c;
    c.contrast[0] = 101;
    c.Build(2);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(c.curves[i], i <= 127 ? 0 : 255) << i;
    RgbArgs z;
    z.gamma[0] = -1;
    z.contrast[0] = -100; // factor 0: everything at the pivot
    z.Build(2);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(z.curves[i], 127) << i;
    // level mode with equal black and white levels: a threshold at the black level
    RgbArgs t;
    t.brightness[0] = 100;
    t.contrast[0] = 100;
    t.minLevel[1] = 30;
    t.maxLevel[1] = 30;
    t.Build(4);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(t.curves[i], i <= 100 ? 0 : 255) << i;
        ASSERT_EQ(t.curves[256 + i], 30) << i;
    }
}

TEST(RgbCurve, SixteenBitFormUsesTheFullScale)
{
    int32_t gamma[3] = {100, 100, 50}, brightness[3] = {0, 100, 0}, contrast[3] = {0, 0, 0};
    int32_t minLevel[3] = {0, 0, 0}, maxLevel[3] = {70000, 65535, 65535};
    std::vector<uint16_t> curves(3 * 65536);
    EXPECT_EQ(CreateRGBCurve16(2, gamma, brightness, contrast, minLevel, maxLevel, curves.data()), 2u);
    EXPECT_EQ(maxLevel[0], 65535);
    for (int i = 0; i < 65536; i += 257)
        ASSERT_EQ(curves[i], i);
    EXPECT_EQ(curves[65536 + 0], 65535); // brightness 100 adds the full scale
    const double mid = ((std::pow(32768 / 65535.0, 2.0) * 65535 + 0.0) - 32767.5) * 1.0 + 32767.5;
    EXPECT_EQ(curves[2 * 65536 + 32768], static_cast<int>(mid));
    EXPECT_EQ(curves[2 * 65536 + 32768], 16384);
}

} // namespace
