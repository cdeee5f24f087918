// Output scaling through its installer, its status switch and the chain driver: a job gets
// the scaler's slots and a capturing sink; lines go in as the stages before it leave them
// (output planes or the interleaved output line) and the sink records what comes out.
#include "core_env.h"
#include "core/kmv_core.h"
#include "kmv_scale.h"
#include "scan/scale_halve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace jomvptest;

namespace {

struct Out {
    std::vector<uint32_t> samples; // planar: plane after plane; interleaved: the line
    std::vector<uint8_t> tags;
};

struct Rig {
    int job = -1;
    bool planar = false, wide = false;
    int channels = 0, widthOut = 0;
    bool recording = true;
    bool scribble = false; // the sink overwrites the line it took, as a later stage may
    std::vector<Out> out;
};
Rig rig;

void CaptureSink(int job)
{
    SourceInfo* info = KmvJob(job);
    if (rig.recording) {
        Out o;
        const int n = rig.widthOut * rig.channels;
        for (int i = 0; i < n; i++) {
            if (rig.planar) {
                o.samples.push_back(info->outPlanes[i / rig.widthOut][i % rig.widthOut]);
            } else if (rig.wide)
                o.samples.push_back(reinterpret_cast<uint16_t*>(info->outBuffer)[i]);
            else
                o.samples.push_back(info->outBuffer[i]);
        }
        o.tags.assign(info->tagLine, info->tagLine + rig.widthOut);
        rig.out.push_back(o);
    }
    if (rig.scribble) {
        const size_t bytes = static_cast<size_t>(rig.widthOut) * rig.channels * (rig.wide ? 2 : 1);
        if (rig.planar)
            for (int c = 0; c < rig.channels; c++)
                memset(info->outPlanes[c], 0xEE, static_cast<size_t>(rig.widthOut));
        else
            memset(info->outBuffer, 0xEE, bytes);
    }
    info->curSlot = info->resumeSlot;
}

enum Layout { kPlanar, kInterleaved, kInterleaved16 };
const char* kLayoutName[] = {"planar", "interleaved", "interleaved16"};

class Scale : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = FreshDir();
        rig = Rig{};
    }
    void TearDown() override
    {
        rig.recording = false;
        if (rig.job >= 0) {
            EXPECT_GT(EndKMVCMS(rig.job), 0);
        }
        rig.job = -1;
    }
    static HTSettings Make(Layout layout, int width, int sx, int sy, bool interp)
    {
        const int code = layout == kPlanar ? KMV_COLOR_CMYK : layout == kInterleaved ? KMV_COLOR_RGB : KMV_COLOR_RGB16;
        uint32_t method = interp ? KMV_METHOD_INTERP_SCALE : 0;
        if (layout == kPlanar)
            method |= 0x40;
        HTSettings s = Settings(0, width, KMV_COLOR_RGB, code, method);
        s.HTScaleX = sx;
        s.HTScaleY = sy;
        return s;
    }
    // Creates the job, installs the scaler and closes the chain with the capturing sink.
    int Start(Layout layout, int width, int sx, int sy, bool interp)
    {
        HTSettings s = Make(layout, width, sx, sy, interp);
        rig.job = InitKMVCMS(&s);
        EXPECT_GE(rig.job, 0);
        SourceInfo* info = KmvJob(rig.job);
        delayBefore = info->lineDelay;
        const int r = StartScaleOutput(rig.job);
        if (r < 0)
            return r;
        rig.planar = layout == kPlanar;
        rig.wide = layout == kInterleaved16;
        rig.channels = ChannelNumber(s.HTColorO);
        rig.widthOut = static_cast<int>(static_cast<int64_t>(sx) * width / 10000);
        EXPECT_GT(KmvAppendSlot(info, CaptureSink, "Capture", -1), 0);
        info->endSlot = info->slotCount;
        info->slotCount = 0;
        return r;
    }
    // Puts one line (channel c of pixel x is samples[c][x]) where the stages before leave it.
    void Feed(const std::vector<std::vector<uint32_t>>& samples, const std::vector<uint8_t>& tags = {})
    {
        SourceInfo* info = KmvJob(rig.job);
        const int width = info->pixelsPerLine;
        for (int c = 0; c < rig.channels; c++)
            for (int x = 0; x < width; x++) {
                const uint32_t v = samples[c % samples.size()][x];
                if (rig.planar)
                    info->outPlanes[c][x] = static_cast<uint8_t>(v);
                else if (rig.wide)
                    reinterpret_cast<uint16_t*>(info->outBuffer)[x * rig.channels + c] = static_cast<uint16_t>(v);
                else
                    info->outBuffer[x * rig.channels + c] = static_cast<uint8_t>(v);
            }
        if (!tags.empty())
            memcpy(info->tagLine, tags.data(), static_cast<size_t>(width));
        info->curSlot = 0;
        info->resumeSlot = info->endSlot;
        KmvRunChain(rig.job, info);
    }
    void FeedValue(uint32_t v, int width)
    {
        Feed({std::vector<uint32_t>(static_cast<size_t>(width), v)});
    }
    // Sample of channel c, output pixel x, in output line k.
    static uint32_t At(int k, int c, int x)
    {
        const Out& o = rig.out.at(static_cast<size_t>(k));
        return rig.planar ? o.samples.at(static_cast<size_t>(c * rig.widthOut + x))
                          : o.samples.at(static_cast<size_t>(x * rig.channels + c));
    }
    static std::vector<uint32_t> Channel(int k, int c)
    {
        std::vector<uint32_t> v;
        for (int x = 0; x < rig.widthOut; x++)
            v.push_back(At(k, c, x));
        return v;
    }
    std::string dir;
    int delayBefore = 0;
};

// ---- installation

