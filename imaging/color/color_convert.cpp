// Colour conversion stage: installer and release.
#include "core/kmv_internal.h"

extern "C" int StartColorConvert(int job)
{
    SourceInfo* info = KmvJob(job);
    if (!info)
        return -1100;
    if ((info->HTMethod & KMV_METHOD_FAMILY_MASK) == 0)
        return info->slotCount;
    // Converter families are installed by the stage proper; none is present yet.
    return -1100;
}

extern "C" int EndColorConvert(int job)
{
    (void)job;
    return 0;
}
