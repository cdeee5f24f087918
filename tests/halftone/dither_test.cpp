// Ordered dither: the tables (sizes, dot order, order-to-threshold curves), the job's
// matrices, and OrderDither's output for fixed thresholds, full and empty ink, the row cycle,
// seven-channel jobs and one-byte pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "halftone_env.h"

using namespace jomvptest;

namespace {

TEST(DitherTables, SizesAndDotOrder)
{
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(StandardDitherInfo[i], 256u) << i;
    std::vector<int> count(1024, 0);
    for (int i = 0; i < 256 * 256; ++i) {
        ASSERT_LT(ScreenC[i], 1024u) << i;
        count[ScreenC[i]] += 1;
    }
    for (int v = 0; v < 1024; ++v)
        EXPECT_EQ(count[v], 64) << v;
}

TEST(DitherTables, CurvesRiseThroughTheGivenSamples)
{
    const int samples[4][3] = {{119, 185, 227}, {140, 204, 237}, {106, 175, 214}, {165, 233, 250}};
    const int ends[4] = {254, 254, 254, 255};
    for (int k = 0; k < 4; ++k) {
        const uint8_t* f = CMYKTRC1 + 1024 * k;
        EXPECT_EQ(f[0], 0) << k;
        EXPECT_EQ(f[1], 0) << k; // the lowest orders would print on a sample of 0
        EXPECT_EQ(f[256], samples[k][0]) << k;
        EXPECT_EQ(f[512], samples[k][1]) << k;
        EXPECT_EQ(f[768], samples[k][2]) << k;
        EXPECT_EQ(f[1023], ends[k]) << k;
        for (int o = 1; o < 1024; ++o)
            ASSERT_GE(f[o], f[o - 1]) << k << " " << o;
    }
    // Cyan, magenta and black are concave: no point lies more than rounding below a chord.
    for (int k : {0, 1, 3}) {
        const uint8_t* f = CMYKTRC1 + 1024 * k;
        for (int d : {1, 7, 64, 200})
            for (int o = d; o + d < 1024; ++o)
                ASSERT_GE(2 * f[o] + 2, f[o - d] + f[o + d]) << k << " " << o << " " << d;
        // Steepest at the low end: each quarter rises less than the one before.
        EXPECT_GT(f[256] - f[0], f[512] - f[256]);
        EXPECT_GT(f[512] - f[256], f[768] - f[512]);
        EXPECT_GT(f[768] - f[512], f[1023] - f[768]);
    }
}

JobSpec DitherSpec(int colour, int levels, int format, int width, uint32_t method = 0x20)
{
    JobSpec s;
    s.colorIn = s.colorOut = colour;
    s.levels = levels;
    s.format = format;
    s.qualityX = 1;
    s.method = method;
    s.width = width;
    return s;
}

TEST(DitherSetup, MatricesFromTheOrderAndTheCurves)
{
    Job job;
    MakeJob(job, DitherSpec(KMV_COLOR_CMYK, 2222, 2, 16));
    ASSERT_GE(job.created, 0);
    EXPECT_EQ(ScreeningSlot(job.handle), "OrderDither");
    const DitherInfo* d = job.info()->ditherRec;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->lineCount, 0u);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(d->bitCode[k], 0x80 >> k);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(d->tileGeometry[2 * c], 256);
        EXPECT_EQ(d->tileGeometry[2 * c + 1], 256);
        // Element (y, x) is the curve of the channel's colour at the order of (y, x); a
        // threshold 0 is 1, so that white never prints.
        std::map<uint32_t, int> byOrder;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const uint32_t order = ScreenC[x * 256 + y];
                const int want = std::max<int>(1, CMYKTRC1[c * 1024 + order]);
                ASSERT_EQ(d->matrices[c][y * 256 + x], want) << c << " " << y << " " << x;
                byOrder[order] = want;
            }
        // One dot order for all four: the thresholds rise with the order in every matrix.
        int last = 0;
        for (const auto& [order, t] : byOrder) {
            EXPECT_GE(t, last) << c << " " << order;
            last = t;
        }
    }
    job.End();
    // A gray job dithers with the black curve.
    MakeJob(job, DitherSpec(KMV_COLOR_GRAY, 2, 0, 16));
    ASSERT_GE(job.created, 0);
    d = job.info()->ditherRec;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(d->matrices[0][y * 256 + x], std::max<int>(1, CMYKTRC1[3 * 1024 + ScreenC[x * 256 + y]]));
    job.End();
}

TEST(OrderDither, PlainThresholdPrintsTheSamplesFromIt)
{
    JobSpec s = DitherSpec(KMV_COLOR_KEY, 2, 0, 256);
    s.mediaI = 5;
    s.mediaO = 0;
    s.qualityY = 128;
    Job job;
    MakeJob(job, s);
    ASSERT_GE(job.created, 0);
    std::vector<uint8_t> ramp(256);
    for (int x = 0; x < 256; ++x)
        ramp[x] = static_cast<uint8_t>((x * 37 + 11) & 0xFF);
    for (int y = 0; y < 3; ++y)
        job.Push(ramp, y);
    ASSERT_EQ(Lines(0).size(), 3u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 256; ++x)
            EXPECT_EQ(Pixel1(Lines(0)[y].data.data(), x), ramp[x] >= 128 ? 1 : 0) << y << " " << x;
    job.End();
}

