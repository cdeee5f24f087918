// Small arithmetic helpers shared by the colour-adjust set-up, adjusters and tables.
#include <cmath>
#include <limits>

#include "color/color_adjust.h"

namespace kmv_adjust {

int32_t Saturate32(int64_t v)
{
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// 300 = unchanged; a negative setting divides, a positive one adds. The denominator
// 300 - q is at least 301 for negative q, so it is never zero.
int32_t ContrastFactor(int64_t q) { return Saturate32(q < 0 ? 90000 / (300 - q) : 300 + q); }

// 200 = unchanged; a negative setting divides, a positive one adds twice.
int32_t ChromaFactor(int64_t h) { return Saturate32(h < 0 ? 40000 / (200 - h) : 200 + 2 * h); }

int32_t RoundToLevel(double v, int32_t hi)
{
    v += 0.5;
    if (!(v >= 0)) // also NaN
        return 0;
    if (v >= hi)
        return hi;
    return static_cast<int32_t>(v);
}

} // namespace kmv_adjust
