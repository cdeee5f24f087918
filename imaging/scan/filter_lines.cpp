/*
 * Filter and sharpen line functions: each writes the filtered centre row of the window
 * over the job's pixelLine, every channel on its own. 8-bit (24) and 16-bit (48) twins.
 *
 * Line ends: the kernel filters and the 3x3 sharpens let the taps left of the centre
 * column read the centre column in the first R pixels of a line, and the taps right of it
 * in the last R pixels (R = half the kernel width); the 5x5 adjust filters repeat the
 * first and last pixels instead. A call whose window, width or record does not fit the
 * job writes nothing.
 */
#include "core/kmv_core.h"

#include "scan/filter_info.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

template <typename T>
constexpr int64_t kMax = sizeof(T) == 1 ? 255 : 65535;

template <typename T>
struct Line {
    SourceInfo* info;
    FilterInfo* rec;
    int w, k, ch;
    size_t stride; // samples per window row
    const T* win;
    T* out;

    const T* Row(int y) const { return win + static_cast<size_t>(y) * stride; }
};

// The job and record a call may work on; false when anything does not fit.
// needK 0: the window must have the record's FilterYSize lines.
template <typename T>
bool Open(Line<T>& l, uint32_t width, uint32_t ysize, uint32_t lineBytes, const uint8_t* window, int job, int needK)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->filterRec == nullptr || window == nullptr || info->pixelLine == nullptr)
        return false;
    if ((sizeof(T) == 2) != (info->is16Bit != 0) || info->channelsIn == 0)
        return false;
    FilterInfo* rec = info->filterRec;
    const int64_t k = needK != 0 ? needK : rec->set.FilterYSize;
    if (k <= 0 || ysize != static_cast<uint64_t>(k) || width > static_cast<uint32_t>(std::max(info->pixelsPerLine, 0)))
        return false;
    const uint64_t lineSamples = static_cast<uint64_t>(width) * info->channelsIn;
    if (lineBytes % sizeof(T) != 0 || lineBytes / sizeof(T) < lineSamples ||
        lineSamples * sizeof(T) > static_cast<uint64_t>(std::max(info->lineBytes, 0)))
        return false;
    l.info = info;
    l.rec = rec;
    l.w = static_cast<int>(width);
    l.k = static_cast<int>(k);
    l.ch = info->channelsIn;
    l.stride = lineBytes / sizeof(T);
    l.win = reinterpret_cast<const T*>(window);
    l.out = reinterpret_cast<T*>(info->pixelLine);
    if (rec->set.FilterRows != nullptr && l.k <= rec->set.FilterYSize)
        for (int y = 0; y < l.k; y++)
            rec->set.FilterRows[y] = const_cast<uint8_t*>(window) + static_cast<size_t>(y) * lineBytes;
    return true;
}

// A kernel of FilterXSize x k coefficients (column after column) with an odd width.
bool HasKernel(const FilterInfo* rec, int k)
{
    const struct FilterSet& s = rec->set;
    return s.FilterKernel != nullptr && s.FilterXSize >= 1 && s.FilterXSize % 2 == 1 && s.FilterYSize == k;
}

// Calls f(x, foldLeft, foldRight) for every pixel; under the centre rule a folded side's
// taps read the centre column. The middle pixels are a loop of their own without folds.
template <typename F>
inline void CentreRule(int w, int R, F&& f)
{
    const int a = std::min(R, w);
    const int b = std::max(a, w - R);
    for (int x = 0; x < a; x++)
        f(x, true, x >= w - R);
    for (int x = a; x < b; x++)
        f(x, false, false);
    for (int x = b; x < w; x++)
        f(x, x < R, true);
}

inline int Fold(int d, bool left, bool right)
{
    return (d < 0 && left) || (d > 0 && right) ? 0 : d;
}

template <typename T>
inline T Clamp(int64_t v)
{
    return static_cast<T>(std::clamp<int64_t>(v, 0, kMax<T>));
}

// The 3x3 block around sample i of pixel x: weights wt[row][col] (col 0 = left).
template <typename T>
inline int64_t Block3(const Line<T>& l, int x, int c, bool fl, bool fr, const int wt[3][3])
{
    int64_t s = 0;
    for (int y = 0; y < 3; y++) {
        const T* r = l.Row(y);
        for (int d = -1; d <= 1; d++)
            s += wt[y][d + 1] * static_cast<int64_t>(r[static_cast<size_t>(x + Fold(d, fl, fr)) * l.ch + c]);
    }
    return s;
}

