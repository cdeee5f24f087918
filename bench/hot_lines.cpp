// The per-line functions that the filter's pages spend most time in, each over
// 600-dpi A4 lines (4960 pixels), one core, through the job as the chain runs
// them: the planar packing of colour pages (Buffer2LineCMYK) and gray pages
// (Buffer2LineKey), the gray converter DEFGray2Key, the per-object adjuster
// with Brightness=50 (ColorAdjustmentStyle, neutral contrast and chroma, the
// filter's settings), the density balance stage (AdjustBalancePrnt), DEFRGB2CMYK on document lines and the filter's MirrorLine of a rotated page. Beside
// them, the plain-loop forms of the packing and the mirror, and the RGB-to-CMYK loop's
// SSE2 and AVX2 forms, in the same binary.
// Reports pixels per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "color/def_lines.h"
#include "core/kmv_internal.h"
#include "core/plane_split.h"
#include "kmv_adjust.h"
#include "kmv_color.h"
#include "mirror_line.h"
#include "page_render.h"

namespace {

constexpr int kWidth = 4960;
constexpr int kLines = 256;

std::vector<uint8_t> Random(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

void SetRate(benchmark::State& state, int width = kWidth)
{
    state.counters["Mpixel/s"] = benchmark::Counter(double(width) * kLines * double(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}

// A job with the given codes and method whose conversion line the benchmark fills.
struct Job {
    int job = -1;
    SourceInfo* info = nullptr;
    Job(int in, int out, uint32_t method)
    {
        HTSettings s{};
        s.HTMethod = method;
        s.HTWidth = kWidth;
        s.HTScaleX = s.HTScaleY = 10000;
        s.HTColorI = in;
        s.HTColorO = out;
        s.HTLevels = 2222;
        job = InitKMVCMS(&s);
        if (job >= 0)
            info = KmvJob(job);
    }
    ~Job()
    {
        if (job >= 0)
            EndKMVCMS(job);
    }
};

// Slot 0 of the job over kLines lines a round; the byte at probe is kept alive.
void RunSlot(benchmark::State& state, const Job& j, const uint8_t* probe)
{
    for (auto _ : state) {
        for (int y = 0; y < kLines; ++y) {
            j.info->curSlot = 0;
            j.info->slotFn[0](j.job);
        }
        benchmark::DoNotOptimize(*probe);
    }
    SetRate(state);
}

// The packing stage of a planar job over lines of random converted pixels.
void Packing(benchmark::State& state, int out, const char* name)
{
    Job j(KMV_COLOR_RGB, out, 0x40);
    if (!j.info) {
        state.SkipWithError("job not built");
        return;
    }
    j.info->convLine = static_cast<uint8_t*>(calloc(size_t(kWidth) * 8, 1));
    if (StartPixelToLine(j.job) != 1 || std::strcmp(j.info->slotNames, name) != 0) {
        state.SkipWithError("packer not chosen");
        return;
    }
    const std::vector<uint8_t> conv = Random(size_t(kWidth) * 4, 7);
    std::memcpy(j.info->convLine, conv.data(), conv.size());
    RunSlot(state, j, &j.info->outPlanes[0][0]);
}

void BM_Buffer2LineCMYK(benchmark::State& state) { Packing(state, KMV_COLOR_CMYK, "Buffer2LineCMYK"); }
void BM_Buffer2LineKey(benchmark::State& state) { Packing(state, KMV_COLOR_KEY, "Buffer2LineKey"); }
BENCHMARK(BM_Buffer2LineCMYK)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Buffer2LineKey)->Unit(benchmark::kMicrosecond);

// The packing kernels alone, plain loop against the vector forms.
enum SplitForm { kSplitPlain, kSplitSse2, kSplitAvx2 };

template <int First, int N, SplitForm Form>
void BM_SplitWords(benchmark::State& state)
{
    if (Form == kSplitAvx2 && !kmv::CpuHasAvx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    const std::vector<uint8_t> conv = Random(size_t(kWidth) * 4, 7);
    std::vector<std::vector<uint8_t>> planes(N, std::vector<uint8_t>(kWidth));
    uint8_t* p[N];
    for (int c = 0; c < N; ++c)
        p[c] = planes[c].data();
    for (auto _ : state) {
        for (int y = 0; y < kLines; ++y) {
            if (Form == kSplitPlain)
                kmv::SplitWordsScalar<First, N>(conv.data(), p, kWidth);
#if JOMVP_HAS_AVX2_FORMS
            else if (Form == kSplitAvx2)
                kmv::SplitWordsAvx2<First, N>(conv.data(), p, kWidth);
#endif
            else
                kmv::SplitWords<First, N>(conv.data(), p, kWidth);
            benchmark::ClobberMemory();
        }
    }
    SetRate(state);
}
BENCHMARK(BM_SplitWords<0, 4, kSplitPlain>)->Name("SplitCMYK/plain")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitWords<0, 4, kSplitSse2>)->Name("SplitCMYK/vector")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitWords<0, 4, kSplitAvx2>)->Name("SplitCMYK/avx2")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitWords<3, 1, kSplitPlain>)->Name("SplitKey/plain")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitWords<3, 1, kSplitSse2>)->Name("SplitKey/vector")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitWords<3, 1, kSplitAvx2>)->Name("SplitKey/avx2")->Unit(benchmark::kMicrosecond);

