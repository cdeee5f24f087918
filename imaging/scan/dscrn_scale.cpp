/*
 * Descreen with working-resolution scaling, asked for by HTMethod bit 0x200 with a descreen
 * mode m (HTDescreen) and an input resolution: its installer, status switch and release.
 * Smoothing methods (m up to 10) may work at a reduced resolution: down-scale, window,
 * up-scale. Full-resolution methods (m above 10) run a two-pass window on luma/chroma data
 * when the input is RGB: RGB to YCC, window, YCC to RGB.
 */
#include "core/kmv_core.h"

#include "scan/dscrn_internal.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct Choice {
    KMVDscrnFn fn;
    const char* name;
};

Choice Smoothing(bool wide, int k)
{
    if (wide)
        return k == 5 ? Choice{Descreen48Smooth5, "Descreen48Smooth5"} : Choice{Descreen48Smooth3, "Descreen48Smooth3"};
    return k == 5 ? Choice{Descreen24Smooth5, "Descreen24Smooth5"} : Choice{Descreen24Smooth3, "Descreen24Smooth3"};
}

Choice FullResolution(int m, int k)
{
    if (m == 13 && k == 5)
        return {Descreen24DspCopy5, "Descreen24DspCopy5"};
    if (m == 12)
        return k == 5 ? Choice{Descreen24PcCopy5, "Descreen24PcCopy5"} : Choice{Descreen24PcCopy3, "Descreen24PcCopy3"};
    return k == 5 ? Choice{Descreen24Sharp5YCC, "Descreen24Sharp5YCC"} : Choice{Descreen24Sharp3YCC, "Descreen24Sharp3YCC"};
}

// The working resolution of a method at input resolution i: below 600 dpi a sixth of i less
// per step of m mod 10 above 1, from 600 dpi 100 dpi less per step from 700; at most i.
int WorkDpi(int m, int i)
{
    if (m >= 11)
        return i;
    const int step = m % 10;
    const int w = i < 600 ? i - (i * (step - 1)) / 6 : 700 - 100 * step;
    return w > i ? i : w;
}

// The window's line function as the shared window calls it, on the working width.
void SmoothWindow(int, int, int rowBytes, uint8_t* window, int job)
{
    if (const DscrnScaleInfo* rec = KmvDscrnRecord(job))
        rec->dscrnFunc(rec->workWidth, rowBytes, window, job);
}

void FreeRecord(SourceInfo* info)
{
    DscrnScaleInfo* rec = info->dscrnScaleRec;
    KmvWindowFree(&rec->firstPass);
    free(rec->upLineA);
    free(rec->upLineB);
    free(rec->downAccum);
    free(rec->xAccum);
    free(rec->sums);
    free(rec->downIndex);
    free(rec->downWeight);
    free(rec->upIndex);
    free(rec->upWeight);
    free(rec->upShare);
    free(rec->rowShare);
    free(rec->gather);
    free(rec->partial);
    free(rec->lumaMask);
    KmvWindowFree(&rec->window);
    free(rec->edgeTable);
    free(rec);
    info->dscrnScaleRec = nullptr;
}

int Append(SourceInfo* info, KMVSlotFn fn, const char* name)
{
    return KmvAppendSlot(info, fn, name, KMV_DSCRN_ERR_SLOTS);
}

// A window of rows x bytes of the shared kind, for loops that walk it themselves.
int AllocRows(KmvLineWindow* w, int rows, int bytes, int code)
{
    w->window = static_cast<uint8_t*>(calloc(static_cast<size_t>(rows), static_cast<size_t>(bytes)));
    if (w->window == nullptr)
        return code;
    w->k = rows;
    w->rowBytes = bytes;
    w->savedResume = -1;
    return 0;
}