template <typename T>
void Mirel(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job)
{
    Line<T> l;
    if (!Open(l, width, ysize, lineBytes, window, job, 3))
        return;
    static constexpr int kWeights[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    const int64_t limit = static_cast<int64_t>(l.rec->set.FilterClamp) * (sizeof(T) == 2 ? 256 : 1);
    const T* centre = l.Row(1);
    CentreRule(l.w, 1, [&](int x, bool fl, bool fr) {
        for (int c = 0; c < l.ch; c++) {
            const size_t i = static_cast<size_t>(x) * l.ch + c;
            const int64_t m = centre[i];
            const int64_t d = std::clamp<int64_t>(3 * (m - (Block3(l, x, c, fl, fr, kWeights) >> 4)), -limit, limit);
            l.out[i] = Clamp<T>(m + d);
        }
    });
}

template <typename T>
void Brennic(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job)
{
    Line<T> l;
    if (!Open(l, width, ysize, lineBytes, window, job, 3))
        return;
    static constexpr int kOnes[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    const int64_t p = l.rec->set.FilterClamp, d = p - 27;
    const T* centre = l.Row(1);
    if (d <= 0) { // refused at the request; a level without a divisor keeps the line
        memcpy(l.out, centre, static_cast<size_t>(l.w) * l.ch * sizeof(T));
        return;
    }
    CentreRule(l.w, 1, [&](int x, bool fl, bool fr) {
        for (int c = 0; c < l.ch; c++) {
            const size_t i = static_cast<size_t>(x) * l.ch + c;
            const int64_t m = centre[i];
            l.out[i] = Clamp<T>(((d >> 1) + m * p - 3 * Block3(l, x, c, fl, fr, kOnes)) / d);
        }
    });
}

// Sum over the kernel (column after column) around sample c of pixel x.
template <typename T>
inline int64_t KernelSum(const Line<T>& l, const int8_t* kernel, int R, int x, int c, bool fl, bool fr)
{
    int64_t s = 0;
    for (int j = 0; j <= 2 * R; j++) {
        const size_t at = static_cast<size_t>(x + Fold(j - R, fl, fr)) * l.ch + c;
        const int8_t* col = kernel + static_cast<size_t>(j) * l.k;
        for (int y = 0; y < l.k; y++)
            s += col[y] * static_cast<int64_t>(l.Row(y)[at]);
    }
    return s;
}

// Normalised kernel; oneLayer filters only the first sample of each middle pixel.
template <typename T, bool OneLayer>
void Standard(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job)
{
    Line<T> l;
    if (!Open(l, width, ysize, lineBytes, window, job, 0) || !HasKernel(l.rec, l.k))
        return;
    const int R = l.rec->set.FilterXSize >> 1;
    const int64_t n = l.rec->set.FilterXYSum != 0 ? l.rec->set.FilterXYSum : 1;
    const int8_t* kernel = l.rec->set.FilterKernel;
    const T* centre = l.Row(l.k >> 1);
    CentreRule(l.w, R, [&](int x, bool fl, bool fr) {
        const size_t base = static_cast<size_t>(x) * l.ch;
        const int filtered = OneLayer && !fl && !fr ? 1 : l.ch;
        for (int c = 0; c < filtered; c++)
            l.out[base + c] = Clamp<T>(((n >> 1) + KernelSum(l, kernel, R, x, c, fl, fr)) / n);
        for (int c = filtered; c < l.ch; c++)
            l.out[base + c] = centre[base + c];
    });
}

// ((diff x gain + n / 2) / n) limited to -limit..limit. A product beyond 64 bits (a large
// gain on a wide 16-bit kernel) is far beyond any limit: its sign decides.
inline int64_t Unsharp(int64_t diff, int64_t gain, int64_t n, int64_t limit)
{
    int64_t p = 0, q = 0;
    if (__builtin_mul_overflow(diff, gain, &p) || __builtin_add_overflow(p, n >> 1, &q))
        return ((diff < 0) != (gain < 0)) != (n < 0) ? -limit : limit;
    return std::clamp<int64_t>(q / n, -limit, limit);
}

template <typename T>
void StdClamp(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job)
{
    Line<T> l;
    if (!Open(l, width, ysize, lineBytes, window, job, 0) || !HasKernel(l.rec, l.k))
        return;
    const struct FilterSet& s = l.rec->set;
    const int R = s.FilterXSize >> 1;
    const int64_t n = s.FilterXYSum != 0 ? s.FilterXYSum : 1, g = s.FilterGain, limit = s.FilterClamp;
    const T* centre = l.Row(l.k >> 1);
    CentreRule(l.w, R, [&](int x, bool fl, bool fr) {
        for (int c = 0; c < l.ch; c++) {
            const size_t i = static_cast<size_t>(x) * l.ch + c;
            const int64_t m = centre[i];
            const int64_t sum0 = KernelSum(l, s.FilterKernel, R, x, c, fl, fr);
            const int64_t d = Unsharp(m * n - sum0, g, n, limit);
            l.out[i] = Clamp<T>(m + d);
        }
    });
}

// Separable convolution with offsets and a shift.
struct Separable {
    const int8_t* tx;
    const int8_t* ty;
    int ox, oy, shift, half;
};

inline int Horizontal(const Separable& k, const uint8_t* r, size_t at, int ch, int R, bool fl, bool fr)
{
    int s = k.half;
    for (int j = 0; j <= 2 * R; j++)
        s += r[at + static_cast<ptrdiff_t>(Fold(j - R, fl, fr)) * ch] * k.tx[j];
    return std::clamp((s >> k.shift) + k.ox, 0, 255);
}

// Whether |half| + 255 x (sum of |taps|) fits in 16 bits: then every partial sum does.
bool Fits16(const int8_t* taps, int count, int half)
{
    int most = std::abs(half);
    for (int j = 0; j < count; j++)
        most += 255 * std::abs(taps[j]);
    return most <= INT16_MAX;
}

// The horizontal pass of one row into h (every sample, the ends by the centre rule).
void HorizontalRow(const Separable& k, const uint8_t* __restrict r, uint8_t* __restrict h, int w, int ch, int xs)
{
    const int R = xs >> 1;
    const int a = std::min(R, w), b = std::max(a, w - R);
    for (int x = 0; x < a; x++)
        for (int c = 0; c < ch; c++)
            h[x * ch + c] = static_cast<uint8_t>(Horizontal(k, r, static_cast<size_t>(x) * ch + c, ch, R, true, x >= w - R));
    for (int x = b; x < w; x++)
        for (int c = 0; c < ch; c++)
            h[x * ch + c] = static_cast<uint8_t>(Horizontal(k, r, static_cast<size_t>(x) * ch + c, ch, R, x < R, true));
    size_t i = static_cast<size_t>(a) * ch;
    const size_t end = static_cast<size_t>(b) * ch, step = static_cast<size_t>(ch);
#if defined(__SSE2__)
    if (xs == 5 && Fits16(k.tx, 5, k.half)) {
        const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(static_cast<int16_t>(k.half));
        const __m128i shift = _mm_cvtsi32_si128(k.shift), ox = _mm_set1_epi16(static_cast<int16_t>(k.ox));
        __m128i t[5];
        for (int j = 0; j < 5; j++)
            t[j] = _mm_set1_epi16(k.tx[j]);
        for (; i + 16 <= end; i += 16) {
            __m128i lo = half, hi = half;
            for (int j = 0; j < 5; j++) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i + (static_cast<size_t>(j) - 2) * step));
                lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), t[j]));
                hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), t[j]));
            }
            lo = _mm_adds_epi16(_mm_sra_epi16(lo, shift), ox);
            hi = _mm_adds_epi16(_mm_sra_epi16(hi, shift), ox);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(h + i), _mm_packus_epi16(lo, hi));
        }
    }
