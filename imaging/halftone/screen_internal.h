/*
 * Screening state shared by the screen set-up, the line functions and the density controls.
 */
#ifndef JOMVP_SCREEN_INTERNAL_H
#define JOMVP_SCREEN_INTERNAL_H

#include "core/kmv_internal.h"
#include "kmv_halftone.h"

// The job's screen record with the line functions' working buffers behind it; the exported
// record comes first so that screenRec points at both.
struct ScreenState {
    ScreenInfo pub;
    uint8_t* thresholds;  // expanded thresholds of one channel's line: perPixel planes of stride bytes
    int32_t stride;       // width rounded up to whole 16-pixel blocks
    int32_t perPixel;     // thresholds read at one column by the chosen line function
    int32_t fromFile;     // the matrices came from a screen-table file
};

inline ScreenState* ScreenStateOf(SourceInfo* info)
{
    return reinterpret_cast<ScreenState*>(info->screenRec);
}

#endif
