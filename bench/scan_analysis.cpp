// Auto-crop and film-frame detection on a 300-dpi A4 RGB prescan, one core,
// beside a copy of the prescan (the least any whole-image pass costs).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kmv_analysis.h"

namespace {

// Times two detectors, a histogram pass and a plain memcpy over one synthetic image, so their
// megapixel rates compare directly. The image is built on the first call to Prescan, which each
// benchmark makes before its timed loop, and is only read after that. The detectors also report
// the count from their last round.
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// A white platen (with sensor noise) holding an upright page and a photo turned
// by 8 degrees, both with dark detail.
const std::vector<uint8_t>& Prescan()
{
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 3);
        std::mt19937 rng(7);
        const double a = 8 * M_PI / 180, c = std::cos(a), s = std::sin(a);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                int v = 248 + int(rng() % 7);
                // Dark where the 24-line band is even and the 9-pixel column group is not a
                // multiple of 5: at (150, 200) the band is 8 and the group 16, so v is 40.
                if (x >= 150 && x < 1150 && y >= 200 && y < 1600)
                    v = (y / 24) % 2 == 0 && (x / 9) % 5 != 0 ? 40 : 215; // text lines on paper
                // Turns the offset from the photo's corner (1500, 400) back by 8 degrees, so the
                // photo is a plain 800 x 1100 box in u and w. Its leftmost corner lands near
                // (1347, 1489), clear of the page, which ends at x = 1150.
                const double u = (x - 1500) * c + (y - 400) * s, w = -(x - 1500) * s + (y - 400) * c;
                if (u >= 0 && u < 800 && w >= 0 && w < 1100)
                    v = 60 + int(std::lround(u + w)) % 120; // photo
                uint8_t* px = &p[(size_t(y) * kWidth + x) * 3];
                px[0] = uint8_t(v), px[1] = uint8_t(v * 15 / 16), px[2] = uint8_t(v * 7 / 8);
            }
        return p;
    }();
    return image;
}

void SetPixels(benchmark::State& state)
{
    // The flag multiplies by the iteration count and divides by time, so the value given is one
    // image's 8.7 megapixels.
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PrescanCopy(benchmark::State& state)
{
    const auto& image = Prescan();
    std::vector<uint8_t> copy(image.size());
    for (auto _ : state) {
        memcpy(copy.data(), image.data(), image.size());
        // Makes the copied bytes count as used, together with the clobber; otherwise the compiler
        // could drop the memcpy.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    SetPixels(state);
}

void BM_HistogramConvert(benchmark::State& state)
{
    const auto& image = Prescan();
    std::vector<uint8_t> gray(size_t(kWidth) * kHeight);
    int32_t histogram[256];
    for (auto _ : state) {
        HistogramConvert(image.data(), gray.data(), kWidth, kHeight, 2, histogram);
        benchmark::DoNotOptimize(histogram);
    }
    SetPixels(state);
}

void BM_AutoCrop(benchmark::State& state)
{
    const auto& image = Prescan();
    _FILTER_IMAGE out[4];
    int regions = 0;
    for (auto _ : state) {
        regions = AutoCrop(image.data(), kWidth, kHeight, 2, 4, out, 0);
        benchmark::DoNotOptimize(out);
    }
    state.counters["regions"] = regions;
    SetPixels(state);
}

void BM_FilmCrop(benchmark::State& state)
{
    const auto& image = Prescan();
    CRect frames[KMV_FILM_FRAMES];
    int count = 0;
    for (auto _ : state) {
        // Reset each round so that no value written through the pointer reaches the next call.
        int32_t type = 0;
        count = Film_Crop(image.data(), kWidth, kHeight, 2, &type, frames, 0);
        benchmark::DoNotOptimize(frames);
    }
    state.counters["frames"] = count;
    SetPixels(state);
}

} // namespace

BENCHMARK(BM_PrescanCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramConvert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoCrop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilmCrop)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
