/*
 * Output scaling line functions. Horizontal scalers resample the current
 * output line in place (down-scalers left to right, up-scalers from the right
 * end) and resample the tag line the same way, so every output pixel keeps a
 * tag. Vertical scalers drop, repeat, average or interpolate whole lines with
 * the chain protocol: a withheld line ends the pass, and a scaler that emits
 * several lines points resumeSlot at its own slot until it has emitted them.
 *
 * Each family has a planar form (every plane of outPlanes, 8-bit samples) and
 * an interleaved one (outBuffer), the interleaved ones with 16-bit twins.
 * Positions and weights of the interpolating scalers are in 1/65536 of a pixel
 * or line, area weights in 1/10000.
 */
#include "scan/scale_internal.h"

#include "core/line_view.h"

#include <cstring>

namespace {

struct Job {
    SourceInfo* info;
    ScaleState* st;
    ScaleOutputInfo* p;
};

// Starts a line; a job without the stage passes the line on untouched.
bool Begin(int job, Job& j)
{
    const kmv::LineView line(job, &SourceInfo::scaleOutputRec);
    if (!line)
        return false;
    j.info = line.info;
    j.st = ScaleStateOf(j.info);
    j.p = &j.st->pub;
    return true;
}

// Products of an interpolation: a sample times a weight of up to 65536.
template <typename T>
using Wide = uint32_t; // 65535 * 65536 still fits in 32 unsigned bits

constexpr int kMaxChannels = 8;

// ---- horizontal kernels: ch samples a pixel (C, when not 0, fixes it at compile time)

template <typename T, int C>
void NearestDown(T* line, int chRun, int wOut, int xStep)
{
    const int ch = C ? C : chRun;
    int64_t pos = 0;
    for (int j = 0; j < wOut; j++, pos += xStep) {
        const T* src = line + (pos >> 5) * ch;
        T* dst = line + static_cast<int64_t>(j) * ch;
        for (int c = 0; c < ch; c++)
            dst[c] = src[c];
    }
}

// Whole factors repeat every pixel r times; any other factor takes for each
// output pixel the input pixel it falls on, so the line is filled exactly.
template <typename T, int C>
void NearestUp(T* line, int chRun, int wIn, int wOut, int scale)
{
    const int ch = C ? C : chRun;
    if (scale % 10000 == 0) {
        const int r = scale / 10000;
        for (int i = wIn - 1; i >= 0; i--) {
            T px[kMaxChannels];
            for (int c = 0; c < ch; c++)
                px[c] = line[static_cast<int64_t>(i) * ch + c];
            T* dst = line + static_cast<int64_t>(i) * r * ch;
            for (int t = r - 1; t >= 0; t--)
                for (int c = 0; c < ch; c++)
                    dst[t * ch + c] = px[c];
        }
        return;
    }
    for (int j = wOut - 1; j >= 0; j--) {
        const int64_t i = static_cast<int64_t>(j) * 10000 / scale;
        for (int c = 0; c < ch; c++)
            line[static_cast<int64_t>(j) * ch + c] = line[i * ch + c];
    }
}

template <typename T, int C>
void AreaDown(T* line, int chRun, int wIn, int wOut, int s)
{
    const int ch = C ? C : chRun;
    uint32_t sum[kMaxChannels] = {};
    int counter = s;
    int o = 0;
    const uint32_t us = static_cast<uint32_t>(s);
    for (int x = 0; x < wIn; x++) {
        const T* in = line + static_cast<int64_t>(x) * ch;
        if (counter >= 10000) {
            counter -= 10000;
            const uint32_t a = static_cast<uint32_t>(counter);
            if (o < wOut) {
                T* dst = line + static_cast<int64_t>(o) * ch;
                for (int c = 0; c < ch; c++) {
                    const uint32_t v = in[c];
                    dst[c] = static_cast<T>((v * (us - a) + sum[c]) / 10000u);
                    sum[c] = v * a;
                }
            }
            o++;
        } else {
            for (int c = 0; c < ch; c++)
                sum[c] += static_cast<uint32_t>(in[c]) * us;
        }
        counter += s;
    }
}

// in is a copy of the input line; outputs are placed from the right end.
template <typename T, int C>
void LinearUp(T* line, const T* in, int chRun, int wIn, int wOut, int xStep, int xPitch)
{
    const int ch = C ? C : chRun;
    int64_t p = xStep;
    int j = 0;
    auto out = [&](int k) { return line + static_cast<int64_t>(wOut - 1 - k) * ch; };
    const T* last = in + static_cast<int64_t>(wIn - 1) * ch;
    for (; j < wOut && p <= 32768; j++, p += xPitch)
        for (int c = 0; c < ch; c++)
            out(j)[c] = last[c];
    for (int i = 0; i + 1 < wIn && j < wOut; i++) {
        const int64_t base = 32768 + 65536LL * i;
        const T* a = in + static_cast<int64_t>(wIn - 2 - i) * ch; // pixel x
        const T* b = a + ch;                                      // pixel x + 1
        for (; j < wOut && p <= base + 65536; j++, p += xPitch) {
            const Wide<T> w = static_cast<Wide<T>>(p - base);
            T* dst = out(j);
            for (int c = 0; c < ch; c++)
                dst[c] = static_cast<T>((a[c] * w + b[c] * (65536u - w)) >> 16);
        }
    }
    for (; j < wOut; j++)
        for (int c = 0; c < ch; c++)
            out(j)[c] = in[c];
}

// Tags of the area down-scaler: every input pixel that adds to an output pixel adds its tag bits.
void TagAreaDown(uint8_t* tags, int wIn, int wOut, int s)
{
    int counter = s;
    int o = 0;
    uint8_t acc = 0;
    for (int x = 0; x < wIn; x++) {
        const uint8_t t = tags[x];
        if (counter >= 10000) {
            counter -= 10000;
            if (o < wOut)
                tags[o] = static_cast<uint8_t>(acc | t);
            o++;
            acc = counter > 0 ? t : 0;
        } else {
            acc = static_cast<uint8_t>(acc | t);
        }
        counter += s;
    }
}

// Tags of the linear up-scaler: the ends copy the end pixels' tags, between two
// pixels an output pixel takes both tags.
void TagLinearUp(uint8_t* tags, const uint8_t* in, int wIn, int wOut, int xStep, int xPitch)
{
    int64_t p = xStep;
    int j = 0;
    for (; j < wOut && p <= 32768; j++, p += xPitch)
        tags[wOut - 1 - j] = in[wIn - 1];
    for (int i = 0; i + 1 < wIn && j < wOut; i++) {
        const int64_t base = 32768 + 65536LL * i;
        const uint8_t t = static_cast<uint8_t>(in[wIn - 2 - i] | in[wIn - 1 - i]);
        for (; j < wOut && p <= base + 65536; j++, p += xPitch)
            tags[wOut - 1 - j] = t;
    }
    for (; j < wOut; j++)
        tags[wOut - 1 - j] = in[0];
}

// ---- horizontal line functions

enum class Family { NearestDown, NearestUp, AreaDown, LinearUp };

template <Family F, typename T, int C>
void ScaleOne(Job& j, uint8_t* bytes, int ch)
{
    T* line = reinterpret_cast<T*>(bytes);
    const ScaleOutputInfo& p = *j.p;
    const int wIn = j.info->pixelsPerLine, wOut = p.widthOut;
    if constexpr (F == Family::NearestDown)
        NearestDown<T, C>(line, ch, wOut, p.xStep);
    else if constexpr (F == Family::NearestUp)
        NearestUp<T, C>(line, ch, wIn, wOut, j.info->HTScaleX);
    else if constexpr (F == Family::AreaDown)
        AreaDown<T, C>(line, ch, wIn, wOut, j.info->HTScaleX);
    else {
        const size_t bytesIn = static_cast<size_t>(wIn) * (C ? C : ch) * sizeof(T);
        memcpy(j.st->scratch, line, bytesIn);
        LinearUp<T, C>(line, reinterpret_cast<const T*>(j.st->scratch), ch, wIn, wOut, p.xStep, p.xPitch);
    }
}

template <Family F>
void ScaleTags(Job& j)
{
    uint8_t* tags = j.info->tagLine;
    const ScaleOutputInfo& p = *j.p;
    const int wIn = j.info->pixelsPerLine, wOut = p.widthOut;
    if constexpr (F == Family::AreaDown)
        TagAreaDown(tags, wIn, wOut, j.info->HTScaleX);
    else if constexpr (F == Family::LinearUp) {
        memcpy(j.st->scratch, tags, static_cast<size_t>(wIn));
        TagLinearUp(tags, j.st->scratch, wIn, wOut, p.xStep, p.xPitch);
    } else
        ScaleOne<F, uint8_t, 1>(j, tags, 1);
}

template <Family F>
void HorizontalPlanar(int job)
{
    Job j;
    if (!Begin(job, j))
        return;
    if (j.p->widthOut > 0 && j.info->pixelsPerLine > 0) {
        for (int c = 0; c < j.p->channels; c++)
            ScaleOne<F, uint8_t, 1>(j, j.info->outPlanes[c], 1);
        ScaleTags<F>(j);
    }
    j.info->curSlot += 1;
}

template <Family F, typename T>
void HorizontalInterleaved(int job)
{
    Job j;
    if (!Begin(job, j))
        return;
    if (j.p->widthOut > 0 && j.info->pixelsPerLine > 0 && j.p->channels > 0) {
        const int ch = j.p->channels;
        if (ch == 1)
            ScaleOne<F, T, 1>(j, j.info->outBuffer, 1);
        else if (ch == 3)
            ScaleOne<F, T, 3>(j, j.info->outBuffer, 3);
        else if (ch == 4)
            ScaleOne<F, T, 4>(j, j.info->outBuffer, 4);
        else
            ScaleOne<F, T, 0>(j, j.info->outBuffer, ch);
        ScaleTags<F>(j);
    }
    j.info->curSlot += 1;
}

// ---- vertical line functions

void TagText(Job& j)
{
    if (j.st->planar && j.p->widthOut > 0)
        memset(j.info->tagLine, KMV_TAG_TEXT, static_cast<size_t>(j.p->widthOut));
}

void Pass(Job& j)
{
    TagText(j);
    j.info->curSlot += 1;
}

void Withhold(Job& j)
{
    j.info->curSlot = j.info->resumeSlot;
}

// Copies the current output line into saved lines, or back.
void SaveLine(Job& j, uint8_t** planes, uint8_t* line)
{
    if (j.st->planar) {
        for (int c = 0; c < j.p->channels; c++)
            memcpy(planes[c], j.info->outPlanes[c], static_cast<size_t>(j.p->widthOut));
    } else {
        memcpy(line, j.info->outBuffer, static_cast<size_t>(j.p->lineBytesOut));
    }
}

void RestoreLine(Job& j, uint8_t* const* planes, const uint8_t* line)
{
    if (j.st->planar) {
        for (int c = 0; c < j.p->channels; c++)
            memcpy(j.info->outPlanes[c], planes[c], static_cast<size_t>(j.p->widthOut));
    } else {
        memcpy(j.info->outBuffer, line, static_cast<size_t>(j.p->lineBytesOut));
    }
}

// Starts emitting lines from the vertical slot: later passes come back to it.
void EmitFromHere(Job& j, int slot, KMVSlotFn repeat, int job)
{
    SourceInfo* info = j.info;
    info->slotFn[slot] = repeat;
    j.p->savedResumeSlot = info->resumeSlot == info->endSlot ? -1 : info->resumeSlot;
    info->resumeSlot = slot;
    repeat(job);
}

// The input line is finished: control goes back to where the pass started.
void EndEmitting(Job& j, int slot, KMVSlotFn next)
{
    SourceInfo* info = j.info;
    info->slotFn[slot] = next;
    const int saved = j.p->savedResumeSlot;
    info->resumeSlot = info->curSlot = saved == -1 ? info->endSlot : saved;
    j.p->savedResumeSlot = -1;
}

void Drop(int job)
{
    Job j;
    if (!Begin(job, j))
        return;
    j.p->yAccumulator += j.info->HTScaleY;
    if (j.p->yAccumulator < 10000) {
        Withhold(j);
        return;
    }
    j.p->yAccumulator -= 10000;
    Pass(j);
}

template <typename T>
void AreaDownLine(T* line, uint32_t* sums, int n, bool emit, uint32_t s, uint32_t a)
{
    if (!emit) {
        for (int i = 0; i < n; i++)
            sums[i] += static_cast<uint32_t>(line[i]) * s;
        return;
    }
    for (int i = 0; i < n; i++) {
        const uint32_t v = line[i];
        line[i] = static_cast<T>((v * (s - a) + sums[i]) / 10000u);
        sums[i] = v * a;
    }
}

template <typename T>
void AreaDownY(int job)
{
    Job j;
    if (!Begin(job, j))
        return;
    ScaleOutputInfo& p = *j.p;
    const uint32_t s = static_cast<uint32_t>(j.info->HTScaleY);
    p.yAccumulator += j.info->HTScaleY;
    const bool emit = p.yAccumulator >= 10000;
    if (emit)
        p.yAccumulator -= 10000;
    const uint32_t a = static_cast<uint32_t>(p.yAccumulator);
    if (j.st->planar) {
        for (int c = 0; c < p.channels; c++)
            AreaDownLine<uint8_t>(j.info->outPlanes[c], p.planeSums[c], p.widthOut, emit, s, a);
    } else {
        const int n = p.lineBytesOut / static_cast<int>(sizeof(T));
        AreaDownLine<T>(reinterpret_cast<T*>(j.info->outBuffer), p.lineSums, n, emit, s, a);
    }
    if (emit)
        Pass(j);
    else
        Withhold(j);
}

void QuickUpFirst(int job)
{
    Job j;
    if (!Begin(job, j))
        return;
    TagText(j);
    SaveLine(j, j.p->olderPlanes, j.p->olderLine);
    j.p->yAccumulator += j.p->yUnit;
    EmitFromHere(j, j.st->vSlot, j.st->yRepeat, job);
}

void QuickUpRepeat(int job)
{
    Job j;
    if (!Begin(job, j))
        return;
    if (j.p->yAccumulator < j.p->yPitch) {
        EndEmitting(j, j.st->vSlot, j.st->yFirst);
        return;
    }
    j.p->yAccumulator -= j.p->yPitch;
    RestoreLine(j, j.p->olderPlanes, j.p->olderLine);
    Pass(j);
}

enum class Entry { First, Middle, Last };

template <Entry E>
void LinearUpEnter(int job)
{
    Job j;
    if (!Begin(job, j))
        return;
    ScaleOutputInfo& p = *j.p;
    if constexpr (E == Entry::First) {
        p.yAccumulator += p.yStep + 32768;
        SaveLine(j, p.newerPlanes, p.newerLine);
        SaveLine(j, p.olderPlanes, p.olderLine);
    } else if constexpr (E == Entry::Middle) {
        p.yAccumulator += 65536;
        SaveLine(j, p.newerPlanes, p.newerLine);
    } else {
        p.yAccumulator += 32768 - p.yStep;
    }
    TagText(j);
    EmitFromHere(j, p.ySlot, j.st->yRepeat, job);
}

template <typename T>
void MixLine(T* out, const T* older, const T* newer, int n, uint32_t a)
{
    for (int i = 0; i < n; i++)
        out[i] = static_cast<T>((older[i] * a + newer[i] * (65536u - a)) >> 16);
}

template <typename T>
void LinearUpRepeat(int job)
{
    Job j;
    if (!Begin(job, j))
        return;
    ScaleOutputInfo& p = *j.p;
    if (p.yAccumulator < p.yPitch) {
        // The newer line becomes the older one of the next input line.
        if (j.st->planar) {
            for (int c = 0; c < p.channels; c++)
                memcpy(p.olderPlanes[c], p.newerPlanes[c], static_cast<size_t>(p.widthOut));
        } else {
            memcpy(p.olderLine, p.newerLine, static_cast<size_t>(p.lineBytesOut));
        }
        EndEmitting(j, p.ySlot, j.st->yMiddle);
        return;
    }
    p.yAccumulator -= p.yPitch;
    const uint32_t a = static_cast<uint32_t>(p.yAccumulator);
    if (j.st->planar) {
        for (int c = 0; c < p.channels; c++)
            MixLine<uint8_t>(j.info->outPlanes[c], p.olderPlanes[c], p.newerPlanes[c], p.widthOut, a);
    } else {
        const int n = p.lineBytesOut / static_cast<int>(sizeof(T));
        MixLine<T>(reinterpret_cast<T*>(j.info->outBuffer), reinterpret_cast<const T*>(p.olderLine),
                   reinterpret_cast<const T*>(p.newerLine), n, a);
    }
    Pass(j);
}

} // namespace

