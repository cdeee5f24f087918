// Matrix-and-companding converters: the chooser's rows with their matrix and
// table sizes, the companding tables, every converter on lines of a job, the
// active pixel range, the host's matrix and tables through UpdateMatrixConvert,
// and the engines' gray curves.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <random>

#include "color_test_util.h"

using namespace jomvptest;

namespace {

using Words = std::vector<uint16_t>;

const int32_t kLuma[9] = {1224, -690, 2048, 2403, -1356, -1712, 469, 2048, -333};
const int32_t kIdentity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};

// The sRGB encoding scaled to an n-entry table (model of the stated formula).
int SrgbModel(int i, int n)
{
    const int t = static_cast<int>(std::floor(n * 0.0031308));
    if (i <= t)
        return static_cast<int>(std::floor(12.92 * i + 0.5));
    return static_cast<int>(std::floor(0.5 + (n - 1) * (1.055 * std::pow(double(i) / (n - 1), 1 / 2.4) - 0.055)));
}

// 8-bit sRGB table entry (1024 entries, shifted to a byte).
int Srgb8(int i) { return SrgbModel(i, 1024) >> 2; }
int Srgb16(int i) { return SrgbModel(i, 65536); }

int Clamp(long long v, long long hi) { return static_cast<int>(v < 0 ? 0 : v > hi ? hi : v); }

// Weighted sum of output channel i with the offset, clamped to the input range.
int Sum(const int32_t* c, int i, int p0, int p1, int p2, bool wide)
{
    const long long v = (long long)c[i] * p0 + (long long)c[3 + i] * p1 + (long long)c[6 + i] * p2 + 2048;
    return Clamp(v, (wide ? 65535LL : 255LL) * 4096);
}

class SpcConvert : public ColorJobTest {
protected:
    int Spc(uint8_t in, uint8_t out, int mediaO = 1, int width = 64, const char* path = nullptr)
    {
        JobSpec r;
        r.method = 0x48;
        r.in = in;
        r.out = out;
        r.mediaO = mediaO;
        r.width = width;
        r.path = path;
        return Load(r);
    }
    static ColorConvertInfo* Rec(int job) { return KmvJob(job)->colorConvertRec; }
    static KMVSlotFn Fn(int job) { return KmvJob(job)->slotFn[0]; }

    static Words Run16(int job, const Words& in, bool inPlace, size_t n) { return RunConverter16(job, in, inPlace, n); }
    // Runs the job's converter on the first line's worth of in.
    static Bytes Run8(int job, const Bytes& in)
    {
        Bytes tags(KmvJob(job)->pixelsPerLine, KMV_TAG_IMAGE);
        const Bytes line(in.begin(), in.begin() + std::min<size_t>(in.size(), KmvJob(job)->lineBytes));
        RunConverter(job, KmvJob(job)->slotFn[0], line, tags);
        return Conv(job, 8 * 64);
    }
    static Bytes Pixels(int job, size_t n) { return Bytes(KmvJob(job)->pixelLine, KmvJob(job)->pixelLine + n); }
};

Bytes RandomBytes(size_t n, uint32_t seed) { return RandomSamples<Bytes>(n, seed); }
Words RandomWords(size_t n, uint32_t seed) { return RandomSamples<Words>(n, seed); }

} // namespace

