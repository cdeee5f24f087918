// Descreen over a 600-dpi A4 RGB page (4960 x 7016) through the stage, one core, beside
// OpenCV peers (one thread): mode 4 (down-scale to 300 dpi, Descreen24Smooth5, up-scale)
// beside resize INTER_AREA to half, GaussianBlur 5x5 and INTER_LINEAR back; mode 12 (YCC,
// Descreen24PcCopy5, RGB) beside filter2D with a 5x5 kernel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/kmv_internal.h"
#include "scan_job.h"

namespace {

using bench::kHeight;
using bench::kRow;
using bench::kWidth;

// A printed photo: smooth fields under a 150-lpi dot screen.
const std::vector<uint8_t>& Page()
{
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> p(kRow * kHeight);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                const int tone = (x / 37 + y / 53) % 200 + 30;
                const bool dot = ((x % 4) + (y % 4)) * 32 < tone;
                for (int c = 0; c < 3; c++)
                    p[(size_t(y) * kWidth + x) * 3 + c] = static_cast<uint8_t>(dot ? 40 + c * 20 : 230 - c * 10);
            }
        return p;
    }();
    return page;
}

void RunStage(benchmark::State& state, int mode)
{
    bench::RunPageThroughJob(state, Page().data(), [mode] {
        HTSettings s = bench::RgbSettings();
        s.HTMethod = KMV_METHOD_DESCREEN;
        s.HTDescreen = mode;
        return bench::MakeJob(s);
    });
}

void BM_DescreenMode4Scaled(benchmark::State& state) { RunStage(state, 4); }
BENCHMARK(BM_DescreenMode4Scaled)->Unit(benchmark::kMillisecond);

void BM_DescreenMode12PcCopy5(benchmark::State& state) { RunStage(state, 12); }
BENCHMARK(BM_DescreenMode12PcCopy5)->Unit(benchmark::kMillisecond);

#ifdef HAVE_OPENCV
void BM_OpenCvAreaGaussianLinear(benchmark::State& state)
{
    cv::setNumThreads(1);
    cv::Mat src(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(Page().data()));
    cv::Mat half, blurred, back;
    for (auto _ : state) {
        cv::resize(src, half, cv::Size(kWidth / 2, kHeight / 2), 0, 0, cv::INTER_AREA);
        cv::GaussianBlur(half, blurred, cv::Size(5, 5), 0, 0, cv::BORDER_REPLICATE);
        cv::resize(blurred, back, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(back.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRow * kHeight);
}
BENCHMARK(BM_OpenCvAreaGaussianLinear)->Unit(benchmark::kMillisecond);

void BM_OpenCvFilter2D5x5(benchmark::State& state)
{
    cv::Mat kernel(5, 5, CV_32F);
    const float w[5] = {3, 8, 14, 8, 3};
    for (int r = 0; r < 5; r++)
        for (int c = 0; c < 5; c++)
            kernel.at<float>(r, c) = w[r] * w[c] / (36.f * 36.f);
    bench::OpenCvFilterPage(state, Page().data(), kernel);
}
BENCHMARK(BM_OpenCvFilter2D5x5)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
