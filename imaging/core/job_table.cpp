/*
 * The job table: one record per job, indexed by the job handle, and the
 * per-job host line strides.
 *
 * The table is reserved once with room for KMV_MAX_JOBS records, so a record
 * never moves while jobs run: other threads may keep working on their jobs
 * while one is created. KMVJOBCOUNTER is the high-water mark of the records in
 * use; released records are reused lowest first. The table and LineInAlign are
 * freed when the last active job has been released.
 */
#include "core/kmv_core.h"
#include "core/line_view.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

extern "C" {

KMV_EXPORT SourceInfo* SOURCEINF = nullptr;
KMV_EXPORT int32_t KMVJOBCOUNTER = 0;
KMV_EXPORT HTSettings IMAGESET;
KMV_EXPORT LineAlign* LineInAlign = nullptr;

SourceInfo* KmvJob(int job)
{
    SourceInfo* table = kmv::LoadShared(SOURCEINF);
    if (table == nullptr || job < 0 || job >= kmv::LoadShared(KMVJOBCOUNTER))
        return nullptr;
    SourceInfo* info = &table[job];
    if (kmv::LoadShared(info->jobIndex) != job)
        return nullptr;
    return info;
}

int KmvAppendSlot(SourceInfo* info, KMVSlotFn fn, const char* name, int fullCode)
{
    if (!kmv::FillSlot(info, {fn, name}))
        return fullCode;
    return ++info->slotCount;
}

} // extern "C"

bool kmv::FillSlot(SourceInfo* info, SlotChoice choice)
{
    if (info == nullptr || choice.fn == nullptr)
        return false;
    const int slot = info->slotCount;
    if (slot < 0 || slot >= KMV_SLOTS)
        return false;
    info->slotFn[slot] = choice.fn;
    if (info->slotNames != nullptr) {
        char* dst = info->slotNames + slot * KMV_SLOT_NAME;
        memset(dst, 0, KMV_SLOT_NAME);
        if (choice.name != nullptr)
            strncpy(dst, choice.name, KMV_SLOT_NAME - 1);
    }
    return true;
}

