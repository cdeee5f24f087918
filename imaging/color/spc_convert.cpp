// Matrix-and-companding converters: a 3x3 matrix in 12 fraction bits, then a
// companding table (sRGB encoding, an engine's gray curve or an inverting
// ramp); plain complement with full black for CMYK; the luma/chroma pixel
// formulas; and the set-up of the matrix and tables after the chooser.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "color/convert_line.h"
#include "color/lut_interp.h"
#include "color/spc_convert.h"

namespace {

constexpr int32_t kLuma[9] = {1224, -690, 2048, 2403, -1356, -1712, 469, 2048, -333};
constexpr int32_t kIdentity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};

constexpr int64_t kHi8 = 255 * 4096;
constexpr int64_t kHi16 = int64_t(65535) * 4096;

// The active part of the job's current line, the matrix and the tables.
struct Line : kmv::ColorLine {
    int32_t coef[9] = {};
    const uint16_t* table[3] = {nullptr, nullptr, nullptr};

    explicit Line(int job) : ColorLine(job)
    {
        if (!rec)
            return;
        std::memcpy(coef, rec->coef, sizeof coef);
        if (rec->table16) {
            const size_t n = Entries(info);
            table[0] = rec->table16;
            // Custom tables 1 and 2 only after UpdateMatrixConvert; else channel i uses table 0.
            table[1] = rec->customGamma ? rec->table16 + n : rec->table16;
            table[2] = rec->customGamma ? rec->table16 + 2 * n : rec->table16;
        }
    }
    // Whether the tables (and the line the converter writes) are there.
    bool Ready() const { return table[0] != nullptr && info->convLine != nullptr; }
    bool Custom() const { return rec && rec->customGamma; }

    static size_t Entries(const SourceInfo* s) { return s->HTColorI < 11 && s->HTColorO < 11 ? 1024 : 65536; }

    // Output channel i of a pixel before the table: the weighted sum with the
    // rounding offset, clamped to the input's range in 12 fraction bits. The
    // sum is taken in 64 bits: a host's weights may be as large as 2^31.
    template <int64_t Hi>
    uint32_t Sum(int i, uint32_t p0, uint32_t p1, uint32_t p2) const
    {
        const int64_t v = int64_t(coef[i]) * p0 + int64_t(coef[3 + i]) * p1 + int64_t(coef[6 + i]) * p2 + 2048;
        return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, Hi));
    }
    // The same for a gray pixel: the column sum of the matrix times g.
    template <int64_t Hi>
    uint32_t GraySum(int i, uint32_t g) const
    {
        const int64_t w = int64_t(coef[i]) + coef[3 + i] + coef[6 + i];
        return static_cast<uint32_t>(std::clamp<int64_t>(w * g + 2048, 0, Hi));
    }
};

// Three output channels: channel i = table i [sum_i >> Shift] >> OutShift.
// All three inputs are read before the outputs are written (in place is safe).
template <int64_t Hi, int Shift, int OutShift, typename In, typename Out>
void Matrix3(const Line& L, const In* in, Out* out)
{
    const uint16_t *t0 = L.table[0], *t1 = L.table[1], *t2 = L.table[2];
    for (int x = L.left; x <= L.right; ++x) {
        const In* p = in + 3 * x;
        const uint32_t a = p[0], b = p[1], c = p[2];
        Out* o = out + 3 * x;
        o[0] = static_cast<Out>(t0[L.Sum<Hi>(0, a, b, c) >> Shift] >> OutShift);
        o[1] = static_cast<Out>(t1[L.Sum<Hi>(1, a, b, c) >> Shift] >> OutShift);
        o[2] = static_cast<Out>(t2[L.Sum<Hi>(2, a, b, c) >> Shift] >> OutShift);
    }
}

// The 16-bit gray value of a 16-bit RGB pixel: table 0 at output 0, or with
// custom tables table 0 at the luma of the three matrix outputs.
template <bool Custom>
inline uint32_t Gray16Of(const Line& L, const uint16_t* p)
{
    if (Custom) {
        const uint32_t c0 = L.Sum<kHi16>(0, p[0], p[1], p[2]) >> 12;
        const uint32_t c1 = L.Sum<kHi16>(1, p[0], p[1], p[2]) >> 12;
        const uint32_t c2 = L.Sum<kHi16>(2, p[0], p[1], p[2]) >> 12;
        return L.table[0][(1224 * c0 + 2403 * c1 + 469 * c2) >> 12];
    }
    return L.table[0][L.Sum<kHi16>(0, p[0], p[1], p[2]) >> 12];
}

