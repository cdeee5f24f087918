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
};

inline ScaleState* ScaleStateOf(const SourceInfo* info)
{
    return reinterpret_cast<ScaleState*>(info->scaleOutputRec);
}

#endif