extern "C" {

namespace {

// The file-name part of HTPath from which the engine type is read.
void EngineName(const char* path, char* name, size_t size)
{
    const char* base = KmvPathFileName(path);
    snprintf(name, size, "%s", base ? base : "DefaultEngine");
}

int EngineTypeOf(const char* name)
{
    const size_t len = strlen(name);
    if (len == 7) {
        switch (name[4]) {
        case 'n': case 'N': return 0;
        case 'm': case 'M': case 'p': case 'P': return 3;
        case 'k': case 'K': return 1;
        case 'r': case 'R': case 'f': case 'F': return 2;
        default: return 0;
        }
    }
    if (len == 6) {
        switch (name[3]) {
        case 'r': case 'R': case 'f': case 'F': return 2;
        case 'k': case 'K': return 1;
        default: return 0;
        }
    }
    if (len == 5 && strncasecmp(name, "dlna", 4) == 0)
        return 1;
    return 0;
}

int EngineType(const char* path)
{
    if (path == nullptr) {
        WriteIntLogFile("DefaultEngine0", 0);
        return 0;
    }
    char name[256];
    EngineName(path, name, sizeof name);
    const int type = EngineTypeOf(name);
    WriteIntLogFile(name, type);
    return type;
}

void FreeJobBuffers(SourceInfo* info)
{
    free(info->slotNames);
    info->slotNames = nullptr;
    free(info->pixelLine);
    info->pixelLine = nullptr;
    free(info->tagLine);
    info->tagLine = nullptr;
    free(info->outBuffer);
    info->outBuffer = nullptr;
    free(info->outPlanes);
    info->outPlanes = nullptr;
}

// Records released by the pull-style interface whose held lines are still
// being drained: not free for a new job, and they keep the table alive.
uint8_t draining[KMV_MAX_JOBS];

bool Draining(int i)
{
    return kmv::LoadShared(draining[i]) != 0;
}

bool InUse(int i)
{
    return kmv::LoadShared(SOURCEINF[i].jobIndex) >= 0 || Draining(i);
}

int ActiveJobs()
{
    int active = 0;
    for (int i = 0; i < KMVJOBCOUNTER; i++)
        if (InUse(i))
            active++;
    return active;
}

void FreeTable()
{
    free(LineInAlign);
    LineInAlign = nullptr;
    free(SOURCEINF);
    kmv::StoreShared(SOURCEINF, static_cast<SourceInfo*>(nullptr));
    kmv::StoreShared(KMVJOBCOUNTER, 0);
}

// Undoes a creation that failed: the host gets no handle, so the record is
// released here and the table shrinks back when nothing else is in it.
int FailCreation(int index, bool added, int code)
{
    SourceInfo* info = &SOURCEINF[index];
    FreeJobBuffers(info);
    kmv::StoreShared(info->jobIndex, -1);
    if (added && index == KMVJOBCOUNTER - 1)
        kmv::StoreShared(KMVJOBCOUNTER, KMVJOBCOUNTER - 1);
    if (ActiveJobs() == 0)
        FreeTable();
    return code;
}

} // namespace

void KmvSetDraining(int job, int on)
{
    if (job >= 0 && job < KMV_MAX_JOBS)
        kmv::StoreShared(draining[job], on ? 1 : 0);
}

SourceInfo* KmvDrainingJob(int job)
{
    SourceInfo* table = kmv::LoadShared(SOURCEINF);
    if (table == nullptr || job < 0 || job >= kmv::LoadShared(KMVJOBCOUNTER) || !Draining(job))
        return nullptr;
    return &table[job];
}

int KmvCountActiveJobs(void)
{
    if (SOURCEINF == nullptr)
        return 0;
    return ActiveJobs();
}

int StartLineAlloc(int first)
{
    const HTSettings& set = IMAGESET;
    if (first < 0)
        first = 0;

    if (SOURCEINF == nullptr) {
        SourceInfo* table = static_cast<SourceInfo*>(calloc(KMV_MAX_JOBS, sizeof(SourceInfo)));
        if (table == nullptr)
            return KMV_ERR_PIXEL_LINE;
        LineInAlign = static_cast<LineAlign*>(calloc(KMV_MAX_JOBS, sizeof(LineAlign)));
        if (LineInAlign == nullptr) {
            free(table);
            return KMV_ERR_LINE_ALIGN;
        }
        for (int i = 0; i < KMV_MAX_JOBS; i++)
            table[i].jobIndex = -1;
        kmv::StoreShared(KMVJOBCOUNTER, 0);
        kmv::StoreShared(SOURCEINF, table);
    }

    int index = -1;
    for (int i = first; i < KMVJOBCOUNTER; i++) {
        if (!InUse(i)) {
            index = i;
            break;
        }
    }
    bool added = false;
    if (index < 0) {
        if (KMVJOBCOUNTER >= KMV_MAX_JOBS) {
            if (ActiveJobs() == 0)
                FreeTable();
            return KMV_ERR_TABLE_FULL;
        }
        index = KMVJOBCOUNTER;
        added = true;
        kmv::StoreShared(KMVJOBCOUNTER, KMVJOBCOUNTER + 1);
    }

    SourceInfo* info = &SOURCEINF[index];
    memset(info, 0, sizeof *info); // leftPixel, tonerSaveLevel and the stage records start at 0
    info->jobIndex = -1;           // published as the last step
    // A width that cannot be a line has no line buffer.
    if (set.HTWidth <= 0 || set.HTWidth > KMV_MAX_WIDTH)
        return FailCreation(index, added, KMV_ERR_PIXEL_LINE);
    info->pixelsPerLine = set.HTWidth;
    info->HTMethod = set.HTMethod;
    info->HTScaleX = set.HTScaleX;
    info->HTScaleY = set.HTScaleY;
    info->HTMediaI = set.HTMediaI;
    info->HTResolute = set.HTResolute;
    info->HTDescreen = set.HTDescreen;
    info->HTLevels = set.HTLevels;
    info->HTFormat = set.HTFormat;
    info->HTPath = set.HTPath;
    info->HTColorI = set.HTColorI;
    info->HTColorO = set.HTColorO;
    info->HTQualityX = set.HTQualityX;
    info->HTQualityY = set.HTQualityY;
    info->GetLineBuffer = set.GetLineBuffer;
    info->PutLine = set.PutLine;
    info->SkipLines = set.SkipLines;
    info->rightPixel = set.HTWidth - 1;
    info->channelsIn = static_cast<uint8_t>(ChannelNumber(set.HTColorI));
    info->outputMedia = set.HTMediaO & 0xFF;
    info->mediaQ = static_cast<uint8_t>((set.HTMediaO >> 8) & 0xFF);

    info->grayGuarantee = (set.HTMethod & KMV_METHOD_GRAY_GUARANTEE) ? 1 : 0;
    if (info->grayGuarantee)
        WriteIntLogFile("GrayGuarantee", 1);
    info->engineType = EngineType(set.HTPath);

    if (set.HTColorI == KMV_COLOR_BGRA) {
        info->HTColorI = KMV_COLOR_RGB;
        info->channelsIn = 3;
        kmv::StoreShared(LineAlloc, &RGBA2RGBLineAlloc);
    } else {
        kmv::StoreShared(LineAlloc, &SelectLineAlloc);
    }

    info->is16Bit = (info->HTColorI == KMV_COLOR_GRAY16 || info->HTColorI == KMV_COLOR_RGB16) ? 1 : 0;
    const int code = info->HTColorI % 10;
    info->whiteByte = (code == 1 || code == 2) ? 255 : 0;
    const size_t width = static_cast<size_t>(info->pixelsPerLine);
    info->lineBytes = static_cast<int32_t>(width * info->channelsIn << info->is16Bit);

    // Planes are wide enough for 16-bit samples when either side carries them.
    const int wide = (info->is16Bit || info->HTColorO > 10) ? 1 : 0;
    const size_t planeBytes = width << wide;
    const size_t channelsOut = static_cast<size_t>(ChannelNumber(info->HTColorO));

    info->pixelLine = static_cast<uint8_t*>(calloc(static_cast<size_t>(info->lineBytes) + 1, 1));
    if (info->pixelLine == nullptr)
        return FailCreation(index, added, KMV_ERR_PIXEL_LINE);
    info->tagLine = static_cast<uint8_t*>(calloc(width, 1));
    if (info->tagLine == nullptr)
        return FailCreation(index, added, KMV_ERR_TAG_LINE);
    info->outBuffer = static_cast<uint8_t*>(calloc(channelsOut * planeBytes * 4, 1));
    if (info->outBuffer == nullptr)
        return FailCreation(index, added, KMV_ERR_OUT_BUFFER);
    info->outPlanes = static_cast<uint8_t**>(calloc(channelsOut, sizeof(uint8_t*)));
    if (info->outPlanes == nullptr)
        return FailCreation(index, added, KMV_ERR_OUT_PLANES);
    for (size_t c = 0; c < channelsOut; c++)
        info->outPlanes[c] = info->outBuffer + c * planeBytes;
    info->slotNames = static_cast<char*>(calloc(KMV_SLOTS, KMV_SLOT_NAME));
    if (info->slotNames == nullptr)
        return FailCreation(index, added, KMV_ERR_SLOT_NAMES);
    if (LineInAlign == nullptr)
        return FailCreation(index, added, KMV_ERR_LINE_ALIGN);

    LineAlign& align = LineInAlign[index];
    align.tagStride = info->pixelsPerLine;
    if (info->HTMethod & KMV_METHOD_ALIGN32)
        align.tagStride = (info->pixelsPerLine + 31) & ~31;
    align.pixelStride = (align.tagStride * info->channelsIn) << info->is16Bit;

    kmv::StoreShared(info->jobIndex, index);
    return index;
}

int EndLineAlloc(int job)
{
    if (SOURCEINF == nullptr || job < 0 || job >= KMV_MAX_JOBS)
        return 1;
    FreeJobBuffers(&SOURCEINF[job]);
    if (KMVJOBCOUNTER == 0)
        FreeTable();
    return 1;
}

} // extern "C"
