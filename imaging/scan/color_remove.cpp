/*
 * Colour removal, asked for by a pending set-up record.
 * This build does not carry the stage: a job that asks for it is refused at
 * chain building with KMV_ERR_COLOR_REMOVE_ABSENT; any other job gets no slot.
 */
#include "core/kmv_core.h"

namespace {

int Asks(const SourceInfo* info)
{
    return info->colorRemoveRec != nullptr;
}

} // namespace

extern "C" {

int CheckColorRemove(int job)
{
    return KmvStageNotBuilt(job, Asks, KMV_ERR_COLOR_REMOVE_ABSENT);
}

int UpdataColorRemoveStatus(int mode, int job)
{
    (void)mode;
    return KmvNoStageSwitch(job);
}

int EndColorRemove(int job)
{
    (void)job;
    return 0;
}

} // extern "C"
