// Colour-adjust job set-up: turns a host's adjust record (and optional tone
// curves) into the job's private adjust record, which the adjust stages run.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "color/color_adjust.h"
#include "core/kmv_internal.h"
#include "kmv_icc.h"

extern "C" {
// Process-wide record written by StartColorAdjust and StartThermalAdjust. The job set-up below
// works from the record passed to it and does not read this one. Assigning a record copies its
// profile path pointers, not the strings.
AdjustSetRecord AdjustSet;
}

namespace {

using namespace kmv_adjust;

// Computed tone curve of channel n: pow(i/255, (1 - s4/20)(1 - s[6+n]/40)) * 255 * (1 + s9/40) + s5 + 0.5,
// clamped to 0..255 and truncated. Settings that give a NaN (an infinite foot times a zero gain)
// leave the channel at identity.
void GammaCurve(const AdjustSetRecord& s, int n, int32_t* curve)
{
    // A factor between 0 and 1 lifts the midtones: a gamma value of 10 with a channel setting of
    // 20 gives 0.5 * 0.5 = 0.25. A factor below zero can turn the exponent negative, which makes
    // the foot, pow(0, exponent), infinite.
    const double exponent = (1 - s.AdjGammaValue / 20.0) * (1 - s.AdjBrightness[1 + n] / 40.0);
    const double gain = 1 + s.AdjContrast[0] / 40.0;
    for (int i = 0; i < 256; ++i) {
        double v = std::pow(i / 255.0, exponent) * 255 * gain + s.AdjBrightness[0] + 0.5;
        // NaN would pass both clamps, since its comparisons are false, and converting it to an
        // integer is undefined. The fill restarts at 0 so that entries already computed do not
        // remain beside identity ones.
        if (std::isnan(v)) {
            for (int k = 0; k < 256; ++k)
                curve[k] = k;
            return;
        }
        if (v > 255)
            v = 255;
        if (v < 0)
            v = 0;
        curve[i] = static_cast<int32_t>(v);
    }
}

void BalanceCurve(int32_t word, uint8_t* curve)
{
    // The low nibble is the Low band, the next Mid, the third High: 0x042 gives shifts of -16, +6
    // and 0. The unsigned copy keeps the right shifts free of the sign bit.
    const uint32_t w = static_cast<uint32_t>(word);
    ThreeBandCurve(BalanceShift(w & 15), BalanceShift((w >> 4) & 15), BalanceShift((w >> 8) & 15), curve);
}

void LogPath(const char* label, const char* path) { WriteStrLogFile(label, path ? path : "(null)"); }

// Matrix gamma needs a table layout it can fill: gray (1, 11), RGB (2, 12), or, without a
// temperature, other three-sample 8-bit inputs, whose samples all go through the gamma table.
// Without a temperature MatrixGammaSetting takes every code above 10 for 16-bit samples; only
// 11 and 12 have 16-bit lines and the 16-bit table, so any other such code is refused.
bool MatrixGammaFits(const SourceInfo& info, int32_t temperature)
{
    const int code = info.HTColorI;
    if (code > 10 && temperature == 0)
        return code == KMV_COLOR_GRAY16 || code == KMV_COLOR_RGB16;
    if (code == KMV_COLOR_GRAY || code == KMV_COLOR_GRAY16 || code % 10 == 2)
        return true;
    // Such inputs get the 256-byte gamma table in StartAdjustCurveJob, enough for 8-bit samples
    // only; a code accepted here must have a matching table size there.
    return temperature == 0 && info.channelsIn == 3 && !info.is16Bit;
}

void DropFlag(AdjustInfo* adj, uint32_t flag)
{
    // Only the record changes. StartAdjustCurveJob tests its own copy of the flags, so the later
    // steps of the set-up still see the flag as requested.
    adj->adjustFlags &= ~flag;
    WriteIntLogFile("AdjFlagUpdate", static_cast<int>(adj->adjustFlags));
}

} // namespace

int kmv_adjust::ReleaseAdjustInfo(SourceInfo* info)
{
    AdjustInfo* adj = info->adjustRec;
    if (adj == nullptr)
        return 0;
    // A half-built record is handled too: it was zero-filled, so members not yet allocated are
    // null and free ignores them. The record itself goes last because its pointers are read first,
    // and clearing adjustRec makes a repeated call return 0.
    std::free(adj->gammaTable);
    std::free(adj->balanceCurves);
    std::free(adj->linearTable);
    std::free(adj->toneCurves);
    std::free(adj->icmForm); // an ICM form is one heap block
    std::free(adj);
    info->adjustRec = nullptr;
    return 1;
}

