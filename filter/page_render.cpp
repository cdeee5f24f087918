#include "page_render.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <vector>

#include "filter_state.h"
#include "fixed_paths.h"
#include "mirror_line.h"
#include "plane_compress.h"
#include "signals.h"
#include "status_poll.h"
#include "timeline.h"

namespace zosl {

namespace {

constexpr int kJobs = 4;

// Lines of one job handed to its render thread at once, and the batches
// a job has: one is rendered while the main thread fills the next. Handing
// lines over in batches keeps the threads from being woken for every line.
constexpr int kBatchLines = 16;
constexpr int kBatches = 2;

struct RenderBatch {
    std::vector<uint8_t> lines;  // kBatchLines lines of the job
    int firstLine = 0;           // the job's line number of the first
    int count = 0;
};

// The render thread of line slot k, which drives job k. The main thread
// fills a batch after taking a free count and posts it as filled; the
// thread renders it and posts it free again. A slot whose thread could not
// be started renders on the main thread.
struct RenderSlot {
    pthread_t thread{};
    bool threadRunning = false;
    sem_t filled{};
    sem_t free{};
    bool stop = false;
    RenderBatch batch[kBatches];
    int filling = 0;       // main thread: the batch being filled
    bool claimed = false;  // main thread: it holds that batch
    int rendering = 0;     // render thread: the batch it renders next
    std::vector<uint8_t> mirror;  // the mirrored line of a rotated page
};

// The page being rendered. The library's callbacks take no argument, so
// the page is process-wide; job k's callbacks touch only job k's output line,
// its call count and its rows of the planes.
struct PageRender {
    ImagingLibrary* library = nullptr;
    bool colour = false;
    bool rotated = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t planeLine = 0;
    uint32_t lineBytes = 0;  // bytes of a line given to the library
    int32_t mirrorShift = 0;
    std::string htPath;
    HTSettings settings[kJobs]{};
    AdjustSetRecord adjust[kJobs]{};
    int jobs[kJobs] = {-1, -1, -1, -1};
    bool jobsBuilt = false;
    std::vector<uint8_t> outLine[kJobs];
    uint32_t outputLines[kJobs] = {0, 0, 0, 0};
    int planeCount = 0;
    std::vector<uint8_t> planes[4];
    CompressedPlane compressed[4];
    RenderSlot slots[kJobs];
};

PageRender g_page;

void FreeVector(std::vector<uint8_t>& v)
{
    std::vector<uint8_t>().swap(v);
}

// Job k's output line j is page line 4j + k: row r, or H - 1 - r rotated.
void PutLineOf(int k)
{
    PageRender& p = g_page;
    const uint64_t r = 4ull * p.outputLines[k] + static_cast<unsigned>(k);
    p.outputLines[k] += 1;
    if (r >= p.height)
        return;
    const uint64_t row = p.rotated ? p.height - 1 - r : r;
    const size_t at = static_cast<size_t>(row) * p.planeLine;
    const uint8_t* line = p.outLine[k].data();
    if (p.colour) {
        // The library's planes C, M, Y, K are planes 1, 2, 3, 0.
        static constexpr int kPlaneOfPart[4] = {1, 2, 3, 0};
        for (int part = 0; part < 4; ++part)
            memcpy(p.planes[kPlaneOfPart[part]].data() + at, line + part * p.planeLine, p.planeLine);
    } else {
        memcpy(p.planes[0].data() + at, line, p.planeLine);
    }
}

template <int K>
uint8_t* GetLineBuffer()
{
    return g_page.outLine[K].data();
}

template <int K>
void PutLine(int, int, int, int)
{
    PutLineOf(K);
}

constexpr KMVGetLineBufferFn kGetLineBuffer[kJobs] = {GetLineBuffer<0>, GetLineBuffer<1>, GetLineBuffer<2>,
                                                      GetLineBuffer<3>};
constexpr KMVPutLineFn kPutLine[kJobs] = {PutLine<0>, PutLine<1>, PutLine<2>, PutLine<3>};

void RenderLineOfJob(int k, const uint8_t* line, int firstLine)
{
    PageRender& p = g_page;
    if (p.rotated) {
        uint8_t* mirror = p.slots[k].mirror.data();
        MirrorLine(line, mirror, p.width, p.mirrorShift, p.colour ? 3 : 1);
        line = mirror;
    }
    p.library->fn.KMVCMS(p.jobs[k], const_cast<uint8_t*>(line), nullptr, 1, firstLine);
}

void WaitSemaphore(sem_t* sem)
{
    while (sem_wait(sem) != 0 && errno == EINTR) {
    }
}

struct SlotThreadArg {
    int slot;
};
SlotThreadArg g_slotArgs[kJobs] = {{0}, {1}, {2}, {3}};

void* SlotThread(void* arg)
{
    const int k = static_cast<SlotThreadArg*>(arg)->slot;
    RenderSlot& s = g_page.slots[k];
    for (;;) {
        WaitSemaphore(&s.filled);
        if (s.stop)
            break;
        const RenderBatch& b = s.batch[s.rendering];
        for (int i = 0; i < b.count; ++i)
            RenderLineOfJob(k, b.lines.data() + static_cast<size_t>(i) * g_page.lineBytes, b.firstLine + i);
        s.rendering = (s.rendering + 1) % kBatches;
        sem_post(&s.free);
    }
    return nullptr;
}

void StartSlotThreads()
{
    for (int k = 0; k < kJobs; ++k) {
        RenderSlot& s = g_page.slots[k];
        s.stop = false;
        s.filling = 0;
        s.claimed = false;
        s.rendering = 0;
        sem_init(&s.filled, 0, 0);
        sem_init(&s.free, 0, kBatches);
        s.threadRunning = StartFilterThread(&s.thread, SlotThread, &g_slotArgs[k]) == 0;
        if (!s.threadRunning) {
            sem_destroy(&s.filled);
            sem_destroy(&s.free);
        }
    }
}

void SubmitBatch(RenderSlot& s)
{
    s.claimed = false;
    s.filling = (s.filling + 1) % kBatches;
    sem_post(&s.filled);
}

// Hands the last lines over and ends the render threads once every batch
// has been rendered.
void StopSlotThreads()
{
    for (int k = 0; k < kJobs; ++k) {
        RenderSlot& s = g_page.slots[k];
        if (!s.threadRunning)
            continue;
        if (s.claimed)
            SubmitBatch(s);
        for (int b = 0; b < kBatches; ++b)
            WaitSemaphore(&s.free);
        s.stop = true;
        sem_post(&s.filled);
        pthread_join(s.thread, nullptr);
        sem_destroy(&s.filled);
        sem_destroy(&s.free);
        s.threadRunning = false;
    }
}

void EndJobs()
{
    if (!g_page.jobsBuilt)
        return;
    for (int k = 0; k < kJobs; ++k)
        g_page.library->fn.EndKMVCMS(g_page.jobs[k]);
    g_page.jobsBuilt = false;
}

// The colour data set path with the root of the fixed paths in front.
std::string RootedPath(const char* path)
{
    if (!path)
        return std::string();
    char rooted[4096];
    if (jomvp_root_path(rooted, sizeof rooted, path) != 0)
        return std::string(path);
    return std::string(rooted);
}

void AllocatePage()
{
    PageRender& p = g_page;
    const size_t planeBytes = static_cast<size_t>(p.height) * p.planeLine;
    for (int k = 0; k < kJobs; ++k) {
        p.outLine[k].assign(static_cast<size_t>(p.planeLine) * (p.colour ? 4 : 1), 0);
        p.outputLines[k] = 0;
        for (RenderBatch& b : p.slots[k].batch)
            b.lines.resize(static_cast<size_t>(kBatchLines) * p.lineBytes);
        if (p.rotated)
            p.slots[k].mirror.assign(static_cast<size_t>(p.width) * 3, 0xFF);
    }
    for (int i = 0; i < p.planeCount; ++i)
        p.planes[i].assign(planeBytes, 0);
}

int FailPage(const char** error, const char* message, int status)
{
    *error = message;
    return status;
}

int Begin(void*, const PageSetup& page, const char** error)
{
    PageRender& p = g_page;
    const ImagingEntryPoints& fn = p.library->fn;
    p.colour = page.colour;
    p.rotated = page.rotated;
    p.width = page.geometry->width;
    p.height = page.geometry->height;
    p.planeLine = page.geometry->planeLine;
    p.mirrorShift = page.geometry->mirrorShift;
    p.lineBytes = p.width * (page.colour ? 3 : 1);
    p.planeCount = page.colour ? 4 : 1;
    p.jobsBuilt = false;
    try {
        AllocatePage();
    } catch (const std::bad_alloc&) {
        return FailPage(error, "ERROR: Not enough memory for the page.\n", 1);
    }
    TimelineMark("page-buffers");

    AdjustSetRecord adjust;
    BuildAdjustSet(*page.options, &adjust);
    p.htPath = RootedPath(page.options->htPath);
    BuildJobSettings(page, page.options->htPath ? p.htPath.c_str() : nullptr, &p.settings[0]);
    // All four jobs are created before any is built.
    for (int k = 0; k < kJobs; ++k) {
        if (k > 0)
            p.settings[k] = p.settings[0];
        p.settings[k].GetLineBuffer = kGetLineBuffer[k];
        p.settings[k].PutLine = kPutLine[k];
        p.jobs[k] = fn.InitKMVCMS(&p.settings[k]);
    }
    for (int k = 0; k < kJobs; ++k) {
        if (p.jobs[k] < 0)
            return FailPage(error, "ERROR: Unable to create the imaging jobs of the page.\n", 255);
        p.adjust[k] = adjust;
    }
    const int tonerSave = g_filter.options.tonerSave;
    if (tonerSave >= 1 && tonerSave <= 3) {
        for (int k = 0; k < kJobs; ++k)
            fn.UpdateHaldenTonerSave(p.jobs[k], tonerSave);
    }
    for (int k = 0; k < kJobs; ++k)
        fn.StartAdjustJob(p.jobs[k], &p.adjust[k]);
    bool built = true;
    for (int k = 0; k < kJobs; ++k)
        built = fn.CreateKMVCMS(p.jobs[k]) >= 0 && built;
    if (!built)
        return FailPage(error, "ERROR: Unable to build the imaging jobs of the page.\n", 255);
    p.jobsBuilt = true;
    TimelineMark("page-jobs-built");
    // Job k's screen rows start at row k and step by 4: the four phases
    // together screen the page as one job would.
    for (int k = 0; k < kJobs; ++k) {
        if (fn.UpdateScreenThread(p.jobs[k], kJobs, k) < 0)
            return FailPage(error, "ERROR: Unable to set the screen rows of the imaging jobs.\n", 255);
    }
    // The printer's density status, read afresh for every colour page; a
    // page without one (every gray page) keeps the screens' own densities.
    const signed char* steps = nullptr;
    if (page.colour && PollPrinterStatus(StatusSourceFromEnvironment(page.ppd), &g_filter.deviceStatus))
        steps = DensitySteps(g_filter.deviceStatus);
    for (int k = 0; k < kJobs; ++k)
        fn.UpdateScreenTonerTRC(p.jobs[k], 0, steps);
    StartSlotThreads();
    return 0;
}

// The line is copied into its job's batch, so the flow may reuse its buffer
// at once.
void RenderLineStep(void*, int slot, const uint8_t* line, uint32_t lineNumber)
{
    RenderSlot& s = g_page.slots[slot];
    const int firstLine = static_cast<int>(lineNumber / 4);
    if (!s.threadRunning) {
        RenderLineOfJob(slot, line, firstLine);
        return;
    }
    if (!s.claimed) {
        WaitSemaphore(&s.free);
        s.claimed = true;
        s.batch[s.filling].count = 0;
        s.batch[s.filling].firstLine = firstLine;
    }
    RenderBatch& b = s.batch[s.filling];
    memcpy(b.lines.data() + static_cast<size_t>(b.count) * g_page.lineBytes, line, g_page.lineBytes);
    b.count += 1;
    if (b.count == kBatchLines)
        SubmitBatch(s);
}

void Finish(void*)
{
    StopSlotThreads();
    EndJobs();
}

int Compress(void*, ZoslPageHeader* record, const uint8_t* planes[4], const char** error)
{
    PageRender& p = g_page;
    const uint8_t* raw[4];
    for (int i = 0; i < p.planeCount; ++i)
        raw[i] = p.planes[i].data();
    int failed = 0;
    if (uint32_t code = CompressPlanes(raw, p.planeCount, p.planeLine, p.height, p.compressed, &failed))
        return FailPage(error, CompressionErrorMessage(code), 1);
    // The flow sums the total over the planes it writes.
    for (int i = 0; i < 4; ++i) {
        record->planeLength[i] = 0;
        if (i < p.planeCount) {
            record->planeLength[i] = static_cast<uint32_t>(p.compressed[i].size);
            planes[i] = p.compressed[i].data;
        }
    }
    return 0;
}

void Release(void*)
{
    PageRender& p = g_page;
    StopSlotThreads();
    EndJobs();
    for (int k = 0; k < kJobs; ++k) {
        FreeVector(p.outLine[k]);
        FreeVector(p.slots[k].mirror);
        for (RenderBatch& b : p.slots[k].batch)
            FreeVector(b.lines);
    }
    for (int i = 0; i < 4; ++i) {
        FreeVector(p.planes[i]);
        ReleaseCompressedPlane(&p.compressed[i]);
    }
}

ImagingLibrary* g_library = nullptr;

int Load(void*, const char** error)
{
    if (g_library->handle)
        return 0;
    return LoadImagingLibrary(g_library, error);
}

void Unload(void*)
{
    UnloadImagingLibrary(g_library);
}

}  // namespace

void BuildJobSettings(const PageSetup& page, const char* htPath, HTSettings* s)
{
    *s = HTSettings{};
    const PageOptionValues& o = *page.options;
    uint32_t method = 0x44 | static_cast<uint32_t>(page.colour ? o.imageType[1] : 0);
    int32_t mediaI = page.colour ? o.imageType[0] : 0;
    if (page.colour && o.iam) {
        method = 0x48;
        mediaI = 0;
    }
    if (o.grayGuarantee)
        method |= KMV_METHOD_GRAY_GUARANTEE;
    s->HTMethod = method;
    s->HTWidth = static_cast<int32_t>(page.geometry->width);
    s->HTScaleX = 10000;
    s->HTScaleY = 10000;
    s->HTMediaI = mediaI;
    s->HTMediaO = 1 | o.screen;
    s->HTResolute = page.header->HWResolution[0] == 600 ? 12 : 24;
    s->HTDescreen = 0;
    s->HTColorI = page.colour ? KMV_COLOR_RGB : KMV_COLOR_GRAY;
    s->HTColorO = page.colour ? KMV_COLOR_CMYK : KMV_COLOR_KEY;
    s->HTQualityX = 2;
    s->HTQualityY = 1;
    s->HTLevels = page.colour ? 2222 : 2;
    s->HTFormat = page.colour ? 2 : 0;
    s->HTPath = htPath;
}

void BuildAdjustSet(const PageOptionValues& o, AdjustSetRecord* r)
{
    *r = AdjustSetRecord{};
    bool density = false;
    for (const auto& colour : o.density) {
        for (int8_t level : colour)
            density = density || level != 0;
    }
    r->AdjustFlag = (density ? KMV_ADJ_BALANCE : 0) | (o.brightness != 0 ? KMV_ADJ_OBJECT : 0);
    for (int k = 0; k < 4; ++k) {
        r->AdjBrightness[k] = o.brightness;
        r->AdjContrast[k] = o.contrast[k];
        r->AdjChromat[k] = o.chroma[k];
        if (density) {
            const int8_t* d = o.density[k];
            r->AdjBalanceCMYK[k] = (DensityCode(d[kDensityHigh]) << 8) | (DensityCode(d[kDensityMid]) << 4) |
                                   DensityCode(d[kDensityLow]);
        }
    }
}

void MirrorLine(const uint8_t* in, uint8_t* out, uint32_t width, int32_t mirrorShift, int bpp)
{
    MirrorLineRuns(in, out, width, mirrorShift, bpp);
}

PageContent LibraryPageContent(ImagingLibrary* library)
{
    g_library = library;
    g_page.library = library;
    return PageContent{nullptr, Begin, RenderLineStep, Finish, Compress, Release, Load, Unload};
}

}  // namespace zosl
