/*
 * Helpers shared by the core files of the library (job table, job interface,
 * intake, output, logs). Not part of the interface.
 *
 * What the library exports is decided by the linker version script
 * imaging/exports.map: every name of C linkage, and of the C++ names only those
 * listed there. A new exported C function is declared with KMV_EXPORT in
 * imaging/include/; a function specified under a C++ name also gets its mangled
 * name in the script. C++ helpers of the library stay inside it.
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
/* Non-zero while the log of that name failed to open a moment ago: text composed for it now
 * would be lost, so writers of long reports need not compose them. */
int KmvLogResting(const char* name);

/* The local time in the 24-character calendar form followed by a newline. */
void KmvCalendarTime(char out[64]);

/* Runs the chain of a job from curSlot until it reaches endSlot, with the debug
 * hook and the per-slot timing. */
void KmvRunChain(int job, SourceInfo* info);

/* The same, returning 1 as soon as the sink has delivered a line when
 * stopAtSink is set; 0 when the chain reached endSlot. */
int KmvRunChainTimed(int job, SourceInfo* info, int stopAtSink);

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

/* Marks a released record whose held lines the pull-style interface still
 * drains (on) or has torn down (off). A draining record is not reused and
 * counts as in use. */
void KmvSetDraining(int job, int on);

/* The record of a released job that is draining, or null. */
SourceInfo* KmvDrainingJob(int job);

/* Number of records in use in the job table (active or draining). */
int KmvCountActiveJobs(void);

/* The chain driver's shared steps, for the push- and the pull-style interface:
 * builds the chain with the given line-output installer closing it; flushes
 * the windowed stages from the given phase (0 to start; the phase records the
 * stage being drained, 1 to 6), stopping after each delivered line when
 * stopAtSink is set (result 1; 0 when every stage is drained, with *lines set
 * to the output-line count of skipLines); releases every stage and writes the
 * timing report (result: the release count). */
int KmvBuildChain(int job, int (*lineOutput)(int job));
int KmvFlushChain(int job, SourceInfo* info, int skipLines, int* phase, int stopAtSink, int* lines);
int KmvReleaseChain(int job, SourceInfo* info, int remain, int search);


#ifdef __cplusplus
}
#endif

#endif
