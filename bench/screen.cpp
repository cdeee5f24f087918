// Screening throughput: ScreenBit2ShiftCMYK over a 600-dpi A4 CMYK page (4960 x 7016 pixels,
// four 8-bit planes), in input bytes per second on one core, next to a plain memcpy of the
// same bytes (the memory-bound limit) in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/kmv_internal.h"
#include "kmv_halftone.h"

namespace {

constexpr int kWidth = 4960;
constexpr int kHeight = 7016;
constexpr size_t kPlane = static_cast<size_t>(kWidth) * kHeight;
constexpr size_t kPage = 4 * kPlane;

uint8_t* NoBuffer() { return nullptr; }
void NoLine(int, int, int, int) {}

// The page as four planes of kHeight lines: a smooth ramp with some texture, so every
// level of the screen is used.
const std::vector<uint8_t>& Page()
{
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> p(kPage);
        uint32_t seed = 12345;
        for (size_t i = 0; i < kPage; ++i) {
            seed = seed * 1103515245u + 12345u;
            const size_t x = i % kWidth;
            p[i] = static_cast<uint8_t>((x * 255 / kWidth + (seed >> 28)) & 0xFF);
        }
        return p;
    }();
    return page;
}

// A private directory for the library's logs, removed at exit.
struct PrivateDir {
    std::string path;
    PrivateDir()
    {
        std::string templ = std::filesystem::current_path().string() + "/screen-bench-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr)
            std::abort();
        path = templ;
        setenv("TMPDIR", path.c_str(), 1);
        setenv("JOMVP_ROOT", path.c_str(), 1);
    }
    ~PrivateDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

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
    const uint8_t* page = Page().data();
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            // The function reads the job's input planes: point them at the page's lines.
            for (int c = 0; c < 4; ++c)
                info->outPlanes[c] = const_cast<uint8_t*>(page + c * kPlane + static_cast<size_t>(y) * kWidth);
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
BENCHMARK(BM_ScreenBit2ShiftCMYK)->Unit(benchmark::kMillisecond)->UseRealTime();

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
