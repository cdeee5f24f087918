#include "job_flow.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "cups_api.h"
#include "filter_state.h"
#include "mapped_input.h"
#include "fixed_paths.h"
#include "options.h"
#include "page_setup.h"
#include "page_spool.h"
#include "plane_compress.h"
#include "settings_log.h"
#include "signals.h"
#include "status_poll.h"
#include "timeline.h"
#include "zosl_output.h"

namespace zosl {

namespace {

constexpr char kWriteFailed[] = "ERROR: Unable to write print data.\n";

// The most copies a job can ask for (CUPS's own default limit).
constexpr unsigned kMaxCopies = 9999;

// Which of the standard descriptors were open at start-up; the closed ones
// now read or write /dev/null.
struct StandardStreams {
    bool inputOpen = true;
    bool outputOpen = true;
};

StandardStreams OpenStandardStreams()
{
    StandardStreams streams;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lower descriptors are open, so this open takes fd.
        const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got >= 0 && got != fd)
            close(got);
        if (fd == 0)
            streams.inputOpen = false;
        if (fd == 1)
            streams.outputOpen = false;
    }
    return streams;
}

// The start-up file exists while the filter runs and is removed on every
// way out: the job's own end, an early return, or exit() from anywhere.
char g_startupPath[4096];
int g_startupFd = -1;

void RemoveStartupFile()
{
    if (g_startupFd >= 0) {
        close(g_startupFd);
        g_startupFd = -1;
    }
    if (g_startupPath[0]) {
        unlink(g_startupPath);
        g_startupPath[0] = '\0';
    }
}

void CreateStartupFile()
{
    static bool registered = false;
    if (!registered) {
        atexit(RemoveStartupFile);
        registered = true;
    }
    RemoveStartupFile();
    if (jomvp_tmp_path(g_startupPath, sizeof g_startupPath, JOMVP_STARTUP_TEMPLATE) != 0) {
        g_startupPath[0] = '\0';
        return;
    }
    g_startupFd = jomvp_mkstemp(g_startupPath);
    if (g_startupFd < 0)
        g_startupPath[0] = '\0';
}

// The copies of a job and who makes them, decided on the first inked page
// and kept for the job header, the spooling and the replay, whatever the
// later page headers say.
struct CopyDecision {
    bool taken = false;
    bool collate = false;  // the job header's Collate
    unsigned copies = 1;   // NumCopies of the first inked page
    // Copies the filter makes itself by replaying the spooled pages.
    bool FilterCopies() const { return collate && copies > 1; }
};

// The raster input, read in blocks: libcups reads a raster line with one
// call of its reader, which here takes a short line out of a block instead
// of making a system call for every line; a long line is read straight into
// libcups's buffer, where one more copy would cost more than the call. The
// stream libcups sees is the same. The reader also keeps the stream's first
// bytes (which tell whether its lines are compressed) and, while a run of
// lines is read, how far into the run its bytes have reached.
// The pixel bytes of a page of a regular file are mapped instead (see
// RenderPage), and the stream goes on after them (Skip).
struct RasterInput {
    static constexpr size_t kBlock = 32 * 1024;
    static constexpr size_t kDirect = 8 * 1024;
    int fd = 0;
    off_t origin = -1;  // the file offset of the stream's start; -1 when it cannot seek
    size_t start = 0;
    size_t end = 0;
    uint64_t position = 0;      // bytes of the stream given to libcups
    unsigned char sync[4] = {};  // the stream's first four bytes
    const unsigned char* run = nullptr;
    size_t runBytes = 0;
    size_t reached = 0;  // bytes from the run's start that its reads have filled
    unsigned char block[kBlock];

    // n bytes of the stream have gone to libcups at buffer.
    void Gave(const unsigned char* buffer, size_t n)
    {
        for (size_t i = 0; position + i < sizeof sync && i < n; ++i)
            sync[position + i] = buffer[i];
        position += n;
        if (run && buffer >= run && buffer < run + runBytes)
            reached = std::max(reached, static_cast<size_t>(buffer - run) + n);
    }

    // A version 1 or 3 stream, in either byte order: its lines are as they
    // are, and libcups reads them straight into the caller's buffer.
    bool Uncompressed() const
    {
        static const char* const kSyncs[] = {"RaSt", "tSaR", "RaS3", "3SaR"};
        return std::any_of(std::begin(kSyncs), std::end(kSyncs),
                           [&](const char* word) { return memcmp(sync, word, sizeof sync) == 0; });
    }

