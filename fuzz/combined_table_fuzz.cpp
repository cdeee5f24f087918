// libFuzzer target for the combined table file (colour tables followed by the
// screen directory): the input is written as that file of a private data
// directory, and the printer driver's colour or gray page job is built from it
// as the filter builds it (colour tables and screens from the one file), its
// density adjusted, two lines converted and screened. Input bytes 0 to 19, in
// the header bytes the library does not read, choose colour or gray, the image
// type (the selector of tables and screens), toner save, the screening
// parameters and the density steps.
#include <cstdint>
#include <string>

#include "file_fuzz_env.h"

using namespace fuzzenv;

namespace {

std::string htPath, combined;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    htPath = Dir() + "jomvp3m";
    combined = htPath + "lut.dat";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!WriteInput(combined, data, size))
        return 0;
    const bool colour = !(Param(data, size, 0) & 1);
    HTSettings settings = JobSettings(0x44, colour ? KMV_COLOR_RGB : KMV_COLOR_GRAY,
                                      colour ? KMV_COLOR_CMYK : KMV_COLOR_KEY, htPath.c_str());
    settings.HTMediaI = Param(data, size, 1) % 6;
    if (!colour) {
        settings.HTLevels = 2;
        settings.HTFormat = 0;
    }
    if (Param(data, size, 3) & 1)
        ScreeningFromInput(settings, data, size);
    RunJob(settings, Param(data, size, 2) % 4, 2, [&](int job) { DensityFromInput(job, data, size); });
    TrimLogs();
    return 0;
}
