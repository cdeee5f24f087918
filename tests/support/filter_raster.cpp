/*
 * Makes test pages in memory and turns them into CUPS raster streams. A header is built first and
 * fixes the line count and line length; the page helpers fill lines to match it, and the writer
 * sends header and lines through libcupsimage into a file. The byte-string form goes through the
 * same writer and a temporary file.
 */
#include "filter_raster.h"

#include "test_files.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace jomvptest {

cups_page_header_t PageHeader(unsigned widthPt, unsigned heightPt, unsigned dpi, bool colour, int heightLines)
{
    cups_page_header_t h;
    memset(&h, 0, sizeof h);
    strcpy(h.MediaClass, "PwgRaster");
    h.HWResolution[0] = dpi;
    h.HWResolution[1] = dpi;
    h.PageSize[0] = widthPt;
    h.PageSize[1] = heightPt;
    h.ImagingBoundingBox[2] = widthPt;
    h.ImagingBoundingBox[3] = heightPt;
    h.NumCopies = 1;
    // Whole-number division drops the part pixel: 595 points at 600 dpi give 357000 / 72 = 4958
    // pixels.
    h.cupsWidth = widthPt * dpi / 72;
    // A height of 0 is kept and makes a page without lines; a negative one means the height
    // follows from the paper.
    h.cupsHeight = heightLines >= 0 ? static_cast<unsigned>(heightLines) : heightPt * dpi / 72;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = colour ? 24 : 8;
    h.cupsBytesPerLine = h.cupsWidth * (colour ? 3 : 1);
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = colour ? CUPS_CSPACE_RGB : CUPS_CSPACE_SW;
    return h;
}

RasterPage WhitePage(const cups_page_header_t& header)
{
    RasterPage page{header, {}};
    page.lines.assign(header.cupsHeight, std::vector<uint8_t>(header.cupsBytesPerLine, 0xFF));
    return page;
}

RasterPage InkedPage(const cups_page_header_t& header, unsigned inkLine)
{
    RasterPage page = WhitePage(header);
    // An ink line past the end leaves the page white. On an RGB page just the first byte changes,
    // so the pixel becomes 00 FF FF.
    if (inkLine < page.lines.size() && !page.lines[inkLine].empty())
        page.lines[inkLine][0] = 0x00;
    return page;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void WriteRaster(const std::string& path, const std::vector<RasterPage>& pages, cups_mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    cups_raster_t* raster = cupsRasterOpen(fd, mode);
    if (!raster)
        throw std::runtime_error("cupsRasterOpen failed");
    for (const RasterPage& page : pages) {
        cups_page_header_t header = page.header;
        cupsRasterWriteHeader(raster, &header);
        std::vector<uint8_t> white(header.cupsBytesPerLine, 0xFF);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            std::vector<uint8_t> line = y < page.lines.size() ? page.lines[y] : white;
            // Short lines are padded with white and long ones cut, so the stream stays in step
            // with the header's line length.
            line.resize(header.cupsBytesPerLine, 0xFF);
            if (!line.empty())
                cupsRasterWritePixels(raster, line.data(), static_cast<unsigned>(line.size()));
        }
    }
    // Closing the raster stream leaves the descriptor open, so it is closed separately afterwards.
    cupsRasterClose(raster);
    close(fd);
}
#pragma GCC diagnostic pop

std::string RasterBytes(const std::string& dir, const std::vector<RasterPage>& pages, cups_mode_t mode)
{
    std::string path = dir + "/raster-bytes.ras";
    WriteRaster(path, pages, mode);
    std::string bytes = ReadFile(path);
    unlink(path.c_str());
    return bytes;
}

}  // namespace jomvptest
