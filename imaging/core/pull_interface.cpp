/*
 * The pull-style job interface: the same chains as the push-style one, but the
 * host feeds input lines and takes output lines in separate calls, each output
 * line into a buffer of its own, and drains the held lines at the end of the
 * job one call at a time.
 */
#include "core/kmv_core.h"

#include <cstring>

namespace {

enum { kFunctionTime = 22, kReleaseTime = 23 };

uint32_t* TimeRow(int job)
{
    return TimeInfo[job % 5];
}

void SetHostBuffer(SourceInfo* info, uint8_t* buffer)
{
    if (info->lineOutputRec != nullptr)
        info->lineOutputRec->hostBuffer = buffer;
}

} // namespace

extern "C" {

int InitKMVCMS_A(HTSettings settings)
{
    pthread_mutex_lock(&cs_mutex);
    memcpy(&IMAGESET, &settings, sizeof IMAGESET);
    const int result = StartLineAlloc(0);
    pthread_mutex_unlock(&cs_mutex);
    return result;
}

int CreateKMVCMS_A(int job)
{
    return KmvBuildChain(job, StartLineOutput_A);
}

int KMVCMS_IN(int job, uint8_t* pixels, uint8_t* tags, int lines, int firstLine)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || pixels == nullptr)
        return 0;
    (void)lines; // exactly one line is taken, whatever the host says
    // The dump covers the one line taken, not the count the host gave.
    kmv::LoadShared(WriteDebugInput, std::memory_order_relaxed)(job, pixels, tags, 1);
    const uint32_t start = GetTime();
    WriteIntLogFile4("KMVCMS_IN", job, 1, firstLine, 0);
    LineAllocFunction(&pixels, &tags, job);
    info->slotCount = firstLine + 1;
    TimeRow(job)[kFunctionTime] += GetTime() - start;
    return 1;
}

int KMVCMS_OUT(int job, uint8_t* buffer)
{
    SourceInfo* info = KmvJob(job);
    // The usual last call of a line: the chain wants the next input line.
    if (info == nullptr || info->curSlot < 0 || info->curSlot >= info->endSlot)
        return 0;
    SetHostBuffer(info, buffer);
    const int delivered = KmvRunChainTimed(job, info, 1);
    // The host's buffer is used only during its call.
    SetHostBuffer(info, nullptr);
    return delivered;
}

int EndKMVCMS_IN(int job)
{
    if (job >= 0)
        TimeRow(job)[kReleaseTime] = GetTime();
    pthread_mutex_lock(&cs_mutex);
    SourceInfo* info = KmvJob(job);
    if (info == nullptr) {
        pthread_mutex_unlock(&cs_mutex);
        return 0;
    }
    // Released, but its held lines are still to come: the record stays claimed
    // (and the table alive) until EndKMVCMS_OUT has torn the job down.
    KmvSetDraining(job, 1);
    kmv::StoreShared(info->jobIndex, -1);
    pthread_mutex_unlock(&cs_mutex);
    return 1;
}

int CloseKMVCMS_OUT(int skipLines, int job, uint8_t* buffer, int* phase)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || phase == nullptr)
        return 0;
    SetHostBuffer(info, buffer);
    int lines = 0;
    const int r = KmvFlushChain(job, info, skipLines, phase, 1, &lines);
    SetHostBuffer(info, nullptr);
    return r;
}

int EndKMVCMS_OUT(int job, uint8_t* buffer, int* phase)
{
    SourceInfo* info = KmvDrainingJob(job);
    if (info == nullptr)
        return 0; // not released, or already torn down
    // The stages reach the record through its handle while they drain and release.
    kmv::StoreShared(info->jobIndex, job);
    if (CloseKMVCMS_OUT(0, job, buffer, phase) == 1) {
        kmv::StoreShared(info->jobIndex, -1);
        return 1;
    }
    pthread_mutex_lock(&cs_mutex);
    const int remain = KmvCountActiveJobs() - 1;
    const int search = remain == 0 ? 0 : KMVJOBCOUNTER;
    pthread_mutex_unlock(&cs_mutex);

    KmvReleaseChain(job, info, remain, search);

    pthread_mutex_lock(&cs_mutex);
    kmv::StoreShared(info->jobIndex, -1);
    KmvSetDraining(job, 0);
    if (KmvCountActiveJobs() == 0)
        kmv::StoreShared(KMVJOBCOUNTER, 0);
    EndLineAlloc(job);
    pthread_mutex_unlock(&cs_mutex);
    return 0;
}

} // extern "C"
