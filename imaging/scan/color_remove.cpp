/*
 * Colour removal (drop-out): a three-line window stage on the job's input
 * samples that whitens every pixel whose 3 x 3 binomial neighbourhood matches
 * one reference colour within a tolerance. The host sets the reference and
 * tolerance with StartColorRemoveJob; CreateKMVCMS installs the stage.
 */
#include "core/kmv_core.h"
#include "core/line_window.h"
#include "kmv_remove.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {

/* The stage record, hung on the job as colorRemoveRec. */
struct ColorRemoveInfo {
    int32_t tolerance;   /* T; no record for 0 */
    int32_t reference[3]; /* R, G, B on the scale of the kernel sum (16 x a level) */
    int32_t windowWidth; /* the kernel's width, 3 */
    KmvLineWindow window; /* k = 3 rows of lineBytes, slot, saved resume slot, held lines, line function */
    uint8_t** rowPointers; /* the three window rows, set by the line function */
    uint16_t* sums;        /* per sample of a line: vertical sums, then the blurs */
};

KMV_EXPORT struct ColorRemoveInfo ClRemoveSet;

} // extern "C"

namespace {

enum { kRows = 3 };

KmvLineWindow* WindowOf(int job)
{
    SourceInfo* info = KmvJob(job);
    return info != nullptr && info->colorRemoveRec != nullptr ? &info->colorRemoveRec->window : nullptr;
}

void FreeRecord(SourceInfo* info)
{
    ColorRemoveInfo* rec = info->colorRemoveRec;
    if (rec == nullptr)
        return;
    free(rec->rowPointers);
    free(rec->sums);
    KmvWindowFree(&rec->window);
    free(rec);
    info->colorRemoveRec = nullptr;
}

template <typename T>
void Whiten(uint8_t* line, size_t i)
{
    if constexpr (sizeof(T) == 1) {
        line[i] = 255;
    } else {
        const uint16_t white = 65535;
        memcpy(line + 2 * i, &white, sizeof white);
    }
}

// The thresholds of one job's test, widened so that no tolerance overflows.
struct Match {
    int64_t ref[3];
    int64_t refSum;    // magnitude of the reference's total
    int64_t refSign;   // its sign (the blurs are never negative)
    int64_t span;      // 3T (gray) or 4T (RGB): the per-channel bound
    uint64_t distance; // 4T^2: the bound of the squared chroma distance
};

Match MatchOf(const ColorRemoveInfo* rec, int64_t spanFactor)
{
    Match m{};
    const int64_t t = rec->tolerance;
    for (int c = 0; c < 3; c++)
        m.ref[c] = rec->reference[c];
    const int64_t sum = m.ref[0] + m.ref[1] + m.ref[2];
    m.refSum = sum < 0 ? -sum : sum;
    m.refSign = sum < 0 ? -1 : 1;
    m.span = spanFactor * t;
    const uint64_t twoT = static_cast<uint64_t>(t < 0 ? -2 * t : 2 * t);
    m.distance = twoT * twoT; // below 2^64 for every 32-bit T
    return m;
}

// b * refSum / sb truncated toward zero (sb > 0): a reciprocal estimate, within
// one of the quotient, set right with integer arithmetic.
inline __attribute__((always_inline)) int64_t Scaled(const Match& m, int b, int64_t sb, double reciprocal)
{
    const int64_t num = b * m.refSum;
    int64_t q = static_cast<int64_t>(static_cast<double>(num) * reciprocal);
    const int64_t rest = num - q * sb;
    q += (rest >= sb) - (rest < 0);
    return m.refSign * q;
}

// The RGB test on the blurs b of one neighbourhood.
inline __attribute__((always_inline)) bool MatchesRgb(const Match& m, const uint16_t* b)
{
    bool inside = true;
    for (int c = 0; c < 3; c++) {
        const int64_t d = m.ref[c] - b[c];
        inside &= -m.span < d && d < m.span;
    }
    const int64_t sb = int64_t{b[0]} + b[1] + b[2];
    if (!inside || sb == 0)
        return false; // outside a channel's bound; or black, with no scaled colour to compare
    // Each blur scaled to the reference's total. The squared distance must stay
    // below 4T^2 (under 2^64 for every 32-bit T): each square is taken off what is
    // left of the bound, so no sum can overflow.
    const double reciprocal = 1.0 / static_cast<double>(sb);
    uint64_t left = m.distance;
    bool ok = true;
    for (int c = 0; c < 3; c++) {
        const int64_t e = m.ref[c] - Scaled(m, b[c], sb, reciprocal);
        const uint64_t a = static_cast<uint64_t>(e < 0 ? -e : e);
        const uint64_t square = a < (1ull << 32) ? a * a : ~0ull;
        ok &= square < left;
        left = ok ? left - square : 0;
    }
    return ok;
}

// Vertical 1-2-1 sums of the n samples of three rows, on the 8-bit scale.
template <typename T>
__attribute__((optimize("O3"))) void ColumnSums(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                                                uint16_t* __restrict out, size_t n)
{
    if constexpr (sizeof(T) == 1) {
        for (size_t i = 0; i < n; i++)
            out[i] = static_cast<uint16_t>(r0[i] + 2 * r1[i] + r2[i]);
    } else {
        for (size_t i = 0; i < n; i++) {
            uint16_t a, b, c;
            memcpy(&a, r0 + 2 * i, 2);
            memcpy(&b, r1 + 2 * i, 2);
            memcpy(&c, r2 + 2 * i, 2);
            out[i] = static_cast<uint16_t>((a >> 8) + 2 * (b >> 8) + (c >> 8));
        }
    }
}

// Horizontal 1-2-1 sums of the column sums of pixels with N samples; the end
// pixels stand in for their missing neighbours.
template <int N>
__attribute__((optimize("O3"))) void RowSums(const uint16_t* col, uint16_t* __restrict out, int width)
{
    const size_t n = static_cast<size_t>(width) * N;
    if (width == 1) {
        for (int c = 0; c < N; c++)
            out[c] = static_cast<uint16_t>(4 * col[c]);
        return;
    }
    for (int c = 0; c < N; c++) {
        out[c] = static_cast<uint16_t>(3 * col[c] + col[N + c]);
        out[n - N + c] = static_cast<uint16_t>(col[n - 2 * N + c] + 3 * col[n - N + c]);
    }
    for (size_t i = N; i < n - N; i++)
        out[i] = static_cast<uint16_t>(col[i - N] + 2 * col[i] + col[i + N]);
}

#if defined(__SSE2__)
// The RGB test on four pixels at a time, for jobs with references of 0..32767 summing to
// at most 32767 and tolerances of 1..640. With sb > 0, the scaled blur n = floor(b sr / sb)
// gives e = r - n = ceil(D / sb) for D = r sb - b sr, which _mm_madd_epi16 forms exactly
// from the 16-bit pairs (sb, b) and (r, -sr). Single precision then gives e exactly where
// it matters: D / sb lies at least 1/12240 from every integer it is not, and rounding a
// quotient below 2048 moves it by at most 2^-14 < 1/12240, so its ceiling is kept; a
// quotient of 2048 or more, or a D beyond 2^24 (quotient above 1370), stays at least 2T
// when rounded. Squares and sums of |e| below 2T are exact; a larger |e| (even rounded,
// beyond 2^24) gives a square of at least 4T^2, and so a sum that fails.
struct RgbQuad {
    __m128i ref[3], pair[3], span, lowSpan;
    __m128 bound, one;

