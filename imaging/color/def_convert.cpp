// Default-formula converters: per-line functions of the job handle that
// interpolate in the job's 3D table (image table for image pixels, the other
// table for all other pixels), make black from the process-wide K curves and
// convert between RGB and Lab with the pixel formulas.
#include <cstring>

#include "color/color_globals.h"
#include "color/convert_line.h"
#include "color/def_lines.h"
#include "color/lut_interp.h"
#include "core/line_view.h"

namespace {

using kmv::LoadWord;
using kmv::StoreWord;

// A converter's view of the line with the colour record's table, when present.
struct ConverterLine : kmv::ColorLine {
    LutTable* t = nullptr;

    explicit ConverterLine(int job) : ColorLine(job)
    {
        t = rec ? static_cast<LutTable*>(rec->table) : nullptr;
    }
    bool Tables() const { return t != nullptr && info->convLine != nullptr; }
};

inline bool IsImage(uint8_t tag) { return (tag & 3) == KMV_TAG_IMAGE; }

// The RGB-to-CMYK loop's AVX2 form runs where the processor has AVX2, chosen once when the
// library is loaded.
const bool g_avx2 = kmv::CpuHasAvx2();

// RGB to four bytes per pixel. GrayGuarantee puts neutral non-image colours on
// black alone; Original keys the cache by the whole tag byte.
template <bool GrayGuarantee, bool Original>
void RGBToCMYK(int job)
{
    const ConverterLine L(job);
    if (!L)
        return;
    if (L.Tables()) {
        const kmv::ByteOrder bo = kmv::ByteOrder::Current();
        const kmv::TetraTable image(L.t, 0), graphic(L.t, L.rec->graphicOffset);
        const kmv::CMYKTables t{image, graphic, LoadWord(L.t->imageBlack), LoadWord(L.t->graphicBlack),
                                GrayGuarantee ? kmv::LoadShared(TonerCurve) : nullptr, bo.white, bo.imageFlag,
                                bo.shift};
        // Runs of white are taken at once where the white mask is the x86 one.
#if JOMVP_HAS_AVX2_FORMS
        if (bo.white == 0x00FFFFFFu && g_avx2)
            kmv::RGBToCMYKLineAvx2<GrayGuarantee, Original>(L.info->pixelLine, L.info->tagLine, L.info->convLine,
                                                            L.left, L.right, t);
        else
#endif
        if (bo.white == 0x00FFFFFFu)
            kmv::RGBToCMYKLine<GrayGuarantee, Original, true>(L.info->pixelLine, L.info->tagLine, L.info->convLine,
                                                              L.left, L.right, t);
        else
            kmv::RGBToCMYKLine<GrayGuarantee, Original, false>(L.info->pixelLine, L.info->tagLine, L.info->convLine,
                                                               L.left, L.right, t);
    }
    L.Pass();
}

// The entry on the table diagonal for gray level g, channel sums before the
// shift: (step - f) * P0 + f * P7 with f the cell fraction in the table's order.
inline void DiagonalSums(const LutTable* t, uint32_t tableOffset, uint32_t g, uint32_t sum[4])
{
    const uint8_t* p0 = reinterpret_cast<const uint8_t*>(t) + t->dataOffset + tableOffset + t->level[g].rBase +
                        t->level[g].gBase + t->level[g].bBase;
    const uint8_t* p7 = p0 + LutCorner(t, 7);
    const uint32_t f = kmv::CellFraction(t, g);
    for (int c = 0; c < 4; ++c)
        sum[c] = (t->gridStep - f) * p0[c] + f * p7[c];
}

inline uint32_t Average(uint32_t r, uint32_t g, uint32_t b) { return (2 * r + 2 * g + 2 * b + 3) / 6; }

template <void (*F)(uint8_t*, uint8_t*)>
void InPlace(int job)
{
    const ConverterLine L(job);
    if (!L)
        return;
    for (int x = L.left; x <= L.right; ++x)
        F(L.info->pixelLine + 3 * x, L.info->pixelLine + 3 * x);
    L.Pass();
}

} // namespace

namespace {

// RGB to 16-bit RGB through the image table: each sample twice the weight sum.
template <typename In>
void RGBTo16(const ConverterLine& L, const In* in, int shift, uint16_t* out)
{
    const kmv::TetraTable image(L.t, 0);
    const uint32_t white = shift ? 196605 : 765;
    for (int x = L.left; x <= L.right; ++x) {
        const In* p = in + 3 * x;
        uint16_t* o = out + 3 * x;
        const uint32_t s = uint32_t(p[0]) + p[1] + p[2];
        if (s == white) {
            o[0] = o[1] = o[2] = 65535;
            L.info->tagLine[x] = KMV_TAG_BACKGROUND;
        } else if (s == 0) {
            o[0] = o[1] = o[2] = 0;
        } else {
            const uint32_t r = p[0] >> shift, g = p[1] >> shift, b = p[2] >> shift;
            uint32_t sum[4];
            image.Sums(image.WeightOffset(r, g, b), image.NodeOffset(r, g, b), sum);
            for (int c = 0; c < 3; ++c)
                o[c] = static_cast<uint16_t>(2 * sum[c]);
        }
    }
}

} // namespace