TEST_F(Scale, SlotsNamesAndLineDelaysByFactorsAndLayout)
{
    struct Case {
        Layout layout;
        bool interp;
        int sx, sy;
        std::vector<std::string> names;
        int delay;
    };
    const Case cases[] = {
        {kInterleaved, false, 10000, 5000, {"DownScaleInYQuickLp"}, 1},
        {kInterleaved, false, 10000, 3000, {"DownScaleInYQuickLp"}, 3},
        {kInterleaved, true, 10000, 3000, {"DownScaleInYLoop"}, 3},
        {kInterleaved16, true, 10000, 20000, {"UpScaleInYFirstLp16"}, 0},
        {kInterleaved16, true, 5000, 5000, {"DownScaleInXFloat16", "DownScaleInYLoop16"}, 1},
        {kInterleaved, true, 20000, 20000, {"UpScaleInXFloat", "UpScaleInYFirstLoop"}, 0},
        {kInterleaved, false, 20000, 25000, {"UpScaleInXInt", "UpScaleInYQuickLoop"}, 0},
        {kInterleaved16, false, 5000, 10000, {"DownScaleInXInt16"}, 0},
        {kPlanar, false, 5000, 20000, {"DownScaleXInt", "UpScaleYQuickLoop"}, 0},
        {kPlanar, true, 20000, 4000, {"UpScaleXFloat", "DownScaleYLoop"}, 2},
        {kPlanar, true, 5000, 20000, {"DownScaleXFloat", "UpScaleYFirstLoop"}, 0},
        {kPlanar, false, 30000, 5000, {"UpScaleXInt", "DownScaleYQuickLoop"}, 1},
        {kInterleaved, true, 10000, 10000, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kLayoutName[c.layout]) + " " + std::to_string(c.sx) + " x " + std::to_string(c.sy));
        rig = Rig{};
        ASSERT_EQ(Start(c.layout, 10, c.sx, c.sy, c.interp), static_cast<int>(c.names.size()));
        std::vector<std::string> names = SlotNames(rig.job);
        names.pop_back(); // the capturing sink
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(KmvJob(rig.job)->lineDelay - delayBefore, c.delay);
        EXPECT_GT(EndKMVCMS(rig.job), 0);
        rig.job = -1;
    }
}

TEST_F(Scale, StepsOfTheInterpolatingUpScalers)
{
    ASSERT_EQ(Start(kInterleaved, 10, 20000, 30000, true), 2);
    const ScaleOutputInfo* p = KmvJob(rig.job)->scaleOutputRec;
    EXPECT_EQ(p->xStep, 16384);
    EXPECT_EQ(p->xPitch, 32768);
    // 32768 / 30000 * 10000 = 10922.67, + 0.5 truncated
    EXPECT_EQ(p->yStep, 10923);
    EXPECT_EQ(p->yPitch, 21846);
    EXPECT_EQ(p->widthOut, 20);
    EXPECT_EQ(p->lineBytesOut, 60);
    EXPECT_EQ(p->fillValue, 255);
    EXPECT_EQ(p->savedResumeSlot, -1);
    EXPECT_EQ(p->ySlot, 1);
}

TEST_F(Scale, DoubleWidthThroughTheWholeChainReportsTheScaledRange)
{
    HTSettings s = Settings(0, 100, KMV_COLOR_RGB, KMV_COLOR_RGB);
    s.HTScaleX = 20000;
    rig.job = InitKMVCMS(&s);
    ASSERT_GE(rig.job, 0);
    ASSERT_EQ(CreateKMVCMS(rig.job), rig.job);
    const SourceInfo* info = KmvJob(rig.job);
    EXPECT_EQ(info->endSlot, 3);
    EXPECT_EQ(SlotNames(rig.job), (std::vector<std::string>{"Color2Color", "UpScaleInXInt", "ByteToDevice"}));
    EXPECT_EQ(info->lineDelay, 0);
    EXPECT_EQ(info->scaleOutputRec->widthOut, 200);
    EXPECT_EQ(info->outPlanes[1], info->outBuffer + 200);
    ResetCapture(0, 600);
    std::vector<uint8_t> line(300);
    for (size_t i = 0; i < line.size(); i++)
        line[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(KMVCMS(rig.job, line.data(), nullptr, 1, 0), 1);
    const Capture& c = Captured(0);
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.lines[0].left, 0);
    EXPECT_EQ(c.lines[0].right, 200);
    EXPECT_EQ(c.lines[0].left2, 0);
    EXPECT_EQ(c.lines[0].right2, 200);
    for (int x = 0; x < 200; x++)
        for (int ch = 0; ch < 3; ch++)
            ASSERT_EQ(c.lines[0].data[x * 3 + ch], line[(x / 2) * 3 + ch]) << x;
}

TEST_F(Scale, BadFactorsAndWidthsAreRefusedWithTheirCodes)
{
    struct Case {
        int width, sx, sy;
        int code;
    };
    const Case cases[] = {
        {10, 0, 10000, KMV_ERR_SCALE_FACTOR},
        {10, -20000, 10000, KMV_ERR_SCALE_FACTOR},
        {10, 10000, 0, KMV_ERR_SCALE_FACTOR},
        {10, 20000, -5000, KMV_ERR_SCALE_FACTOR},
        {100000, 2000000000, 10000, KMV_ERR_SCALE_WIDTH},
        {KMV_MAX_WIDTH, 170000, 10000, KMV_ERR_SCALE_WIDTH},
    };
    for (const Case& c : cases) {
        HTSettings s = Settings(0, c.width, KMV_COLOR_RGB, KMV_COLOR_RGB);
        s.HTScaleX = c.sx;
        s.HTScaleY = c.sy;
        const int job = InitKMVCMS(&s);
        ASSERT_GE(job, 0);
        EXPECT_EQ(CreateKMVCMS(job), c.code) << c.sx << " " << c.sy;
        EXPECT_EQ(KmvJob(job)->scaleOutputRec, nullptr);
        EXPECT_GT(EndKMVCMS(job), 0);
    }
    // A vertical interpolating factor whose half pitch rounds to no unit at all.
    HTSettings s = Settings(0, 10, KMV_COLOR_RGB, KMV_COLOR_RGB, KMV_METHOD_INTERP_SCALE);
    s.HTScaleY = 700000000;
    const int job = InitKMVCMS(&s);
    EXPECT_EQ(CreateKMVCMS(job), KMV_ERR_SCALE_WIDTH);
    EndKMVCMS(job);
}

TEST_F(Scale, AScaledWidthOfZeroWritesNothing)
{
    ASSERT_EQ(Start(kInterleaved, 100, 1, 10000, false), 1);
    SourceInfo* info = KmvJob(rig.job);
    EXPECT_EQ(info->scaleOutputRec->widthOut, 0);
    std::vector<uint8_t> before(info->outBuffer, info->outBuffer + 300);
    for (auto fn : {DownScaleInXInt, DownScaleInXFloat, DownScaleInXInt16, DownScaleInXFloat16}) {
        info->curSlot = 0;
        fn(rig.job);
        EXPECT_EQ(info->curSlot, 1);
        EXPECT_EQ(std::vector<uint8_t>(info->outBuffer, info->outBuffer + 300), before);
    }
}

