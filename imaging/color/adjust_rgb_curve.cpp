// RGB curve builders: three tone curves (R, G, B) from gamma, brightness and
// contrast (flag 2) or from gamma between black and white levels (flag 4),
// starting from identity or, with flag 1, from the caller's curves.
//
// Settings without a finite result are resolved as their limits: a gamma of
// zero or below counts as no gamma change; a contrast of 101 (an infinitely
// steep curve) sends levels to the clamp on their side of the pivot and keeps
// the pivot; equal or crossed black and white levels make a threshold at the
// black level. No NaN ever reaches an entry.
#include <algorithm>
#include <cmath>

#include "color/color_adjust.h"

namespace {

template <class T, int N>
void BuildCurves(const char* label, uint32_t flags, int32_t* gamma, int32_t* brightness, int32_t* contrast,
                 int32_t* minLevel, int32_t* maxLevel, T* curves)
{
    constexpr double kScale = N;                // level scale
    constexpr double kPivot = N / 2.0;          // 127.5 or 32767.5
    constexpr double kBrightness = N / 100.0;   // 2.55 or 655.35
    constexpr int kEntries = N + 1;

    WriteIntLogFile(label, static_cast<int>(flags));
    WriteIntLogFile4("RGB Gamma", gamma[0], gamma[1], gamma[2], 0);
    WriteIntLogFile4("RGB Brightness", brightness[0], brightness[1], brightness[2], 0);
    WriteIntLogFile4("RGB Contrast", contrast[0], contrast[1], contrast[2], 0);
    WriteIntLogFile4("RGB Minlevel", minLevel[0], minLevel[1], minLevel[2], 0);
    WriteIntLogFile4("RGB Maxlevel", maxLevel[0], maxLevel[1], maxLevel[2], 0);

    if (!(flags & 1))
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < kEntries; ++i)
                curves[k * kEntries + i] = static_cast<T>(i);

    double factor[3] = {1, 1, 1};
    for (int k = 0; k < 3; ++k) {
        minLevel[k] = std::max(minLevel[k], 0);
        maxLevel[k] = std::min(maxLevel[k], N);
        maxLevel[k] = std::max(maxLevel[k], minLevel[k]);
        if (flags & 2)
            factor[k] = contrast[k] > 0 ? 101.0 / (101 - static_cast<double>(contrast[k]))
                                        : (contrast[k] + 100.0) / 100;
        if (flags & 4) {
            contrast[k] = std::max(contrast[k], brightness[k]);
            brightness[k] = std::max(brightness[k], minLevel[k]);
            contrast[k] = std::min(contrast[k], maxLevel[k]);
        }
    }

    auto store = [&](int k, double v) {
        if (v > maxLevel[k])
            v = maxLevel[k];
        if (v < minLevel[k] || std::isnan(v))
            v = minLevel[k];
        return static_cast<T>(v);
    };
    for (int k = 0; k < 3; ++k) {
        T* curve = curves + k * kEntries;
        const double exponent = gamma[k] > 0 ? 100.0 / gamma[k] : 1.0;
        if (flags & 2) {
            for (int i = 0; i < kEntries; ++i) {
                const double x = std::pow(curve[i] / kScale, exponent) * kScale + kBrightness * brightness[k];
                double v = (x - kPivot) * factor[k] + kPivot;
                if (std::isnan(v)) // infinite factor at the pivot itself
                    v = kPivot;
                curve[i] = store(k, v);
            }
        }
        if (flags & 4) {
            const double black = brightness[k];
            const double range = contrast[k] - black;
            const double span = maxLevel[k] - minLevel[k];
            for (int i = 0; i < kEntries; ++i) {
                const double u = curve[i];
                const double d = u > black ? u - black : 0;
                const double ratio = range > 0 ? d / range : (d > 0 ? INFINITY : 0.0);
                const double p = std::pow(ratio, exponent);
                const double v = span > 0 ? p * span + minLevel[k] : minLevel[k];
                curve[i] = store(k, v);
            }
        }
    }
}

} // namespace

extern "C" {

uint32_t CreateRGBCurve(uint32_t flags, int32_t* gamma, int32_t* brightness, int32_t* contrast, int32_t* minLevel,
                        int32_t* maxLevel, uint8_t* curves)
{
    BuildCurves<uint8_t, 255>("CreateRGBCurve", flags, gamma, brightness, contrast, minLevel, maxLevel, curves);
    return flags;
}

uint32_t CreateRGBCurve16(uint32_t flags, int32_t* gamma, int32_t* brightness, int32_t* contrast,
                          int32_t* minLevel, int32_t* maxLevel, uint16_t* curves)
{
    BuildCurves<uint16_t, 65535>("CreateRGBCurve16", flags, gamma, brightness, contrast, minLevel, maxLevel,
                                 curves);
    return flags;
}

} // extern "C"