    explicit RgbQuad(const Match& m)
    {
        const int16_t minusSum = static_cast<int16_t>(-(m.ref[0] + m.ref[1] + m.ref[2]));
        for (int c = 0; c < 3; c++) {
            ref[c] = _mm_set1_epi32(static_cast<int32_t>(m.ref[c]));
            pair[c] = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(minusSum)) << 16) |
                                                          static_cast<uint16_t>(m.ref[c])));
        }
        span = _mm_set1_epi32(static_cast<int32_t>(m.span));
        lowSpan = _mm_set1_epi32(static_cast<int32_t>(-m.span));
        bound = _mm_set1_ps(static_cast<float>(m.span / 2) * static_cast<float>(m.span / 2));
        one = _mm_set1_ps(1.0f);
    }
    static bool Fits(const Match& m)
    {
        const int64_t t = m.span / 4;
        return m.refSign > 0 && m.refSum <= INT16_MAX && m.ref[0] >= 0 && m.ref[1] >= 0 && m.ref[2] >= 0 && t >= 1 &&
               t <= 640 && m.span == 4 * t;
    }
    // Bit p set when pixel p of the four matches; b holds their 12 blurs.
    __attribute__((always_inline)) int Matches(const uint16_t* b) const
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 8));
        const __m128 va = _mm_castsi128_ps(_mm_unpacklo_epi16(lo, zero)); // R0 G0 B0 R1
        const __m128 vb = _mm_castsi128_ps(_mm_unpackhi_epi16(lo, zero)); // G1 B1 R2 G2
        const __m128 vc = _mm_castsi128_ps(_mm_unpacklo_epi16(hi, zero)); // B2 R3 G3 B3
        const __m128 r23 = _mm_shuffle_ps(vb, vc, _MM_SHUFFLE(1, 1, 2, 2));
        const __m128 g01 = _mm_shuffle_ps(va, vb, _MM_SHUFFLE(0, 0, 1, 1));
        const __m128 g23 = _mm_shuffle_ps(vb, vc, _MM_SHUFFLE(2, 2, 3, 3));
        const __m128 b01 = _mm_shuffle_ps(va, vb, _MM_SHUFFLE(1, 1, 2, 2));
        const __m128i blur[3] = {_mm_castps_si128(_mm_shuffle_ps(va, r23, _MM_SHUFFLE(2, 0, 3, 0))),
                                 _mm_castps_si128(_mm_shuffle_ps(g01, g23, _MM_SHUFFLE(2, 0, 2, 0))),
                                 _mm_castps_si128(_mm_shuffle_ps(b01, vc, _MM_SHUFFLE(3, 0, 2, 0)))};
        const __m128i sb = _mm_add_epi32(_mm_add_epi32(blur[0], blur[1]), blur[2]);
        const __m128 sbf = _mm_cvtepi32_ps(sb);
        const auto channel = [&](int c, __m128i& inside) {
            const __m128i d = _mm_sub_epi32(ref[c], blur[c]);
            inside = _mm_and_si128(inside, _mm_and_si128(_mm_cmpgt_epi32(d, lowSpan), _mm_cmplt_epi32(d, span)));
            const __m128i cross = _mm_madd_epi16(_mm_or_si128(sb, _mm_slli_epi32(blur[c], 16)), pair[c]);
            const __m128 q = _mm_div_ps(_mm_cvtepi32_ps(cross), sbf);
            const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(q));
            const __m128 e = _mm_add_ps(t, _mm_and_ps(_mm_cmplt_ps(t, q), one));
            return _mm_mul_ps(e, e);
        };
        __m128i inside = _mm_cmpgt_epi32(sb, zero);
        const __m128 sr = channel(0, inside), sg = channel(1, inside), sbl = channel(2, inside);
        const __m128 sum = _mm_add_ps(_mm_add_ps(sr, sg), sbl);
        const __m128 match = _mm_and_ps(_mm_castsi128_ps(inside), _mm_cmplt_ps(sum, bound));
        return _mm_movemask_ps(match);
    }
};