extern "C" {

void DownScaleXInt(int job) { HorizontalPlanar<Family::NearestDown>(job); }
void DownScaleInXInt(int job) { HorizontalInterleaved<Family::NearestDown, uint8_t>(job); }
void DownScaleInXInt16(int job) { HorizontalInterleaved<Family::NearestDown, uint16_t>(job); }
void UpScaleXInt(int job) { HorizontalPlanar<Family::NearestUp>(job); }
void UpScaleInXInt(int job) { HorizontalInterleaved<Family::NearestUp, uint8_t>(job); }
void UpScaleInXInt16(int job) { HorizontalInterleaved<Family::NearestUp, uint16_t>(job); }
void DownScaleXFloat(int job) { HorizontalPlanar<Family::AreaDown>(job); }
void DownScaleInXFloat(int job) { HorizontalInterleaved<Family::AreaDown, uint8_t>(job); }
void DownScaleInXFloat16(int job) { HorizontalInterleaved<Family::AreaDown, uint16_t>(job); }
void UpScaleXFloat(int job) { HorizontalPlanar<Family::LinearUp>(job); }
void UpScaleInXFloat(int job) { HorizontalInterleaved<Family::LinearUp, uint8_t>(job); }
void UpScaleInXFloat16(int job) { HorizontalInterleaved<Family::LinearUp, uint16_t>(job); }

void DownScaleYQuickLoop(int job) { Drop(job); }
void DownScaleInYQuickLoop(int job) { Drop(job); }
void UpScaleYQuickLoop(int job) { QuickUpFirst(job); }
void UpScaleInYQuickLoop(int job) { QuickUpFirst(job); }
void UpScaleYQuickRepeatLoop(int job) { QuickUpRepeat(job); }
void UpScaleInYQuickRepeatLoop(int job) { QuickUpRepeat(job); }
void DownScaleYLoop(int job) { AreaDownY<uint8_t>(job); }
void DownScaleInYLoop(int job) { AreaDownY<uint8_t>(job); }
void DownScaleInYLoop16(int job) { AreaDownY<uint16_t>(job); }
void UpScaleYFirstLoop(int job) { LinearUpEnter<Entry::First>(job); }
void UpScaleInYFirstLoop(int job) { LinearUpEnter<Entry::First>(job); }
void UpScaleInYFirstLoop16(int job) { LinearUpEnter<Entry::First>(job); }
void UpScaleYMiddleLoop(int job) { LinearUpEnter<Entry::Middle>(job); }
void UpScaleInYMiddleLoop(int job) { LinearUpEnter<Entry::Middle>(job); }
void UpScaleInYMiddleLoop16(int job) { LinearUpEnter<Entry::Middle>(job); }
void UpScaleYLastLoop(int job) { LinearUpEnter<Entry::Last>(job); }
void UpScaleInYLastLoop(int job) { LinearUpEnter<Entry::Last>(job); }
void UpScaleInYLastLoop16(int job) { LinearUpEnter<Entry::Last>(job); }
void UpScaleYRepeatLoop(int job) { LinearUpRepeat<uint8_t>(job); }
void UpScaleInYRepeatLoop(int job) { LinearUpRepeat<uint8_t>(job); }
void UpScaleInYRepeatLoop16(int job) { LinearUpRepeat<uint16_t>(job); }

} // extern "C"
