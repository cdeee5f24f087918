/*
 * Colour removal (drop-out of one reference colour on the input samples) and
 * background removal (whitening of the paper tone on the output line): the
 * set-up call, the result codes and the per-line functions. The installers,
 * status switch and releases are declared in kmvcms.h.
 */
#ifndef JOMVP_KMV_REMOVE_H
#define JOMVP_KMV_REMOVE_H

#include "kmvcms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the colour removal module. */
enum {
    KMV_CRM_ERR_NO_TABLE = -2301,  /* StartColorRemoveJob: no job table exists */
    KMV_CRM_ERR_RECORD = -2302,    /* StartColorRemoveJob: the record could not be allocated */
    KMV_CRM_ERR_NO_JOB = -2303,    /* StartColorRemoveJob: the handle names no active job */
    KMV_CRM_ERR_WINDOW = -2351,    /* CheckColorRemove: the window could not be allocated */
    KMV_CRM_ERR_ROWS = -2352,      /* CheckColorRemove: the row pointers could not be allocated */
    KMV_CRM_ERR_CHANNELS = -2353,  /* CheckColorRemove: input neither gray nor three-channel */
    KMV_CRM_ERR_SLOTS = -2354,     /* CheckColorRemove: the slot table is full */
    KMV_CRM_ERR_SUMS = -2355       /* CheckColorRemove: the line of neighbourhood sums could not be allocated */
};

/* Sets the reference colour (x16 scale of an 8-bit level; gray jobs use refR)
 * and tolerance of the job's colour removal; tolerance 0 removes it. Returns the
 * job handle or a KMV_CRM_ERR_* code. Call between InitKMVCMS and CreateKMVCMS. */
KMV_EXPORT int StartColorRemoveJob(int job, int refR, int refG, int refB, int tolerance);

/* Zero-filled, read and written by nothing; the layout of the stage record. */
KMV_EXPORT extern struct ColorRemoveInfo ClRemoveSet;

/* Window loops and line functions (width, window rows, row bytes, window, job):
 * they whiten each pixel of the window's centre row whose 3 x 3 neighbourhood
 * matches the reference, writing the row into the job's pixelLine. 16-bit
 * samples are compared by their high byte. */
KMV_EXPORT void ColorRemoveFirstLoop(int job);
KMV_EXPORT void ColorRemoveMiddleLoop(int job);
KMV_EXPORT void ColorRemoveLastLoop(int job);
KMV_EXPORT void ColorRemoveRGB24(int width, int rows, int rowBytes, uint8_t* window, int job);
KMV_EXPORT void ColorRemoveRGB48(int width, int rows, int rowBytes, uint8_t* window, int job);
KMV_EXPORT void ColorRemoveGray8(int width, int rows, int rowBytes, uint8_t* window, int job);
KMV_EXPORT void ColorRemoveGray16(int width, int rows, int rowBytes, uint8_t* window, int job);

/* Result codes of the background removal module. */
enum {
    KMV_GRM_ERR_RECORD = -1700,        /* the record */
    KMV_GRM_ERR_LUMA = -1701,          /* the luma line */
    KMV_GRM_ERR_HISTORY = -1702,       /* the history array */
    KMV_GRM_ERR_HISTORY_ENTRY = -1703, /* a history entry */
    KMV_GRM_ERR_HISTOGRAM = -1704,     /* the histogram */
    KMV_GRM_ERR_SLOTS = -1705,         /* the slot table is full */
    KMV_GRM_ERR_NO_JOB = -1706         /* the handle names no active job */
};

/* Background removal line functions: whiten the samples (gray) or pixels (RGB,
 * by their luma) above the job's background threshold on the output line. */
KMV_EXPORT void GroundRemoveGrayLoop(int job);
KMV_EXPORT void GroundRemoveRGBLoop(int job);

#ifdef __cplusplus
}
#endif

#endif
