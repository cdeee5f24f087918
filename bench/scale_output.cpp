// Output scaling over a 600-dpi A4 CMYK planar page (4960 x 7016 pixels, four planes): each
// family at 2x up and 0.5x down, output bytes per second, next to memcpy of the same output
// bytes (one copy per output line) in the same run; then the same at the factors 0.7 and 1.5.
// On a shared machine, run a family with its memcpy on one core over interleaved repetitions
// (taskset -c N, --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true) and
// compare medians. BM_HalveNearest and BM_HalveArea run each form of the halving loop alone (four planes and the
// tag line of every line of the page), whatever this processor would be given, in the
// same run as the memcpy of the half-width lines.
#include "core/kmv_core.h"
#include "kmv_scale.h"
#include "kmvcms.h"
#include "scan/scale_halve.h"
#include "scan/scale_internal.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 4960;
constexpr int kLines = 7016;
constexpr int kPlanes = 4;
int64_t outLines = 0;

void CountingSink(int job)
{
    SourceInfo* info = KmvJob(job);
    outLines++;
    benchmark::DoNotOptimize(info->outPlanes[0][0]);
    info->curSlot = info->resumeSlot;
}

// A planar CMYK job whose chain is the scaler and a sink that only counts the lines.
int Build(int sx, int sy, bool interp)
{
    HTSettings s;
    memset(&s, 0, sizeof s);
    s.HTMethod = 0x40 | (interp ? KMV_METHOD_INTERP_SCALE : 0);
    s.HTWidth = kWidth;
    s.HTScaleX = sx;
    s.HTScaleY = sy;
    s.HTColorI = KMV_COLOR_RGB;
    s.HTColorO = KMV_COLOR_CMYK;
    const int job = InitKMVCMS(&s);
    if (job < 0 || StartScaleOutput(job) < 0)
        return -1;
    SourceInfo* info = KmvJob(job);
    if (KmvAppendSlot(info, CountingSink, "Count", -1) < 0)
        return -1;
    info->endSlot = info->slotCount;
    info->slotCount = 0;
    for (int c = 0; c < kPlanes; c++)
        for (int x = 0; x < kWidth; x++)
            info->outPlanes[c][x] = static_cast<uint8_t>(x * 7 + c);
    return job;
}

using HLoop = void (*)(const ScaleState*, uint8_t*, int, int);

// plane and tags, when given, replace the horizontal loops the installer chose.
void BM_Scale(benchmark::State& state, int sx, int sy, bool interp, HLoop plane = nullptr, HLoop tags = nullptr)
{
    const int job = Build(sx, sy, interp);
    if (job < 0) {
        state.SkipWithError("job not built");
        return;
    }
    SourceInfo* info = KmvJob(job);
    if (plane != nullptr) {
        ScaleStateOf(info)->hPlane = plane;
        ScaleStateOf(info)->hTags = tags;
    }
    const int64_t lineBytes = static_cast<int64_t>(info->scaleOutputRec->widthOut) * kPlanes;
    outLines = 0;
    for (auto _ : state) {
        for (int y = 0; y < kLines; y++) {
            info->curSlot = 0;
            info->resumeSlot = info->endSlot;
            KmvRunChain(job, info);
        }
        CloseKMVCMS(0, job);
    }
    state.SetBytesProcessed(outLines * lineBytes);
    state.counters["out lines/page"] = static_cast<double>(outLines) / static_cast<double>(state.iterations());
    EndKMVCMS(job);
}

