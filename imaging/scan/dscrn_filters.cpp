/*
 * Descreen line functions: each takes (working width, working line bytes, window, job),
 * reads the window rows (row 0 the oldest) and writes the descreened line over the job's
 * current line. Smoothing filters take an edge-preserving weighted mean; the full-resolution
 * filters sharpen the luma of the raw window, or smooth every sample into firstPass first and
 * then sharpen or restore thin lines in its luma. A tap outside the line reads the nearest
 * pixel of the line. Integer arithmetic only, nothing allocated.
 */
#include "core/kmv_core.h"

#include "scan/dscrn_internal.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The 256 flags of the gradient filters' pattern test, by 255 - P where P holds one bit per
// direction of the 8-neighbour ring (clockwise from the upper left: 1, 2, 4, ... 128) in
// which the window is darker than the mean. Rule: a flag is set when the dark directions form
// one unbroken arc of the ring (a straight or bent edge through the centre); no dark
// direction, all of them, or several separate arcs leave it clear.
constexpr std::array<uint8_t, 256> MakeArcFlags()
{
    std::array<uint8_t, 256> flags{};
    for (int p = 0; p < 256; p++) {
        int changes = 0;
        for (int b = 0; b < 8; b++)
            changes += ((p >> b) & 1) != ((p >> ((b + 1) % 8)) & 1);
        flags[255 - p] = changes == 2 ? 1 : 0;
    }
    return flags;
}
constexpr std::array<uint8_t, 256> kArcFlags = MakeArcFlags();

// Pattern bits of the 25 window samples, row after row.
constexpr uint8_t kPatternBits[25] = {1,   3,   2,  6,  4,  129, 1,  2,  4,  12, 128, 128, 0,
                                      8,   8,   192, 64, 32, 16, 24, 64, 96, 32, 48, 16};

// The window as rows of samples of type T with clamped pixel access.
template <typename T>
struct Window {
    const uint8_t* base;
    int stride; // bytes
    int width;  // pixels
    int ch;     // samples per pixel

    const T* Row(int r) const { return reinterpret_cast<const T*>(base + static_cast<size_t>(r) * stride); }
    int Clamp(int x) const { return x < 0 ? 0 : x >= width ? width - 1 : x; }
    int At(int r, int x, int c) const { return Row(r)[static_cast<size_t>(Clamp(x)) * ch + c]; }
};

struct Job {
    SourceInfo* info;
    DscrnScaleInfo* rec;
    uint8_t* line;
    int ch;
};

// The job a filter of sample type T may write: the line is sized by the job's own samples.
template <typename T>
bool Open(int job, int width, const uint8_t* window, Job& j)
{
    j.info = KmvJob(job);
    if (j.info == nullptr || window == nullptr || width <= 0 || (sizeof(T) == 2) != (j.info->is16Bit != 0))
        return false;
    j.rec = j.info->dscrnScaleRec;
    j.line = j.info->pixelLine;
    j.ch = j.info->channelsIn;
    return width <= j.info->pixelsPerLine;
}

// Restoration weight of an edge strength; entries past the job's table count as 0.
uint32_t EdgeWeight(const DscrnScaleInfo* rec, int e)
{
    if (rec == nullptr || rec->edgeTable == nullptr || e < 0 || e >= rec->kernelSize * 256)
        return 0;
    return rec->edgeTable[e];
}

template <typename T>
constexpr int Top()
{
    return sizeof(T) == 1 ? 255 : 65535;
}

// The smoothing filters' restoration weights as the installer makes them: max(e - 40, 0).
constexpr std::array<uint32_t, 256> MakeRamp()
{
    std::array<uint32_t, 256> t{};
    for (int e = 0; e < 256; e++)
        t[e] = e > 40 ? static_cast<uint32_t>(e - 40) : 0;
    return t;
}
constexpr std::array<uint32_t, 256> kRamp = MakeRamp();

bool IsRamp(const uint32_t* edge)
{
    return memcmp(edge, kRamp.data(), sizeof kRamp) == 0;
}

// The line's scratch as 16-bit lanes: count lines of n samples, or null when it is too small.
uint16_t* Scratch16(const Job& j, int n, int count)
{
    // The record's sums hold 5 x workLineBytes 32-bit values: 10 lines of 16-bit lanes.
    if (j.rec == nullptr || j.rec->sums == nullptr || n > j.rec->workLineBytes || count > 10)
        return nullptr;
    return reinterpret_cast<uint16_t*>(j.rec->sums);
}

inline int16_t Abs16(int16_t v)
{
    return static_cast<int16_t>(v < 0 ? -v : v);
}

