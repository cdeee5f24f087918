// Density balance curves: the level shifts of the balance and band codes and the
// three-band curve built from them.
//
// Rule of the curve t[0..255] (W = 36, divisions truncate toward zero):
//  1. bands: t[0] = 0; t[i] = max(0, i + dL) for 1..84, i + dM for 85..169,
//     min(255, i + dH) for 170..255;
//  2. foot: x0 = first i in 0..71 with t[i] + i >= 72; t[i] = t[x0] * i / x0 below x0;
//  3. and 4. blends: straight lines over a..b-1 from t[a] towards t[b] for (a, b) = (48, 120)
//     and (133, 205), t[i] = (i - a) * (t[b] - t[a]) / 72 + t[a];
//  5. shoulder: x1 = first i in 183..254 with t[i] + i >= 438; d = 255 - t[x1];
//     t[i] = 255 - (255 - i) * d / (255 - x1) for x1..255.
// Each pass reads the curve as the earlier ones left it.
#include <algorithm>

#include "color/color_adjust.h"

namespace kmv_adjust {

int BalanceShift(uint32_t code)
{
    static constexpr int kShift[7] = {0, -24, -16, -8, 6, 12, 18};
    return code < 7 ? kShift[code] : 0;
}

int BandCodeShift(int32_t code)
{
    static constexpr int kShift[7] = {-24, -16, -8, 0, 6, 12, 18};
    return code >= -3 && code <= 3 ? kShift[code + 3] : 0;
}

void ThreeBandCurve(int dLow, int dMid, int dHigh, uint8_t curve[256])
{
    constexpr int W = 36;
    int t[256];
    t[0] = 0;
    for (int i = 1; i <= 84; ++i)
        t[i] = std::max(0, i + dLow);
    for (int i = 85; i <= 169; ++i)
        t[i] = i + dMid;
    for (int i = 170; i <= 255; ++i)
        t[i] = std::min(255, i + dHigh);

    for (int i = 0; i < 2 * W; ++i) {
        if (t[i] + i >= 2 * W) {
            const int x0 = i, y0 = t[i];
            for (int k = 0; k < x0; ++k)
                t[k] = y0 * k / x0;
            break;
        }
    }
    for (int a : {84 - W, 169 - W}) {
        const int b = a + 2 * W;
        const int ta = t[a], tb = t[b];
        for (int i = a; i < b; ++i)
            t[i] = (i - a) * (tb - ta) / (2 * W) + ta;
    }
    for (int i = 255 - 2 * W; i <= 254; ++i) {
        if (t[i] + i >= 2 * (255 - W)) {
            const int x1 = i, d = 255 - t[i];
            for (int k = x1; k <= 255; ++k)
                t[k] = 255 - ((255 - k) * d / (255 - x1));
            break;
        }
    }
    for (int i = 0; i < 256; ++i)
        curve[i] = static_cast<uint8_t>(std::clamp(t[i], 0, 255));
}

} // namespace kmv_adjust
