/*
 * Screening state shared by the screen set-up, the line functions and the density controls.
 */
#ifndef JOMVP_SCREEN_INTERNAL_H
#define JOMVP_SCREEN_INTERNAL_H

#include "core/kmv_internal.h"
#include "kmv_halftone.h"

struct ScreenRowCache;

// The job's screen record with the line functions' working buffers behind it; the exported
// record comes first so that screenRec points at both.
struct ScreenState {
    ScreenInfo pub;
    uint8_t* thresholds;  // thresholds of one channel's line: four planes of stride bytes
    int32_t stride;       // the line in whole 16-pixel blocks, or a tile row and its repeat
    int32_t fromFile;     // the matrices came from a screen-table file
    ScreenRowCache* rows; // tile rows laid out for the two-bit kernels, or null
};

// The two-bit kernels' layout of the tile rows met so far (NewScreenRowCache in
// screen_lines.cpp): null when the tiles are too wide to keep, or out of memory, and the
// line functions then lay out every line's row again.
ScreenRowCache* NewScreenRowCache(int channels, int widest);
void FreeScreenRowCache(ScreenRowCache* cache);

// Gray or key output: one channel, screened with the black matrix and written as black.
inline bool SingleChannelCode(int code)
{
    return code == KMV_COLOR_GRAY || code == KMV_COLOR_KEY;
}

inline ScreenState* ScreenStateOf(SourceInfo* info)
{
    return reinterpret_cast<ScreenState*>(info->screenRec);
}

#endif