// The inside of an 8-bit five-row smoothing line (samples 2 ch .. n - 2 ch) with the ramp of
// weights, in 16-bit lanes: column sums Q (at most 2040), the mean M from them, the edge
// strengths from Q and the row sums of rows 0, 2 and 4, and (w d) >> 7 as the high half of
// (w << 7) (d << 2) (w at most 215, |d| at most 255).
void Smooth5Ramp(const uint8_t* __restrict r0, const uint8_t* __restrict r1, const uint8_t* __restrict r2,
                 const uint8_t* __restrict r3, const uint8_t* __restrict r4, int n, int ch, uint16_t* __restrict Q,
                 uint8_t* __restrict out)
{
    for (int i = 0; i < n; i++)
        Q[i] = static_cast<uint16_t>(r0[i] + 2 * (r1[i] + r2[i] + r3[i]) + r4[i]);
    const int c2 = 2 * ch;
    int i = c2;
#ifdef __SSE2__
    // Eight samples at a time in SSE2 registers (the compiler does not find the high-half
    // multiply); the rest as below.
    const __m128i zero = _mm_setzero_si128();
    auto bytes = [&](const uint8_t* p) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero); };
    auto words = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Q + at)); };
    auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    auto row = [&](const uint8_t* r) {
        const __m128i inner = _mm_add_epi16(_mm_add_epi16(bytes(r - ch), bytes(r)), bytes(r + ch));
        return _mm_add_epi16(_mm_add_epi16(bytes(r - c2), bytes(r + c2)), _mm_slli_epi16(inner, 1));
    };
    const __m128i forty = _mm_set1_epi16(40), ten = _mm_set1_epi16(10), top = _mm_set1_epi16(255);
    for (; i + 8 <= n - c2; i += 8) {
        const __m128i q2m = words(i - c2), q0 = words(i), q2 = words(i + c2);
        const __m128i inner = _mm_add_epi16(_mm_add_epi16(words(i - ch), q0), words(i + ch));
        const __m128i m = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(q2m, q2), _mm_slli_epi16(inner, 1)), 6);
        const __m128i d = _mm_sub_epi16(bytes(r2 + i), m);
        const __m128i h0 = row(r0 + i), h2 = row(r2 + i), h4 = row(r4 + i);
        const __m128i eH = _mm_max_epi16(_mm_max_epi16(abs16(_mm_sub_epi16(q0, q2)), abs16(_mm_sub_epi16(q2m, q0))),
                                         abs16(_mm_sub_epi16(q2m, q2)));
        const __m128i eV = _mm_max_epi16(_mm_max_epi16(abs16(_mm_sub_epi16(h2, h4)), abs16(_mm_sub_epi16(h0, h2))),
                                         abs16(_mm_sub_epi16(h0, h4)));
        const __m128i e = _mm_srli_epi16(_mm_max_epi16(eH, eV), 3);
        const __m128i wgt = _mm_slli_epi16(_mm_max_epi16(_mm_sub_epi16(e, forty), zero), 7);
        const __m128i share = _mm_mulhi_epi16(wgt, _mm_slli_epi16(d, 2));
        const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(m, share), zero), top);
        const __m128i far = _mm_cmpgt_epi16(abs16(d), ten);
        const __m128i res = _mm_or_si128(_mm_and_si128(far, v), _mm_andnot_si128(far, m));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(res, res));
    }
#endif
    for (; i < n - c2; i++) {
        const int16_t q2m = static_cast<int16_t>(Q[i - c2]), q0 = static_cast<int16_t>(Q[i]), q2 = static_cast<int16_t>(Q[i + c2]);
        const int16_t m = static_cast<int16_t>(static_cast<uint16_t>(q2m + 2 * (Q[i - ch] + q0 + Q[i + ch]) + q2) >> 6);
        const int16_t d = static_cast<int16_t>(r2[i] - m);
        const int16_t h0 = static_cast<int16_t>(r0[i - c2] + 2 * (r0[i - ch] + r0[i] + r0[i + ch]) + r0[i + c2]);
        const int16_t h2 = static_cast<int16_t>(r2[i - c2] + 2 * (r2[i - ch] + r2[i] + r2[i + ch]) + r2[i + c2]);
        const int16_t h4 = static_cast<int16_t>(r4[i - c2] + 2 * (r4[i - ch] + r4[i] + r4[i + ch]) + r4[i + c2]);
        const int16_t eH = std::max(std::max(Abs16(static_cast<int16_t>(q0 - q2)), Abs16(static_cast<int16_t>(q2m - q0))),
                                    Abs16(static_cast<int16_t>(q2m - q2)));
        const int16_t eV = std::max(std::max(Abs16(static_cast<int16_t>(h2 - h4)), Abs16(static_cast<int16_t>(h0 - h2))),
                                    Abs16(static_cast<int16_t>(h0 - h4)));
        const int16_t e = static_cast<int16_t>(std::max(eH, eV) >> 3);
        const int16_t wgt = static_cast<int16_t>(std::max(static_cast<int16_t>(e - 40), static_cast<int16_t>(0)) << 7);
        const int16_t share = static_cast<int16_t>((static_cast<int32_t>(wgt) * static_cast<int16_t>(d << 2)) >> 16);
        const int16_t v = std::min(std::max(static_cast<int16_t>(m + share), static_cast<int16_t>(0)), static_cast<int16_t>(255));
        const bool far = d > 10 || d < -10;
        out[i] = static_cast<uint8_t>(far ? v : m);
    }
}

