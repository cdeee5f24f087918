/*
 * Output scaling, asked for by a scale factor other than 10000 (1:1).
 * This build does not carry the stage: a job that asks for it is refused at
 * chain building with KMV_ERR_SCALE_ABSENT; any other job gets no slot.
 */
#include "core/kmv_core.h"

namespace {

int Asks(const SourceInfo* info)
{
    return info->HTScaleX != 10000 || info->HTScaleY != 10000;
}

} // namespace

extern "C" {

int StartScaleOutput(int job)
{
    return KmvStageNotBuilt(job, Asks, KMV_ERR_SCALE_ABSENT);
}


int EndScaleOutput(int job)
{
    (void)job;
    return 0;
}

} // extern "C"

// Without vertical scaling a flush of n input lines stands for n output lines.
extern "C" int UpdataScaleOutputStatus(int mode, int job)
{
    if (mode > 0 && KmvJob(job) != nullptr)
        return mode;
    return KmvNoStageSwitch(job);
}