TEST_F(SpcConvert, RowsMatricesAndTableSizes)
{
    struct Case {
        uint8_t in, out;
        int mediaO;
        KMVSlotFn fn;
        const char* name;
        int entries; // 0: no tables
    } cases[] = {
        {12, 12, 7, SPCRGB2Mono16, "SPCRGB2Mono16", 0},
        {2, 2, 7, SPCRGB2Mono, "SPCRGB2Mono", 0},
        {12, 11, 7, SPCRGB2Green16, "SPCRGB2Green16", 0},
        {2, 1, 7, SPCRGB2Green, "SPCRGB2Green", 0},
        {11, 12, 7, SPCGray2Mono16, "SPCGray2Mono16", 0},
        {1, 2, 7, SPCGray2Mono, "SPCGray2Mono", 0},
        {1, 9, 7, SPCGray2Key, "SPCGray2Key", 1024},
        {11, 11, 1, SPCGray2Gray16, "SPCGray2Gray16", 65536},
        {12, 12, 1, SPCRGB2RGB16, "SPCRGB2RGB16", 65536},
        {12, 2, 1, SPCRGB16RGB8, "SPCRGB16RGB8", 65536},
        {2, 12, 1, SPCRGB8RGB16, "SPCRGB8RGB16", 65536},
        {1, 1, 1, SPCGray2Gray, "SPCGray2Gray", 1024},
        {2, 2, 1, SPCRGB2RGB, "SPCRGB2RGB", 1024},
        {10, 10, 1, SPCRGB2RGB, "SPCRGB2RGB", 1024},
        {11, 12, 1, SPCGray2RGB16, "SPCGray2RGB16", 65536},
        {12, 11, 1, SPCRGB2Gray16, "SPCRGB2Gray16", 65536},
        {2, 11, 1, SPCRGB8Gray16, "SPCRGB8Gray16", 65536},
        {12, 1, 1, SPCRGB16Gray8, "SPCRGB16Gray8", 65536},
        {12, 9, 1, SPCRGB16Key8, "SPCRGB16Key8", 65536},
        {1, 2, 1, SPCGray2RGB, "SPCGray2RGB", 1024},
        {2, 1, 1, SPCRGB2Gray, "SPCRGB2Gray", 1024},
        {2, 9, 1, SPCRGB2Key, "SPCRGB2Key", 1024},
        {1, 9, 1, SPCGray2Key, "SPCGray2Key", 1024},
        {2, 10, 1, SPCRGB2YUV, "SPCRGB2YUV", 1024},
        {2, 10, 9, SPCRGB2YUV, "SPCRGB2YIQ", 1024},
        {2, 10, 8, SPCRGB2YUV, "SPCRGB2YIQ_E", 1024},
        {10, 2, 1, SPCYUV2RGB, "SPCYUV2RGB", 1024},
        {10, 2, 9, SPCYUV2RGB, "SPCYIQ2RGB", 1024},
        {10, 2, 8, SPCYUV2RGB, "SPCYIQ2RGB_E", 1024},
        {1, 4, 1, SPCGray2CMYK, "SPCGray2CMYK", 1024},
        {1, 3, 1, SPCGray2CMYK, "SPCGray2CMYK", 1024},
        {2, 4, 1, SPCRGB2CMYK, "SPCRGB2CMYK", 1024},
        {2, 7, 1, SPCRGB2CMYK, "SPCRGB2CMYK", 1024},
        {10, 4, 1, SPCRGB2CMYK, "SPCRGB2CMYK", 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int job = Spc(c.in, c.out, c.mediaO);
        EXPECT_EQ(Fn(job), c.fn);
        EXPECT_STREQ(KmvJob(job)->slotNames, c.name);
        ColorConvertInfo* rec = Rec(job);
        EXPECT_EQ(rec->customGamma, 0);
        if (c.entries == 0) {
            EXPECT_EQ(rec->table, nullptr);
            continue;
        }
        ASSERT_NE(rec->table, nullptr);
        EXPECT_EQ(static_cast<void*>(rec->table16), rec->table);
        // Three tables of entries 16-bit words; a 1024-entry job has no room for more.
        const size_t room = malloc_usable_size(rec->table);
        EXPECT_GE(room, 6u * c.entries);
        EXPECT_LT(room, c.entries == 1024 ? 6u * 65536 : 7u * 65536);
        const bool luma = c.out == 1 || c.out == 11 || c.out == 9;
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(rec->coef[i], luma ? kLuma[i] : kIdentity[i]) << i;
        for (int i = c.entries; i < 3 * c.entries; i += 97) {
            ASSERT_EQ(rec->table16[i], 0) << "tables 1 and 2 are zero until a host sets them";
        }
    }
}

TEST_F(SpcConvert, CompandingTablesByOutputAndEngine)
{
    // 8-bit jobs: sRGB in 1024 entries shifted to bytes, the inverting ramp for
    // Key, the engine's gray curve (or the plain ramp) for Gray.
    const int rgb = Spc(2, 2);
    const int key = Spc(2, 9);
    const std::string d = tree_.Data();
    const std::string e1 = d + "abcdk1m", e2 = d + "abcdr1m";
    const int gray3 = Spc(2, 1);
    const int gray1 = Spc(2, 1, 1, 64, e1.c_str());
    const int gray2 = Spc(2, 1, 1, 64, e2.c_str());
    const int gray0 = Spc(2, 1, 1, 64, "somewhere/other.name");
    ASSERT_EQ(KmvJob(gray3)->engineType, 3);
    ASSERT_EQ(KmvJob(gray1)->engineType, 1);
    ASSERT_EQ(KmvJob(gray2)->engineType, 2);
    ASSERT_EQ(KmvJob(gray0)->engineType, 0);
    const uint16_t* t = Rec(rgb)->table16;
    EXPECT_EQ(t[2], 6);    // 12.92 * 2 + 0.5 = 26.34, shifted by 2
    EXPECT_EQ(t[3], 9);    // the last linear entry: 39.26 -> 39 >> 2
    EXPECT_EQ(t[514], 188); // 1023 * (1.055 * (514/1023)^(1/2.4) - 0.055) = 753.9
    EXPECT_EQ(t[1020], 255);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(t[i], Srgb8(i)) << i;
        ASSERT_EQ(Rec(key)->table16[i], 255 - (i >> 2)) << i;
        ASSERT_EQ(Rec(gray3)->table16[i], i >> 2) << i;
        ASSERT_EQ(Rec(gray0)->table16[i], i >> 2) << i;
        ASSERT_EQ(Rec(gray1)->table16[i], grayCurveEngine1[i >> 2]) << i;
        ASSERT_EQ(Rec(gray2)->table16[i], grayCurveEngine2[i >> 2]) << i;
    }
    // 16-bit jobs: sRGB in 65536 entries whatever the output, linear up to 205.
    const int wide = Spc(12, 11);
    const int wideKey = Spc(12, 9);
    const uint16_t* w = Rec(wide)->table16;
    EXPECT_EQ(w[205], 2649); // 12.92 * 205 + 0.5 = 2649.1
    EXPECT_EQ(w[206], SrgbModel(206, 65536));
    EXPECT_EQ(w[65535], 65535);
    for (int i = 0; i < 65536; i += 7)
        ASSERT_EQ(w[i], Srgb16(i)) << i;
    EXPECT_EQ(std::memcmp(w, Rec(wideKey)->table16, 2 * 65536), 0);
}