// Five-row smoothing: weights (1 2 2 2 1) x (1 2 2 2 1); past the threshold the difference of
// the centre sample is restored by the edge strength. The line's column sums and the row sums
// of rows 0, 2 and 4 are made once (into the record's scratch) and the interior samples are
// worked on from them in plain loops; the line ends (and a job without the scratch) take the
// clamped form.
template <typename T, int Threshold, int Shift>
void Smooth5(int width, int stride, const uint8_t* window, int job, bool lumaOnly)
{
    Job j;
    if (!Open<T>(job, width, window, j))
        return;
    const Window<T> w{window, stride, width, j.ch};
    T* out = reinterpret_cast<T*>(j.line);
    const int ch = j.ch;
    const int channels = lumaOnly ? 1 : ch;
    auto q = [&](int x, int c) {
        return w.At(0, x, c) + 2 * w.At(1, x, c) + 2 * w.At(2, x, c) + 2 * w.At(3, x, c) + w.At(4, x, c);
    };
    auto h = [&](int r, int x, int c) {
        return w.At(r, x - 2, c) + 2 * w.At(r, x - 1, c) + 2 * w.At(r, x, c) + 2 * w.At(r, x + 1, c) + w.At(r, x + 2, c);
    };
    auto restore = [&](int m, int d, int eH, int eV) {
        const int e = std::max(eH, eV) >> Shift;
        return std::clamp(m + ((static_cast<int>(EdgeWeight(j.rec, e)) * d) >> 7), 0, Top<T>());
    };
    auto clamped = [&](int x, int c) {
        const int q2m = q(x - 2, c), q1m = q(x - 1, c), q0 = q(x, c), q1 = q(x + 1, c), q2 = q(x + 2, c);
        const int m = (q2m + 2 * q1m + 2 * q0 + 2 * q1 + q2) >> 6;
        const int d = w.At(2, x, c) - m;
        if ((x >= 2 && x < width - 2) || lumaOnly)
            if (std::abs(d) > Threshold) {
                const int eH = std::max({std::abs(q0 - q2), std::abs(q2m - q0), std::abs(q2m - q2)});
                const int h0 = h(0, x, c), h2 = h(2, x, c), h4 = h(4, x, c);
                return restore(m, d, eH, std::max({std::abs(h2 - h4), std::abs(h0 - h2), std::abs(h0 - h4)}));
            }
        return m;
    };
    const bool fast = !lumaOnly && width >= 5 && j.rec != nullptr && j.rec->sums != nullptr &&
                      static_cast<size_t>(width) * ch <= static_cast<size_t>(j.rec->workLineBytes) &&
                      j.rec->edgeTable != nullptr && j.rec->kernelSize == 5;
    if (!fast) {
        for (int x = 0; x < width; x++) {
            for (int c = 0; c < channels; c++)
                out[static_cast<size_t>(x) * ch + c] = static_cast<T>(clamped(x, c));
            for (int c = channels; c < ch; c++)
                out[static_cast<size_t>(x) * ch + c] = w.Row(2)[static_cast<size_t>(x) * ch + c];
        }
        return;
    }
    const int n = width * ch;
    const T* r0 = w.Row(0);
    const T* r1 = w.Row(1);
    const T* r2 = w.Row(2);
    const T* r3 = w.Row(3);
    const T* r4 = w.Row(4);
    const int c2 = 2 * ch;
    if constexpr (sizeof(T) == 1) {
        if (IsRamp(j.rec->edgeTable)) {
            Smooth5Ramp(r0, r1, r2, r3, r4, n, ch, reinterpret_cast<uint16_t*>(j.rec->sums), out);
            for (int x : {0, 1, width - 2, width - 1})
                for (int c = 0; c < ch; c++)
                    out[static_cast<size_t>(x) * ch + c] = static_cast<T>(clamped(x, c));
            return;
        }
    }
    int32_t* Q = j.rec->sums;
    int32_t* H0 = Q + n;
    int32_t* H2 = H0 + n;
    int32_t* H4 = H2 + n;
    for (int i = 0; i < n; i++)
        Q[i] = r0[i] + 2 * (r1[i] + r2[i] + r3[i]) + r4[i];
    for (int i = c2; i < n - c2; i++) {
        H0[i] = r0[i - c2] + 2 * (r0[i - ch] + r0[i] + r0[i + ch]) + r0[i + c2];
        H2[i] = r2[i - c2] + 2 * (r2[i - ch] + r2[i] + r2[i + ch]) + r2[i + c2];
        H4[i] = r4[i - c2] + 2 * (r4[i - ch] + r4[i] + r4[i + ch]) + r4[i + c2];
    }
    const uint32_t* edge = j.rec->edgeTable;
    for (int i = c2; i < n - c2; i++) {
        const int q2m = Q[i - c2], q0 = Q[i], q2 = Q[i + c2];
        const int m = (q2m + 2 * (Q[i - ch] + q0 + Q[i + ch]) + q2) >> 6;
        const int d = r2[i] - m;
        int v = m;
        if (d > Threshold || d < -Threshold) {
            const int eH = std::max({std::abs(q0 - q2), std::abs(q2m - q0), std::abs(q2m - q2)});
            const int eV = std::max({std::abs(H2[i] - H4[i]), std::abs(H0[i] - H2[i]), std::abs(H0[i] - H4[i])});
            v = std::clamp(m + ((static_cast<int>(edge[std::max(eH, eV) >> Shift]) * d) >> 7), 0, Top<T>());
        }
        out[i] = static_cast<T>(v);
    }
    for (int x : {0, 1, width - 2, width - 1})
        for (int c = 0; c < ch; c++)
            out[static_cast<size_t>(x) * ch + c] = static_cast<T>(clamped(x, c));
}

// Three-row smoothing: the plain 3 x 3 mean, with the same restoration.
#ifdef __SSE2__
// floor(v / d) as the high half of v x share for every v up to top.
constexpr bool ExactShare(uint32_t share, uint32_t d, uint32_t top)
{
    for (uint32_t v = 0; v <= top; v++)
        if (((v * share) >> 16) != v / d)
            return false;
    return true;
}
static_assert(ExactShare(7282, 9, 9 * 255) && ExactShare(21846, 3, 3 * 255), "the three-row quotients");

// The inside of an 8-bit three-row smoothing line (samples ch .. from + 8k) with the ramp of
// weights, eight samples at a time: Q the column sums, M = (Q[-1] + Q[0] + Q[1]) / 9 and the
// edge index max(eH, eV) / 3 as high halves of products, the share as in the five-row form.
// Returns the end of the samples done.
int Smooth3Ramp(const uint8_t* __restrict r0, const uint8_t* __restrict r1, const uint8_t* __restrict r2, int n, int ch,
                uint16_t* __restrict Q, uint8_t* __restrict out)
{
    for (int i = 0; i < n; i++)
        Q[i] = static_cast<uint16_t>(r0[i] + r1[i] + r2[i]);
    const __m128i zero = _mm_setzero_si128();
    auto bytes = [&](const uint8_t* p) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero); };
    auto words = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Q + at)); };
    auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    auto row = [&](const uint8_t* r) { return _mm_add_epi16(_mm_add_epi16(bytes(r - ch), bytes(r)), bytes(r + ch)); };
    const __m128i ninth = _mm_set1_epi16(7282), third = _mm_set1_epi16(21846);
    const __m128i forty = _mm_set1_epi16(40), ten = _mm_set1_epi16(10), top = _mm_set1_epi16(255);
    int i = ch;
    for (; i + 8 <= n - ch; i += 8) {
        const __m128i q1m = words(i - ch), q1 = words(i + ch);
        const __m128i m = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(q1m, words(i)), q1), ninth);
        const __m128i d = _mm_sub_epi16(bytes(r1 + i), m);
        const __m128i eH = abs16(_mm_sub_epi16(q1m, q1)), eV = abs16(_mm_sub_epi16(row(r0 + i), row(r2 + i)));
        const __m128i e = _mm_mulhi_epu16(_mm_max_epi16(eH, eV), third);
        const __m128i wgt = _mm_slli_epi16(_mm_max_epi16(_mm_sub_epi16(e, forty), zero), 7);
        const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(m, _mm_mulhi_epi16(wgt, _mm_slli_epi16(d, 2))), zero), top);
        const __m128i far = _mm_cmpgt_epi16(abs16(d), ten);
        const __m128i res = _mm_or_si128(_mm_and_si128(far, v), _mm_andnot_si128(far, m));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(res, res));
    }
    return i;
}
#endif

