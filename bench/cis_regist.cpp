// Scanner front end over a 600-dpi A4 RGB page (4960 x 7016), one core: the CIS
// registration filter Regist24DefaultCIS (15 chips, five vertical taps) and the chip-gap
// fill CisGap24NormalN (gap 2), beside OpenCV's filter2D with the same five vertical taps
// (one thread, BORDER_REPLICATE) and a memcpy of the page.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/kmv_internal.h"
#include "scan/cis_regist.h"
#include "scan_job.h"

namespace {

using bench::kHeight;
using bench::kRow;
using bench::kWidth;
constexpr int kChipWidth = 432;

// Four rows more than the page, for the windows of its last lines.
const std::vector<uint8_t>& Page()
{
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> p(kRow * (kHeight + 4));
        uint32_t seed = 99;
        for (size_t i = 0; i < p.size(); i++) {
            seed = seed * 1664525u + 1013904223u;
            p[i] = static_cast<uint8_t>((i / 3 % 251) + (seed >> 28));
        }
        return p;
    }();
    return page;
}

// Per-chip offsets within the Distance2Filter range, 15 chips.
std::vector<int16_t> ChipTable()
{
    std::vector<int16_t> t(45);
    for (int i = 0; i < 45; i++)
        t[i] = static_cast<int16_t>((i * 37) % 161 - 80);
    return t;
}

int Job(int cisMode, int gap, int registMode)
{
    return bench::MakeJob(bench::RgbSettings(), [&](int job) {
        static std::vector<int16_t> table = ChipTable();
        return StartCisInfoJob(job, cisMode, gap, 0, kChipWidth, registMode, 5, table.data()) == job;
    });
}

// The registration filter on every line of the page: window rows y..y+4 of the page itself.
void BM_Regist24DefaultCIS(benchmark::State& state)
{
    bench::RunWindowLines(state, Job(3, 0, 3), Page().data(), [](uint8_t* window, int job) {
        Regist24DefaultCIS(kWidth, 5, static_cast<int>(kRow), window, job);
    });
}
BENCHMARK(BM_Regist24DefaultCIS)->Unit(benchmark::kMillisecond);

// The whole registration stage through KMVCMS (window loops and line output included).
void BM_RegistStageThroughJob(benchmark::State& state)
{
    bench::RunPageThroughJob(state, Page().data(), [] { return Job(3, 0, 3); });
}
BENCHMARK(BM_RegistStageThroughJob)->Unit(benchmark::kMillisecond);

// The widening gap fill (gap 2 every 432 pixels, then resampling) on every line.
void BM_CisGap24NormalN(benchmark::State& state)
{
    const int job = Job(1, 2, 0);
    if (job < 0) {
        state.SkipWithError("job set-up failed");
        return;
    }
    SourceInfo* info = KmvJob(job);
    const std::vector<uint8_t>& page = Page();
    for (auto _ : state) {
        for (int y = 0; y < kHeight; y++) {
            memcpy(info->pixelLine, page.data() + y * kRow, kRow);
            info->curSlot = 0;
            CisGap24NormalN(job);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRow * kHeight);
    EndKMVCMS(job);
}
BENCHMARK(BM_CisGap24NormalN)->Unit(benchmark::kMillisecond);

void BM_MemcpyPage(benchmark::State& state)
{
    const std::vector<uint8_t>& page = Page();
    std::vector<uint8_t> out(kRow * kHeight);
    for (auto _ : state) {
        memcpy(out.data(), page.data(), out.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * out.size());
}
BENCHMARK(BM_MemcpyPage)->Unit(benchmark::kMillisecond);

#ifdef HAVE_OPENCV
// The same five vertical taps (as weights of 1/64) with OpenCV, one thread.
void BM_OpenCvFilter2DFiveTaps(benchmark::State& state)
{
    const cv::Mat kernel = (cv::Mat_<float>(5, 1) << 0.f, 20.f / 64, 44.f / 64, 0.f, 0.f);
    bench::OpenCvFilterPage(state, Page().data(), kernel);
}
BENCHMARK(BM_OpenCvFilter2DFiveTaps)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