    void WatchRun(const unsigned char* buffer, size_t n)
    {
        run = buffer;
        runBytes = n;
        reached = 0;
    }

    // Lines that lie in the stream as the filter takes them: uncompressed,
    // in this machine's byte order (libcups swaps nothing in them).
    bool LinesAsTheyLie() const
    {
        uint32_t word;
        memcpy(&word, sync, sizeof word);
        return word == CUPS_RASTER_SYNC || word == CUPS_RASTER_SYNCv1;
    }

    // The file offset of the stream's next byte for libcups, or -1.
    off_t NextOffset() const { return origin < 0 ? -1 : origin + static_cast<off_t>(position); }

    // n bytes of the stream were taken without libcups: its next read comes
    // after them. The bytes read ahead into the block are dropped.
    bool Skip(uint64_t n)
    {
        position += n;
        start = end = 0;
        return lseek(fd, NextOffset(), SEEK_SET) >= 0;
    }

    static ssize_t Read(void* self, unsigned char* buffer, size_t length)
    {
        auto* in = static_cast<RasterInput*>(self);
        if (in->start == in->end && length >= kDirect) {
            ssize_t got;
            while ((got = read(in->fd, buffer, length)) < 0 && (errno == EINTR || errno == EAGAIN)) {
            }
            if (got > 0)
                in->Gave(buffer, static_cast<size_t>(got));
            return got;
        }
        if (in->start == in->end) {
            ssize_t got;
            while ((got = read(in->fd, in->block, kBlock)) < 0 && (errno == EINTR || errno == EAGAIN)) {
            }
            if (got <= 0)
                return got;
            in->start = 0;
            in->end = static_cast<size_t>(got);
        }
        const size_t n = std::min(length, in->end - in->start);
        memcpy(buffer, in->block + in->start, n);
        in->start += n;
        in->Gave(buffer, n);
        return static_cast<ssize_t>(n);
    }
};

// What the job holds open; released on every return of RunFilter.
struct JobResources {
    int rasterFd = -1;
    cups_raster_t* raster = nullptr;
    ppd_file_t* ppd = nullptr;
    PrinterLimits limits;  // the papers and resolutions of the PPD
    cups_option_t* options = nullptr;
    int numOptions = 0;
    FILE* duplexLog = nullptr;
    CopyDecision copies;
    PageSpool spool;  // the spooled pages of collated copies or manual duplex
    std::vector<uint8_t> replayBuffer;
    RasterInput input;

    ~JobResources()
    {
        if (raster)
            cupsRasterClose(raster);
        if (rasterFd > 0)
            close(rasterFd);
        PpdClose(ppd);
        cupsFreeOptions(numOptions, options);
        if (duplexLog)
            fclose(duplexLog);
        RemoveStartupFile();
    }
};

// A fatal error during the job: the message (if any), and when the printer
// has seen the job header, the end of the stream marked as aborted.
int FailJob(const char* message, int status = 1)
{
    g_filter.keepAlive = 0;
    if (message)
        fputs(message, stderr);
    if (g_filter.jobHeaderWritten) {
        WriteUEL();
        PjlEojAbort();
        FlushOut();
    }
    return status;
}

// The marked choice of the page size, from PageSize, PageRegion or Media.
const char* MarkedPaper(ppd_file_t* ppd)
{
    static const char* const kKeywords[] = {"PageSize", "PageRegion", "Media"};
    for (const char* keyword : kKeywords) {
        if (const char* choice = PpdMarkedChoice(ppd, keyword))
            return choice;
    }
    return nullptr;
}

// Marks the defaults and the job options; conflicts are resolved by marking
// MediaType Covers. Returns 0, or the exit status.
int MarkOptions(JobResources& job)
{
    PpdMarkDefaults(job.ppd);
    if (PpdMarkJobOptions(job.ppd, job.numOptions, job.options) != 0) {
        fputs("INFO: Option conflicts exist. Fixing...\n", stderr);
        if (PpdMarkOption(job.ppd, "MediaType", "Covers") != 0) {
            fputs("ERROR: Option conflicts exist. Unable to fix.\n", stderr);
            return 1;
        }
        fputs("INFO: Option conflicts exist. Fixing... Done.\n", stderr);
    }
    return 0;
}

