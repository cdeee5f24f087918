// libFuzzer target for the library's settings file "SolvaneTempSetting.txt":
// the input is written as that file under the private root and read by the
// reader in each of its modes, then by its users: the job creation, the colour
// tables' override and under-colour removal, and the screens' density curves
// of the printer driver's colour page job (built-in tables and screens). The
// job is run when the reader found a switch that changes it; without one it
// is the job of no settings file, which only slows the run down.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "file_fuzz_env.h"
#include "kmv_halftone.h"

using namespace fuzzenv;

namespace {

std::string settingsFile;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::filesystem::create_directories(Dir() + "usr/lib");
    settingsFile = Dir() + "usr/lib/SolvaneTempSetting.txt";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!WriteInput(settingsFile, data, size))
        return 0;
    TrimLogs();
    // The curve values in a block of their own size, so a write past it is caught.
    std::vector<int> values(16);
    int found[6];
    for (int mode = 0; mode <= 5; ++mode)
        found[mode] = VerifySettingFile(mode, values.data());
    VerifySettingFile(2, nullptr);
    // Inspection and SaveFile switch at 1, the density curves at TrcType 1 or 2, the colour tables at any value.
    if (found[1] != 1 && found[3] != 1 && found[2] != 1 && found[2] != 2 && found[4] == 0)
        return 0;

    HTSettings settings = JobSettings(0x44, KMV_COLOR_RGB, KMV_COLOR_CMYK, nullptr);
    settings.HTMediaI = size % 5;
    RunJob(settings, 0, 1, [](int job) {
        const signed char adj[12] = {0, 1, -1, 2, 0, 0, 3, -3, 0, 0, 0, 5};
        UpdateScreenTonerTRC(job, 0, adj);
    });
    return 0;
}
