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
    KmvWindowFree(&rec->window);
    free(rec);
    info->colorRemoveRec = nullptr;
}

// A sample's level on the 8-bit scale: a 16-bit sample counts by its high byte.
template <typename T>
int Level(const uint8_t* row, size_t i)
{
    if constexpr (sizeof(T) == 1) {
        return row[i];
    } else {
        uint16_t v;
        memcpy(&v, row + 2 * i, sizeof v);
        return v >> 8;
    }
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
    int64_t refSum;
    int64_t span;      // 3T (gray) or 4T (RGB): the per-channel bound
    uint64_t distance; // 4T^2: the bound of the squared chroma distance
};

Match MatchOf(const ColorRemoveInfo* rec, int64_t spanFactor)
{
    Match m{};
    const int64_t t = rec->tolerance;
    for (int c = 0; c < 3; c++)
        m.ref[c] = rec->reference[c];
    m.refSum = m.ref[0] + m.ref[1] + m.ref[2];
    m.span = spanFactor * t;
    const uint64_t twoT = static_cast<uint64_t>(t < 0 ? -2 * t : 2 * t);
    m.distance = twoT * twoT; // below 2^64 for every 32-bit T
    return m;
}

// The RGB test on the blurs b of one neighbourhood.
bool MatchesRgb(const Match& m, const int b[3])
{
    for (int c = 0; c < 3; c++) {
        const int64_t d = m.ref[c] - b[c];
        if (!(-m.span < d && d < m.span))
            return false;
    }
    const int64_t sb = int64_t{b[0]} + b[1] + b[2];
    if (sb == 0)
        return false; // black: no scaled colour to compare
    // Each blur scaled to the reference's total; the quotient of these integers
    // (below 2^53 and 2^14) truncates exactly in double precision.
    uint64_t left = m.distance;
    for (int c = 0; c < 3; c++) {
        const int64_t n = static_cast<int64_t>(static_cast<double>(b[c] * m.refSum) / static_cast<double>(sb));
        const int64_t e = m.ref[c] - n;
        const uint64_t a = static_cast<uint64_t>(e < 0 ? -e : e);
        // e^2 < left, without forming a square that could overflow.
        if (a >= (1ull << 32) || a * a >= left)
            return false;
        left -= a * a;
    }
    return true;
}

// The line function: the centre row goes to pixelLine, and each pixel whose blur
// over the window matches is whitened there. Columns beyond the ends repeat the
// end pixels.
template <typename T, int N>
void RemoveLine(int width, int rows, int rowBytes, uint8_t* window, int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || window == nullptr || rows != kRows || width <= 0)
        return;
    ColorRemoveInfo* rec = info->colorRemoveRec;
    const size_t bytes = static_cast<size_t>(width) * N * sizeof(T);
    if (rec == nullptr || rec->rowPointers == nullptr || rowBytes < 0 || bytes > static_cast<size_t>(rowBytes) ||
        bytes > static_cast<size_t>(info->lineBytes))
        return;
    uint8_t** row = rec->rowPointers;
    for (int r = 0; r < kRows; r++)
        row[r] = window + static_cast<size_t>(r) * static_cast<size_t>(rowBytes);
    uint8_t* line = info->pixelLine;
    memcpy(line, row[1], bytes);
    const Match m = MatchOf(rec, N == 1 ? 3 : 4);
    // Vertical 1-2-1 sums of columns x - 1, x and x + 1.
    auto column = [&](int x, int c) {
        const size_t i = static_cast<size_t>(x) * N + c;
        return Level<T>(row[0], i) + 2 * Level<T>(row[1], i) + Level<T>(row[2], i);
    };
    int prev[N], cur[N], next[N];
    for (int c = 0; c < N; c++)
        prev[c] = cur[c] = column(0, c);
    for (int x = 0; x < width; x++) {
        const int right = x + 1 < width ? x + 1 : x;
        int b[3];
        for (int c = 0; c < N; c++) {
            next[c] = column(right, c);
            b[c] = prev[c] + 2 * cur[c] + next[c];
        }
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
        for (int c = 0; c < N; c++) {
            prev[c] = cur[c];
            cur[c] = next[c];
        }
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
