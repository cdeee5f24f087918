// Whole jobs as the filter builds them: conversion, pixel-to-line, output
// adjust, screening and line output, with the filter's own adjust records.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "core_env.h"
#include "kmv_adjust.h"
#include "color/color_adjust.h"
#include "core/kmv_internal.h"

using jomvptest::SlotNames;

namespace {

using Names = std::vector<std::string>;
using Ink = std::array<long, 4>;

enum { kBlack, kCyan, kMagenta, kYellow };
enum { kHigh, kMid, kLow };

// The filter's page options that reach the adjust record.
struct PageOptions {
    int density[4][3] = {}; // [K, C, M, Y][High, Mid, Low], levels -3..+3
    int brightness = 0;
    int contrast[4] = {}, chroma[4] = {};
};

// The filter's adjust record of a page: flag 8 when a density level is set, flag 4 with a
// brightness, the brightness in all four objects, density codes packed High, Mid, Low per
// colour in K, C, M, Y order.
AdjustSetRecord FilterRecord(const PageOptions& o, bool colourPage)
{
    static constexpr int kDensityCode[7] = {1, 2, 3, 0, 4, 5, 6}; // levels -3..+3
    AdjustSetRecord r{};
    bool density = false;
    for (int c = 0; c < 4; ++c)
        for (int s = 0; s < 3; ++s)
            density |= (colourPage || c == kBlack) && o.density[c][s] != 0;
    r.AdjustFlag = (density ? 8 : 0) + (o.brightness != 0 ? 4 : 0);
    for (int k = 0; k < 4; ++k) {
        r.AdjBrightness[k] = o.brightness;
        r.AdjContrast[k] = o.contrast[k];
        r.AdjChromat[k] = o.chroma[k];
    }
    if (density)
        for (int c = 0; c < 4; ++c) {
            if (!colourPage && c != kBlack)
                continue;
            auto code = [&](int s) { return kDensityCode[o.density[c][s] + 3]; };
            r.AdjBalanceCMYK[c] = (code(kHigh) << 8) | (code(kMid) << 4) | code(kLow);
        }
    return r;
}

// Ink of every output channel in the captured lines: the screened level of every pixel.
Ink InkOf(const HalftoneInfo& ht, const std::vector<jomvptest::OutLine>& lines)
{
    Ink ink{};
    const int p = ht.bitsPerPixel;
    for (const jomvptest::OutLine& line : lines)
        for (int c = 0; c < ht.channels; ++c)
            for (int x = line.left; x < line.right; ++x)
                for (int b = 0; b < ht.planeBits[c]; ++b) {
                    const uint8_t* plane = line.data.data() + (ht.firstPlane[c] + b) * ht.planeStride;
                    const int bit = x * p;
                    const int v = (plane[bit / 8] >> (8 - p - bit % 8)) & ((1 << p) - 1);
                    ink[c] += static_cast<long>(v) << ((ht.planeBits[c] - b - 1) * p);
                }
    return ink;
}

constexpr int kWidth = 256, kLines = 48;

// Settings of the filter's pages (600 dpi, default screen, no data path).
HTSettings PageSettings(bool colourPage)
{
    HTSettings s = colourPage ? jomvptest::Settings(0, kWidth, KMV_COLOR_RGB, KMV_COLOR_CMYK, 0x44)
                              : jomvptest::Settings(0, kWidth, KMV_COLOR_GRAY, KMV_COLOR_KEY, 0x44);
    s.HTQualityY = 1;
    s.HTLevels = colourPage ? 2222 : 2;
    s.HTFormat = colourPage ? 2 : 0;
    return s;
}

// A page of ramps: neutral grays and three colour ramps, so every channel has light,
// middle and dark levels.
std::vector<uint8_t> PageLine(int y, bool colourPage)
{
    std::vector<uint8_t> line;
    for (int x = 0; x < kWidth; ++x) {
        const uint8_t v = static_cast<uint8_t>(x), w = static_cast<uint8_t>(255 - x);
        if (!colourPage) {
            line.push_back(y % 2 ? v : static_cast<uint8_t>((x * 3 + y) & 255));
            continue;
        }
        const std::array<uint8_t, 3> px[4] = {{v, v, v}, {v, 128, w}, {w, v, 128}, {128, w, v}};
        line.insert(line.end(), px[y % 4].begin(), px[y % 4].end());
    }
    return line;
}

struct PageResult {
    Ink ink;
    Names slots;
    int lines;
};

// One page through one job: set-up as the filter does it, every line, then the job's end.
PageResult RunPage(const PageOptions& o, bool colourPage)
{
    HTSettings s = PageSettings(colourPage);
    const int job = InitKMVCMS(&s);
    EXPECT_GE(job, 0);
    const AdjustSetRecord r = FilterRecord(o, colourPage);
    EXPECT_EQ(StartAdjustJob(job, &r), job);
    EXPECT_EQ(CreateKMVCMS(job), job);
    PageResult result{{}, SlotNames(job), 0};
    const HalftoneInfo* ht = KmvJob(job)->halftoneRec;
    EXPECT_NE(ht, nullptr);
    if (ht == nullptr)
        return result;
    jomvptest::ResetCapture(0, static_cast<size_t>(ht->outSize));
    for (int y = 0; y < kLines; ++y) {
        std::vector<uint8_t> line = PageLine(y, colourPage);
        KMVCMS(job, line.data(), nullptr, 1, y);
    }
    const std::vector<jomvptest::OutLine>& lines = jomvptest::Captured(0).lines;
    result.ink = InkOf(*ht, lines);
    result.lines = static_cast<int>(lines.size());
    EXPECT_GT(EndKMVCMS(job), 0);
    return result;
}

TEST(AdjustWholeJob, ColourPageStagesSitAroundConversionAndPacking)
{
    PageOptions o;
    o.brightness = 25;
    o.density[kCyan][kHigh] = 3;
    const PageResult r = RunPage(o, true);
    EXPECT_EQ(r.slots, (Names{"AdjustRGB2HSL", "DEFRGB2CMYK", "Buffer2LineCMYK", "AdjustBalancePrnt",
                              "ScreenBit2ShiftCMYK", "BitToDevice"}));
    EXPECT_EQ(r.lines, kLines);
    EXPECT_EQ(RunPage(PageOptions{}, true).slots,
              (Names{"DEFRGB2CMYK", "Buffer2LineCMYK", "ScreenBit2ShiftCMYK", "BitToDevice"}));
}

TEST(AdjustWholeJob, DensityOptionsMoveOnlyTheirChannelInTheirDirection)
{
    // The built-in conversion (no data path) puts no black on a colour page: the black
    // density is shown on the gray page below.
    const PageResult base = RunPage(PageOptions{}, true);
    for (int c = 0; c < 3; ++c)
        ASSERT_GT(base.ink[c], 0) << "the page has no ink in channel " << c;
    // Output plane order is C, M, Y, K; the options name K, C, M, Y.
    const int plane[4] = {3, 0, 1, 2};
    struct Case { int colour, step, level; };
    const Case cases[] = {
        {kCyan, -1, 3},    {kCyan, kLow, -2},    {kCyan, kHigh, 1},  {kMagenta, -1, -3},
        {kMagenta, kMid, 2}, {kYellow, -1, 1},   {kYellow, kHigh, -3}, {kYellow, kLow, 3},
    };
    for (const Case& c : cases) {
        PageOptions o;
        for (int s = 0; s < 3; ++s)
            if (c.step < 0 || s == c.step)
                o.density[c.colour][s] = c.level;
        const PageResult r = RunPage(o, true);
        const int moved = plane[c.colour];
        for (int p = 0; p < 4; ++p) {
            if (p != moved)
                EXPECT_EQ(r.ink[p], base.ink[p]) << "colour " << c.colour << " plane " << p;
            else if (c.level > 0)
                EXPECT_GT(r.ink[p], base.ink[p]) << "colour " << c.colour << " step " << c.step;
            else
                EXPECT_LT(r.ink[p], base.ink[p]) << "colour " << c.colour << " step " << c.step;
        }
    }
}

TEST(AdjustWholeJob, BrightnessLightensOrDarkensEveryChannel)
{
    const PageResult base = RunPage(PageOptions{}, true);
    for (int brightness : {50, -50}) {
        PageOptions o;
        o.brightness = brightness;
        const PageResult r = RunPage(o, true);
        long total = 0, baseTotal = 0;
        for (int p = 0; p < 3; ++p) {
            total += r.ink[p];
            baseTotal += base.ink[p];
            if (brightness > 0)
                EXPECT_LE(r.ink[p], base.ink[p]) << "plane " << p;
            else
                EXPECT_GE(r.ink[p], base.ink[p]) << "plane " << p;
        }
        if (brightness > 0)
            EXPECT_LT(total, baseTotal * 9 / 10);
        else
            EXPECT_GT(total, baseTotal * 11 / 10);
    }
}

TEST(AdjustWholeJob, GrayPageTakesOnlyTheBlackDensity)
{
    const PageResult base = RunPage(PageOptions{}, false);
    ASSERT_GT(base.ink[0], 0);
    PageOptions darker;
    darker.density[kBlack][kMid] = 3;
    darker.density[kCyan][kMid] = -3; // not read on a gray page
    const PageResult d = RunPage(darker, false);
    EXPECT_EQ(d.slots, (Names{"DEFGray2Key", "Buffer2LineKey", "AdjustBalancePrnt", "ScreenBit2ShiftKey",
                              "BitToDevice"}));
    EXPECT_GT(d.ink[0], base.ink[0]);
    PageOptions cyanOnly;
    cyanOnly.density[kCyan][kMid] = 3;
    EXPECT_EQ(RunPage(cyanOnly, false).ink[0], base.ink[0]);
    PageOptions lighter;
    lighter.brightness = 40;
    EXPECT_LT(RunPage(lighter, false).ink[0], base.ink[0]);
}

} // namespace

