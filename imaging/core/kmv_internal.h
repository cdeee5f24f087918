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
 * Stages reach the job only through its handle: records can move when a job is created. */
SourceInfo* KmvJob(int job);

/* Installer contract: stores fn and its name (at most 19 characters kept) in the next free
 * slot and returns the new slot count; returns fullCode when the slot table is full. */
int KmvAppendSlot(SourceInfo* info, KMVSlotFn fn, const char* name, int fullCode);

/* The file-name part of a data path: what follows the last '/', or with no '/' the last '\\',
 * or the whole path; null when the path ends in a separator (it names a directory). */
const char* KmvPathFileName(const char* path);

#ifdef __cplusplus
}
#endif

#endif
