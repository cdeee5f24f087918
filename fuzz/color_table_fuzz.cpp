// libFuzzer target for the colour table files (DLUT): the input is written as
// the combined table file of a private data directory (and as its "Gamma.LUT")
// and read by the colour stage's set-up, 3D tables for CMYK, CMY, RGB and Lab
// jobs, 1D tables for 8- and 16-bit jobs; the job's converter then runs on one
// line with the tables read. Bytes 0 to 3 of the input, in the 24 header bytes
// the library does not read, choose the job, its image type (the selector),
// its toner-save level and whether the settings file asks for its colour tables.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/kmv_internal.h"
#include "file_fuzz_env.h"
#include "kmv_color.h"

using namespace fuzzenv;

namespace {

struct JobKind {
    uint32_t method; // colour family: 1 tables, 4 default formulas
    uint8_t in, out;
    int mediaO;
    bool oneD; // the job reads "Gamma.LUT" (1D tables), else the combined file
};

const JobKind kJobs[] = {
    {0x04, KMV_COLOR_RGB, KMV_COLOR_CMYK, 1, false},  // the printer driver's colour page
    {0x01, KMV_COLOR_RGB, KMV_COLOR_CMYK, 1, false},  // trilinear lookup
    {0x01, KMV_COLOR_RGB, KMV_COLOR_CMY, 1, false},
    {0x04, KMV_COLOR_RGB, KMV_COLOR_RGB, 1, false},
    {0x04, KMV_COLOR_GRAY, KMV_COLOR_CMYK, 1, false},
    {0x01, KMV_COLOR_RGB, KMV_COLOR_CMYK, 5, false},  // glossy: the PCS converter on CMYK output
    {0x01, KMV_COLOR_RGB, KMV_COLOR_LAB, 1, false},   // RGB to PCS
    {0x01, KMV_COLOR_GRAY, KMV_COLOR_GRAY, 1, true},  // 8-bit 1D
    {0x01, KMV_COLOR_RGB, KMV_COLOR_RGB, 7, true},
    {0x01, KMV_COLOR_GRAY16, KMV_COLOR_GRAY16, 1, true}, // 16-bit 1D
    {0x01, KMV_COLOR_RGB16, KMV_COLOR_RGB16, 1, true},
};
constexpr size_t kJobCount = sizeof kJobs / sizeof kJobs[0];

std::string dataDir, htPath, combined, gamma, settingsRoot;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dataDir = Dir() + "dlut/";
    htPath = dataDir + "jomvp3m";
    combined = htPath + "lut.dat";
    gamma = dataDir + "Gamma.LUT";
    // A second root whose settings file sets "ColorTable".
    settingsRoot = Dir() + "set";
    const std::string lib = settingsRoot + "/usr/lib/";
    for (const std::string& d : {dataDir, settingsRoot + "/", settingsRoot + "/usr/", lib})
        std::filesystem::create_directory(d);
    const char text[] = "ColorTable:1\n";
    return WriteInput(lib + "SolvaneTempSetting.txt", reinterpret_cast<const uint8_t*>(text), sizeof text - 1)
               ? 0
               : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const JobKind& kind = kJobs[Param(data, size, 0) % kJobCount];
    if (!WriteInput(kind.oneD ? gamma : combined, data, size))
        return 0;
    const int mediaI = Param(data, size, 1) % 6;
    const int tonerSave = Param(data, size, 2) % 4;
    setenv("JOMVP_ROOT", Param(data, size, 3) & 1 ? settingsRoot.c_str() : Dir().c_str(), 1);

    HTSettings settings = JobSettings(kind.method, kind.in, kind.out, htPath.c_str());
    settings.HTMediaI = mediaI;
    settings.HTMediaO = kind.mediaO;
    const int job = InitKMVCMS(&settings);
    if (job < 0)
        __builtin_trap(); // every job of the list is valid
    if (tonerSave)
        UpdateHaldenTonerSave(job, tonerSave);
    if (StartColorConvert(job) >= 0) {
        SourceInfo* s = KmvJob(job);
        const auto* table = static_cast<const LutTable*>(s->colorConvertRec->table);
        if (!kind.oneD && (!table || (table->gridPoints != 9 && table->gridPoints != 17)))
            __builtin_trap(); // a 3D job always gets a 9- or 17-point table, from the file or built in
        for (int i = 0; i < s->lineBytes; ++i)
            s->pixelLine[i] = static_cast<uint8_t>(37 * i + 11);
        for (int i = 0; i < settings.HTWidth; ++i)
            s->tagLine[i] = static_cast<uint8_t>(i % 4);
        s->curSlot = 0;
        s->slotFn[0](job);
        if (!kind.oneD) {
            uint8_t out[4];
            const uint8_t tags[2] = {KMV_TAG_IMAGE, KMV_TAG_TEXT};
            for (const uint8_t& tag : tags)
                for (int v : {0, 7, 128, 255})
                    LUTCubicCMYK(v, 255 - v, v / 2, out, &tag, job);
        }
    }
    UpdateHaldenTonerSave(job, 4);
    EndKMVCMS(job);
    TrimLogs();
    return 0;
}