TEST_F(SpcConvert, EightBitRgbAndGrayLines)
{
    const Bytes px = RandomBytes(3 * 64, 5);
    // RGB to RGB: identity matrix, sRGB per channel, in place; 0 gives 6, 255 gives 255.
    {
        const int job = Spc(2, 2);
        Bytes in = px;
        in[0] = in[1] = in[2] = 0;
        in[3] = in[4] = in[5] = 255;
        Run8(job, in);
        const Bytes out = Pixels(job, 3 * 64);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{6, 6, 6, 255, 255, 255}));
        for (int i = 6; i < 3 * 64; ++i)
            ASSERT_EQ(out[i], Srgb8(Clamp(4096 * in[i] + 2048, 255 * 4096) >> 10)) << i;
    }
    // RGB to Gray on engine type 3: the luma rounded to the nearest integer.
    {
        const int job = Spc(2, 1);
        const Bytes out = Run8(job, px);
        for (int x = 0; x < 64; ++x) {
            const double luma = (1224.0 * px[3 * x] + 2403.0 * px[3 * x + 1] + 469.0 * px[3 * x + 2]) / 4096;
            ASSERT_EQ(out[x], static_cast<int>(std::floor(luma + 0.5))) << x;
        }
    }
    // RGB to Key: C = M = Y = 0, K = 255 - luma.
    {
        const int job = Spc(2, 9);
        const Bytes out = Run8(job, px);
        for (int x = 0; x < 64; ++x) {
            const int luma = (1224 * px[3 * x] + 2403 * px[3 * x + 1] + 469 * px[3 * x + 2] + 2048) >> 12;
            ASSERT_EQ(Bytes(out.begin() + 4 * x, out.begin() + 4 * x + 4), (Bytes{0, 0, 0, uint8_t(255 - luma)})) << x;
        }
    }
    Bytes ramp(64 * 3);
    for (int x = 0; x < 64; ++x)
        ramp[x] = static_cast<uint8_t>(x * 4 + (x == 63 ? 3 : 0)); // 0, 4, ..., 248, 255
    // Gray to Key and Gray to CMYK: K = 255 - g.
    for (uint8_t out : {uint8_t(9), uint8_t(4)}) {
        const int job = Spc(1, out);
        const Bytes o = Run8(job, ramp);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(Bytes(o.begin() + 4 * x, o.begin() + 4 * x + 4), (Bytes{0, 0, 0, uint8_t(255 - ramp[x])})) << x;
    }
    // Gray to Gray: engine type 3 keeps g; engine type 2 takes its curve.
    {
        const int job = Spc(1, 1);
        Run8(job, ramp);
        EXPECT_EQ(Pixels(job, 64), Bytes(ramp.begin(), ramp.begin() + 64));
        const std::string e2 = tree_.Data() + "abcdr1m";
        const int curve = Spc(1, 1, 1, 64, e2.c_str());
        Run8(curve, ramp);
        const Bytes o = Pixels(curve, 64);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(o[x], grayCurveEngine2[ramp[x]]) << x;
    }
    // Gray to RGB: the column sums of the identity, sRGB: T0[4g + 2].
    {
        const int job = Spc(1, 2);
        const Bytes o = Run8(job, ramp);
        for (int x = 0; x < 64; ++x)
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(o[3 * x + i], Srgb8(4 * ramp[x] + 2)) << x;
    }
}