TEST_F(Scale, TheOutputBufferNeverShrinksAndThePlanesMoveToTheScaledPitch)
{
    // RGB: 3 x 100 x 4 bytes at creation; doubled lines need only 600.
    ASSERT_EQ(Start(kInterleaved, 100, 20000, 10000, false), 1);
    SourceInfo* info = KmvJob(rig.job);
    memset(info->outBuffer, 0x5A, 1200); // the whole buffer as created stays writable
    memset(info->tagLine, 1, 200);
    EXPECT_EQ(info->outPlanes[2], info->outBuffer + 400);
    EndKMVCMS(rig.job);
    rig.job = -1;
    rig = Rig{};
    // Wider than the created buffer: grown, with room for every plane.
    ASSERT_EQ(Start(kPlanar, 10, 80000, 10000, false), 1);
    info = KmvJob(rig.job);
    memset(info->outBuffer, 0x5A, 320);
    memset(info->tagLine, 1, 80);
    EXPECT_EQ(info->outPlanes[3], info->outBuffer + 240);
}

// ---- horizontal families, on the worked examples

struct Example {
    const char* name;
    bool interp;
    int sx;
    std::vector<uint32_t> in, out; // 8-bit values; channel c adds c (all but the linear case)
    bool offsets;
};

class Horizontal : public Scale, public ::testing::WithParamInterface<std::tuple<Example, Layout>> {};

TEST_P(Horizontal, EveryLayoutGivesTheWorkedExample)
{
    const auto& [ex, layout] = GetParam();
    const int width = static_cast<int>(ex.in.size());
    ASSERT_EQ(Start(layout, width, ex.sx, 10000, ex.interp), 1);
    ASSERT_EQ(rig.widthOut, static_cast<int>(ex.out.size()));
    const uint32_t scale16 = layout == kInterleaved16 ? 257 : 1; // 0..255 stretched to 0..65535
    std::vector<std::vector<uint32_t>> in;
    for (int c = 0; c < rig.channels; c++) {
        std::vector<uint32_t> v;
        for (uint32_t s : ex.in)
            v.push_back(ex.offsets ? s + c : s * scale16);
        in.push_back(v);
    }
    Feed(in);
    ASSERT_EQ(rig.out.size(), 1u);
    for (int c = 0; c < rig.channels; c++) {
        std::vector<uint32_t> want;
        for (uint32_t s : ex.out)
            want.push_back(ex.offsets ? s + c : s * scale16);
        if (!ex.offsets && layout == kInterleaved16)
            want = {0, 16383, 49151, 65535}; // 65535 * 16384 >> 16 and 65535 * 49152 >> 16
        EXPECT_EQ(Channel(0, c), want) << "channel " << c;
    }
}

const Example kExamples[] = {
    {"NearestDownTakesEveryOtherPixel", false, 5000, {10, 20, 30, 40, 50, 60, 70, 80}, {10, 30, 50, 70}, true},
    {"RepeatUpTriples", false, 30000, {10, 20, 30}, {10, 10, 10, 20, 20, 20, 30, 30, 30}, true},
    {"AreaDownAveragesPairs", true, 5000, {10, 20, 30, 40}, {15, 35}, true},
    {"LinearUpInterpolatesBetweenCentres", true, 20000, {0, 255}, {0, 63, 191, 255}, false},
};

INSTANTIATE_TEST_SUITE_P(Families, Horizontal,
                         ::testing::Combine(::testing::ValuesIn(kExamples),
                                            ::testing::Values(kPlanar, kInterleaved, kInterleaved16)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    kLayoutName[std::get<1>(p.param)];
                         });

// Independent models of the horizontal families, from their definitions. Nearest and
// repeat copy a pixel, so their models serve the tags too (as the tag models below).
template <typename T>
std::vector<T> ModelNearestDown(const std::vector<T>& in, int s)
{
    const int wOut = static_cast<int>(static_cast<int64_t>(s) * in.size() / 10000);
    const int64_t step = 320000 / s; // 1/32 pixel
    std::vector<T> out;
    for (int j = 0; j < wOut; j++)
        out.push_back(in[static_cast<size_t>(j * step / 32)]);
    return out;
}

// Up by a factor that is not whole: the input pixel each output pixel falls on.
template <typename T>
std::vector<T> ModelNearestUp(const std::vector<T>& in, int s)
{
    const int wOut = static_cast<int>(static_cast<int64_t>(s) * in.size() / 10000);
    std::vector<T> out;
    for (int j = 0; j < wOut; j++)
        out.push_back(in[static_cast<size_t>(static_cast<int64_t>(j) * 10000 / s)]);
    return out;
}

// Each input pixel spans s units, each output pixel 10000; an output pixel is the sum of
// sample x overlap over its span, divided by 10000 and truncated.
std::vector<uint32_t> ModelAreaDown(const std::vector<uint32_t>& in, int s)
{
    const int wOut = static_cast<int>(static_cast<int64_t>(s) * in.size() / 10000);
    std::vector<uint32_t> out;
    for (int o = 0; o < wOut; o++) {
        uint64_t sum = 0;
        for (size_t x = 0; x < in.size(); x++) {
            const int64_t lo = std::max<int64_t>(static_cast<int64_t>(x) * s, 10000LL * o);
            const int64_t hi = std::min<int64_t>(static_cast<int64_t>(x + 1) * s, 10000LL * (o + 1));
            if (hi > lo)
                sum += in[x] * static_cast<uint64_t>(hi - lo);
        }
        out.push_back(static_cast<uint32_t>(sum / 10000));
    }
    return out;
}

// Centres measured from the right end in 1/65536 pixel: output j at h + 2hj with h half the
// output pitch, input i at 32768 + 65536 i; between two input centres the weights are the
// distances, outside them the end pixels are copied.
std::vector<uint32_t> ModelLinearUp(const std::vector<uint32_t>& in, int s)
{
    const int wIn = static_cast<int>(in.size());
    const int wOut = static_cast<int>(static_cast<int64_t>(s) * wIn / 10000);
    const int64_t h = static_cast<int64_t>(std::floor(32768.0L / s * 10000.0L + 0.5L));
    std::vector<uint32_t> out(static_cast<size_t>(wOut));
    for (int j = 0; j < wOut; j++) {
        const int64_t p = h + 2 * h * j;
        uint32_t v;
        if (p <= 32768) {
            v = in[wIn - 1];
        } else {
            const int64_t i = (p - 32768 - 1) / 65536; // p in (centre i, centre i + 1]
            if (i + 1 > wIn - 1) {
                v = in[0];
            } else {
                const uint64_t w = static_cast<uint64_t>(p - (32768 + 65536 * i));
                const uint64_t right = in[static_cast<size_t>(wIn - 1 - i)], left = in[static_cast<size_t>(wIn - 2 - i)];
                v = static_cast<uint32_t>((left * w + right * (65536 - w)) >> 16);
            }
        }
        out[static_cast<size_t>(wOut - 1 - j)] = v;
    }
    return out;
}