#endif
    const size_t lead = static_cast<size_t>(R) * step;
    for (; i < end; i++) {
        int s = k.half;
        for (int j = 0; j < xs; j++)
            s += r[i - lead + static_cast<size_t>(j) * step] * k.tx[j];
        h[i] = static_cast<uint8_t>(std::clamp((s >> k.shift) + k.ox, 0, 255));
    }
}

// The vertical pass over the k horizontal rows hy into the line.
void VerticalRows(const Separable& k, const uint8_t* const* hy, int rows, uint8_t* __restrict out, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    if (Fits16(k.ty, rows, k.half)) {
        const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(static_cast<int16_t>(k.half));
        const __m128i shift = _mm_cvtsi32_si128(k.shift), oy = _mm_set1_epi16(static_cast<int16_t>(k.oy));
        for (; i + 16 <= n; i += 16) {
            __m128i lo = half, hi = half;
            for (int y = 0; y < rows; y++) {
                const __m128i t = _mm_set1_epi16(k.ty[y]);
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hy[y] + i));
                lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), t));
                hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), t));
            }
            lo = _mm_adds_epi16(_mm_sra_epi16(lo, shift), oy);
            hi = _mm_adds_epi16(_mm_sra_epi16(hi, shift), oy);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
        }
    }
#endif
    for (; i < n; i++) {
        int64_t v = k.half;
        for (int y = 0; y < rows; y++)
            v += static_cast<int64_t>(hy[y][i]) * k.ty[y];
        out[i] = static_cast<uint8_t>(std::clamp<int64_t>((v >> k.shift) + k.oy, 0, 255));
    }
}