TEST_F(SpcConvert, RgbToCmykIsTheComplementWithFullBlack)
{
    const int job = Spc(2, 4);
    Bytes px = RandomBytes(3 * 64, 9);
    const uint8_t fixed[5][3] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {100, 100, 100}, {10, 200, 60}};
    const uint8_t want[5][4] = {{0, 0, 0, 0}, {0, 0, 0, 255}, {0, 255, 255, 0}, {0, 0, 0, 155}, {190, 0, 140, 55}};
    for (int i = 0; i < 5; ++i)
        std::memcpy(&px[3 * i], fixed[i], 3);
    Bytes tags(64, KMV_TAG_TEXT);
    const Bytes before = tags;
    RunConverter(job, SPCRGB2CMYK, px, tags);
    const Bytes out = Conv(job, 4 * 64);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Bytes(out.begin() + 4 * i, out.begin() + 4 * i + 4), Bytes(want[i], want[i] + 4)) << i;
    for (int x = 5; x < 64; ++x) {
        const int c = 255 - px[3 * x], m = 255 - px[3 * x + 1], y = 255 - px[3 * x + 2];
        const int k = std::min({c, m, y});
        ASSERT_EQ(Bytes(out.begin() + 4 * x, out.begin() + 4 * x + 4),
                  (Bytes{uint8_t(c - k), uint8_t(m - k), uint8_t(y - k), uint8_t(k)})) << x;
    }
    EXPECT_EQ(tags, before) << "the complement leaves the tags alone";
}

