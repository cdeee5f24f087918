// Error diffusion, ordered dither and RET over a 600-dpi A4 page (4960 x 7016 pixels) on one
// core, in the same run as their yardsticks: a plain serpentine Floyd-Steinberg (7, 3, 5, 1
// sixteenths, 16-bit errors, one bit out) on the same planes for the diffusion functions, and
// a memcpy of the same input bytes for the dither and RET.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/kmv_internal.h"
#include "halftone_page.h"
#include "kmv_halftone.h"

namespace {

using namespace halftone_bench;

// Measures single halftone line functions inside a real job, next to simple reference loops over
// the same page. A settings record is turned into a job whose chain must contain the wanted
// function; the benchmark then calls that function itself, line by line, after redirecting the
// job's plane or output pointers to its own memory. Those pointers are put back before the job is
// ended. Rates are given in input bytes, so a function and its reference compare directly.
struct JobSettings {
    int colour, levels, format, bits;
    uint32_t method;
};

// Builds the job; null when the set-up failed or did not choose `fn` for the halftone slot.
SourceInfo* MakeJob(const JobSettings& j, KMVSlotFn fn, int* handle)
{
    // Constructed on the first call, before any job exists, so the environment variables it sets
    // are in place when InitKMVCMS runs; later calls share the directory.
    static PrivateDir dir;
    HTSettings s{};
    s.GetLineBuffer = NoBuffer;
    s.PutLine = NoLine;
    s.HTMethod = j.method;
    s.HTWidth = kWidth;
    s.HTScaleX = s.HTScaleY = 10000;
    s.HTMediaO = 1;
    s.HTResolute = 12;
    s.HTColorI = s.HTColorO = static_cast<uint8_t>(j.colour);
    s.HTQualityX = static_cast<uint8_t>(j.bits);
    s.HTQualityY = 1;
    s.HTLevels = j.levels;
    s.HTFormat = j.format;
    *handle = InitKMVCMS(&s);
    if (*handle < 0)
        return nullptr;
    if (CreateKMVCMS(*handle) < 0) {
        EndKMVCMS(*handle);
        return nullptr;
    }
    SourceInfo* info = KmvJob(*handle);
    // Searches downwards from two below endSlot and stops at the highest slot holding fn. When
    // nothing matches, slot reaches -1 and the job is ended here, so a caller that gets null has
    // nothing to release.
    int slot = info->endSlot - 2;
    while (slot >= 0 && info->slotFn[slot] != fn)
        --slot;
    if (slot < 0) {
        EndKMVCMS(*handle);
        return nullptr;
    }
    // The tag line is filled once and left alone, so every pixel of every line is treated as image
    // content.
    std::memset(info->tagLine, KMV_TAG_IMAGE, kWidth);
    return info;
}

// Runs fn over the page, pointing the job's input planes at the page's lines.
void RunPage(benchmark::State& state, const JobSettings& j, KMVSlotFn fn, int channels)
{
    int job;
    SourceInfo* info = MakeJob(j, fn, &job);
    if (info == nullptr) {
        state.SkipWithError("the job did not get the line function");
        return;
    }
    uint8_t* own[4];
    // Keeps the job's own plane pointers, because the loop overwrites them with addresses inside
    // the shared page; they must be back in place before EndKMVCMS.
    std::memcpy(own, info->outPlanes, sizeof(uint8_t*) * channels);
    const uint8_t* page = Page().data();
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            // Planes lie one after another, so a line is found by plane offset plus line offset: c
            // = 1, y = 2 starts at 34799360 + 9920 = 34809280. Only pointers change, which keeps
            // copying out of the timing.
            for (int c = 0; c < channels; ++c)
                info->outPlanes[c] = const_cast<uint8_t*>(page + c * kPlane + static_cast<size_t>(y) * kWidth);
            fn(job);
            benchmark::DoNotOptimize(info->halftoneRec->outData);
        }
        benchmark::ClobberMemory();
    }
    std::memcpy(info->outPlanes, own, sizeof(uint8_t*) * channels);
    info->curSlot = 0;
    EndKMVCMS(job);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(channels * kPlane));
}

