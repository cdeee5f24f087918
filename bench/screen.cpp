// Screening throughput: ScreenBit2ShiftCMYK over a 600-dpi A4 CMYK page (4960 x 7016 pixels,
// four 8-bit planes), in input bytes per second on one core, next to a plain memcpy of the
// same bytes (the memory-bound limit) in the same run. Argument 0: the textured ramp page;
// 1: a mostly white page (text-like spans of ink, about a tenth of the samples, and white lines).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/kmv_internal.h"
#include "halftone/screen_two_bit.h"
#include "halftone_page.h"
#include "kmv_halftone.h"

namespace {

using namespace halftone_bench;

// 64 lines of four planes, cycled down the page: most lines have short spans of ink (a few to
// forty samples) between white runs of up to 600, every eighth line is white.
const std::vector<uint8_t>& WhitePage()
{
    static const std::vector<uint8_t> page = [] {
        constexpr int kLines = 64;
        std::vector<uint8_t> p(static_cast<size_t>(4) * kLines * kWidth, 0);
        uint32_t seed = 777;
        auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
        for (int c = 0; c < 4; ++c)
            for (int y = 0; y < kLines; ++y) {
                if (y % 8 == 7)
                    continue;
                uint8_t* line = p.data() + (static_cast<size_t>(c) * kLines + y) * kWidth;
                for (int x = static_cast<int>(next() % 600); x < kWidth;) {
                    const int ink = 3 + static_cast<int>(next() % 38);
                    for (int i = 0; i < ink && x < kWidth; ++i, ++x)
                        line[x] = static_cast<uint8_t>(next());
                    x += static_cast<int>(next() % 600);
                }
            }
        return p;
    }();
    return page;
}

void BM_ScreenBit2ShiftCMYK(benchmark::State& state)
{
    static PrivateDir dir;
    const std::string htPath = dir.path + "/dlut/jomvp3m";
    HTSettings s{};
    s.GetLineBuffer = NoBuffer;
    s.PutLine = NoLine;
    s.HTMethod = 0x40;
    s.HTWidth = kWidth;
    s.HTScaleX = s.HTScaleY = 10000;
    s.HTMediaO = 1;
    s.HTResolute = 12;
    s.HTColorI = s.HTColorO = KMV_COLOR_CMYK;
    s.HTQualityX = 2;
    s.HTQualityY = 1;
    s.HTLevels = 2222;
    s.HTFormat = 2;
    s.HTPath = htPath.c_str();
    const int job = InitKMVCMS(&s);
    if (job < 0 || CreateKMVCMS(job) < 0) {
        state.SkipWithError("job set-up failed");
        return;
    }
    SourceInfo* info = KmvJob(job);
    if (info->slotFn[info->endSlot - 2] != ScreenBit2ShiftCMYK) {
        state.SkipWithError("the job did not get ScreenBit2ShiftCMYK");
        return;
    }
    uint8_t* own[4];
    std::memcpy(own, info->outPlanes, sizeof own);
    const bool white = state.range(0) == 1;
    const uint8_t* page = white ? WhitePage().data() : Page().data();
    const size_t lines = white ? WhitePage().size() / 4 / kWidth : kHeight;
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            // The function reads the job's input planes: point them at the page's lines.
            // (Toner save is off: the planes are only read.)
            for (int c = 0; c < 4; ++c)
                info->outPlanes[c] =
                    const_cast<uint8_t*>(page + (c * lines + static_cast<size_t>(y) % lines) * kWidth);
            ScreenBit2ShiftCMYK(job);
            benchmark::DoNotOptimize(info->halftoneRec->outData);
        }
        benchmark::ClobberMemory();
    }
    std::memcpy(info->outPlanes, own, sizeof own);
    info->curSlot = 0;
    EndKMVCMS(job);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPage));
}
BENCHMARK(BM_ScreenBit2ShiftCMYK)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two-bit kernel alone, each form in the same run (argument 0: the ramp page, 1: the mostly
// white one), over one channel's lines with a rising tile row of 32 pixels as the built-in
// screens have; the input is only read (no toner save).
void BM_TwoBitKernel(benchmark::State& state, bool avx2)
{
    if (avx2 && !kmv::CpuHasAvx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    std::vector<uint8_t> tile(96);
    for (int j = 0; j < 32; ++j) {
        tile[3 * j] = static_cast<uint8_t>(8 + 7 * j);
        tile[3 * j + 1] = static_cast<uint8_t>(16 + 7 * j);
        tile[3 * j + 2] = static_cast<uint8_t>(24 + 7 * j);
    }
    const int stride = ((kWidth + 15) / 16) * 16 + 16;
    std::vector<uint8_t> planes(static_cast<size_t>(stride) * 4), out((kWidth + 3) / 4);
    const bool white = state.range(0) == 1;
    const uint8_t* page = white ? WhitePage().data() : Page().data();
    const size_t lines = white ? WhitePage().size() / kWidth : static_cast<size_t>(kHeight) * 4;
    const kmv::TwoBitKernel kernel = kmv::TwoBitKernelOf<false>(avx2);
    static const uint8_t code[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
    for (auto _ : state) {
        for (size_t y = 0; y < static_cast<size_t>(kHeight) * 4; ++y) {
            std::fill(out.begin(), out.end(), 0);
            kmv::ScreenTwoBitLine<false>(const_cast<uint8_t*>(page + (y % lines) * kWidth), kWidth, false, tile.data(),
                                         96, static_cast<int>(3 * (y % 32)), planes.data(), stride, code, out.data(),
                                         kernel);
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPage));
}
BENCHMARK_CAPTURE(BM_TwoBitKernel, Sse2, false)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_TwoBitKernel, Avx2, true)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyPage(benchmark::State& state)
{
    const uint8_t* page = Page().data();
    std::vector<uint8_t> copy(kPage);
    for (auto _ : state) {
        std::memcpy(copy.data(), page, kPage);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPage));
}
BENCHMARK(BM_MemcpyPage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
