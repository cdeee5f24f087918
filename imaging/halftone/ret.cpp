/*
 * RET edge smoothing, asked for by one-byte pixels (HTMethod bit 0x800) of a one-bit halftone.
 * This build does not carry the stage: a job that asks for it is refused at
 * chain building with KMV_ERR_RET_ABSENT; any other job gets no slot.
 */
#include "core/kmv_core.h"

namespace {

int Asks(const SourceInfo* info)
{
    return (info->HTMethod & KMV_METHOD_BYTE_PIXEL) != 0 && info->halftoneRec != nullptr && info->halftoneRec->bitsPerPixel == 1;
}

} // namespace

extern "C" {

int StartRET(int job)
{
    return KmvStageNotBuilt(job, Asks, KMV_ERR_RET_ABSENT);
}

int UpdataRETStatus(int mode, int job)
{
    (void)mode;
    return KmvNoStageSwitch(job);
}

int EndRET(int job)
{
    (void)job;
    return 0;
}

} // extern "C"
