// RGB to CMYK conversion of a 600-dpi A4 page (4960 x 7016 pixels) of
// photographic content: the library's DEFRGB2CMYK (tetrahedral) and
// LUTRGB2CMYK (trilinear) through a 17-node table, SPCRGB2CMYK (complement
// with full black, no table), and Little CMS 2 running the same table as a
// device link, one core each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/kmv_internal.h"
#include "photo_page.h"
#include "kmv_color.h"
#include "private_dir.h"

#if __has_include(<lcms2.h>)
#include <lcms2.h>
#define HAVE_LCMS2 1
#endif

namespace {

using bench::kHeight;
using bench::kWidth;
using bench::Page;
constexpr int kGrid = 17;

// The 17-node CMYK table in the file layout (descending: node t stands for
// level 255 - 16 t): complements with a gray-component black and a slight
// curve, like a printer table.
std::vector<uint8_t> Table()
{
    std::vector<uint8_t> t(4 * kGrid * kGrid * kGrid);
    auto level = [](int n) { return std::max(0, 255 - 16 * n); };
    for (int i = 0; i < kGrid; ++i)
        for (int j = 0; j < kGrid; ++j)
            for (int k = 0; k < kGrid; ++k) {
                const double c = 1 - level(i) / 255.0, m = 1 - level(j) / 255.0, y = 1 - level(k) / 255.0;
                const double kk = std::pow(std::min({c, m, y}), 1.4) * 0.8;
                uint8_t* e = &t[4 * ((i * kGrid + j) * kGrid + k)];
                e[0] = uint8_t(std::lround(255 * std::pow(c - kk * 0.7, 0.9) * (c > kk * 0.7)));
                e[1] = uint8_t(std::lround(255 * std::pow(std::max(0.0, m - kk * 0.7), 0.95)));
                e[2] = uint8_t(std::lround(255 * std::max(0.0, y - kk * 0.75)));
                e[3] = uint8_t(std::lround(255 * kk));
            }
    return t;
}

// A job of the library with its colour stage loaded from a table file written
// into a private directory.
struct LibraryJob {
    int job = -1;
    jomvpbench::PrivateDir scratch{"bench-color", true}; // the library's logs go here too
    const std::string& dir = scratch.path();

    explicit LibraryJob(uint32_t method = 0x04)
    {
        if (dir.empty())
            return;
        const std::vector<uint8_t> table = Table();
        std::vector<uint8_t> file(32, 0);
        file[24] = 1;
        const uint32_t end = uint32_t(32 + table.size());
        std::memcpy(&file[28], &end, 4);
        file.insert(file.end(), table.begin(), table.end());
        const std::string name = dir + "/benchlut.dat";
        if (FILE* f = std::fopen(name.c_str(), "wb")) {
            std::fwrite(file.data(), 1, file.size(), f);
            std::fclose(f);
        }
        static std::string path;
        path = dir + "/bench";
        HTSettings s{};
        s.HTMethod = method;
        s.HTWidth = kWidth;
        s.HTScaleX = s.HTScaleY = 10000;
        s.HTMediaO = 1;
        s.HTResolute = 12;
        s.HTColorI = KMV_COLOR_RGB;
        s.HTColorO = KMV_COLOR_CMYK;
        s.HTPath = path.c_str();
        job = InitKMVCMS(&s);
        const int r = job < 0 ? job : StartColorConvert(job);
        if (r < 0) {
            std::fprintf(stderr, "library job: %d\n", r);
            job = -1;
        }
    }
    ~LibraryJob()
    {
        if (job >= 0)
            EndKMVCMS(job);
    }
};

void SetRate(benchmark::State& state)
{
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// The page through a converter of the family, line by line, as the chain runs
// it (image tags).
void ConvertPage(benchmark::State& state, uint32_t method, KMVSlotFn convert)
{
    const std::vector<uint8_t>& page = Page();
    LibraryJob lib(method);
    if (lib.job < 0) {
        state.SkipWithError("library job not built");
        return;
    }
    SourceInfo* s = KmvJob(lib.job);
    if (s->slotFn[0] != convert) {
        state.SkipWithError("the family chose another converter");
        return;
    }
    uint8_t* ownLine = s->pixelLine;
    std::memset(s->tagLine, KMV_TAG_IMAGE, kWidth);
    std::vector<uint8_t> out(size_t(4) * kWidth * kHeight);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            s->pixelLine = const_cast<uint8_t*>(&page[3 * size_t(y) * kWidth]);
            s->curSlot = 0;
            convert(lib.job);
            std::memcpy(&out[4 * size_t(y) * kWidth], s->convLine, 4 * size_t(kWidth));
        }
        benchmark::DoNotOptimize(out.data());
    }
    s->pixelLine = ownLine;
    SetRate(state);
}

