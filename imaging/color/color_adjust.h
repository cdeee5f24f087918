// The job's private colour-adjust record and the helpers its set-up, stages
// and shapers share.
#ifndef JOMVP_COLOR_ADJUST_H
#define JOMVP_COLOR_ADJUST_H

#include "kmv_adjust.h"
#include "kmvcms.h"

// One zero-filled block per job, hung on SourceInfo::adjustRec; freed by EndAdjustInOut.
struct AdjustInfo {
    uint32_t adjustFlags;       // flags in force for the job
    uint8_t outChannels;        // ChannelNumber(HTColorO), with the balance flag
    uint8_t* gammaTable;        // matrix-gamma output table
    uint8_t* balanceCurves;     // 4 x 256, output channel order
    int32_t* linearTable;       // matrix-gamma linearisation (RGB input)
    int32_t* toneCurves;        // 3 x 256, R, G, B
    int32_t matrix[9];
    int32_t brightness[4];      // brightness term per object tag
    int32_t contrast[4];        // contrast factor, 300 = unchanged
    int32_t chroma[4];          // chroma factor, 200 = unchanged
    void* icmForm;              // ICM form of an ICC pair (one heap block)
    KMVAdjusterFn adjuster;
    KMVProfileLineFn profileFunction;
    KMVProfileLineFn matrixGammaFunction;
};

namespace kmv_adjust {

// Level shift of a 4-bit balance code: 0 -> 0, 1..3 -> -24, -16, -8, 4..6 -> +6, +12, +18, others 0.
int BalanceShift(uint32_t code);

// Level shift of a TRC band code -3..+3 (0 or out of range -> 0).
int BandCodeShift(int32_t code);

// Three-band density curve from the level shifts of the Low, Mid and High bands.
void ThreeBandCurve(int dLow, int dMid, int dHigh, uint8_t curve[256]);

// Factors of the adjusters from settings: contrast 300 = unchanged, chroma 200 = unchanged.
// Computed in 64-bit and saturated to 32-bit, so any setting gives a defined factor.
int32_t ContrastFactor(int64_t q);
int32_t ChromaFactor(int64_t h);
int32_t Saturate32(int64_t v);

// Rounded table value: trunc(v + 0.5) clamped to 0..hi; NaN gives 0.
int32_t RoundToLevel(double v, int32_t hi);

// The 16-bit samples of a line or table handed over as bytes.
inline uint16_t* Samples16(uint8_t* p) { return reinterpret_cast<uint16_t*>(p); }

// Frees a job's adjust record and everything hung on it; 1 when there was one, else 0.
int ReleaseAdjustInfo(SourceInfo* info);

} // namespace kmv_adjust

#endif