TEST(OrderDither, FullInkAlwaysPrintsAndWhiteNever)
{
    constexpr int kWidth = 300;
    Job job;
    MakeJob(job, DitherSpec(KMV_COLOR_CMYK, 2222, 2, kWidth));
    ASSERT_GE(job.created, 0);
    const int stride = job.ht()->planeStride;
    for (int y = 0; y < 260; ++y) {
        const uint8_t v = (y & 1) ? 255 : 0;
        job.Push(std::vector<uint8_t>(4 * kWidth, v), y);
        const std::vector<uint8_t>& out = Lines(0).back().data;
        for (int c = 0; c < 4; ++c)
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(Pixel1(out.data() + c * stride, x), v == 255 ? 1 : 0) << y << " " << c << " " << x;
    }
    job.End();
}

TEST(OrderDither, LineTwoHundredFiftySixRepeatsRowZero)
{
    constexpr int kWidth = 520; // more than one matrix width: the columns wrap too
    Job job;
    MakeJob(job, DitherSpec(KMV_COLOR_KEY, 2, 0, kWidth));
    ASSERT_GE(job.created, 0);
    std::vector<uint8_t> line(kWidth);
    for (int x = 0; x < kWidth; ++x)
        line[x] = static_cast<uint8_t>(60 + x % 140);
    for (int y = 0; y < 258; ++y)
        job.Push(line, y);
    ASSERT_EQ(Lines(0).size(), 258u);
    EXPECT_EQ(Lines(0)[256].data, Lines(0)[0].data);
    EXPECT_EQ(Lines(0)[257].data, Lines(0)[1].data);
    EXPECT_NE(Lines(0)[1].data, Lines(0)[0].data);
    // Each pixel against the matrix of its column and row.
    const DitherInfo* d = job.info()->ditherRec;
    for (int y : {0, 1, 255, 256})
        for (int x = 0; x < kWidth; ++x)
            EXPECT_EQ(Pixel1(Lines(0)[y].data.data(), x), line[x] >= d->matrices[0][(y % 256) * 256 + x % 256] ? 1 : 0)
                << y << " " << x;
    EXPECT_EQ(d->lineCount, 258u);
    job.End();
}

TEST(OrderDither, SevenChannelsWriteEachPlaneOnce)
{
    constexpr int kWidth = 64;
    Job job;
    MakeJob(job, DitherSpec(KMV_COLOR_CMYKCMY, 2222222, 1, kWidth));
    ASSERT_GE(job.created, 0);
    const HalftoneInfo* ht = job.ht();
    ASSERT_EQ(ht->planes, 7);
    const DitherInfo* d = job.info()->ditherRec;
    // Channels 0 to 2 mid-tone, 3 empty, 4 to 6 full.
    const uint8_t samples[7] = {200, 120, 90, 0, 255, 255, 255};
    std::vector<uint8_t> line(7 * kWidth);
    for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 7; ++c)
            line[7 * x + c] = samples[c];
    job.Push(line, 0);
    ASSERT_EQ(Lines(0).size(), 1u);
    for (int c = 0; c < 7; ++c) {
        const uint8_t* plane = Lines(0)[0].data.data() + ht->firstPlane[c] * ht->planeStride;
        for (int x = 0; x < kWidth; ++x)
            EXPECT_EQ(Pixel1(plane, x), samples[c] >= d->matrices[c][x] ? 1 : 0) << c << " " << x;
    }
    job.End();
}

TEST(OrderDither, OneBytePixels)
{
    constexpr int kWidth = 40;
    Bare job(DitherSpec(KMV_COLOR_KEY, 2, 0, kWidth, 0x820));
    ASSERT_GT(job.result, 0);
    std::vector<uint8_t> line(kWidth);
    for (int x = 0; x < kWidth; ++x)
        line[x] = static_cast<uint8_t>(x * 6);
    const std::vector<uint8_t> out = job.Run(OrderDither, line);
    ASSERT_EQ(out.size(), static_cast<size_t>(kWidth));
    const DitherInfo* d = job.info()->ditherRec;
    for (int x = 0; x < kWidth; ++x)
        EXPECT_EQ(out[x], line[x] >= d->matrices[0][x] ? 0x01 : 0x00) << x;
}

TEST(DitherSetup, ChannelsWithoutAPlaneAreRefused)
{
    // Six channels on the four-plane layout: channels 4 and 5 have no plane.
    Job job;
    MakeJob(job, DitherSpec(KMV_COLOR_CMYKCM, 222222, 2, 16));
    ASSERT_GE(job.handle, 0);
    EXPECT_EQ(job.created, KMV_DITHER_ERR_LAYOUT);
    job.End();
}

} // namespace