TEST_F(Scale, HorizontalFamiliesMatchTheirModelsOnRandomLines)
{
    struct Case {
        bool interp;
        int sx;
        std::vector<uint32_t> (*model)(const std::vector<uint32_t>&, int);
    };
    const Case cases[] = {
        {false, 5000, ModelNearestDown}, {false, 3000, ModelNearestDown}, {false, 7300, ModelNearestDown},
        {false, 25000, ModelNearestUp},  {false, 15000, ModelNearestUp},  {false, 20000, ModelNearestUp},
        {true, 5000, ModelAreaDown},     {true, 3000, ModelAreaDown},     {true, 7300, ModelAreaDown},
        {true, 20000, ModelLinearUp},    {true, 30000, ModelLinearUp},    {true, 15000, ModelLinearUp},
        {true, 25000, ModelLinearUp},
    };
    std::mt19937 rng(15);
    for (Layout layout : {kPlanar, kInterleaved, kInterleaved16}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kLayoutName[layout]) + " " + std::to_string(c.sx) + (c.interp ? " interp" : ""));
            rig = Rig{};
            const int width = 37;
            ASSERT_EQ(Start(layout, width, c.sx, 10000, c.interp), 1);
            SourceInfo* info = KmvJob(rig.job);
            const uint32_t top = layout == kInterleaved16 ? 65535 : 255;
            std::vector<std::vector<uint32_t>> in(static_cast<size_t>(rig.channels));
            for (auto& v : in)
                for (int x = 0; x < width; x++)
                    v.push_back(rng() % (top + 1));
            // Bytes after the scaled line (and after the input line) must stay as they were.
            const size_t bytesPer = static_cast<size_t>(rig.channels) * (layout == kInterleaved16 ? 2 : 1);
            const size_t lineBytes = std::max<size_t>(static_cast<size_t>(rig.widthOut), width) * bytesPer;
            const size_t created =
                static_cast<size_t>(ChannelNumber(info->HTColorO)) * (width << (layout == kInterleaved16 ? 1 : 0)) * 4;
            if (!rig.planar && created > lineBytes)
                memset(info->outBuffer + lineBytes, 0xC3, created - lineBytes);
            Feed(in);
            ASSERT_EQ(rig.out.size(), 1u);
            for (int ch = 0; ch < rig.channels; ch++)
                EXPECT_EQ(Channel(0, ch), c.model(in[static_cast<size_t>(ch)], c.sx)) << "channel " << ch;
            if (!rig.planar) {
                for (size_t i = lineBytes; i < created; i++)
                    ASSERT_EQ(info->outBuffer[i], 0xC3) << "written past the scaled line at " << i;
            }
            EXPECT_EQ(EndKMVCMS(rig.job) > 0, true);
            rig.job = -1;
        }
    }
}

// Tag models: nearest and repeat take the tag of the pixel they copy (their sample models
// over tags), the area scaler the
// tags of every input pixel that overlaps the output pixel, the linear one the tags of the
// two pixels it mixes (the end pixel's own tag at the ends).
std::vector<uint8_t> TagsAreaDown(const std::vector<uint8_t>& in, int s)
{
    const int wOut = static_cast<int>(static_cast<int64_t>(s) * in.size() / 10000);
    std::vector<uint8_t> out;
    for (int o = 0; o < wOut; o++) {
        uint8_t t = 0;
        for (size_t x = 0; x < in.size(); x++)
            if (std::min<int64_t>(static_cast<int64_t>(x + 1) * s, 10000LL * (o + 1)) >
                std::max<int64_t>(static_cast<int64_t>(x) * s, 10000LL * o))
                t = static_cast<uint8_t>(t | in[x]);
        out.push_back(t);
    }
    return out;
}

std::vector<uint8_t> TagsLinearUp(const std::vector<uint8_t>& in, int s)
{
    const int wIn = static_cast<int>(in.size());
    const int wOut = static_cast<int>(static_cast<int64_t>(s) * wIn / 10000);
    const int64_t h = static_cast<int64_t>(std::floor(32768.0L / s * 10000.0L + 0.5L));
    std::vector<uint8_t> out(static_cast<size_t>(wOut));
    for (int j = 0; j < wOut; j++) {
        const int64_t p = h + 2 * h * j;
        const int64_t i = p <= 32768 ? -1 : (p - 32768 - 1) / 65536;
        uint8_t t;
        if (i < 0)
            t = in[static_cast<size_t>(wIn - 1)];
        else if (i + 1 > wIn - 1)
            t = in[0];
        else
            t = static_cast<uint8_t>(in[static_cast<size_t>(wIn - 1 - i)] | in[static_cast<size_t>(wIn - 2 - i)]);
        out[static_cast<size_t>(wOut - 1 - j)] = t;
    }
    return out;
}

