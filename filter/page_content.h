// The page-content step of the page loop: what turns the raster lines of a
// page into its compressed planes. The job flow reads the lines, decides
// blank pages and writes the records; a PageContent renders and compresses.
#ifndef ZOSL_PAGE_CONTENT_H
#define ZOSL_PAGE_CONTENT_H

#include <cstdint>

#include "cups_api.h"
#include "options.h"
#include "page_setup.h"
#include "zosl_output.h"

namespace zosl {

struct PageSetup {
    const cups_page_header_t* header;
    ppd_file_t* ppd;
    const PageGeometry* geometry;
    const PageOptionValues* options;
    bool colour;
    bool rotated;
    int pageNumber;
    // Every raster line of the page is handed to renderLine where it lies,
    // line i at i * cupsBytesPerLine from the first, and stays there until
    // linesDone has counted it: the content need not copy the lines, nor
    // have buffers to read them into.
    bool linesInPlace;
};

struct PageContent {
    void* self;
    // Sets up the rendering of a page. 0, or the exit status of the filter
    // with *error set to an "ERROR: ..." line for standard error (or left
    // null for none).
    int (*begin)(void* self, const PageSetup& page, const char** error);
    // Renders raster line lineNumber, held in the buffer of line slot
    // lineNumber mod 4; the buffer is reused for the slot's next line once
    // this returns.
    void (*renderLine)(void* self, int slot, const uint8_t* line, uint32_t lineNumber);
    // After the last line of the page: the rendering is complete.
    void (*finish)(void* self);
    // Compresses the rendered planes: sets the plane lengths in the record
    // and points planes[0..3] at the compressed data (planes 1 to 3 only on
    // a colour page; the flow sums the total). 0, or an exit status as for
    // begin.
    int (*compress)(void* self, ZoslPageHeader* record, const uint8_t* planes[4], const char** error);
    // Releases the page's buffers.
    void (*release)(void* self);
    // At start-up, once the raster input is open: loads what the step
    // needs. 0, or the exit status with *error set as for begin. May be null.
    int (*load)(void* self, const char** error);
    // At the end of the job. May be null.
    void (*unload)(void* self);
    // Where raster line lineNumber (slot lineNumber mod 4) is to be read,
    // so that renderLine need not copy it: a buffer of the page's line
    // bytes, white beyond what the raster gives. May be null: the flow reads
    // into buffers of its own.
    uint8_t* (*lineBuffer)(void* self, int slot, uint32_t lineNumber);
    // Where raster lines lineNumber and on are to be read at once: room for
    // up to *count lines of bpl bytes each, one after another; *count is
    // lowered to the lines it takes. Each is then given to renderLine in
    // order, from where it lies. Null when the lines are to be read one by
    // one. May be null.
    uint8_t* (*lineRun)(void* self, uint32_t lineNumber, uint32_t bpl, uint32_t* count);
    // The raster lines from the top of the page that the content reads no
    // more: all below the number returned have been rendered. May be null:
    // the lines are then not handed over in place.
    uint32_t (*linesDone)(void* self);
};


}  // namespace zosl

#endif
