// Lines per second through the core chain (line intake, pixel-to-line, line
// output) for a 600-dpi A4 RGB line of 4960 pixels: the yardstick later
// stages are measured against. The interleaved chain runs through the
// push-style interface and through the pull-style one (KMVCMS_IN, then
// KMVCMS_OUT until it wants the next line) in the same run, with the logs
// unwritable, as when TMPDIR names a directory that does not exist.
// Compare the two in one run, on one core, over interleaved repetitions:
//   taskset -c N bench_core_chain --benchmark_filter=Interleaved
//     --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
// and the medians (or the median of each round's pull/push ratio).
#include "core/kmv_internal.h"
#include "kmvcms.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 4960;
std::vector<uint8_t> hostLine(kWidth * 4 * 2);
int64_t delivered = 0;

uint8_t* GetLineBuffer()
{
    return hostLine.data();
}

void PutLine(int, int, int, int)
{
    delivered++;
}

HTSettings Settings(uint32_t method)
{
    HTSettings s;
    memset(&s, 0, sizeof s);
    s.GetLineBuffer = GetLineBuffer;
    s.PutLine = PutLine;
    s.HTMethod = method;
    s.HTWidth = kWidth;
    s.HTScaleX = 10000;
    s.HTScaleY = 10000;
    s.HTColorI = KMV_COLOR_RGB;
    s.HTColorO = KMV_COLOR_RGB;
    return s;
}

void PushLines(benchmark::State& state, int job)
{
    std::vector<uint8_t> line(kWidth * 3);
    for (size_t i = 0; i < line.size(); i++)
        line[i] = static_cast<uint8_t>(i * 7);
    int n = 0;
    delivered = 0;
    for (auto _ : state) {
        KMVCMS(job, line.data(), nullptr, 1, n++);
        benchmark::ClobberMemory();
    }
    if (delivered != n)
        state.SkipWithError("lines lost");
    state.SetItemsProcessed(state.iterations());
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The chain CreateKMVCMS builds for RGB in and out: Color2Color, ByteToDevice.
void BM_CoreChainInterleaved(benchmark::State& state)
{
    HTSettings s = Settings(0);
    const int job = InitKMVCMS(&s);
    if (job < 0 || CreateKMVCMS(job) != job) {
        state.SkipWithError("job not built");
        return;
    }
    PushLines(state, job);
    EndKMVCMS(job);
}
BENCHMARK(BM_CoreChainInterleaved);

// The same chain built by CreateKMVCMS_A, its lines taken into a buffer of the host's.
void BM_CoreChainInterleavedPull(benchmark::State& state)
{
    const int job = InitKMVCMS_A(Settings(0));
    if (job < 0 || CreateKMVCMS_A(job) != job) {
        state.SkipWithError("job not built");
        return;
    }
    std::vector<uint8_t> line(kWidth * 3), out(kWidth * 3);
    for (size_t i = 0; i < line.size(); i++)
        line[i] = static_cast<uint8_t>(i * 7);
    int n = 0;
    int64_t taken = 0;
    for (auto _ : state) {
        KMVCMS_IN(job, line.data(), nullptr, 1, n++);
        while (KMVCMS_OUT(job, out.data()) == 1)
            taken++;
        benchmark::ClobberMemory();
    }
    if (taken != n)
        state.SkipWithError("lines lost");
    state.SetItemsProcessed(state.iterations());
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    EndKMVCMS_IN(job);
    int phase = 0;
    while (EndKMVCMS_OUT(job, out.data(), &phase) == 1) {
    }
}
BENCHMARK(BM_CoreChainInterleavedPull);

// The planar packing the screening path uses (Color2LineColor), sent out as a plain line.
void BM_CoreChainPlanar(benchmark::State& state)
{
    HTSettings s = Settings(0x40);
    const int job = InitKMVCMS(&s);
    if (job < 0 || StartPixelToLine(job) < 0 || StartLineOutput(job) < 0) {
        state.SkipWithError("job not built");
        return;
    }
    PushLines(state, job);
    EndKMVCMS(job);
}
BENCHMARK(BM_CoreChainPlanar);

} // namespace

int main(int argc, char** argv)
{
    setenv("TMPDIR", "/nonexistent/jomvp-bench-tmp", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