int Install(SourceInfo* info, DscrnScaleInfo* rec)
{
    const int m = info->HTDescreen, i = rec->inputDpi;
    const bool wide = info->is16Bit != 0;
    const int ch = info->channelsIn;
    const int k = rec->kernelSize;
    if (m > 10 && info->HTColorI == KMV_COLOR_RGB)
        if (const int r = Append(info, DscrnRGB2YCC, "DscrnRGB2YCC"); r < 0)
            return r;
    if (rec->scales) {
        // A byte to spare after each line for the up-scaler's four-byte pixel moves.
        rec->upLineA = static_cast<uint8_t*>(calloc(static_cast<size_t>(info->lineBytes) + 4, 1));
        if (rec->upLineA == nullptr)
            return KMV_DSCRN_ERR_UP_LINE_A;
        rec->upLineB = static_cast<uint8_t*>(calloc(static_cast<size_t>(info->lineBytes) + 4, 1));
        if (rec->upLineB == nullptr)
            return KMV_DSCRN_ERR_UP_LINE_B;
        if (const int r = KmvDscrnPlan(info, rec); r < 0)
            return r;
        rec->upXFunc = wide ? UpDscrnXFloat16 : UpDscrnXFloat8;
        rec->upYRepeatFunc = wide ? UpDscrnYRepeatLoop16 : UpDscrnYRepeatLoop8;
        const int r = wide ? Append(info, DownDscrnYLoop16, "DownDscrnYLoop16") : Append(info, DownDscrnYLoop8, "DownDscrnYLoop8");
        if (r < 0)
            return r;
        // The rounded-up ratio of the resolutions, less one.
        info->lineDelay += i / rec->workDpi - (i % rec->workDpi == 0 ? 1 : 0);
    }
    rec->edgeTable = static_cast<uint32_t*>(calloc(static_cast<size_t>(k) * 256, sizeof(uint32_t)));
    if (rec->edgeTable == nullptr)
        return KMV_DSCRN_ERR_EDGE_TABLE;
    if (m < 11) {
        const Choice c = Smoothing(wide, k);
        rec->dscrnFunc = c.fn;
        static const KmvWindowLoops loops = {DscrnFilterFirstLoop, DscrnFilterMiddleLoop, DscrnFilterLastLoop};
        const int r = KmvWindowInstall(info, &rec->window, k, rec->workLineBytes, SmoothWindow, nullptr, &loops, c.name,
                                       KMV_DSCRN_ERR_WINDOW, KMV_DSCRN_ERR_SLOTS);
        if (r < 0)
            return r;
        rec->dscrnSlot = info->slotCount;
        for (int e = 0; e < 256; e++)
            rec->edgeTable[e] = e > 40 ? static_cast<uint32_t>(e - 40) : 0;
        rec->savedResume = rec->scales ? 0 : -1;
    } else {
        const Choice c = FullResolution(m, k);
        rec->dscrnFunc = c.fn;
        if (const int r = AllocRows(&rec->window, (3 * k - 1) / 2, rec->workLineBytes, KMV_DSCRN_ERR_COPY_WINDOW); r < 0)
            return r;
        if (const int r = AllocRows(&rec->firstPass, k, rec->workLineBytes, KMV_DSCRN_ERR_FIRST_PASS); r < 0)
            return r;
        rec->lumaMask = static_cast<uint8_t*>(calloc(static_cast<size_t>(rec->workLineBytes), 1));
        if (rec->lumaMask == nullptr)
            return KMV_DSCRN_ERR_TABLES;
        for (int s = 0; s < rec->workLineBytes; s += ch)
            rec->lumaMask[s] = 0xFF;
        rec->dscrnSlot = rec->window.slot = info->slotCount;
        if (const int r = Append(info, DscrnPcCopyFirstLoop, c.name); r < 0)
            return r;
        // The copy loops hold k - 1 lines but, as the other windows, add (k - 1) / 2.
        info->lineDelay += (k - 1) / 2;
        rec->savedResume = -1;
    }
    if (rec->scales)
        if (const int r = Append(info, UpDscrnYFirstLoop, "UpDscrnYFirstLoop"); r < 0)
            return r;
    if (m > 10 && info->HTColorI == KMV_COLOR_RGB)
        if (const int r = Append(info, DscrnYCC2RGB, "DscrnYCC2RGB"); r < 0)
            return r;
    return info->slotCount;
}

// Settings the stage cannot serve, refused before anything is allocated.
int Check(const SourceInfo* info)
{
    const int m = info->HTDescreen;
    if (info->HTResolute < 0 || m < 0)
        return KMV_DSCRN_ERR_RESOLUTION;
    // The resampling sums a sample times twice the input resolution in 32 bits.
    const uint64_t top = info->is16Bit ? 65535u : 255u;
    if (top * 2u * 50u * static_cast<uint64_t>(info->HTResolute) > UINT32_MAX)
        return KMV_DSCRN_ERR_RESOLUTION;
    if (m > 10 && info->is16Bit)
        return KMV_DSCRN_ERR_DEPTH;
    const int i = info->HTResolute * 50;
    const int w = WorkDpi(m, i);
    if (w <= 0)
        return KMV_DSCRN_ERR_WORK_DPI;
    if (static_cast<int64_t>(info->pixelsPerLine) * w / i <= 0)
        return KMV_DSCRN_ERR_WORK_WIDTH;
    return 0;
}

} // namespace

