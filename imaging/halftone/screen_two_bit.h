// Two-bit screening of one channel's line: the thresholds of the line laid out per pixel,
// then a kernel over the samples (SSE2 where there is SSE2, a plain loop otherwise and for
// the tails; an AVX2 form, compiled by attribute, for processors that run it). Screen2Plain
// is the per-sample reference form; the tests compare each form with it.
#ifndef JOMVP_SCREEN_TWO_BIT_H
#define JOMVP_SCREEN_TWO_BIT_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cpu_avx2.h"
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
        const int total = r.period + kRowTail;
        for (int i = 0; i < per; ++i) {
            uint8_t* p = planes + static_cast<size_t>(i) * stride;
            for (int j = 0; j < r.period; ++j)
                p[j] = row[j * per + i];
            // The repeat behind it: each copy doubles what is there, a whole number of
            // periods until the last.
            for (int have = r.period; have < total;) {
                const int n = std::min(have, total - have);
                std::memcpy(p + have, p, static_cast<size_t>(n));
                have += n;
            }
        }
        bool ordered = per == 3;
        if (ordered) {
            int rises = 1;
            for (int j = 0; j < r.period; ++j)
                rises &= static_cast<int>(r.t[0][j] <= r.t[1][j]) & static_cast<int>(r.t[1][j] <= r.t[2][j]);
            ordered = rises != 0;
        }
        r.ordered = ordered;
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

// The levels of 16 (SSE2) or 32 (AVX2) samples, one per byte. V is the vector of one form.
// Bytes l0 l1 l2 l3 of each 32-bit lane then become l0 << 6 | l1 << 4 | l2 << 2 | l3 in the
// lane's low byte (the others 0).
#if defined(__SSE2__)
template <bool Swap, bool Ordered>
[[gnu::always_inline]] inline __m128i Levels2Sse2(__m128i v, __m128i a, __m128i b, __m128i c)
{
    const __m128i ga = _mm_cmpeq_epi8(_mm_max_epu8(v, a), v);
    const __m128i gb = _mm_cmpeq_epi8(_mm_max_epu8(v, b), v);
    const __m128i gc = _mm_cmpeq_epi8(_mm_max_epu8(v, c), v);
    if constexpr (Ordered && !Swap) {
        // t0 <= t1 <= t2: the level is the number of thresholds reached (masks are -1).
        return _mm_sub_epi8(_mm_setzero_si128(), _mm_add_epi8(_mm_add_epi8(ga, gb), gc));
    } else {
        const __m128i p = _mm_and_si128(ga, _mm_or_si128(gb, gc));                      // a & (b | c)
        const __m128i q = _mm_or_si128(_mm_and_si128(ga, gc), _mm_andnot_si128(gb, ga)); // a & (c | !b)
        const __m128i hi = Swap ? q : p;
        const __m128i lo = Swap ? p : q;
        return _mm_or_si128(_mm_and_si128(hi, _mm_set1_epi8(2)), _mm_and_si128(lo, _mm_set1_epi8(1)));
    }
}

[[gnu::always_inline]] inline __m128i PackLanesSse2(__m128i l)
{
    __m128i r = _mm_and_si128(_mm_slli_epi32(l, 6), _mm_set1_epi32(0xC0));
    r = _mm_or_si128(r, _mm_and_si128(_mm_srli_epi32(l, 4), _mm_set1_epi32(0x30)));
    r = _mm_or_si128(r, _mm_and_si128(_mm_srli_epi32(l, 14), _mm_set1_epi32(0x0C)));
    return _mm_or_si128(r, _mm_and_si128(_mm_srli_epi32(l, 24), _mm_set1_epi32(0x03)));
}

// The default codes from pixel x (tile pixel j, both moved on) in blocks of 64 and then 16
// samples while whole blocks remain. Quiet: a block of samples that are all 0 gives zero
// bytes without screening (only valid when row.quiet holds).
template <bool Swap, bool Ordered, bool Quiet>
inline void Screen2Sse2Steps(const uint8_t* in, const PixelRow& row, int& x, int& j, int width, uint8_t* out)
{
    const uint8_t* t0 = row.t[0];
    const uint8_t* t1 = row.t[1];
    const uint8_t* t2 = row.t[2];
    const int period = row.period;
    // j < period, so j + (n mod period) wraps at most once.
    const int step16 = 16 % period, step64 = 64 % period;
    auto skip = [&](int step) {
        j += step;
        if (j >= period)
            j -= period;
    };
    auto block = [&](int at, int tj) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t0 + tj));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t1 + tj));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t2 + tj));
        return PackLanesSse2(Levels2Sse2<Swap, Ordered>(v, a, b, c));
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
}
#endif