namespace {

// The filter's four line-phase jobs of one page, set up on this thread, run on four threads
// at once: each phase gives the same output as when it runs alone.
TEST(AdjustWholeJob, FourPhaseJobsOnFourThreadsConcurrent)
{
    PageOptions o;
    o.brightness = 30;
    o.density[kMagenta][kMid] = 2;
    o.density[kYellow][kLow] = -3;
    const AdjustSetRecord r = FilterRecord(o, true);

    auto build = [&](int k) {
        HTSettings s = jomvptest::Settings(k, kWidth, KMV_COLOR_RGB, KMV_COLOR_CMYK, 0x44);
        s.HTQualityY = 1;
        const int job = InitKMVCMS(&s);
        EXPECT_GE(job, 0);
        return job;
    };
    auto start = [&](int job) {
        EXPECT_EQ(StartAdjustJob(job, &r), job);
        EXPECT_EQ(CreateKMVCMS(job), job);
    };
    auto run = [](int job, int k) {
        for (int y = k; y < kLines; y += 4) {
            std::vector<uint8_t> line = PageLine(y, true);
            KMVCMS(job, line.data(), nullptr, 1, y / 4);
        }
    };

    Ink alone[4];
    for (int k = 0; k < 4; ++k) {
        const int job = build(k);
        start(job);
        const HalftoneInfo* ht = KmvJob(job)->halftoneRec;
        ASSERT_NE(ht, nullptr);
        jomvptest::ResetCapture(k, static_cast<size_t>(ht->outSize));
        run(job, k);
        alone[k] = InkOf(*ht, jomvptest::Captured(k).lines);
        EndKMVCMS(job);
    }

    int jobs[4];
    for (int k = 0; k < 4; ++k)
        jobs[k] = build(k);
    for (int k = 0; k < 4; ++k)
        start(jobs[k]);
    for (int k = 0; k < 4; ++k)
        jomvptest::ResetCapture(k, static_cast<size_t>(KmvJob(jobs[k])->halftoneRec->outSize));
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back(run, jobs[k], k);
    for (auto& t : threads)
        t.join();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(InkOf(*KmvJob(jobs[k])->halftoneRec, jomvptest::Captured(k).lines), alone[k]) << k;
        EXPECT_EQ(jomvptest::Captured(k).lines.size(), static_cast<size_t>(kLines / 4));
    }
    for (int k = 0; k < 4; ++k)
        EndKMVCMS(jobs[k]);
}

} // namespace

