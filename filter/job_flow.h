// The filter's job: start-up, the page loop and the job end, with every
// exit status. main() runs it with the program's page-content step.
#ifndef ZOSL_JOB_FLOW_H
#define ZOSL_JOB_FLOW_H

#include "page_content.h"

namespace zosl {

// Runs one print job as CUPS starts the filter (argv: program, job id, user,
// title, copies, options[, file]); returns the exit status.
int RunFilter(int argc, char* argv[], const PageContent& content);

}  // namespace zosl

#endif