extern "C" {

void DEFRGB2CMYK(int job) { RGBToCMYK<false, false>(job); }
void DEFRGB2CMYK_Gray(int job) { RGBToCMYK<true, false>(job); }
void DEFRGB2CMYK_Original(int job) { RGBToCMYK<false, true>(job); }

void DEFGray2Key(int job)
{
    const ConverterLine L(job);
    if (!L)
        return;
    if (L.info->convLine) {
        if (L.right >= L.left)
            kmv::GrayToKey(L.info->pixelLine + L.left, L.info->convLine + 4 * static_cast<size_t>(L.left),
                           L.right - L.left + 1, kmv::LoadShared(GrayCurve));
    }
    L.Pass();
}

void DEFRGB2Key(int job)
{
    const ConverterLine L(job);
    if (!L)
        return;
    if (L.info->convLine) {
        const uint8_t* curve = kmv::LoadShared(GrayCurve);
        for (int x = L.left; x <= L.right; ++x) {
            const uint8_t* p = L.info->pixelLine + 3 * x;
            uint8_t* o = L.info->convLine + 4 * x;
            o[0] = o[1] = o[2] = 0;
            o[3] = static_cast<uint8_t>(255 - curve[(1224 * p[0] + 2403 * p[1] + 469 * p[2] + 2048) >> 12]);
        }
    }
    L.Pass();
}

void DEFGray2CMYK(int job)
{
    const ConverterLine L(job);
    if (!L)
        return;
    if (L.Tables()) {
        const LutTable* t = L.t;
        const uint32_t imageBlack = LoadWord(t->imageBlack), graphicBlack = LoadWord(t->graphicBlack);
        uint32_t cacheKey = 0xFFFFFFFFu, cacheVal = 0;
        for (int x = L.left; x <= L.right; ++x) {
            const uint32_t g = L.info->pixelLine[x];
            const bool image = IsImage(L.info->tagLine[x]);
            uint32_t v;
            if (g == 255) {
                v = 0;
                L.info->tagLine[x] = KMV_TAG_BACKGROUND;
            } else if (g == 0) {
                v = image ? imageBlack : graphicBlack;
            } else {
                const uint32_t key = g | (image ? 0x100u : 0u);
                if (key != cacheKey) {
                    uint32_t sum[4];
                    DiagonalSums(t, image ? 0 : L.rec->graphicOffset, g, sum);
                    uint8_t b[4];
                    for (int c = 0; c < 4; ++c)
                        b[c] = static_cast<uint8_t>(sum[c] >> t->gridShift);
                    cacheKey = key;
                    cacheVal = LoadWord(b);
                }
                v = cacheVal;
            }
            StoreWord(L.info->convLine + 4 * x, v);
        }
    }
    L.Pass();
}





void DEFRGB2RGB(int job)
{
    const ConverterLine L(job);
    if (!L)
        return;
    if (L.t) {
        const kmv::TetraTable image(L.t, 0);
        for (int x = L.left; x <= L.right; ++x) {
            uint8_t* p = L.info->pixelLine + 3 * x;
            const int s = p[0] + p[1] + p[2];
            if (s == 765) {
                L.info->tagLine[x] = KMV_TAG_BACKGROUND;
            } else if (s != 0) {
                uint8_t v[4];
                StoreWord(v, image.Lookup(p[0], p[1], p[2]));
                std::memcpy(p, v, 3);
            }
        }
    }
    L.Pass();
}


void DEFRGB2RGB16(int job)
{
    const ConverterLine L(job);
    if (!L)
        return;
    if (L.t)
        RGBTo16(L, L.In16(), 8, L.In16()); // white stays white (65535 x 3)
    L.Pass();
}

void DEFRGB8RGB16(int job)
{
    const ConverterLine L(job);
    if (!L)
        return;
    if (L.Tables())
        RGBTo16(L, L.info->pixelLine, 0, L.Out16());
    L.Pass();
}

void DEFRGB16RGB8(int job)
{
    DEFRGB2RGB16(job);
    const ConverterLine L(job);
    if (!L || !L.info->convLine)
        return;
    const uint16_t* in = L.In16();
    for (int x = L.left; x <= L.right; ++x)
        for (int n = 0; n < 3; ++n)
            L.info->convLine[3 * x + n] = static_cast<uint8_t>(in[3 * x + n] >> 8);
}



} // extern "C"

