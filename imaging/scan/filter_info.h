/*
 * The job's filter record (SourceInfo.filterRec): the request fields, the shared line
 * window, and the work areas the line functions use. Internal to the library and its tests.
 */
#ifndef JOMVP_FILTER_INFO_H
#define JOMVP_FILTER_INFO_H

#include "core/line_window.h"
#include "kmv_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Windows of up to this many lines keep their rows' horizontal sums. */
enum { KMV_FILTER_CACHE_LINES = 15 };

typedef struct FilterInfo {
    struct FilterSet set; /* request fields, slot, held lines, kernel, rows, line function */
    KmvLineWindow window; /* the stage's window (set.FilterWindow points at its rows) */
    int32_t* scratch;     /* sums of the 5x5 adjust (16-bit) and the convolution */
    size_t scratchSize;   /* int32 entries in scratch: 2 per sample */
    int16_t* correction;  /* 3x3 adjust: correction for every centre-weighted difference */
    int32_t correctionBias; /* index of difference 0 in correction */
    /* Convolution: per entry a copy of an input row and its horizontal pass (rowCacheSamples
     * bytes each), so that a row that stays in the window is summed along the line once. */
    uint8_t* rowCache;
    size_t rowCacheSamples;
    int32_t rowCacheLines;                          /* entries; 0 without a cache */
    int32_t rowCacheWidth[KMV_FILTER_CACHE_LINES];  /* pixels of an entry's row, -1 for none */
    int32_t rowCacheOf[KMV_FILTER_CACHE_LINES];     /* entry of each window row at the last call */
} FilterInfo;

/* Kernels of the request wrappers, 5x5, row after row. */
extern const int8_t KmvUnsharpKernel[25];
extern const int8_t KmvSmoothKernel[25];
extern const int8_t KmvBoxKernel[25];

/* Releases a filter record with everything it owns. */
void KmvFreeFilterInfo(FilterInfo* rec);

#ifdef __cplusplus
}
#endif

#endif
