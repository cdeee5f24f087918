// TRC shapers: reshape a host's tone reproduction curve by three density
// bands and, under toner save, through the toner-save curve.
#include "color/color_adjust.h"
#include "kmv_halftone.h" // TONERSAVECURVE, the screens' toner-save curve

namespace {

using kmv_adjust::BandCodeShift;

// ink: the curve works on the ink amount of a gray level (255 - e) and gives a gray level back.
int ShapeTRC(uint8_t* trc, int32_t count, uint32_t tonerSave, int32_t low, int32_t mid, int32_t high, bool ink)
{
    const int dLow = BandCodeShift(low), dMid = BandCodeShift(mid), dHigh = BandCodeShift(high);
    if (dLow != 0 || dMid != 0 || dHigh != 0) {
        uint8_t t[256];
        kmv_adjust::ThreeBandCurve(dLow, dMid, dHigh, t);
        for (int32_t i = 0; i < count; ++i)
            trc[i] = ink ? static_cast<uint8_t>(255 - t[255 - trc[i]]) : t[trc[i]];
    }
    if (tonerSave != 0)
        for (int32_t i = 0; i < count; ++i)
            trc[i] = ink ? static_cast<uint8_t>(255 - TONERSAVECURVE[255 - trc[i]]) : TONERSAVECURVE[trc[i]];
    return count;
}

} // namespace

extern "C" {

int GrayAdjustmentTRC(uint8_t* trc, int32_t count, uint32_t tonerSave, int32_t low, int32_t mid, int32_t high)
{
    return ShapeTRC(trc, count, tonerSave, low, mid, high, true);
}

int KeyAdjustmentTRC(uint8_t* trc, int32_t count, uint32_t tonerSave, int32_t low, int32_t mid, int32_t high)
{
    return ShapeTRC(trc, count, tonerSave, low, mid, high, false);
}

} // extern "C"