// The yardstick: serpentine Floyd-Steinberg with 16-bit errors on a 0..4080 scale, one bit out.
void FloydSteinbergPage(benchmark::State& state, int channels)
{
    const uint8_t* page = Page().data();
    const size_t stride = (kWidth + 7) / 8;
    std::vector<uint8_t> out(stride * channels);
    // Two error rows per channel, swapped by the parity of y. The extra element at each end takes
    // the error pushed past the page edge, so the inner loop needs no bounds test; those elements
    // are never read back as pixels.
    std::vector<std::vector<int16_t>> rows(2 * channels, std::vector<int16_t>(kWidth + 2));
    for (auto _ : state) {
        for (auto& r : rows)
            std::fill(r.begin(), r.end(), 0);
        for (int y = 0; y < kHeight; ++y) {
            // Output bits are ORed in below, so the previous line's dots have to be cleared first.
            std::fill(out.begin(), out.end(), 0);
            const int dir = (y & 1) ? -1 : 1;
            for (int c = 0; c < channels; ++c) {
                const uint8_t* in = page + c * kPlane + static_cast<size_t>(y) * kWidth;
                int16_t* cur = rows[2 * c + (y & 1)].data() + 1;
                int16_t* next = rows[2 * c + 1 - (y & 1)].data() + 1;
                // This row still holds the errors already used for the current line; without
                // clearing, they would be added again on the next one.
                std::fill(next - 1, next + kWidth + 1, 0);
                uint8_t* o = out.data() + c * stride;
                int carry = 0;
                for (int k = 0; k < kWidth; ++k) {
                    const int x = dir > 0 ? k : kWidth - 1 - k;
                    // Input is scaled by 16, so white is 4080 and the threshold 2040 is half of
                    // it. A value of 200 with no incoming error gives 3200, fires and leaves -880,
                    // which spreads as -385 ahead, -165, -275 and -55 below.
                    int e = static_cast<int16_t>(16 * in[x] + cur[x] + carry);
                    const int fire = e > 2040;
                    e -= fire ? 4080 : 0;
                    // The leftmost pixel takes the highest bit: x = 10 sets bit 5 of byte 1.
                    o[x >> 3] = static_cast<uint8_t>(o[x >> 3] | (fire << (7 - (x & 7))));
                    carry = (7 * e) >> 4;
                    // Offsets follow dir, so the 3/16 share lands behind the scan and the 1/16
                    // share ahead of it on right-to-left lines too.
                    next[x - dir] = static_cast<int16_t>(next[x - dir] + ((3 * e) >> 4));
                    next[x] = static_cast<int16_t>(next[x] + ((5 * e) >> 4));
                    next[x + dir] = static_cast<int16_t>(next[x + dir] + ((1 * e) >> 4));
                }
            }
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(channels * kPlane));
}

// The braces fill JobSettings in order: colour, levels, format, bits, method. The last argument is
// the number of planes to redirect, one for key and four for CMYK.
void BM_DiffusionBit1(benchmark::State& state) { RunPage(state, {KMV_COLOR_KEY, 2, 0, 1, 0x10}, DiffusionBit1, 1); }
BENCHMARK(BM_DiffusionBit1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloydSteinbergKey(benchmark::State& state) { FloydSteinbergPage(state, 1); }
BENCHMARK(BM_FloydSteinbergKey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DiffusionCMYK(benchmark::State& state) { RunPage(state, {KMV_COLOR_CMYK, 2222, 2, 1, 0x10}, DiffusionCMYK, 4); }
BENCHMARK(BM_DiffusionCMYK)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloydSteinbergCMYK(benchmark::State& state) { FloydSteinbergPage(state, 4); }
BENCHMARK(BM_FloydSteinbergCMYK)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OrderDither(benchmark::State& state) { RunPage(state, {KMV_COLOR_CMYK, 2222, 2, 1, 0x20}, OrderDither, 4); }
BENCHMARK(BM_OrderDither)->Unit(benchmark::kMillisecond)->UseRealTime();

// RET on the page's halftone lines: one byte per pixel, four planes of dots from the dither.
// The lines come from a ring of dithered lines that the stage smooths in place.
void BM_RETMiddleLoop(benchmark::State& state)
{
    int job;
    // Method 0x820 contains the 0x20 bit of the plain dither benchmark, and the job is accepted
    // only if RETFirstLoop is in its chain.
    SourceInfo* info = MakeJob({KMV_COLOR_CMYK, 2222, 2, 1, 0x820}, RETFirstLoop, &job);
    if (info == nullptr || info->retRec == nullptr) {
        state.SkipWithError("the job got no RET stage");
        return;
    }
    HalftoneInfo* ht = info->halftoneRec;
    constexpr int kRing = 64;
    const size_t lineBytes = static_cast<size_t>(ht->outSize);
    std::vector<uint8_t> ring(kRing * lineBytes);
    const uint8_t* page = Page().data();
    uint8_t* own[4];
    std::memcpy(own, info->outPlanes, sizeof own);
    // Dithering happens here, outside the timed loop, and each result is copied out because the
    // next call reuses the job's output buffer.
    for (int y = 0; y < kRing; ++y) {
        for (int c = 0; c < 4; ++c)
            info->outPlanes[c] = const_cast<uint8_t*>(page + c * kPlane + static_cast<size_t>(y) * kWidth);
        OrderDither(job);
        std::memcpy(ring.data() + y * lineBytes, ht->outData, lineBytes);
    }
    std::memcpy(info->outPlanes, own, sizeof own);
    uint8_t* outData = ht->outData;
    info->curSlot = 0;
    // Runs once before timing, with outData still pointing at the job's own buffer and the last
    // dithered line in it; the timed loop then calls only the middle-line function.
    RETFirstLoop(job);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            ht->outData = ring.data() + (y % kRing) * lineBytes;
            RETMiddleLoop(job);
            benchmark::DoNotOptimize(ht->outData);
        }
        benchmark::ClobberMemory();
    }
    // Gives the job its own buffer back before it is ended, since the ring belongs to this
    // function.
    ht->outData = outData;
    info->curSlot = 0;
    EndKMVCMS(job);
    // Counts the four 8-bit input planes, 139197440 bytes per page, rather than the dithered
    // bytes, to match the memcpy yardstick.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPage));
}
BENCHMARK(BM_RETMiddleLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyPage(benchmark::State& state)
{
    const uint8_t* page = Page().data();
    std::vector<uint8_t> copy(kPage);
    for (auto _ : state) {
        std::memcpy(copy.data(), page, copy.size());
        benchmark::DoNotOptimize(copy.data());
        // Forces the copied bytes to count as written, so the compiler cannot drop the repeated
        // copies.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(copy.size()));
}
BENCHMARK(BM_MemcpyPage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
