// Page rendering through the imaging library: four library jobs per page,
// one per line phase (raster line i goes to job i mod 4 as its line i div 4),
// each driven by the render thread of its line slot; the jobs hand their
// output lines back through callbacks that scatter them into the page's
// 2-bit planes, top-down or, on a rotated page, bottom-up. Then the planes
// are compressed (plane_compress.h).
#ifndef ZOSL_PAGE_RENDER_H
#define ZOSL_PAGE_RENDER_H

#include <cstdint>

#include "imaging_binding.h"
#include "page_content.h"

namespace zosl {

// Job 0's settings record of a page, callbacks left null. htPath is the
// colour data set path to give the library (or null).
void BuildJobSettings(const PageSetup& page, const char* htPath, HTSettings* settings);
// The page's colour-adjust record, from its option values.
void BuildAdjustSet(const PageOptionValues& options, AdjustSetRecord* record);

// The mirrored line of a rotated page: with n = width - mirrorShift, output
// pixel j is input pixel n - j for j < n; the other pixels, and input pixels
// at or beyond width, are white. out holds width pixels.
void MirrorLine(const uint8_t* in, uint8_t* out, uint32_t width, int32_t mirrorShift, int bytesPerPixel);

// The content step of the program: loads the library into *library at
// start-up (unless it already holds one, which a host may have bound
// itself) and renders and compresses every page through it.
PageContent LibraryPageContent(ImagingLibrary* library);

}  // namespace zosl

#endif
