// libFuzzer target for the job options: the option string of argument 5 and
// the PPD text, through the filter's option reading (marking, the settings
// log, duplex mode, every page's option parsers) and a small job of a gray
// and a colour page rendered with what was read. An input is the option
// string, a NUL byte and the PPD text (no NUL: all PPD, no options); the PPD
// goes to a memory file. filter_job_host.h tells what is checked.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "filter_job_host.h"
#include "filter_raster.h"

namespace {

int g_ppdFile = -1;
std::string g_ppdPath;
std::string g_raster;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzhost::PrepareFilterHost();
    g_ppdFile = memfd_create("fuzz.ppd", MFD_CLOEXEC);
    if (g_ppdFile < 0) {
        perror("memfd_create");
        return 1;
    }
    g_ppdPath = "/proc/self/fd/" + std::to_string(g_ppdFile);
    // Half an inch square at 600 dpi, four lines a page, two copies.
    std::vector<jomvptest::RasterPage> pages;
    for (bool colour : {false, true}) {
        cups_page_header_t header = jomvptest::PageHeader(36, 36, 600, colour, 4);
        header.NumCopies = 2;
        pages.push_back(jomvptest::InkedPage(header, 1));
    }
    g_raster = jomvptest::RasterBytes(fuzzhost::HostTmpDir(), pages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = memchr(data, 0, size);
    const size_t split = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : 0;
    const std::string options(text, split);
    const size_t ppdAt = nul ? split + 1 : 0;
    if (ftruncate(g_ppdFile, 0) != 0 ||
        pwrite(g_ppdFile, data + ppdAt, size - ppdAt, 0) != static_cast<ssize_t>(size - ppdAt))
        return 0;
    fuzzhost::RunCheckedJob(options, g_ppdPath, reinterpret_cast<const uint8_t*>(g_raster.data()), g_raster.size());
    return 0;
}