// A 16-bit RGB line to one value per pixel: Put(x, 16-bit gray).
template <bool Custom, typename Put>
void Gray16Line(const Line& L, Put put)
{
    const uint16_t* in = L.In16();
    for (int x = L.left; x <= L.right; ++x)
        put(x, Gray16Of<Custom>(L, in + 3 * x));
}

template <typename Put>
void Gray16(int job, Put put)
{
    kmv::RunLine<Line>(job, [](const Line& L) { return L.Ready(); }, [&](const Line& L) {
        if (L.Custom())
            Gray16Line<true>(L, [&](int x, uint32_t v) { put(L, x, v); });
        else
            Gray16Line<false>(L, [&](int x, uint32_t v) { put(L, x, v); });
    });
}

// Black only, four bytes per pixel: C = M = Y = 0 and K = k(x).
template <typename K>
void KeyLine(const Line& L, K k)
{
    uint8_t* out = L.info->convLine;
    for (int x = L.left; x <= L.right; ++x) {
        const uint8_t b[4] = {0, 0, 0, k(x)};
        std::memcpy(out + 4 * x, b, 4);
    }
}

// A pixel formula applied in place to every active pixel.
template <void (*F)(uint8_t*, uint8_t*)>
void Formula(const Line& L)
{
    uint8_t* px = L.info->pixelLine;
    for (int x = L.left; x <= L.right; ++x)
        F(px + 3 * x, px + 3 * x);
}

// Runs body(L) on the line when its tables are there, then passes the line on.
template <typename Body>
void WithTables(int job, Body body)
{
    kmv::RunLine<Line>(job, [](const Line& L) { return L.Ready(); }, body);
}

// Runs body(L) on the line (no tables needed), then passes the line on.
template <typename Body>
void Plain(int job, Body body)
{
    kmv::RunLine<Line>(job, [](const Line& L) { return L.info->convLine != nullptr; }, body);
}

// Copies channel g of every active pixel to all n channels of the output.
template <typename T>
void Spread(const Line& L, const T* in, int inStride, int from, T* out)
{
    for (int x = L.left; x <= L.right; ++x) {
        const T v = in[inStride * x + from];
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
    }
}

template <typename T>
void Pick(const Line& L, const T* in, T* out)
{
    for (int x = L.left; x <= L.right; ++x)
        out[x] = in[3 * x + 1];
}

// The sRGB encoding of entry i of an N-entry table, scaled to N entries.
uint16_t SrgbEntry(uint32_t i, uint32_t n)
{
    const uint32_t t = static_cast<uint32_t>(n * 0.0031308);
    if (i <= t)
        return static_cast<uint16_t>(static_cast<uint32_t>(12.92 * i + 0.5));
    const double e = 1.055 * std::pow(static_cast<double>(i) / (n - 1), 1 / 2.4) - 0.055;
    return static_cast<uint16_t>(static_cast<uint32_t>(0.5 + (n - 1) * e));
}

using PixelFn = void (*)(uint8_t*, uint8_t*);

// The luma/chroma form by the output media: YIQ for 9, its extended form for 8,
// YCbCr otherwise; in place.
template <PixelFn Yiq, PixelFn YiqE, PixelFn Yuv>
void LumaChroma(int job)
{
    Plain(job, [](const Line& L) {
        switch (L.info->outputMedia) {
        case 9: Formula<Yiq>(L); break;
        case 8: Formula<YiqE>(L); break;
        default: Formula<Yuv>(L); break;
        }
    });
}

} // namespace