// The convolution through the record's row cache: a window row whose bytes equal those
// of an entry (the row below it at the last call, in a window that moved by one line)
// takes that entry's horizontal pass; the others are summed into free entries.
void ConvoluteCached(const Separable& k, const Line<uint8_t>& l, int xs)
{
    FilterInfo* rec = l.rec;
    const size_t n = static_cast<size_t>(l.w) * l.ch, cap = rec->rowCacheSamples;
    const auto source = [&](int e) { return rec->rowCache + static_cast<size_t>(e) * 2 * cap; };
    const auto holds = [&](int e, int y) {
        return e >= 0 && e < rec->rowCacheLines && rec->rowCacheWidth[e] == l.w && memcmp(source(e), l.Row(y), n) == 0;
    };
    int of[KMV_FILTER_CACHE_LINES];
    for (int y = 0; y < l.k; y++) {
        of[y] = -1;
        const int below = y + 1 < l.k ? rec->rowCacheOf[y + 1] : -1;
        if (holds(below, y))
            of[y] = below;
        else if (holds(rec->rowCacheOf[y], y))
            of[y] = rec->rowCacheOf[y];
        else
            for (int e = 0; e < rec->rowCacheLines && of[y] < 0; e++)
                if (holds(e, y))
                    of[y] = e;
    }
    for (int y = 0; y < l.k; y++) {
        if (of[y] >= 0)
            continue;
        int e = 0;
        while (std::find(of, of + l.k, e) != of + l.k)
            e++;
        memcpy(source(e), l.Row(y), n);
        HorizontalRow(k, l.Row(y), source(e) + cap, l.w, l.ch, xs);
        rec->rowCacheWidth[e] = l.w;
        of[y] = e;
    }
    const uint8_t* hy[KMV_FILTER_CACHE_LINES];
    for (int y = 0; y < l.k; y++) {
        rec->rowCacheOf[y] = of[y];
        hy[y] = source(of[y]) + cap;
    }
    VerticalRows(k, hy, l.k, l.out, n);
}

void Convolute(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job)
{
    Line<uint8_t> l;
    if (!Open(l, width, ysize, lineBytes, window, job, 0))
        return;
    const struct FilterSet& s = l.rec->set;
    if (s.FilterKernel == nullptr || s.FilterXSize < 1 || s.FilterXSize % 2 == 0 || s.FilterYSize != l.k)
        return;
    const int8_t* kb = s.FilterKernel;
    const int xs = s.FilterXSize;
    const int code = kb[xs + l.k + 2];
    if (code > 7 || code < -23) // refused at the request
        return;
    const Separable k{kb, kb + xs, kb[xs + l.k], kb[xs + l.k + 1], 7 - code, s.FilterXYSum >> 1};
    if (l.rec->rowCache != nullptr && l.k <= l.rec->rowCacheLines && l.k <= KMV_FILTER_CACHE_LINES &&
        static_cast<size_t>(l.w) * l.ch <= l.rec->rowCacheSamples) {
        ConvoluteCached(k, l, xs);
        return;
    }
    const int R = xs >> 1;
    const auto vertical = [&](int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>((v >> k.shift) + k.oy, 0, 255)); };
    const auto edge = [&](int x, bool fl, bool fr) {
        for (int c = 0; c < l.ch; c++) {
            const size_t i = static_cast<size_t>(x) * l.ch + c;
            int64_t v = k.half;
            for (int y = 0; y < l.k; y++)
                v += static_cast<int64_t>(Horizontal(k, l.Row(y), i, l.ch, R, fl, fr)) * k.ty[y];
            l.out[i] = vertical(v);
        }
    };
    // Each row's horizontal pass in turn, summed down the window.
    const size_t n = static_cast<size_t>(l.w) * l.ch;
    int32_t* __restrict acc = l.rec->scratch;
    if (acc == nullptr || l.rec->scratchSize < 2 * n) {
        CentreRule(l.w, R, edge);
        return;
    }
    uint8_t* __restrict h = reinterpret_cast<uint8_t*>(acc + n);
    for (int y = 0; y < l.k; y++) {
        HorizontalRow(k, l.Row(y), h, l.w, l.ch, xs);
        const int ty = k.ty[y];
        for (size_t i = 0; i < n; i++)
            acc[i] = (y == 0 ? 0 : acc[i]) + h[i] * ty;
    }
    for (size_t i = 0; i < n; i++)
        l.out[i] = vertical(static_cast<int64_t>(k.half) + acc[i]);
}