// Three-row smoothing: the plain 3 x 3 mean, with the same restoration. An 8-bit line with
// the installer's ramp has its inside done eight samples at a time (SSE2); the other samples
// one by one.
template <typename T, int Threshold, int Divisor>
void Smooth3(int width, int stride, const uint8_t* window, int job)
{
    Job j;
    if (!Open<T>(job, width, window, j))
        return;
    const Window<T> w{window, stride, width, j.ch};
    T* out = reinterpret_cast<T*>(j.line);
    const int n = width * j.ch;
    int from = 0, to = 0; // samples done at once
#ifdef __SSE2__
    if constexpr (sizeof(T) == 1) {
        uint16_t* scratch = width >= 3 ? Scratch16(j, n, 1) : nullptr;
        if (scratch != nullptr && j.rec->edgeTable != nullptr && IsRamp(j.rec->edgeTable)) {
            from = j.ch;
            to = Smooth3Ramp(w.Row(0), w.Row(1), w.Row(2), n, j.ch, scratch, out);
        }
    }
#endif
    auto q = [&](int x, int c) { return w.At(0, x, c) + w.At(1, x, c) + w.At(2, x, c); };
    auto h = [&](int r, int x, int c) { return w.At(r, x - 1, c) + w.At(r, x, c) + w.At(r, x + 1, c); };
    for (int i = 0; i < n; i++) {
        if (i == from && to > from)
            i = to;
        if (i >= n)
            break;
        const int x = i / j.ch, c = i % j.ch;
        const int q1m = q(x - 1, c), q0 = q(x, c), q1 = q(x + 1, c);
        const int m = (q1m + q0 + q1) / 9;
        int v = m;
        const int d = w.At(1, x, c) - m;
        if (x > 0 && x < width - 1 && std::abs(d) > Threshold) {
            const int eH = std::abs(q1m - q1);
            const int eV = std::abs(h(0, x, c) - h(2, x, c));
            const int e = std::max(eH, eV) / Divisor;
            v = std::clamp(m + ((static_cast<int>(EdgeWeight(j.rec, e)) * d) >> 7), 0, Top<T>());
        }
        out[i] = static_cast<T>(v);
    }
}

// Weighted sum over a square of rows r0.. and pixels x - n/2 .. x + n/2 of channel c.
template <int N>
int Weighted(const Window<uint8_t>& w, int r0, int x, int c, const int (&k)[N][N])
{
    int s = 0;
    for (int r = 0; r < N; r++)
        for (int d = 0; d < N; d++)
            s += k[r][d] * w.At(r0 + r, x + d - N / 2, c);
    return s;
}


// The weighted column sums of columns 0, 1 (and 2) right of the centre; the kernels are alike
// in mirrored rows, so rows r and N - 1 - r are added first.
template <int N, const int (&K)[N][N], typename S>
void ColumnSums(const uint8_t* const* rows, int n, S* __restrict c0, S* __restrict c1, S* __restrict c2)
{
    constexpr int h = N / 2;
    const uint8_t* __restrict a = rows[0];
    const uint8_t* __restrict b = rows[1];
    const uint8_t* __restrict c = rows[2];
    if constexpr (N == 3) {
        static_assert(K[0][1] == K[2][1] && K[0][2] == K[2][2], "mirrored rows");
        for (int i = 0; i < n; i++) {
            const int s02 = a[i] + c[i];
            c0[i] = static_cast<S>(K[0][h] * s02 + K[1][h] * b[i]);
            c1[i] = static_cast<S>(K[0][h + 1] * s02 + K[1][h + 1] * b[i]);
        }
    } else {
        static_assert(K[0][2] == K[4][2] && K[1][2] == K[3][2] && K[0][3] == K[4][3] && K[1][3] == K[3][3] &&
                          K[0][4] == K[4][4] && K[1][4] == K[3][4],
                      "mirrored rows");
        const uint8_t* __restrict d = rows[3];
        const uint8_t* __restrict e = rows[4];
        for (int i = 0; i < n; i++) {
            const int s04 = a[i] + e[i], s13 = b[i] + d[i];
            c0[i] = static_cast<S>(K[0][h] * s04 + K[1][h] * s13 + K[2][h] * c[i]);
            c1[i] = static_cast<S>(K[0][h + 1] * s04 + K[1][h + 1] * s13 + K[2][h + 1] * c[i]);
            c2[i] = static_cast<S>(K[0][h + 2] * s04 + K[1][h + 2] * s13 + K[2][h + 2] * c[i]);
        }
    }
}

// The inside (pixels N/2 .. width - N/2 - 1) of a kernel pass on the luma: S, the sum of the
// kernel's weights times the samples of rows 0..N-1, at every sample in 16-bit lanes (the
// kernels are alike in mirrored rows and columns, so that the column sums of columns 0..N/2
// right of the centre serve both sides, and |S| stays below 2^15); min(max(S, 0) >> shift, 255)
// where the luma mask is set, the centre row's sample elsewhere.
template <int N, const int (&K)[N][N]>
void LumaKernelInside(const uint8_t* const* rows, int n, int ch, int shift, const uint8_t* __restrict mask,
                      int16_t* __restrict c0, int16_t* __restrict c1, int16_t* __restrict c2, uint8_t* __restrict out)
{
    constexpr int h = N / 2;
    if constexpr (N == 3)
        static_assert(K[0][0] == K[0][2] && K[1][0] == K[1][2], "mirrored columns");
    else
        static_assert(K[0][0] == K[0][4] && K[0][1] == K[0][3] && K[1][0] == K[1][4] && K[1][1] == K[1][3] &&
                          K[2][0] == K[2][4] && K[2][1] == K[2][3],
                      "mirrored columns");
    ColumnSums<N, K>(rows, n, c0, c1, c2);
    const uint8_t* __restrict centre = rows[h];
    const int reach = h * ch;
    for (int i = reach; i < n - reach; i++) {
        int16_t t = static_cast<int16_t>(c0[i] + c1[i - ch] + c1[i + ch]);
        if constexpr (N == 5)
            t = static_cast<int16_t>(t + c2[i - 2 * ch] + c2[i + 2 * ch]);
        const int16_t luma = std::min(static_cast<int16_t>(std::max(t, static_cast<int16_t>(0)) >> shift), static_cast<int16_t>(255));
        const uint8_t keep = centre[i], pick = mask[i];
        out[i] = static_cast<uint8_t>((static_cast<uint8_t>(luma) & pick) | (keep & ~pick));
    }
}

