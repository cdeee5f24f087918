/*
 * Helpers shared by the library's stages (not part of the exported interface).
 */
#ifndef JOMVP_KMV_INTERNAL_H
#define JOMVP_KMV_INTERNAL_H

#include "kmvcms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record of an active job, or null for a handle that is out of range or released.
 * Records never move (the table is reserved once): a stage may keep the pointer while it
 * runs, also across calls into other stages and job creations. */
SourceInfo* KmvJob(int job);

/* Installer contract: stores fn and its name (at most 19 characters kept) in the next free
 * slot and returns the new slot count; returns fullCode when the slot table is full. */
int KmvAppendSlot(SourceInfo* info, KMVSlotFn fn, const char* name, int fullCode);

/* The file-name part of a data path: what follows the last '/', or with no '/' the last '\\',
 * or the whole path; null when the path ends in a separator (it names a directory). */
const char* KmvPathFileName(const char* path);

#ifdef __cplusplus
}

#include <atomic>

namespace kmv {

// The library's one idiom for process-wide state that jobs on other threads read while
// one thread changes it (exported globals, job-table fields): every access inside the
// library goes through an atomic reference to the plain object.
template <typename T>
inline T LoadShared(const T& g, std::memory_order order = std::memory_order_acquire)
{
    return std::atomic_ref<T>(const_cast<T&>(g)).load(order);
}

template <typename T, typename V>
inline void StoreShared(T& g, V v, std::memory_order order = std::memory_order_release)
{
    std::atomic_ref<T>(g).store(static_cast<T>(v), order);
}

} // namespace kmv
#endif

#endif
