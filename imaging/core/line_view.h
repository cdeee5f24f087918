/*
 * The line view: how a stage's per-line function reaches its job's current line,
 * and the one way a stage fills a slot.
 *
 * A per-line function takes the job handle and works in place on the job's line
 * buffers. It starts with a LineView, naming the stage records it needs:
 *
 *     void Buffer2LineCMYK(int job)
 *     {
 *         const kmv::LineView line(job, &SourceInfo::pixelToLineRec);
 *         if (!line)
 *             return; // inactive job (left alone), or no record (line passed on)
 *         for (int x = line.left; x <= line.right; ++x)
 *             ...;    // line.info->convLine, line.info->outPlanes, ...
 *         line.Pass();
 *     }
 *
 * left..right is the job's active range clamped to the line (right < left when
 * it is empty). Pass() hands the line to the next slot; Withhold() consumes it
 * (control goes back to resumeSlot, which is also how a sink ends). Job records
 * never move (the table is reserved once), so the view stays valid while the
 * function runs and across calls into other stages.
 *
 * Installers choose first and install after: a chooser only returns a SlotChoice
 * (the function and its slot name, at most 19 characters kept); kmv::FillSlot
 * writes it at slotCount and KmvAppendSlot (kmv_internal.h) also counts it.
 */
#ifndef JOMVP_LINE_VIEW_H
#define JOMVP_LINE_VIEW_H

#include "core/kmv_internal.h"

namespace kmv {

struct LineView {
    SourceInfo* info = nullptr; // null: the view is empty
    int left = 0;               // first active pixel
    int right = -1;             // last active pixel, inclusive

    // An empty view for an inactive job. For an active job that lacks one of the
    // named records the view is empty too, and the line has been passed on.
    template <typename... Rec>
    explicit LineView(int job, Rec* SourceInfo::*... needs) : info(KmvJob(job))
    {
        if (info == nullptr)
            return;
        if (!((info->*needs != nullptr) && ...)) {
            ++info->curSlot;
            info = nullptr;
            return;
        }
        left = info->leftPixel < 0 ? 0 : info->leftPixel;
        right = info->rightPixel < info->pixelsPerLine ? info->rightPixel : info->pixelsPerLine - 1;
    }

    explicit operator bool() const { return info != nullptr; }

    void Pass() const { ++info->curSlot; }
    void Withhold() const { info->curSlot = info->resumeSlot; }
};

// What a chooser picked for a slot.
struct SlotChoice {
    KMVSlotFn fn;
    const char* name;
};

// Writes the choice into the slot at slotCount without counting it; false when the
// slot table is full or nothing was chosen.
bool FillSlot(SourceInfo* info, SlotChoice choice);

} // namespace kmv

#endif