// Duplex mode from DrvDuplex; -1 when marking it again shows conflicts.
int DuplexMode(ppd_file_t* ppd)
{
    const char* choice = PpdMarkedChoice(ppd, "DrvDuplex");
    if (!choice)
        return 0;
    const char* name = nullptr;
    int mode = 0;
    if (strcasecmp(choice, "DrvDuplexNoTumble") == 0) {
        name = "DrvDuplexNoTumble";
        mode = 1;
    } else if (strcasecmp(choice, "DrvDuplexTumble") == 0) {
        name = "DrvDuplexTumble";
        mode = 2;
    } else {
        return 0;
    }
    if (PpdMarkOption(ppd, "DrvDuplex", name) != 0)
        return -1;
    return mode;
}

// A page after its set-up and rendering.
struct RenderedPage {
    bool ink = false;
    bool colour = false;
    ZoslPageHeader record{};
};

// Paper, media and geometry of the page of header into the page's record;
// null or an "ERROR: ..." line.
const char* PageRecordOf(JobResources& job, cups_page_header_t& header, PageGeometry* geometry,
                         ZoslPageHeader* record)
{
    const char* paper = MarkedPaper(job.ppd);
    if (!paper)
        return "ERROR: Invalid <PageSize> option.\n";
    const int paperCode = PaperCode(paper);
    const bool covers = PpdIsMarked(job.ppd, "MediaType", "Covers");
    const int mediaCode = MediaCode(covers, header.cupsMediaType);
    if (covers)
        header.cupsMediaType = 2;
    if (const char* why = ComputePageGeometry(header, geometry))
        return why;
    if (const char* why = CheckPrinterLimits(job.limits, header))
        return why;
    *record = MakePageHeader(header, *geometry, paperCode, mediaCode);
    return nullptr;
}

// Whether page n is printed rotated: in the simplex flow when ImageRotation
// asks for it; in manual duplex so that both sides of a sheet come out the
// same way up.
bool PageRotated(int n, int duplexMode, bool rotateFlag)
{
    if (duplexMode == 0)
        return rotateFlag;
    if (rotateFlag)
        return (n % 2 == 0 && duplexMode == 1) || duplexMode == 2;
    return n % 2 == 1 && duplexMode == 1;
}

// The collate decision of the job's first inked page; later inked pages
// carry the same in their header.
void DecideCopies(JobResources& job, cups_page_header_t& header, CopyDecision* decision)
{
    if (!decision->taken) {
        bool collate = RasterCollate(header) == 1;
        if (const char* choice = PpdMarkedChoice(job.ppd, "Collate"))
            collate = strcasecmp(choice, "True") == 0;
        decision->taken = true;
        decision->collate = collate;
        decision->copies = header.NumCopies;
    }
    header.Collate = decision->collate ? CUPS_TRUE : CUPS_FALSE;
}

// Lines between two progress messages of a page.
constexpr uint32_t kProgressLines = 128;

// Reads count lines of bpl bytes into run with one call. When the stream
// ends among them, the lines it gave whole are kept and the rest are white,
// as reading them one by one leaves them (libcups reports a line it could
// not read in full as not read): the input tells how far its bytes reached.
void ReadLineRun(JobResources& job, uint8_t* run, uint32_t count, uint32_t bpl)
{
    const size_t bytes = static_cast<size_t>(count) * bpl;
    job.input.WatchRun(run, bytes);
    const unsigned got = cupsRasterReadPixels(job.raster, run, static_cast<unsigned>(bytes));
    const size_t whole = got == bytes ? bytes : job.input.reached / bpl * bpl;
    job.input.WatchRun(nullptr, 0);
    if (whole < bytes)
        memset(run + whole, 0xFF, bytes - whole);
}

