/*
 * Descreen loops: the vertical down-scale slot with its horizontal down-scaler, the window
 * loops of the smoothing and of the full-resolution methods, and the vertical up-scale slot
 * with its horizontal up-scaler. Resampling is integer arithmetic with weights in dpi units;
 * every loop works on the job's current line.
 */
#include "core/kmv_core.h"

#include "kmv_color.h"
#include "scan/dscrn_internal.h"

#include <algorithm>
#include <cstring>

namespace {

struct Line {
    SourceInfo* info;
    DscrnScaleInfo* rec;
};

bool Open(int job, Line& l)
{
    l.info = KmvJob(job);
    if (l.info == nullptr)
        return false;
    l.rec = l.info->dscrnScaleRec;
    if (l.rec == nullptr || l.rec->window.window == nullptr) {
        l.info->curSlot++;
        return false;
    }
    return true;
}

template <typename T>
T* Samples(uint8_t* p)
{
    return reinterpret_cast<T*>(p);
}

// Horizontal area down-scale of the current line from pixelsPerLine to workWidth pixels, in
// place: an input pixel straddling two working pixels is shared between them.
template <typename T>
void DownX(const Line& l)
{
    const int ch = l.info->channelsIn;
    const uint32_t I = static_cast<uint32_t>(l.rec->inputDpi), W = static_cast<uint32_t>(l.rec->workDpi);
    T* px = Samples<T>(l.info->pixelLine);
    uint32_t* acc = l.rec->xAccum;
    for (int h = 0; h < ch; h++)
        acc[h] = 0;
    uint32_t p = W;
    size_t out = 0;
    const int w = l.info->pixelsPerLine;
    for (int x = 0; x < w; x++) {
        const T* in = px + static_cast<size_t>(x) * ch;
        if (p >= I) {
            const uint32_t q = p - I;
            for (int h = 0; h < ch; h++) {
                const uint32_t v = in[h];
                px[out + h] = static_cast<T>((v * (W - q) + acc[h]) / I);
                acc[h] = v * q;
            }
            out += ch;
            p = q + W;
        } else {
            for (int h = 0; h < ch; h++)
                acc[h] += in[h] * W;
            p += W;
        }
    }
}

// One more input line: horizontal down-scale, then vertical area accumulation; a working
// line leaves once the input lines cover it.
template <typename T>
void DownY(int job)
{
    Line l;
    if (!Open(job, l))
        return;
    DownX<T>(l);
    DscrnScaleInfo* rec = l.rec;
    const uint32_t I = static_cast<uint32_t>(rec->inputDpi), W = static_cast<uint32_t>(rec->workDpi);
    const size_t n = static_cast<size_t>(rec->workWidth) * l.info->channelsIn;
    T* line = Samples<T>(l.info->pixelLine);
    uint32_t* acc = rec->downAccum;
    rec->savedResume++;
    rec->downPhase += static_cast<int32_t>(W);
    if (rec->downPhase < static_cast<int32_t>(I)) {
        for (size_t i = 0; i < n; i++)
            acc[i] += line[i] * W;
        l.info->curSlot = l.info->resumeSlot;
        return;
    }
    rec->downPhase -= static_cast<int32_t>(I);
    const uint32_t p = static_cast<uint32_t>(rec->downPhase);
    for (size_t i = 0; i < n; i++) {
        const uint32_t v = line[i];
        line[i] = static_cast<T>((v * (W - p) + acc[i]) / I);
        acc[i] = v * p;
    }
    l.info->curSlot++;
}

// Horizontal linear up-scale of the working line into upLineB, pixel centres aligned:
// working pixel j at (2j + 1) I, output pixel x at (2x + 1) W.
template <typename T>
void UpX(int job)
{
    Line l;
    if (!Open(job, l))
        return;
    const DscrnScaleInfo* rec = l.rec;
    const int ch = l.info->channelsIn, w = l.info->pixelsPerLine, ww = rec->workWidth;
    const uint32_t I = static_cast<uint32_t>(rec->inputDpi), W = static_cast<uint32_t>(rec->workDpi);
    const T* in = Samples<T>(l.info->pixelLine);
    T* out = Samples<T>(rec->upLineB);
    const T* last = in + static_cast<size_t>(ww - 1) * ch;
    int j = 0;
    for (int x = 0; x < w; x++) {
        const uint64_t q = (2ull * x + 1) * W;
        T* o = out + static_cast<size_t>(x) * ch;
        if (q <= I) {
            std::copy(in, in + ch, o);
            continue;
        }
        while (j < ww - 1 && q > (2ull * j + 1) * I + 2ull * I)
            j++;
        if (j >= ww - 1) {
            std::copy(last, last + ch, o);
            continue;
        }
        const uint32_t t = static_cast<uint32_t>(q - (2ull * j + 1) * I);
        const T* a = in + static_cast<size_t>(j) * ch;
        for (int h = 0; h < ch; h++)
            o[h] = static_cast<T>((a[h] * (2 * I - t) + a[ch + h] * t) / (2 * I));
    }
}

// The up-scaler joins the run that brought its working line; the run goes on from where it
// would have gone on without the stage once the up-scaler has emitted its lines.
void JoinRun(Line& l)
{
    l.rec->incomingResume = l.info->resumeSlot;
    l.info->slotFn[l.rec->dscrnSlot] = l.rec->upYRepeatFunc;
    l.info->resumeSlot = l.info->curSlot;
    l.rec->upYRepeatFunc(l.info->jobIndex);
}

// The window slot once the page's last working line has left it: lines that reach it
// are withheld until the page-start switch puts the first-line loop back.
void Finished(int job)
{
    if (SourceInfo* info = KmvJob(job))
        info->curSlot = info->resumeSlot;
}

void LeaveRun(Line& l)
{
    const int back = l.rec->incomingResume >= 0 ? l.rec->incomingResume : l.info->endSlot;
    l.info->resumeSlot = l.info->curSlot = back;
}

// One interpolated output line per call while the phase allows it, then the next working line
// is awaited (or, while the window flushes, the owed lines are emitted).
template <typename T>
void Repeat(int job)
{
    Line l;
    if (!Open(job, l))
        return;
    DscrnScaleInfo* rec = l.rec;
    const uint32_t I2 = 2u * static_cast<uint32_t>(rec->inputDpi), W2 = 2u * static_cast<uint32_t>(rec->workDpi);
    const size_t n = static_cast<size_t>(l.info->pixelsPerLine) * l.info->channelsIn;
    if (static_cast<uint32_t>(rec->heldLines) >= W2 && rec->savedResume > 0) {
        rec->heldLines -= static_cast<int32_t>(W2);
        // Past the working lines (the owed lines at the page end) A equals B: the weight is capped.
        const uint32_t ph = std::min(static_cast<uint32_t>(rec->heldLines), I2);
        const T* a = Samples<T>(rec->upLineA);
        const T* b = Samples<T>(rec->upLineB);
        T* out = Samples<T>(l.info->pixelLine);
        for (size_t i = 0; i < n; i++)
            out[i] = static_cast<T>((a[i] * ph + b[i] * (I2 - ph)) / I2);
        rec->savedResume--;
        l.info->curSlot++;
        return;
    }
    memcpy(rec->upLineA, rec->upLineB, static_cast<size_t>(l.info->lineBytes));
    const int windowSlot = rec->dscrnSlot - 1;
    if (l.info->slotFn[windowSlot] != DscrnFilterLastLoop) {
        l.info->slotFn[rec->dscrnSlot] = UpDscrnYMiddleLoop;
        LeaveRun(l);
        return;
    }
    // The window has given its last line: the page ends with the owed lines.
    l.info->slotFn[rec->dscrnSlot] = UpDscrnYLastLoop;
    l.info->slotFn[windowSlot] = Finished;
    UpDscrnYLastLoop(job);
}

// The flush of the scaling window: the line of a page whose lines all stayed in the
// down-scale accumulator is their mean.
template <typename T>
void FlushWorkingLine(Line& l)
{
    DscrnScaleInfo* rec = l.rec;
    const size_t n = static_cast<size_t>(rec->workWidth) * l.info->channelsIn;
    T* line = Samples<T>(l.info->pixelLine);
    const uint32_t covered = static_cast<uint32_t>(rec->downPhase);
    for (size_t i = 0; i < n; i++)
        line[i] = static_cast<T>(covered ? rec->downAccum[i] / covered : 0);
    for (int r = 0; r < rec->window.k; r++)
        KmvWindowPut(&rec->window, r, l.info->pixelLine);
}

// Full-resolution window: the window (3k - 1) / 2 lines, firstPass k lines.
void CopyFirstPass(DscrnScaleInfo* rec)
{
    for (int r = 0; r < rec->firstPass.k; r++)
        KmvWindowPut(&rec->firstPass, r, rec->window.window + static_cast<size_t>(r) * rec->window.rowBytes);
}

void CallFilter(Line& l, int job)
{
    l.rec->dscrnFunc(l.rec->workWidth, l.rec->workLineBytes, l.rec->window.window, job);
}

} // namespace

