// Colour-removal range analysis and the two-class histogram thresholds, called
// as a scanner host calls them. Expected values are worked out by hand from the
// statistics of the fixtures, or come from OpenCV's Otsu threshold.
#include "kmv_analysis.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// An RGB sample image (one row) of the given colours, each repeated count times.
std::vector<uint8_t> RgbImage(std::initializer_list<std::pair<Rgb, int>> colours)
{
    std::vector<uint8_t> image;
    for (const auto& [c, n] : colours)
        for (int i = 0; i < n; i++)
            image.insert(image.end(), {c.r, c.g, c.b});
    return image;
}

struct Range {
    int ok;
    int32_t r, g, b, t;
};

Range Analyse(const std::vector<uint8_t>& image, int width, int height, int type)
{
    Range out{0, -7, -7, -7, -7};
    out.ok = ColorRemoveRange(image.data(), width, height, type, &out.r, &out.g, &out.b, &out.t);
    return out;
}

void ExpectRange(const Range& got, const Range& want, const std::string& what = "")
{
    EXPECT_EQ(got.ok, want.ok) << what;
    EXPECT_EQ(got.r, want.r) << what;
    EXPECT_EQ(got.g, want.g) << what;
    EXPECT_EQ(got.b, want.b) << what;
    EXPECT_EQ(got.t, want.t) << what;
}

Range AnalyseRgb(const std::vector<uint8_t>& image)
{
    return Analyse(image, static_cast<int>(image.size() / 3), 1, 2);
}

std::array<int32_t, 256> Histogram(std::initializer_list<std::pair<int, int>> bins)
{
    std::array<int32_t, 256> h{};
    for (const auto& [level, count] : bins)
        h[level] = count;
    return h;
}

TEST(ColorRemoveRange, GrayTwoEqualPopulationsGiveTheUpperLevelWithZeroTolerance)
{
    std::vector<uint8_t> image(40, 50);
    std::fill(image.begin() + 20, image.end(), 200);
    const Range got = Analyse(image, 8, 5, 1);
    ExpectRange(got, {1, 3200, 3200, 3200, 0});
}

TEST(ColorRemoveRange, GrayUniformKeepsTheCallersValuesAndCopiesReferenceR)
{
    std::vector<uint8_t> image(30, 100);
    const Range got = Analyse(image, 6, 5, 1);
    ExpectRange(got, {1, -7, -7, -7, -7});
}

TEST(ColorRemoveRange, SixteenBitGrayIsCountedByItsHighByte)
{
    // High bytes 50 and 200; the low bytes (255 and 0) would give another split.
    std::vector<uint16_t> samples(40, 0x32FF);
    std::fill(samples.begin() + 20, samples.end(), uint16_t{0xC800});
    std::vector<uint8_t> image(samples.size() * 2);
    memcpy(image.data(), samples.data(), image.size());
    const Range got = Analyse(image, 40, 1, 11);
    EXPECT_EQ(got.r, 3200);
    EXPECT_EQ(got.t, 0);
}

TEST(ColorRemoveRange, SixteenBitRgbIsCountedByItsHighByte)
{
    std::vector<uint16_t> samples;
    for (int i = 0; i < 20; i++)
        samples.insert(samples.end(), {0xC8FF, 0x9600, 0x64AA});
    std::vector<uint8_t> image(samples.size() * 2);
    memcpy(image.data(), samples.data(), image.size());
    const Range got = Analyse(image, 20, 1, 12);
    ExpectRange(got, {1, 3200, 2400, 1600, 0});
}

TEST(ColorRemoveRange, FlatColourWithEmptyRefinementKeepsTheFirstEstimate)
{
    // Every conditional spread is 0, so the open refinement ranges hold no pixel.
    const Range got = AnalyseRgb(RgbImage({{{200, 150, 100}, 30}, {{10, 20, 30}, 2}, {{40, 50, 60}, 1}}));
    ExpectRange(got, {1, 3200, 2400, 1600, 0});
}

// Each single consistency test, worked out by hand: conditional means equal the
// modes for the two channels of the test (spreads 0); the third channel's peak
// belongs to two other colours (mean 125, spread 95), which fails the other tests
// (23750 against 18051). The first estimate of each flag is distinct; its spreads
// are 0, so it stands as the result.
struct FlagCase {
    const char* name;
    std::vector<uint8_t> image;
    Range expected;
};

