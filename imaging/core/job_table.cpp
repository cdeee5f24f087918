/*
 * The job table: one record per job, indexed by the job handle, and the
 * per-job host line strides.
 *
 * The table is reserved once with room for KMV_MAX_JOBS records, so a record
 * never moves while jobs run: other threads may keep working on their jobs
 * while one is created. KMVJOBCOUNTER is the high-water mark of the records in
 * use; released records are reused lowest first. The table and LineInAlign are
 * freed when the last active job has been released.
 */
#include "core/kmv_internal.h"

#include <cstdlib>
#include <cstring>

extern "C" {

KMV_EXPORT SourceInfo* SOURCEINF = nullptr;
KMV_EXPORT int32_t KMVJOBCOUNTER = 0;
KMV_EXPORT HTSettings IMAGESET;
KMV_EXPORT LineAlign* LineInAlign = nullptr;

SourceInfo* KmvJob(int job)
{
    SourceInfo* table = __atomic_load_n(&SOURCEINF, __ATOMIC_ACQUIRE);
    if (table == nullptr || job < 0 || job >= __atomic_load_n(&KMVJOBCOUNTER, __ATOMIC_ACQUIRE))
        return nullptr;
    SourceInfo* info = &table[job];
    if (__atomic_load_n(&info->jobIndex, __ATOMIC_ACQUIRE) != job)
        return nullptr;
    return info;
}

int KmvAppendSlot(SourceInfo* info, KMVSlotFn fn, const char* name, int fullCode)
{
    if (info == nullptr || fn == nullptr)
        return fullCode;
    const int slot = info->slotCount;
    if (slot < 0 || slot >= KMV_SLOTS)
        return fullCode;
    info->slotFn[slot] = fn;
    if (info->slotNames != nullptr) {
        char* dst = info->slotNames + slot * KMV_SLOT_NAME;
        memset(dst, 0, KMV_SLOT_NAME);
        if (name != nullptr)
            strncpy(dst, name, KMV_SLOT_NAME - 1);
    }
    info->slotCount = slot + 1;
    return info->slotCount;
}

} // extern "C"