void BM_DEFRGB2CMYK(benchmark::State& state) { ConvertPage(state, 0x04, DEFRGB2CMYK); }
void BM_LUTRGB2CMYK(benchmark::State& state) { ConvertPage(state, 0x01, LUTRGB2CMYK); }
void BM_SPCRGB2CMYK(benchmark::State& state) { ConvertPage(state, 0x08, SPCRGB2CMYK); }
BENCHMARK(BM_DEFRGB2CMYK)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LUTRGB2CMYK)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SPCRGB2CMYK)->Unit(benchmark::kMillisecond)->MinTime(2.0);

#ifdef HAVE_LCMS2
// The same table as a device link: lcms2 grid node u stands for level 255 u / 16,
// the file's node 16 - u on each axis.
cmsHTRANSFORM LcmsTransform()
{
    const std::vector<uint8_t> t = Table();
    std::vector<cmsUInt16Number> clut(4 * kGrid * kGrid * kGrid);
    for (int i = 0; i < kGrid; ++i)
        for (int j = 0; j < kGrid; ++j)
            for (int k = 0; k < kGrid; ++k) {
                const uint8_t* e = &t[4 * (((16 - i) * kGrid + (16 - j)) * kGrid + (16 - k))];
                for (int c = 0; c < 4; ++c)
                    clut[4 * ((i * kGrid + j) * kGrid + k) + c] = cmsUInt16Number(e[c] * 257);
            }
    cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 3, 4);
    cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocCLut16bit(nullptr, kGrid, 3, 4, clut.data()));
    cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(link, 4.3);
    cmsSetDeviceClass(link, cmsSigLinkClass);
    cmsSetColorSpace(link, cmsSigRgbData);
    cmsSetPCS(link, cmsSigCmykData);
    cmsWriteTag(link, cmsSigAToB0Tag, pipe);
    cmsPipelineFree(pipe);
    cmsHTRANSFORM x = cmsCreateTransform(link, TYPE_RGB_8, nullptr, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(link);
    return x;
}

void BM_Lcms2DeviceLink(benchmark::State& state)
{
    const std::vector<uint8_t>& page = Page();
    cmsHTRANSFORM x = LcmsTransform();
    if (!x) {
        state.SkipWithError("lcms2 transform not built");
        return;
    }
    std::vector<uint8_t> out(size_t(4) * kWidth * kHeight);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y)
            cmsDoTransform(x, &page[3 * size_t(y) * kWidth], &out[4 * size_t(y) * kWidth], kWidth);
        benchmark::DoNotOptimize(out.data());
    }
    // How far the two results lie apart (the grids place their nodes slightly
    // differently: 16 t against 255 t / 16).
    LibraryJob lib;
    if (lib.job >= 0) {
        SourceInfo* s = KmvJob(lib.job);
        std::memset(s->tagLine, KMV_TAG_IMAGE, kWidth);
        double sum = 0;
        int worst = 0;
        for (int y = 0; y < kHeight; y += 97) {
            std::memcpy(s->pixelLine, &page[3 * size_t(y) * kWidth], 3 * size_t(kWidth));
            s->curSlot = 0;
            DEFRGB2CMYK(lib.job);
            for (int i = 0; i < 4 * kWidth; ++i) {
                const int d = std::abs(int(s->convLine[i]) - int(out[4 * size_t(y) * kWidth + i]));
                sum += d;
                worst = std::max(worst, d);
            }
        }
        state.counters["meanDiffToLibrary"] = sum / (4.0 * kWidth * ((kHeight + 96) / 97));
        state.counters["maxDiffToLibrary"] = worst;
    }
    cmsDeleteTransform(x);
    SetRate(state);
}
BENCHMARK(BM_Lcms2DeviceLink)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

} // namespace

BENCHMARK_MAIN();
