/*
 * Output scaling state shared by its set-up and its line functions.
 */
#ifndef JOMVP_SCALE_INTERNAL_H
#define JOMVP_SCALE_INTERNAL_H

#include "core/kmv_internal.h"
#include "kmv_scale.h"

/* The stage record with what only the library reads: the record a host sees
 * comes first, so the job's scaleOutputRec points at both. */
struct ScaleState {
    ScaleOutputInfo pub;
    int32_t vSlot;          /* slot of the vertical scaler, -1 without one */
    uint8_t planar;         /* works on outPlanes (8-bit samples) */
    uint8_t wide;           /* interleaved 16-bit samples */
    uint8_t* scratch;       /* input copy of the interpolating horizontal up-scaler */
    KMVSlotFn yFirst;       /* the vertical loops of the installed family */
    KMVSlotFn yMiddle;
    KMVSlotFn yLast;
    KMVSlotFn yRepeat;
    /* The horizontal scaler's loops for this job's factor and layout, chosen
     * at installation: one plane (or the tag line) of 8-bit samples, and the
     * interleaved line. */
    void (*hPlane)(const struct ScaleState* st, uint8_t* line, int wIn, int wOut);
    void (*hTags)(const struct ScaleState* st, uint8_t* line, int wIn, int wOut);
    void (*hLine)(const struct ScaleState* st, uint8_t* line, int wIn, int wOut);
    int32_t scaleX;         /* HTScaleX */
    int32_t* xFrom;         /* per output pixel: the input pixel it copies or mixes */
    int32_t* xFrom2;        /* interpolating up-scaler: the second pixel it mixes */
    uint32_t* xWeight;      /* interpolating up-scaler: weight of xFrom, 1/65536 */
    uint8_t lineInPlace;    /* vertical repeat: the saved line is still the current one */
    uint8_t pairs;          /* vertical area down by exactly one half: heldLine holds the
                               running sum in units of the factor (the upper line) */
    uint8_t* heldLine;
};

/* Picks the horizontal loops for the job's factor and layout and builds their
 * position tables; 0 or KMV_ERR_SCALE_SCRATCH. */
int ScalePrepareHorizontal(const SourceInfo* info, ScaleState* st);
/* Sets up the half-line running sum of the interpolating vertical down-scaler
 * when the factor is exactly one half; 0 or KMV_ERR_SCALE_SCRATCH. */
int ScalePrepareVertical(const SourceInfo* info, ScaleState* st);

inline ScaleState* ScaleStateOf(const SourceInfo* info)
{
    return reinterpret_cast<ScaleState*>(info->scaleOutputRec);
}

#endif