TEST(ColorRemoveRange, EachConsistencyTestSelectsItsOwnEstimate)
{
    const FlagCase cases[] = {
        {"RG gives 6: R = M0, G = M2, B = (M4 + M5) / 2",
         RgbImage({{{100, 100, 200}, 10}, {{30, 220, 50}, 6}, {{220, 30, 50}, 6}}), {1, 1600, 1600, 3200, 0}},
        {"RB gives 5: R = M1, G = (M2 + M3) / 2, B = M4",
         RgbImage({{{100, 200, 100}, 10}, {{30, 50, 220}, 6}, {{220, 50, 30}, 6}}), {1, 1600, 3200, 1600, 0}},
        {"GB gives 3: R = (M0 + M1) / 2, G = M3, B = M5",
         RgbImage({{{200, 100, 100}, 10}, {{50, 30, 220}, 6}, {{50, 220, 30}, 6}}), {1, 3200, 1600, 1600, 0}},
    };
    for (const FlagCase& c : cases) {
        ExpectRange(AnalyseRgb(c.image), c.expected, c.name);
    }
}

TEST(ColorRemoveRange, TwoPassingTestsGiveFlagSeven)
{
    // Modes R 0, G 200, B 100 (tie of 0 and 100: the higher level). By hand:
    // M = 0, 0, 133.3, 66.7, 50, 25; S = 0, 0, 94.28, 94.28, 50, 43.30.
    // RG: 5069 < 11390 passes; RB: 6944 < 11390 passes; GB: 23403 < 10764 fails.
    // Flag 7: estimate (0, 100, 37.5), spreads (0, 94.28, 50); the refinement is
    // empty (spread 0 in R), so tolerance = 16 sqrt(80000/9 + 2500) = 1707.4997.
    const Range got = AnalyseRgb(RgbImage({{{0, 200, 100}, 1}, {{0, 200, 0}, 3}, {{0, 0, 100}, 2}}));
    ExpectRange(got, {1, 0, 1600, 600, 1707});
}

TEST(ColorRemoveRange, NoConsistentPeaksFallsBackToTheStrongestChannel)
{
    // Each channel's peak belongs to another colour; R has the highest peak (14).
    // Estimate (m_R, M2, M4) = (200, 10.5, 20.5), spreads 0.5 each; the open ranges
    // around 10.5 and 20.5 hold no level, so the estimate stands:
    // tolerance = 16 sqrt(0.75) = 13.86.
    const Range got = AnalyseRgb(RgbImage({{{200, 10, 20}, 7},
                                           {{200, 11, 21}, 7},
                                           {{20, 200, 30}, 6},
                                           {{21, 200, 31}, 6},
                                           {{40, 30, 200}, 5},
                                           {{41, 31, 200}, 5}}));
    ExpectRange(got, {0, 3200, 168, 328, 14});
}

TEST(ColorRemoveRange, RefinementMeasuresTheClusterAroundTheEstimate)
{
    // Levels 99, 100, 101 weighted 1, 2, 1 in each channel independently: every
    // conditional has mean 100 and spread sqrt(0.5); the refinement keeps the pixels
    // whose other two channels are 100, again with spread sqrt(0.5).
    std::vector<uint8_t> image;
    const int weight[3] = {1, 2, 1};
    for (int r = 0; r < 3; r++)
        for (int g = 0; g < 3; g++)
            for (int b = 0; b < 3; b++)
                for (int n = 0; n < weight[r] * weight[g] * weight[b]; n++)
                    image.insert(image.end(), {uint8_t(99 + r), uint8_t(99 + g), uint8_t(99 + b)});
    // Outliers (99, 100, 130) shift the statistics conditioned on G's peak (and so
    // the first estimate of B), but R 99 lies outside R's refinement range.
    for (int n = 0; n < 3; n++)
        image.insert(image.end(), {99, 100, 130});
    const Range got = AnalyseRgb(image);
    EXPECT_EQ(got.ok, 1);
    EXPECT_EQ(got.r, 1600);
    EXPECT_EQ(got.g, 1600);
    EXPECT_EQ(got.b, 1600);
    // 16 sqrt(3 x 0.5) = 19.6
    EXPECT_EQ(got.t, 20);
}

TEST(ColorRemoveRange, BadInputWritesNothing)
{
    std::vector<uint8_t> image(300, 100);
    int32_t r = -7, g = -7, b = -7, t = -7;
    EXPECT_EQ(ColorRemoveRange(nullptr, 10, 10, 2, &r, &g, &b, &t), 0);
    EXPECT_EQ(ColorRemoveRange(image.data(), 0, 10, 2, &r, &g, &b, &t), 0);
    EXPECT_EQ(ColorRemoveRange(image.data(), 10, -1, 2, &r, &g, &b, &t), 0);
    EXPECT_EQ(ColorRemoveRange(image.data(), 100000, 100000, 2, &r, &g, &b, &t), 0);
    EXPECT_EQ(ColorRemoveRange(image.data(), 10, 10, 2, nullptr, &g, &b, &t), 0);
    EXPECT_EQ(r, -7);
    EXPECT_EQ(g, -7);
    EXPECT_EQ(b, -7);
    EXPECT_EQ(t, -7);
}

