/*
 * Background removal, asked for by HTMethod bit 0x1000.
 * This build does not carry the stage: a job that asks for it is refused at
 * chain building with KMV_ERR_GROUND_REMOVE_ABSENT; any other job gets no slot.
 */
#include "core/kmv_core.h"

namespace {

int Asks(const SourceInfo* info)
{
    return (info->HTMethod & KMV_METHOD_GROUND_REMOVE) != 0;
}

} // namespace

extern "C" {

int StartGroundRemove(int job)
{
    return KmvStageNotBuilt(job, Asks, KMV_ERR_GROUND_REMOVE_ABSENT);
}


int EndGroundRemove(int job)
{
    (void)job;
    return 0;
}

} // extern "C"
