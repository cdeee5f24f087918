/*
 * Helpers shared by the core files of the library (job table, job interface,
 * intake, output, logs). Not exported.
 */
#ifndef JOMVP_KMV_CORE_H
#define JOMVP_KMV_CORE_H

#include "core/kmv_internal.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a file of the log directory (the temporary directory) the safe way;
 * null when it cannot be opened. */
FILE* KmvOpenTmpFile(const char* name, const char* mode);

/* Appends text to a file of the log directory in one write under the log lock. */
void KmvAppendText(const char* name, const char* text);

/* The local time in the 24-character calendar form followed by a newline. */
void KmvCalendarTime(char out[64]);

/* Runs the chain of a job from curSlot until it reaches endSlot, with the debug
 * hook and the per-slot timing. */
void KmvRunChain(int job, SourceInfo* info);

/* A stage's status switch: (mode, job) -> slot (or, for output scaling, a line count). */
typedef int (*KmvStatusFn)(int mode, int job);

/* Starts the drain of one windowed stage: resumeSlot = endSlot and curSlot =
 * the slot its switch gives for mode -3 (endSlot when the stage is absent). */
void KmvStartDrain(int job, SourceInfo* info, KmvStatusFn update);

/* Runs the chain from curSlot without hook or timing until curSlot reaches
 * endSlot; with stopAtSink, returns 1 as soon as the sink has delivered a line
 * (call again to go on). Returns 0 when the drain is over. */
int KmvRunDrain(int job, SourceInfo* info, int stopAtSink);

/* When set, called with every installer, status switch (and the mode it gets) and release
 * function just before the chain driver calls it; the tests follow the chain's walks with it. */
typedef void (*KmvChainTraceFn)(const void* fn, int mode);
extern KmvChainTraceFn KmvChainTrace;

/* Number of active records in the job table. */
int KmvCountActiveJobs(void);


/* Stages not carried by this build: the installer returns the slot count
 * unchanged for a job that does not ask for the stage and refusal (the
 * module's code) for one that does; the status switch runs nothing. */
int KmvStageNotBuilt(int job, int (*asks)(const SourceInfo* info), int refusal);
int KmvNoStageSwitch(int job);

#ifdef __cplusplus
}
#endif

#endif