TEST_F(SpcConvert, LumaChromaRowsFollowTheOutputMedia)
{
    struct Case {
        uint8_t in, out;
        int mediaO;
        Bytes pixel, want;
    } cases[] = {
        {2, 10, 1, {255, 0, 0}, {76, 84, 255}},       // YCbCr
        {2, 10, 1, {255, 255, 255}, {254, 128, 128}},
        {2, 10, 9, {255, 0, 0}, {76, 255, 179}},      // YIQ: (261120 + 262144) >> 11, (105570 + 262144) >> 11
        {2, 10, 8, {128, 128, 128}, {140, 135, 124}}, // the extended form
        {10, 2, 1, {255, 128, 128}, {255, 255, 255}},
        {10, 2, 1, {0, 0, 0}, {0, 135, 0}},
        {10, 2, 9, {100, 128, 128}, {100, 100, 100}}, // 2049 * 100 >> 11
        {10, 2, 8, {140, 135, 124}, {140, 140, 140}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.in) << "->" << int(c.out) << " media " << c.mediaO);
        const int job = Spc(c.in, c.out, c.mediaO);
        Bytes px;
        for (int x = 0; x < 64; ++x)
            px.insert(px.end(), c.pixel.begin(), c.pixel.end());
        Run8(job, px);
        const Bytes out = Pixels(job, 3 * 64);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(Bytes(out.begin() + 3 * x, out.begin() + 3 * x + 3), c.want) << x;
    }
}

TEST_F(SpcConvert, MonochromeMediaCopyGreen)
{
    const Bytes px = RandomBytes(3 * 64, 3);
    {
        const int job = Spc(2, 2, 7);
        Run8(job, px);
        const Bytes o = Pixels(job, 3 * 64);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(Bytes(o.begin() + 3 * x, o.begin() + 3 * x + 3), Bytes(3, px[3 * x + 1])) << x;
    }
    {
        const int job = Spc(2, 1, 7);
        const Bytes o = Run8(job, px);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(o[x], px[3 * x + 1]) << x;
    }
    {
        const int job = Spc(1, 2, 7);
        const Bytes o = Run8(job, px);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(Bytes(o.begin() + 3 * x, o.begin() + 3 * x + 3), Bytes(3, px[x])) << x;
    }
    const Words w = RandomWords(3 * 64, 4);
    {
        const int job = Spc(12, 12, 7);
        const Words o = Run16(job, w, true, 3 * 64);
        for (int x = 0; x < 64; ++x)
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(o[3 * x + i], w[3 * x + 1]) << x;
    }
    {
        const int job = Spc(12, 11, 7);
        const Words o = Run16(job, w, false, 64);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(o[x], w[3 * x + 1]) << x;
    }
    {
        const int job = Spc(11, 12, 7);
        const Words o = Run16(job, w, false, 3 * 64);
        for (int x = 0; x < 64; ++x)
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(o[3 * x + i], w[x]) << x;
    }
}

