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

#if __has_include(<opencv2/imgproc.hpp>)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#define HAVE_OPENCV 1
#endif

namespace {

constexpr int kWidth = 4960, kHeight = 7016;
constexpr size_t kRow = size_t(3) * kWidth;

uint8_t* GetBuffer()
{
    static std::vector<uint8_t> line(kRow * 2 + 64);
    return line.data();
}
void PutLine(int, int, int, int) {}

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

int Job(Filter f)
{
    HTSettings s{};
    s.GetLineBuffer = GetBuffer;
    s.PutLine = PutLine;
    s.HTWidth = kWidth;
    s.HTScaleX = s.HTScaleY = 10000;
    s.HTMediaI = s.HTMediaO = 1;
    s.HTResolute = 12;
    s.HTColorI = s.HTColorO = KMV_COLOR_RGB;
    s.HTQualityX = 2;
    s.HTLevels = 2222;
    s.HTFormat = 2;
    const int job = InitKMVCMS(&s);
    const int r = f == Filter::Adjust5x5
                      ? StartFilterSetting(0, 0, -100, 0, 0, nullptr)
                      : StartConvolution(5, 5, const_cast<char*>(reinterpret_cast<const char*>(KMVCopyFilter[0])));
    if (job < 0 || r < 0 || CreateKMVCMS(job) != job) {
        EndKMVCMS(job);
        return -1;
    }
    return job;
}

void ThroughStage(benchmark::State& state, Filter f)
{
    const std::vector<uint8_t>& page = Photo();
    for (auto _ : state) {
        const int job = Job(f);
        if (job < 0) {
            state.SkipWithError("job set-up failed");
            return;
        }
        for (int y = 0; y < kHeight; y++)
            KMVCMS(job, const_cast<uint8_t*>(page.data()) + y * kRow, nullptr, 1, y);
        CloseKMVCMS(0, job);
        EndKMVCMS(job);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRow * kHeight);
}

void BM_Filter24Adjust5x5Stage(benchmark::State& state) { ThroughStage(state, Filter::Adjust5x5); }
BENCHMARK(BM_Filter24Adjust5x5Stage)->Unit(benchmark::kMillisecond);

void BM_Filter24ConvoluteRow0Stage(benchmark::State& state) { ThroughStage(state, Filter::ConvoluteRow0); }
BENCHMARK(BM_Filter24ConvoluteRow0Stage)->Unit(benchmark::kMillisecond);

// The line function alone on every line: window rows y..y+4 of the page itself.
void BareLines(benchmark::State& state, Filter f, KMVFilterLineFn fn)
{
    const int job = Job(f);
    if (job < 0) {
        state.SkipWithError("job set-up failed");
        return;
    }
    const std::vector<uint8_t>& page = Photo();
    for (auto _ : state) {
        for (int y = 0; y < kHeight; y++)
            fn(kWidth, 5, static_cast<uint32_t>(kRow), const_cast<uint8_t*>(page.data()) + y * kRow, job);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRow * kHeight);
    EndKMVCMS(job);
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
    cv::setNumThreads(1);
    const std::vector<uint8_t>& page = Photo();
    cv::Mat src(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(page.data()));
    cv::Mat dst;
    cv::Mat axis(5, 1, CV_32F, const_cast<float*>(taps));
    cv::Mat kernel = axis * axis.t();
    for (auto _ : state) {
        if (separable)
            cv::sepFilter2D(src, dst, -1, axis, axis, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        else
            cv::filter2D(src, dst, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRow * kHeight);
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
