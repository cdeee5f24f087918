// Input colour adjust stage (brightness, contrast and chroma per object) on a
// 600-dpi A4 RGB page, one core. Reports pixels per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/kmv_internal.h"
#include "kmv_adjust.h"

namespace {

// Times one stage by calling its slot function directly, with the job set up once outside the
// timed loop. Synthetic lines are prepared beforehand; each timed step copies one into the job's
// pixel line, sets the slot index back to 0 and runs the stage, so the copy counts towards the
// result.
constexpr int kWidth = 4960;
constexpr int kLines = 7016;
constexpr int kDistinctLines = 64;

void BM_InputAdjustPage(benchmark::State& state)
{
    HTSettings s{};
    s.HTWidth = kWidth;
    s.HTScaleX = s.HTScaleY = 10000;
    s.HTColorI = KMV_COLOR_RGB;
    s.HTColorO = KMV_COLOR_CMYK;
    s.HTLevels = 2222;
    const int job = InitKMVCMS(&s);
    AdjustSetRecord r{};
    r.AdjustFlag = KMV_ADJ_OBJECT;
    // Signs alternate so that neighbouring entries pull in opposite directions: k = 0 gives
    // brightness 20, contrast -30, chroma 40, while k = 1 gives 30, 30, -40.
    for (int k = 0; k < 4; ++k) {
        r.AdjBrightness[k] = 20 + 10 * k;
        r.AdjContrast[k] = k & 1 ? 30 : -30;
        r.AdjChromat[k] = k & 1 ? -40 : 40;
    }
    if (job < 0 || StartAdjustJob(job, &r) != job || CheckAdjustInput(job) != 1) {
        if (job >= 0)
            EndKMVCMS(job);
        state.SkipWithError("adjust stage not set up");
        return;
    }
    // A photo-like mix: random pixels and object tags over a few distinct lines.
    std::mt19937 rng(1);
    std::vector<uint8_t> source(static_cast<size_t>(kDistinctLines) * kWidth * 3), tags(kWidth);
    for (auto& v : source)
        v = static_cast<uint8_t>(rng());
    // The mask keeps tags within 0 to 3, the index range filled in the record.
    for (auto& t : tags)
        t = static_cast<uint8_t>(rng() & 3);
    SourceInfo* info = KmvJob(job);
    std::memcpy(info->tagLine, tags.data(), kWidth);
    const KMVSlotFn stage = info->slotFn[0];
    for (auto _ : state) {
        for (int y = 0; y < kLines; ++y) {
            std::memcpy(info->pixelLine, &source[static_cast<size_t>(y % kDistinctLines) * kWidth * 3], kWidth * 3);
            info->curSlot = 0;
            stage(job);
        }
        benchmark::DoNotOptimize(info->pixelLine[0]);
    }
    // One iteration is about 34.8 megapixels; the flag multiplies that by the iteration count
    // before dividing by time.
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kWidth) * kLines / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    EndKMVCMS(job);
}
BENCHMARK(BM_InputAdjustPage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