// Runs LumaKernelInside over rows when the job has the luma mask and scratch; false otherwise.
template <int N, const int (&K)[N][N]>
bool LumaInside(const Job& j, const uint8_t* const* rows, int width, int shift)
{
    const int n = width * j.ch;
    uint16_t* scratch = width > N - 1 ? Scratch16(j, n, 3) : nullptr;
    if (scratch == nullptr || j.rec->lumaMask == nullptr)
        return false;
    int16_t* c = reinterpret_cast<int16_t*>(scratch);
    LumaKernelInside<N, K>(rows, n, j.ch, shift, j.rec->lumaMask, c, c + n, c + 2 * static_cast<size_t>(n), j.line);
    return true;
}

// Luma sharpening of the raw window: luma = clamp(S >> shift), chroma from the centre row.
template <int N, const int (&K)[N][N]>
void Sharpen(int width, int stride, const uint8_t* window, int job, int shift)
{
    Job j;
    if (!Open<uint8_t>(job, width, window, j))
        return;
    const Window<uint8_t> w{window, stride, width, j.ch};
    const uint8_t* rows[N];
    for (int r = 0; r < N; r++)
        rows[r] = w.Row(r);
    const bool inside = LumaInside<N, K>(j, rows, width, shift);
    for (int x = 0; x < width; x++) {
        if (inside && x == N / 2)
            x = width - N / 2;
        const int s = Weighted(w, 0, x, 0, K);
        uint8_t* o = j.line + static_cast<size_t>(x) * j.ch;
        o[0] = static_cast<uint8_t>(std::min(std::max(s, 0) >> shift, 255));
        for (int c = 1; c < j.ch; c++)
            o[c] = w.Row(N / 2)[static_cast<size_t>(x) * j.ch + c];
    }
}

constexpr int kSharp3[3][3] = {{-1, 1, -1}, {1, 2, 1}, {-1, 1, -1}};
constexpr int kSharp5[5][5] = {
    {-4, -2, 2, -2, -4}, {-2, 2, 4, 2, -2}, {2, 4, 4, 4, 2}, {-2, 2, 4, 2, -2}, {-4, -2, 2, -2, -4}};
