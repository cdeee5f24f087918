// The pixel loops of the driver's two default-formula converters, over plain
// pointers, so that the tests can run the plain and the vector form of each:
//  - RGB to CMYK through the tetrahedral tables with the one-entry cache; the
//    vector form passes runs of sixteen white pixels at once (SSE2: 48 bytes
//    compared, 64 zero bytes and 16 zero tags stored), the AVX2 form blocks of
//    thirty-two, which leaves the cache as the plain loop does: white pixels
//    neither use nor change it. The AVX2 form also gives a block of 32 pixels
//    that are all the pixel before it (flat colour) that pixel's value: the
//    same bytes and tag convert to the same value and leave the cache as it is.
//  - gray to black through the K curve; when the curve is the identity (no
//    toner save) the vector form complements sixteen levels and puts them into
//    the top bytes of sixteen 4-byte pixels with whole-register stores that
//    write the other bytes back as they were.
#ifndef JOMVP_DEF_LINES_H
#define JOMVP_DEF_LINES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "color/byte_curves.h"
#include "color/lut_interp.h"
#include "core/cpu_avx2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kmv {

// What the RGB-to-CMYK loop reads besides the line: the two tables with their black
// entries, the toner curve (GrayGuarantee) and the byte-order values.
struct CMYKTables {
    const TetraTable& image;
    const TetraTable& graphic;
    uint32_t imageBlack, graphicBlack;
    const uint8_t* toner;
    uint32_t white, imageFlag, shift;
};

#if defined(__SSE2__)
// Sixteen 3-byte pixels at p all (255, 255, 255).
[[gnu::always_inline]] inline bool WhiteSixteen(const uint8_t* p)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i all = _mm_and_si128(_mm_and_si128(a, b), c);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(-1))) == 0xFFFF;
}
#endif

inline bool IsImageTag(uint8_t tag) { return (tag & 3) == KMV_TAG_IMAGE; }

// The one-entry cache of the RGB-to-CMYK loop: the last key looked up and its value.
struct CMYKCache {
    uint32_t key = 0, val = 0;
};

// Pixels left..right of px (3 bytes each, one readable byte after the last) to 4 bytes at
// out + 4 x. GrayGuarantee puts neutral non-image colours on black alone; Original keys the
// cache by the whole tag byte. Vector takes runs of white at once (x86 byte order only; the
// caller passes Vector only when white is 0x00FFFFFF). The cache goes on from `cache`.
template <bool GrayGuarantee, bool Original, bool Vector>
inline void RGBToCMYKLine(const uint8_t* px, uint8_t* tags, uint8_t* out, int left, int right, const CMYKTables& t,
                          CMYKCache& cache)
{
    uint32_t cacheKey = cache.key, cacheVal = cache.val;
    const uint32_t white = t.white;
    for (int x = left; x <= right; ++x) {
        const uint8_t* p = px + 3 * static_cast<size_t>(x);
        const uint32_t k = LoadWord(p) & white;
        uint32_t v;
        if (k == white) {
#if defined(__SSE2__)
            if constexpr (Vector) {
                if (right - x >= 15 && WhiteSixteen(p)) {
                    uint8_t* o = out + 4 * static_cast<size_t>(x);
                    const __m128i zero = _mm_setzero_si128();
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), zero);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), zero);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), zero);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), zero);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(tags + x), zero);
                    x += 15;
                    continue;
                }
            }
#endif
            v = 0;
            tags[x] = KMV_TAG_BACKGROUND;
        } else if (IsImageTag(tags[x])) {
            if (k == 0) {
                v = t.imageBlack;
            } else {
                const uint32_t key = Original ? k + (uint32_t(tags[x]) << t.shift) : k + t.imageFlag;
                if (key != cacheKey) {
                    cacheKey = key;
                    cacheVal = t.image.Lookup(p[0], p[1], p[2]);
                }
                v = cacheVal;
            }
        } else if (GrayGuarantee && p[0] == p[1] && p[1] == p[2]) {
            v = uint32_t(255 - t.toner[p[0]]) << t.shift;
        } else if (k == 0) {
            v = t.graphicBlack;
        } else {
            const uint32_t key = Original ? k + (uint32_t(tags[x]) << t.shift) : k;
            if (key != cacheKey) {
                cacheKey = key;
                cacheVal = t.graphic.Lookup(p[0], p[1], p[2]);
            }
            v = cacheVal;
        }
        StoreWord(out + 4 * static_cast<size_t>(x), v);
    }
    cache.key = cacheKey;
    cache.val = cacheVal;
}

template <bool GrayGuarantee, bool Original, bool Vector>
inline void RGBToCMYKLine(const uint8_t* px, uint8_t* tags, uint8_t* out, int left, int right, const CMYKTables& t)
{
    CMYKCache cache;
    RGBToCMYKLine<GrayGuarantee, Original, Vector>(px, tags, out, left, right, t, cache);
}