extern "C" {

void SPCRGB2RGB(int job)
{
    WithTables(job, [](const Line& L) { Matrix3<kHi8, 10, 0>(L, L.info->pixelLine, L.info->pixelLine); });
}

void SPCRGB2RGB16(int job)
{
    WithTables(job, [](const Line& L) { Matrix3<kHi16, 12, 0>(L, L.In16(), L.In16()); });
}

void SPCRGB8RGB16(int job)
{
    // Table 0 for every channel: the custom tables serve 16-bit input only.
    WithTables(job, [](const Line& L) {
        Line one = L;
        one.table[1] = one.table[2] = one.table[0];
        Matrix3<kHi8, 4, 0>(one, L.info->pixelLine, L.Out16());
    });
}

void SPCRGB16RGB8(int job)
{
    WithTables(job, [](const Line& L) { Matrix3<kHi16, 12, 8>(L, L.In16(), L.info->convLine); });
}

void SPCRGB2Gray(int job)
{
    WithTables(job, [](const Line& L) {
        const uint8_t* px = L.info->pixelLine;
        for (int x = L.left; x <= L.right; ++x) {
            const uint8_t* p = px + 3 * x;
            L.info->convLine[x] = static_cast<uint8_t>(L.table[0][L.Sum<kHi8>(0, p[0], p[1], p[2]) >> 10]);
        }
    });
}

void SPCRGB8Gray16(int job)
{
    WithTables(job, [](const Line& L) {
        const uint8_t* px = L.info->pixelLine;
        uint16_t* out = L.Out16();
        for (int x = L.left; x <= L.right; ++x) {
            const uint8_t* p = px + 3 * x;
            out[x] = L.table[0][L.Sum<kHi8>(0, p[0], p[1], p[2]) >> 4];
        }
    });
}

void SPCRGB2Gray16(int job)
{
    Gray16(job, [](const Line& L, int x, uint32_t v) { L.Out16()[x] = static_cast<uint16_t>(v); });
}

void SPCRGB16Gray8(int job)
{
    Gray16(job, [](const Line& L, int x, uint32_t v) { L.info->convLine[x] = static_cast<uint8_t>(v >> 8); });
}

void SPCRGB16Key8(int job)
{
    Gray16(job, [](const Line& L, int x, uint32_t v) {
        const uint8_t b[4] = {0, 0, 0, static_cast<uint8_t>(255 - (v >> 8))};
        std::memcpy(L.info->convLine + 4 * x, b, 4);
    });
}

void SPCRGB2Key(int job)
{
    WithTables(job, [](const Line& L) {
        const uint8_t* px = L.info->pixelLine;
        KeyLine(L, [&](int x) {
            const uint8_t* p = px + 3 * x;
            return static_cast<uint8_t>(L.table[0][L.Sum<kHi8>(0, p[0], p[1], p[2]) >> 10]);
        });
    });
}

void SPCGray2Gray(int job)
{
    WithTables(job, [](const Line& L) {
        uint8_t* px = L.info->pixelLine;
        for (int x = L.left; x <= L.right; ++x)
            px[x] = static_cast<uint8_t>(L.table[0][4 * px[x]]);
    });
}

void SPCGray2Gray16(int job)
{
    WithTables(job, [](const Line& L) {
        uint16_t* px = L.In16();
        for (int x = L.left; x <= L.right; ++x)
            px[x] = L.table[0][px[x]];
    });
}

void SPCGray2RGB(int job)
{
    WithTables(job, [](const Line& L) {
        const uint8_t* px = L.info->pixelLine;
        uint8_t* out = L.info->convLine;
        for (int x = L.left; x <= L.right; ++x)
            for (int i = 0; i < 3; ++i)
                out[3 * x + i] = static_cast<uint8_t>(L.table[0][L.GraySum<kHi8>(i, px[x]) >> 10]);
    });
}

void SPCGray2RGB16(int job)
{
    WithTables(job, [](const Line& L) {
        const uint16_t* px = L.In16();
        uint16_t* out = L.Out16();
        for (int x = L.left; x <= L.right; ++x)
            for (int i = 0; i < 3; ++i)
                out[3 * x + i] = L.table[0][L.GraySum<kHi16>(i, px[x]) >> 12];
    });
}

void SPCGray2Key(int job)
{
    WithTables(job, [](const Line& L) {
        const uint8_t* px = L.info->pixelLine;
        KeyLine(L, [&](int x) { return static_cast<uint8_t>(L.table[0][4 * px[x]]); });
    });
}

void SPCGray2CMYK(int job)
{
    Plain(job, [](const Line& L) {
        const uint8_t* px = L.info->pixelLine;
        KeyLine(L, [&](int x) { return static_cast<uint8_t>(255 - px[x]); });
    });
}

// The complement with all common ink moved to black; no matrix, no table.
// With M the largest of R, G, B: K = 255 - M and C = (255 - R) - K = M - R.
inline void Complement(const uint8_t* p, uint8_t* out)
{
    const uint8_t r = p[0], g = p[1], b = p[2];
    const uint8_t m = std::max(std::max(r, g), b);
    const uint8_t o[4] = {static_cast<uint8_t>(m - r), static_cast<uint8_t>(m - g), static_cast<uint8_t>(m - b),
                          static_cast<uint8_t>(255 - m)};
    std::memcpy(out, o, 4);
}

void SPCRGB2CMYK(int job)
{
    Plain(job, [](const Line& L) {
        const uint8_t* px = L.info->pixelLine;
        uint8_t* out = L.info->convLine;
        // White, the most common colour of a page, is tested with one load of
        // the pixel and the first byte of the next (so not for the last pixel).
        const uint8_t whiteBytes[4] = {255, 255, 255, 0};
        const uint32_t white = kmv::LoadWord(whiteBytes);
        int x = L.left;
        for (; x < L.right; ++x) {
            if ((kmv::LoadWord(px + 3 * x) & white) == white)
                kmv::StoreWord(out + 4 * x, 0);
            else
                Complement(px + 3 * x, out + 4 * x);
        }
        if (x == L.right)
            Complement(px + 3 * x, out + 4 * x);
    });
}

void SPCRGB2YUV(int job) { LumaChroma<RGB2YIQ, RGB2YIQ_E, RGB2YUV>(job); }
void SPCYUV2RGB(int job) { LumaChroma<YIQ2RGB, YIQ2RGB_E, YUV2RGB>(job); }

void SPCRGB2Mono(int job)
{
    Plain(job, [](const Line& L) { Spread(L, L.info->pixelLine, 3, 1, L.info->pixelLine); });
}

void SPCRGB2Mono16(int job)
{
    Plain(job, [](const Line& L) { Spread(L, L.In16(), 3, 1, L.In16()); });
}

void SPCRGB2Green(int job)
{
    Plain(job, [](const Line& L) { Pick(L, L.info->pixelLine, L.info->convLine); });
}

void SPCRGB2Green16(int job)
{
    Plain(job, [](const Line& L) { Pick(L, static_cast<const uint16_t*>(L.In16()), L.Out16()); });
}

void SPCGray2Mono(int job)
{
    Plain(job, [](const Line& L) { Spread(L, L.info->pixelLine, 1, 0, L.info->convLine); });
}

void SPCGray2Mono16(int job)
{
    Plain(job, [](const Line& L) { Spread(L, static_cast<const uint16_t*>(L.In16()), 1, 0, L.Out16()); });
}

// The whole input line, unchanged, as four bytes a pixel; never more than the
// input line holds.
void CMYK2Buffer(int job)
{
    Plain(job, [](const Line& L) {
        const size_t want = 4 * static_cast<size_t>(std::max(L.info->pixelsPerLine, 0));
        std::memcpy(L.info->convLine, L.info->pixelLine, std::min(want, static_cast<size_t>(L.info->lineBytes)));
    });
}

} // extern "C"

