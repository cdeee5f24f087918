// Lines per second through the core chain (line intake, pixel-to-line, line
// output) for a 600-dpi A4 RGB line of 4960 pixels: the yardstick later
// stages are measured against.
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

BENCHMARK_MAIN();
