// The filter's job: start-up, the page loop and the job end, with every
// exit status. main() runs it with the program's page-content step.
#ifndef ZOSL_JOB_FLOW_H
#define ZOSL_JOB_FLOW_H

#include "page_content.h"

namespace zosl {

// Opens the job's raster stream for reading from its descriptor (standard
// input or the file of argument 6); null when it cannot be read.
struct RasterSource {
    void* self;
    cups_raster_t* (*open)(void* self, int fd);
};

// Runs one print job as CUPS starts the filter (argv: program, job id, user,
// title, copies, options[, file]); returns the exit status. The raster is
// read through libcups from the descriptor unless a host gives a source
// of its own (a test or fuzz target reading it from memory).
int RunFilter(int argc, char* argv[], const PageContent& content, const RasterSource* source = nullptr);

}  // namespace zosl

#endif