// Other codes than the default ones: sample by sample.
template <bool Swap>
void Screen2Coded(const uint8_t* in, const PixelRow& row, int width, const uint8_t* code, uint8_t* out)
{
    int j = row.first;
    for (int x = 0; x < width; ++x) {
        const int l = Level2<Swap>(in[x], row.t[0][j], row.t[1][j], row.t[2][j]);
        const int k = x & 3;
        out[x >> 2] = static_cast<uint8_t>(out[x >> 2] + ((l & 2) ? code[2 * k] : 0) + ((l & 1) ? code[2 * k + 1] : 0));
        if (++j >= row.period)
            j = 0;
    }
}

// The SSE2 form where there is SSE2 (the plain loop for the last samples), else the plain loop.
template <bool Swap, bool Ordered, bool Quiet>
void Screen2Rows(const uint8_t* in, const PixelRow& row, int width, const uint8_t* code, uint8_t* out)
{
    if (!DefaultCodes(code)) {
        Screen2Coded<Swap>(in, row, width, code, out);
        return;
    }
    int x = 0, j = row.first;
#if defined(__SSE2__)
    Screen2Sse2Steps<Swap, Ordered, Quiet>(in, row, x, j, width, out);
#endif
    Screen2Plainly<Swap, Quiet>(in, row, x, j, width, out);
}

#if JOMVP_HAS_AVX2_FORMS
template <bool Swap, bool Ordered>
JOMVP_AVX2 inline __m256i Levels2Avx2(__m256i v, __m256i a, __m256i b, __m256i c)
{
    const __m256i ga = _mm256_cmpeq_epi8(_mm256_max_epu8(v, a), v);
    const __m256i gb = _mm256_cmpeq_epi8(_mm256_max_epu8(v, b), v);
    const __m256i gc = _mm256_cmpeq_epi8(_mm256_max_epu8(v, c), v);
    if constexpr (Ordered && !Swap) {
        return _mm256_sub_epi8(_mm256_setzero_si256(), _mm256_add_epi8(_mm256_add_epi8(ga, gb), gc));
    } else {
        const __m256i p = _mm256_and_si256(ga, _mm256_or_si256(gb, gc));
        const __m256i q = _mm256_or_si256(_mm256_and_si256(ga, gc), _mm256_andnot_si256(gb, ga));
        const __m256i hi = Swap ? q : p;
        const __m256i lo = Swap ? p : q;
        return _mm256_or_si256(_mm256_and_si256(hi, _mm256_set1_epi8(2)), _mm256_and_si256(lo, _mm256_set1_epi8(1)));
    }
}

JOMVP_AVX2 inline __m256i PackLanesAvx2(__m256i l)
{
    __m256i r = _mm256_and_si256(_mm256_slli_epi32(l, 6), _mm256_set1_epi32(0xC0));
    r = _mm256_or_si256(r, _mm256_and_si256(_mm256_srli_epi32(l, 4), _mm256_set1_epi32(0x30)));
    r = _mm256_or_si256(r, _mm256_and_si256(_mm256_srli_epi32(l, 14), _mm256_set1_epi32(0x0C)));
    return _mm256_or_si256(r, _mm256_and_si256(_mm256_srli_epi32(l, 24), _mm256_set1_epi32(0x03)));
}

// 32 samples at in, tile pixel tj: the packed lanes.
template <bool Swap, bool Ordered>
JOMVP_AVX2 inline __m256i Block2Avx2(const uint8_t* in, const PixelRow& row, int tj)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.t[0] + tj));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.t[1] + tj));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.t[2] + tj));
    return PackLanesAvx2(Levels2Avx2<Swap, Ordered>(v, a, b, c));
}