#if JOMVP_HAS_AVX2_FORMS
// The AVX2 form (x86 byte order only, as Vector): blocks of 32 pixels that are all white
// (96 bytes compared) give 128 zero bytes and 32 background tags at once; any other block
// goes through the SSE2 loop with the cache carried on, so the cache sees the pixels the
// plain loop shows it, in the same order.
JOMVP_AVX2 inline bool WhiteThirtyTwo(const uint8_t* p)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
    const __m256i all = _mm256_and_si256(_mm256_and_si256(a, b), c);
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(all, _mm256_set1_epi8(-1))) == -1;
}

JOMVP_AVX2 inline __m256i SameBytes32(const uint8_t* a, const uint8_t* b)
{
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
}

// Pixels x .. x + 31 at p the same as pixel x - 1, bytes and tag: the 96 bytes from p - 3
// equal those 3 further on, and the 32 tags from t - 1 those one further on.
JOMVP_AVX2 inline bool SameThirtyTwoAsBefore(const uint8_t* p, const uint8_t* t)
{
    const __m256i all = _mm256_and_si256(_mm256_and_si256(SameBytes32(p - 3, p), SameBytes32(p + 29, p + 32)),
                                         _mm256_and_si256(SameBytes32(p + 61, p + 64), SameBytes32(t - 1, t)));
    return _mm256_movemask_epi8(all) == -1;
}

template <bool GrayGuarantee, bool Original>
JOMVP_AVX2 void RGBToCMYKLineAvx2(const uint8_t* px, uint8_t* tags, uint8_t* out, int left, int right,
                                  const CMYKTables& t)
{
    static_assert(KMV_TAG_BACKGROUND == 0, "white blocks store zero tags");
    CMYKCache cache;
    int x = left;
    for (; right - x >= 31; x += 32) {
        const uint8_t* p = px + 3 * static_cast<size_t>(x);
        if (WhiteThirtyTwo(p)) {
            __m256i* o = reinterpret_cast<__m256i*>(out + 4 * static_cast<size_t>(x));
            const __m256i zero = _mm256_setzero_si256();
            _mm256_storeu_si256(o, zero);
            _mm256_storeu_si256(o + 1, zero);
            _mm256_storeu_si256(o + 2, zero);
            _mm256_storeu_si256(o + 3, zero);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(tags + x), zero);
        } else if (x > left && SameThirtyTwoAsBefore(p, tags + x)) {
            // A block of the colour of the pixel before it (not white, or the block would be):
            // its value, and the cache as it is.
            __m256i* o = reinterpret_cast<__m256i*>(out + 4 * static_cast<size_t>(x));
            const __m256i value = _mm256_set1_epi32(static_cast<int>(LoadWord(out + 4 * static_cast<size_t>(x - 1))));
            _mm256_storeu_si256(o, value);
            _mm256_storeu_si256(o + 1, value);
            _mm256_storeu_si256(o + 2, value);
            _mm256_storeu_si256(o + 3, value);
        } else {
            RGBToCMYKLine<GrayGuarantee, Original, true>(px, tags, out, x, x + 31, t, cache);
        }
    }
    RGBToCMYKLine<GrayGuarantee, Original, true>(px, tags, out, x, right, t, cache);
}
#endif

// count gray levels to byte 3 of count 4-byte pixels: 255 - curve[g]. The plain form
// writes only those bytes.
inline void GrayToKeyScalar(const uint8_t* __restrict in, uint8_t* __restrict out, int count, const uint8_t* curve)
{
    uint8_t* __restrict k = out + 3;
    for (int x = 0; x < count; ++x)
        k[4 * static_cast<size_t>(x)] = static_cast<uint8_t>(255 - curve[in[x]]);
}

#if defined(__SSE2__)
// The black bytes of sixteen pixels (k, as 16 bytes) into the top bytes of the sixteen
// 4-byte pixels at o; the other bytes are stored back as they were.
[[gnu::always_inline]] inline void PutKeySixteen(uint8_t* o, __m128i k)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
    const __m128i k16lo = _mm_unpacklo_epi8(zero, k), k16hi = _mm_unpackhi_epi8(zero, k);
    const __m128i w[4] = {_mm_unpacklo_epi16(zero, k16lo), _mm_unpackhi_epi16(zero, k16lo),
                          _mm_unpacklo_epi16(zero, k16hi), _mm_unpackhi_epi16(zero, k16hi)};
    for (int i = 0; i < 4; ++i) {
        __m128i* q = reinterpret_cast<__m128i*>(o + 16 * i);
        _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(q), keep), w[i]));
    }
}
#endif

inline void GrayToKey(const uint8_t* __restrict in, uint8_t* __restrict out, int count, const uint8_t* curve)
{
    int x = 0;
#if defined(__SSE2__)
    if (IdentityCurve(curve)) {
        // 255 - g is the complement of every byte.
        const __m128i ones = _mm_set1_epi8(-1);
        for (; x + 16 <= count; x += 16) {
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            PutKeySixteen(out + 4 * static_cast<size_t>(x), _mm_xor_si128(g, ones));
        }
    }
    // Other curves: the plain loop (levels looked up into a register first measured slower).
#endif
    GrayToKeyScalar(in + x, out + 4 * static_cast<size_t>(x), count - x, curve);
}

} // namespace kmv

#endif
