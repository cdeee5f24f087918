// The set-up the scan-stage benchmarks share: jobs on the benchmarks' 600-dpi A4 RGB page
// (4960 x 7016, 8-bit samples) whose host callbacks do nothing, and the run of a page through
// a job line by line. Each benchmark keeps the page content that suits its stage.
#ifndef JOMVP_BENCH_SCAN_JOB_H
#define JOMVP_BENCH_SCAN_JOB_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/kmv_internal.h"
#include "photo_page.h"

#if __has_include(<opencv2/imgproc.hpp>)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#define HAVE_OPENCV 1
#endif

namespace bench {

constexpr size_t kRow = size_t(3) * kWidth; // bytes of one RGB line

// The host's line buffer (two lines and a spare for the widest stage) and a sink that drops
// every line.
inline uint8_t* HostBuffer()
{
    static std::vector<uint8_t> line(kRow * 2 + 64);
    return line.data();
}
inline void HostPutLine(int, int, int, int) {}

// RGB in and out at 600 dpi, 1:1, 2-bit quality, with the host callbacks above.
inline HTSettings RgbSettings()
{
    HTSettings s{};
    s.GetLineBuffer = HostBuffer;
    s.PutLine = HostPutLine;
    s.HTWidth = kWidth;
    s.HTScaleX = s.HTScaleY = 10000;
    s.HTMediaI = s.HTMediaO = 1;
    s.HTResolute = 12;
    s.HTColorI = s.HTColorO = KMV_COLOR_RGB;
    s.HTQualityX = 2;
    s.HTLevels = 2222;
    s.HTFormat = 2;
    return s;
}

// A built job: InitKMVCMS, the stage's set-up call (setup(job) says whether it worked), then
// CreateKMVCMS. -1 when any of them failed; the job is then ended.
template <typename Setup>
int MakeJob(HTSettings s, Setup&& setup)
{
    const int job = InitKMVCMS(&s);
    if (job < 0)
        return -1;
    if (!setup(job) || CreateKMVCMS(job) != job) {
        EndKMVCMS(job);
        return -1;
    }
    return job;
}

inline int MakeJob(const HTSettings& s)
{
    return MakeJob(s, [](int) { return true; });
}

// Every round builds a job with build() (a handle, or -1), pushes the page's kHeight lines
// (kRow bytes apart) through it, flushes and ends it: the whole stage, window loops and line
// output included. Reports the page's bytes.
template <typename Build>
void RunPageThroughJob(benchmark::State& state, const uint8_t* page, Build&& build)
{
    for (auto _ : state) {
        const int job = build();
        if (job < 0) {
            state.SkipWithError("job set-up failed");
            return;
        }
        for (int y = 0; y < kHeight; y++)
            KMVCMS(job, const_cast<uint8_t*>(page) + y * kRow, nullptr, 1, y);
        CloseKMVCMS(0, job);
        EndKMVCMS(job);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRow * kHeight);
}

// A stage's window line function alone on every line of the page: line(window, job) with the
// window the page's rows from y on (the page holds the rows below its last line that the
// window reads). The job is ended after the run.
template <typename Line>
void RunWindowLines(benchmark::State& state, int job, const uint8_t* page, Line&& line)
{
    if (job < 0) {
        state.SkipWithError("job set-up failed");
        return;
    }
    for (auto _ : state) {
        for (int y = 0; y < kHeight; y++)
            line(const_cast<uint8_t*>(page) + y * kRow, job);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRow * kHeight);
    EndKMVCMS(job);
}

#ifdef HAVE_OPENCV
// OpenCV's peer over the page with one thread: filter2D with kernel, or sepFilter2D with
// kernel as the taps of both axes when separable, edges replicated.
inline void OpenCvFilterPage(benchmark::State& state, const uint8_t* page, const cv::Mat& kernel, bool separable = false)
{
    cv::setNumThreads(1);
    cv::Mat src(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(page));
    cv::Mat dst;
    for (auto _ : state) {
        if (separable)
            cv::sepFilter2D(src, dst, -1, kernel, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        else
            cv::filter2D(src, dst, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(dst.data);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRow * kHeight);
}
#endif

} // namespace bench

#endif
