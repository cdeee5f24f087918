// The benchmarks' A4 photographic page at 600 dpi, 8-bit RGB.
#ifndef JOMVP_BENCH_PHOTO_PAGE_H
#define JOMVP_BENCH_PHOTO_PAGE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace bench {

constexpr int kWidth = 4960, kHeight = 7016;

// A photographic page: smooth fields at several scales, texture and sensor
// noise, so that neighbouring pixels rarely repeat. One spare byte at the end
// for the converter's 4-byte loads.
inline const std::vector<uint8_t>& Page()
{
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> p(size_t(3) * kWidth * kHeight + 1);
        uint32_t seed = 12345;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const double fx = x / double(kWidth), fy = y / double(kHeight);
                const double base = 0.5 + 0.3 * std::sin(6.1 * fx + 2.3 * std::cos(4.7 * fy)) +
                                    0.15 * std::sin(41.0 * fx * fy + 3.0 * fy);
                const double tex = 0.06 * std::sin(x * 0.37 + std::sin(y * 0.21) * 2.0);
                const int noise[3] = {int(seed >> 27) - 16, int((seed >> 22) & 31) - 16, int((seed >> 17) & 31) - 16};
                const double ch[3] = {base + tex, 0.8 * base + 0.25 * std::cos(9.0 * fy + 5.0 * fx) - tex,
                                      0.3 + 0.5 * fy * (1 - base) + tex};
                uint8_t* o = &p[3 * (size_t(y) * kWidth + x)];
                for (int c = 0; c < 3; ++c)
                    o[c] = uint8_t(std::clamp(int(255 * ch[c]) + noise[c] / 4, 0, 255));
            }
        return p;
    }();
    return page;
}

} // namespace bench

#endif