// Correction of an adjust filter for a difference v (n x centre - weighted neighbours):
// from the table made at installation, or by division where there is none.
struct Adjuster {
    const int16_t* table;
    int64_t level, gain;

    int64_t operator()(int v) const
    {
        if (table != nullptr)
            return table[v];
        return gain != 0 ? v * level / gain : 0;
    }
};

Adjuster AdjusterOf(const FilterInfo* rec, int span)
{
    Adjuster a{nullptr, rec->set.FilterClamp, rec->set.FilterGain};
    if (rec->correction != nullptr && rec->correctionBias == span)
        a.table = rec->correction + span;
    return a;
}

void Adjust3x3(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job)
{
    Line<uint8_t> l;
    if (!Open(l, width, ysize, lineBytes, window, job, 3))
        return;
    static constexpr int kRing[3][3] = {{1, 1, 1}, {1, 0, 1}, {1, 1, 1}};
    const Adjuster adjust = AdjusterOf(l.rec, 8 * 255);
    const uint8_t* centre = l.Row(1);
    CentreRule(l.w, 1, [&](int x, bool fl, bool fr) {
        for (int c = 0; c < l.ch; c++) {
            const size_t i = static_cast<size_t>(x) * l.ch + c;
            const int m = centre[i];
            const int v = 8 * m - static_cast<int>(Block3(l, x, c, fl, fr, kRing));
            l.out[i] = Clamp<uint8_t>(m + adjust(v));
        }
    });
}

constexpr int kBinomial5[5] = {1, 2, 2, 2, 1};

// The 5x5 adjust of sample c of pixel x summed directly (edge rule: repeat the end pixels).
int Direct5x5(const Line<uint8_t>& l, int x, int c)
{
    int t = 0;
    for (int y = 0; y < 5; y++) {
        const uint8_t* r = l.Row(y);
        for (int d = -2; d <= 2; d++) {
            const int at = std::clamp(x + d, 0, l.w - 1);
            t += kBinomial5[y] * kBinomial5[d + 2] * r[static_cast<size_t>(at) * l.ch + c];
        }
    }
    return t;
}

void Adjust5x5Direct(const Line<uint8_t>& l, const Adjuster& adjust)
{
    const uint8_t* centre = l.Row(2);
    for (int x = 0; x < l.w; x++)
        for (int c = 0; c < l.ch; c++) {
            const size_t i = static_cast<size_t>(x) * l.ch + c;
            const int m = centre[i];
            l.out[i] = Clamp<uint8_t>(m + adjust(64 * m - Direct5x5(l, x, c)));
        }
}

// The 5x5 adjust's correction trunc(v L / G), limited to -256..256 (a sample moves by at
// most 255), for the differences v = 64 m - T (|v| <= 64 x 255), in single precision.
// With u = |v|, Lc = min(|L|, 257 G) and u' = min(u, floor(257 G / Lc) + 1), the product
// x = u' Lc is at most 514 G < 2^23 for G <= 8192, so x and x + 0.5 are exact, and
// floor((x + 0.5) / G) = floor(x / G). The quotient (x + 0.5) / G lies at least 1/(2G) >=
// 2^-14 from every integer; the two roundings of (x + 0.5) x fl(1/G) move a quotient
// below 258 by under 258 x 2^-23 < 2^-14, so truncation gives floor(x / G) there, and
// 257 or more (limited to 256) where the exact quotient is at least 258. Lc and u' change
// only quotients of 257 and more.
struct Correction5x5 {
    float lc, inverse;
    int16_t ucap;
    bool negative; // L < 0
    int64_t level, gain;

