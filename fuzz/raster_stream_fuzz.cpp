// libFuzzer target for the raster stream a client submits: the bytes read
// through libcups from memory, every page header through the filter's own
// validation and page set-up, and the pages it accepts rendered through the
// imaging library and written as a print job (the build caps the page size,
// so that one input costs little). The first byte chooses the job options
// (simplex or manual duplex, rotation, blank-page skipping, collated copies);
// the rest is the raster. filter_job_host.h tells what is checked.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "filter_job_host.h"
#include "filter_ppd.h"
#include "raster_fuzz_options.h"

namespace {

std::string g_ppdPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzhost::PrepareFilterHost();
    // The options the job option strings name, with the driver's model and
    // resolutions, in a PPD far shorter than the driver's (whose parsing
    // would cost more than the page), parsed once for the process.
    g_ppdPath = fuzzhost::HostTmpDir() + "/../raster.ppd";
    std::ofstream(g_ppdPath) << fuzzseed::RasterJobPpd();
    fuzzhost::KeepPpdOpen(g_ppdPath);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const char* options = fuzzseed::kRasterJobOptions[data[0] % fuzzseed::kRasterJobOptionCount];
    fuzzhost::RunCheckedJob(options, g_ppdPath, data + 1, size - 1);
    return 0;
}
