/*
 * CIS chip-gap fill: at every joint between two sensor chips the pixels the row never saw
 * are interpolated from their neighbours. The widening family inserts them and resamples
 * the widened line back to its width; the in-place family inserts them and lets the end of
 * the line fall off. Both work in the job's pixelLine, one channel at a time, with one
 * block move per joint and no allocation.
 */
#include "core/kmv_core.h"

#include "kmv_cis.h"
#include "scan/cis_regist.h"

#include <cstring>

namespace {

// The line each job's installer enlarged for the widening fill. A host may call a widening
// function on any job; it writes the widened line only into a line recorded here for the
// job's own chip layout, and only as far as the recorded size.
struct WidenedLine {
    const CISChipSetting* chip;
    const uint8_t* line;
    size_t bytes;
};
WidenedLine widened[KMV_MAX_JOBS];

// Bytes of pixelLine the widening fill of this job may use (0: the line was not enlarged).
size_t WidenedCapacity(int job, const SourceInfo* info)
{
    const WidenedLine& w = widened[job];
    return w.chip == info->cisChipRec && w.line == info->pixelLine ? w.bytes : 0;
}

// The neighbours of a joint at p after the move: L2 L1 | gap | R1 R2.
template <typename T>
struct Joint {
    T* px;      // the line
    int m;      // samples per pixel
    int p;      // first gap pixel
    int g;      // gap pixels
    int length; // pixels in the line after the move

    unsigned At(int pixel, int c) const { return px[static_cast<size_t>(pixel) * m + c]; }
    unsigned L1(int c) const { return At(p - 1, c); }
    unsigned L2(int c) const { return At(p >= 2 ? p - 2 : p - 1, c); }
    unsigned R1(int c) const { return At(p + g, c); }
    unsigned R2(int c) const { return At(p + g + 1 < length ? p + g + 1 : p + g, c); }
    void Set(int j, int c, unsigned v) { px[static_cast<size_t>(p + j) * m + c] = static_cast<T>(v); }
};

// Gap pixel j of g, linear between L1 and R1.
inline unsigned Linear(unsigned l1, unsigned r1, int g, int j)
{
    return (l1 * static_cast<unsigned>(g - j) + r1 * static_cast<unsigned>(j + 1)) / static_cast<unsigned>(g + 1);
}

enum class Fill { Half, Linear, Quick3, Quick4 };

template <Fill F, typename T>
void FillGap(Joint<T>& at)
{
    for (int c = 0; c < at.m; c++) {
        const unsigned l1 = at.L1(c), r1 = at.R1(c);
        if constexpr (F == Fill::Half) {
            at.Set(0, c, (l1 + r1) >> 1);
        } else if constexpr (F == Fill::Linear) {
            for (int j = 0; j < at.g; j++)
                at.Set(j, c, Linear(l1, r1, at.g, j));
        } else if constexpr (F == Fill::Quick3) {
            const unsigned l2 = at.L2(c), r2 = at.R2(c);
            at.Set(0, c, (2 * l2 + l1 + r1) >> 2);
            at.Set(1, c, (l1 + r1) >> 1);
            at.Set(2, c, (l1 + r1 + 2 * r2) >> 2);
        } else {
            const unsigned l2 = at.L2(c), r2 = at.R2(c);
            at.Set(0, c, (2 * l1 + 3 * l2 + r1) / 6);
            at.Set(1, c, (3 * l1 + 2 * r1 + l2) / 6);
            at.Set(2, c, (2 * l1 + 3 * r1 + r2) / 6);
            at.Set(3, c, (2 * r1 + 3 * r2 + l1) / 6);
        }
    }
}

struct Line {
    SourceInfo* info;
    const CISChipSetting* chip;
};

// The job's line and chip layout; a job without a gap, or whose samples are not of type T
// (the line is sized by the job's own samples), passes its line on unchanged.
template <typename T>
bool Open(int job, Line& l)
{
    l.info = KmvJob(job);
    if (l.info == nullptr)
        return false;
    l.chip = l.info->cisChipRec;
    if (l.chip == nullptr || l.chip->gapPixels <= 0 || l.chip->chipWidth <= 0 ||
        (sizeof(T) == 2) != (l.info->is16Bit != 0)) {
        l.info->curSlot++;
        return false;
    }
    return true;
}

// Area resampling of n pixels back to w in 1/2048 units, over the line itself: M channels
// of pixels stride samples apart. Every channel takes the same weights, so one pass over the
// pixels serves the M channels.
template <typename T, int M>
void ResampleM(T* px, size_t stride, int n, int w, uint32_t r)
{
    uint32_t acc = r, sum[M] = {};
    int o = 0;
    for (int i = 0; i < n && o < w; i++) {
        const T* in = px + static_cast<size_t>(i) * stride;
        if (acc > 2047) {
            acc -= 2048;
            T* dst = px + static_cast<size_t>(o) * stride;
            for (int c = 0; c < M; c++) {
                const uint32_t v = in[c];
                dst[c] = static_cast<T>((v * (r - acc) + sum[c]) >> 11);
                sum[c] = v * acc;
            }
            o++;
        } else {
            for (int c = 0; c < M; c++)
                sum[c] += static_cast<uint32_t>(in[c]) * r;
        }
        acc += r;
    }
}

template <typename T>
void Resample(T* px, int m, int n, int w)
{
    const uint32_t r = static_cast<uint32_t>((2048ull * static_cast<uint64_t>(w) + static_cast<uint64_t>(n) - 1) /
                                             static_cast<uint64_t>(n));
    const size_t stride = static_cast<size_t>(m);
    switch (m) {
    case 1:
        return ResampleM<T, 1>(px, stride, n, w, r);
    case 3:
        return ResampleM<T, 3>(px, stride, n, w, r);
    case 4:
        return ResampleM<T, 4>(px, stride, n, w, r);
    default:
        for (int c = 0; c < m; c++)
            ResampleM<T, 1>(px + c, stride, n, w, r);
    }
}

// Widening fill: every joint below the line width gets its gap inserted, then the line is
// resampled to its width. The gaps use only the pixels next to them (L1 and R1), which are
// never gap pixels, so the chips are moved to their final places first, the last chip first
// and each chip once, and the gaps filled after: the same line as moving the rest of the line
// at every joint in turn, with one move per chip.
template <Fill F, typename T>
void Widening(int job)
{
    Line l;
    if (!Open<T>(job, l))
        return;
    T* px = reinterpret_cast<T*>(l.info->pixelLine);
    const int m = l.info->channelsIn;
    const int w = l.info->pixelsPerLine;
    const int g = l.chip->gapPixels;
    const int cw = l.chip->chipWidth;
    const int first = l.chip->firstBoundary;
    if (first < 1) {
        l.info->curSlot++;
        return;
    }
    // Joint i lies at original pixel first + i * cw and, widened, at that plus i * g.
    const int64_t step = static_cast<int64_t>(cw) + g;
    int joints = 0;
    while (first + joints * step < w)
        joints++;
    const int64_t used64 = w + static_cast<int64_t>(joints) * g;
    if (static_cast<uint64_t>(used64) * static_cast<uint64_t>(m) * sizeof(T) > WidenedCapacity(job, l.info)) {
        WriteIntLogFile4("CisGap line not widened", job, w, g, cw);
        l.info->curSlot++;
        return;
    }
    const int used = static_cast<int>(used64);
    for (int s = joints; s >= 1; s--) {
        const int from = first + (s - 1) * cw;
        const int to = s == joints ? w : from + cw;
        memmove(px + static_cast<size_t>(from + s * g) * m, px + static_cast<size_t>(from) * m,
                static_cast<size_t>(to - from) * m * sizeof(T));
    }
    for (int i = 0; i < joints; i++) {
        Joint<T> at{px, m, static_cast<int>(first + i * step), g, used};
        FillGap<F>(at);
    }
    if (used != w)
        Resample(px, m, used, w);
    l.info->curSlot++;
}

// In-place fill: a joint is filled while its gap and the pixel after it lie in the line;
// the last g pixels of the line are dropped at every joint.
template <Fill F, typename T>
void InPlace(int job)
{
    Line l;
    if (!Open<T>(job, l))
        return;
    T* px = reinterpret_cast<T*>(l.info->pixelLine);
    const int m = l.info->channelsIn;
    const int w = l.info->pixelsPerLine;
    const int g = l.chip->gapPixels;
    const int64_t step = static_cast<int64_t>(l.chip->chipWidth) + g;
    for (int64_t p = l.chip->firstBoundary; p >= 1 && p + g < w; p += step) {
        memmove(px + static_cast<size_t>(p + g) * m, px + static_cast<size_t>(p) * m,
                static_cast<size_t>(w - g - p) * m * sizeof(T));
        Joint<T> at{px, m, static_cast<int>(p), g, w};
        FillGap<F>(at);
    }
    l.info->curSlot++;
}

} // namespace