TEST_F(SpcConvert, SixteenBitLines)
{
    Words w = RandomWords(3 * 64, 8);
    w[0] = w[1] = w[2] = 65535;
    w[3] = w[4] = w[5] = 0;
    w[6] = w[7] = w[8] = 100;
    const Bytes px = RandomBytes(3 * 64, 2);
    auto luma16 = [&](int x) { return Srgb16(Sum(kLuma, 0, w[3 * x], w[3 * x + 1], w[3 * x + 2], true) >> 12); };
    {
        const Words o = Run16(Spc(12, 12), w, true, 3 * 64);
        EXPECT_EQ(Words(o.begin(), o.begin() + 9), (Words{65535, 65535, 65535, 0, 0, 0, 1292, 1292, 1292}));
        for (int i = 0; i < 3 * 64; ++i)
            ASSERT_EQ(o[i], Srgb16(w[i])) << i;
    }
    {
        Run16(Spc(12, 2), w, false, 0);
        const Bytes b = Conv(jobs_.back(), 3 * 64);
        for (int i = 0; i < 3 * 64; ++i)
            ASSERT_EQ(b[i], Srgb16(w[i]) >> 8) << i;
    }
    {
        const Words o = Run16(Spc(12, 11), w, false, 64);
        EXPECT_EQ(o[0], 65535);
        EXPECT_EQ(o[1], 0);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(o[x], luma16(x)) << x;
    }
    {
        Run16(Spc(12, 1), w, false, 0);
        const Bytes b = Conv(jobs_.back(), 64);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(b[x], luma16(x) >> 8) << x;
    }
    {
        Run16(Spc(12, 9), w, false, 0);
        const Bytes b = Conv(jobs_.back(), 4 * 64);
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 255}));
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(Bytes(b.begin() + 4 * x, b.begin() + 4 * x + 4), (Bytes{0, 0, 0, uint8_t(255 - (luma16(x) >> 8))}))
                << x;
    }
    {
        const Words g = RandomWords(64, 11);
        const Words o = Run16(Spc(11, 11), g, true, 64);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(o[x], Srgb16(g[x])) << x;
        const Words r = Run16(Spc(11, 12), g, false, 3 * 64);
        for (int x = 0; x < 64; ++x)
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(r[3 * x + i], Srgb16(g[x])) << x;
    }
    // 8-bit input into 65536-entry tables: index sum >> 4.
    {
        const int job = Spc(2, 12);
        Run8(job, px);
        const uint16_t* o = reinterpret_cast<const uint16_t*>(KmvJob(job)->convLine);
        for (int i = 0; i < 3 * 64; ++i)
            ASSERT_EQ(o[i], Srgb16(Clamp(4096 * px[i] + 2048, 255 * 4096) >> 4)) << i;
        const int gray = Spc(2, 11);
        Run8(gray, px);
        const uint16_t* g = reinterpret_cast<const uint16_t*>(KmvJob(gray)->convLine);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(g[x], Srgb16(Sum(kLuma, 0, px[3 * x], px[3 * x + 1], px[3 * x + 2], false) >> 4)) << x;
    }
}

TEST_F(SpcConvert, OnlyTheActivePixelsChange)
{
    struct Case {
        uint8_t in, out;
        int inBytes, outBytes;
        bool inPlace;
    } cases[] = {{2, 4, 3, 4, false}, {2, 2, 3, 3, true}, {1, 9, 1, 4, false}, {2, 1, 3, 1, false},
                 {12, 12, 6, 6, true}, {12, 9, 6, 4, false}, {2, 10, 3, 3, true}, {1, 2, 1, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.in) << "->" << int(c.out));
        ExpectOnlyActivePixelsChange(Spc(c.in, c.out), c.inBytes, c.outBytes, c.inPlace);
    }
}