constexpr int kBinomial3[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
constexpr int kThin3[3][3] = {{-1, 1, -1}, {1, 1, 1}, {-1, 1, -1}};
constexpr int kSmooth5Pass[5][5] = {
    {3, 8, 14, 8, 3}, {8, 8, 14, 8, 8}, {14, 14, 36, 14, 14}, {8, 8, 14, 8, 8}, {3, 8, 14, 8, 3}};
constexpr int kSharp5Pass[5][5] = {{-48, -48, 96, -48, -48},
                                   {-48, -48, 96, -48, -48},
                                   {96, 96, 64, 96, 96},
                                   {-48, -48, 96, -48, -48},
                                   {-48, -48, 96, -48, -48}};
constexpr int kGradin[5][5] = {{2, 4, 7, 4, 2}, {4, 4, 7, 4, 4}, {7, 7, 16, 7, 7}, {4, 4, 7, 4, 4}, {2, 4, 7, 4, 2}};


// The two-pass filters: the first pass over the window rows from r0 into the bottom row of
// firstPass, every sample; lutEdges adds the edge restoration of the luma inside the line.
// The kernels are positive (every sum fits 16 bits) and alike in mirrored columns: the
// line's weighted column sums of columns 0..half are made once in 16-bit lanes, and the inside
// of the line is summed from them; the line ends take the clamped taps.
// t = c0[i] + c1[i -+ ch] (+ c2[i -+ 2 ch] for five columns), shifted, for i in [from, to).
template <int N>
void CombineColumns(const uint16_t* __restrict c0, const uint16_t* __restrict c1, const uint16_t* __restrict c2,
                    int from, int to, int ch, int shift, uint8_t* __restrict out)
{
    for (int i = from; i < to; i++) {
        uint16_t t = static_cast<uint16_t>(c0[i] + c1[i - ch] + c1[i + ch]);
        if constexpr (N == 5)
            t = static_cast<uint16_t>(t + c2[i - 2 * ch] + c2[i + 2 * ch]);
        out[i] = static_cast<uint8_t>(t >> shift);
    }
}

template <int N, const int (&K)[N][N]>
bool FirstPass(const Job& j, const Window<uint8_t>& w, int r0, int shift, bool lutEdges)
{
    const auto& k = K;
    if (j.rec == nullptr || j.rec->firstPass.window == nullptr || j.rec->firstPass.k != N ||
        j.rec->firstPass.rowBytes < w.width * j.ch)
        return false;
    uint8_t* bottom = j.rec->firstPass.window + static_cast<size_t>(N - 1) * j.rec->firstPass.rowBytes;
    const int ch = j.ch, n = w.width * ch, half = N / 2, reach = half * ch;
    uint16_t* cols = n > 2 * reach ? Scratch16(j, n, 3) : nullptr;
    if (cols != nullptr) {
        const uint8_t* rows[N];
        for (int r = 0; r < N; r++)
            rows[r] = w.Row(r0 + r);
        ColumnSums<N, K>(rows, n, cols, cols + n, cols + 2 * static_cast<size_t>(n));
        CombineColumns<N>(cols, cols + n, cols + 2 * static_cast<size_t>(n), reach, n - reach, ch, shift, bottom);
    }
    for (int x = 0; x < w.width; x++) {
        if (cols != nullptr && x == half)
            x = w.width - half; // the inside is done
        for (int c = 0; c < ch; c++)
            bottom[static_cast<size_t>(x) * ch + c] = static_cast<uint8_t>(Weighted(w, r0, x, c, k) >> shift);
    }
    if (lutEdges)
        for (int x = 2; x < w.width - 2; x++) {
            uint8_t& luma = bottom[static_cast<size_t>(x) * ch];
            const int m = luma;
            const int d = w.At(r0 + 2, x, 0) - m;
            if (std::abs(d) <= 10)
                continue;
            auto col = [&](int dx) {
                int s = 0;
                for (int r = 0; r < 5; r++)
                    s += w.At(r0 + r, x + dx, 0);
                return s;
            };
            auto row = [&](int r) {
                int s = 0;
                for (int dx = -2; dx <= 2; dx++)
                    s += w.At(r0 + r, x + dx, 0);
                return s;
            };
            const int c2m = col(-2), cc = col(0), c2 = col(2);
            const int v0 = row(0), v2 = row(2), v4 = row(4);
            const int eH = std::max({std::abs(cc - c2), std::abs(c2m - cc), std::abs(c2m - c2)});
            const int eV = std::max({std::abs(v2 - v4), std::abs(v0 - v2), std::abs(v0 - v4)});
            luma = static_cast<uint8_t>(std::clamp(m + ((static_cast<int>(EdgeWeight(j.rec, std::max(eH, eV))) * d) >> 9), 0, 255));
        }
    return true;
}

Window<uint8_t> FirstPassRows(const Job& j, int width)
{
    return {j.rec->firstPass.window, j.rec->firstPass.rowBytes, width, j.ch};
}

// Second pass with a sharpening kernel over the luma of firstPass; chroma from its centre row.
template <int N>
void SecondPassSharp(const Job& j, const Window<uint8_t>& f, int x, const int (&k)[N][N], bool floorAtZero, int shift)
{
    const int s = Weighted(f, 0, x, 0, k);
    uint8_t* o = j.line + static_cast<size_t>(x) * j.ch;
    if (floorAtZero)
        o[0] = static_cast<uint8_t>(s < 0 ? 0 : std::min(s >> shift, 255));
    else
        o[0] = static_cast<uint8_t>(std::clamp(s, 0, 255));
    for (int c = 1; c < j.ch; c++)
        o[c] = f.Row(N / 2)[static_cast<size_t>(x) * j.ch + c];
}

// Vertical sums of the thin-line test: all five firstPass rows, rows 0 and 4, the raw rows.
void ThinLineSums(const uint8_t* const* F, const uint8_t* const* R, int n, uint16_t* __restrict cf,
                  uint16_t* __restrict e, uint16_t* __restrict rc)
{
    const uint8_t* __restrict f0 = F[0];
    const uint8_t* __restrict f1 = F[1];
    const uint8_t* __restrict f2 = F[2];
    const uint8_t* __restrict f3 = F[3];
    const uint8_t* __restrict f4 = F[4];
    const uint8_t* __restrict r0 = R[0];
    const uint8_t* __restrict r1 = R[1];
    const uint8_t* __restrict r2 = R[2];
    const uint8_t* __restrict r3 = R[3];
    const uint8_t* __restrict r4 = R[4];
    for (int i = 0; i < n; i++) {
        cf[i] = static_cast<uint16_t>(f0[i] + f1[i] + f2[i] + f3[i] + f4[i]);
        e[i] = static_cast<uint16_t>(f0[i] + f4[i]);
        rc[i] = static_cast<uint16_t>(r0[i] + r1[i] + r2[i] + r3[i] + r4[i]);
    }
}

// The inside of the five-row second passes (samples 2 ch .. n - 2 ch), worked at every sample
// in 16-bit lanes; the luma result goes where lumaMask is set, the smoothed centre row (row 2 of
// firstPass) elsewhere. F: firstPass rows 0-4; R: window rows 0-4 (the raw lines of the same
// rows). thinLines: the thin-line restoration, else the sharpening kernel, which is 16 x
// (-3 (V[-2] + V[-1] + V[1] + V[2]) + 6 V[0] + 6 (F2[-2] + F2[-1] + F2[1] + F2[2]) + 4 F2[0])
// with V = F0 + F1 + F3 + F4, so that S >> 6 is that sum >> 2.
void SecondPass5(const uint8_t* const* F, const uint8_t* const* R, int n, int ch, const uint8_t* __restrict mask,
                 uint16_t* scratch, bool thinLines, uint8_t* __restrict out)
{
    const uint8_t* __restrict f0 = F[0];
    const uint8_t* __restrict f1 = F[1];
    const uint8_t* __restrict f2 = F[2];
    const uint8_t* __restrict f3 = F[3];
    const uint8_t* __restrict f4 = F[4];
    const int c2 = 2 * ch;
    uint16_t* __restrict cf = scratch;  // all five rows (thin lines) or rows 0, 1, 3, 4
    uint16_t* __restrict e = cf + n;    // rows 0 and 4
    uint16_t* __restrict rc = e + n;    // the raw rows
    if (!thinLines) {
        for (int i = 0; i < n; i++)
            cf[i] = static_cast<uint16_t>(f0[i] + f1[i] + f3[i] + f4[i]);
        for (int i = c2; i < n - c2; i++) {
            const int16_t inner = static_cast<int16_t>(
                -3 * (cf[i - c2] + cf[i - ch] + cf[i + ch] + cf[i + c2]) + 6 * cf[i] +
                6 * (f2[i - c2] + f2[i - ch] + f2[i + ch] + f2[i + c2]) + 4 * f2[i]);
            const int16_t luma = inner < 0 ? 0 : std::min(static_cast<int16_t>(inner >> 2), static_cast<int16_t>(255));
            out[i] = mask[i] ? static_cast<uint8_t>(luma) : f2[i];
        }
        return;
    }
    ThinLineSums(F, R, n, cf, e, rc);
    const uint8_t* __restrict r2 = R[2];
    int i = c2;
#ifdef __SSE2__
    // Eight samples at a time in SSE2 registers; the rest as below.
    const __m128i zero = _mm_setzero_si128();
    auto bytes = [&](const uint8_t* p) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero); };
    auto words = [&](const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    auto pick = [&](__m128i m, __m128i a, __m128i b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); };
    auto five = [&](const uint8_t* p) {
        return _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(bytes(p - c2), bytes(p - ch)), _mm_add_epi16(bytes(p), bytes(p + ch))),
                             bytes(p + c2));
    };
    const __m128i fifty = _mm_set1_epi16(50), top = _mm_set1_epi16(255), fifthOf = _mm_set1_epi16(13108);
    for (; i + 8 <= n - c2; i += 8) {
        const __m128i aOut = _mm_add_epi16(words(cf + i - c2), words(cf + i + c2));
        const __m128i aMid = words(cf + i);
        const __m128i bOut = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(words(e + i - c2), words(e + i - ch)),
                                                         _mm_add_epi16(words(e + i), words(e + i + ch))),
                                           words(e + i + c2));
        const __m128i bMid = five(f2 + i), rawRow = five(r2 + i);
        const __m128i dV = abs16(_mm_sub_epi16(_mm_slli_epi16(aMid, 1), aOut));
        const __m128i dH = abs16(_mm_sub_epi16(_mm_slli_epi16(bMid, 1), bOut));
        const __m128i vertical = _mm_cmpgt_epi16(dV, dH);
        const __m128i rc3 = _mm_add_epi16(words(rc + i), _mm_slli_epi16(words(rc + i), 1));
        const __m128i row3 = _mm_add_epi16(rawRow, _mm_slli_epi16(rawRow, 1));
        const __m128i sum = pick(vertical, _mm_sub_epi16(rc3, aOut), _mm_sub_epi16(row3, bOut));
        const __m128i fifth = _mm_mulhi_epu16(_mm_max_epi16(sum, zero), fifthOf);
        const __m128i restored = _mm_min_epi16(fifth, top);
        const __m128i thin = pick(vertical, _mm_cmpgt_epi16(dV, fifty), _mm_cmpgt_epi16(dH, fifty));
        const __m128i centre = bytes(f2 + i);
        const __m128i lumaMask = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + i)),
                                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + i)));
        const __m128i res = pick(_mm_and_si128(lumaMask, thin), restored, centre);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(res, res));
    }
