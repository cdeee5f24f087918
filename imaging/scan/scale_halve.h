// Halving a line of 8-bit samples (a plane or the tag line) in place: output pixel j is
// made of input pixels 2j and 2j + 1, left to right. Three forms of one loop: plain, SSE2
// and AVX2 (compiled for AVX2 by attribute and chosen at run time where the processor has
// it); the plain one is the reference and does the pixels after the last whole vector step.
// All three are here so that the tests can run each.
//
// Each pair sits in one 16-bit lane of a vector; a Lane turns it into the output sample in
// the lane's low byte (high byte 0), and the lanes are packed and stored. A step loads all
// its input before it stores, and no store reaches the input of a later step (output
// j + n, input 2j + 2n), so the line is read and written in one pass.
#ifndef JOMVP_SCALE_HALVE_H
#define JOMVP_SCALE_HALVE_H

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cpu_avx2.h"

#define JOMVP_HALVE_AVX2 JOMVP_HAS_AVX2_FORMS

namespace kmv {

// Nearest: the first pixel of the pair.
struct FirstOfPair {
    static uint8_t Scalar(uint8_t a, uint8_t) { return a; }
#if defined(__SSE2__)
    static __m128i Sse2(__m128i v) { return _mm_and_si128(v, _mm_set1_epi16(0x00FF)); }
#endif
#if JOMVP_HALVE_AVX2
    JOMVP_AVX2 static __m256i Avx2(__m256i v) { return _mm256_and_si256(v, _mm256_set1_epi16(0x00FF)); }
#endif
};

// Area by one half: weights 5000 and 5000 over 10000, so the truncated mean of the pair.
struct MeanOfPair {
    static uint8_t Scalar(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b) >> 1); }
#if defined(__SSE2__)
    static __m128i Sse2(__m128i v)
    {
        return _mm_srli_epi16(_mm_add_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), _mm_srli_epi16(v, 8)), 1);
    }
#endif
#if JOMVP_HALVE_AVX2
    JOMVP_AVX2 static __m256i Avx2(__m256i v)
    {
        return _mm256_srli_epi16(_mm256_add_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0x00FF)), _mm256_srli_epi16(v, 8)),
                                 1);
    }
#endif
};

// Area tags: both tags of the pair.
struct TagsOfPair {
    static uint8_t Scalar(uint8_t a, uint8_t b) { return static_cast<uint8_t>(a | b); }
#if defined(__SSE2__)
    static __m128i Sse2(__m128i v) { return _mm_and_si128(_mm_or_si128(v, _mm_srli_epi16(v, 8)), _mm_set1_epi16(0x00FF)); }
#endif
#if JOMVP_HALVE_AVX2
    JOMVP_AVX2 static __m256i Avx2(__m256i v)
    {
        return _mm256_and_si256(_mm256_or_si256(v, _mm256_srli_epi16(v, 8)), _mm256_set1_epi16(0x00FF));
    }
#endif
};

// Output pixels from..wOut - 1, one at a time.
template <typename Lane>
inline void HalveScalar(uint8_t* line, int from, int wOut)
{
    for (int j = from; j < wOut; j++)
        line[j] = Lane::Scalar(line[2 * j], line[2 * j + 1]);
}

#if defined(__SSE2__)
// Whole steps of 16 output pixels from output pixel j; returns the first pixel not done.
template <typename Lane>
inline int HalveSse2Steps(uint8_t* line, int j, int wOut)
{
    auto in = [line](int at, int k) { return Lane::Sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 2 * at) + k)); };
    auto out = [line](int at, __m128i a, __m128i b) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + at), _mm_packus_epi16(a, b));
    };
    for (; j + 64 <= wOut; j += 64) {
        const __m128i a = in(j, 0), b = in(j, 1), c = in(j, 2), d = in(j, 3);
        const __m128i e = in(j, 4), f = in(j, 5), g = in(j, 6), h = in(j, 7);
        out(j, a, b);
        out(j + 16, c, d);
        out(j + 32, e, f);
        out(j + 48, g, h);
    }
    for (; j + 16 <= wOut; j += 16)
        out(j, in(j, 0), in(j, 1));
    return j;
}
#endif

template <typename Lane>
inline void HalveSse2(uint8_t* line, int wOut)
{
    int j = 0;
#if defined(__SSE2__)
    j = HalveSse2Steps<Lane>(line, 0, wOut);
#endif
    HalveScalar<Lane>(line, j, wOut);
}

#if JOMVP_HALVE_AVX2
// 32 output pixels from input vectors k and k + 1 of the step at output pixel at: the pack
// works within each 16-byte half (outputs 0-7, 16-23 | 8-15, 24-31), the permutation puts
// the four quarters in order.
template <typename Lane>
JOMVP_AVX2 inline __m256i HalveAvx2Pack(const uint8_t* line, int at, int k)
{
    const __m256i* p = reinterpret_cast<const __m256i*>(line + 2 * at) + k;
    const __m256i packed = _mm256_packus_epi16(Lane::Avx2(_mm256_loadu_si256(p)), Lane::Avx2(_mm256_loadu_si256(p + 1)));
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

template <typename Lane>
JOMVP_AVX2 inline void HalveAvx2(uint8_t* line, int wOut)
{
    int j = 0;
    for (; j + 128 <= wOut; j += 128) {
        const __m256i a = HalveAvx2Pack<Lane>(line, j, 0), b = HalveAvx2Pack<Lane>(line, j, 2);
        const __m256i c = HalveAvx2Pack<Lane>(line, j, 4), d = HalveAvx2Pack<Lane>(line, j, 6);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + j), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + j + 32), b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + j + 64), c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + j + 96), d);
    }
    for (; j + 32 <= wOut; j += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + j), HalveAvx2Pack<Lane>(line, j, 0));
    HalveScalar<Lane>(line, HalveSse2Steps<Lane>(line, j, wOut), wOut);
}

#endif

inline bool HalveHasAvx2()
{
    return CpuHasAvx2();
}

} // namespace kmv

#endif