// Set-up and rendering of the page whose header was read: a blank page is
// released and its number given back, an inked page counted and its copies
// decided. Returns 0, or the exit status of a fatal error.
int RenderPage(JobResources& job, cups_page_header_t& header, const PageContent& content, RenderedPage* page)
{
    PageGeometry geometry;
    if (const char* why = PageRecordOf(job, header, &geometry, &page->record))
        return FailJob(why);
    const bool colour = header.cupsBitsPerPixel != 8;
    page->colour = colour;

    PageOptionValues options;
    ReadPageOptions(job.ppd, job.numOptions, job.options, colour, &options, &g_filter);
    const bool rotated = PageRotated(g_filter.pageNumber, g_filter.duplexMode, g_filter.rotate != 0);
    const uint32_t bpl = header.cupsBytesPerLine;
    // The page's lines in a regular file are mapped and given to the
    // content where they lie, which takes them without copying them out of
    // the system's cache first. A page that cannot be mapped, or that the
    // file does not hold whole, is read.
    MappedPage mapped;
    const uint64_t pageBytes = static_cast<uint64_t>(geometry.height) * bpl;
    const bool inPlace = content.linesDone && bpl > 0 && job.input.LinesAsTheyLie() &&
                         mapped.Map(job.input.fd, job.input.NextOffset(), pageBytes) && mapped.Bytes() == pageBytes;
    if (!inPlace)
        mapped.Unmap();
    PageSetup setup{&header, job.ppd, &geometry, &options, colour, rotated, g_filter.pageNumber, inPlace};
    const char* error = nullptr;
    if (int status = content.begin(content.self, setup, &error))
        return FailJob(error, status);
    TimelineMark("page-set-up");

    // Rendering: every raster line in order, into the buffer of its slot.
    const char* progress = g_filter.duplexMode != 0 ? "INFO: Processing page %d, %d%% complete...\n"
                                                    : "INFO: Printing page %d, %d%% complete...\n";
    std::vector<uint8_t> lines[4];
    if (!content.lineBuffer) {
        for (auto& line : lines)
            line.assign(geometry.lineBytes, 0xFF);
    }
    const char* blankTest = PpdMarkedChoice(job.ppd, "QZSaveBlankSheet");
    const bool skipBlank = blankTest && strcasecmp(blankTest, "true") == 0;
    bool ink = false;
    // The page's pixels that the raster gives: the rest of a short line is
    // white.
    const size_t inkBytes = std::min<size_t>(static_cast<size_t>(geometry.width) * (colour ? 3 : 1), bpl);
    // Where the content takes them and the stream's lines are not
    // compressed, the lines up to the next progress message are read with
    // one call, which libcups makes one system call.
    const bool runs = content.lineRun && job.input.Uncompressed();
    for (uint32_t i = 0; i < geometry.height;) {
        if (i % kProgressLines == 0) {
            fprintf(stderr, progress, g_filter.pageNumber,
                    static_cast<int>(static_cast<uint64_t>(i) * 100 / geometry.height));
            if (inPlace)
                mapped.Release(static_cast<uint64_t>(content.linesDone(content.self)) * bpl);
        }
        if (inPlace) {
            const uint8_t* line = mapped.At(static_cast<uint64_t>(i) * bpl);
            if (!ink)
                ink = !skipBlank || LineHasInk(line, inkBytes);
            content.renderLine(content.self, static_cast<int>(i % 4), line, i);
            ++i;
            continue;
        }
        uint32_t count = std::min(geometry.height - i, kProgressLines - i % kProgressLines);
        const bool single = count < 2 || bpl == 0 || static_cast<uint64_t>(count) * bpl > UINT_MAX;
        if (uint8_t* run = runs && !single ? content.lineRun(content.self, i, bpl, &count) : nullptr) {
            ReadLineRun(job, run, count, bpl);
            for (uint32_t j = 0; j < count; ++j, ++i) {
                const uint8_t* line = run + static_cast<size_t>(j) * bpl;
                if (!ink)
                    ink = !skipBlank || LineHasInk(line, inkBytes);
                content.renderLine(content.self, static_cast<int>(i % 4), line, i);
            }
            continue;
        }
        const int slot = static_cast<int>(i % 4);
        uint8_t* line = content.lineBuffer ? content.lineBuffer(content.self, slot, i) : lines[slot].data();
        // A short read leaves the rest of the line white, not what the
        // slot's buffer held from four lines before.
        const unsigned got = cupsRasterReadPixels(job.raster, line, bpl);
        if (got < bpl)
            memset(line + got, 0xFF, bpl - got);
        if (!ink)
            ink = !skipBlank || LineHasInk(line, inkBytes);
        content.renderLine(content.self, slot, line, i);
        ++i;
    }
    content.finish(content.self);
    if (inPlace) {
        const bool lost = mapped.Lost();
        mapped.Unmap();
        if (lost) {
            content.release(content.self);
            return FailJob("ERROR: The raster file was cut short while its page was read.\n");
        }
        if (!job.input.Skip(pageBytes)) {
            content.release(content.self);
            return FailJob("ERROR: Unable to read raster data.\n");
        }
    }
    TimelineMark("page-rendered");
    page->ink = ink;
    if (!ink) {
        // A blank page writes nothing; the next page takes its number.
        g_filter.pageNumber -= 1;
        content.release(content.self);
        return 0;
    }
    g_filter.inkedPages = g_filter.inkedPages + 1;
    DecideCopies(job, header, &job.copies);
    return 0;
}

