/*
 * Line intake: copies one host line and its object tags into the job's own
 * buffers and starts the chain at its first slot; synthesises white lines
 * for small gaps; composites BGRA lines over white.
 *
 * The intake function is process-wide. A job creation installs the first-line
 * selector (or the BGRA intake); the first line taken then fixes whether host
 * tags are copied or every pixel is tagged image.
 */
#include "core/kmv_core.h"

#include <cstring>

extern "C" {
KMV_EXPORT KMVLineAllocFn LineAlloc = SelectLineAlloc;
}

namespace {

const LineAlign* Align(int job)
{
    return &LineInAlign[job];
}

void StartChain(SourceInfo* info)
{
    info->curSlot = 0;
    info->resumeSlot = info->endSlot;
}

void CopyPixels(SourceInfo* info, const uint8_t* pixels)
{
    if (pixels != nullptr)
        memcpy(info->pixelLine, pixels, static_cast<size_t>(info->lineBytes));
}

// Host tag line, or every pixel tagged image when the host gave none.
void CopyTags(SourceInfo* info, uint8_t** tags, int job)
{
    if (tags != nullptr && *tags != nullptr) {
        memcpy(info->tagLine, *tags, static_cast<size_t>(info->pixelsPerLine));
        *tags += Align(job)->tagStride;
    } else {
        memset(info->tagLine, KMV_TAG_IMAGE, static_cast<size_t>(info->pixelsPerLine));
    }
}

} // namespace

extern "C" {

void LineAllocFunction(uint8_t** pixels, uint8_t** tags, int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || pixels == nullptr)
        return;
    StartChain(info);
    kmv::LoadShared(LineAlloc)(pixels, tags, job);
    *pixels += Align(job)->pixelStride;
}

void WhiteAllocFunction(uint8_t**, uint8_t**, int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return;
    StartChain(info);
    memset(info->tagLine, KMV_TAG_BACKGROUND, static_cast<size_t>(info->pixelsPerLine));
    memset(info->pixelLine, info->whiteByte, static_cast<size_t>(info->lineBytes));
}

void SelectLineAlloc(uint8_t** pixels, uint8_t** tags, int job)
{
    if (tags != nullptr && *tags != nullptr) {
        WriteIntLogFile("ObjectLineAlloc", (*tags)[0]);
        kmv::StoreShared(LineAlloc, &ObjectLineAlloc);
        ObjectLineAlloc(pixels, tags, job);
    } else {
        WriteStrLogFile("ImageLineAlloc", "Null");
        kmv::StoreShared(LineAlloc, &ImageLineAlloc);
        ImageLineAlloc(pixels, tags, job);
    }
}

void ObjectLineAlloc(uint8_t** pixels, uint8_t** tags, int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || pixels == nullptr)
        return;
    CopyTags(info, tags, job);
    CopyPixels(info, *pixels);
}

void ImageLineAlloc(uint8_t** pixels, uint8_t**, int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || pixels == nullptr)
        return;
    memset(info->tagLine, KMV_TAG_IMAGE, static_cast<size_t>(info->pixelsPerLine));
    CopyPixels(info, *pixels);
}

void GraphicLineAlloc(uint8_t** pixels, uint8_t**, int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || pixels == nullptr)
        return;
    memset(info->tagLine, KMV_TAG_GRAPHIC, static_cast<size_t>(info->pixelsPerLine));
    CopyPixels(info, *pixels);
}

void RGBA2RGBLineAlloc(uint8_t** pixels, uint8_t** tags, int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || pixels == nullptr || *pixels == nullptr)
        return;
    CopyTags(info, tags, job);
    const uint8_t* src = *pixels;
    uint8_t* dst = info->pixelLine;
    for (int x = 0; x < info->pixelsPerLine; x++, src += 4, dst += 3) {
        const unsigned a = src[3];
        const unsigned white = (255u - a) * 255u;
        dst[0] = static_cast<uint8_t>((src[2] * a + white) / 255u);
        dst[1] = static_cast<uint8_t>((src[1] * a + white) / 255u);
        dst[2] = static_cast<uint8_t>((src[0] * a + white) / 255u);
    }
    *pixels += info->pixelsPerLine;
}

} // extern "C"
