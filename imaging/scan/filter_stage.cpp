/*
 * Spatial filter, asked for by a pending filter record of the job.
 * This build does not carry the stage: a job that asks for it is refused at
 * chain building with KMV_ERR_FILTER_ABSENT; any other job gets no slot.
 */
#include "core/kmv_core.h"

namespace {

int Asks(const SourceInfo* info)
{
    return info->filterRec != nullptr;
}

} // namespace

extern "C" {

int CheckFilter(int job)
{
    return KmvStageNotBuilt(job, Asks, KMV_ERR_FILTER_ABSENT);
}

int UpdataFilterStatus(int mode, int job)
{
    (void)mode;
    return KmvNoStageSwitch(job);
}

int EndFilter(int job)
{
    (void)job;
    return 0;
}

} // extern "C"