// The record carries exactly the planes that are written: on a gray page
// plane 0 alone; the total is their sum.
void KeepWrittenPlanes(ZoslPageHeader* record, const uint8_t* const planes[4], bool colour)
{
    record->totalSize = 0;
    for (int p = 0; p < 4; ++p) {
        if (!planes[p] || (p > 0 && !colour))
            record->planeLength[p] = 0;
        record->totalSize += record->planeLength[p];
    }
}

// Compression of a rendered page into its record and planes. 0 or the exit
// status; the page's buffers are released on failure.
int CompressPage(const PageContent& content, RenderedPage& page, const uint8_t* planes[4])
{
    const char* error = nullptr;
    if (int status = content.compress(content.self, &page.record, planes, &error)) {
        content.release(content.self);
        return FailJob(error, status);
    }
    KeepWrittenPlanes(&page.record, planes, page.colour);
    TimelineMark("page-compressed");
    return 0;
}

// A spool file that cannot be created ends the program at once.
int SpoolNotCreated(const std::string& comment, bool reportError)
{
    const int error = errno;
    PjlComment(comment.c_str());
    FlushOut();
    if (reportError)
        fprintf(stderr, "ERROR: Duplex enabled mkstemp -> %s", strerror(error));
    return 1;
}

// The spool file of manual duplex, created at page n unless it is open.
bool OpenDuplexSpool(JobResources& job, int n)
{
    std::string name;
    return job.spool.IsOpen() || job.spool.Create(JOMVP_DUPLEX_SPOOL_PREFIX, n, &name);
}

// The duplex spool file could not be created; its comment names the
// start-up file template.
int DuplexSpoolNotCreated(bool reportError)
{
    return SpoolNotCreated(std::string(jomvp_tmpdir()) + "/" + JOMVP_STARTUP_TEMPLATE, reportError);
}

// A page the spool file could not take ends the job; what went to the
// printer so far stays a whole stream.
int SpoolNotWritten(int page)
{
    char message[160];
    snprintf(message, sizeof message, "ERROR: Unable to spool page %d: %s.\n", page, strerror(errno));
    return FailJob(message);
}

// Reads the header of the next page unless the job was cancelled: a page
// without copies prints once, and the page is counted and reported. A page
// asking for more copies than a job may have ends the job: false with
// *status set to the exit status.
bool NextPage(JobResources& job, cups_page_header_t& header, int* status)
{
    *status = 0;
    if (g_filter.cancel || !RasterReadHeader(job.raster, &header))
        return false;
    if (header.NumCopies == 0)
        header.NumCopies = 1;
    if (header.NumCopies > kMaxCopies) {
        char message[96];
        snprintf(message, sizeof message, "ERROR: Invalid copy count %u: at most %u copies.\n", header.NumCopies,
                 kMaxCopies);
        *status = FailJob(message);
        return false;
    }
    g_filter.pageNumber += 1;
    TimelineMark("page-header-read");
    fprintf(stderr, "PAGE: %d %u\n", g_filter.pageNumber, header.NumCopies);
    return true;
}

