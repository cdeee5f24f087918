/*
 * Ground search, asked for by HTMethod bit 0x400.
 * This build does not carry the stage: a job that asks for it is refused at
 * chain building with KMV_ERR_GROUND_SEARCH_ABSENT; any other job gets no slot.
 */
#include "core/kmv_core.h"

namespace {

int Asks(const SourceInfo* info)
{
    return (info->HTMethod & KMV_METHOD_GROUND_SEARCH) != 0;
}

} // namespace

extern "C" {

int StartGroundSearch(int job)
{
    return KmvStageNotBuilt(job, Asks, KMV_ERR_GROUND_SEARCH_ABSENT);
}


int EndGroundSearch(int job)
{
    (void)job;
    return 0;
}

} // extern "C"
