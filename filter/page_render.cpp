#include "page_render.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <span>
#include <sys/mman.h>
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
constexpr int kBatchLines = 32;
constexpr int kBatches = 2;
// A page rendered on the main thread has one batch of one line a slot.
constexpr int kPageBatchLines = kPageThreads ? kBatchLines : 1;
constexpr int kPageBatches = kPageThreads ? kBatches : 1;

// Rows a coder waits for at once: a stripe's worth, so that it is woken
// some tens of times a page rather than for every line.
constexpr uint32_t kCoderStep = 128;

// While every plane has a coder following the rendering, each plane buffer
// is a ring of kRingRows rows: the row rendered n-th lies in slot n mod
// kRingRows, and is overwritten once every coder has coded it. The render
// threads then never touch more than a few megabytes that stay in the
// caches, where whole planes (35 MB at 600 dpi) would be mapped in afresh
// for the page. The ring holds more than the rows by which the fastest job
// can run ahead of the slowest (its batches and lag, 4 rows a line) plus the
// rows a coder waits for at once, a whole stripe (a rotated page codes a
// stripe once all its rows are there) and the rows a coder has coded but
// not yet reported, so a render thread waiting for room never waits on a
// row that another must render first. No more than that: every megabyte of
// the ring is memory the system clears for the page, and 800 rows of a
// Letter or A4 colour page at 600 dpi (5120 bytes a row) fill two large
// pages where 1024 took three.
constexpr uint32_t kRingRows = 800;

// Lines by which a job's output may fall behind the lines given to it: a
// chain that holds lines in a window holds a few. A job further behind has
// lost lines; they are written white in their place, so that its later
// rows stay where they belong and the coders are not held up for them.
constexpr uint32_t kMaxLag = 64;

static_assert(kRingRows > 4u * (kBatches * kBatchLines + kMaxLag) + 2 * kCoderStep + kCodedStep + 4,
              "ring too small for the batches");

// Blocks of megabytes that every line of a page runs through (the planes'
// rows, the batches): on 2 MB boundaries and in 2 MB pages where the system
// gives them, so that filling them takes a few page faults, not one every
// 4 kB, and walking them few address translations.
constexpr size_t kLargePage = size_t{2} << 20;

struct LargeBlockFree {
    void operator()(uint8_t* p) const { free(p); }
};

// Blocks below half a large page (small pages, a page's batches on the
// main thread) are plain allocations: a large page would be cleared whole
// by the system when its first byte is written.
constexpr size_t kLargeBlockMin = kLargePage / 2;

// The block's size: bytes rounded up to whole large pages (a small block's
// are its own).
size_t LargeBlockBytes(size_t bytes)
{
    if (bytes < kLargeBlockMin)
        return bytes;
    return (bytes + kLargePage - 1) / kLargePage * kLargePage;
}