extern "C" {

int32_t StartColorAdjust(const AdjustSetRecord* record)
{
    if (record != nullptr)
        AdjustSet = *record;
    WriteIntLogFile("StartColorAdjust", AdjustSet.AdjustFlag);
    return AdjustSet.AdjustFlag;
}

int32_t StartThermalAdjust(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5)
{
    AdjustSet.AdjustFlag = KMV_ADJ_SCAN;
    // a0 to a2 land in brightness elements 1 to 3 and a4 in element 0. Fields not assigned here
    // keep what AdjustSet held before.
    AdjustSet.AdjGammaValue = a3;
    AdjustSet.AdjBrightness[0] = a4;
    AdjustSet.AdjBrightness[1] = a0;
    AdjustSet.AdjBrightness[2] = a1;
    AdjustSet.AdjBrightness[3] = a2;
    AdjustSet.AdjContrast[0] = a5;
    WriteIntLogFile("StartThermalAdjust", AdjustSet.AdjustFlag);
    return KMV_ADJ_SCAN;
}

int32_t StartAdjustJob(int32_t job, const AdjustSetRecord* record)
{
    WriteIntLogFile("StartAdjustJob", job);
    return StartAdjustCurveJob(job, nullptr, record);
}

int32_t StartAdjustCurveJob(int32_t job, const uint8_t* curves, const AdjustSetRecord* record)
{
    // With nothing to apply, the job number goes back before the job is looked up, so an adjust
    // record from an earlier set-up stays in force.
    if (curves == nullptr && (record == nullptr || record->AdjustFlag == 0))
        return job;
    WriteIntLogFile("AdjustCurveJob", job);
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return KMV_ADJ_ERR_NO_JOB;

    // A second set-up replaces the record of the first.
    ReleaseAdjustInfo(info);
    auto* adj = static_cast<AdjustInfo*>(std::calloc(1, sizeof(AdjustInfo)));
    if (adj == nullptr)
        return KMV_ADJ_ERR_RECORD;
    // Attached before anything else is allocated, so the error returns below need no clean-up:
    // ReleaseAdjustInfo can reach every table made so far.
    info->adjustRec = adj;

    static const AdjustSetRecord kNone{};
    const AdjustSetRecord& s = record ? *record : kNone;
    adj->adjustFlags = static_cast<uint32_t>(s.AdjustFlag);
    // Caller curves displace the gamma, temperature and scan steps. Gamma in particular must go,
    // because its step also allocates toneCurves and would overwrite the pointer to the caller's
    // copy.
    if (curves != nullptr)
        adj->adjustFlags = (adj->adjustFlags & (KMV_ADJ_PROFILE | KMV_ADJ_OBJECT | KMV_ADJ_BALANCE)) + KMV_ADJ_CURVES;
    WriteIntLogFile("AdjustFlag", static_cast<int>(adj->adjustFlags));
    const uint32_t flags = adj->adjustFlags;

    if (flags & KMV_ADJ_TEMPERATURE) {
        WriteIntLogFile("AdjTemperature", s.AdjTemperature);
        WriteIntLogFile("AdjGammaValue", s.AdjGammaValue);
        // Two 4-bit fields share AdjTemperature: 0x25 means temperature 5 here and passes 2 to the
        // profile step.
        const int32_t temperature = s.AdjTemperature & 15;
        if (!MatrixGammaFits(*info, temperature)) {
            WriteIntLogFile("AdjTemperInput", info->HTColorI);
            return KMV_ADJ_ERR_TEMPER_INPUT;
        }
        const int code = info->HTColorI;
        if (code % 10 == 2) {
            const size_t entries = code == KMV_COLOR_RGB16 ? 4096 : 256;
            adj->linearTable = static_cast<int32_t*>(std::calloc(entries, sizeof(int32_t)));
            if (adj->linearTable == nullptr)
                return KMV_ADJ_ERR_LINEAR;
        }
        const size_t bytes = (code == KMV_COLOR_GRAY16 || code == KMV_COLOR_RGB16) ? 65536 * sizeof(uint16_t)
                             : code % 10 == 2                                      ? 1024
                                                                                   : 256;
        adj->gammaTable = static_cast<uint8_t*>(std::calloc(bytes, 1));
        if (adj->gammaTable == nullptr)
            return KMV_ADJ_ERR_GAMMA;
        // Both tables must exist before this call, which receives them to fill; for gray input
        // linearTable is null.
        adj->matrixGammaFunction =
            MatrixGammaSetting(code, temperature, s.AdjGammaValue, adj->linearTable, adj->matrix, adj->gammaTable);
    }

    if (flags & KMV_ADJ_PROFILE) {
        LogPath("AdjProfileIn", s.AdjProfileIn);
        LogPath("AdjProfileOut", s.AdjProfileOut);
        char defaultDir[256] = "";
        if (s.AdjProfileIn == nullptr || s.AdjProfileOut == nullptr)
            GetTablePathName(5, defaultDir);
        if (s.AdjProfileIn == nullptr)
            WriteStrLogFile("UpdateProfileIn", defaultDir);
        if (s.AdjProfileOut == nullptr)
            WriteStrLogFile("UpdateProfileOut", defaultDir);
        if (info->HTColorI % 10 != 2)
            return KMV_ADJ_ERR_NOT_RGB;
        adj->profileFunction = IccProfileSetting(info->HTColorI, (s.AdjTemperature >> 4) & 15,
                                                 s.AdjProfileIn ? s.AdjProfileIn : defaultDir,
                                                 s.AdjProfileOut ? s.AdjProfileOut : defaultDir, &adj->icmForm);
        // A profile that gives no line function is not an error: the job goes on without it, and
        // the record no longer carries the flag.
        if (adj->profileFunction == nullptr)
            DropFlag(adj, KMV_ADJ_PROFILE);
    }

    if (flags & (KMV_ADJ_OBJECT | KMV_ADJ_SCAN)) {
        WriteIntLogFile("ADJOBJTYPE", 4);
        WriteIntLogFile4("AdjBrightness", s.AdjBrightness[0], s.AdjBrightness[1], s.AdjBrightness[2],
                         s.AdjBrightness[3]);
        WriteIntLogFile4("AdjContrast", s.AdjContrast[0], s.AdjContrast[1], s.AdjContrast[2], s.AdjContrast[3]);
        WriteIntLogFile4("AdjChromat", s.AdjChromat[0], s.AdjChromat[1], s.AdjChromat[2], s.AdjChromat[3]);
        // The adjusters read one sample (gray) or three (RGB) a pixel.
        if (info->channelsIn != 1 && info->channelsIn != 3) {
            WriteIntLogFile("AdjObjInput", info->HTColorI);
            return KMV_ADJ_ERR_ADJUST_INPUT;
        }
        const bool gray = info->channelsIn == 1;
        // The object form wins when both flags are set.
        if (flags & KMV_ADJ_OBJECT) {
            for (int k = 0; k < 4; ++k) {
                adj->contrast[k] = ContrastFactor(s.AdjContrast[k]);
                adj->brightness[k] = Saturate32(int64_t{s.AdjBrightness[k]} - 510);
                adj->chroma[k] = ChromaFactor(s.AdjChromat[k]);
            }
            adj->adjuster = gray ? GrayAdjustmentStyle : ColorAdjustmentStyle;
        } else {
            // Settings element 1 becomes factor element 0, the only one the Scan adjusters read.
            adj->contrast[0] = ContrastFactor(2 * int64_t{s.AdjContrast[1]});
            adj->brightness[0] = Saturate32(600 * int64_t{s.AdjBrightness[1]});
            adj->chroma[0] = ChromaFactor(s.AdjChromat[1]);
            adj->adjuster = gray ? GrayAdjustmentScan : ColorAdjustmentScan;
        }
    }

    if (flags & KMV_ADJ_BALANCE) {
        WriteIntLogFile4("AdjBalanceCMYK", s.AdjBalanceCMYK[1], s.AdjBalanceCMYK[2], s.AdjBalanceCMYK[3],
                         s.AdjBalanceCMYK[0]);
        adj->outChannels = static_cast<uint8_t>(ChannelNumber(info->HTColorO));
        adj->balanceCurves = static_cast<uint8_t*>(std::calloc(4, 256));
        if (adj->balanceCurves == nullptr)
            return KMV_ADJ_ERR_BALANCE;
        const bool keyOnly = info->HTColorO == KMV_COLOR_KEY || info->HTColorO == KMV_COLOR_GRAY;
        // The settings put black first, the curves put it last: c = 0, 1, 2, 3 takes elements 1,
        // 2, 3, 0. A key or gray output gets the black curve in all four places.
        for (int c = 0; c < 4; ++c)
            BalanceCurve(keyOnly ? s.AdjBalanceCMYK[0] : s.AdjBalanceCMYK[(c + 1) & 3], adj->balanceCurves + 256 * c);
    }

    if (flags & KMV_ADJ_CURVES) {
        if (curves == nullptr) {
            // Caller curves asked for through a record alone: there is nothing to copy.
            DropFlag(adj, KMV_ADJ_CURVES);
        } else {
            adj->toneCurves = static_cast<int32_t*>(std::calloc(768, sizeof(int32_t)));
            if (adj->toneCurves == nullptr)
                return KMV_ADJ_ERR_CURVES;
            // Bytes are widened to the int32 form that GammaCurve also writes, and the caller's
            // buffer is not kept.
            for (int i = 0; i < 768; ++i)
                adj->toneCurves[i] = curves[i];
        }
    }

    if (flags & KMV_ADJ_GAMMA) {
        WriteIntLogFile4("GammaBrightness", s.AdjBrightness[0], s.AdjBrightness[1], s.AdjBrightness[2], 0);
        WriteIntLogFile4("GammaContrast", s.AdjContrast[0], s.AdjContrast[1], s.AdjContrast[2], 0);
        WriteIntLogFile4("GammaChromat", s.AdjChromat[0], s.AdjChromat[1], s.AdjChromat[2], 0);
        // toneCurves is still null here: with caller curves this flag was masked out, and without
        // them the step above allocated nothing.
        adj->toneCurves = static_cast<int32_t*>(std::calloc(768, sizeof(int32_t)));
        if (adj->toneCurves == nullptr)
            return KMV_ADJ_ERR_GAMMA_CURVES;
        for (int n = 0; n < 3; ++n)
            GammaCurve(s, n, adj->toneCurves + 256 * n);
    }
    return job;
}

} // extern "C"
