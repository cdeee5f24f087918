// Byte curves of 256 entries applied to runs of bytes: the identity test (a curve
// that changes nothing need not be applied), the mapping, and the curve that only
// shifts every level (clamped), which SSE2 applies as a saturating add.
#ifndef JOMVP_BYTE_CURVES_H
#define JOMVP_BYTE_CURVES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kmv {

// True when curve[i] = i for every i.
inline bool IdentityCurve(const uint8_t* curve)
{
    static constexpr struct Ramp {
        uint8_t v[256];
        constexpr Ramp() : v()
        {
            for (int i = 0; i < 256; ++i)
                v[i] = static_cast<uint8_t>(i);
        }
    } kRamp;
    return std::memcmp(curve, kRamp.v, sizeof kRamp.v) == 0;
}

// Every byte of p through map. (A plain byte loop: gathering eight bytes into a word
// before storing measured slower.)
inline void MapBytes(uint8_t* p, size_t n, const uint8_t* map)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = map[p[i]];
}

// The offset c when curve[v] = v + c clamped to 0..255 for every v (a brightness change
// without contrast), else kNoOffset.
constexpr int kNoOffset = 1000;
inline int CurveOffset(const uint8_t* curve)
{
    const int c = curve[128] - 128;
    auto offsetAt = [c, curve](int v) {
        const int want = v + c < 0 ? 0 : (v + c > 255 ? 255 : v + c);
        return curve[v] == want;
    };
    // A few levels first: most other curves fail there.
    for (int v = 0; v < 256; v += 51)
        if (!offsetAt(v))
            return kNoOffset;
    for (int v = 0; v < 256; ++v)
        if (!offsetAt(v))
            return kNoOffset;
    return c;
}

// Every byte of p through curve: nothing for the identity; an offset curve as a saturating
// add or subtract, sixteen bytes at a time with SSE2; any other curve byte by byte.
inline void ApplyCurve(uint8_t* p, size_t n, const uint8_t* curve)
{
    if (IdentityCurve(curve))
        return;
    size_t i = 0;
#if defined(__SSE2__)
    if (const int c = CurveOffset(curve); c != kNoOffset) {
        const __m128i d = _mm_set1_epi8(static_cast<char>(c > 0 ? c : -c));
        if (c > 0) {
            for (; i + 16 <= n; i += 16) {
                __m128i* q = reinterpret_cast<__m128i*>(p + i);
                _mm_storeu_si128(q, _mm_adds_epu8(_mm_loadu_si128(q), d));
            }
        } else {
            for (; i + 16 <= n; i += 16) {
                __m128i* q = reinterpret_cast<__m128i*>(p + i);
                _mm_storeu_si128(q, _mm_subs_epu8(_mm_loadu_si128(q), d));
            }
        }
    }
#endif
    MapBytes(p + i, n - i, curve);
}

} // namespace kmv

#endif