// Widths from one pixel to several vector blocks, whole and odd factors of every family:
// samples, tags and the bytes after the scaled line against the models.
TEST_F(Scale, HorizontalScalersMatchTheirModelsOverRandomWidthsAndFactors)
{
    struct Family {
        bool interp, up;
        std::vector<uint32_t> (*model)(const std::vector<uint32_t>&, int);
        std::vector<uint8_t> (*tags)(const std::vector<uint8_t>&, int);
    };
    const Family families[] = {
        {false, false, ModelNearestDown<uint32_t>, ModelNearestDown<uint8_t>},
        {false, true, ModelNearestUp<uint32_t>, ModelNearestUp<uint8_t>},
        {true, false, ModelAreaDown, TagsAreaDown},
        {true, true, ModelLinearUp, TagsLinearUp},
    };
    const int wholeDown[] = {5000, 2500, 2000, 1250};
    const int wholeUp[] = {20000, 30000, 40000, 80000};
    std::mt19937 rng(1515);
    for (Layout layout : {kPlanar, kInterleaved, kInterleaved16}) {
        for (const Family& f : families) {
            for (int round = 0; round < 28; round++) {
                // Whole factors on a long line and on a short one, then random factors.
                int sx;
                if (round < 8)
                    sx = f.up ? wholeUp[round % 4] : wholeDown[round % 4];
                else
                    sx = f.up ? 10001 + static_cast<int>(rng() % 50000) : 700 + static_cast<int>(rng() % 9300);
                const bool shortLine = round < 8 ? round >= 4 : round % 3 == 0;
                const int width = shortLine ? 1 + static_cast<int>(rng() % 8) : 40 + static_cast<int>(rng() % 260);
                SCOPED_TRACE(std::string(kLayoutName[layout]) + " sx " + std::to_string(sx) + " width " +
                             std::to_string(width) + (f.interp ? " interp" : ""));
                rig = Rig{};
                ASSERT_EQ(Start(layout, width, sx, 10000, f.interp), 1);
                SourceInfo* info = KmvJob(rig.job);
                const uint32_t top = layout == kInterleaved16 ? 65535 : 255;
                std::vector<std::vector<uint32_t>> in(static_cast<size_t>(rig.channels));
                for (auto& v : in)
                    for (int x = 0; x < width; x++)
                        v.push_back(rng() % (top + 1));
                std::vector<uint8_t> tags;
                for (int x = 0; x < width; x++)
                    tags.push_back(static_cast<uint8_t>(1u << (rng() % 8)));
                const size_t bytesPer = static_cast<size_t>(rig.channels) * (layout == kInterleaved16 ? 2 : 1);
                const size_t lineBytes = std::max<size_t>(static_cast<size_t>(rig.widthOut), width) * bytesPer;
                const size_t created = static_cast<size_t>(ChannelNumber(info->HTColorO)) *
                                       (width << (layout == kInterleaved16 ? 1 : 0)) * 4;
                if (!rig.planar && created > lineBytes)
                    memset(info->outBuffer + lineBytes, 0xC3, created - lineBytes);
                Feed(in, tags);
                ASSERT_EQ(rig.out.size(), 1u);
                for (int ch = 0; ch < rig.channels; ch++)
                    ASSERT_EQ(Channel(0, ch), f.model(in[static_cast<size_t>(ch)], sx)) << "channel " << ch;
                ASSERT_EQ(rig.out[0].tags, f.tags(tags, sx));
                if (!rig.planar) {
                    for (size_t i = lineBytes; i < created; i++)
                        ASSERT_EQ(info->outBuffer[i], 0xC3) << "written past the scaled line at " << i;
                }
                EXPECT_GT(EndKMVCMS(rig.job), 0);
                rig.job = -1;
            }
        }
    }
}

// Halving by nearest pixel and by area at every width from 2 to 300 pixels: each line
// length in whole vector steps and in single pixels after them, the samples of every plane
// and the tags (of the interleaved layout too) against the models, through the loop the
// installer picks for this processor.
TEST_F(Scale, HalvingMatchesTheModelsAtEveryWidth)
{
    std::mt19937 rng(2480);
    for (Layout layout : {kPlanar, kInterleaved}) {
        for (bool interp : {false, true}) {
            for (int width = 2; width <= 300; width++) {
                SCOPED_TRACE(std::string(kLayoutName[layout]) + " width " + std::to_string(width) +
                             (interp ? " area" : " nearest"));
                rig = Rig{};
                ASSERT_EQ(Start(layout, width, 5000, 10000, interp), 1);
                std::vector<std::vector<uint32_t>> in(static_cast<size_t>(rig.channels));
                for (auto& v : in)
                    for (int x = 0; x < width; x++)
                        v.push_back(rng() % 256);
                std::vector<uint8_t> tags;
                for (int x = 0; x < width; x++)
                    tags.push_back(static_cast<uint8_t>(rng() % 256));
                Feed(in, tags);
                ASSERT_EQ(rig.out.size(), 1u);
                for (int ch = 0; ch < rig.channels; ch++)
                    ASSERT_EQ(Channel(0, ch), (interp ? ModelAreaDown : ModelNearestDown<uint32_t>)(in[static_cast<size_t>(ch)], 5000))
                        << "channel " << ch;
                ASSERT_EQ(rig.out[0].tags, (interp ? TagsAreaDown : ModelNearestDown<uint8_t>)(tags, 5000));
                EXPECT_GT(EndKMVCMS(rig.job), 0);
                rig.job = -1;
            }
        }
    }
}

// Each form of the halving loop (plain, SSE2, AVX2) run directly, whatever this processor
// would be given: every width from 2 to 600 pixels (several whole steps of the widest form
// and every tail after them), nearest and area samples and the area tags against the
// models; the bytes after the output pixels are left as they were.
enum HalveForm { kPlain, kSse2, kAvx2 };
const char* const kFormName[] = {"Plain", "Sse2", "Avx2"};

class Halving : public ::testing::TestWithParam<HalveForm> {};

template <typename Lane>
void RunForm(HalveForm form, uint8_t* line, int wOut)
{
    switch (form) {
    case kPlain: kmv::HalveScalar<Lane>(line, 0, wOut); break;
    case kSse2: kmv::HalveSse2<Lane>(line, wOut); break;
    case kAvx2:
#if JOMVP_HALVE_AVX2
        kmv::HalveAvx2<Lane>(line, wOut);
#endif
        break;
    }
}

TEST_P(Halving, EveryFormMatchesTheModelsAtEveryWidth)
{
    const HalveForm form = GetParam();
#if !defined(__SSE2__)
    if (form == kSse2)
        GTEST_SKIP() << "built without SSE2 (the SSE2 form is the plain loop)";
#endif
    if (form == kAvx2 && !kmv::HalveHasAvx2())
        GTEST_SKIP() << "this processor or build has no AVX2";
    std::mt19937 rng(6075);
    enum Kind { kNearest, kMean, kTags };
    for (Kind kind : {kNearest, kMean, kTags}) {
        for (int width = 2; width <= 600; width++) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " width " + std::to_string(width));
            std::vector<uint8_t> in(static_cast<size_t>(width));
            for (auto& v : in)
                v = static_cast<uint8_t>(rng() % 256);
            // An allocation of exactly the line, so that the sanitizer builds see a read past it.
            std::unique_ptr<uint8_t[]> line(new uint8_t[in.size()]);
            std::copy(in.begin(), in.end(), line.get());
            const int wOut = width / 2;
            std::vector<uint8_t> want;
            if (kind == kTags) {
                want = TagsAreaDown(in, 5000);
                RunForm<kmv::TagsOfPair>(form, line.get(), wOut);
            } else {
                const std::vector<uint32_t> wide(in.begin(), in.end());
                const std::vector<uint32_t> model = (kind == kMean ? ModelAreaDown : ModelNearestDown<uint32_t>)(wide, 5000);
                want.assign(model.begin(), model.end());
                if (kind == kMean)
                    RunForm<kmv::MeanOfPair>(form, line.get(), wOut);
                else
                    RunForm<kmv::FirstOfPair>(form, line.get(), wOut);
            }
            ASSERT_EQ(want.size(), static_cast<size_t>(wOut));
            ASSERT_EQ(std::vector<uint8_t>(line.get(), line.get() + wOut), want);
            ASSERT_EQ(std::vector<uint8_t>(line.get() + wOut, line.get() + width),
                      std::vector<uint8_t>(in.begin() + wOut, in.end()))
                << "written past the output pixels";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Halving, ::testing::Values(kPlain, kSse2, kAvx2),
                         [](const ::testing::TestParamInfo<HalveForm>& p) { return std::string(kFormName[p.param]); });

