/*
 * CIS chip-gap fill and colour registration, asked for by a pending set-up record.
 * This build does not carry the stage: a job that asks for it is refused at
 * chain building with KMV_ERR_CIS_ABSENT; any other job gets no slot.
 */
#include "core/kmv_core.h"

namespace {

int Asks(const SourceInfo* info)
{
    return info->cisChipRec != nullptr || info->registRec != nullptr;
}

} // namespace

extern "C" {

int CheckCisInfo(int job)
{
    return KmvStageNotBuilt(job, Asks, KMV_ERR_CIS_ABSENT);
}

int UpdataCisInfoStatus(int mode, int job)
{
    (void)mode;
    return KmvNoStageSwitch(job);
}

int EndCisInfo(int job)
{
    (void)job;
    return 0;
}

} // extern "C"
