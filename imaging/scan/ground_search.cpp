/*
 * Ground search, asked for by HTMethod bit 0x400: per line it narrows the job's active
 * span (leftPixel..rightPixel) to the pixels that differ from the paper background, so
 * the stages after it work on that span only. It changes no sample; a line of pure
 * background keeps the span of the last line that had content.
 */
#include "core/kmv_core.h"

#include "kmv_cis.h"

#include <cstdlib>

namespace {

template <typename T>
void InputBoundary(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return;
    const GroundSearchInfo* rec = info->groundSearchRec;
    if (rec != nullptr && info->pixelLine != nullptr) {
        const T* px = reinterpret_cast<const T*>(info->pixelLine);
        const T bg = static_cast<T>(rec->background);
        const size_t m = info->channelsIn;
        const size_t samples = static_cast<size_t>(info->pixelsPerLine) * m;
        size_t first = 0;
        while (first < samples && px[first] == bg)
            first++;
        if (first < samples) {
            size_t last = samples - 1;
            while (px[last] == bg)
                last--;
            info->leftPixel = static_cast<int32_t>(first / m);
            info->rightPixel = static_cast<int32_t>(last / m);
        }
    }
    info->curSlot++;
}

} // namespace

extern "C" {

void InputBoundary8(int job) { InputBoundary<uint8_t>(job); }
void InputBoundary16(int job) { InputBoundary<uint16_t>(job); }

int StartGroundSearch(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return 0;
    if ((info->HTMethod & KMV_METHOD_GROUND_SEARCH) == 0)
        return info->slotCount;
    auto* rec = static_cast<GroundSearchInfo*>(calloc(1, sizeof(GroundSearchInfo)));
    if (rec == nullptr)
        return KMV_GROUND_SEARCH_ERR_RECORD;
    free(info->groundSearchRec);
    info->groundSearchRec = rec;
    const bool wide = info->HTColorI >= 11;
    if (wide)
        rec->background = 65535;
    else
        rec->background = (info->HTColorI == KMV_COLOR_GRAY || info->HTColorI == KMV_COLOR_RGB) ? 255 : 0;
    return wide ? KmvAppendSlot(info, InputBoundary16, "InputBoundary16", KMV_GROUND_SEARCH_ERR_SLOTS)
                : KmvAppendSlot(info, InputBoundary8, "InputBoundary8", KMV_GROUND_SEARCH_ERR_SLOTS);
}

int EndGroundSearch(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->groundSearchRec == nullptr)
        return 0;
    free(info->groundSearchRec);
    info->groundSearchRec = nullptr;
    return 1;
}

} // extern "C"
