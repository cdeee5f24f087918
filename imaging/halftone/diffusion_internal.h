/*
 * Error-diffusion state shared by the set-up and the line functions.
 */
#ifndef JOMVP_DIFFUSION_INTERNAL_H
#define JOMVP_DIFFUSION_INTERNAL_H

#include "core/kmv_internal.h"
#include "kmv_halftone.h"
#include "halftone/plane_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 128 x 128 noise pattern of DiffusionCMYK_D (row y, column x at y * 128 + x): 0 or 1. */
extern const uint8_t KmvDiffusionPattern[128 * 128];

#ifdef __cplusplus
}

// The job's diffusion record with what the line functions need besides it; the exported
// record comes first so that diffusionRec points at both.
struct DiffusionState {
    DiffusionInfo pub;
    int32_t states;      // diffusion states allocated (carry groups and error lines): planes
    int32_t bytePixels;  // one byte per output pixel (HTMethod bit 0x800)
    uint8_t byteMask[8]; // one-byte pixels: the code of each bit of the pixel, left to right
};

inline DiffusionState* DiffusionStateOf(SourceInfo* info)
{
    return reinterpret_cast<DiffusionState*>(info->diffusionRec);
}

#endif

#endif
