/*
 * The descreen stage's record (SourceInfo.dscrnScaleRec), shared by its set-up, loops and
 * line functions. Internal to the library and its tests.
 */
#ifndef JOMVP_DSCRN_INTERNAL_H
#define JOMVP_DSCRN_INTERNAL_H

#include "core/line_window.h"
#include "kmv_dscrn.h"

typedef struct DscrnScaleInfo {
    int32_t dscrnSlot;      /* smoothing: the slot after the window; full resolution: the window slot */
    int32_t workDpi;        /* W */
    int32_t inputDpi;       /* I = HTResolute x 50 */
    int32_t workWidth;      /* pixelsPerLine x W / I */
    int32_t workLineBytes;  /* channelsIn x workWidth, doubled for 16-bit samples */
    int32_t savedResume;    /* scaling jobs: output lines still owed on this page */
    int32_t downPhase;      /* vertical down-scale phase */
    int32_t heldLines;      /* scaling jobs: the vertical up-scale phase */
    uint32_t* downAccum;    /* workLineBytes entries */
    int32_t kernelSize;     /* k, 3 or 5 */
    uint32_t* edgeTable;    /* k x 256 restoration weights */
    uint8_t* upLineA;       /* previous up-scaled line (lineBytes) */
    uint8_t* upLineB;       /* current up-scaled line (lineBytes) */
    KmvLineWindow window;   /* the window: k working lines, or (3k - 1) / 2 for full resolution */
    KmvLineWindow firstPass; /* full resolution: k lines of smoothed data */
    KMVDscrnFn dscrnFunc;
    KMVSlotFn upXFunc;
    KMVSlotFn upYRepeatFunc;
    /* Beyond the data model: */
    int32_t method;         /* HTDescreen */
    int32_t scales;         /* W differs from I */
    int32_t incomingResume; /* resumeSlot of the run the up-scaler joined, restored when it ends */
    int32_t windowFed;      /* a working line of this page reached the window */
    uint32_t* xAccum;       /* per-channel accumulator of the horizontal down-scale */
    int32_t* sums;          /* column and row sums of the filters: 5 x workLineBytes */
    /* The resampling plan of a scaling job, made at installation (KmvDscrnPlan): */
    int32_t floatDivide;    /* the resampling sums are exact in float (8-bit samples, 2I <= 21844) */
    float rcpF[2];          /* 1/I and 1/(2I), rounded up */
    double rcpD[2];
    int32_t downTaps;       /* most input pixels one working pixel covers */
    int32_t* downIndex;     /* downTaps x workWidth: the input pixel of each tap */
    int32_t* downWeight;    /* downTaps x workWidth x ch: its overlap in dpi units */
    int32_t* upIndex;       /* 2 x pixelsPerLine: the working pixels left and right of an output pixel */
    int32_t* upWeight;      /* pixelsPerLine x ch: the right pixel's share t of 2I */
    uint16_t* upShare;      /* 8-bit jobs: pixelsPerLine x ch x 2, the shares of 2I of the left and right
                               pixels as 16-bit fractions when they truncate exactly (else null) */
    int32_t* rowShare;      /* 8-bit jobs: 2I + 1 fractions of the vertical mix by share, -2 until needed */
    int32_t downBox;        /* 8-bit jobs, I a multiple R of W: R (a working pixel is the mean of R
                               whole input pixels), else 0 */
    uint16_t downBoxShare;  /* ceil(2^16 / R), exact for every sum of R samples */
    int32_t upPhases;       /* 8-bit jobs with shares, I a multiple R of W: R (the output pixels
                               upFirst..upEnd - 1 repeat their taps, shifted by one working pixel,
                               every R pixels), else 0 */
    int32_t upFirst, upEnd;
    uint8_t* gather;        /* gathered samples: max(downTaps, 2) lines */
    double* partial;        /* sums of one line (float or double) */
    uint8_t* lumaMask;      /* full resolution: workLineBytes, 0xFF at the first sample of each pixel */
} DscrnScaleInfo;

/* Most phases of the up-scale's repeating taps (I / W). */
enum { KMV_DSCRN_MAX_PHASES = 16 };

/* The job's record, or null. */
DscrnScaleInfo* KmvDscrnRecord(int job);

/* Makes the resampling plan of a scaling job; 0, or KMV_DSCRN_ERR_TABLES. */
int KmvDscrnPlan(const SourceInfo* info, DscrnScaleInfo* rec);

#endif