#endif
    for (; i < n - c2; i++) {
        const int16_t aOut = static_cast<int16_t>(cf[i - c2] + cf[i + c2]);
        const int16_t aMid = static_cast<int16_t>(cf[i]);
        const int16_t bOut = static_cast<int16_t>(e[i - c2] + e[i - ch] + e[i] + e[i + ch] + e[i + c2]);
        const int16_t bMid = static_cast<int16_t>(f2[i - c2] + f2[i - ch] + f2[i] + f2[i + ch] + f2[i + c2]);
        const int16_t rawRow = static_cast<int16_t>(r2[i - c2] + r2[i - ch] + r2[i] + r2[i + ch] + r2[i + c2]);
        const int16_t dV = Abs16(static_cast<int16_t>(2 * aMid - aOut)), dH = Abs16(static_cast<int16_t>(2 * bMid - bOut));
        const bool vertical = dV > dH;
        // (3 raw - out) / 5, truncated, then limited to 0..255: a negative sum gives 0, and
        // below 16384 the quotient by 5 is the high half of the sum times 13108.
        const int16_t column = static_cast<int16_t>(3 * rc[i] - aOut), row = static_cast<int16_t>(3 * rawRow - bOut);
        const int16_t sum = vertical ? column : row;
        const uint16_t pos = static_cast<uint16_t>(std::max(sum, static_cast<int16_t>(0)));
        const uint16_t fifth = static_cast<uint16_t>((static_cast<uint32_t>(pos) * 13108u) >> 16);
        const uint8_t restored = static_cast<uint8_t>(std::min(fifth, static_cast<uint16_t>(255)));
        const bool thin = vertical ? dV > 50 : dH > 50;
        const uint8_t luma = thin ? restored : f2[i];
        out[i] = mask[i] ? luma : f2[i];
    }
}

// Both five-row two-pass filters: the first pass, then the second over firstPass rows 0-4
// (thin lines: PcCopy5; the sharpening kernel: DspCopy5 and PcCopy_lut). The line ends, and
// a job without the luma mask or scratch, take the clamped per-pixel form.
void TwoPass5(int width, int stride, const uint8_t* window, int job, bool lutEdges, bool thinLines)
{
    Job j;
    if (!Open<uint8_t>(job, width, window, j))
        return;
    const Window<uint8_t> w{window, stride, width, j.ch};
    if (!FirstPass<5, kSmooth5Pass>(j, w, 2, 8, lutEdges))
        return;
    const Window<uint8_t> f = FirstPassRows(j, width);
    const int ch = j.ch, n = width * ch;
    uint16_t* scratch = width > 4 ? Scratch16(j, n, 3) : nullptr;
    const bool inside = scratch != nullptr && j.rec->lumaMask != nullptr;
    if (inside) {
        const uint8_t* F[5];
        const uint8_t* R[5];
        for (int r = 0; r < 5; r++) {
            F[r] = f.Row(r);
            R[r] = w.Row(r);
        }
        SecondPass5(F, R, n, ch, j.rec->lumaMask, scratch, thinLines, j.line);
    }
    for (int x = 0; x < width; x++) {
        if (inside && x == 2)
            x = width - 2;
        if (x < 2 || x >= width - 2 || !thinLines) {
            SecondPassSharp(j, f, x, kSharp5Pass, true, 6);
            continue;
        }
        // Thin-line restoration on the luma: a vertical or horizontal line one pixel wide
        // takes its raw samples back instead of the smoothed ones.
        int aOut = 0, aMid = 0, bOut = 0, bMid = 0, rawColumn = 0, rawRow = 0;
        for (int y = 0; y < 5; y++) {
            aOut += f.At(y, x - 2, 0) + f.At(y, x + 2, 0);
            aMid += f.At(y, x, 0);
            rawColumn += w.At(y, x, 0);
        }
        for (int d = -2; d <= 2; d++) {
            bOut += f.At(0, x + d, 0) + f.At(4, x + d, 0);
            bMid += f.At(2, x + d, 0);
            rawRow += w.At(2, x + d, 0);
        }
        const int dV = std::abs(2 * aMid - aOut), dH = std::abs(2 * bMid - bOut);
        int luma = f.At(2, x, 0);
        if (dV > dH && dV > 50)
            luma = std::clamp((3 * rawColumn - aOut) / 5, 0, 255);
        else if (dV <= dH && dH > 50)
            luma = std::clamp((3 * rawRow - bOut) / 5, 0, 255);
        uint8_t* o = j.line + static_cast<size_t>(x) * j.ch;
        o[0] = static_cast<uint8_t>(luma);
        for (int c = 1; c < j.ch; c++)
            o[c] = f.Row(2)[static_cast<size_t>(x) * j.ch + c];
    }
}