// The AVX2 form: blocks of 128 samples (four vectors of 32, 32 output bytes), then the SSE2
// blocks and the plain loop for the rest. The packs work within each 16-byte half, so the
// output's 4-byte groups come out as vectors 0-3 of the low halves, then of the high halves;
// one permutation puts them in line order.
template <bool Swap, bool Ordered, bool Quiet>
JOMVP_AVX2 void Screen2RowsAvx2(const uint8_t* in, const PixelRow& row, int width, const uint8_t* code, uint8_t* out)
{
    if (!DefaultCodes(code)) {
        Screen2Coded<Swap>(in, row, width, code, out);
        return;
    }
    const int period = row.period;
    const int step32 = 32 % period, step128 = 128 % period;
    int x = 0, j = row.first;
    auto skip = [&](int step) {
        j += step;
        if (j >= period)
            j -= period;
    };
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; x + 128 <= width; x += 128) {
        _mm_prefetch(reinterpret_cast<const char*>(in + x + 2048), _MM_HINT_T0);
        if constexpr (Quiet) {
            const __m256i any = _mm256_or_si256(
                _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x)),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x + 32))),
                _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x + 64)),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x + 96))));
            if (_mm256_testz_si256(any, any)) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x / 4), _mm256_setzero_si256());
                skip(step128);
                continue;
            }
        }
        const int j0 = j;
        skip(step32);
        const int j1 = j;
        skip(step32);
        const int j2 = j;
        skip(step32);
        const int j3 = j;
        skip(step32);
        const __m256i r0 = Block2Avx2<Swap, Ordered>(in + x, row, j0);
        const __m256i r1 = Block2Avx2<Swap, Ordered>(in + x + 32, row, j1);
        const __m256i r2 = Block2Avx2<Swap, Ordered>(in + x + 64, row, j2);
        const __m256i r3 = Block2Avx2<Swap, Ordered>(in + x + 96, row, j3);
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(r0, r1), _mm256_packs_epi32(r2, r3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x / 4), _mm256_permutevar8x32_epi32(packed, order));
    }
    Screen2Sse2Steps<Swap, Ordered, Quiet>(in, row, x, j, width, out);
    Screen2Plainly<Swap, Quiet>(in, row, x, j, width, out);
}
#endif

// The kernel for the row's quiet and ordered flags: the SSE2 (or plain) form, and the AVX2 one.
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

#if JOMVP_HAS_AVX2_FORMS
template <bool Swap>
JOMVP_AVX2 void Screen2Avx2(const uint8_t* in, const PixelRow& row, int width, const uint8_t* code, uint8_t* out)
{
    if (row.quiet) {
        if (row.ordered)
            Screen2RowsAvx2<Swap, true, true>(in, row, width, code, out);
        else
            Screen2RowsAvx2<Swap, false, true>(in, row, width, code, out);
    } else {
        if (row.ordered)
            Screen2RowsAvx2<Swap, true, false>(in, row, width, code, out);
        else
            Screen2RowsAvx2<Swap, false, false>(in, row, width, code, out);
    }
}
#endif

using TwoBitKernel = void (*)(const uint8_t* in, const PixelRow& row, int width, const uint8_t* code, uint8_t* out);

// The AVX2 kernel where asked (only where the processor runs it), else the SSE2 (or plain) one.
template <bool Swap>
TwoBitKernel TwoBitKernelOf(bool avx2)
{
#if JOMVP_HAS_AVX2_FORMS
    if (avx2)
        return Screen2Avx2<Swap>;
#endif
    (void)avx2;
    return Screen2<Swap>;
}

// One channel's line into `out` (cleared by the caller): toner save in place when asked,
// the thresholds laid out in `planes` (three planes of `stride` bytes), then the kernel.
template <bool Swap>
void ScreenTwoBitLine(uint8_t* in, int width, bool tonerSave, const uint8_t* row, int w, int start, uint8_t* planes,
                      int stride, const uint8_t* code, uint8_t* out, TwoBitKernel kernel = Screen2<Swap>)
{
    if (tonerSave)
        TonerSave(in, width);
    const PixelRow pixels = LayOutRow(row, w, start, 3, width, planes, stride);
    kernel(in, pixels, width, code, out);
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