TEST_F(SpcConvert, HostMatrixAndTablesOnSixteenBitJobs)
{
    Words t0(65536), t1(65536), t2(65536);
    for (int i = 0; i < 65536; ++i) {
        t0[i] = static_cast<uint16_t>(i);
        t1[i] = static_cast<uint16_t>(65535 - i);
        t2[i] = static_cast<uint16_t>(i / 2);
    }
    const double unit[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const Words w = RandomWords(3 * 64, 31);

    const int rgb = Spc(12, 12);
    tree_.ClearLogs();
    ASSERT_EQ(UpdateMatrixConvert(rgb, unit, 65536, t0.data(), t1.data(), t2.data()), 0);
    EXPECT_EQ(Rec(rgb)->customGamma, 1);
    EXPECT_TRUE(LogHasInt(tree_.Log(), "UpdateMatrix", 65536));
    char line[128];
    std::snprintf(line, sizeof line, "->%-15s = %4d,%4d,%4d,%4d\n", "UpdateForTavrin", 1, 32768, 32767, 16384);
    EXPECT_NE(tree_.Log().find(line), std::string::npos) << tree_.Log();
    {
        const Words o = Run16(rgb, w, true, 3 * 64);
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(o[3 * x], w[3 * x]) << x;
            ASSERT_EQ(o[3 * x + 1], 65535 - w[3 * x + 1]) << x;
            ASSERT_EQ(o[3 * x + 2], w[3 * x + 2] / 2) << x;
        }
    }
    const int to8 = Spc(12, 2);
    ASSERT_EQ(UpdateMatrixConvert(to8, unit, 65536, t0.data(), t1.data(), t2.data()), 0);
    Run16(to8, w, false, 0);
    {
        const Bytes b = Conv(to8, 3 * 64);
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(b[3 * x], w[3 * x] >> 8) << x;
            ASSERT_EQ(b[3 * x + 1], (65535 - w[3 * x + 1]) >> 8) << x;
            ASSERT_EQ(b[3 * x + 2], (w[3 * x + 2] / 2) >> 8) << x;
        }
    }
    // 8-bit input keeps table 0 (now the host's t0) for every channel.
    const int from8 = Spc(2, 12);
    ASSERT_EQ(UpdateMatrixConvert(from8, unit, 65536, t1.data(), t0.data(), t0.data()), 0);
    const Bytes px = RandomBytes(3 * 64, 6);
    Run8(from8, px);
    {
        const uint16_t* o = reinterpret_cast<const uint16_t*>(KmvJob(from8)->convLine);
        for (int i = 0; i < 3 * 64; ++i)
            ASSERT_EQ(o[i], 65535 - (Clamp(4096 * px[i] + 2048, 255 * 4096) >> 4)) << i;
    }
    // Gray output with host tables: table 0 at the luma of the three matrix outputs.
    const int gray = Spc(12, 11);
    const double m[9] = {0.5, 0.25, 0, 0.5, 0.5, 0, 0, 0.25, 1};
    ASSERT_EQ(UpdateMatrixConvert(gray, m, 65536, t2.data(), t0.data(), t0.data()), 0);
    {
        const Words o = Run16(gray, w, false, 64);
        const int32_t c[9] = {2048, 1024, 0, 2048, 2048, 0, 0, 1024, 4096};
        for (int x = 0; x < 64; ++x) {
            int ch[3];
            for (int i = 0; i < 3; ++i)
                ch[i] = Sum(c, i, w[3 * x], w[3 * x + 1], w[3 * x + 2], true) >> 12;
            ASSERT_EQ(o[x], ((1224 * ch[0] + 2403 * ch[1] + 469 * ch[2]) >> 12) / 2) << x;
        }
    }
}

TEST_F(SpcConvert, HostWeightsClampInsteadOfOverflowing)
{
    Words id(65536);
    for (int i = 0; i < 65536; ++i)
        id[i] = static_cast<uint16_t>(i);
    // Weights of about 2^31 in 12 fraction bits: 32-bit sums would wrap.
    const double big[9] = {524287.0, -524288.0, 0.25, 524287.0, -524288.0, 0, 524287.0, -524288.0, 0};
    const int job = Spc(12, 12);
    ASSERT_EQ(UpdateMatrixConvert(job, big, 65536, id.data(), id.data(), id.data()), 0);
    const Words w = {65535, 65535, 65535, 1, 0, 0, 0, 0, 0, 40000, 3, 9};
    Words line(3 * 64, 0);
    std::copy(w.begin(), w.end(), line.begin());
    const Words o = Run16(job, line, true, 12);
    EXPECT_EQ(o, (Words{65535, 0, 16384, 65535, 0, 0, 0, 0, 0, 65535, 0, 10000}));
}

