// The three-band density curve as the tests expect it, written from the curve's
// definition (bands, foot, two blends, shoulder), and the closed forms worked
// out by hand for a curve with one shift in every band. The library's own curve
// builder is never used for an expectation.
#ifndef JOMVP_TEST_DENSITY_CURVE_MODEL_H
#define JOMVP_TEST_DENSITY_CURVE_MODEL_H

#include <algorithm>
#include <array>
#include <cstdint>

namespace jomvptest {

using Curve = std::array<int, 256>;

// Level shift of a 4-bit balance code, and of a TRC band code -3..+3.
inline int BalanceCodeShift(int code)
{
    static const int shifts[7] = {0, -24, -16, -8, 6, 12, 18};
    return code >= 0 && code < 7 ? shifts[code] : 0;
}

inline int TrcCodeShift(int code)
{
    static const int shifts[7] = {-24, -16, -8, 0, 6, 12, 18};
    return code >= -3 && code <= 3 ? shifts[code + 3] : 0;
}

// Bands, then foot, Low-Mid blend, Mid-High blend and shoulder, each pass on
// what the previous ones left; W = 36, C++ division truncates toward zero.
inline Curve Model(int dL, int dM, int dH)
{
    constexpr int W = 36;
    Curve t{};
    for (int i = 1; i <= 84; ++i)
        t[i] = std::max(0, i + dL);
    for (int i = 85; i <= 169; ++i)
        t[i] = i + dM;
    for (int i = 170; i <= 255; ++i)
        t[i] = std::min(255, i + dH);

    int x0 = 0;
    while (x0 < 2 * W - 1 && t[x0] + x0 < 2 * W)
        ++x0;
    const int y0 = t[x0];
    for (int i = 0; i < x0; ++i)
        t[i] = y0 * i / x0;

    for (const int centre : {84, 169}) {
        const int a = centre - W, b = centre + W;
        const int ta = t[a], tb = t[b];
        for (int i = a; i < b; ++i)
            t[i] = (i - a) * (tb - ta) / (2 * W) + ta;
    }

    int x1 = 255 - 2 * W;
    while (x1 < 254 && t[x1] + x1 < 2 * (255 - W))
        ++x1;
    const int d = 255 - t[x1];
    for (int i = x1; i <= 255; ++i)
        t[i] = 255 - ((255 - i) * d / (255 - x1));
    return t;
}

// One shift s in all three bands, by hand: the bands are the line i + s, which
// both blends leave as it is; the foot meets it at the first x0 with
// 2 x0 + s >= 72, the shoulder at the first x1 with 2 x1 + s >= 438.
struct Uniform {
    int shift, x0, y0, x1, y1;
};

inline const std::array<Uniform, 7>& UniformCurves()
{
    static const std::array<Uniform, 7> table = {{
        {0, 36, 36, 219, 219},
        {-24, 48, 24, 231, 207},
        {-16, 44, 28, 227, 211},
        {-8, 40, 32, 223, 215},
        {6, 33, 39, 216, 222},
        {12, 30, 42, 213, 225},
        {18, 27, 45, 210, 228},
    }};
    return table;
}

// The curve of a uniform shift: foot line from (0, 0) to (x0, y0), the line
// i + s, and the shoulder line from (x1, y1) to (255, 255).
inline int UniformLevel(const Uniform& u, int i)
{
    if (i < u.x0)
        return u.y0 * i / u.x0;
    if (i < u.x1)
        return i + u.shift;
    return 255 - (255 - i) * (255 - u.y1) / (255 - u.x1);
}

} // namespace jomvptest

#endif
