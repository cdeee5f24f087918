/*
 * The line-window protocol shared by the stages that hold lines back: fill at
 * the top of a page, steady step in the middle, flush at its end.
 */
#include "core/line_window.h"

#include <cstdlib>
#include <cstring>

namespace {

// Lines a window holds: the rows below its centre row.
int Hold(const KmvLineWindow* w)
{
    return (w->k - 1) / 2;
}

uint8_t* Row(KmvLineWindow* w, int r)
{
    return w->window + static_cast<size_t>(r) * static_cast<size_t>(w->rowBytes);
}

uint8_t* CurrentLine(KmvLineWindow* w, SourceInfo* info)
{
    return w->lineOf ? w->lineOf(info) : info->pixelLine;
}

// Shifts the rows up by n (n < k): row i takes row i + n, the last row repeats.
void ShiftBy(KmvLineWindow* w, int n)
{
    if (n <= 0)
        return;
    const size_t row = static_cast<size_t>(w->rowBytes);
    memmove(w->window, Row(w, n), static_cast<size_t>(w->k - n) * row);
    for (int r = w->k - n; r < w->k - 1; r++)
        memcpy(Row(w, r), Row(w, w->k - 1), row);
}

void Compute(KmvLineWindow* w, const SourceInfo* info, int job)
{
    w->lineFn(info->pixelsPerLine, w->k, w->rowBytes, w->window, job);
}

bool Installed(const KmvLineWindow* w)
{
    return w != nullptr && w->window != nullptr && w->lineFn != nullptr && w->loops.first != nullptr;
}

// The protocol's flush step: the first owed line brings the oldest held line
// to the centre row (a page shorter than the hold has its centre further down
// the window than a steady one, so it moves by more than one row); each later
// one moves on by a row, the last line repeating downwards.
void WindowStep(int job, KmvLineWindow* w, int first)
{
    ShiftBy(w, first ? Hold(w) + 1 - w->held : 1);
    Compute(w, KmvJob(job), job);
}

// The drain is over: the slot where the flush was started (the saved resume
// slot, now cleared), to which control goes back.
int EndDrain(SourceInfo* info, KmvLineWindow* w)
{
    const int back = w->savedResume == -1 ? info->endSlot : w->savedResume;
    w->savedResume = -1;
    w->draining = 0;
    return back;
}

} // namespace

extern "C" {

int KmvWindowInstall(SourceInfo* info, KmvLineWindow* w, int k, int rowBytes, KmvWindowLineFn lineFn,
                     KmvWindowLineOf lineOf, const KmvWindowLoops* loops, const char* name, int allocCode,
                     int badCode)
{
    if (info == nullptr || w == nullptr || loops == nullptr || loops->first == nullptr ||
        loops->middle == nullptr || loops->last == nullptr || lineFn == nullptr)
        return badCode;
    // An even window has no centre row: what it would hold and what it would
    // add to the line delay differ, so it is refused.
    if (k < 1 || k > KMV_WINDOW_MAX_LINES || k % 2 == 0 || rowBytes <= 0)
        return badCode;
    if (info->slotCount < 0 || info->slotCount >= KMV_SLOTS)
        return badCode;
    uint8_t* window = static_cast<uint8_t*>(calloc(static_cast<size_t>(k), static_cast<size_t>(rowBytes)));
    if (window == nullptr)
        return allocCode;
    free(w->window);
    *w = KmvLineWindow{};
    w->k = k;
    w->rowBytes = rowBytes;
    w->window = window;
    w->lineFn = lineFn;
    w->lineOf = lineOf;
    w->loops = *loops;
    w->savedResume = -1;
    w->slot = info->slotCount;
    const int r = KmvAppendSlot(info, loops->first, name, badCode);
    if (r < 0)
        return r;
    info->lineDelay += Hold(w);
    return r;
}

void KmvWindowFirst(int job, KmvLineWindow* w)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || !Installed(w))
        return;
    // A one-line window holds nothing: the line is worked on at once.
    if (Hold(w) == 0) {
        info->slotFn[w->slot] = w->loops.middle;
        KmvWindowMiddle(job, w);
        return;
    }
    const uint8_t* line = CurrentLine(w, info);
    if (w->held == 0) {
        for (int r = 1; r < w->k; r++)
            memcpy(Row(w, r), line, static_cast<size_t>(w->rowBytes));
    } else {
        ShiftBy(w, 1);
        memcpy(Row(w, w->k - 1), line, static_cast<size_t>(w->rowBytes));
    }
    w->held++;
    if (w->held >= Hold(w))
        info->slotFn[w->slot] = w->loops.middle;
    info->curSlot = info->resumeSlot;
}

void KmvWindowMiddle(int job, KmvLineWindow* w)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || !Installed(w))
        return;
    ShiftBy(w, 1);
    memcpy(Row(w, w->k - 1), CurrentLine(w, info), static_cast<size_t>(w->rowBytes));
    Compute(w, info, job);
    info->curSlot += 1;
}

void KmvWindowFlush(int job, KmvLineWindow* w, KmvWindowStepFn step, int last)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || w == nullptr || step == nullptr)
        return;
    if (w->held < 1) {
        info->resumeSlot = info->curSlot = EndDrain(info, w);
        return;
    }
    const int first = !w->draining;
    if (first) {
        w->savedResume = info->resumeSlot == info->endSlot ? -1 : info->resumeSlot;
        w->draining = 1;
    }
    step(job, w, first);
    w->held--;
    if (w->held == 0 && last == KMV_FLUSH_LEAVE) {
        // Nothing is left to come back for: the line leaves for where the flush began.
        info->resumeSlot = EndDrain(info, w);
    } else {
        info->resumeSlot = w->slot;
    }
    info->curSlot += 1;
}

void KmvWindowLast(int job, KmvLineWindow* w)
{
    if (KmvJob(job) != nullptr && Installed(w))
        KmvWindowFlush(job, w, WindowStep, KMV_FLUSH_COME_BACK);
}

int KmvWindowSwitch(int mode, int job, KmvLineWindow* w)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return 0;
    if (mode == 0 || !Installed(w))
        return info->endSlot;
    KMVSlotFn fn = mode == -1 ? w->loops.first : mode == -2 ? w->loops.middle : w->loops.last;
    info->slotFn[w->slot] = fn;
    w->draining = 0;
    return w->slot;
}

void KmvWindowFree(KmvLineWindow* w)
{
    if (w == nullptr)
        return;
    free(w->window);
    *w = KmvLineWindow{};
}

void KmvWindowShift(KmvLineWindow* w)
{
    if (w != nullptr && w->window != nullptr)
        ShiftBy(w, 1);
}

void KmvWindowPut(KmvLineWindow* w, int r, const uint8_t* line)
{
    if (w != nullptr && w->window != nullptr && line != nullptr && r >= 0 && r < w->k)
        memcpy(Row(w, r), line, static_cast<size_t>(w->rowBytes));
}

} // extern "C"
