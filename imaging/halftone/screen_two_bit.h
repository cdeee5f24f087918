// Two-bit screening of one channel's line: the thresholds of the line laid out per pixel,
// then a kernel over the samples (SSE2 where there is SSE2, a plain loop otherwise and for
// the tails). Screen2Plain is the per-sample reference form; the tests compare the two.
#ifndef JOMVP_SCREEN_TWO_BIT_H
#define JOMVP_SCREEN_TWO_BIT_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kmv_halftone.h"

namespace kmv {

// Lays the thresholds of one channel's line out flat: plane i holds threshold i of every pixel.
// The column walks the tile row by `per` thresholds a pixel and wraps before it would leave it.
inline void Expand(const uint8_t* row, int w, int start, int per, int width, uint8_t* planes, int stride)
{
    if (row == nullptr || w < per) {
        for (int i = 0; i < per; ++i)
            std::memset(planes + static_cast<size_t>(i) * stride, 255, static_cast<size_t>(stride));
        return;
    }
    int col = start < w ? start : 0;
    const bool periodic = w % per == 0 && col % per == 0;
    const int first = periodic ? std::min(width, w / per) : width;
    for (int x = 0; x < first; ++x) {
        if (col + per > w)
            col = 0;
        for (int i = 0; i < per; ++i)
            planes[static_cast<size_t>(i) * stride + x] = row[col + i];
        col += per;
    }
    for (int i = 0; i < per; ++i) {
        uint8_t* p = planes + static_cast<size_t>(i) * stride;
        for (int done = first; done < width;) {
            const int n = std::min(done, width - done);
            std::memcpy(p + done, p, static_cast<size_t>(n));
            done += n;
        }
    }
}

inline void TonerSave(uint8_t* in, int width)
{
    for (int x = 0; x < width; ++x)
        in[x] = TONERSAVECURVE[in[x]];
}

inline bool DefaultCodes(const uint8_t* code)
{
    for (int k = 0; k < 8; ++k)
        if (code[k] != (0x80 >> k))
            return false;
    return true;
}

// Two-bit rule: below t0 nothing; from t2 both codes; below t1 the low code (01); else the
// high code (10). Swap exchanges the two middle levels.
template <bool Swap>
inline int Level2(int v, int t0, int t1, int t2)
{
    const int a = v >= t0, b = v >= t1, c = v >= t2;
    const int hi = a & (b | c);
    const int lo = a & (c | (b ^ 1));
    return Swap ? (lo << 1) | hi : (hi << 1) | lo;
}

// Thresholds of a two-bit line: plane i holds threshold i of tile pixel j (j < period), the
// period repeated once more behind it, so 16 pixels from any j < period load in one go.
struct PixelRow {
    const uint8_t* t[3];
    int period;
    int first;    // tile pixel of line pixel 0
    bool ordered; // every pixel's thresholds rise: the level is the count of those reached
    bool quiet;   // no first threshold of the line is 0: a sample of 0 gives level 0 everywhere
};

constexpr int kRowTail = 64;

// True when no byte of t[0 .. n) is 0.
inline bool NoZero(const uint8_t* t, int n)
{
    uint8_t low = 255;
    for (int j = 0; j < n; ++j)
        low = std::min(low, t[j]);
    return n <= 0 || low != 0;
}

// Lays out the row for `per`-threshold pixels; a row that is not whole pixels, or a start
// inside a pixel, is laid out over the full line instead (period = the line).
inline PixelRow LayOutRow(const uint8_t* row, int w, int start, int per, int width, uint8_t* planes, int stride)
{
    PixelRow r{};
    for (int i = 0; i < 3; ++i)
        r.t[i] = planes + static_cast<size_t>(i) * stride;
    if (row != nullptr && w % per == 0 && start < w && start % per == 0 && w / per + kRowTail <= stride) {
        r.period = w / per;
        r.first = start / per;
        for (int i = 0; i < per; ++i) {
            uint8_t* p = planes + static_cast<size_t>(i) * stride;
            for (int j = 0; j < r.period; ++j)
                p[j] = row[j * per + i];
            for (int j = r.period; j < r.period + kRowTail; ++j)
                p[j] = p[j - r.period];
        }
        r.ordered = per == 3;
        for (int j = 0; j < r.period && r.ordered; ++j)
            r.ordered = r.t[0][j] <= r.t[1][j] && r.t[1][j] <= r.t[2][j];
        r.quiet = NoZero(r.t[0], r.period);
        return r;
    }
    Expand(row, w, start, per, width, planes, stride);
    r.period = stride; // never wraps inside the line
    r.first = 0;
    r.quiet = NoZero(r.t[0], width);
    return r;
}

// The plain loop of the default codes from pixel x (tile pixel j) to the end of the line: the
// whole line without SSE2, the last pixels with it. Quiet: sixteen samples of 0 at once, by words.
template <bool Swap, bool Quiet>
void Screen2Plainly(const uint8_t* in, const PixelRow& row, int x, int j, int width, uint8_t* out)
{
    const uint8_t* t0 = row.t[0];
    const uint8_t* t1 = row.t[1];
    const uint8_t* t2 = row.t[2];
    for (; x < width; ++x) {
        if (Quiet && (x & 15) == 0 && x + 16 <= width) {
            uint32_t w4[4];
            std::memcpy(w4, in + x, sizeof w4);
            if ((w4[0] | w4[1] | w4[2] | w4[3]) == 0) {
                x += 15; // the loop adds the sixteenth
                j += 16;
                while (j >= row.period)
                    j -= row.period;
                continue;
            }
        }
        out[x >> 2] = static_cast<uint8_t>(out[x >> 2] | (Level2<Swap>(in[x], t0[j], t1[j], t2[j]) << (6 - 2 * (x & 3))));
        if (++j >= row.period)
            j = 0;
    }
}

// Quiet: a block of samples that are all 0 gives zero bytes, written without screening
// (stored where the vector path stores, left alone where the plain loop adds nothing); only
// valid when row.quiet holds.
template <bool Swap, bool Ordered, bool Quiet>
void Screen2Rows(const uint8_t* in, const PixelRow& row, int width, const uint8_t* code, uint8_t* out)
{
    const uint8_t* t0 = row.t[0];
    const uint8_t* t1 = row.t[1];
    const uint8_t* t2 = row.t[2];
    const int period = row.period;
    int j = row.first; // tile pixel of line pixel x
    int x = 0;
    auto advance = [&](int n) {
        j += n;
        while (j >= period)
            j -= period;
    };
    if (!DefaultCodes(code)) {
        for (; x < width; ++x, advance(1)) {
            const int l = Level2<Swap>(in[x], t0[j], t1[j], t2[j]);
            const int k = x & 3;
            out[x >> 2] = static_cast<uint8_t>(out[x >> 2] + ((l & 2) ? code[2 * k] : 0) + ((l & 1) ? code[2 * k + 1] : 0));
        }
        return;
    }
#if defined(__SSE2__)
    // j < period, so j + (n mod period) wraps at most once.
    const int step16 = 16 % period, step64 = 64 % period;
    auto skip = [&](int step) {
        j += step;
        if (j >= period)
            j -= period;
    };
    const __m128i two = _mm_set1_epi8(2), one = _mm_set1_epi8(1);
    const __m128i m0 = _mm_set1_epi32(0xC0), m1 = _mm_set1_epi32(0x30), m2 = _mm_set1_epi32(0x0C),
                  m3 = _mm_set1_epi32(0x03);
    auto block = [&](int at, int tj) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t0 + tj));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t1 + tj));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t2 + tj));
        const __m128i ga = _mm_cmpeq_epi8(_mm_max_epu8(v, a), v);
        const __m128i gb = _mm_cmpeq_epi8(_mm_max_epu8(v, b), v);
        const __m128i gc = _mm_cmpeq_epi8(_mm_max_epu8(v, c), v);
        __m128i l;
        if constexpr (Ordered && !Swap) {
            // t0 <= t1 <= t2: the level is the number of thresholds reached (masks are -1).
            l = _mm_sub_epi8(_mm_setzero_si128(), _mm_add_epi8(_mm_add_epi8(ga, gb), gc));
        } else {
            const __m128i p = _mm_and_si128(ga, _mm_or_si128(gb, gc));                      // a & (b | c)
            const __m128i q = _mm_or_si128(_mm_and_si128(ga, gc), _mm_andnot_si128(gb, ga)); // a & (c | !b)
            const __m128i hi = Swap ? q : p;
            const __m128i lo = Swap ? p : q;
            l = _mm_or_si128(_mm_and_si128(hi, two), _mm_and_si128(lo, one));
        }
        // Bytes l0 l1 l2 l3 of each 32-bit lane become l0 << 6 | l1 << 4 | l2 << 2 | l3.
        __m128i r = _mm_and_si128(_mm_slli_epi32(l, 6), m0);
        r = _mm_or_si128(r, _mm_and_si128(_mm_srli_epi32(l, 4), m1));
        r = _mm_or_si128(r, _mm_and_si128(_mm_srli_epi32(l, 14), m2));
        r = _mm_or_si128(r, _mm_and_si128(_mm_srli_epi32(l, 24), m3));
        return r;
    };
    auto zero = [&](int at, int n) {
        __m128i any = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
        for (int i = 16; i < n; i += 16)
            any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + i)));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
    };
    for (; x + 64 <= width; x += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(in + x + 2048), _MM_HINT_T0);
        if (Quiet && zero(x, 64)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x / 4), _mm_setzero_si128());
            skip(step64);
            continue;
        }
        const int j0 = j;
        skip(step16);
        const int j1 = j;
        skip(step16);
        const int j2 = j;
        skip(step16);
        const int j3 = j;
        skip(step16);
        const __m128i r0 = block(x, j0), r1 = block(x + 16, j1), r2 = block(x + 32, j2), r3 = block(x + 48, j3);
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x / 4), packed);
    }
    for (; x + 16 <= width; x += 16) {
        int bytes = 0;
        if (!(Quiet && zero(x, 16))) {
            const __m128i r = block(x, j);
            const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(r, r), _mm_packs_epi32(r, r));
            bytes = _mm_cvtsi128_si32(packed);
        }
        std::memcpy(out + x / 4, &bytes, 4);
        skip(step16);
    }