TEST(HistogramThresholds, OtsuBetweenClassMatchesOpenCvAtAUniqueOptimum)
{
    std::mt19937 rng(22);
    for (int trial = 0; trial < 20; trial++) {
        // Two noisy populations with random centres, spreads and sizes.
        std::uniform_int_distribution<int> centre(20, 235), spread(3, 30), size(200, 2000);
        // One sample of every level: no empty bin, so no run of equal splits.
        std::vector<uint8_t> pixels;
        for (int level = 0; level < 256; level++)
            pixels.push_back(static_cast<uint8_t>(level));
        for (int pop = 0; pop < 2; pop++) {
            std::normal_distribution<double> level(centre(rng), spread(rng));
            const int n = size(rng);
            for (int i = 0; i < n; i++)
                pixels.push_back(static_cast<uint8_t>(std::clamp(level(rng), 0.0, 255.0)));
        }
        std::array<int32_t, 256> h{};
        for (uint8_t v : pixels)
            h[v]++;
        cv::Mat src(1, static_cast<int>(pixels.size()), CV_8UC1, pixels.data()), dst;
        const double expected = cv::threshold(src, dst, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        int32_t t = -1;
        EXPECT_EQ(MinWithinGroup_OTUS2(h.data(), static_cast<int32_t>(pixels.size()), &t), static_cast<int>(expected))
            << "trial " << trial;
        EXPECT_EQ(t, static_cast<int>(expected));
    }
}

TEST(HistogramThresholds, SplitFunctionsOnTwoSeparatedLevels)
{
    // Levels 50 and 200, 10 each: every split t in 50..199 is perfect.
    const auto h = Histogram({{50, 10}, {200, 10}});
    int32_t t = -1;
    EXPECT_EQ(MinWithinGroup_OTUS2(h.data(), 20, &t), 199) << "ties: the last t";
    t = -1;
    EXPECT_EQ(MinWithinGroup_OTUS1(h.data(), 20, &t), 50) << "the first minimum";
    t = -1;
    EXPECT_EQ(MinWithinGroup_OTUS_Orrin(h.data(), 20, &t), 50);
    t = -1;
    EXPECT_EQ(MinWithinGroup_OTUS_Weight(h.data(), 20, &t), 50);
    int32_t mean = -1, spread = -1;
    EXPECT_EQ(MinWithinGroup_OTUS_Range(h.data(), 20, &mean, &spread), 3200);
    EXPECT_EQ(spread, 0);
}

TEST(HistogramThresholds, UpperClassSpreadIsOverTheWholeCount)
{
    // Lower class 10 x level 0; upper 5 x 100 and 5 x 110: mean 105, sum of
    // squares 250 over 20 samples: spread 16 sqrt(12.5) = 56.57.
    const auto h = Histogram({{0, 10}, {100, 5}, {110, 5}});
    int32_t mean = -1, spread = -1;
    EXPECT_EQ(MinWithinGroup_OTUS_Range(h.data(), 0, &mean, &spread), 1680);
    EXPECT_EQ(spread, 57);
}

TEST(HistogramThresholds, NoSplitLeavesTheCallersThreshold)
{
    const auto one = Histogram({{80, 25}});
    const std::array<int32_t, 256> empty{};
    for (const auto* h : {&one, &empty}) {
        int32_t t = 77;
        EXPECT_EQ(MinWithinGroup_OTUS1(h->data(), 25, &t), 77);
        EXPECT_EQ(MinWithinGroup_OTUS2(h->data(), 25, &t), 77);
        EXPECT_EQ(MinWithinGroup_OTUS_Orrin(h->data(), 25, &t), 77);
        EXPECT_EQ(MinWithinGroup_OTUS_Weight(h->data(), 25, &t), 77);
        EXPECT_EQ(MinWithinGroup_OTUS2(h->data(), 0, &t), 77) << "no samples";
    }
    int32_t t = 77;
    EXPECT_EQ(MinWithinGroup_OTUS2(nullptr, 25, &t), 0);
    EXPECT_EQ(MinWithinGroup_OTUS1(one.data(), 25, nullptr), 0);
    EXPECT_EQ(t, 77);
}

} // namespace