namespace kmv {

bool SpcNeedsTables(KMVSlotFn fn)
{
    return fn != SPCRGB2Mono16 && fn != SPCRGB2Mono && fn != SPCRGB2Green16 && fn != SPCRGB2Green &&
           fn != SPCGray2Mono16 && fn != SPCGray2Mono;
}

int SpcSetUp(int job)
{
    SourceInfo* s = KmvJob(job);
    ColorConvertInfo* rec = s ? s->colorConvertRec : nullptr;
    if (!rec)
        return KMV_ERR_COLOR_RECORD;
    const int out = s->HTColorO;
    std::memcpy(rec->coef, out == KMV_COLOR_GRAY || out == KMV_COLOR_GRAY16 || out == KMV_COLOR_KEY ? kLuma : kIdentity,
                sizeof rec->coef);
    const size_t n = Line::Entries(s);
    std::free(rec->table);
    rec->table = nullptr;
    rec->table16 = nullptr;
    rec->customGamma = 0;
    auto* t = static_cast<uint16_t*>(std::calloc(3 * n, sizeof(uint16_t)));
    if (!t)
        return KMV_ERR_SPC_GAMMA;
    rec->table = t;
    rec->table16 = t;
    for (uint32_t i = 0; i < n; ++i) {
        uint16_t v;
        if (n == 1024 && out == KMV_COLOR_GRAY)
            v = static_cast<uint16_t>(s->engineType == 2   ? grayCurveEngine2[i >> 2]
                                          : s->engineType == 1 ? grayCurveEngine1[i >> 2]
                                                               : i >> 2);
        else if (n == 1024 && out == KMV_COLOR_KEY)
            v = static_cast<uint16_t>(255 - (i >> 2));
        else if (n == 1024)
            v = static_cast<uint16_t>(SrgbEntry(i, 1024) >> 2);
        else
            v = SrgbEntry(i, 65536);
        t[i] = v;
    }
    return 0;
}

} // namespace kmv