// Gradient filter: a weighted mean whose restoration depends on the direction of the edge and
// on whether the dark samples of the window form one arc around its centre.
void Gradin5(int width, int stride, const uint8_t* window, int job, bool lumaOnly)
{
    Job j;
    if (!Open<uint8_t>(job, width, window, j))
        return;
    const Window<uint8_t> w{window, stride, width, j.ch};
    const int channels = lumaOnly ? 1 : j.ch;
    for (int x = 0; x < width; x++) {
        for (int c = 0; c < channels; c++) {
            int m = Weighted(w, 0, x, c, kGradin) >> 7;
            const int d = w.At(2, x, c) - m;
            if (x >= 2 && x < width - 2 && std::abs(d) > 10) {
                int gx1 = 0, gx2 = 0, gy1 = 0, gy2 = 0;
                for (int r = 0; r < 5; r++) {
                    gx1 += w.At(r, x - 2, c) - w.At(r, x + 2, c);
                    gx2 += w.At(r, x - 2, c) - w.At(r, x, c);
                }
                for (int dx = -2; dx <= 2; dx++) {
                    gy1 += w.At(0, x + dx, c) - w.At(4, x + dx, c);
                    gy2 += w.At(0, x + dx, c) - w.At(2, x + dx, c);
                }
                const int eH = std::max({std::abs(gx1 - gx2), std::abs(gx2), std::abs(gx1)});
                const int eV = std::max({std::abs(gy1 - gy2), std::abs(gy2), std::abs(gy1)});
                const bool vertical = eH <= eV; // the edge runs across the rows
                const int e = vertical ? eV : eH;
                const int other = vertical ? eH : eV;
                const int weight = static_cast<int>(EdgeWeight(j.rec, e));
                if (weight != 0) {
                    const int g1 = vertical ? gy1 : gx1, g2 = vertical ? gy2 : gx2;
                    const int sign = (vertical ? gx1 : gy1) > 0 ? -1 : 1;
                    if (std::abs(g1) != e) {
                        // Scan 12 neighbouring pairs along the edge in three lines next to it.
                        const int from = std::abs(g2) == e ? 0 : 2;
                        bool stopped = false;
                        for (int a = from; a < from + 3 && !stopped; a++)
                            for (int b = -2; b < 2 && !stopped; b++) {
                                const int first = vertical ? w.At(a, x + b, c) : w.At(b + 2, x + a - 2, c);
                                const int second = vertical ? w.At(a, x + b + 1, c) : w.At(b + 3, x + a - 2, c);
                                stopped = other > 59 ? (first - second) * sign > 10 : std::abs(first - second) > 15;
                            }
                        if (!stopped)
                            m += (weight * d) >> 6;
                    } else {
                        int p = 0;
                        for (int r = 0; r < 5; r++)
                            for (int dx = -2; dx <= 2; dx++)
                                if (w.At(r, x + dx, c) < m)
                                    p |= kPatternBits[r * 5 + dx + 2];
                        m += kArcFlags[255 - p] ? (weight * d) >> 6 : (weight * d) >> 7;
                    }
                }
            }
            j.line[static_cast<size_t>(x) * j.ch + c] = static_cast<uint8_t>(std::clamp(m, 0, 255));
        }
        for (int c = channels; c < j.ch; c++)
            j.line[static_cast<size_t>(x) * j.ch + c] = w.Row(2)[static_cast<size_t>(x) * j.ch + c];
    }
}

} // namespace

void Descreen24Smooth5(int width, int stride, unsigned char* window, int job)
{
    Smooth5<uint8_t, 10, 3>(width, stride, window, job, false);
}

void Descreen48Smooth5(int width, int stride, unsigned char* window, int job)
{
    Smooth5<uint16_t, 2560, 11>(width, stride, window, job, false);
}

void Descreen24Smooth3(int width, int stride, unsigned char* window, int job)
{
    Smooth3<uint8_t, 10, 3>(width, stride, window, job);
}

void Descreen48Smooth3(int width, int stride, unsigned char* window, int job)
{
    Smooth3<uint16_t, 2560, 768>(width, stride, window, job);
}

void Descreen24Smooth5YCC(int width, int stride, unsigned char* window, int job)
{
    Smooth5<uint8_t, 10, 3>(width, stride, window, job, true);
}

void Descreen24Gradin5RGB(int width, int stride, unsigned char* window, int job)
{
    Gradin5(width, stride, window, job, false);
}

void Descreen24Gradin5YCC(int width, int stride, unsigned char* window, int job)
{
    Gradin5(width, stride, window, job, true);
}

void Descreen24Sharp3YCC(int width, int stride, unsigned char* window, int job)
{
    Sharpen<3, kSharp3>(width, stride, window, job, 1);
}

void Descreen24Sharp5YCC(int width, int stride, unsigned char* window, int job)
{
    Sharpen<5, kSharp5>(width, stride, window, job, 2);
}

void Descreen24PcCopy3(int width, int stride, unsigned char* window, int job)
{
    Job j;
    if (!Open<uint8_t>(job, width, window, j))
        return;
    const Window<uint8_t> w{window, stride, width, j.ch};
    if (!FirstPass<3, kBinomial3>(j, w, 1, 4, false))
        return;
    const Window<uint8_t> f = FirstPassRows(j, width);
    const uint8_t* rows[3] = {f.Row(0), f.Row(1), f.Row(2)};
    const bool inside = LumaInside<3, kThin3>(j, rows, width, 0);
    for (int x = 0; x < width; x++) {
        if (inside && x == 1)
            x = width - 1;
        SecondPassSharp(j, f, x, kThin3, false, 0);
    }
}

void Descreen24PcCopy5(int width, int stride, unsigned char* window, int job)
{
    TwoPass5(width, stride, window, job, false, true);
}

void Descreen24DspCopy5(int width, int stride, unsigned char* window, int job)
{
    TwoPass5(width, stride, window, job, false, false);
}

void Descreen24PcCopy_lut(int width, int stride, unsigned char* window, int job)
{
    TwoPass5(width, stride, window, job, true, false);
}
