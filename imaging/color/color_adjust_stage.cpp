// Colour-adjust stages: up to four input-side stages in front of the colour
// conversion (matrix gamma, ICC pair, brightness/contrast/chroma, tone curves)
// and one balance stage behind pixel-to-line, all driven by the job's adjust
// record. The stages keep no state of their own.
#include <algorithm>

#include "color/byte_curves.h"
#include "color/color_adjust.h"
#include "core/kmv_internal.h"

namespace {

// Appends one stage and logs it on the input side.
int Install(SourceInfo* info, KMVSlotFn fn, const char* name, bool logged)
{
    const int r = KmvAppendSlot(info, fn, name, KMV_ADJ_ERR_SLOTS);
    if (r >= 0 && logged)
        WriteStrLogFile("CheckAdjInput", name);
    return r;
}

// The active pixel range of the current line, kept inside the line.
struct Span {
    int32_t first, last;
};

inline Span ActiveSpan(const SourceInfo* info)
{
    return {std::max(info->leftPixel, 0), std::min(info->rightPixel, info->pixelsPerLine - 1)};
}

// Curves of 256 entries, one after the other, on the first channels of an interleaved line's
// active span; channels beyond the curves stay as they are.
template <class Entry>
void CurvesOnSpan(uint8_t* line, int channels, int curveCount, const Entry* curves, Span span)
{
    const int curvesUsed = std::min(channels, curveCount);
    for (int32_t x = span.first; x <= span.last; ++x)
        for (int k = 0; k < curvesUsed; ++k) {
            uint8_t& s = line[x * channels + k];
            s = static_cast<uint8_t>(curves[256 * k + s]);
        }
}

// Runs one stage step on the job and its adjust record, then passes to the next slot. A handle
// that is not an active job is left alone; a job without a record only passes.
template <class Step>
inline void RunStage(int job, Step step)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return;
    if (info->adjustRec != nullptr)
        step(*info, *info->adjustRec);
    info->curSlot++;
}

} // namespace

extern "C" {

int CheckAdjustInput(int job)
{
    if (KmvJob(job) == nullptr)
        return KMV_ADJ_ERR_NO_JOB;
    // The global record, when set, replaces any record the host set up for this job.
    if (AdjustSet.AdjustFlag != 0) {
        const int r = StartAdjustJob(job, &AdjustSet);
        if (r < 0)
            return r;
    }
    SourceInfo* info = KmvJob(job);
    AdjustInfo* adj = info->adjustRec;
    if (adj == nullptr)
        return info->slotCount;
    const uint32_t flags = adj->adjustFlags;
    int r;
    // A stage whose set-up step did not complete (a failed set-up keeps its partial record)
    // is not installed.
    if ((flags & KMV_ADJ_TEMPERATURE) && adj->matrixGammaFunction) {
        if ((r = Install(info, AdjustTemper, "AdjustTemper", true)) < 0)
            return r;
    }
    if ((flags & KMV_ADJ_PROFILE) && adj->profileFunction) {
        if ((r = Install(info, AdjustProfile, "AdjustProfile", true)) < 0)
            return r;
    }
    if ((flags & (KMV_ADJ_OBJECT | KMV_ADJ_SCAN)) && adj->adjuster) {
        const char* name = "AdjustRGB2HSL";
        if (info->HTColorI == KMV_COLOR_GRAY16 || info->HTColorI == KMV_COLOR_RGB16) {
            name = "AdjustRGB2HSL48";
            if (adj->adjuster == GrayAdjustmentScan)
                adj->adjuster = GrayAdjustmentScan16;
            else if (adj->adjuster == ColorAdjustmentScan)
                adj->adjuster = ColorAdjustmentScan48;
        }
        if ((r = Install(info, AdjustRGB2HSL, name, true)) < 0)
            return r;
    }
    if ((flags & (KMV_ADJ_CURVES | KMV_ADJ_GAMMA)) && adj->toneCurves) {
        if ((r = Install(info, AdjustGamma, "AdjustGamma", true)) < 0)
            return r;
    }
    return info->slotCount;
}

int CheckAdjustOutput(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return KMV_ADJ_ERR_NO_JOB;
    const AdjustInfo* adj = info->adjustRec;
    if (adj == nullptr || !(adj->adjustFlags & KMV_ADJ_BALANCE) || adj->balanceCurves == nullptr)
        return info->slotCount;
    // Without a halftone method the output line is interleaved samples, else one plane per channel.
    if ((info->HTMethod & KMV_METHOD_HALFTONE_MASK) == 0)
        return Install(info, AdjustBalanceMntr, "AdjustBalanceMntr", false);
    return Install(info, AdjustBalancePrnt, "AdjustBalancePrnt", false);
}

int EndAdjustInOut(int job)
{
    SourceInfo* info = KmvJob(job);
    return info ? kmv_adjust::ReleaseAdjustInfo(info) : 0;
}

void AdjustTemper(int job)
{
    RunStage(job, [](SourceInfo& info, AdjustInfo& adj) {
        if (adj.matrixGammaFunction)
            adj.matrixGammaFunction(info.pixelLine, info.pixelsPerLine, adj.linearTable, adj.matrix, adj.gammaTable,
                                    adj.icmForm);
    });
}

void AdjustProfile(int job)
{
    RunStage(job, [](SourceInfo& info, AdjustInfo& adj) {
        if (adj.profileFunction)
            adj.profileFunction(info.pixelLine, info.pixelsPerLine, adj.linearTable, adj.matrix, adj.gammaTable,
                                adj.icmForm);
    });
}

void AdjustRGB2HSL(int job)
{
    RunStage(job, [](SourceInfo& info, AdjustInfo& adj) {
        if (adj.adjuster)
            adj.adjuster(info.pixelLine, info.tagLine, info.pixelsPerLine, adj.brightness, adj.contrast, adj.chroma);
    });
}

// Tone curves exist for the first three channels; further channels stay as they are.
void AdjustGamma(int job)
{
    RunStage(job, [](SourceInfo& info, AdjustInfo& adj) {
        if (adj.toneCurves)
            CurvesOnSpan(info.pixelLine, info.channelsIn, 3, adj.toneCurves, ActiveSpan(&info));
    });
}

// Balance curves exist for four channels; further channels stay as they are.
void AdjustBalanceMntr(int job)
{
    RunStage(job, [](SourceInfo& info, AdjustInfo& adj) {
        if (adj.balanceCurves)
            CurvesOnSpan(info.outBuffer, adj.outChannels, 4, adj.balanceCurves, ActiveSpan(&info));
    });
}

void AdjustBalancePrnt(int job)
{
    RunStage(job, [](SourceInfo& info, AdjustInfo& adj) {
        if (!adj.balanceCurves)
            return;
        const int curves = std::min<int>(adj.outChannels, 4);
        const Span span = ActiveSpan(&info);
        if (span.last < span.first)
            return;
        // A channel without a density change has the identity curve: its plane stays as it is.
        for (int k = 0; k < curves; ++k)
            kmv::ApplyCurve(info.outPlanes[k] + span.first, static_cast<size_t>(span.last - span.first) + 1,
                            adj.balanceCurves + 256 * k);
    });
}

} // extern "C"