TEST_F(SpcConvert, MatrixUpdateRefusals)
{
    Words t(65536, 9);
    const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        int job;
        int n;
        bool nullTable;
        int code;
        const char* message;
    };
    const int mono = Spc(12, 12, 7); // monochrome media: no tables
    const int eight = Spc(2, 4);
    const int wide = Spc(12, 12);
    const Case cases[] = {
        {99999, 65536, false, KMV_ERR_MATRIX_JOB, "Job initial error"},
        {mono, 65536, false, KMV_ERR_MATRIX_GAMMA_SIZE, "Gamma table size error"},
        {eight, 65536, false, KMV_ERR_MATRIX_GAMMA_SIZE, "Gamma table size error"},
        {wide, 1024, false, KMV_ERR_MATRIX_GAMMA_SIZE, "Gamma table size error"},
        {wide, 65536, true, KMV_ERR_MATRIX_GAMMA_NULL, "Gamma table missing"},
    };
    for (const Case& c : cases) {
        tree_.ClearLogs();
        EXPECT_EQ(UpdateMatrixConvert(c.job, m, c.n, t.data(), c.nullTable ? nullptr : t.data(), t.data()), c.code);
        EXPECT_TRUE(LogHasStr(tree_.Log(), "UpdateMatrix", c.message)) << c.message;
        if (c.job != 99999) {
            EXPECT_EQ(Rec(c.job)->customGamma, 0);
        }
    }
    EXPECT_EQ(Rec(wide)->table16[5], Srgb16(5)) << "a refused update copies nothing";
    // Gray input and a job without the stage record.
    const int gray = Spc(1, 9);
    tree_.ClearLogs();
    EXPECT_EQ(UpdateMatrixConvert(gray, m, 65536, t.data(), t.data(), t.data()), KMV_ERR_MATRIX_CODES);
    EXPECT_TRUE(LogHasStr(tree_.Log(), "UpdateMatrix", "Matrix color error"));
    JobSpec r;
    r.method = 0x48;
    const int bare = NewJob(r);
    jobs_.push_back(bare);
    tree_.ClearLogs();
    EXPECT_EQ(UpdateMatrixConvert(bare, m, 65536, t.data(), t.data(), t.data()), KMV_ERR_MATRIX_COLOR_REC);
    EXPECT_TRUE(LogHasStr(tree_.Log(), "UpdateMatrix", "Color initial error"));
    const int def = Spc(12, 12);
    KmvJob(def)->HTMethod = 0x44;
    tree_.ClearLogs();
    EXPECT_EQ(UpdateMatrixConvert(def, m, 65536, t.data(), t.data(), t.data()), KMV_ERR_MATRIX_NOT_MATRIX);
    EXPECT_TRUE(LogHasStr(tree_.Log(), "UpdateMatrix", "Not matrix convert"));
}

TEST_F(SpcConvert, TablesThatCannotBeAllocatedAreReported)
{
    if (!kOwnHeap)
        GTEST_SKIP() << "the sanitizer's heap takes no data limit";
    for (uint8_t in : {uint8_t(12), uint8_t(2)}) {
        JobSpec r;
        r.method = 0x48;
        r.in = in;
        r.out = 12;
        const int job = NewJob(r);
        jobs_.push_back(job);
        // 6 x 65536 bytes of tables do not fit in 64 KiB; with room to spare they do.
        EXPECT_EQ(WithDataLimit(64 * 1024, 6 * 65536, [&] { return StartColorConvert(job); }), KMV_ERR_SPC_GAMMA);
        EXPECT_EQ(WithDataLimit(64 << 20, 0, [&] { return StartColorConvert(job); }), 1);
    }
}

TEST(SpcTables, EngineGrayCurvesHoldTheirPointsAndRuns)
{
    struct Curve {
        const uint8_t* table;
        int given[17];
        int lastZero, firstFull;
    } curves[] = {
        {grayCurveEngine1, {0, 0, 8, 36, 64, 91, 114, 136, 156, 174, 191, 207, 222, 239, 255, 255, 255}, 26, 222},
        {grayCurveEngine2, {0, 0, 10, 33, 58, 82, 104, 125, 145, 163, 181, 197, 212, 227, 241, 255, 255}, 24, 240},
    };
    for (const Curve& c : curves) {
        for (int i = 0; i < 17; ++i)
            EXPECT_EQ(c.table[i < 16 ? 16 * i : 255], c.given[i]) << i;
        for (int i = 0; i < 256; ++i) {
            if (i <= c.lastZero) {
                ASSERT_EQ(c.table[i], 0) << i;
            }
            if (i >= c.firstFull) {
                ASSERT_EQ(c.table[i], 255) << i;
            }
            if (i > 0) {
                ASSERT_GE(c.table[i], c.table[i - 1]) << i;
            }
        }
        EXPECT_GT(c.table[c.lastZero + 1], 0);
        EXPECT_LT(c.table[c.firstFull - 1], 255);
    }
}
