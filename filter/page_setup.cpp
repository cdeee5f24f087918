/*
 * Turns a raster page header into the sizes and the record a page is printed with, and refuses bad
 * pages with a ready error line, null meaning accepted. ComputePageGeometry applies the fixed
 * bounds, while CheckPrinterLimits applies the ones PrinterLimitsOf collected from the PPD.
 * MakePageHeader checks nothing itself, so it needs a geometry that ComputePageGeometry has
 * accepted.
 */
#include "page_setup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zosl {

const char* ComputePageGeometry(const cups_page_header_t& header, PageGeometry* g)
{
    *g = PageGeometry{};
    const unsigned xres = header.HWResolution[0];
    const unsigned paper = header.PageSize[0];
    if (header.cupsBitsPerPixel != 8 && header.cupsBitsPerPixel != 24)
        return "ERROR: Unsupported raster format: 8-bit gray or 24-bit RGB only.\n";
    if (xres == 0 || xres > kMaxResolution || header.HWResolution[1] == 0 ||
        header.HWResolution[1] > kMaxResolution)
        return "ERROR: Invalid page resolution.\n";
    if (paper == 0 || paper > kMaxPaperPoints || header.PageSize[1] > kMaxPaperPoints)
        return "ERROR: Invalid page size.\n";

    // The width is rounded up to a multiple of 512 and the shift absorbs the padding. For 595
    // points at 600 dpi, exact is 4958.33 and u is 4958, so width becomes 10 * 512 = 5120 and
    // mirrorShift is 190 + 5120 - 4958.33, cut to 351.
    const double exact = (paper / 72.0) * xres;
    const uint32_t u = static_cast<uint32_t>(exact);
    // Integer division first, so the base moves in whole steps: 0 at 300 dpi, 190 at 600, 380 at
    // 1200.
    const int32_t base = 190 * static_cast<int32_t>(xres / 600);
    if (u % 512 == 0) {
        g->width = u;
        g->mirrorShift = base;
    } else {
        g->width = (u / 512 + 1) * 512;
        g->mirrorShift = static_cast<int32_t>(base + g->width - exact);
    }
    g->planeLine = g->width / 8 * 2;
    g->height = header.cupsHeight;

    // No more lines than the largest paper holds at the page's resolution,
    // and raw planes (H x W bytes on a colour page) of bounded size.
    const uint64_t maxLines = static_cast<uint64_t>(kMaxPaperPoints) * header.HWResolution[1] / 72;
    // Multiplied in 64 bits so the product cannot wrap before it is compared. The default bound of
    // 1 << 30 also keeps the 32-bit sizes in MakePageHeader from overflowing.
    if (g->height > maxLines || static_cast<uint64_t>(g->height) * g->width > kMaxPlaneBytes)
        return "ERROR: Invalid page height.\n";
    const bool colour = header.cupsBitsPerPixel != 8;
    const uint64_t pixelBytes = static_cast<uint64_t>(g->width) * (colour ? 3 : 1);
    if (header.cupsBytesPerLine > 8ull * g->width)
        return "ERROR: Invalid raster line length.\n";
    // The larger of the two, so one buffer holds both the line as the raster delivers it and the
    // line padded to the full width.
    g->lineBytes = static_cast<uint32_t>(std::max<uint64_t>(pixelBytes, header.cupsBytesPerLine));
    return nullptr;
}

PrinterLimits PrinterLimitsOf(ppd_file_t* ppd)
{
    PrinterLimits limits;
    limits.papers = PpdPaperSizes(ppd);
    for (const std::string& choice : PpdChoices(ppd, "Resolution")) {
        unsigned x = 0, y = 0;
        char tail[4] = "";
        // "600x1200dpi" matches here; "600dpi" stops at the missing x and falls to the second
        // form, which uses one value for both axes. A choice that fits neither is skipped.
        if (sscanf(choice.c_str(), "%ux%u%3s", &x, &y, tail) == 3 && std::string(tail) == "dpi")
            limits.resolutions.push_back({x, y});
        else if (sscanf(choice.c_str(), "%u%3s", &x, tail) == 2 && std::string(tail) == "dpi")
            limits.resolutions.push_back({x, x});
    }
    return limits;
}

const char* CheckPrinterLimits(const PrinterLimits& limits, const cups_page_header_t& header)
{
    const unsigned xres = header.HWResolution[0];
    const unsigned yres = header.HWResolution[1];
    if (!limits.resolutions.empty() &&
        std::none_of(limits.resolutions.begin(), limits.resolutions.end(),
                     [&](const PrinterLimits::Resolution& r) { return r.x == xres && r.y == yres; }))
        return "ERROR: Invalid page resolution.\n";
    if (limits.papers.empty())
        return nullptr;
    const float width = static_cast<float>(header.PageSize[0]);
    const float length = static_cast<float>(header.PageSize[1]);
    float longest = 0;
    bool fits = false;
    for (const PpdPaper& paper : limits.papers) {
        longest = std::max(longest, paper.length);
        // Width and length must fit the same paper, and the page is not tried turned.
        fits = fits || (width <= paper.width + kPaperTolerancePoints && length <= paper.length + kPaperTolerancePoints);
    }
    if (!fits)
        return "ERROR: Invalid page size.\n";
    // Measured on the longest paper, not the one that fitted: 842 points at 600 dpi give 860 * 600
    // / 72 = 7166.67, so 7166 lines pass and 7167 do not.
    const double maxLines = (static_cast<double>(longest) + kPaperTolerancePoints) * yres / 72.0;
    if (header.cupsHeight > maxLines)
        return "ERROR: Invalid page height.\n";
    return nullptr;
}

ZoslPageHeader MakePageHeader(const cups_page_header_t& header, const PageGeometry& g, int paperCode, int mediaCode)
{
    ZoslPageHeader h{};
    const bool colour = header.cupsBitsPerPixel != 8;
    h.width = g.width;
    h.height = g.height;
    const uint32_t rawPlane = g.height * g.planeLine;
    h.rawSize = colour ? 4 * rawPlane : rawPlane;
    h.totalSize = h.rawSize;
    h.paperCode = static_cast<uint8_t>(paperCode);
    h.mediaCode = static_cast<uint8_t>(mediaCode);
    h.colour = colour ? 1 : 0;
    h.xResolution = static_cast<uint16_t>(header.HWResolution[0]);
    h.planeLength[0] = rawPlane;
    if (colour) {
        h.planeLength[1] = rawPlane;
        h.planeLength[2] = rawPlane;
        h.planeLength[3] = rawPlane;
    }
    // Points to tenths of a millimetre, rounded down: 595 * 254 / 72 = 2099.
    h.paperWidth = static_cast<uint16_t>(static_cast<uint32_t>(header.PageSize[0]) * 254u / 72u);
    h.paperHeight = static_cast<uint16_t>(static_cast<uint32_t>(header.PageSize[1]) * 254u / 72u);
    return h;
}

bool LineHasInk(const uint8_t* line, size_t n)
{
    size_t i = 0;
    // 32 bytes a step while they are all white (the loop's early exit keeps
    // compilers from vectorising a byte loop), then byte by byte.
    for (; i + 32 <= n; i += 32) {
        uint64_t w[4];
        memcpy(w, line + i, sizeof w);
        // The AND keeps all bits set only if every one of the 32 bytes is 0xFF.
        if ((w[0] & w[1] & w[2] & w[3]) != ~uint64_t{0})
            return true;
    }
    for (; i < n; ++i) {
        if (line[i] != 0xFF)
            return true;
    }
    return false;
}

}  // namespace zosl