// Every sample of the pixels whose bit is set in bits, made white: the bytes of four
// pixels ORed with a mask of whole pixels.
template <typename T>
struct QuadMasks {
    uint8_t bytes[16][12 * sizeof(T)];
    constexpr QuadMasks() : bytes()
    {
        for (int bits = 0; bits < 16; bits++)
            for (size_t i = 0; i < 12 * sizeof(T); i++)
                bytes[bits][i] = (bits >> (i / (3 * sizeof(T))) & 1) != 0 ? 0xFF : 0;
    }
};

template <typename T>
inline void WhitenQuad(uint8_t* line, int bits)
{
    static constexpr QuadMasks<T> kMasks;
    const uint8_t* mask = kMasks.bytes[bits];
    const auto put = [&](size_t at, auto word) {
        decltype(word) w;
        memcpy(&word, line + at, sizeof word);
        memcpy(&w, mask + at, sizeof w);
        word |= w;
        memcpy(line + at, &word, sizeof word);
    };
    put(0, uint64_t{});
    if constexpr (sizeof(T) == 1) {
        put(8, uint32_t{});
    } else {
        put(8, uint64_t{});
        put(16, uint64_t{});
    }
}
#endif

// The line function: the centre row goes to pixelLine, and each pixel whose blur
// over the window matches is whitened there.
template <typename T, int N>
void RemoveLine(int width, int rows, int rowBytes, uint8_t* window, int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || window == nullptr || rows != kRows || width <= 0)
        return;
    ColorRemoveInfo* rec = info->colorRemoveRec;
    const size_t samples = static_cast<size_t>(width) * N;
    const size_t bytes = samples * sizeof(T);
    if (rec == nullptr || rec->rowPointers == nullptr || rec->sums == nullptr || rowBytes < 0 ||
        bytes > static_cast<size_t>(rowBytes) || bytes > static_cast<size_t>(info->lineBytes))
        return;
    uint8_t** row = rec->rowPointers;
    for (int r = 0; r < kRows; r++)
        row[r] = window + static_cast<size_t>(r) * static_cast<size_t>(rowBytes);
    uint8_t* line = info->pixelLine;
    memcpy(line, row[1], bytes);
    uint16_t* col = rec->sums;
    uint16_t* blur = rec->sums + samples;
    ColumnSums<T>(row[0], row[1], row[2], col, samples);
    RowSums<N>(col, blur, width);
    const Match m = MatchOf(rec, N == 1 ? 3 : 4);
    int x = 0;
#if defined(__SSE2__)
    if (N == 3 && RgbQuad::Fits(m)) {
        const RgbQuad quad(m);
        for (; x + 4 <= width; x += 4)
            WhitenQuad<T>(line + static_cast<size_t>(x) * 3 * sizeof(T), quad.Matches(blur + static_cast<size_t>(x) * 3));
    }