// The gray page's converter over lines of random gray levels, without and with toner save
// (the K curve is then not the identity).
void Gray2Key(benchmark::State& state, int tonerSave)
{
    Job j(KMV_COLOR_GRAY, KMV_COLOR_KEY, 0x04);
    if (!j.info || StartColorConvert(j.job) != 1 || std::strcmp(j.info->slotNames, "DEFGray2Key") != 0) {
        state.SkipWithError("converter not chosen");
        return;
    }
    const std::vector<uint8_t> gray = Random(kWidth, 3);
    std::memcpy(j.info->pixelLine, gray.data(), gray.size());
    if (tonerSave)
        UpdateHaldenTonerSave(j.job, tonerSave);
    RunSlot(state, j, &j.info->convLine[3]);
    if (tonerSave)
        UpdateHaldenTonerSave(j.job, 4); // the identity curves again
}
void BM_DEFGray2Key(benchmark::State& state) { Gray2Key(state, 0); }
void BM_DEFGray2Key_TonerSave(benchmark::State& state) { Gray2Key(state, 1); }
BENCHMARK(BM_DEFGray2Key)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DEFGray2Key_TonerSave)->Unit(benchmark::kMicrosecond);

// The colour page's converter over document lines: white with runs of text and graphics
// (ten to forty pixels, a quarter of the line) and one image strip, as on CUPS's test page.
void BM_DEFRGB2CMYK_Document(benchmark::State& state)
{
    Job j(KMV_COLOR_RGB, KMV_COLOR_CMYK, 0x04);
    if (!j.info || StartColorConvert(j.job) != 1 || std::strcmp(j.info->slotNames, "DEFRGB2CMYK") != 0) {
        state.SkipWithError("converter not chosen");
        return;
    }
    constexpr int kDistinct = 16;
    std::mt19937 rng(4);
    std::vector<uint8_t> lines(size_t(kDistinct) * kWidth * 3 + 1, 255), tags(size_t(kDistinct) * kWidth, 3);
    for (int y = 0; y < kDistinct; ++y) {
        uint8_t* line = &lines[size_t(y) * kWidth * 3];
        for (int x = 0; x < kWidth;) {
            const int gap = 20 + int(rng() % 100), run = 10 + int(rng() % 30);
            x += gap;
            const uint8_t c[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            for (int i = 0; i < run && x < kWidth; ++i, ++x)
                for (int n = 0; n < 3; ++n)
                    line[3 * x + n] = rng() % 4 ? 0 : c[n]; // mostly black text
        }
        for (int x = 1000; x < 1400; ++x) {
            for (int n = 0; n < 3; ++n)
                line[3 * x + n] = uint8_t(rng());
            tags[size_t(y) * kWidth + x] = KMV_TAG_IMAGE;
        }
    }
    uint8_t* ownLine = j.info->pixelLine;
    for (auto _ : state) {
        for (int y = 0; y < kLines; ++y) {
            j.info->pixelLine = &lines[size_t(y % kDistinct) * kWidth * 3];
            std::memcpy(j.info->tagLine, &tags[size_t(y % kDistinct) * kWidth], kWidth);
            j.info->curSlot = 0;
            j.info->slotFn[0](j.job);
        }
        benchmark::DoNotOptimize(j.info->convLine[3]);
    }
    j.info->pixelLine = ownLine;
    SetRate(state);
}
BENCHMARK(BM_DEFRGB2CMYK_Document)->Unit(benchmark::kMicrosecond);

// The RGB-to-CMYK loop alone, its SSE2 and AVX2 forms in the same run, through a 17-point
// table of random entries, over document lines (white with short runs of text colours: about
// a twentieth of the pixels are ink, as on a text page) or, with Flat, lines of wide areas
// of flat colour between white and text, as in a chart or the bands of a test page.
template <bool Avx2, bool Flat = false>
void BM_RGBToCMYKLine(benchmark::State& state)
{
    if (Avx2 && !kmv::CpuHasAvx2()) {
        state.SkipWithError("no AVX2");
        return;
    }
    LutTable* table = LutTableInfo(17, 1, 1, 0);
    std::mt19937 rng(9);
    uint8_t* data = reinterpret_cast<uint8_t*>(table) + table->dataOffset;
    for (uint32_t i = 0; i < 2 * table->tableBytes; ++i)
        data[i] = static_cast<uint8_t>(rng());
    const kmv::TetraTable image(table, 0), graphic(table, table->tableBytes);
    const kmv::CMYKTables t{image, graphic, 0x11223344u, 0x55667788u, nullptr, 0x00FFFFFFu, 1u << 24, 24};
    constexpr int kDistinct = 16;
    std::vector<uint8_t> lines(size_t(kDistinct) * kWidth * 3 + 1, 255);
    for (int y = 0; y < kDistinct; ++y)
        for (int x = int(rng() % 200); x < kWidth; x += 40 + int(rng() % 1500)) {
            const uint8_t c[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            for (int i = 0; i < 30 && x + i < kWidth; ++i)
                std::memcpy(&lines[(size_t(y) * kWidth + x + i) * 3], rng() % 4 ? c : (const uint8_t*)"\0\0\0", 3);
        }
    if (Flat)
        for (int y = 0; y < kDistinct; ++y)
            for (int x = int(rng() % 300); x < kWidth; x += 100 + int(rng() % 400)) {
                const uint8_t c[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
                for (int end = std::min(kWidth, x + 200 + int(rng() % 1200)); x < end; ++x)
                    std::memcpy(&lines[(size_t(y) * kWidth + x) * 3], c, 3);
            }
    std::vector<uint8_t> tags(kWidth), out(size_t(kWidth) * 4);
    for (auto _ : state) {
        for (int y = 0; y < kLines; ++y) {
            std::fill(tags.begin(), tags.end(), uint8_t(KMV_TAG_IMAGE));
            const uint8_t* px = &lines[size_t(y % kDistinct) * kWidth * 3];
#if JOMVP_HAS_AVX2_FORMS
            if (Avx2)
                kmv::RGBToCMYKLineAvx2<false, false>(px, tags.data(), out.data(), 0, kWidth - 1, t);
            else
#endif
                kmv::RGBToCMYKLine<false, false, true>(px, tags.data(), out.data(), 0, kWidth - 1, t);
            benchmark::DoNotOptimize(out.data());
        }
    }
    std::free(table);
    SetRate(state);
}
BENCHMARK(BM_RGBToCMYKLine<false>)->Name("RGBToCMYKLine/sse2")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RGBToCMYKLine<true>)->Name("RGBToCMYKLine/avx2")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RGBToCMYKLine<false, true>)->Name("RGBToCMYKLine/sse2_flat")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RGBToCMYKLine<true, true>)->Name("RGBToCMYKLine/avx2_flat")->Unit(benchmark::kMicrosecond);

