// The mirrored line of a rotated page (see MirrorLine in page_render.h): the
// plain per-pixel form, which is the reference, and the run form that
// MirrorLine uses: the white ends are filled at once and the mirrored run is
// copied with fixed-size moves (gray: sixteen pixels reversed in an SSE2
// register). Both are here so that the tests can compare them.
#ifndef ZOSL_MIRROR_LINE_H
#define ZOSL_MIRROR_LINE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zosl {

inline void MirrorLineScalar(const uint8_t* in, uint8_t* out, uint32_t width, int32_t mirrorShift, int bpp)
{
    const int64_t n = static_cast<int64_t>(width) - mirrorShift;
    const size_t b = static_cast<size_t>(bpp);
    for (int64_t j = 0; j < static_cast<int64_t>(width); ++j) {
        const int64_t from = n - j;
        uint8_t* to = out + static_cast<size_t>(j) * b;
        if (j < n && from < static_cast<int64_t>(width))
            memcpy(to, in + static_cast<size_t>(from) * b, b);
        else
            memset(to, 0xFF, b);
    }
}

// count pixels: out pixel i = in pixel -i (in points at the first source pixel, the run
// goes down from it).
inline void ReverseGray(const uint8_t* in, uint8_t* out, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in - i - 15));
        v = _mm_shuffle_epi32(v, 0x1B);                 // words of 4 bytes reversed
        v = _mm_shufflelo_epi16(v, 0xB1);               // 2-byte halves swapped
        v = _mm_shufflehi_epi16(v, 0xB1);
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); // bytes swapped
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
#endif
    for (; i < count; ++i)
        out[i] = in[-static_cast<ptrdiff_t>(i)];
}

// The same for 3-byte pixels. The first output pixel moves as 3 bytes; then, on a
// little-endian host, two pixels at a time as one 8-byte word: the word read starts at the
// second source pixel and ends two bytes into the pixel before the first (still inside the
// run), and its two top bytes, written as zero, fall into the next output pixel, which is
// written after them. The last pixels move as 3 bytes.
inline void ReverseRGB(const uint8_t* in, uint8_t* out, size_t count)
{
    if (count == 0)
        return;
    memcpy(out, in, 3);
    size_t i = 1;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; i + 3 <= count; i += 2) {
        uint64_t v;
        memcpy(&v, in - 3 * (i + 1), 8);
        const uint64_t r = ((v >> 24) & 0xFFFFFF) | ((v & 0xFFFFFF) << 24);
        memcpy(out + 3 * i, &r, 8);
    }
#endif
    for (; i < count; ++i)
        memcpy(out + 3 * i, in - 3 * i, 3);
}

inline void MirrorLineRuns(const uint8_t* in, uint8_t* out, uint32_t width, int32_t mirrorShift, int bpp)
{
    const int64_t w = width;
    const int64_t n = w - mirrorShift;
    // Output pixels lo..hi-1 are copied (j < n and n - j < width); the rest are white.
    int64_t lo = n - w + 1 > 0 ? n - w + 1 : 0;
    int64_t hi = n < w ? n : w;
    if (hi < lo)
        hi = lo = 0;
    const size_t b = static_cast<size_t>(bpp);
    memset(out, 0xFF, static_cast<size_t>(lo) * b);
    memset(out + static_cast<size_t>(hi) * b, 0xFF, static_cast<size_t>(w - hi) * b);
    const size_t count = static_cast<size_t>(hi - lo);
    // No pixel to copy (n <= 0: the shift is the whole line or more): the
    // line is all white, and no source pointer is formed before the line.
    if (count == 0)
        return;
    const uint8_t* from = in + static_cast<size_t>(n - lo) * b;
    uint8_t* to = out + static_cast<size_t>(lo) * b;
    if (bpp == 1) {
        ReverseGray(from, to, count);
    } else if (bpp == 3) {
        ReverseRGB(from, to, count);
    } else {
        for (size_t i = 0; i < count; ++i)
            memcpy(to + i * b, from - i * b, b);
    }
}

} // namespace zosl

#endif
