// Default-formula converters: per-line functions of the job handle that
// interpolate in the job's 3D table (image table for image pixels, the other
// table for all other pixels), make black from the process-wide K curves and
// convert between RGB and Lab with the pixel formulas.
#include <cstring>

#include "color/color_globals.h"
#include "color/lut_interp.h"
#include "core/kmv_internal.h"

namespace {

using kmv::LoadWord;
using kmv::StoreWord;

// The active part of the job's current line.
struct Line {
    SourceInfo* s = nullptr;
    ColorConvertInfo* rec = nullptr;
    LutTable* t = nullptr;
    int left = 0, right = -1;

    explicit Line(int job)
    {
        s = KmvJob(job);
        if (!s)
            return;
        rec = s->colorConvertRec;
        t = rec ? static_cast<LutTable*>(rec->table) : nullptr;
        left = s->leftPixel < 0 ? 0 : s->leftPixel;
        right = s->rightPixel < s->pixelsPerLine ? s->rightPixel : s->pixelsPerLine - 1;
    }
    bool Tables() const { return t != nullptr && s->convLine != nullptr; }
    void Pass() const
    {
        if (s)
            ++s->curSlot;
    }
    uint16_t* In16() const { return rec && rec->in16 ? rec->in16 : reinterpret_cast<uint16_t*>(s->pixelLine); }
    uint16_t* Out16() const { return rec && rec->out16 ? rec->out16 : reinterpret_cast<uint16_t*>(s->convLine); }
};

inline bool IsImage(uint8_t tag) { return (tag & 3) == KMV_TAG_IMAGE; }

// RGB to four bytes per pixel. GrayGuarantee puts neutral non-image colours on
// black alone; Original keys the cache by the whole tag byte.
template <bool GrayGuarantee, bool Original>
void RGBToCMYK(int job)
{
    const Line L(job);
    if (!L.s)
        return;
    if (L.Tables()) {
        const kmv::ByteOrder bo = kmv::ByteOrder::Current();
        const kmv::TetraTable image(L.t, 0), graphic(L.t, L.rec->graphicOffset);
        const uint32_t imageBlack = LoadWord(L.t->imageBlack), graphicBlack = LoadWord(L.t->graphicBlack);
        const uint8_t* toner = GrayGuarantee ? kmv::LoadShared(TonerCurve) : nullptr;
        const uint8_t* px = L.s->pixelLine;
        uint8_t* tags = L.s->tagLine;
        uint8_t* out = L.s->convLine;
        uint32_t cacheKey = 0, cacheVal = 0;
        for (int x = L.left; x <= L.right; ++x) {
            const uint8_t* p = px + 3 * x;
            const uint32_t k = LoadWord(p) & bo.white;
            uint32_t v;
            if (k == bo.white) {
                v = 0;
                tags[x] = KMV_TAG_BACKGROUND;
            } else if (IsImage(tags[x])) {
                if (k == 0) {
                    v = imageBlack;
                } else {
                    const uint32_t key = Original ? k + (uint32_t(tags[x]) << bo.shift) : k + bo.imageFlag;
                    if (key != cacheKey) {
                        cacheKey = key;
                        cacheVal = image.Lookup(p[0], p[1], p[2]);
                    }
                    v = cacheVal;
                }
            } else if (GrayGuarantee && p[0] == p[1] && p[1] == p[2]) {
                v = uint32_t(255 - toner[p[0]]) << bo.shift;
            } else if (k == 0) {
                v = graphicBlack;
            } else {
                const uint32_t key = Original ? k + (uint32_t(tags[x]) << bo.shift) : k;
                if (key != cacheKey) {
                    cacheKey = key;
                    cacheVal = graphic.Lookup(p[0], p[1], p[2]);
                }
                v = cacheVal;
            }
            StoreWord(out + 4 * x, v);
        }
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
    const Line L(job);
    if (!L.s)
        return;
    for (int x = L.left; x <= L.right; ++x)
        F(L.s->pixelLine + 3 * x, L.s->pixelLine + 3 * x);
    L.Pass();
}

} // namespace

namespace {

// RGB to 16-bit RGB through the image table: each sample twice the weight sum.
template <typename In>
void RGBTo16(const Line& L, const In* in, int shift, uint16_t* out)
{
    const kmv::TetraTable image(L.t, 0);
    const uint32_t white = shift ? 196605 : 765;
    for (int x = L.left; x <= L.right; ++x) {
        const In* p = in + 3 * x;
        uint16_t* o = out + 3 * x;
        const uint32_t s = uint32_t(p[0]) + p[1] + p[2];
        if (s == white) {
            o[0] = o[1] = o[2] = 65535;
            L.s->tagLine[x] = KMV_TAG_BACKGROUND;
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
    const Line L(job);
    if (!L.s)
        return;
    if (L.s->convLine) {
        const uint8_t* curve = kmv::LoadShared(GrayCurve);
        for (int x = L.left; x <= L.right; ++x)
            L.s->convLine[4 * x + 3] = static_cast<uint8_t>(255 - curve[L.s->pixelLine[x]]);
    }
    L.Pass();
}

void DEFRGB2Key(int job)
{
    const Line L(job);
    if (!L.s)
        return;
    if (L.s->convLine) {
        const uint8_t* curve = kmv::LoadShared(GrayCurve);
        for (int x = L.left; x <= L.right; ++x) {
            const uint8_t* p = L.s->pixelLine + 3 * x;
            uint8_t* o = L.s->convLine + 4 * x;
            o[0] = o[1] = o[2] = 0;
            o[3] = static_cast<uint8_t>(255 - curve[(1224 * p[0] + 2403 * p[1] + 469 * p[2] + 2048) >> 12]);
        }
    }
    L.Pass();
}

void DEFGray2CMYK(int job)
{
    const Line L(job);
    if (!L.s)
        return;
    if (L.Tables()) {
        const LutTable* t = L.t;
        const uint32_t imageBlack = LoadWord(t->imageBlack), graphicBlack = LoadWord(t->graphicBlack);
        uint32_t cacheKey = 0xFFFFFFFFu, cacheVal = 0;
        for (int x = L.left; x <= L.right; ++x) {
            const uint32_t g = L.s->pixelLine[x];
            const bool image = IsImage(L.s->tagLine[x]);
            uint32_t v;
            if (g == 255) {
                v = 0;
                L.s->tagLine[x] = KMV_TAG_BACKGROUND;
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
            StoreWord(L.s->convLine + 4 * x, v);
        }
    }
    L.Pass();
}

void DEFGray2RGB(int job)
{
    const Line L(job);
    if (!L.s)
        return;
    if (L.Tables()) {
        const LutTable* t = L.t;
        int cached = -1;
        uint8_t val[3] = {0, 0, 0};
        for (int x = L.left; x <= L.right; ++x) {
            const int g = L.s->pixelLine[x];
            uint8_t* o = L.s->convLine + 3 * x;
            if (g == 255) {
                o[0] = o[1] = o[2] = 255;
                L.s->tagLine[x] = KMV_TAG_BACKGROUND;
            } else if (g == 0) {
                std::memcpy(o, t->imageBlack, 3);
            } else {
                if (g != cached) {
                    uint32_t sum[4];
                    DiagonalSums(t, 0, static_cast<uint32_t>(g), sum);
                    for (int c = 0; c < 3; ++c)
                        val[c] = static_cast<uint8_t>(sum[c] >> t->gridShift);
                    cached = g;
                }
                std::memcpy(o, val, 3);
            }
        }
    }
    L.Pass();
}

void DEFGray2RGB16(int job)
{
    const Line L(job);
    if (!L.s)
        return;
    if (L.Tables()) {
        const LutTable* t = L.t;
        const uint16_t* in = L.In16();
        uint16_t* out = L.Out16();
        int cached = -1;
        uint16_t val[3] = {0, 0, 0};
        for (int x = L.left; x <= L.right; ++x) {
            const int g = in[x];
            uint16_t* o = out + 3 * x;
            if (g == 65535) {
                o[0] = o[1] = o[2] = 65535;
                L.s->tagLine[x] = KMV_TAG_BACKGROUND;
            } else if (g == 0) {
                o[0] = o[1] = o[2] = 0;
            } else {
                if (g != cached) {
                    // The diagonal entry of the top byte, scaled from gridStep (2^gridShift) to 256.
                    uint32_t sum[4];
                    DiagonalSums(t, 0, static_cast<uint32_t>(g) >> 8, sum);
                    for (int c = 0; c < 3; ++c)
                        val[c] = static_cast<uint16_t>(sum[c] << (8 - t->gridShift));
                    cached = g;
                }
                std::memcpy(o, val, 6);
            }
        }
    }
    L.Pass();
}

void DEFGray2Gray(int job)
{
    DEFGray2RGB(job);
    const Line L(job);
    if (!L.s || !L.s->convLine)
        return;
    for (int x = L.left; x <= L.right; ++x) {
        const uint8_t* c = L.s->convLine + 3 * x;
        L.s->pixelLine[x] = static_cast<uint8_t>(Average(c[0], c[1], c[2]));
    }
}

void DEFGray2Gray16(int job)
{
    DEFGray2RGB16(job);
    const Line L(job);
    if (!L.s || !L.s->convLine)
        return;
    uint16_t* in = L.In16();
    const uint16_t* out = L.Out16();
    for (int x = L.left; x <= L.right; ++x)
        in[x] = static_cast<uint16_t>(Average(out[3 * x], out[3 * x + 1], out[3 * x + 2]));
}

void DEFRGB2RGB(int job)
{
    const Line L(job);
    if (!L.s)
        return;
    if (L.t) {
        const kmv::TetraTable image(L.t, 0);
        for (int x = L.left; x <= L.right; ++x) {
            uint8_t* p = L.s->pixelLine + 3 * x;
            const int s = p[0] + p[1] + p[2];
            if (s == 765) {
                L.s->tagLine[x] = KMV_TAG_BACKGROUND;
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
    const Line L(job);
    if (!L.s)
        return;
    if (L.t)
        RGBTo16(L, L.In16(), 8, L.In16()); // white stays white (65535 x 3)
    L.Pass();
}

void DEFRGB8RGB16(int job)
{
    const Line L(job);
    if (!L.s)
        return;
    if (L.Tables())
        RGBTo16(L, L.s->pixelLine, 0, L.Out16());
    L.Pass();
}

void DEFRGB16RGB8(int job)
{
    DEFRGB2RGB16(job);
    const Line L(job);
    if (!L.s || !L.s->convLine)
        return;
    const uint16_t* in = L.In16();
    for (int x = L.left; x <= L.right; ++x)
        for (int n = 0; n < 3; ++n)
            L.s->convLine[3 * x + n] = static_cast<uint8_t>(in[3 * x + n] >> 8);
}

void DEFRGB2Gray(int job)
{
    DEFRGB2RGB(job);
    const Line L(job);
    if (!L.s || !L.s->convLine)
        return;
    for (int x = L.left; x <= L.right; ++x) {
        const uint8_t* p = L.s->pixelLine + 3 * x;
        L.s->convLine[x] = static_cast<uint8_t>(Average(p[0], p[1], p[2]));
    }
}

void DEFRGB2Gray16(int job)
{
    DEFRGB2RGB16(job);
    const Line L(job);
    if (!L.s || !L.s->convLine)
        return;
    const uint16_t* in = L.In16();
    uint16_t* out = L.Out16();
    for (int x = L.left; x <= L.right; ++x)
        out[x] = static_cast<uint16_t>(Average(in[3 * x], in[3 * x + 1], in[3 * x + 2]));
}

void DEFRGB2Lab(int job) { InPlace<sRGB2LAB>(job); }
void DEFLab2RGB(int job) { InPlace<LAB2sRGB>(job); }
void DEFRGB2FaxLab(int job) { InPlace<sRGB2FaxLAB>(job); }
void DEFFaxLab2RGB(int job) { InPlace<FaxLAB2sRGB>(job); }

} // extern "C"