DscrnScaleInfo* KmvDscrnRecord(int job)
{
    SourceInfo* info = KmvJob(job);
    return info != nullptr ? info->dscrnScaleRec : nullptr;
}

extern "C" {

int StartDscrnScale(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return 0;
    if ((info->HTMethod & KMV_METHOD_DESCREEN) == 0 || info->HTDescreen == 0 || info->HTResolute == 0)
        return info->slotCount;
    if (const int rc = Check(info); rc < 0)
        return rc;
    if (info->dscrnScaleRec != nullptr)
        FreeRecord(info);
    auto* rec = static_cast<DscrnScaleInfo*>(calloc(1, sizeof(DscrnScaleInfo)));
    if (rec == nullptr)
        return KMV_DSCRN_ERR_RECORD;
    info->dscrnScaleRec = rec;
    const int m = info->HTDescreen;
    rec->method = m;
    rec->inputDpi = info->HTResolute * 50;
    rec->workDpi = WorkDpi(m, rec->inputDpi);
    rec->scales = rec->workDpi != rec->inputDpi;
    rec->kernelSize = m < 11 ? (rec->inputDpi > 149 ? 5 : 3) : (rec->inputDpi > 199 ? 5 : 3);
    rec->workWidth = static_cast<int32_t>(static_cast<int64_t>(info->pixelsPerLine) * rec->workDpi / rec->inputDpi);
    rec->workLineBytes = (info->channelsIn * rec->workWidth) << info->is16Bit;
    rec->incomingResume = -1;
    rec->downAccum = static_cast<uint32_t*>(calloc(static_cast<size_t>(rec->workLineBytes), sizeof(uint32_t)));
    if (rec->downAccum == nullptr)
        return KMV_DSCRN_ERR_ACCUM;
    rec->xAccum = static_cast<uint32_t*>(calloc(info->channelsIn > 0 ? info->channelsIn : 1, sizeof(uint32_t)));
    if (rec->xAccum == nullptr)
        return KMV_DSCRN_ERR_ACCUM;
    // The filters' sums of one line, so that no line function allocates.
    rec->sums = static_cast<int32_t*>(calloc(static_cast<size_t>(rec->workLineBytes) * 5, sizeof(int32_t)));
    if (rec->sums == nullptr)
        return KMV_DSCRN_ERR_ACCUM;
    return Install(info, rec);
}

int UpdataDscrnScaleStatus(int mode, int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return 0;
    DscrnScaleInfo* rec = info->dscrnScaleRec;
    if (rec == nullptr || mode == 0 || rec->window.window == nullptr)
        return info->endSlot;
    if (rec->method > 10) {
        info->slotFn[rec->dscrnSlot] =
            mode == -1 ? DscrnPcCopyFirstLoop : mode == -2 ? DscrnPcCopyMiddleLoop : DscrnPcCopyLastLoop;
        if (mode == -1) {
            rec->window.held = 0;
            rec->window.draining = 0;
        }
        return rec->dscrnSlot;
    }
    const int windowSlot = rec->dscrnSlot - 1;
    if (mode == -1) {
        rec->downPhase = rec->heldLines = 0;
        rec->window.held = 0;
        rec->window.draining = 0;
        rec->window.savedResume = -1;
        rec->windowFed = 0;
        if (rec->scales)
            rec->savedResume = 0;
        info->slotFn[windowSlot] = DscrnFilterFirstLoop;
        if (rec->scales)
            info->slotFn[rec->dscrnSlot] = UpDscrnYFirstLoop;
        for (int s = 0; s < rec->workLineBytes; s++)
            rec->downAccum[s] = 0;
        return rec->dscrnSlot;
    }
    if (mode == -2) {
        if (rec->scales)
            info->slotFn[rec->dscrnSlot] = UpDscrnYMiddleLoop;
        return rec->dscrnSlot;
    }
    info->slotFn[windowSlot] = DscrnFilterLastLoop;
    return windowSlot;
}

int EndDscrnScale(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->dscrnScaleRec == nullptr)
        return 0;
    FreeRecord(info);
    return 1;
}

} // extern "C"