// One page of the simplex flow after its header was read. Returns 0 to go
// on, or the exit status of a fatal error.
int PrintSimplexPage(JobResources& job, cups_page_header_t& header, const PageContent& content, char* argv[])
{
    RenderedPage page;
    if (int status = RenderPage(job, header, content, &page))
        return status;
    if (!page.ink)
        return 0;
    const bool spool = job.copies.FilterCopies();
    if (spool && !job.spool.IsOpen()) {
        std::string name;
        if (!job.spool.Create(JOMVP_COLLATE_SPOOL_PREFIX, g_filter.pageNumber, &name)) {
            content.release(content.self);
            return SpoolNotCreated(name, true);
        }
    }
    if (g_filter.inkedPages == 1)
        WriteJobHeader(&header, 1, argv[3], argv[2]);

    const uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    if (int status = CompressPage(content, page, planes))
        return status;

    // Output of the page; no keep-alive record may come in between. The
    // spool copy is written first, so that a failed spool write leaves the
    // stream at a page boundary.
    g_filter.keepAlive = 0;
    if (spool && !job.spool.Append(g_filter.pageNumber, page.record, planes)) {
        content.release(content.self);
        return SpoolNotWritten(g_filter.pageNumber);
    }
    uint8_t bytes[kZoslRecordSize];
    EncodePageHeader(page.record, bytes);
    WriteOut(bytes, sizeof bytes);
    for (int p = 3; p >= 0; --p) {
        if (page.record.planeLength[p] > 0)
            WriteOut(planes[p], page.record.planeLength[p]);
    }
    content.release(content.self);
    BuildPageEnd(g_filter.cancel != 0, bytes);
    WriteOut(bytes, sizeof bytes);
    if (!FlushOut())
        return FailJob(kWriteFailed);
    TimelineMark("page-written");
    if (!g_filter.cancel)
        g_filter.keepAlive = 1;
    return 0;
}

// Writes spooled page n and its end record (cancel byte 1 when the job has
// been cancelled by then). Returns 0, or the exit status of a fatal error.
int ReplayCopy(JobResources& job, int n)
{
    if (!job.spool.Read(n, &job.replayBuffer)) {
        char message[160];
        snprintf(message, sizeof message, "ERROR: Unable to read spooled page %d: %s.\n", n, strerror(errno));
        return FailJob(message);
    }
    WriteOut(job.replayBuffer.data(), job.replayBuffer.size());
    uint8_t end[kZoslRecordSize];
    BuildPageEnd(g_filter.cancel != 0, end);
    WriteOut(end, sizeof end);
    if (!FlushOut())
        return FailJob(kWriteFailed);
    return 0;
}

// Copies 2 to NumCopies of a simplex job whose copies the filter makes.
// Returns 0, or the exit status of a fatal error.
int ReplayCollatedCopies(JobResources& job)
{
    const int pages = g_filter.pageNumber;
    for (unsigned copy = 2; copy <= job.copies.copies; ++copy) {
        if (g_filter.cancel)
            break;
        for (int n = 1; n <= pages; ++n) {
            if (int status = ReplayCopy(job, n))
                return status;
            if (g_filter.cancel)
                break;
        }
    }
    job.spool.Close();
    return 0;
}

void DuplexLog(JobResources& job, const char* format, ...) __attribute__((format(printf, 2, 3)));
void DuplexLog(JobResources& job, const char* format, ...)
{
    if (!job.duplexLog)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(job.duplexLog, format, args);
    va_end(args);
    fflush(job.duplexLog);
}

// The blank page that makes an odd page count even: all-zero planes in the
// geometry of the last page header read, spooled as page n.
int SpoolBlankPage(JobResources& job, cups_page_header_t& header, int n)
{
    PageGeometry geometry;
    ZoslPageHeader record{};
    if (const char* why = PageRecordOf(job, header, &geometry, &record))
        return FailJob(why);
    const bool colour = header.cupsBitsPerPixel != 8;
    record.colour = colour ? 1 : 0;
    DuplexLog(job, "make temp for blank page:%d\n", n);
    if (!OpenDuplexSpool(job, n))
        return DuplexSpoolNotCreated(false);
    const int count = colour ? 4 : 1;
    CompressedPlane compressed[4];
    struct Release {
        CompressedPlane* planes;
        ~Release()
        {
            for (int p = 0; p < 4; ++p)
                ReleaseCompressedPlane(&planes[p]);
        }
    } release{compressed};
    // Every plane is the same all-zero plane; the coders only read it, so
    // a block from calloc, not written, takes next to no memory.
    const size_t zeroBytes = static_cast<size_t>(geometry.height) * geometry.planeLine;
    std::unique_ptr<uint8_t, void (*)(void*)> zero(static_cast<uint8_t*>(calloc(zeroBytes ? zeroBytes : 1, 1)), free);
    if (!zero)
        return FailJob("ERROR: Not enough memory for the page.\n");
    const uint8_t* raw[4] = {zero.get(), zero.get(), zero.get(), zero.get()};
    int failed = 0;
    if (uint32_t code = CompressPlanes(raw, count, geometry.planeLine, geometry.height, compressed, &failed))
        return FailJob(CompressionErrorMessage(code));
    const uint8_t* planes[4];
    for (int p = 0; p < 4; ++p) {
        record.planeLength[p] = static_cast<uint32_t>(compressed[p].size);
        planes[p] = compressed[p].data;
    }
    KeepWrittenPlanes(&record, planes, colour);
    if (!job.spool.Append(n, record, planes))
        return SpoolNotWritten(n);
    return 0;
}