// memcpy of the output bytes of one page, one copy per output line.
void BM_Memcpy(benchmark::State& state)
{
    const size_t lineBytes = static_cast<size_t>(state.range(0));
    const int64_t lines = state.range(1);
    std::vector<uint8_t> from(lineBytes, 3), to(lineBytes);
    for (auto _ : state) {
        for (int64_t y = 0; y < lines; y++) {
            memcpy(to.data(), from.data(), lineBytes);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * lines * static_cast<int64_t>(lineBytes));
}

enum Form { kPlain, kSse2, kAvx2 };

template <typename Lane>
void HalveForm(Form form, uint8_t* line, int wOut)
{
    if (form == kPlain)
        kmv::HalveScalar<Lane>(line, 0, wOut);
    else if (form == kSse2)
        kmv::HalveSse2<Lane>(line, wOut);
#if JOMVP_HALVE_AVX2
    else
        kmv::HalveAvx2<Lane>(line, wOut);
#endif
}

// The planes through Lane, the tag line through TagLane.
template <typename Lane, typename TagLane>
void BM_Halve(benchmark::State& state, Form form)
{
    if (form == kAvx2 && !kmv::HalveHasAvx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    std::vector<uint8_t> lines(static_cast<size_t>(kWidth) * (kPlanes + 1));
    for (size_t i = 0; i < lines.size(); i++)
        lines[i] = static_cast<uint8_t>(i * 7);
    const int wOut = kWidth / 2;
    for (auto _ : state) {
        for (int y = 0; y < kLines; y++) {
            for (int c = 0; c < kPlanes; c++)
                HalveForm<Lane>(form, lines.data() + static_cast<size_t>(c) * kWidth, wOut);
            HalveForm<TagLane>(form, lines.data() + static_cast<size_t>(kPlanes) * kWidth, wOut);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * kLines * static_cast<int64_t>(wOut) * kPlanes);
}

void BM_HalveNearest(benchmark::State& state, Form form)
{
    BM_Halve<kmv::FirstOfPair, kmv::FirstOfPair>(state, form);
}

void BM_HalveArea(benchmark::State& state, Form form)
{
    BM_Halve<kmv::MeanOfPair, kmv::TagsOfPair>(state, form);
}

BENCHMARK_CAPTURE(BM_HalveNearest, Plain, kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HalveNearest, Sse2, kSse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HalveNearest, Avx2, kAvx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HalveArea, Sse2, kSse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HalveArea, Avx2, kAvx2)->Unit(benchmark::kMillisecond);

constexpr int kUp = 20000, kDown = 5000, kOne = 10000;

BENCHMARK_CAPTURE(BM_Scale, HNearestDown, kDown, kOne, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scale, HAreaDown, kDown, kOne, true)->Unit(benchmark::kMillisecond);
// The halvings with the SSE2 loop whatever this processor has, against the two above.
template <typename Lane>
void Sse2Halving(const ScaleState*, uint8_t* line, int, int wOut)
{
    kmv::HalveSse2<Lane>(line, wOut);
}
BENCHMARK_CAPTURE(BM_Scale, HNearestDownSse2, kDown, kOne, false, Sse2Halving<kmv::FirstOfPair>,
                  Sse2Halving<kmv::FirstOfPair>)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scale, HAreaDownSse2, kDown, kOne, true, Sse2Halving<kmv::MeanOfPair>,
                  Sse2Halving<kmv::TagsOfPair>)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scale, HRepeatUp, kUp, kOne, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scale, HLinearUp, kUp, kOne, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scale, VDrop, kOne, kDown, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scale, VRepeatUp, kOne, kUp, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scale, VAreaDown, kOne, kDown, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scale, VLinearUp, kOne, kUp, true)->Unit(benchmark::kMillisecond);
// Factors that are not whole (0.7 and 1.5): the general loops over the per-pixel tables.
constexpr int kOddUp = 15000, kOddDown = 7000;
BENCHMARK_CAPTURE(BM_Scale, HNearestDownOdd, kOddDown, kOne, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scale, HRepeatUpOdd, kOddUp, kOne, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scale, HAreaDownOdd, kOddDown, kOne, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scale, HLinearUpOdd, kOddUp, kOne, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scale, VDropOdd, kOne, kOddDown, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scale, VRepeatUpOdd, kOne, kOddUp, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scale, VAreaDownOdd, kOne, kOddDown, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scale, VLinearUpOdd, kOne, kOddUp, true)->Unit(benchmark::kMillisecond);
// Output lines of the page: half-width lines (H down), double-width lines (H up), half
// the lines (V down), twice the lines (V up); then the lines of the factors 0.7 and 1.5.
BENCHMARK(BM_Memcpy)
    ->Args({kWidth / 2 * kPlanes, kLines})
    ->Args({kWidth * 2 * kPlanes, kLines})
    ->Args({kWidth * kPlanes, kLines / 2})
    ->Args({kWidth * kPlanes, kLines * 2})
    ->Args({kWidth * kOddDown / kOne * kPlanes, kLines})
    ->Args({kWidth * kOddUp / kOne * kPlanes, kLines})
    ->Args({kWidth * kPlanes, kLines * kOddDown / kOne})
    ->Args({kWidth * kPlanes, kLines * kOddUp / kOne})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
