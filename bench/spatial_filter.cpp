// Spatial filters over a 600-dpi A4 RGB photo (4960 x 7016), one core: the 5x5 adjust
// filter (smoothing level -100: the (1 2 2 2 1) x (1 2 2 2 1) / 64 mean) and the 5x5
// convolution of KMVCopyFilter row 0 ((16 16 64 16 16) / 128 on each axis), each through
// the filter stage of a job (window loops and line output included) and as bare line
// functions, beside OpenCV's filter2D and sepFilter2D with the same weights (one thread,
// BORDER_REPLICATE).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/kmv_internal.h"
#include "kmv_filter.h"
#include "scan_job.h"

namespace {

using bench::kHeight;
using bench::kRow;
using bench::kWidth;

// A photo-like page: smooth gradients with some texture and noise.
const std::vector<uint8_t>& Photo()
{
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> p(kRow * (kHeight + 4));
        uint32_t seed = 7;
        for (int y = 0; y < kHeight + 4; y++)
            for (int x = 0; x < kWidth; x++)
                for (int c = 0; c < 3; c++) {
                    seed = seed * 1664525u + 1013904223u;
                    const double v = 128 + 80 * std::sin(x * 0.004 + c) * std::cos(y * 0.003) +
                                     20 * std::sin(x * 0.09 + y * 0.05) + (seed >> 28);
                    p[(static_cast<size_t>(y) * kWidth + x) * 3 + c] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
                }
        return p;
    }();
    return page;
}

enum class Filter { Adjust5x5, ConvoluteRow0 };

// The filter request is pending until CreateKMVCMS takes it over.
int Job(Filter f)
{
    return bench::MakeJob(bench::RgbSettings(), [f](int) {
        return (f == Filter::Adjust5x5
                    ? StartFilterSetting(0, 0, -100, 0, 0, nullptr)
                    : StartConvolution(5, 5, const_cast<char*>(reinterpret_cast<const char*>(KMVCopyFilter[0])))) >= 0;
    });
}

void ThroughStage(benchmark::State& state, Filter f)
{
    bench::RunPageThroughJob(state, Photo().data(), [f] { return Job(f); });
}

void BM_Filter24Adjust5x5Stage(benchmark::State& state) { ThroughStage(state, Filter::Adjust5x5); }
BENCHMARK(BM_Filter24Adjust5x5Stage)->Unit(benchmark::kMillisecond);

void BM_Filter24ConvoluteRow0Stage(benchmark::State& state) { ThroughStage(state, Filter::ConvoluteRow0); }
BENCHMARK(BM_Filter24ConvoluteRow0Stage)->Unit(benchmark::kMillisecond);

// The line function alone on every line: window rows y..y+4 of the page itself.
void BareLines(benchmark::State& state, Filter f, KMVFilterLineFn fn)
{
    bench::RunWindowLines(state, Job(f), Photo().data(),
                          [fn](uint8_t* window, int job) { fn(kWidth, 5, static_cast<uint32_t>(kRow), window, job); });
}

void BM_Filter24Adjust5x5Lines(benchmark::State& state) { BareLines(state, Filter::Adjust5x5, Filter24Adjust5x5); }
BENCHMARK(BM_Filter24Adjust5x5Lines)->Unit(benchmark::kMillisecond);

void BM_Filter24ConvoluteRow0Lines(benchmark::State& state)
{
    BareLines(state, Filter::ConvoluteRow0, Filter24Convolute);
}
BENCHMARK(BM_Filter24ConvoluteRow0Lines)->Unit(benchmark::kMillisecond);

#ifdef HAVE_OPENCV
const float kAdjust[5] = {1 / 8.f, 2 / 8.f, 2 / 8.f, 2 / 8.f, 1 / 8.f};
const float kRow0[5] = {16 / 128.f, 16 / 128.f, 64 / 128.f, 16 / 128.f, 16 / 128.f};

void OpenCv(benchmark::State& state, const float* taps, bool separable)
{
    const cv::Mat axis(5, 1, CV_32F, const_cast<float*>(taps));
    if (separable)
        bench::OpenCvFilterPage(state, Photo().data(), axis, true);
    else
        bench::OpenCvFilterPage(state, Photo().data(), cv::Mat(axis * axis.t()));
}

void BM_OpenCvFilter2DAdjustWeights(benchmark::State& state) { OpenCv(state, kAdjust, false); }
BENCHMARK(BM_OpenCvFilter2DAdjustWeights)->Unit(benchmark::kMillisecond);
void BM_OpenCvSepFilter2DAdjustWeights(benchmark::State& state) { OpenCv(state, kAdjust, true); }
BENCHMARK(BM_OpenCvSepFilter2DAdjustWeights)->Unit(benchmark::kMillisecond);
void BM_OpenCvFilter2DRow0Weights(benchmark::State& state) { OpenCv(state, kRow0, false); }
BENCHMARK(BM_OpenCvFilter2DRow0Weights)->Unit(benchmark::kMillisecond);
void BM_OpenCvSepFilter2DRow0Weights(benchmark::State& state) { OpenCv(state, kRow0, true); }
BENCHMARK(BM_OpenCvSepFilter2DRow0Weights)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