// Manual duplex: every page is spooled, the job header follows the last
// page, then side 1 (the even pages, last first) and side 2 (the odd pages,
// first first). Returns 0, or the exit status of a fatal error.
int RunDuplexFlow(JobResources& job, cups_page_header_t& header, const PageContent& content, char* argv[])
{
    // The last page header read, which the end of the raster does not clear.
    cups_page_header_t last = header;
    int readStatus = 0;
    while (NextPage(job, header, &readStatus)) {
        last = header;
        const int n = g_filter.pageNumber;
        DuplexLog(job, "PAGE: %d %d resolution=%u,%u\n", n, static_cast<int>(header.NumCopies),
                  header.HWResolution[0], header.HWResolution[1]);
        RenderedPage page;
        if (int status = RenderPage(job, header, content, &page))
            return status;
        last = header;  // with the page's media and collate decision
        if (!page.ink)
            continue;
        DuplexLog(job, "make temp for page:%d\n", n);
        if (!OpenDuplexSpool(job, n)) {
            content.release(content.self);
            return DuplexSpoolNotCreated(true);
        }
        const uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
        if (int status = CompressPage(content, page, planes))
            return status;
        g_filter.keepAlive = 0;
        const bool spooled = job.spool.Append(n, page.record, planes);
        content.release(content.self);
        if (!spooled)
            return SpoolNotWritten(n);
        if (g_filter.cancel)
            break;
        DuplexLog(job, "PAGE: %d %d\n", n, static_cast<int>(header.NumCopies));
    }
    if (readStatus)
        return readStatus;

    DuplexLog(job, "total PAGE: %d %d\n", g_filter.pageNumber, static_cast<int>(last.NumCopies));
    if (!g_filter.cancel && g_filter.pageNumber > 1 && g_filter.pageNumber % 2 == 1) {
        g_filter.pageNumber += 1;
        if (int status = SpoolBlankPage(job, last, g_filter.pageNumber))
            return status;
    }

    // The job header carries the decision of the first inked page; with no
    // inked page the filter makes no copies.
    cups_page_header_t jobHeader = last;
    jobHeader.Collate = job.copies.collate ? CUPS_TRUE : CUPS_FALSE;
    if (job.copies.FilterCopies())
        jobHeader.NumCopies = job.copies.copies;
    WriteJobHeader(&jobHeader, 1, argv[3], argv[2]);
    DuplexLog(job, "Copies == %u \n", jobHeader.NumCopies);

    const int pages = g_filter.pageNumber;
    const bool collated = job.copies.FilterCopies();
    const int passes = collated ? static_cast<int>(job.copies.copies) : 1;
    // Side 1 then side 2, each as all its copy passes.
    for (int side = 1; side <= 2 && !g_filter.cancel; ++side) {
        for (int q = 1; q <= passes && !g_filter.cancel; ++q) {
            if (collated)
                DuplexLog(job, "out nCopies: %d\n", passes - q);
            const int first = side == 1 ? pages : 1;
            const int step = side == 1 ? -2 : 2;
            for (int p = first; side == 1 ? (p >= 1 && p % 2 == 0) : p <= pages; p += step) {
                if (g_filter.cancel)
                    break;
                DuplexLog(job, "out PAGE: %d\n", p);
                if (collated)
                    fprintf(stderr, "INFO: Printing side-%d page %d... (%d/%d)\n", side, p, q, passes);
                else
                    fprintf(stderr, "INFO: Printing side-%d page %d ...\n", side, p);
                if (int status = ReplayCopy(job, p))
                    return status;
            }
        }
    }
    job.spool.Close();
    return 0;
}

}  // namespace

