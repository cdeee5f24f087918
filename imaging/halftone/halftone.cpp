/*
 * Halftone stage: installs the screening line function of a job.
 */
#include "core/kmv_internal.h"

extern "C" int StartHalftone(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return -1301;
    if ((info->HTMethod & KMV_METHOD_HALFTONE_MASK) == 0)
        return info->slotCount;
    return -1302;
}

extern "C" int EndHalftone(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return 0;
    return 0;
}
