// The geometry of a page and its page header record, from the raster page
// header and the job options.
#ifndef ZOSL_PAGE_SETUP_H
#define ZOSL_PAGE_SETUP_H

#include <cstdint>
#include <vector>

#include <cups/raster.h>

#include "cups_api.h"

#include "zosl_output.h"

namespace zosl {

struct PageGeometry {
    uint32_t width;        // W: pixels of every job and plane line, a multiple of 512
    int32_t mirrorShift;   // MirrorShift: pixels
    uint32_t planeLine;    // L: bytes of a 2-bit plane line
    uint32_t height;       // H: lines
    uint32_t lineBytes;    // bytes of a raster line buffer
};

// Largest resolution and paper side the filter takes; beyond them a page
// header is refused rather than turned into unbounded buffers. A build may
// lower the paper side and the plane data (the fuzz targets do, so that one
// page costs little to render).
#ifndef ZOSL_MAX_PAPER_POINTS
#define ZOSL_MAX_PAPER_POINTS 3600
#endif
#ifndef ZOSL_MAX_PLANE_BYTES
#define ZOSL_MAX_PLANE_BYTES (1ull << 30)
#endif
constexpr unsigned kMaxResolution = 2400;
constexpr unsigned kMaxPaperPoints = ZOSL_MAX_PAPER_POINTS;
// Largest raw plane data of a colour page (H x W bytes, four 2-bit planes).
constexpr uint64_t kMaxPlaneBytes = ZOSL_MAX_PLANE_BYTES;

// Fills the geometry of a page. Returns null, or the reason why the page
// header cannot be printed (not 8 or 24 bits a pixel, zero or too large
// resolution, paper size, height or line length).
const char* ComputePageGeometry(const cups_page_header_t& header, PageGeometry* geometry);

// What the printer of the PPD can print: its paper sizes and the
// resolutions it offers (none listed: only the fixed bounds above apply).
struct PrinterLimits {
    std::vector<PpdPaper> papers;
    struct Resolution {
        unsigned x, y;
    };
    std::vector<Resolution> resolutions;
};

// Slack in points by which a page may exceed a paper of the PPD (rounding
// of the page size by the programs before the filter).
constexpr float kPaperTolerancePoints = 18.0f;

// The papers and the Resolution choices ("600dpi", "600x1200dpi") of the PPD.
PrinterLimits PrinterLimitsOf(ppd_file_t* ppd);

// Null when the page fits one paper of the PPD (within the tolerance), its
// lines fit the longest paper at its resolution, and its resolution is one
// the PPD offers; else the "ERROR: ..." line that refuses it.
const char* CheckPrinterLimits(const PrinterLimits& limits, const cups_page_header_t& header);

// The page header record of a page before compression: geometry, codes,
// paper size in 0.1 mm, and the raw sizes in place of the plane lengths.
ZoslPageHeader MakePageHeader(const cups_page_header_t& header, const PageGeometry& geometry, int paperCode,
                              int mediaCode);

// Whether the first n bytes of a raster line carry any ink (a byte below
// 0xFF).
bool LineHasInk(const uint8_t* line, size_t n);

}  // namespace zosl

#endif