uint8_t* AllocateLarge(size_t bytes)
{
    const size_t rounded = LargeBlockBytes(bytes);
    const bool large = rounded >= kLargeBlockMin;
    void* p = large ? aligned_alloc(kLargePage, rounded) : malloc(rounded ? rounded : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    if (large)
        madvise(p, rounded, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(p);
}

struct RenderBatch {
    // kBatchLines lines of the job, in the page's block of batches.
    uint8_t* lines = nullptr;
    int firstLine = 0;           // the job's line number of the first
    int count = 0;
};

// Line slot k, whose job k is rendered on the main thread as the lines are
// read or driven by a render thread (see SlotGroup). For a threaded slot
// the main thread fills a batch after taking a free count and posts it as
// filled; the thread renders it and posts it free again. A slot whose
// thread could not be started renders on the main thread too.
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
    // main thread: the job's lines from the page's top known rendered
    uint32_t doneLines = 0;
    std::vector<uint8_t> mirror;  // the mirrored line of a rotated page
    // A raster line shorter than the library's line, copied in front of
    // the white rest; empty when the raster's lines are long enough.
    std::vector<uint8_t> padded;
};

// The coder of one plane, which follows the render threads down the page:
// each line is coded once it and the lines above it are complete.
struct PlaneCoder {
    pthread_t thread{};
    bool started = false;  // the thread was started for the page
    bool running = false;  // and not joined yet
    int plane = 0;
    uint32_t error = 0;
};

// A count that threads wait under the page's rowsLock to reach: a waiter
// records the least count it needs in wanted, and the thread that raises
// the count wakes the waiters only once that many are there. The count's
// stores and wanted's loads are sequentially consistent: either the raiser
// sees the waiter's want or the waiter sees the raised count.
struct Awaited {
    std::atomic<uint32_t> wanted{UINT32_MAX};
    pthread_cond_t ready = PTHREAD_COND_INITIALIZER;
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
    uint32_t rasterBytes = 0; // bytes of a line that the raster gives
    bool inPlace = false;     // the lines are rendered where the flow has them
    size_t batchStride = 0;   // from a line of a batch to its next line
    int32_t mirrorShift = 0;
    std::string htPath;
    HTSettings settings[kJobs]{};
    AdjustSetRecord adjust[kJobs]{};
    int jobs[kJobs] = {-1, -1, -1, -1};
    bool jobsBuilt = false;
    std::vector<uint8_t> outLine[kJobs];
    std::vector<uint8_t> whiteLine;  // a white output line
    uint32_t outputLines[kJobs] = {0, 0, 0, 0};
    // Output lines of job k whose rows are in the planes, for the coders.
    std::atomic<uint32_t> publishedLines[kJobs] = {0, 0, 0, 0};
    int planeCount = 0;
    // The raw planes, as rows of every plane side by side in the order of
    // the library's output line (C, M, Y, K), so that the library writes a
    // row where it stays: a ring of ringRows rows (see kRingRows), or the
    // whole page (ringRows is the height) when a coder could not be
    // started. Not cleared beforehand: the render threads write every row
    // they render, and Finish writes white rows where none did.
    std::unique_ptr<uint8_t, LargeBlockFree> rows;
    // Every slot's batches in one block, kept for the job's next page. The
    // lines are the raster's as read, one after another: batch n of the
    // four slots together holds raster lines in their order, line j of slot
    // k being the (4j + k)-th, so that a run of lines is read at once
    // (LineRun).
    std::unique_ptr<uint8_t, LargeBlockFree> batchBlock;
    size_t batchBlockBytes = 0;
    size_t rowsCapacity = 0;  // bytes of the rows buffer
    uint32_t rowBytes = 0;    // of a row of every plane
    uint32_t ringRows = 0;
    // For each row slot, its parts that are white (WhitePartsOf), set when
    // the row is put.
    std::vector<uint8_t> whiteParts;
    uint8_t* lineAt[kJobs] = {};  // where job k's library writes its line
    // Rows, in the order they are rendered, that the coder of each plane
    // is done with; their slots may be written again.
    std::atomic<uint32_t> codedRows[4] = {0, 0, 0, 0};
    CompressedPlane compressed[4];
    RenderSlot slots[kJobs];
    // The coders wait under this lock for complete rows, the render threads
    // for room in the planes; renderDone (all rows are final) and
    // stopCoders are set under it.
    pthread_mutex_t rowsLock = PTHREAD_MUTEX_INITIALIZER;
    Awaited rowsReady;  // complete rows, for the coders
    Awaited roomReady;  // rows coded, for the render threads
    bool renderDone = false;
    bool stopCoders = false;
    uint32_t stripeL0 = 0;  // of this page's planes
    PlaneCoder coders[4];
};

PageRender g_page;

void FreeVector(std::vector<uint8_t>& v)
{
    std::vector<uint8_t>().swap(v);
}

// The count a waits for is now have: wakes its waiters if they need no more.
void WakeIfWanted(Awaited& a, uint32_t have)
{
    if (have < a.wanted.load())
        return;
    pthread_mutex_lock(&g_page.rowsLock);
    a.wanted.store(UINT32_MAX);
    pthread_cond_broadcast(&a.ready);
    pthread_mutex_unlock(&g_page.rowsLock);
}

// Under rowsLock: records that a waiter needs need of a's count.
void Want(Awaited& a, uint32_t need)
{
    if (need < a.wanted.load())
        a.wanted.store(need);
}

// The row rendered n-th: row n from the top, or row H - 1 - n of a rotated
// page, which is filled from the bottom.
uint32_t PageRowOf(uint32_t n)
{
    return g_page.rotated ? g_page.height - 1 - n : n;
}

// The slot of the n-th rendered row: in a whole page at its page row, in a
// ring at its place in the rendering order.
uint32_t RowSlot(uint32_t n)
{
    PageRender& p = g_page;
    return p.ringRows >= p.height ? PageRowOf(n) : n % p.ringRows;
}

// The n-th rendered row.
uint8_t* RenderedRow(uint32_t n)
{
    PageRender& p = g_page;
    return p.rows.get() + static_cast<size_t>(RowSlot(n)) * p.rowBytes;
}

// The parts of a row just written that are white: bit j for the part j
// plane lines into the row.
uint8_t WhitePartsOf(const uint8_t* row)
{
    PageRender& p = g_page;
    uint8_t white = 0;
    for (int j = 0; j < p.planeCount; ++j) {
        if (memcmp(row + static_cast<size_t>(j) * p.planeLine, p.whiteLine.data(), p.planeLine) == 0)
            white |= static_cast<uint8_t>(1u << j);
    }
    return white;
}

// Page row `row` of plane i (the library's parts C, M, Y, K are planes 1,
// 2, 3, 0), or null when it is white: the coder codes a null line as white
// without reading the row, which most often was written on another core.
const uint8_t* PlaneRow(int i, uint32_t row)
{
    PageRender& p = g_page;
    const int part = p.colour ? (i + 3) % 4 : 0;
    const uint32_t n = PageRowOf(row);
    if (p.whiteParts[RowSlot(n)] & (1u << part))
        return nullptr;
    return RenderedRow(n) + static_cast<size_t>(part) * p.planeLine;
}

void NotifyCoders();

uint32_t CodedRows()
{
    PageRender& p = g_page;
    uint32_t rows = UINT32_MAX;
    for (int i = 0; i < p.planeCount; ++i) {
        const uint32_t coded = p.codedRows[i].load();
        rows = coded < rows ? coded : rows;
    }
    return rows;
}

// Waits until the slot of the n-th rendered row is free: every coder is
// done with the row kRingRows before it. Asks for a coder step more, so
// that the thread is not woken for every row. False when the coders were
// stopped (the row is then not written).
bool WaitForRoom(uint32_t n)
{
    PageRender& p = g_page;
    if (n < p.ringRows)
        return true;
    const uint32_t need = n - p.ringRows + 1;
    if (CodedRows() >= need)
        return true;
    // The coders may be waiting for rows this thread has put but not yet
    // told them of.
    NotifyCoders();
    const uint32_t ask = need + kCoderStep - 1 < p.height ? need + kCoderStep - 1 : p.height;
    bool room = true;
    pthread_mutex_lock(&p.rowsLock);
    for (;;) {
        if (p.stopCoders) {
            room = false;
            break;
        }
        Want(p.roomReady, ask);
        if (CodedRows() >= need)
            break;
        pthread_cond_wait(&p.roomReady.ready, &p.rowsLock);
    }
    pthread_mutex_unlock(&p.rowsLock);
    return room;
}

// A coder is done with the first `rows` rendered rows of its plane (all of
// them: UINT32_MAX); wakes the render threads waiting for that much room.
void ReleaseRows(int plane, uint32_t rows)
{
    g_page.codedRows[plane].store(rows);
    WakeIfWanted(g_page.roomReady, CodedRows());
}

// Where job k's next output line goes: its row's slot once there is room
// for it, else (a line past the page's end, or coders stopped) a line of
// its own.
uint8_t* LineBufferOf(int k)
{
    PageRender& p = g_page;
    const uint32_t n = 4 * p.outputLines[k] + static_cast<unsigned>(k);
    p.lineAt[k] = n < p.height && WaitForRoom(n) ? RenderedRow(n) : p.outLine[k].data();
    return p.lineAt[k];
}

// Job k's output line j is page line 4j + k: the (4j + k)-th row rendered.
// The line is in its row's slot already, or is copied there.
void PutLineOf(int k, const uint8_t* line)
{
    PageRender& p = g_page;
    const uint32_t n = 4 * p.outputLines[k] + static_cast<unsigned>(k);
    p.outputLines[k] += 1;
    if (n >= p.height)
        return;
    uint8_t* row = RenderedRow(n);
    if (line != row) {
        if (!WaitForRoom(n))
            return;
        memcpy(row, line, p.rowBytes);
    }
    p.whiteParts[RowSlot(n)] = line == p.whiteLine.data() ? static_cast<uint8_t>((1u << p.planeCount) - 1)
                                                          : WhitePartsOf(row);
    // Raises the count of rowsReady (see Awaited); the coders read the row's
    // white parts and its bytes after it.
    p.publishedLines[k].store(p.outputLines[k]);
}

// Page lines from the first that are complete: line r is job r mod 4's
// output line r div 4, the r-th row rendered.
uint32_t CompleteLines()
{
    PageRender& p = g_page;
    uint64_t rows = p.height;
    for (int k = 0; k < kJobs; ++k) {
        const uint64_t through = 4ull * p.publishedLines[k].load() + k;
        rows = through < rows ? through : rows;
    }
    return static_cast<uint32_t>(rows);
}

// Wakes the coders when the rows that one of them waits for are complete.
void NotifyCoders()
{
    WakeIfWanted(g_page.rowsReady, CompleteLines());
}

// Waits until need page lines are complete; returns how many are (the
// page height once the rendering is done), or 0 when the coders are stopped.
uint32_t WaitForLines(uint32_t need)
{
    PageRender& p = g_page;
    pthread_mutex_lock(&p.rowsLock);
    uint32_t rows = 0;
    for (;;) {
        if (p.stopCoders) {
            rows = 0;
            break;
        }
        if (p.renderDone) {
            rows = p.height;
            break;
        }
        Want(p.rowsReady, need);
        rows = CompleteLines();
        if (rows >= need)
            break;
        pthread_cond_wait(&p.rowsReady.ready, &p.rowsLock);
    }
    pthread_mutex_unlock(&p.rowsLock);
    return rows;
}

// The rows from the top of an upright page, a stripe's worth at a time.
uint32_t WaitForRows(void*, uint32_t need)
{
    PageRender& p = g_page;
    return WaitForLines(need + kCoderStep - 1 < p.height ? need + kCoderStep - 1 : p.height);
}

// The lines a coder takes: a plane's page rows from `top` down.
struct CoderLines {
    int plane;
    uint32_t top;
};

const uint8_t* CoderLine(void* self, uint32_t i)
{
    const CoderLines& c = *static_cast<CoderLines*>(self);
    return PlaneRow(c.plane, c.top + i);
}

// For a coder whose rows are all there.
uint32_t AllRowsReady(void*, uint32_t)
{
    return UINT32_MAX;
}

// On an upright page the first n rows are the first n rendered.
void CodedUpright(void* self, uint32_t n)
{
    ReleaseRows(static_cast<CoderLines*>(self)->plane, n);
}

// A coder of several planes of an upright page, line by line in step:
// planes first .. first + count - 1.
struct SteppedPlanes {
    int first;
    int count;
};

const uint8_t* SteppedLine(void* self, int plane, uint32_t i)
{
    return PlaneRow(static_cast<SteppedPlanes*>(self)->first + plane, i);
}

void CodedSteppedPlanes(void* self, uint32_t n)
{
    PageRender& p = g_page;
    const SteppedPlanes& s = *static_cast<SteppedPlanes*>(self);
    for (int i = s.first; i < s.first + s.count; ++i)
        p.codedRows[i].store(n);
    WakeIfWanted(p.roomReady, CodedRows());
}

// A rotated page: every stripe restarts the coder and sees white above it,
// so each is coded as an image of its own as soon as its rows are complete,
// from the bottom stripe up, and the streams are joined under one header
// (the first stripe's, with the page height).
uint32_t CodeRotatedPlane(PlaneCoder& c)
{
    PageRender& p = g_page;
    const uint32_t l0 = p.stripeL0;
    const uint32_t h = p.height;
    const uint32_t xd = p.planeLine * 8;
    const uint32_t stripes = (h + l0 - 1) / l0;
    std::vector<CompressedPlane> parts;
    try {
        parts.resize(stripes);
    } catch (const std::bad_alloc&) {
        return kPlaneNoMemory;
    }
    struct FreeParts {
        std::vector<CompressedPlane>& parts;
        ~FreeParts()
        {
            for (CompressedPlane& part : parts)
                ReleaseCompressedPlane(&part);
        }
    } freeParts{parts};
    for (uint32_t s = stripes; s-- > 0;) {
        const uint32_t top = s * l0;
        const uint32_t lines = h - top < l0 ? h - top : l0;
        if (WaitForLines(h - top) < h - top)
            return kPlaneAbandoned;
        CoderLines stripe{c.plane, top};
        const ReadyRows rows{AllRowsReady, &stripe, CoderLine, nullptr};
        const uint32_t error = EncodePlaneAsRendered(xd, lines, nullptr, &parts[s], l0, &rows);
        if (error)
            return error;
        // The stripe's rows were the last rendered of those coded so far.
        ReleaseRows(c.plane, h - top);
    }
    constexpr size_t kHeader = 20;
    size_t total = kHeader;
    for (const CompressedPlane& part : parts) {
        if (part.size < kHeader)
            return kPlaneAbandoned;
        total += part.size - kHeader;
    }
    CompressedPlane& out = p.compressed[c.plane];
    ReleaseCompressedPlane(&out);
    out.data = static_cast<uint8_t*>(malloc(total));
    if (!out.data)
        return kPlaneNoMemory;
    out.capacity = total;
    memcpy(out.data, parts[0].data, kHeader);
    // YD, big-endian at offset 8: the page's height, not the stripe's.
    for (int i = 0; i < 4; ++i)
        out.data[8 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    out.size = kHeader;
    for (CompressedPlane& part : parts) {
        memcpy(out.data + out.size, part.data + kHeader, part.size - kHeader);
        out.size += part.size - kHeader;
        ReleaseCompressedPlane(&part);
    }
    return 0;
}

void* CoderThread(void* arg)
{
    PlaneCoder& c = *static_cast<PlaneCoder*>(arg);
    PageRender& p = g_page;
    if (p.rotated && p.height > 0) {
        c.error = CodeRotatedPlane(c);
    } else {
        CoderLines lines{c.plane, 0};
        const ReadyRows rows{WaitForRows, &lines, CoderLine, CodedUpright};
        c.error = EncodePlaneAsRendered(p.planeLine * 8, p.height, nullptr, &p.compressed[c.plane], p.stripeL0, &rows);
    }
    // Done, or given up: no render thread waits for this plane's rows.
    ReleaseRows(c.plane, UINT32_MAX);
    return nullptr;
}

// The planes of an upright colour page on one thread up to a row of
// kOneCoderPlaneLine bytes a plane (5120 pixels: the widest papers at 600
// dpi), else on two threads, two planes each: coding a line of the four
// planes of such a page takes less time than reading and rendering one
// line, so one thread keeps up with the rendering, and the render threads
// wake one thread where they would wake two, or four. Wider rows (1200 dpi)
// would hold the page up on one thread.
constexpr uint32_t kOneCoderPlaneLine = 1280;
const SteppedPlanes kOneCoder[] = {{0, 4}};
const SteppedPlanes kTwoCoders[] = {{0, 2}, {2, 2}};

void* SteppedCoderThread(void* arg)
{
    PageRender& p = g_page;
    SteppedPlanes& s = *static_cast<SteppedPlanes*>(arg);
    uint32_t errors[kMaxSteppedPlanes] = {};
    const ReadyPlanes rows{WaitForRows, &s, SteppedLine, CodedSteppedPlanes};
    EncodePlanesAsRendered(s.count, p.planeLine * 8, p.height, p.compressed + s.first, p.stripeL0, &rows, errors);
    for (int i = 0; i < s.count; ++i)
        p.coders[s.first + i].error = errors[i];
    // Done, or given up: no render thread waits for these planes' rows.
    CodedSteppedPlanes(&s, UINT32_MAX);
    return nullptr;
}

// The coders, started with the rendering: one or two for the four planes of
// an upright colour page (see kOneCoderPlaneLine), else one a plane. A
// plane whose coder could not be started is coded by Compress. False when
// one could not be.
bool StartCoders()
{
    PageRender& p = g_page;
    p.renderDone = false;
    p.stopCoders = false;
    p.rowsReady.wanted.store(UINT32_MAX);
    p.roomReady.wanted.store(UINT32_MAX);
    for (int i = 0; i < 4; ++i)
        p.codedRows[i].store(0);
    if (!p.rotated && p.planeCount == 4) {
        const bool one = p.planeLine <= kOneCoderPlaneLine;
        const std::span<const SteppedPlanes> groups = one ? std::span<const SteppedPlanes>(kOneCoder) : kTwoCoders;
        bool all = true;
        for (const SteppedPlanes& s : groups) {
            PlaneCoder& lead = p.coders[s.first];
            void* arg = const_cast<SteppedPlanes*>(&s);
            lead.started = kPageThreads && StartFilterThread(&lead.thread, SteppedCoderThread, arg) == 0;
            lead.running = lead.started;
            for (int i = s.first; i < s.first + s.count; ++i) {
                p.coders[i].plane = i;
                p.coders[i].error = 0;
                p.coders[i].started = lead.started;
            }
            all = all && lead.started;
        }
        return all;
    }
    bool all = true;
    for (int i = 0; i < p.planeCount; ++i) {
        PlaneCoder& c = p.coders[i];
        c.plane = i;
        c.error = 0;
        c.started = kPageThreads && StartFilterThread(&c.thread, CoderThread, &c) == 0;
        c.running = c.started;
        all = all && c.started;
    }
    return all;
}

// Tells the coders to give up at the next line not ready, and the render
// threads waiting for room in the planes to stop writing.
void StopCoders()
{
    PageRender& p = g_page;
    pthread_mutex_lock(&p.rowsLock);
    p.stopCoders = true;
    pthread_cond_broadcast(&p.rowsReady.ready);
    pthread_cond_broadcast(&p.roomReady.ready);
    pthread_mutex_unlock(&p.rowsLock);
}

// Waits for the coders; with stop they give up first.
void JoinCoders(bool stop)
{
    PageRender& p = g_page;
    if (stop)
        StopCoders();
    for (int i = 0; i < 4; ++i) {
        PlaneCoder& c = p.coders[i];
        if (c.running) {
            pthread_join(c.thread, nullptr);
            c.running = false;
        }
    }
}

// After the rendering: rows that no output line reached are written white,
// in the order of the rendering (in a ring, each once the coders have
// room for it), then every row is final for the coders.
void CompleteRendering()
{
    PageRender& p = g_page;
    for (uint32_t n = 0; n < p.height; ++n) {
        const int k = static_cast<int>(n % kJobs);
        if (p.outputLines[k] > n / kJobs)
            continue;
        PutLineOf(k, p.whiteLine.data());
        NotifyCoders();
    }
    pthread_mutex_lock(&p.rowsLock);
    p.renderDone = true;
    pthread_cond_broadcast(&p.rowsReady.ready);
    pthread_mutex_unlock(&p.rowsLock);
}

template <int K>
uint8_t* GetLineBuffer()
{
    return LineBufferOf(K);
}

template <int K>
void PutLine(int, int, int, int)
{
    PutLineOf(K, g_page.lineAt[K]);
}

constexpr KMVGetLineBufferFn kGetLineBuffer[kJobs] = {GetLineBuffer<0>, GetLineBuffer<1>, GetLineBuffer<2>,
                                                      GetLineBuffer<3>};
constexpr KMVPutLineFn kPutLine[kJobs] = {PutLine<0>, PutLine<1>, PutLine<2>, PutLine<3>};

void RenderLineOfJob(int k, const uint8_t* line, int firstLine)
{
    PageRender& p = g_page;
    std::vector<uint8_t>& padded = p.slots[k].padded;
    if (!padded.empty()) {
        memcpy(padded.data(), line, p.rasterBytes);
        line = padded.data();
    }
    if (p.rotated) {
        uint8_t* mirror = p.slots[k].mirror.data();
        MirrorLine(line, mirror, p.width, p.mirrorShift, p.colour ? 3 : 1);
        line = mirror;
    }
    p.library->fn.KMVCMS(p.jobs[k], const_cast<uint8_t*>(line), nullptr, 1, firstLine);
    const uint32_t given = static_cast<uint32_t>(firstLine) + 1;
    while (given > kMaxLag && p.outputLines[k] < given - kMaxLag)
        PutLineOf(k, p.whiteLine.data());
}

void WaitSemaphore(sem_t* sem)
{
    while (sem_wait(sem) != 0 && errno == EINTR) {
    }
}

// The slots a render thread drives, one batch of each in turn: the reading
// hands raster line i to slot i mod 4, so a slot's batches fill before the
// next slot's, and it never has fewer. The thread's handle is in its first
// slot. On a colour page slot 0 is rendered on the main thread, each line
// just after it is read: that quarter of the raster stays in the cache of
// the core that read it instead of going over to another core, which costs
// more than rendering it (lines in place are not read by the main thread,
// and there the layouts measured differed by no more than the machine's
// noise: this one serves both); slot 1 has a thread of its own and slots 2
// and 3 share one, and both keep up with the main thread. Slot 1 on the main
// thread too took a twentieth less CPU time and held the page up a tenth
// longer; slot 1 on the coder, rendered while it waits for rows, saved a
// hundredth or two. On a gray page the main thread only reads and two
// threads take two slots each: a gray line is a third of a colour line, and
// rendering on the main thread held the page up longer than the little CPU
// time it saved.
struct SlotGroup {
    int first;
    int count;
};
constexpr SlotGroup kColourSlotThreads[] = {{1, 1}, {2, 2}};
constexpr SlotGroup kGraySlotThreads[] = {{0, 2}, {2, 2}};

// The render threads of the page.
std::span<const SlotGroup> PageSlotThreads()
{
    if (g_page.colour)
        return kColourSlotThreads;
    return kGraySlotThreads;
}

void* SlotThread(void* arg)
{
    const SlotGroup& group = *static_cast<const SlotGroup*>(arg);
    for (;;) {
        for (int k = group.first; k < group.first + group.count; ++k) {
            RenderSlot& s = g_page.slots[k];
            WaitSemaphore(&s.filled);
            if (s.stop)
                return nullptr;
            const RenderBatch& b = s.batch[s.rendering];
            for (int i = 0; i < b.count; ++i)
                RenderLineOfJob(k, b.lines + static_cast<size_t>(i) * g_page.batchStride, b.firstLine + i);
            NotifyCoders();
            s.rendering = (s.rendering + 1) % kBatches;
            sem_post(&s.free);
        }
    }
}

void StartSlotThreads()
{
    for (int k = 0; k < kJobs; ++k) {
        RenderSlot& s = g_page.slots[k];
        s.stop = false;
        s.filling = 0;
        s.claimed = false;
        s.rendering = 0;
        s.doneLines = 0;
        for (RenderBatch& b : s.batch)
            b.count = b.firstLine = 0;
        sem_init(&s.filled, 0, 0);
        sem_init(&s.free, 0, kBatches);
    }
    for (RenderSlot& s : g_page.slots)
        s.threadRunning = false;
    for (const SlotGroup& group : PageSlotThreads()) {
        void* arg = const_cast<SlotGroup*>(&group);
        const bool started =
            kPageThreads && StartFilterThread(&g_page.slots[group.first].thread, SlotThread, arg) == 0;
        for (int j = group.first; j < group.first + group.count; ++j)
            g_page.slots[j].threadRunning = started;
    }
    for (RenderSlot& s : g_page.slots) {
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
// has been rendered: every slot's last batch is handed over before any is
// waited for, as a thread renders its slots in turn.
void StopSlotThreads()
{
    RenderSlot* slots = g_page.slots;
    for (int k = 0; k < kJobs; ++k) {
        if (slots[k].threadRunning && slots[k].claimed)
            SubmitBatch(slots[k]);
    }
    for (int k = 0; k < kJobs; ++k) {
        if (!slots[k].threadRunning)
            continue;
        for (int b = 0; b < kBatches; ++b)
            WaitSemaphore(&slots[k].free);
    }
    // A thread ends at the first of its slots it waits on.
    for (int k = 0; k < kJobs; ++k) {
        if (!slots[k].threadRunning)
            continue;
        slots[k].stop = true;
        sem_post(&slots[k].filled);
    }
    for (const SlotGroup& group : PageSlotThreads()) {
        if (slots[group.first].threadRunning)
            pthread_join(slots[group.first].thread, nullptr);
    }
    for (int k = 0; k < kJobs; ++k) {
        if (!slots[k].threadRunning)
            continue;
        sem_destroy(&slots[k].filled);
        sem_destroy(&slots[k].free);
        slots[k].threadRunning = false;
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

// Large blocks newly mapped for a page are populated on a thread of their
// own while the main thread builds the page's jobs. Where the host backs
// fresh memory late, clearing a 2 MB page of them took up to several
// milliseconds, and the main thread took most of them as its first lines
// went in. They are populated 2 MB at a time in the order the rendering
// first writes them (batches and rows in turn), so the main thread seldom
// reaches a page still being populated; one it reaches first it maps in
// itself, and the helper finds it there.
struct FreshBlocks {
    pthread_t thread{};
    bool running = false;
    uint8_t* at[2] = {};
    size_t bytes[2] = {};
    int count = 0;
};

FreshBlocks g_fresh;

void* PopulateFreshBlocks(void*)
{
#ifdef MADV_POPULATE_WRITE
    for (size_t off = 0;; off += kLargePage) {
        bool more = false;
        for (int i = 0; i < g_fresh.count; ++i) {
            if (off < g_fresh.bytes[i]) {
                madvise(g_fresh.at[i] + off, std::min(kLargePage, g_fresh.bytes[i] - off), MADV_POPULATE_WRITE);
                more = true;
            }
        }
        if (!more)
            break;
    }
#endif
    return nullptr;
}

// Waits for the populating of the blocks before they are freed or others
// are recorded.
void JoinFreshBlocks()
{
    if (g_fresh.running) {
        pthread_join(g_fresh.thread, nullptr);
        g_fresh.running = false;
    }
}

// Records a block just allocated; small ones are left to their first use.
void AddFreshBlock(uint8_t* at, size_t bytes)
{
    if (bytes >= kLargeBlockMin && g_fresh.count < 2) {
        g_fresh.at[g_fresh.count] = at;
        g_fresh.bytes[g_fresh.count] = bytes;
        g_fresh.count += 1;
    }
}

void StartPopulatingFreshBlocks()
{
    if (g_fresh.count > 0 && kPageThreads)
        g_fresh.running = StartFilterThread(&g_fresh.thread, PopulateFreshBlocks, nullptr) == 0;
}

void FreePlanes()
{
    JoinFreshBlocks();
    g_page.rows.reset();
    g_page.rowsCapacity = 0;
}

void FreeBatches()
{
    JoinFreshBlocks();
    for (RenderSlot& s : g_page.slots) {
        for (RenderBatch& b : s.batch)
            b.lines = nullptr;
    }
    g_page.batchBlock.reset();
    g_page.batchBlockBytes = 0;
}

// The page's line buffers, and planes of ringRows rows.
void AllocatePage(uint32_t ringRows)
{
    PageRender& p = g_page;
    JoinFreshBlocks();
    g_fresh.count = 0;
    p.ringRows = ringRows;
    p.rowBytes = p.planeLine * static_cast<uint32_t>(p.planeCount);
    const size_t planeBytes = static_cast<size_t>(ringRows) * p.rowBytes;
    p.whiteLine.assign(p.rowBytes, 0);
    p.whiteParts.assign(ringRows, 0);
    // Rendered on the main thread, a slot takes one line at a time into
    // the first line of its first batch (LineBuffer).
    const size_t batchBytes = static_cast<size_t>(kPageBatchLines) * p.rasterBytes;
    const size_t blockBytes = batchBytes * kJobs * kPageBatches;
    p.batchStride = static_cast<size_t>(kJobs) * p.rasterBytes;
    if (!p.inPlace && (p.batchBlockBytes < blockBytes || !p.batchBlock)) {
        FreeBatches();
        p.batchBlock.reset(AllocateLarge(blockBytes));
        p.batchBlockBytes = LargeBlockBytes(blockBytes);
        AddFreshBlock(p.batchBlock.get(), p.batchBlockBytes);
    }
    for (int k = 0; k < kJobs; ++k) {
        p.outLine[k].assign(p.rowBytes, 0);
        p.lineAt[k] = p.outLine[k].data();
        p.outputLines[k] = 0;
        p.publishedLines[k].store(0, std::memory_order_relaxed);
        for (int n = 0; n < kPageBatches; ++n) {
            p.slots[k].batch[n].lines = p.inPlace ? nullptr
                                                  : p.batchBlock.get() + static_cast<size_t>(n) * kJobs * batchBytes +
                                                        static_cast<size_t>(k) * p.rasterBytes;
        }
        // The raster fills the start of the library's line (all of a short
        // read too); the rest is white.
        if (p.rasterBytes < p.lineBytes)
            p.slots[k].padded.assign(p.lineBytes, 0xFF);
        else
            FreeVector(p.slots[k].padded);
        if (p.rotated)
            p.slots[k].mirror.assign(static_cast<size_t>(p.width) * 3, 0xFF);
    }
    // The planes of the page before are kept for the job's next page when
    // they are large enough: they are mapped in already, and no page of the
    // job needs more than the largest one.
    if (p.rowsCapacity < planeBytes || !p.rows) {
        FreePlanes();
        p.rows.reset(AllocateLarge(planeBytes));
        p.rowsCapacity = LargeBlockBytes(planeBytes);
        AddFreshBlock(p.rows.get(), p.rowsCapacity);
    }
    StartPopulatingFreshBlocks();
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
    p.rasterBytes = page.header->cupsBytesPerLine;
    p.inPlace = page.linesInPlace;
    p.planeCount = page.colour ? 4 : 1;
    p.jobsBuilt = false;
    try {
        AllocatePage(kPageThreads && p.height > kRingRows ? kRingRows : p.height);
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
    // The stripe height of the page's planes; the process-wide one is
    // lowered only when the page is compressed (a blank page is not).
    p.stripeL0 = StripeL0For(p.height);
    if (!StartCoders() && p.ringRows < p.height) {
        // A plane without a coder is coded whole once rendered: every plane
        // is then a whole one, and the coders that did start are let go.
        JoinCoders(true);
        for (PlaneCoder& c : p.coders)
            c.started = false;
        p.stopCoders = false;
        try {
            AllocatePage(p.height);
        } catch (const std::bad_alloc&) {
            return FailPage(error, "ERROR: Not enough memory for the page.\n", 1);
        }
    }
    StartSlotThreads();
    return 0;
}

// The batch of the slot being filled, claimed once a batch is free.
RenderBatch& FillingBatch(RenderSlot& s, uint32_t lineNumber)
{
    if (!s.claimed) {
        WaitSemaphore(&s.free);
        s.claimed = true;
        // The batch that was filled here before has been rendered: batches
        // are rendered in turn, and a free one is taken in the same turn.
        const RenderBatch& before = s.batch[s.filling];
        s.doneLines = std::max(s.doneLines, static_cast<uint32_t>(before.firstLine + before.count));
        s.batch[s.filling].count = 0;
        s.batch[s.filling].firstLine = static_cast<int>(lineNumber / 4);
    }
    return s.batch[s.filling];
}

// The raster line is read straight into the next line of its job's batch
// (or, when the slot has no thread, into the slot's first batch line).
uint8_t* LineBuffer(void*, int slot, uint32_t lineNumber)
{
    RenderSlot& s = g_page.slots[slot];
    if (!s.threadRunning)
        return s.batch[0].lines;
    RenderBatch& b = FillingBatch(s, lineNumber);
    return b.lines + static_cast<size_t>(b.count) * g_page.batchStride;
}

// Raster lines from lineNumber (a multiple of 4) are read at once into the
// batches that the threaded slots fill next, which lie together with the
// same batches of the slots rendered on the main thread: up to a batch of
// each. A main-thread slot's line is rendered before the next run is read.
uint8_t* LineRun(void*, uint32_t lineNumber, uint32_t bpl, uint32_t* count)
{
    PageRender& p = g_page;
    if (lineNumber % kJobs != 0 || bpl != p.rasterBytes || kPageBatchLines < 2)
        return nullptr;
    int next = -1;  // the batch the threaded slots fill next
    for (const RenderSlot& s : p.slots) {
        if (!s.threadRunning)
            continue;
        if (next < 0)
            next = s.filling;
        if (s.filling != next || (s.claimed && s.batch[s.filling].count != 0))
            return nullptr;
    }
    for (int k = 0; k < kJobs; ++k) {
        if (p.slots[k].threadRunning)
            FillingBatch(p.slots[k], lineNumber + static_cast<uint32_t>(k));
    }
    *count = std::min<uint32_t>(*count, kJobs * kPageBatchLines);
    // Slot 0's batch starts the four slots' batches of that number.
    return p.slots[0].batch[next < 0 ? 0 : next].lines;
}

// A line read elsewhere is copied into its job's batch, so the flow may
// reuse its buffer at once. Lines in place lie one after another, a job's
// lines batchStride apart: a batch is where its first line lies.
void RenderLineStep(void*, int slot, const uint8_t* line, uint32_t lineNumber)
{
    PageRender& p = g_page;
    RenderSlot& s = p.slots[slot];
    const int firstLine = static_cast<int>(lineNumber / 4);
    if (!s.threadRunning) {
        RenderLineOfJob(slot, line, firstLine);
        NotifyCoders();
        s.doneLines = static_cast<uint32_t>(firstLine) + 1;
        return;
    }
    RenderBatch& b = FillingBatch(s, lineNumber);
    if (p.inPlace) {
        if (b.count == 0)
            b.lines = const_cast<uint8_t*>(line);
    } else {
        uint8_t* at = b.lines + static_cast<size_t>(b.count) * p.batchStride;
        if (line != at)
            memcpy(at, line, p.rasterBytes);
    }
    b.count += 1;
    if (b.count == kBatchLines)
        SubmitBatch(s);
}

// Raster line 4j + k is job k's line j: the lines below the least 4j + k
// over the jobs' first lines not yet rendered are all rendered.
uint32_t LinesDone(void*)
{
    uint32_t done = UINT32_MAX;
    for (int k = 0; k < kJobs; ++k)
        done = std::min(done, g_page.slots[k].doneLines * kJobs + static_cast<uint32_t>(k));
    return done;
}

void Finish(void*)
{
    StopSlotThreads();
    EndJobs();
    CompleteRendering();
}

int Compress(void*, ZoslPageHeader* record, const uint8_t* planes[4], const char** error)
{
    PageRender& p = g_page;
    LowerStripeL0(p.height);
    JoinCoders(false);
    uint32_t code = 0;
    for (int i = 0; i < p.planeCount; ++i) {
        PlaneCoder& c = p.coders[i];
        if (!c.started) {
            CoderLines lines{i, 0};
            const ReadyRows rows{AllRowsReady, &lines, CoderLine, nullptr};
            c.error = EncodePlaneAsRendered(p.planeLine * 8, p.height, nullptr, &p.compressed[i], p.stripeL0, &rows);
        }
        if (c.error && !code)
            code = c.error;
    }
    if (code)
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
    JoinFreshBlocks();
    // A page given up part-way: render threads waiting for room in the
    // planes for rows the coders will never reach are let go first.
    StopCoders();
    StopSlotThreads();
    EndJobs();
    JoinCoders(false);
    for (PlaneCoder& c : p.coders)
        c.started = false;
    FreeVector(p.whiteLine);
    FreeVector(p.whiteParts);
    for (int k = 0; k < kJobs; ++k) {
        FreeVector(p.outLine[k]);
        FreeVector(p.slots[k].mirror);
        FreeVector(p.slots[k].padded);
    }
    // The raw planes and the batches stay for the next page of the job
    // (AllocatePage).
    for (int i = 0; i < 4; ++i)
        ReleaseCompressedPlane(&p.compressed[i]);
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
    FreePlanes();
    FreeBatches();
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
    return PageContent{nullptr, Begin,  RenderLineStep, Finish,  Compress, Release,
                       Load,    Unload, LineBuffer,     LineRun, LinesDone};
}

}  // namespace zosl
