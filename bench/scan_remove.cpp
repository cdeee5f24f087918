// Colour removal on a 600-dpi A4 RGB page whose background is the reference
// colour, one core, beside OpenCV's 3 x 3 Gaussian blur (the same 1-2-1 kernel)
// on the same page with one thread.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>
#include <vector>

#include "core/kmv_internal.h"
#include "kmv_remove.h"
#include "scan_job.h"

namespace {

using bench::kHeight;
using bench::kWidth;

// Form paper of (200, 150, 100) with sensor noise, and black print on it.
const std::vector<uint8_t>& Page()
{
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 3);
        std::mt19937 rng(3);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                uint8_t* px = &p[(size_t(y) * kWidth + x) * 3];
                const bool ink = (y / 40) % 3 == 0 && (x / 12) % 4 != 0 && (y % 40) < 20;
                const unsigned n = rng();
                px[0] = ink ? 20 : uint8_t(198 + n % 5);
                px[1] = ink ? 20 : uint8_t(148 + (n >> 8) % 5);
                px[2] = ink ? 20 : uint8_t(98 + (n >> 16) % 5);
            }
        return p;
    }();
    return page;
}

void SetPixels(benchmark::State& state)
{
    state.counters["MP/s"] =
        benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ColorRemoveRGB24(benchmark::State& state)
{
    const int job = bench::MakeJob(bench::RgbSettings(),
                                   [](int j) { return StartColorRemoveJob(j, 3200, 2400, 1600, 20) == j; });
    if (job < 0) {
        state.SkipWithError("colour removal not set up");
        return;
    }
    const auto& page = Page();
    const int rowBytes = kWidth * 3;
    SourceInfo* info = KmvJob(job);
    for (auto _ : state) {
        // The page's rows are consecutive: each window is three of them.
        for (int y = 1; y < kHeight - 1; y++)
            ColorRemoveRGB24(kWidth, 3, rowBytes, const_cast<uint8_t*>(&page[size_t(y - 1) * rowBytes]), job);
        benchmark::DoNotOptimize(info->pixelLine[0]);
    }
    SetPixels(state);
    EndKMVCMS(job);
}

void BM_GaussianBlur3x3(benchmark::State& state)
{
    cv::setNumThreads(1);
    const auto& page = Page();
    const cv::Mat src(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(page.data()));
    cv::Mat dst(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        cv::GaussianBlur(src, dst, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
    }
    SetPixels(state);
}

} // namespace

BENCHMARK(BM_ColorRemoveRGB24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussianBlur3x3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