#endif
    Screen2Plainly<Swap, Quiet>(in, row, x, j, width, out);
}

template <bool Swap>
void Screen2(const uint8_t* in, const PixelRow& row, int width, const uint8_t* code, uint8_t* out)
{
    if (row.quiet) {
        if (row.ordered)
            Screen2Rows<Swap, true, true>(in, row, width, code, out);
        else
            Screen2Rows<Swap, false, true>(in, row, width, code, out);
    } else {
        if (row.ordered)
            Screen2Rows<Swap, true, false>(in, row, width, code, out);
        else
            Screen2Rows<Swap, false, false>(in, row, width, code, out);
    }
}

// One channel's line into `out` (cleared by the caller): toner save in place when asked,
// the thresholds laid out in `planes` (three planes of `stride` bytes), then the kernel.
template <bool Swap>
void ScreenTwoBitLine(uint8_t* in, int width, bool tonerSave, const uint8_t* row, int w, int start, uint8_t* planes,
                      int stride, const uint8_t* code, uint8_t* out)
{
    if (tonerSave)
        TonerSave(in, width);
    const PixelRow pixels = LayOutRow(row, w, start, 3, width, planes, stride);
    Screen2<Swap>(in, pixels, width, code, out);
}

// Reference: the same line sample by sample, walking the tile row's column as Expand does.
template <bool Swap>
void Screen2Plain(uint8_t* in, int width, bool tonerSave, const uint8_t* row, int w, int start, const uint8_t* code,
                  uint8_t* out)
{
    const bool none = row == nullptr || w < 3;
    int col = none || start >= w ? 0 : start;
    for (int x = 0; x < width; ++x) {
        if (tonerSave)
            in[x] = TONERSAVECURVE[in[x]];
        int t[3] = {255, 255, 255};
        if (!none) {
            if (col + 3 > w)
                col = 0;
            for (int i = 0; i < 3; ++i)
                t[i] = row[col + i];
            col += 3;
        }
        const int l = Level2<Swap>(in[x], t[0], t[1], t[2]);
        const int k = x & 3;
        out[x >> 2] = static_cast<uint8_t>(out[x >> 2] + ((l & 2) ? code[2 * k] : 0) + ((l & 1) ? code[2 * k + 1] : 0));
    }
}

} // namespace kmv

#endif