// The per-object adjuster as the filter sets it up for Brightness=50 (B = 50 - 510, K 300,
// S 200 for every tag), and with per-tag contrast and chroma (the chroma step runs).
void Adjust(benchmark::State& state, bool neutral)
{
    std::vector<uint8_t> source = Random(size_t(kWidth) * 3 * 8, 5), line(size_t(kWidth) * 3);
    std::vector<uint8_t> tags = Random(kWidth, 9);
    for (auto& t : tags)
        t &= 3;
    int32_t b[4], k[4], s[4];
    for (int t = 0; t < 4; ++t) {
        b[t] = neutral ? 50 - 510 : 20 + 10 * t - 510;
        k[t] = neutral ? 300 : (t & 1 ? 330 : 272);
        s[t] = neutral ? 200 : (t & 1 ? 167 : 280);
    }
    for (auto _ : state) {
        for (int y = 0; y < kLines; ++y) {
            std::memcpy(line.data(), &source[size_t(y % 8) * kWidth * 3], line.size());
            ColorAdjustmentStyle(line.data(), tags.data(), kWidth, b, k, s);
        }
        benchmark::DoNotOptimize(line[0]);
    }
    SetRate(state);
}
void BM_ColorAdjustmentStyle_Brightness(benchmark::State& state) { Adjust(state, true); }
void BM_ColorAdjustmentStyle_Chroma(benchmark::State& state) { Adjust(state, false); }
BENCHMARK(BM_ColorAdjustmentStyle_Brightness)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColorAdjustmentStyle_Chroma)->Unit(benchmark::kMicrosecond);

