// Splitting converted pixels of four bytes (C, M, Y, K) into planes: plane c,
// sample x = byte First + c of pixel x. The plain loop is the reference and the
// fallback; with SSE2 sixteen pixels at a time are transposed in registers, with
// AVX2 (compiled by attribute, for processors that run it) thirty-two.
// All forms are here so that the tests can compare them.
#ifndef JOMVP_PLANE_SPLIT_H
#define JOMVP_PLANE_SPLIT_H

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cpu_avx2.h"

namespace kmv {

template <int First, int N>
inline void SplitWordsScalar(const uint8_t* __restrict px, uint8_t* const* planes, int count)
{
    static_assert(First >= 0 && N >= 1 && First + N <= 4);
    for (int c = 0; c < N; ++c) {
        uint8_t* __restrict plane = planes[c];
        const uint8_t* __restrict in = px + First + c;
        for (int x = 0; x < count; ++x)
            plane[x] = in[static_cast<size_t>(x) * 4];
    }
}

#if defined(__SSE2__)
// Sixteen pixels from px into the planes at x. Only the black plane: the top
// byte of each little-endian word, narrowed. Three or four planes: a byte
// transpose in three rounds of unpacking.
template <int First, int N>
[[gnu::always_inline]] inline void SplitSixteen(const uint8_t* px, uint8_t* const* planes, size_t x)
{
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 32));
    const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 48));
    if constexpr (First == 3 && N == 1) {
        const __m128i lo = _mm_packs_epi32(_mm_srli_epi32(v0, 24), _mm_srli_epi32(v1, 24));
        const __m128i hi = _mm_packs_epi32(_mm_srli_epi32(v2, 24), _mm_srli_epi32(v3, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[0] + x), _mm_packus_epi16(lo, hi));
    } else {
        static_assert(First == 0 && N >= 3, "only C, M, Y (K) and K alone");
        // Pixels 0-3, 4-7, 8-11, 12-15 in v0..v3; after the rounds w0 holds C 0-7 and M 0-7,
        // w1 Y 0-7 and K 0-7, w2 and w3 the same for pixels 8-15.
        const __m128i t0 = _mm_unpacklo_epi8(v0, v1), t1 = _mm_unpackhi_epi8(v0, v1);
        const __m128i t2 = _mm_unpacklo_epi8(v2, v3), t3 = _mm_unpackhi_epi8(v2, v3);
        const __m128i u0 = _mm_unpacklo_epi8(t0, t1), u1 = _mm_unpackhi_epi8(t0, t1);
        const __m128i u2 = _mm_unpacklo_epi8(t2, t3), u3 = _mm_unpackhi_epi8(t2, t3);
        const __m128i w0 = _mm_unpacklo_epi8(u0, u1), w1 = _mm_unpackhi_epi8(u0, u1);
        const __m128i w2 = _mm_unpacklo_epi8(u2, u3), w3 = _mm_unpackhi_epi8(u2, u3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[0] + x), _mm_unpacklo_epi64(w0, w2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[1] + x), _mm_unpackhi_epi64(w0, w2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[2] + x), _mm_unpacklo_epi64(w1, w3));
        if constexpr (N == 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[3] + x), _mm_unpackhi_epi64(w1, w3));
    }
}
#endif

// Pixels x..count - 1 by the plain loop.
template <int First, int N>
inline void SplitWordsFrom(const uint8_t* px, uint8_t* const* planes, size_t x, size_t count)
{
    if (x >= count)
        return;
    uint8_t* rest[N];
    for (int c = 0; c < N; ++c)
        rest[c] = planes[c] + x;
    SplitWordsScalar<First, N>(px + 4 * x, rest, static_cast<int>(count - x));
}

// The planes must not overlap the pixels.
template <int First, int N>
inline void SplitWords(const uint8_t* px, uint8_t* const* planes, int count)
{
#if defined(__SSE2__)
    if (count <= 0)
        return;
    const size_t n = static_cast<size_t>(count);
    size_t x = 0;
    for (; x + 16 <= n; x += 16)
        SplitSixteen<First, N>(px + 4 * x, planes, x);
    SplitWordsFrom<First, N>(px, planes, x, n);
#else
    SplitWordsScalar<First, N>(px, planes, count);
#endif
}

#if JOMVP_HAS_AVX2_FORMS
// Thirty-two pixels from px into the planes at x. Each 16-byte half holds four pixels; the
// byte shuffle groups each half's bytes by channel (four 32-bit words C, M, Y, K), the word
// and quad-word unpacks gather one channel of all four vectors into a vector, and the
// permutation puts its 4-pixel groups in line order (they come out as vectors 0-3 of the low
// halves, then of the high halves). Only the black plane: the top byte of each word, narrowed.
JOMVP_AVX2 inline void StoreInOrder(uint8_t* at, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

template <int First, int N>
JOMVP_AVX2 inline void SplitThirtyTwo(const uint8_t* px, uint8_t* const* planes, size_t x)
{
    const __m256i* in = reinterpret_cast<const __m256i*>(px);
    __m256i v0 = _mm256_loadu_si256(in), v1 = _mm256_loadu_si256(in + 1);
    __m256i v2 = _mm256_loadu_si256(in + 2), v3 = _mm256_loadu_si256(in + 3);
    if constexpr (First == 3 && N == 1) {
        const __m256i lo = _mm256_packs_epi32(_mm256_srli_epi32(v0, 24), _mm256_srli_epi32(v1, 24));
        const __m256i hi = _mm256_packs_epi32(_mm256_srli_epi32(v2, 24), _mm256_srli_epi32(v3, 24));
        StoreInOrder(planes[0] + x, _mm256_packus_epi16(lo, hi));
    } else {
        static_assert(First == 0 && N >= 3, "only C, M, Y (K) and K alone");
        const __m256i group = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                               9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        v0 = _mm256_shuffle_epi8(v0, group);
        v1 = _mm256_shuffle_epi8(v1, group);
        v2 = _mm256_shuffle_epi8(v2, group);
        v3 = _mm256_shuffle_epi8(v3, group);
        // Per half: u01 = C0 C1 M0 M1 (vector 0, 1), w01 = Y0 Y1 K0 K1, and the same of 2, 3.
        const __m256i u01 = _mm256_unpacklo_epi32(v0, v1), w01 = _mm256_unpackhi_epi32(v0, v1);
        const __m256i u23 = _mm256_unpacklo_epi32(v2, v3), w23 = _mm256_unpackhi_epi32(v2, v3);
        StoreInOrder(planes[0] + x, _mm256_unpacklo_epi64(u01, u23));
        StoreInOrder(planes[1] + x, _mm256_unpackhi_epi64(u01, u23));
        StoreInOrder(planes[2] + x, _mm256_unpacklo_epi64(w01, w23));
        if constexpr (N == 4)
            StoreInOrder(planes[3] + x, _mm256_unpackhi_epi64(w01, w23));
    }
}

template <int First, int N>
JOMVP_AVX2 void SplitWordsAvx2(const uint8_t* px, uint8_t* const* planes, int count)
{
    if (count <= 0)
        return;
    const size_t n = static_cast<size_t>(count);
    size_t x = 0;
    for (; x + 32 <= n; x += 32)
        SplitThirtyTwo<First, N>(px + 4 * x, planes, x);
    if (x + 16 <= n) {
        SplitSixteen<First, N>(px + 4 * x, planes, x);
        x += 16;
    }
    SplitWordsFrom<First, N>(px, planes, x, n);
}
#endif

} // namespace kmv

#endif
