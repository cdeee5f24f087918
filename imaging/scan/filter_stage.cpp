/*
 * Spatial filter stage: takes the job's filter request (the pending global one, or the
 * job's own), completes it with the default adjust filter, picks the 8- or 16-bit line
 * function and installs the shared line window around it.
 */
#include "core/kmv_core.h"

#include "scan/filter_info.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

FilterInfo* RecordOf(int job)
{
    SourceInfo* info = KmvJob(job);
    return info != nullptr ? info->filterRec : nullptr;
}

KmvLineWindow* WindowOf(int job)
{
    FilterInfo* rec = RecordOf(job);
    return rec != nullptr ? &rec->window : nullptr;
}

// The record's own view of the window state after each step of the protocol.
void Sync(int job)
{
    if (FilterInfo* rec = RecordOf(job)) {
        rec->set.FilterHeldLines = rec->window.held;
        rec->set.FilterSavedResume = rec->window.savedResume;
    }
}

// What the window calls for every output line: the record's line function.
void WindowLine(int width, int k, int rowBytes, uint8_t* window, int job)
{
    FilterInfo* rec = RecordOf(job);
    if (rec == nullptr || rec->set.FilterFunc == nullptr)
        return;
    rec->set.FilterFunc(static_cast<uint32_t>(width), static_cast<uint32_t>(k), static_cast<uint32_t>(rowBytes),
                        window, job);
}

struct Named {
    KMVFilterLineFn fn;
    const char* name;
};

constexpr Named kNames[] = {
    {Sharpen24Mirel, "Sharpen24Mirel"},         {Sharpen24Brennic, "Sharpen24Brennic"},
    {Filter24Convolute, "Filter 24Convolute"},   {Filter24StdClamp, "Filter 24StdClamp"},
    {Filter24Std1Layer, "Filter 24Std1Layer"},   {Filter24Adjust3x3, "Filter 24Adjust3x3"},
    {Filter24Adjust5x5, "Filter 24Adjust5x5"},   {Filter24Standard, "Filter 24Standard"},
};

// Takes the pending global request into the job, in place of a record of its own.
int TakeGlobal(SourceInfo* info)
{
    if (FilterSet.FilterFunc == nullptr)
        return 0;
    auto* rec = static_cast<FilterInfo*>(calloc(1, sizeof(FilterInfo)));
    if (rec == nullptr)
        return KMV_FILTER_ERR_RECORD;
    KmvFreeFilterInfo(info->filterRec);
    info->filterRec = rec;
    // The global kernel copy becomes the record's own.
    rec->set = FilterSet;
    rec->set.FilterWindow = nullptr;
    rec->set.FilterRows = nullptr;
    FilterSet = {};
    return 0;
}

// The correction of an adjust filter for every difference (n x centre - neighbours), in
// -span..span, limited to what can still move a sample (a sample moves by at most 255).
int MakeCorrection(FilterInfo* rec, int span)
{
    const int64_t level = rec->set.FilterClamp, gain = rec->set.FilterGain;
    rec->correction = static_cast<int16_t*>(malloc(sizeof(int16_t) * static_cast<size_t>(2 * span + 1)));
    if (rec->correction == nullptr)
        return KMV_FILTER_ERR_SCRATCH;
    rec->correctionBias = span;
    for (int v = -span; v <= span; v++)
        rec->correction[v + span] = static_cast<int16_t>(std::clamp<int64_t>(v * level / gain, -256, 256));
    return 0;
}

// Chooses the default filter and the function for the job's sample size.
int Complete(SourceInfo* info, FilterInfo* rec)
{
    struct FilterSet& s = rec->set;
    if (s.FilterXSize == 0 || s.FilterYSize == 0) {
        const bool smooth = s.FilterClamp < 0;
        if (info->HTResolute <= 3) {
            s.FilterXSize = s.FilterYSize = 3;
            s.FilterFunc = Filter24Adjust3x3;
            s.FilterGain = smooth ? 900 : 100;
        } else {
            s.FilterXSize = s.FilterYSize = 5;
            s.FilterFunc = Filter24Adjust5x5;
            s.FilterGain = smooth ? 6400 : 800;
        }
    }
    if (!info->is16Bit)
        return 0;
    if (s.FilterFunc == Sharpen24Mirel)
        s.FilterFunc = Sharpen48Mirel;
    else if (s.FilterFunc == Sharpen24Brennic)
        s.FilterFunc = Sharpen48Brennic;
    else if (s.FilterFunc == Filter24StdClamp)
        s.FilterFunc = Filter48StdClamp;
    else if (s.FilterFunc == Filter24Standard || s.FilterFunc == Filter24Std1Layer)
        s.FilterFunc = Filter48Standard; // same kernel layout; every sample filtered
    else
        return KMV_FILTER_ERR_NO_16BIT; // no kernel of the layout Filter48Standard reads
    return 0;
}

