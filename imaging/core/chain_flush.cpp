/*
 * Draining the stages that hold lines back: the status switch of a stage puts
 * its flush loop in and names the slot to start from; the chain then runs from
 * there until the held lines have left it.
 */
#include "core/kmv_core.h"

extern "C" {

void KmvStartDrain(int job, SourceInfo* info, KmvStatusFn update)
{
    info->resumeSlot = info->endSlot;
    info->curSlot = update(-3, job);
}

int KmvRunDrain(int job, SourceInfo* info, int stopAtSink)
{
    while (info->curSlot >= 0 && info->curSlot < info->endSlot) {
        const int s = info->curSlot;
        KMVSlotFn fn = info->slotFn[s];
        if (fn == nullptr)
            break;
        fn(job);
        if (stopAtSink && s == info->endSlot - 1)
            return 1;
    }
    return 0;
}

} // extern "C"
