/*
 * Background removal: on each output line (after pixel-to-line and output
 * scaling) a histogram of the line's luminance gives a background threshold
 * during the first lines of a job, and every sample brighter than the
 * threshold becomes white. Serves 8-bit gray and RGB output.
 */
#include "core/kmv_core.h"
#include "core/line_view.h"
#include "kmv_analysis.h"
#include "kmv_color.h"
#include "kmv_remove.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {

/* The stage record, hung on the job as groundRemoveRec. */
struct GroundRemoveInfo {
    uint8_t* lumaLine;          /* Y, U, V of each pixel of an RGB line */
    uint8_t** thresholdHistory; /* the threshold found on each of the first lines (byte 0 of 3) */
    int32_t historyLength;      /* HTQualityX x 50 lines */
    int32_t lineCount;          /* lines seen */
    int32_t threshold;          /* the background threshold, 200 at the start */
    int32_t* histogram;         /* 256 counts */
    int32_t samplesPerLine;     /* the output width */
    uint8_t channels;
};

} // extern "C"

namespace {

enum { kStartThreshold = 200, kHistoryEntry = 3, kSmoothing = 9 };

void FreeRecord(SourceInfo* info)
{
    GroundRemoveInfo* rec = info->groundRemoveRec;
    if (rec == nullptr)
        return;
    if (rec->thresholdHistory != nullptr)
        for (int i = 0; i < rec->historyLength; i++)
            free(rec->thresholdHistory[i]);
    free(rec->thresholdHistory);
    free(rec->histogram);
    free(rec->lumaLine);
    free(rec);
    info->groundRemoveRec = nullptr;
}

// Over the first lines of a job the threshold follows the histogram split
// upwards, smoothed when two consecutive splits lie within 9 of each other.
void Adapt(GroundRemoveInfo* rec)
{
    if (rec->lineCount < rec->historyLength) {
        const int t = WeightMinWithinGroup(rec->histogram, 0, 5) - 1;
        if (t > rec->threshold && t != 255) {
            uint8_t* entry = rec->thresholdHistory[rec->lineCount];
            entry[0] = static_cast<uint8_t>(t);
            const int d = rec->lineCount > 0 ? entry[0] - rec->thresholdHistory[rec->lineCount - 1][0] : INT_MAX;
            rec->threshold = d >= -kSmoothing && d <= kSmoothing ? (t + rec->threshold) / 2 : t;
        }
    }
    if (rec->lineCount < INT32_MAX)
        rec->lineCount++;
}

} // namespace

extern "C" {

void GroundRemoveGrayLoop(int job)
{
    const kmv::LineView view(job, &SourceInfo::groundRemoveRec);
    if (!view)
        return;
    GroundRemoveInfo* rec = view.info->groundRemoveRec;
    uint8_t* line = view.info->outBuffer;
    const int n = rec->samplesPerLine;
    memset(rec->histogram, 0, 256 * sizeof *rec->histogram);
    for (int i = 0; i < n; i++)
        rec->histogram[line[i]]++;
    Adapt(rec);
    const int threshold = rec->threshold;
    for (int i = 0; i < n; i++)
        if (line[i] > threshold)
            line[i] = 255;
    view.Pass();
}

void GroundRemoveRGBLoop(int job)
{
    const kmv::LineView view(job, &SourceInfo::groundRemoveRec);
    if (!view)
        return;
    GroundRemoveInfo* rec = view.info->groundRemoveRec;
    uint8_t* line = view.info->outBuffer;
    uint8_t* luma = rec->lumaLine;
    const int n = rec->samplesPerLine;
    memset(rec->histogram, 0, 256 * sizeof *rec->histogram);
    for (int i = 0; i < n; i++) {
        RGB2YUV(line + 3 * i, luma + 3 * i);
        rec->histogram[luma[3 * i]]++;
    }
    Adapt(rec);
    const int threshold = rec->threshold;
    for (int i = 0; i < n; i++)
        if (luma[3 * i] > threshold)
            memset(line + 3 * i, 255, 3);
    view.Pass();
}

int StartGroundRemove(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return KMV_GRM_ERR_NO_JOB;
    if ((info->HTMethod & KMV_METHOD_GROUND_REMOVE) == 0)
        return info->slotCount;
    FreeRecord(info);
    auto* rec = static_cast<GroundRemoveInfo*>(calloc(1, sizeof(GroundRemoveInfo)));
    if (rec == nullptr)
        return KMV_GRM_ERR_RECORD;
    info->groundRemoveRec = rec;
    rec->channels = static_cast<uint8_t>(ChannelNumber(info->HTColorO));
    const int64_t width = static_cast<int64_t>(info->HTScaleX) * info->pixelsPerLine / 10000;
    rec->samplesPerLine = width > 0 && width <= INT32_MAX ? static_cast<int32_t>(width) : 0;
    // The loops read and write bytes: gray or RGB output of 8-bit samples only.
    const bool gray = rec->channels == 1, rgb = rec->channels == 3;
    if ((!gray && !rgb) || info->HTColorO > 10)
        return info->slotCount;
    rec->threshold = kStartThreshold;
    rec->lumaLine = static_cast<uint8_t*>(calloc(static_cast<size_t>(rec->samplesPerLine) * 3 + 1, 1));
    if (rec->lumaLine == nullptr)
        return KMV_GRM_ERR_LUMA;
    rec->historyLength = info->HTQualityX * 50;
    rec->lineCount = 0;
    rec->thresholdHistory = static_cast<uint8_t**>(calloc(static_cast<size_t>(rec->historyLength) + 1, sizeof(uint8_t*)));
    if (rec->thresholdHistory == nullptr)
        return KMV_GRM_ERR_HISTORY;
    for (int i = 0; i < rec->historyLength; i++) {
        rec->thresholdHistory[i] = static_cast<uint8_t*>(calloc(kHistoryEntry, 1));
        if (rec->thresholdHistory[i] == nullptr)
            return KMV_GRM_ERR_HISTORY_ENTRY;
        rec->thresholdHistory[i][0] = kStartThreshold;
    }
    rec->histogram = static_cast<int32_t*>(calloc(256, sizeof(int32_t)));
    if (rec->histogram == nullptr)
        return KMV_GRM_ERR_HISTOGRAM;
    const kmv::SlotChoice choice = gray ? kmv::SlotChoice{GroundRemoveGrayLoop, "GroundRemoveGrayLoop"}
                                        : kmv::SlotChoice{GroundRemoveRGBLoop, "GroundRemoveRGBLoop"};
    return KmvAppendSlot(info, choice.fn, choice.name, KMV_GRM_ERR_SLOTS);
}

int EndGroundRemove(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->groundRemoveRec == nullptr)
        return 0;
    FreeRecord(info);
    return 1;
}

} // extern "C"
