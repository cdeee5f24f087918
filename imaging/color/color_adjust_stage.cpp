// Colour-adjust stages of the print path: the input adjuster ahead of the
// conversion and the output adjuster on the separated planes.
#include "core/kmv_internal.h"

extern "C" {

int CheckAdjustInput(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return -1;
    return info->slotCount;
}

int CheckAdjustOutput(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return -1;
    return info->slotCount;
}

int EndAdjustInOut(int job)
{
    (void)job;
    return 0;
}

}