TEST_F(Scale, EveryHorizontalScalerLeavesATagForEachOutputPixel)
{
    // Tags 1 1 2 2 3 3 1 2: nearest and repeat take the tag of the pixel they copy, area and
    // linear scalers the tags of every pixel they mix.
    const std::vector<uint8_t> tags = {1, 1, 2, 2, 3, 3, 1, 2};
    struct Case {
        bool interp;
        int sx;
        std::vector<uint8_t> want;
    };
    const Case cases[] = {
        {false, 5000, {1, 2, 3, 1}},
        {false, 20000, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 1, 1, 2, 2}},
        {true, 5000, {1, 2, 3, 3}},
        {true, 20000, {1, 1, 1, 3, 3, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 2}},
    };
    for (Layout layout : {kPlanar, kInterleaved, kInterleaved16}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kLayoutName[layout]) + " " + std::to_string(c.sx));
            rig = Rig{};
            ASSERT_EQ(Start(layout, 8, c.sx, 10000, c.interp), 1);
            Feed({std::vector<uint32_t>(8, 9)}, tags);
            ASSERT_EQ(rig.out.size(), 1u);
            EXPECT_EQ(rig.out[0].tags, c.want);
            EndKMVCMS(rig.job);
            rig.job = -1;
        }
    }
}

// ---- vertical families

class Vertical : public Scale, public ::testing::WithParamInterface<Layout> {
protected:
    Layout layout() const { return GetParam(); }
    uint32_t Top() const { return layout() == kInterleaved16 ? 65535 : 255; }
    // Output lines as one value each (every sample of a line is the same here).
    std::vector<uint32_t> Values() const
    {
        std::vector<uint32_t> v;
        for (size_t k = 0; k < rig.out.size(); k++)
            v.push_back(At(static_cast<int>(k), 0, 0));
        return v;
    }
    void ExpectTags(uint8_t fed)
    {
        for (const Out& o : rig.out)
            for (uint8_t t : o.tags)
                ASSERT_EQ(t, layout() == kPlanar ? static_cast<uint8_t>(KMV_TAG_TEXT) : fed);
    }
    void FeedTagged(uint32_t v)
    {
        Feed({std::vector<uint32_t>(4, v)}, std::vector<uint8_t>(4, KMV_TAG_GRAPHIC));
    }
};

TEST_P(Vertical, AreaDownByHalfAveragesTwoLines)
{
    ASSERT_EQ(Start(layout(), 4, 10000, 5000, true), 1);
    FeedTagged(100);
    EXPECT_TRUE(rig.out.empty());
    FeedTagged(200);
    ASSERT_EQ(rig.out.size(), 1u);
    for (int c = 0; c < rig.channels; c++)
        EXPECT_EQ(Channel(0, c), std::vector<uint32_t>(4, 150));
    ExpectTags(KMV_TAG_GRAPHIC);
}

TEST_P(Vertical, DropByHalfLosesTheFirstLineAndEveryOtherOne)
{
    ASSERT_EQ(Start(layout(), 4, 10000, 5000, false), 1);
    for (uint32_t v = 1; v <= 6; v++)
        FeedTagged(v);
    EXPECT_EQ(Values(), (std::vector<uint32_t>{2, 4, 6}));
    ExpectTags(KMV_TAG_GRAPHIC);
}

TEST_P(Vertical, RepeatByTwoAndAHalfGivesTwoThenThreeLines)
{
    ASSERT_EQ(Start(layout(), 4, 10000, 25000, false), 1);
    std::vector<size_t> counts;
    for (uint32_t v = 1; v <= 4; v++) {
        const size_t before = rig.out.size();
        FeedTagged(v * 10);
        counts.push_back(rig.out.size() - before);
    }
    EXPECT_EQ(counts, (std::vector<size_t>{2, 3, 2, 3}));
    EXPECT_EQ(Values(), (std::vector<uint32_t>{10, 10, 20, 20, 20, 30, 30, 40, 40, 40}));
    ExpectTags(KMV_TAG_GRAPHIC);
    EXPECT_EQ(CloseKMVCMS(0, rig.job), KmvJob(rig.job)->endSlot) << "no flush loop, nothing held";
    EXPECT_EQ(rig.out.size(), 10u);
}

// A later stage may change the line in place: every repeated line is the input line again.
TEST_P(Vertical, RepeatedLinesAreTheInputLineWhateverLaterStagesDo)
{
    for (const int sy : {20000, 30000, 25000}) {
        SCOPED_TRACE(sy);
        rig = Rig{};
        ASSERT_EQ(Start(layout(), 40, 10000, sy, false), 1);
        rig.scribble = true;
        std::vector<uint32_t> want;
        for (uint32_t v = 1; v <= 4; v++) {
            std::vector<std::vector<uint32_t>> line(static_cast<size_t>(rig.channels));
            for (int c = 0; c < rig.channels; c++)
                for (int x = 0; x < 40; x++)
                    line[static_cast<size_t>(c)].push_back(v * 10 + static_cast<uint32_t>(x + c));
            const size_t before = rig.out.size();
            Feed(line);
            for (size_t k = before; k < rig.out.size(); k++)
                for (int c = 0; c < rig.channels; c++)
                    ASSERT_EQ(Channel(static_cast<int>(k), c), line[static_cast<size_t>(c)]) << "line " << k;
            ASSERT_GE(rig.out.size() - before, 2u);
        }
        EXPECT_GT(EndKMVCMS(rig.job), 0);
        rig.job = -1;
    }
}