    static bool Fits(int64_t gain) { return gain >= 1 && gain <= 8192; }

    Correction5x5(int64_t l, int64_t g) : level(l), gain(g)
    {
        const int64_t mag = std::min<int64_t>(l < 0 ? -l : l, 257 * g);
        lc = static_cast<float>(mag);
        inverse = 1.0f / static_cast<float>(g);
        ucap = static_cast<int16_t>(mag == 0 ? INT16_MAX : std::min<int64_t>(INT16_MAX, 257 * g / mag + 1));
        negative = l < 0;
    }
    // The same correction by exact division.
    int Exact(int v) const { return static_cast<int>(std::clamp<int64_t>(v * level / gain, -256, 256)); }
};
#if defined(__SSE2__)
// The correction's constants in vector form.
struct Correction8 {
    __m128i ucap, most, negative;
    __m128 lc, inverse, half;

    explicit Correction8(const Correction5x5& k)
        : ucap(_mm_set1_epi16(k.ucap)), most(_mm_set1_epi16(256)), negative(_mm_set1_epi16(k.negative ? -1 : 0)),
          lc(_mm_set1_ps(k.lc)), inverse(_mm_set1_ps(k.inverse)), half(_mm_set1_ps(0.5f))
    {
    }
    __m128i Quotient(__m128i u32) const
    {
        const __m128 x = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(u32), lc), half);
        return _mm_cvttps_epi32(_mm_mul_ps(x, inverse));
    }
    // m + the correction of 64 m - t, for 8 samples in 16-bit lanes.
    __m128i Adjusted(__m128i m, __m128i t) const
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i v = _mm_sub_epi16(_mm_slli_epi16(m, 6), t);
        const __m128i sign = _mm_srai_epi16(v, 15);
        const __m128i u = _mm_min_epi16(_mm_sub_epi16(_mm_xor_si128(v, sign), sign), ucap);
        __m128i d = _mm_packs_epi32(Quotient(_mm_unpacklo_epi16(u, zero)), Quotient(_mm_unpackhi_epi16(u, zero)));
        d = _mm_min_epi16(d, most);
        const __m128i flip = _mm_xor_si128(sign, negative);
        return _mm_add_epi16(m, _mm_sub_epi16(_mm_xor_si128(d, flip), flip));
    }
};
#endif

void Adjust5x5(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job)
{
    Line<uint8_t> l;
    if (!Open(l, width, ysize, lineBytes, window, job, 5) || l.w == 0)
        return;
    const size_t n = static_cast<size_t>(l.w) * l.ch, ch = static_cast<size_t>(l.ch);
    const int64_t level = l.rec->set.FilterClamp, gain = l.rec->set.FilterGain;
    if (l.rec->scratch == nullptr || l.rec->scratchSize < n || !Correction5x5::Fits(gain)) {
        Adjust5x5Direct(l, AdjusterOf(l.rec, 64 * 255));
        return;
    }
    const Correction5x5 k(level, gain);
    // Column sums r0 + 2 (r1 + r2 + r3) + r4 (at most 8 x 255), in 16 bits.
    int16_t* __restrict q = reinterpret_cast<int16_t*>(l.rec->scratch);
    const uint8_t* __restrict r0 = l.Row(0);
    const uint8_t* __restrict r1 = l.Row(1);
    const uint8_t* __restrict r2 = l.Row(2);
    const uint8_t* __restrict r3 = l.Row(3);
    const uint8_t* __restrict r4 = l.Row(4);
    for (size_t i = 0; i < n; i++)
        q[i] = static_cast<int16_t>(r0[i] + 2 * (r1[i] + r2[i] + r3[i]) + r4[i]);
    uint8_t* __restrict out = l.out;
    // T of sample c of pixel x by the edge rule, and the exact correction.
    const auto edge = [&](int x) {
        const auto at = [&](int d, size_t c) { return q[static_cast<size_t>(std::clamp(x + d, 0, l.w - 1)) * ch + c]; };
        for (size_t c = 0; c < ch; c++) {
            const size_t i = static_cast<size_t>(x) * ch + c;
            const int t = at(-2, c) + 2 * (at(-1, c) + at(0, c) + at(1, c)) + at(2, c);
            out[i] = static_cast<uint8_t>(std::clamp(r2[i] + k.Exact(64 * r2[i] - t), 0, 255));
        }
    };
    const int a = std::min(2, l.w), b = std::max(a, l.w - 2);
    for (int x = 0; x < a; x++)
        edge(x);
    size_t i = static_cast<size_t>(a) * ch;
    const size_t end = static_cast<size_t>(b) * ch;
#if defined(__SSE2__)
    const Correction8 k8(k);
    const int16_t* __restrict qa = q + i - 2 * ch;
    const int16_t* __restrict qb = q + i - ch;
    const int16_t* __restrict qc = q + i;
    const int16_t* __restrict qd = q + i + ch;
    const int16_t* __restrict qe = q + i + 2 * ch;
    for (size_t j = 0; i + 8 <= end; i += 8, j += 8) {
        const auto load = [](const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        const __m128i t = _mm_add_epi16(_mm_add_epi16(load(qa + j), load(qe + j)),
                                        _mm_slli_epi16(_mm_add_epi16(_mm_add_epi16(load(qb + j), load(qc + j)), load(qd + j)), 1));
        const __m128i m = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r2 + i)), _mm_setzero_si128());
        const __m128i o = k8.Adjusted(m, t);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(o, o));
    }