void KmvCisSetWidened(int job, const CISChipSetting* chip, const uint8_t* line, size_t bytes)
{
    if (job >= 0 && job < KMV_MAX_JOBS)
        widened[job] = {chip, line, chip != nullptr ? bytes : 0};
}

extern "C" {

void CisGap24Normal(int job) { Widening<Fill::Half, uint8_t>(job); }
void CisGap48Normal(int job) { Widening<Fill::Half, uint16_t>(job); }
void CisGap24NormalN(int job) { Widening<Fill::Linear, uint8_t>(job); }
void CisGap48NormalN(int job) { Widening<Fill::Linear, uint16_t>(job); }
void CisGap24Quick1(int job) { InPlace<Fill::Half, uint8_t>(job); }
void CisGap48Quick1(int job) { InPlace<Fill::Half, uint16_t>(job); }
void CisGap24Quick3(int job) { InPlace<Fill::Quick3, uint8_t>(job); }
void CisGap48Quick3(int job) { InPlace<Fill::Quick3, uint16_t>(job); }
void CisGap24Quick4(int job) { InPlace<Fill::Quick4, uint8_t>(job); }
void CisGap48Quick4(int job) { InPlace<Fill::Quick4, uint16_t>(job); }
void CisGap24QuickN(int job) { InPlace<Fill::Linear, uint8_t>(job); }
void CisGap48QuickN(int job) { InPlace<Fill::Linear, uint16_t>(job); }

} // extern "C"
