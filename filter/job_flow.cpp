#include "job_flow.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "cups_api.h"
#include "filter_state.h"
#include "fixed_paths.h"
#include "options.h"
#include "page_setup.h"
#include "settings_log.h"
#include "signals.h"
#include "zosl_output.h"

namespace zosl {

namespace {

constexpr char kWriteFailed[] = "ERROR: Unable to write print data.\n";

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

// What the job holds open; released on every return of RunFilter.
struct JobResources {
    int rasterFd = -1;
    cups_raster_t* raster = nullptr;
    ppd_file_t* ppd = nullptr;
    cups_option_t* options = nullptr;
    int numOptions = 0;
    FILE* duplexLog = nullptr;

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

// One page of the simplex flow after its header was read. Returns 0 to go
// on, or the exit status of a fatal error.
int PrintSimplexPage(JobResources& job, cups_page_header_t& header, const PageContent& content, char* argv[])
{
    // Page set-up.
    const char* paper = MarkedPaper(job.ppd);
    if (!paper)
        return FailJob("ERROR: Invalid <PageSize> option.\n");
    const int paperCode = PaperCode(paper);
    const bool covers = PpdIsMarked(job.ppd, "MediaType", "Covers");
    const int mediaCode = MediaCode(covers, header.cupsMediaType);
    if (covers)
        header.cupsMediaType = 2;

    PageGeometry geometry;
    if (const char* why = ComputePageGeometry(header, &geometry))
        return FailJob(why);
    const bool colour = header.cupsBitsPerPixel != 8;
    g_filter.colourPage = colour ? 1 : 0;
    g_filter.lineWidth = static_cast<int>(geometry.width);
    g_filter.mirrorShift = geometry.mirrorShift;

    PageOptionValues options;
    ReadPageOptions(job.ppd, job.numOptions, job.options, colour, &options, &g_filter);
    ZoslPageHeader record = MakePageHeader(header, geometry, paperCode, mediaCode);

    PageSetup setup{&header, job.ppd, &geometry, &options, colour, g_filter.rotate != 0, g_filter.pageNumber};
    const char* error = nullptr;
    if (int status = content.begin(content.self, setup, &error))
        return FailJob(error, status);

    // Rendering: every raster line in order, into the buffer of its slot.
    std::vector<uint8_t> lines[4];
    for (auto& line : lines)
        line.assign(geometry.lineBytes, 0xFF);
    const char* blankTest = PpdMarkedChoice(job.ppd, "QZSaveBlankSheet");
    const bool skipBlank = blankTest && strcasecmp(blankTest, "true") == 0;
    bool ink = false;
    for (uint32_t i = 0; i < geometry.height; ++i) {
        if (i % 128 == 0) {
            fprintf(stderr, "INFO: Printing page %d, %d%% complete...\n", g_filter.pageNumber,
                    static_cast<int>(static_cast<uint64_t>(i) * 100 / geometry.height));
        }
        const int slot = static_cast<int>(i % 4);
        uint8_t* line = lines[slot].data();
        // A short read leaves the rest of the line white, not what the
        // slot's buffer held from four lines before.
        const unsigned got = cupsRasterReadPixels(job.raster, line, header.cupsBytesPerLine);
        if (got < header.cupsBytesPerLine)
            memset(line + got, 0xFF, header.cupsBytesPerLine - got);
        if (!ink)
            ink = !skipBlank || LineHasInk(line, geometry.width, colour);
        content.renderLine(content.self, slot, line, i);
    }
    content.finish(content.self);

    if (!ink) {
        g_filter.pageNumber -= 1;
        content.release(content.self);
        return 0;
    }

    g_filter.inkedPages = g_filter.inkedPages + 1;
    if (const char* collate = PpdMarkedChoice(job.ppd, "Collate"))
        header.Collate = strcasecmp(collate, "True") == 0 ? CUPS_TRUE : CUPS_FALSE;
    if (header.Collate == CUPS_TRUE && header.NumCopies > 1) {
        content.release(content.self);
        return FailJob("ERROR: Collated copies are not available.\n");
    }
    if (g_filter.inkedPages == 1)
        WriteJobHeader(&header, 1, argv[3], argv[2]);

    const uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    if (int status = content.compress(content.self, &record, planes, &error)) {
        content.release(content.self);
        return FailJob(error, status);
    }

    // The record carries exactly the planes that are written: on a gray page
    // plane 0 alone; the total is their sum.
    record.totalSize = 0;
    for (int p = 0; p < 4; ++p) {
        if (!planes[p] || (p > 0 && !colour))
            record.planeLength[p] = 0;
        record.totalSize += record.planeLength[p];
    }

    // Output of the page; no keep-alive record may come in between.
    g_filter.keepAlive = 0;
    uint8_t bytes[kZoslRecordSize];
    EncodePageHeader(record, bytes);
    WriteOut(bytes, sizeof bytes);
    for (int p = 3; p >= 0; --p) {
        if (record.planeLength[p] > 0)
            WriteOut(planes[p], record.planeLength[p]);
    }
    content.release(content.self);
    BuildPageEnd(g_filter.cancel != 0, bytes);
    WriteOut(bytes, sizeof bytes);
    if (!FlushOut())
        return FailJob(kWriteFailed);
    if (!g_filter.cancel)
        g_filter.keepAlive = 1;
    return 0;
}

}  // namespace

int RunFilter(int argc, char* argv[], const PageContent& content)
{
    ResetFilterState();
    CreateStartupFile();
    InstallKeepAlive();
    setvbuf(stderr, nullptr, _IONBF, 0);

    JobResources job;
    if (argc != 6 && argc != 7)
        return 1;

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
    if (duplex != 0) {
        fputs("ERROR: Manual duplex printing is not available.\n", stderr);
        return 1;
    }

    job.raster = cupsRasterOpen(rasterFd, CUPS_RASTER_READ);
    if (!job.raster) {
        fputs("ERROR: Unable to read raster data.\n", stderr);
        return 1;
    }

    cups_page_header_t header;
    memset(&header, 0, sizeof header);
    g_filter.pageNumber = 0;
    header.Collate = CUPS_FALSE;
    g_filter.inkedPages = 0;

    while (!g_filter.cancel && RasterReadHeader(job.raster, &header)) {
        if (header.NumCopies == 0)
            header.NumCopies = 1;
        g_filter.pageNumber += 1;
        fprintf(stderr, "PAGE: %d %u\n", g_filter.pageNumber, header.NumCopies);
        if (int status = PrintSimplexPage(job, header, content, argv))
            return status;
        if (g_filter.cancel)
            break;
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
    PpdClose(job.ppd);
    job.ppd = nullptr;
    cupsRasterClose(job.raster);
    job.raster = nullptr;
    if (job.rasterFd > 0) {
        close(job.rasterFd);
        job.rasterFd = -1;
    }
    RemoveStartupFile();
    if (!g_filter.cancel)
        fputs("INFO: Ready to print.\n", stderr);
    return 0;
}

}  // namespace zosl