#endif
    for (; x < width; x++) {
        const uint16_t* b = blur + static_cast<size_t>(x) * N;
        bool match;
        if constexpr (N == 1) {
            const int64_t d = m.ref[0] - b[0];
            match = -m.span < d && d < m.span;
        } else {
            match = MatchesRgb(m, b);
        }
        if (match)
            for (int c = 0; c < N; c++)
                Whiten<T>(line, static_cast<size_t>(x) * N + c);
    }
}

struct LineChoice {
    KmvWindowLineFn fn;
    const char* name;
};

LineChoice ChooseLine(const SourceInfo* info)
{
    const bool gray = info->channelsIn == 1;
    if (info->HTColorI < 11)
        return gray ? LineChoice{ColorRemoveGray8, "ColorRemoveGray8"} : LineChoice{ColorRemoveRGB24, "ColorRemoveRGB24"};
    return gray ? LineChoice{ColorRemoveGray16, "ColorRemoveGray16"} : LineChoice{ColorRemoveRGB48, "ColorRemoveRGB48"};
}

} // namespace

extern "C" {

int StartColorRemoveJob(int job, int refR, int refG, int refB, int tolerance)
{
    WriteIntLogFile4("RemoveValueSet", refR, refG, refB, tolerance);
    if (SOURCEINF == nullptr)
        return KMV_CRM_ERR_NO_TABLE;
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return KMV_CRM_ERR_NO_JOB;
    // A new call replaces the record; tolerance 0 leaves the job without one.
    FreeRecord(info);
    if (tolerance == 0)
        return job;
    auto* rec = static_cast<ColorRemoveInfo*>(calloc(1, sizeof(ColorRemoveInfo)));
    if (rec == nullptr)
        return KMV_CRM_ERR_RECORD;
    rec->tolerance = tolerance;
    rec->reference[0] = refR;
    rec->reference[1] = refG;
    rec->reference[2] = refB;
    info->colorRemoveRec = rec;
    return job;
}

int CheckColorRemove(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return KMV_CRM_ERR_SLOTS;
    ColorRemoveInfo* rec = info->colorRemoveRec;
    if (rec == nullptr)
        return info->slotCount;
    // The matchers read one gray sample or three samples a pixel.
    if (info->channelsIn != 1 && info->channelsIn != 3)
        return KMV_CRM_ERR_CHANNELS;
    rec->windowWidth = 3;
    free(rec->sums);
    rec->sums = static_cast<uint16_t*>(calloc(static_cast<size_t>(info->pixelsPerLine) * info->channelsIn * 2 + 1,
                                              sizeof(uint16_t)));
    if (rec->sums == nullptr)
        return KMV_CRM_ERR_SUMS;
    if (rec->rowPointers == nullptr) {
        rec->rowPointers = static_cast<uint8_t**>(calloc(kRows, sizeof(uint8_t*)));
        if (rec->rowPointers == nullptr)
            return KMV_CRM_ERR_ROWS;
    }
    static const KmvWindowLoops loops = {ColorRemoveFirstLoop, ColorRemoveMiddleLoop, ColorRemoveLastLoop};
    const LineChoice line = ChooseLine(info);
    KmvWindowFree(&rec->window);
    return KmvWindowInstall(info, &rec->window, kRows, info->lineBytes, line.fn, nullptr, &loops, line.name,
                            KMV_CRM_ERR_WINDOW, KMV_CRM_ERR_SLOTS);
}

int UpdataColorRemoveStatus(int mode, int job)
{
    return KmvWindowSwitch(mode, job, WindowOf(job));
}

int EndColorRemove(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->colorRemoveRec == nullptr)
        return 0;
    FreeRecord(info);
    return 1;
}

void ColorRemoveFirstLoop(int job)
{
    KmvWindowFirst(job, WindowOf(job));
}

void ColorRemoveMiddleLoop(int job)
{
    KmvWindowMiddle(job, WindowOf(job));
}

void ColorRemoveLastLoop(int job)
{
    KmvWindowLast(job, WindowOf(job));
}

void ColorRemoveRGB24(int width, int rows, int rowBytes, uint8_t* window, int job)
{
    RemoveLine<uint8_t, 3>(width, rows, rowBytes, window, job);
}

void ColorRemoveRGB48(int width, int rows, int rowBytes, uint8_t* window, int job)
{
    RemoveLine<uint16_t, 3>(width, rows, rowBytes, window, job);
}

void ColorRemoveGray8(int width, int rows, int rowBytes, uint8_t* window, int job)
{
    RemoveLine<uint8_t, 1>(width, rows, rowBytes, window, job);
}

void ColorRemoveGray16(int width, int rows, int rowBytes, uint8_t* window, int job)
{
    RemoveLine<uint16_t, 1>(width, rows, rowBytes, window, job);
}

} // extern "C"
