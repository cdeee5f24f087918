// libFuzzer target for the screen-table file "Screen.dat": the input is
// written as that file of a private data directory and read by the screen
// set-up of a screening job (CMYK, six-colour, gray or black-only output, its
// halftone bits, levels, plane layout and screen type from input bytes 0 to 7,
// in the header bytes the library does not read); the density adjustment then
// rewrites the matrices read (steps from bytes 8 to 19) and two lines are screened.
#include <cstdint>
#include <string>

#include "file_fuzz_env.h"

using namespace fuzzenv;

namespace {

std::string htPath, screenFile;

const uint8_t kOutputs[] = {KMV_COLOR_CMYK, KMV_COLOR_CMYKCM, KMV_COLOR_KEY, KMV_COLOR_GRAY, KMV_COLOR_CMYKCMY};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    htPath = Dir() + "jomvp3m";
    screenFile = Dir() + "Screen.dat";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!WriteInput(screenFile, data, size))
        return 0;
    const uint8_t out = kOutputs[Param(data, size, 0) % sizeof kOutputs];
    // No colour conversion: the samples come in in the output's code.
    HTSettings settings = JobSettings(0x40, out, out, htPath.c_str());
    ScreeningFromInput(settings, data, size);
    RunJob(settings, 0, 2, [&](int job) { DensityFromInput(job, data, size); });
    TrimLogs();
    return 0;
}