extern "C" {

void DownDscrnXFloat8(int job)
{
    Line l{KmvJob(job), KmvDscrnRecord(job)};
    if (l.rec != nullptr)
        DownX<uint8_t>(l);
}

void DownDscrnXFloat16(int job)
{
    Line l{KmvJob(job), KmvDscrnRecord(job)};
    if (l.rec != nullptr)
        DownX<uint16_t>(l);
}

void DownDscrnYLoop8(int job) { DownY<uint8_t>(job); }
void DownDscrnYLoop16(int job) { DownY<uint16_t>(job); }
void UpDscrnXFloat8(int job) { UpX<uint8_t>(job); }
void UpDscrnXFloat16(int job) { UpX<uint16_t>(job); }
void UpDscrnYRepeatLoop8(int job) { Repeat<uint8_t>(job); }
void UpDscrnYRepeatLoop16(int job) { Repeat<uint16_t>(job); }

void UpDscrnYFirstLoop(int job)
{
    Line l;
    if (!Open(job, l) || l.rec->upXFunc == nullptr)
        return;
    l.rec->upXFunc(job);
    l.rec->heldLines = l.rec->workDpi + l.rec->inputDpi;
    memcpy(l.rec->upLineA, l.rec->upLineB, static_cast<size_t>(l.info->lineBytes));
    JoinRun(l);
}

void UpDscrnYMiddleLoop(int job)
{
    Line l;
    if (!Open(job, l) || l.rec->upXFunc == nullptr)
        return;
    l.rec->upXFunc(job);
    l.rec->heldLines += 2 * l.rec->inputDpi;
    JoinRun(l);
}

void UpDscrnYLastLoop(int job)
{
    Line l;
    if (!Open(job, l))
        return;
    if (l.rec->savedResume <= 0) {
        l.info->slotFn[l.rec->dscrnSlot] = UpDscrnYMiddleLoop;
        LeaveRun(l);
        return;
    }
    l.rec->heldLines += 2 * l.rec->workDpi * l.rec->savedResume;
    l.info->slotFn[l.rec->dscrnSlot] = l.rec->upYRepeatFunc;
    l.info->resumeSlot = l.info->curSlot;
    l.rec->upYRepeatFunc(job);
}

void DscrnFilterFirstLoop(int job)
{
    if (DscrnScaleInfo* rec = KmvDscrnRecord(job)) {
        rec->windowFed = 1;
        KmvWindowFirst(job, &rec->window);
    }
}

void DscrnFilterMiddleLoop(int job)
{
    if (DscrnScaleInfo* rec = KmvDscrnRecord(job))
        KmvWindowMiddle(job, &rec->window);
}

void DscrnFilterLastLoop(int job)
{
    Line l;
    if (!Open(job, l))
        return;
    if (!l.rec->scales) {
        KmvWindowLast(job, &l.rec->window);
        return;
    }
    // A scaling window gives one more line and lets the up-scaler finish the page.
    if (l.rec->savedResume <= 0) {
        l.info->slotFn[l.rec->dscrnSlot - 1] = Finished;
        l.info->curSlot = l.info->resumeSlot;
        return;
    }
    if (!l.rec->windowFed) {
        if (l.info->is16Bit)
            FlushWorkingLine<uint16_t>(l);
        else
            FlushWorkingLine<uint8_t>(l);
    } else {
        KmvWindowShift(&l.rec->window);
    }
    CallFilter(l, job);
    l.info->curSlot++;
}

void DscrnPcCopyFirstLoop(int job)
{
    Line l;
    if (!Open(job, l))
        return;
    DscrnScaleInfo* rec = l.rec;
    KmvLineWindow* w = &rec->window;
    if (w->held == 0) {
        for (int r = 1; r < w->k; r++)
            KmvWindowPut(w, r, l.info->pixelLine);
    } else {
        KmvWindowShift(w);
        KmvWindowPut(w, w->k - 1, l.info->pixelLine);
        CopyFirstPass(rec);
    }
    w->held++;
    if (w->held >= rec->kernelSize - 1)
        l.info->slotFn[rec->dscrnSlot] = DscrnPcCopyMiddleLoop;
    l.info->curSlot = l.info->resumeSlot;
}

void DscrnPcCopyMiddleLoop(int job)
{
    Line l;
    if (!Open(job, l))
        return;
    KmvWindowShift(&l.rec->window);
    KmvWindowPut(&l.rec->window, l.rec->window.k - 1, l.info->pixelLine);
    KmvWindowShift(&l.rec->firstPass);
    CallFilter(l, job);
    l.info->curSlot++;
}

void DscrnPcCopyLastLoop(int job)
{
    Line l;
    if (!Open(job, l))
        return;
    DscrnScaleInfo* rec = l.rec;
    KmvLineWindow* w = &rec->window;
    if (w->held >= 1) {
        if (!w->draining) {
            // A page shorter than the hold: its oldest line is brought to the output row,
            // and the first pass starts again from the raw lines as at the top of a page.
            const int hold = rec->kernelSize - 1;
            if (w->held < hold) {
                for (int s = w->held; s < hold; s++)
                    KmvWindowShift(w);
                CopyFirstPass(rec);
            }
            w->savedResume = l.info->resumeSlot == l.info->endSlot ? -1 : l.info->resumeSlot;
            w->draining = 1;
        }
        KmvWindowShift(w);
        KmvWindowShift(&rec->firstPass);
        CallFilter(l, job);
        l.info->resumeSlot = rec->dscrnSlot;
        l.info->curSlot++;
        w->held--;
        return;
    }
    w->draining = 0;
    if (w->savedResume == -1) {
        l.info->resumeSlot = l.info->curSlot = l.info->endSlot;
    } else {
        l.info->resumeSlot = l.info->curSlot = w->savedResume;
        w->savedResume = -1;
    }
}

void DscrnRGB2YCC(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return;
    if (info->channelsIn == 3 && !info->is16Bit)
        for (int x = 0; x < info->pixelsPerLine; x++) {
            uint8_t* p = info->pixelLine + static_cast<size_t>(x) * 3;
            RGB2YUV(p, p);
        }
    info->curSlot++;
}

void DscrnYCC2RGB(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return;
    if (info->channelsIn == 3 && !info->is16Bit)
        for (int x = 0; x < info->pixelsPerLine; x++) {
            uint8_t* p = info->pixelLine + static_cast<size_t>(x) * 3;
            YUV2RGB(p, p);
        }
    info->curSlot++;
}

} // extern "C"