TEST_P(Vertical, LinearUpByTwoGivesTwiceTheLinesTheLastAtTheFlush)
{
    ASSERT_EQ(Start(layout(), 4, 10000, 20000, true), 1);
    const ScaleOutputInfo* p = KmvJob(rig.job)->scaleOutputRec;
    EXPECT_EQ(p->yStep, 16384);
    EXPECT_EQ(p->yPitch, 32768);
    const uint32_t k = layout() == kInterleaved16 ? 257 : 1;
    for (uint32_t v : {0u, 100u, 200u})
        FeedTagged(v * k);
    EXPECT_EQ(rig.out.size(), 5u);
    EXPECT_EQ(CloseKMVCMS(0, rig.job), 0) << "no lines skipped";
    ASSERT_EQ(rig.out.size(), 6u);
    // Weights 3/4 and 1/4 of the older line, then 1/4 and 3/4; the flush gives the last line.
    // 16-bit: 25700 * 16384 >> 16 = 6425, 25700 * 49152 >> 16 = 19275, and so on.
    const std::vector<uint32_t> want8 = {0, 25, 75, 125, 175, 200};
    const std::vector<uint32_t> want16 = {0, 6425, 19275, 32125, 44975, 51400};
    EXPECT_EQ(Values(), layout() == kInterleaved16 ? want16 : want8);
    ExpectTags(KMV_TAG_GRAPHIC);
    // The next page starts afresh: its first line comes out at once.
    FeedTagged(50 * k);
    EXPECT_EQ(rig.out.size(), 7u);
    EXPECT_EQ(At(6, 0, 0), 50 * k);
}

TEST_P(Vertical, FullSamplesStayFullThroughInterpolation)
{
    ASSERT_EQ(Start(layout(), 4, 20000, 30000, true), 2);
    for (int i = 0; i < 3; i++)
        FeedTagged(Top());
    CloseKMVCMS(0, rig.job);
    ASSERT_GE(rig.out.size(), 8u);
    for (size_t k = 0; k < rig.out.size(); k++)
        for (uint32_t v : rig.out[k].samples)
            ASSERT_EQ(v, Top()) << "line " << k;
}