#endif
    for (; i < end; i++) {
        const int t = q[i - 2 * ch] + 2 * (q[i - ch] + q[i] + q[i + ch]) + q[i + 2 * ch];
        out[i] = static_cast<uint8_t>(std::clamp(r2[i] + k.Exact(64 * r2[i] - t), 0, 255));
    }
    for (int x = b; x < l.w; x++)
        edge(x);
}

} // namespace

extern "C" {

void Sharpen24Mirel(uint32_t w, uint32_t k, uint32_t b, uint8_t* win, int job) { Mirel<uint8_t>(w, k, b, win, job); }
void Sharpen48Mirel(uint32_t w, uint32_t k, uint32_t b, uint8_t* win, int job) { Mirel<uint16_t>(w, k, b, win, job); }
void Sharpen24Brennic(uint32_t w, uint32_t k, uint32_t b, uint8_t* win, int job) { Brennic<uint8_t>(w, k, b, win, job); }
void Sharpen48Brennic(uint32_t w, uint32_t k, uint32_t b, uint8_t* win, int job) { Brennic<uint16_t>(w, k, b, win, job); }
void Filter24Standard(uint32_t w, uint32_t k, uint32_t b, uint8_t* win, int job)
{
    Standard<uint8_t, false>(w, k, b, win, job);
}
void Filter48Standard(uint32_t w, uint32_t k, uint32_t b, uint8_t* win, int job)
{
    Standard<uint16_t, false>(w, k, b, win, job);
}
void Filter24Std1Layer(uint32_t w, uint32_t k, uint32_t b, uint8_t* win, int job)
{
    Standard<uint8_t, true>(w, k, b, win, job);
}
void Filter24StdClamp(uint32_t w, uint32_t k, uint32_t b, uint8_t* win, int job) { StdClamp<uint8_t>(w, k, b, win, job); }
void Filter48StdClamp(uint32_t w, uint32_t k, uint32_t b, uint8_t* win, int job) { StdClamp<uint16_t>(w, k, b, win, job); }
void Filter24Convolute(uint32_t w, uint32_t k, uint32_t b, uint8_t* win, int job) { Convolute(w, k, b, win, job); }
void Filter24Adjust3x3(uint32_t w, uint32_t k, uint32_t b, uint8_t* win, int job) { Adjust3x3(w, k, b, win, job); }
void Filter24Adjust5x5(uint32_t w, uint32_t k, uint32_t b, uint8_t* win, int job) { Adjust5x5(w, k, b, win, job); }

} // extern "C"

void Filter24Adjust5x5a(unsigned long width, unsigned long ysize, unsigned long lineBytes, unsigned char* window, int job)
{
    if (width > UINT32_MAX || ysize > UINT32_MAX || lineBytes > UINT32_MAX)
        return;
    Line<uint8_t> l;
    if (!Open(l, static_cast<uint32_t>(width), static_cast<uint32_t>(ysize), static_cast<uint32_t>(lineBytes), window,
              job, 5) ||
        l.w == 0)
        return;
    Adjust5x5Direct(l, AdjusterOf(l.rec, 64 * 255));
}
