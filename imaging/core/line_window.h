/*
 * Line windows: the shared protocol of the stages that look at k input lines
 * around the one they write (registration, spatial filter, colour removal,
 * descreen, RET).
 *
 * A stage keeps one KmvLineWindow in its own record and writes its three
 * exported loops and its status switch as one-line wrappers:
 *
 *     void FilterFirstLoop(int job)  { KmvWindowFirst(job, WindowOf(job)); }
 *     void FilterMiddleLoop(int job) { KmvWindowMiddle(job, WindowOf(job)); }
 *     void FilterLastLoop(int job)   { KmvWindowLast(job, WindowOf(job)); }
 *     int UpdataFilterStatus(int mode, int job) { return KmvWindowSwitch(mode, job, WindowOf(job)); }
 *
 * (WindowOf returns null when the job has no such stage.) Its installer calls
 * KmvWindowInstall with the three loops, the slot name and its line function;
 * its release calls KmvWindowFree.
 *
 * The window holds k rows of rowBytes bytes, row 0 the oldest. The first-line
 * loop fills it (the first line of a page is repeated upwards) and withholds
 * (k - 1) / 2 lines; the steady loop shifts in each line and lets the line
 * function write the result for the centre row over the current line; the
 * flush loop, put in by the switch with mode -3, emits every held line (the
 * last line repeated downwards), each with its own centred window, and then
 * returns control to where the flush was started. Stages whose windows are
 * walked otherwise (RET, the descreen copy) keep the flush's bookkeeping here
 * too: their flush loop is KmvWindowFlush with a step of their own.
 */
#ifndef JOMVP_LINE_WINDOW_H
#define JOMVP_LINE_WINDOW_H

#include "core/kmv_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the result for the window's centre row over the job's current line:
 * (line width in pixels, window lines k, bytes per row, window, job). */
typedef void (*KmvWindowLineFn)(int width, int k, int rowBytes, uint8_t* window, int job);

/* The current line a window reads and the line function writes; null means
 * the job's pixelLine. */
typedef uint8_t* (*KmvWindowLineOf)(SourceInfo* info);

/* The stage's three loops, stored into its slot as the protocol moves on. */
typedef struct KmvWindowLoops {
    KMVSlotFn first;
    KMVSlotFn middle;
    KMVSlotFn last;
} KmvWindowLoops;

/* Window state, kept in the stage's record (zeroed memory is "not installed"). */
typedef struct KmvLineWindow {
    int32_t slot;        /* the stage's slot */
    int32_t k;           /* window lines (odd) */
    int32_t savedResume; /* resumeSlot to restore after the flush; -1 = endSlot */
    int32_t held;        /* lines withheld and not yet emitted */
    int32_t rowBytes;    /* bytes of one row */
    int32_t draining;    /* the flush has started emitting */
    uint8_t* window;     /* k rows of rowBytes bytes, row 0 the oldest */
    KmvWindowLineFn lineFn;
    KmvWindowLineOf lineOf;
    KmvWindowLoops loops;
} KmvLineWindow;

/* Widest window accepted (rows). */
enum { KMV_WINDOW_MAX_LINES = 255 };

/* Installs the stage: allocates the window (zeroed), records the slot, adds
 * (k - 1) / 2 to lineDelay and appends loops->first under name. Returns the
 * new slot count; badCode for an even k, a k outside 1..KMV_WINDOW_MAX_LINES,
 * rowBytes <= 0, a missing loop or line function, or a full slot table;
 * allocCode when the window cannot be allocated. lineOf may be null. */
int KmvWindowInstall(SourceInfo* info, KmvLineWindow* w, int k, int rowBytes, KmvWindowLineFn lineFn,
                     KmvWindowLineOf lineOf, const KmvWindowLoops* loops, const char* name, int allocCode,
                     int badCode);

/* Bodies of the first-line, steady and flush loops. A null window or an
 * inactive job does nothing. */
void KmvWindowFirst(int job, KmvLineWindow* w);
void KmvWindowMiddle(int job, KmvLineWindow* w);
void KmvWindowLast(int job, KmvLineWindow* w);

/* The stage's work for one owed line of the flush, before the line is passed
 * on: bring it to the centre row of the stage's window (or windows) and write
 * its result over the job's current line. first is non-zero for the first
 * owed line of the page, when w->held still counts every line held. */
typedef void (*KmvWindowStepFn)(int job, KmvLineWindow* w, int first);

/* How the flush loop hands on the last owed line. */
enum {
    KMV_FLUSH_COME_BACK = 0, /* as every other line: the loop runs once more and ends the drain */
    KMV_FLUSH_LEAVE = 1      /* the line leaves with resumeSlot already restored */
};

/* Flush loop with the stage's own step. A call with w->held >= 1 runs step,
 * counts the line out and passes it on with resumeSlot at w->slot, so that the
 * loop runs again once the line has left the chain (with KMV_FLUSH_LEAVE the
 * last line passes on with resumeSlot restored instead); a call with nothing
 * held returns control to where the flush was started. Needs only the
 * window's slot, held count and saved resume slot. KmvWindowLast is this with
 * the protocol's own step. A null window or step, or an inactive job, does
 * nothing. */
void KmvWindowFlush(int job, KmvLineWindow* w, KmvWindowStepFn step, int last);

/* Status switch: -1 first-line loop, -2 steady loop, any other non-zero mode
 * the flush loop; returns the stage's slot. Mode 0, a null or uninstalled
 * window, returns endSlot (0 for an inactive job). */
int KmvWindowSwitch(int mode, int job, KmvLineWindow* w);

/* Frees the window; the state returns to "not installed". */
void KmvWindowFree(KmvLineWindow* w);

/* Building blocks for stages whose loops differ from the protocol (RET, the
 * descreen copy, their flush steps): shift every row up by one (row k - 1 keeps its content),
 * and copy a line into row r. */
void KmvWindowShift(KmvLineWindow* w);
void KmvWindowPut(KmvLineWindow* w, int r, const uint8_t* line);

#ifdef __cplusplus
}
#endif

#endif