// The per-pixel form as the filter called it before, with the pixel size known only at run time.
[[gnu::noinline]] void MirrorPerPixel(const uint8_t* in, uint8_t* out, uint32_t w, int32_t shift, int bpp)
{
    zosl::MirrorLineScalar(in, out, w, shift, bpp);
}

// The balance stage on the four planes of a colour job, with a density change on black only
// (the other curves are the identity) and on every channel.
void Balance(benchmark::State& state, bool allChannels)
{
    Job j(KMV_COLOR_RGB, KMV_COLOR_CMYK, 0x40);
    AdjustSetRecord r{};
    r.AdjustFlag = KMV_ADJ_BALANCE;
    for (int k = 0; k < 4; ++k)
        r.AdjBalanceCMYK[k] = allChannels || k == 0 ? 0x162 : 0;
    if (!j.info || StartAdjustJob(j.job, &r) != j.job || CheckAdjustOutput(j.job) != 1) {
        state.SkipWithError("balance stage not set up");
        return;
    }
    for (int c = 0; c < 4; ++c) {
        const std::vector<uint8_t> plane = Random(kWidth, 20 + c);
        std::memcpy(j.info->outPlanes[c], plane.data(), kWidth);
    }
    RunSlot(state, j, &j.info->outPlanes[0][0]);
}
void BM_AdjustBalancePrnt_Black(benchmark::State& state) { Balance(state, false); }
void BM_AdjustBalancePrnt_All(benchmark::State& state) { Balance(state, true); }
BENCHMARK(BM_AdjustBalancePrnt_Black)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdjustBalancePrnt_All)->Unit(benchmark::kMicrosecond);

// The filter's mirror of a rotated line (Letter at 600 dpi: 5100 pixels, shift 210), and its
// plain per-pixel form.
template <int Bpp, bool Plain>
void BM_MirrorLine(benchmark::State& state)
{
    constexpr int w = 5100;
    const std::vector<uint8_t> in = Random(size_t(w) * Bpp, 11);
    std::vector<uint8_t> out(size_t(w) * Bpp);
    for (auto _ : state) {
        for (int y = 0; y < kLines; ++y) {
            if (Plain)
                MirrorPerPixel(in.data(), out.data(), w, 210, Bpp);
            else
                zosl::MirrorLine(in.data(), out.data(), w, 210, Bpp);
            benchmark::ClobberMemory();
        }
    }
    SetRate(state, w);
}
BENCHMARK(BM_MirrorLine<1, true>)->Name("MirrorLine/gray/plain")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MirrorLine<1, false>)->Name("MirrorLine/gray")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MirrorLine<3, true>)->Name("MirrorLine/rgb/plain")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MirrorLine<3, false>)->Name("MirrorLine/rgb")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