namespace {

// 8- and 16-bit samples of the gray and RGB converters.
struct Samples8 {
    using T = uint8_t;
    static constexpr T kWhite = 255;
    static T* In(const ConverterLine& L) { return L.info->pixelLine; }
    static T* Out(const ConverterLine& L) { return L.info->convLine; }
    static void Black(const LutTable* t, T* o) { std::memcpy(o, t->imageBlack, 3); }
    // The diagonal entry of gray level g.
    static void Diagonal(const LutTable* t, uint32_t g, T val[3])
    {
        uint32_t sum[4];
        DiagonalSums(t, 0, g, sum);
        for (int c = 0; c < 3; ++c)
            val[c] = static_cast<T>(sum[c] >> t->gridShift);
    }
    static void RGBToRGB(int job) { DEFRGB2RGB(job); }
};

struct Samples16 {
    using T = uint16_t;
    static constexpr T kWhite = 65535;
    static T* In(const ConverterLine& L) { return L.In16(); }
    static T* Out(const ConverterLine& L) { return L.Out16(); }
    static void Black(const LutTable*, T* o) { o[0] = o[1] = o[2] = 0; }
    // The diagonal entry of the top byte, scaled from gridStep (2^gridShift) to 256.
    static void Diagonal(const LutTable* t, uint32_t g, T val[3])
    {
        uint32_t sum[4];
        DiagonalSums(t, 0, g >> 8, sum);
        for (int c = 0; c < 3; ++c)
            val[c] = static_cast<T>(sum[c] << (8 - t->gridShift));
    }
    static void RGBToRGB(int job) { DEFRGB2RGB16(job); }
};

// Gray to RGB along the table diagonal.
template <typename S>
void GrayToRGB(int job)
{
    using T = typename S::T;
    const ConverterLine L(job);
    if (!L)
        return;
    if (L.Tables()) {
        const T* in = S::In(L);
        T* out = S::Out(L);
        int cached = -1;
        T val[3] = {0, 0, 0};
        for (int x = L.left; x <= L.right; ++x) {
            const int g = in[x];
            T* o = out + 3 * x;
            if (g == S::kWhite) {
                o[0] = o[1] = o[2] = S::kWhite;
                L.info->tagLine[x] = KMV_TAG_BACKGROUND;
            } else if (g == 0) {
                S::Black(L.t, o);
            } else {
                if (g != cached) {
                    S::Diagonal(L.t, static_cast<uint32_t>(g), val);
                    cached = g;
                }
                std::memcpy(o, val, sizeof val);
            }
        }
    }
    L.Pass();
}

// Gray to gray: the RGB result averaged back into the input line.
template <typename S>
void GrayToGray(int job)
{
    GrayToRGB<S>(job);
    const ConverterLine L(job);
    if (!L || !L.info->convLine)
        return;
    typename S::T* in = S::In(L);
    const typename S::T* out = S::Out(L);
    for (int x = L.left; x <= L.right; ++x)
        in[x] = static_cast<typename S::T>(Average(out[3 * x], out[3 * x + 1], out[3 * x + 2]));
}

// RGB to gray: the converted RGB line averaged into the output line.
template <typename S>
void RGBToGray(int job)
{
    S::RGBToRGB(job);
    const ConverterLine L(job);
    if (!L || !L.info->convLine)
        return;
    const typename S::T* in = S::In(L);
    typename S::T* out = S::Out(L);
    for (int x = L.left; x <= L.right; ++x)
        out[x] = static_cast<typename S::T>(Average(in[3 * x], in[3 * x + 1], in[3 * x + 2]));
}

} // namespace

extern "C" {

void DEFGray2RGB(int job) { GrayToRGB<Samples8>(job); }
void DEFGray2RGB16(int job) { GrayToRGB<Samples16>(job); }
void DEFGray2Gray(int job) { GrayToGray<Samples8>(job); }
void DEFGray2Gray16(int job) { GrayToGray<Samples16>(job); }
void DEFRGB2Gray(int job) { RGBToGray<Samples8>(job); }
void DEFRGB2Gray16(int job) { RGBToGray<Samples16>(job); }

void DEFRGB2Lab(int job) { InPlace<sRGB2LAB>(job); }
void DEFLab2RGB(int job) { InPlace<LAB2sRGB>(job); }
void DEFRGB2FaxLab(int job) { InPlace<sRGB2FaxLAB>(job); }
void DEFFaxLab2RGB(int job) { InPlace<FaxLAB2sRGB>(job); }

} // extern "C"
