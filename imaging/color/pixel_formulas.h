// Whole-line forms of the one-pixel formulas, for stages that convert every pixel of a line.
#ifndef JOMVP_PIXEL_FORMULAS_H
#define JOMVP_PIXEL_FORMULAS_H

#include <cstdint>

// pixels RGB pixels of line to luma and colour differences in place, as RGB2YUV.
void KmvRGB2YUVLine(uint8_t* line, int pixels);
// pixels luma and colour-difference pixels of line back to RGB in place, as YUV2RGB.
void KmvYUV2RGBLine(uint8_t* line, int pixels);

#endif