int RunFilter(int argc, char* argv[], const PageContent& content, const RasterSource* source)
{
    // Before anything is opened: no file of the filter may become standard
    // input, output or error, and the side channel is the descriptor CUPS
    // gave, not one the filter opens itself.
    TimelineMark("main");
    const StandardStreams streams = OpenStandardStreams();
    NoteSideChannelDescriptor();
    ResetFilterState();
    CreateStartupFile();
    InstallKeepAlive();
    setvbuf(stderr, nullptr, _IONBF, 0);

    JobResources job;
    if (argc != 6 && argc != 7)
        return 1;
    if (!streams.outputOpen) {
        fputs("ERROR: Standard output is not open: the print job would be lost.\n", stderr);
        return 1;
    }
    if (!streams.inputOpen && argc == 6) {
        fputs("ERROR: Standard input is not open: there is no raster data.\n", stderr);
        return 1;
    }

    int rasterFd = 0;
    if (argc == 7) {
        rasterFd = open(argv[6], O_RDONLY | O_CLOEXEC);
        if (rasterFd < 0) {
            fprintf(stderr, "ERROR: Unable to open raster file - : %s\n", strerror(errno));
            sleep(1);
            return 1;
        }
        job.rasterFd = rasterFd;
    }

    if (content.load) {
        const char* error = nullptr;
        if (int status = content.load(content.self, &error)) {
            if (error)
                fputs(error, stderr);
            return status;
        }
    }
    TimelineMark("library-loaded");
    // The library stays loaded until the job has ended, whichever way.
    struct Unload {
        const PageContent& content;
        ~Unload()
        {
            if (content.unload)
                content.unload(content.self);
        }
    } unload{content};

    g_filter.cancel = 0;
    InstallCancelHandler();

    job.numOptions = cupsParseOptions(argv[5], 0, &job.options);
    job.ppd = PpdOpen(getenv("PPD"));
    if (!job.ppd) {
        fputs("ERROR: Unable to load PPD\n", stderr);
        return 1;
    }
    TimelineMark("ppd-opened");
    job.limits = PrinterLimitsOf(job.ppd);
    if (!cupsGetOption("PageSize", job.numOptions, job.options)) {
        if (const char* media = cupsGetOption("media", job.numOptions, job.options)) {
            const std::string value = media;
            job.numOptions = cupsAddOption("PageSize", value.c_str(), job.numOptions, &job.options);
        }
    }
    if (int status = MarkOptions(job))
        return status;

    WriteSettingsLog(SettingsLogText(argv[3], argv[1], argv[5], job.ppd, job.numOptions, job.options));
    job.duplexLog = OpenDuplexLog();

    const int duplex = DuplexMode(job.ppd);
    if (duplex < 0) {
        fputs("ERROR: Option conflicts exist\n", stderr);
        return 1;
    }
    g_filter.duplexMode = duplex;

    TimelineMark("options-marked");
    job.input.fd = rasterFd;
    if (!source)
        job.input.origin = lseek(rasterFd, 0, SEEK_CUR);
    job.raster = source ? source->open(source->self, rasterFd)
                        : cupsRasterOpenIO(RasterInput::Read, &job.input, CUPS_RASTER_READ);
    if (!job.raster) {
        fputs("ERROR: Unable to read raster data.\n", stderr);
        return 1;
    }

    cups_page_header_t header;
    memset(&header, 0, sizeof header);

    if (duplex != 0) {
        if (int status = RunDuplexFlow(job, header, content, argv))
            return status;
    } else {
        int readStatus = 0;
        while (NextPage(job, header, &readStatus)) {
            if (int status = PrintSimplexPage(job, header, content, argv))
                return status;
            if (g_filter.cancel)
                break;
        }
        if (readStatus)
            return readStatus;
        g_filter.keepAlive = 0;
        if (job.copies.FilterCopies()) {
            if (int status = ReplayCollatedCopies(job))
                return status;
        }
    }
    g_filter.keepAlive = 0;
    StopKeepAlive();

    // Job end.
    WriteUEL();
    if (g_filter.cancel)
        PjlEojAbort();
    else
        PjlEoj();
    if (!FlushOut()) {
        fputs(kWriteFailed, stderr);
        return 1;
    }
    if (!g_filter.cancel)
        fputs("INFO: Ready to print.\n", stderr);
    TimelineMark("job-ended");
    return 0;
}

}  // namespace zosl