namespace {

// With the global record set, every job built afterwards takes it: job 0 and the others,
// with or without a record of their own.
TEST(AdjustWholeJob, GlobalRecordGivesEveryLaterBuildItsInputStages)
{
    AdjustSetRecord global{};
    global.AdjustFlag = 4 | 64;
    global.AdjBrightness[1] = 40;
    EXPECT_EQ(StartColorAdjust(&global), 68);
    int jobs[3];
    for (int k = 0; k < 3; ++k) {
        HTSettings s = PageSettings(true);
        jobs[k] = InitKMVCMS(&s);
        ASSERT_GE(jobs[k], 0);
    }
    AdjustSetRecord own{};
    own.AdjustFlag = 8;
    StartAdjustJob(jobs[2], &own);
    for (int job : jobs) {
        EXPECT_EQ(CreateKMVCMS(job), job);
        EXPECT_EQ(SlotNames(job), (Names{"AdjustRGB2HSL", "AdjustGamma", "DEFRGB2CMYK", "Buffer2LineCMYK",
                                         "ScreenBit2ShiftCMYK", "BitToDevice"}))
            << job;
        EXPECT_EQ(KmvJob(job)->adjustRec->brightness[1], 40 - 510);
    }
    AdjustSetRecord none{};
    StartColorAdjust(&none);
    HTSettings s = PageSettings(true);
    const int later = InitKMVCMS(&s);
    EXPECT_EQ(CreateKMVCMS(later), later);
    EXPECT_EQ(SlotNames(later).front(), "DEFRGB2CMYK");
    for (int job : jobs)
        EndKMVCMS(job);
    EndKMVCMS(later);
}

} // namespace
