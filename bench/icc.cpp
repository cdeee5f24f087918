// ICC profile pairs: the A4 photographic page through ICMRGB2CMYK (the ICM form
// of sRGB to a printer CMYK profile) against Little CMS 2's cmsDoTransform on the
// same profiles (8-bit RGB to CMYK, its default optimisation), one core each;
// and the form build InitialICMForm beside cmsCreateTransform.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lcms2.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/kmv_internal.h"
#include "kmv_icc.h"
#include "photo_page.h"
#include "private_dir.h"

namespace {

using bench::kHeight;
using bench::kWidth;
using bench::Page;

const char* const kSource = "/usr/share/color/icc/sRGB.icc";
const char* const kPrinter = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// A private directory holding the pair under the names an ICM job looks for: the printer
// profile gets a gamut tag linked to its B2A1 (the output-LUT capability wants one).
struct Pair {
    // The order of these members matters: dir is a reference into scratch, so scratch has to be
    // built first. The directory and the profiles in it vanish when the Pair is destroyed, so a
    // Pair has to outlive every use of its paths.
    jomvpbench::PrivateDir scratch{"bench-icc", true};
    const std::string& dir = scratch.path();
    std::string source, printer;
    bool ok = false;

    Pair()
    {
        if (dir.empty())
            return;
        source = dir + "/EmbededRGB.icm";
        printer = dir + "/benchPl.icm";
        cmsHPROFILE s = cmsOpenProfileFromFile(kSource, "r");
        cmsHPROFILE p = cmsOpenProfileFromFile(kPrinter, "r");
        // The chain stops at the first failure, so ok is true only once both files are written.
        // The handles are closed separately below, because one may be open when the other is not.
        ok = s && p && cmsSaveProfileToFile(s, source.c_str()) && cmsLinkTag(p, cmsSigGamutTag, cmsSigBToA1Tag) &&
             cmsSaveProfileToFile(p, printer.c_str());
        if (s)
            cmsCloseProfile(s);
        if (p)
            cmsCloseProfile(p);
    }
};

void SetRate(benchmark::State& state)
{
    // One iteration is one page, 4960 x 7016 = 34,799,360 pixels, so it adds about 34.8 to the
    // counter before kIsRate divides by the elapsed time.
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_ICMRGB2CMYK(benchmark::State& state)
{
    const std::vector<uint8_t>& page = Page();
    Pair pair;
    // HTPath takes a bare pointer, so the string is static to keep its characters past this call.
    // It is assigned anew on each run, since each Pair has a new directory name.
    static std::string path;
    path = pair.dir + "/bench";
    HTSettings hs{};
    hs.HTMethod = 0x02;
    hs.HTWidth = kWidth;
    hs.HTScaleX = hs.HTScaleY = 10000;
    hs.HTMediaO = 1;
    hs.HTResolute = 12;
    hs.HTColorI = KMV_COLOR_RGB;
    hs.HTColorO = KMV_COLOR_CMYK;
    hs.HTPath = path.c_str();
    // A failed pair becomes job -1, so the test below covers both cases and StartColorConvert
    // never sees a negative job.
    const int job = pair.ok ? InitKMVCMS(&hs) : -1;
    if (job < 0 || StartColorConvert(job) < 0) {
        state.SkipWithError("ICM job not built");
        return;
    }
    SourceInfo* s = KmvJob(job);
    // The loop points pixelLine straight into the page to avoid copying input. The job's own
    // pointer is put back before EndKMVCMS, so the job does not end holding memory of the page
    // vector.
    uint8_t* ownLine = s->pixelLine;
    std::memset(s->tagLine, KMV_TAG_IMAGE, kWidth);
    std::vector<uint8_t> out(size_t(4) * kWidth * kHeight);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            s->pixelLine = const_cast<uint8_t*>(&page[3 * size_t(y) * kWidth]);
            s->curSlot = 0;
            ICMRGB2CMYK(job);
            // convLine is reused for each line, so the result is copied out, 4 x 4960 = 19,840
            // bytes, within the timed loop.
            std::memcpy(&out[4 * size_t(y) * kWidth], s->convLine, 4 * size_t(kWidth));
        }
        benchmark::DoNotOptimize(out.data());
    }
    s->pixelLine = ownLine;
    EndKMVCMS(job);
    SetRate(state);
}
BENCHMARK(BM_ICMRGB2CMYK)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Lcms2DoTransform(benchmark::State& state)
{
    const std::vector<uint8_t>& page = Page();
    Pair pair;
    cmsHPROFILE s = cmsOpenProfileFromFile(pair.source.c_str(), "r");
    cmsHPROFILE p = cmsOpenProfileFromFile(pair.printer.c_str(), "r");
    cmsHTRANSFORM x = s && p ? cmsCreateTransform(s, TYPE_RGB_8, p, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0) : nullptr;
    if (!x) {
        state.SkipWithError("lcms2 transform not built");
        return;
    }
    std::vector<uint8_t> out(size_t(4) * kWidth * kHeight);
    for (auto _ : state) {
        // The last argument counts pixels, not bytes; one line per call matches the job's
        // line-by-line work.
        for (int y = 0; y < kHeight; ++y)
            cmsDoTransform(x, &page[3 * size_t(y) * kWidth], &out[4 * size_t(y) * kWidth], kWidth);
        benchmark::DoNotOptimize(out.data());
    }
    cmsDeleteTransform(x);
    cmsCloseProfile(s);
    cmsCloseProfile(p);
    SetRate(state);
}
BENCHMARK(BM_Lcms2DoTransform)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_InitialICMForm(benchmark::State& state)
{
    Pair pair;
    const int32_t flags = 1;
    // The reader and the transform talk on standard output: it goes to /dev/null meanwhile.
    std::fflush(stdout);
    // Keeps the real standard output under a spare descriptor, to be restored after the loop.
    const int saved = dup(1);
    if (FILE* null = std::fopen("/dev/null", "w")) {
        dup2(fileno(null), 1);
        std::fclose(null);
    }
    for (auto _ : state) {
        LutTable* f = InitialICMForm(pair.printer.c_str(), pair.source.c_str(), 4, &flags);
        benchmark::DoNotOptimize(f);
        if (!f) {
            state.SkipWithError("form not built");
            // Leaves by break, not return, so that standard output is still restored below.
            break;
        }
        // Released in the timed loop, so the figure covers build and release.
        ReleaseICMForm(f);
    }
    // Text still buffered has to drain into /dev/null before descriptor 1 is switched back, or it
    // would land in the benchmark report.
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
}
BENCHMARK(BM_InitialICMForm)->Unit(benchmark::kMillisecond);

void BM_Lcms2CreateTransform(benchmark::State& state)
{
    Pair pair;
    // The profiles are opened and closed inside the loop because InitialICMForm is also given file
    // names, not open profiles.
    for (auto _ : state) {
        cmsHPROFILE s = cmsOpenProfileFromFile(pair.source.c_str(), "r");
        cmsHPROFILE p = cmsOpenProfileFromFile(pair.printer.c_str(), "r");
        cmsHTRANSFORM x = cmsCreateTransform(s, TYPE_RGB_8, p, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
        benchmark::DoNotOptimize(x);
        cmsDeleteTransform(x);
        cmsCloseProfile(s);
        cmsCloseProfile(p);
    }
}
BENCHMARK(BM_Lcms2CreateTransform)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