// Models of the interpolating vertical scalers on lines of random samples. Area down: each
// input line spans s units, each output line 10000; an output line is the sum of sample x
// overlap, divided by 10000 and truncated, and comes out with the input line that completes
// it. Linear up: input line i has its centre at 32768 + 65536 i, output line j at h + 2hj
// (h half the output pitch); an output line between two centres mixes the two lines by
// their distances, one above the first centre copies the first line, and the flush gives the
// lines whose extent ends inside the page, as copies of the last line.
TEST_P(Vertical, InterpolatingScalersMatchTheirModelsOnRandomLines)
{
    std::mt19937 rng(4715);
    for (int round = 0; round < 30; round++) {
        const bool up = round % 2 == 1;
        const int fixed[] = {5000, 20000, 2500, 15000, 7300, 30000};
        const int sy = round < 6 ? fixed[round] : up ? 10001 + static_cast<int>(rng() % 40000)
                                                     : 1000 + static_cast<int>(rng() % 9000);
        const int width = 1 + static_cast<int>(rng() % 70);
        const int lines = 1 + static_cast<int>(rng() % 12);
        SCOPED_TRACE("sy " + std::to_string(sy) + " width " + std::to_string(width) + " lines " +
                     std::to_string(lines));
        rig = Rig{};
        ASSERT_EQ(Start(layout(), width, 10000, sy, true), 1);
        std::vector<std::vector<std::vector<uint32_t>>> page; // line, channel, pixel
        for (int y = 0; y < lines; y++) {
            std::vector<std::vector<uint32_t>> line(static_cast<size_t>(rig.channels));
            for (auto& v : line)
                for (int x = 0; x < width; x++)
                    v.push_back(rng() % (Top() + 1));
            page.push_back(line);
        }
        std::vector<size_t> beforeFlush;
        for (const auto& line : page) {
            Feed(line);
            beforeFlush.push_back(rig.out.size());
        }
        CloseKMVCMS(0, rig.job);
        // Expected lines, each with the number of input lines fed when it is due.
        std::vector<std::vector<std::vector<uint32_t>>> want;
        std::vector<size_t> due;
        auto sample = [&](int y, int c, int x) { return static_cast<uint64_t>(page[y][c][x]); };
        if (!up) {
            const int n = static_cast<int>(static_cast<int64_t>(sy) * lines / 10000);
            for (int o = 0; o < n; o++) {
                std::vector<std::vector<uint32_t>> line(static_cast<size_t>(rig.channels));
                int last = 0;
                for (int c = 0; c < rig.channels; c++)
                    for (int x = 0; x < width; x++) {
                        uint64_t sum = 0;
                        for (int y = 0; y < lines; y++) {
                            const int64_t lo = std::max<int64_t>(static_cast<int64_t>(y) * sy, 10000LL * o);
                            const int64_t hi = std::min<int64_t>(static_cast<int64_t>(y + 1) * sy, 10000LL * (o + 1));
                            if (hi > lo) {
                                sum += sample(y, c, x) * static_cast<uint64_t>(hi - lo);
                                last = y;
                            }
                        }
                        line[static_cast<size_t>(c)].push_back(static_cast<uint32_t>(sum / 10000));
                    }
                want.push_back(line);
                due.push_back(static_cast<size_t>(last + 1));
            }
        } else {
            const int64_t h = static_cast<int64_t>(std::floor(32768.0L / sy * 10000.0L + 0.5L));
            for (int64_t j = 0; 2 * h * (j + 1) <= 65536LL * lines; j++) {
                const int64_t p = h + 2 * h * j;
                const int64_t i = p <= 32768 ? -1 : (p - 32768 - 1) / 65536; // p in (centre i, centre i + 1]
                std::vector<std::vector<uint32_t>> line(static_cast<size_t>(rig.channels));
                for (int c = 0; c < rig.channels; c++)
                    for (int x = 0; x < width; x++) {
                        uint64_t v;
                        if (i < 0)
                            v = sample(0, c, x);
                        else if (i + 1 >= lines)
                            v = sample(lines - 1, c, x);
                        else {
                            const uint64_t older = static_cast<uint64_t>(32768 + 65536 * (i + 1) - p);
                            v = (sample(static_cast<int>(i), c, x) * older +
                                 sample(static_cast<int>(i + 1), c, x) * (65536 - older)) >>
                                16;
                        }
                        line[static_cast<size_t>(c)].push_back(static_cast<uint32_t>(v));
                    }
                want.push_back(line);
                due.push_back(i + 1 >= lines ? static_cast<size_t>(lines + 1) : static_cast<size_t>(i < 0 ? 1 : i + 2));
            }
        }
        ASSERT_EQ(rig.out.size(), want.size());
        for (size_t k = 0; k < want.size(); k++) {
            for (int c = 0; c < rig.channels; c++)
                ASSERT_EQ(Channel(static_cast<int>(k), c), want[k][static_cast<size_t>(c)]) << "line " << k << " channel " << c;
            // Fed lines at which line k had come out (the flush counts as one more).
            const size_t fedWhenOut =
                std::upper_bound(beforeFlush.begin(), beforeFlush.end(), k) - beforeFlush.begin() + 1;
            ASSERT_EQ(fedWhenOut, due[k]) << "line " << k;
        }
        EXPECT_GT(EndKMVCMS(rig.job), 0);
        rig.job = -1;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Vertical, ::testing::Values(kPlanar, kInterleaved, kInterleaved16),
                         [](const auto& p) { return std::string(kLayoutName[p.param]); });

// ---- gaps in the host's line numbering

TEST_F(Scale, AGapReportsTheOutputLinesItStandsFor)
{
    struct Case {
        uint32_t method;
        int sx, sy;
        int skipped;
    };
    const Case cases[] = {
        {0, 10000, 25000, 10}, // 25000 x 4 / 10000
        {0, 20000, 10000, 4},  // no vertical scaling: the gap itself
        {KMV_METHOD_INTERP_SCALE, 10000, 5000, 2},
    };
    for (const Case& c : cases) {
        HTSettings s = Settings(0, 8, KMV_COLOR_RGB, KMV_COLOR_RGB, c.method);
        s.HTScaleX = c.sx;
        s.HTScaleY = c.sy;
        const int job = InitKMVCMS(&s);
        ASSERT_GE(job, 0);
        ASSERT_EQ(CreateKMVCMS(job), job);
        ResetCapture(0, static_cast<size_t>(c.sx) * 8 * 3 / 10000);
        std::vector<uint8_t> line(24, 40);
        KMVCMS(job, line.data(), nullptr, 1, 0);
        KMVCMS(job, line.data(), nullptr, 1, 1);
        KMVCMS(job, line.data(), nullptr, 1, 6); // lines 2 to 5 skipped
        EXPECT_EQ(Captured(0).skips, (std::vector<int>{c.skipped})) << c.sx << " " << c.sy;
        EndKMVCMS(job);
    }
}

// A gap sets the running sums of the area down-scaler to the fill value times the
// accumulator: the first line out after the gap is the area model over the page with
// every line up to the end of the gap at the fill value; output lines that the gap
// completes are reported, not emitted.
TEST_F(Scale, AreaDownAfterAGapMixesInTheFillValue)
{
    std::mt19937 rng(2612);
    for (Layout layout : {kPlanar, kInterleaved, kInterleaved16}) {
        for (int sy : {5000, 3000, 7300, 5000, 3000}) {
            rig = Rig{};
            const int width = 20;
            ASSERT_EQ(Start(layout, width, 10000, sy, true), 1);
            const uint32_t fill = static_cast<uint32_t>(KmvJob(rig.job)->scaleOutputRec->fillValue);
            const uint32_t top = layout == kInterleaved16 ? 65535 : 255;
            const int before = 1 + static_cast<int>(rng() % 3), gap = 1 + static_cast<int>(rng() % 4),
                      after = 2 + static_cast<int>(rng() % 3);
            SCOPED_TRACE(std::string(kLayoutName[layout]) + " sy " + std::to_string(sy) + " lines " +
                         std::to_string(before) + "+" + std::to_string(gap) + "+" + std::to_string(after));
            std::vector<std::vector<uint32_t>> page; // one value per line and pixel, same in every channel
            for (int y = 0; y < before + gap + after; y++) {
                std::vector<uint32_t> line;
                for (int x = 0; x < width; x++)
                    line.push_back(y >= before && y < before + gap ? fill : rng() % (top + 1));
                page.push_back(line);
            }
            for (int y = 0; y < before; y++)
                Feed({page[static_cast<size_t>(y)]});
            const size_t outBefore = rig.out.size();
            const int reported = CloseKMVCMS(gap, rig.job);
            EXPECT_EQ(rig.out.size(), outBefore);
            for (int y = before + gap; y < before + gap + after; y++)
                Feed({page[static_cast<size_t>(y)]});
            // The model's output lines, by the input line that completes each.
            std::vector<std::vector<uint32_t>> emitted;
            int inGap = 0;
            const int n = static_cast<int>(static_cast<int64_t>(sy) * (before + gap + after) / 10000);
            for (int o = 0; o < n; o++) {
                const int last = static_cast<int>((10000LL * (o + 1) + sy - 1) / sy) - 1;
                std::vector<uint32_t> line;
                for (int x = 0; x < width; x++) {
                    uint64_t sum = 0;
                    for (int y = 0; y <= last; y++) {
                        const int64_t lo = std::max<int64_t>(static_cast<int64_t>(y) * sy, 10000LL * o);
                        const int64_t hi = std::min<int64_t>(static_cast<int64_t>(y + 1) * sy, 10000LL * (o + 1));
                        const uint64_t v = last >= before + gap && y < before + gap
                                               ? fill
                                               : page[static_cast<size_t>(y)][static_cast<size_t>(x)];
                        if (hi > lo)
                            sum += v * static_cast<uint64_t>(hi - lo);
                    }
                    line.push_back(static_cast<uint32_t>(sum / 10000));
                }
                if (last >= before && last < before + gap)
                    inGap++;
                else
                    emitted.push_back(line);
            }
            EXPECT_EQ(reported, inGap);
            ASSERT_EQ(rig.out.size(), emitted.size());
            for (size_t k = 0; k < emitted.size(); k++)
                for (int c = 0; c < rig.channels; c++)
                    ASSERT_EQ(Channel(static_cast<int>(k), c), emitted[k]) << "line " << k << " channel " << c;
            EXPECT_GT(EndKMVCMS(rig.job), 0);
            rig.job = -1;
        }
    }
}

TEST_F(Scale, SwitchOfAJobWithoutVerticalScaling)
{
    ASSERT_EQ(Start(kInterleaved, 8, 20000, 10000, false), 1);
    const SourceInfo* info = KmvJob(rig.job);
    EXPECT_EQ(UpdataScaleOutputStatus(7, rig.job), 7);
    EXPECT_EQ(UpdataScaleOutputStatus(-3, rig.job), info->endSlot);
    EXPECT_EQ(UpdataScaleOutputStatus(0, rig.job), info->endSlot);
    EXPECT_EQ(UpdataScaleOutputStatus(-3, 4000), 0) << "inactive handle";
}

} // namespace
