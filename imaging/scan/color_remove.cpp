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
    for (int x = 0; x < width; x++) {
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
