/*
 * The job's registration record (SourceInfo.registRec): the shared line window and the
 * taps its filter reads. Internal to the library and its tests.
 */
#ifndef JOMVP_CIS_REGIST_H
#define JOMVP_CIS_REGIST_H

#include "core/line_window.h"
#include "kmv_cis.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RegistSetting {
    KmvLineWindow window;  /* slot, windowLines (k), saved resume slot, held lines, rows */
    int8_t* taps;          /* mode 2: [channel][row]; mode 3: [chip][channel][row], 5 rows */
    int8_t* tapSums;       /* divisor per channel */
    uint8_t** rowPointers; /* one per row */
    KMVRegistFilterFn registFilter;
} RegistSetting;

#ifdef __cplusplus
}

// What the widening gap fill may write of a job's pixelLine: the installer records the
// enlarged line with its size, and the release of the chip layout forgets it (chip null).
// The fill works only on the line and chip layout recorded for its job. Library-internal.
void KmvCisSetWidened(int job, const CISChipSetting* chip, const uint8_t* line, size_t bytes);
#endif

#endif
