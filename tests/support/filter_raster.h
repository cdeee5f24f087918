// Test inputs for the filter: CUPS raster streams made with libcupsimage's
// raster writer.
#ifndef JOMVP_TEST_FILTER_RASTER_H
#define JOMVP_TEST_FILTER_RASTER_H

#include <cstdint>
#include <string>
#include <vector>

#include <cups/raster.h>

namespace jomvptest {

struct RasterPage {
    cups_page_header_t header;
    // Line bytes, header.cupsBytesPerLine each; missing lines are written white.
    std::vector<std::vector<uint8_t>> lines;
};

// A page header: paper in points, resolution, gray (8 bits) or RGB (24
// bits), with cupsWidth and cupsHeight from the paper size unless a height
// in lines is given.
cups_page_header_t PageHeader(unsigned widthPt, unsigned heightPt, unsigned dpi, bool colour, int heightLines = -1);

// A page of white lines; ink puts one non-white pixel on line inkLine.
RasterPage WhitePage(const cups_page_header_t& header);
RasterPage InkedPage(const cups_page_header_t& header, unsigned inkLine = 0);

// Writes the pages as a CUPS raster stream to the file (no pages: only the
// stream's sync word), uncompressed unless another write mode is given.
void WriteRaster(const std::string& path, const std::vector<RasterPage>& pages, cups_mode_t mode = CUPS_RASTER_WRITE);
// The raster bytes of the pages, through a file in dir.
std::string RasterBytes(const std::string& dir, const std::vector<RasterPage>& pages,
                        cups_mode_t mode = CUPS_RASTER_WRITE);

}  // namespace jomvptest

#endif
