/*
 * Descreen with working-resolution scaling, asked for by HTMethod bit 0x200 with a descreen mode and an input resolution.
 * This build does not carry the stage: a job that asks for it is refused at
 * chain building with KMV_ERR_DSCRN_ABSENT; any other job gets no slot.
 */
#include "core/kmv_core.h"

namespace {

int Asks(const SourceInfo* info)
{
    return (info->HTMethod & KMV_METHOD_DESCREEN) != 0 && info->HTDescreen != 0 && info->HTResolute != 0;
}

} // namespace

extern "C" {

int StartDscrnScale(int job)
{
    return KmvStageNotBuilt(job, Asks, KMV_ERR_DSCRN_ABSENT);
}

int UpdataDscrnScaleStatus(int mode, int job)
{
    (void)mode;
    return KmvNoStageSwitch(job);
}

int EndDscrnScale(int job)
{
    (void)job;
    return 0;
}

} // extern "C"