// The slot name of the installed function (16-bit: "48" over the "24").
void SlotName(KMVFilterLineFn fn, char out[KMV_SLOT_NAME])
{
    KMVFilterLineFn base = fn;
    if (fn == Sharpen48Mirel)
        base = Sharpen24Mirel;
    else if (fn == Sharpen48Brennic)
        base = Sharpen24Brennic;
    else if (fn == Filter48StdClamp)
        base = Filter24StdClamp;
    else if (fn == Filter48Standard)
        base = Filter24Standard;
    const char* name = "Filter 24Standard";
    for (const Named& n : kNames)
        if (n.fn == base)
            name = n.name;
    snprintf(out, KMV_SLOT_NAME, "%s", name);
    if (base != fn) {
        out[7] = '4';
        out[8] = '8';
    }
}

int Install(SourceInfo* info, FilterInfo* rec)
{
    struct FilterSet& s = rec->set;
    WriteIntLogFile("FilterXSize", s.FilterXSize);
    WriteIntLogFile("FilterYSize", s.FilterYSize);
    WriteIntLogFile("FilterXYSum", s.FilterXYSum);
    WriteIntLogFile("FilterGain", s.FilterGain);
    WriteIntLogFile("FilterClamp", s.FilterClamp);
    if (const int rc = Complete(info, rec); rc < 0)
        return rc;
    const int k = s.FilterYSize;
    if (k <= 0 || k > KMV_WINDOW_MAX_LINES || static_cast<int64_t>(k) * info->lineBytes > INT32_MAX)
        return KMV_FILTER_ERR_WINDOW;
    // Work areas of the line functions: allocated here, so that they cannot fail.
    free(s.FilterRows);
    s.FilterRows = static_cast<uint8_t**>(calloc(static_cast<size_t>(k), sizeof(uint8_t*)));
    if (s.FilterRows == nullptr)
        return KMV_FILTER_ERR_MISSING;
    const size_t samples = static_cast<size_t>(info->channelsIn) * static_cast<size_t>(std::max(info->pixelsPerLine, 1));
    free(rec->scratch);
    rec->scratch = nullptr;
    rec->scratchSize = 0;
    if (s.FilterFunc == Filter24Adjust5x5 || (s.FilterFunc == Filter24Convolute && k > KMV_FILTER_CACHE_LINES)) {
        const size_t size = 2 * samples;
        rec->scratch = static_cast<int32_t*>(calloc(size, sizeof(int32_t)));
        if (rec->scratch == nullptr)
            return KMV_FILTER_ERR_SCRATCH;
        rec->scratchSize = size;
    }
    free(rec->rowCache);
    rec->rowCache = nullptr;
    rec->rowCacheLines = 0;
    if (s.FilterFunc == Filter24Convolute && k <= KMV_FILTER_CACHE_LINES) {
        rec->rowCache = static_cast<uint8_t*>(calloc(static_cast<size_t>(k) * 2, samples));
        if (rec->rowCache == nullptr)
            return KMV_FILTER_ERR_SCRATCH;
        rec->rowCacheSamples = samples;
        rec->rowCacheLines = k;
        for (int e = 0; e < KMV_FILTER_CACHE_LINES; e++)
            rec->rowCacheWidth[e] = rec->rowCacheOf[e] = -1;
    }
    free(rec->correction);
    rec->correction = nullptr;
    if (s.FilterFunc == Filter24Adjust3x3)
        if (const int rc = MakeCorrection(rec, 8 * 255); rc < 0)
            return rc;
    char name[KMV_SLOT_NAME];
    SlotName(s.FilterFunc, name);
    static const KmvWindowLoops loops = {FilterFirstLoop, FilterMiddleLoop, FilterLastLoop};
    const int rc = KmvWindowInstall(info, &rec->window, k, info->lineBytes, WindowLine, nullptr, &loops, name,
                                    KMV_FILTER_ERR_NO_JOB, KMV_FILTER_ERR_WINDOW);
    if (rc < 0)
        return rc;
    s.FilterWindow = rec->window.window;
    s.FilterSlot = rec->window.slot;
    s.FilterHeldLines = 0;
    s.FilterSavedResume = -1;
    return rc;
}

} // namespace

extern "C" {

int CheckFilter(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return 0;
    if (const int rc = TakeGlobal(info); rc < 0)
        return rc;
    if (info->filterRec == nullptr)
        return info->slotCount;
    return Install(info, info->filterRec);
}

void FilterFirstLoop(int job)
{
    KmvWindowFirst(job, WindowOf(job));
    Sync(job);
}

void FilterMiddleLoop(int job)
{
    KmvWindowMiddle(job, WindowOf(job));
}

void FilterLastLoop(int job)
{
    KmvWindowLast(job, WindowOf(job));
    Sync(job);
}

int UpdataFilterStatus(int mode, int job)
{
    const int r = KmvWindowSwitch(mode, job, WindowOf(job));
    Sync(job);
    return r;
}

int EndFilter(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->filterRec == nullptr)
        return 0;
    KmvFreeFilterInfo(info->filterRec);
    info->filterRec = nullptr;
    return 1;
}

} // extern "C"
