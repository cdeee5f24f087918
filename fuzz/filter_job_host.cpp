#include "filter_job_host.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <sys/time.h>
#include <unistd.h>

#include "fixed_paths.h"
#include "filter_state.h"
#include "imaging_binding.h"
#include "job_flow.h"
#include "page_render.h"
#include "page_setup.h"
#include "zosl_reader.h"

// libcups keeps blocks of its PPD cache after ppdClose (a "media" option
// builds one); the leak check leaves out what libcups itself allocated.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libcups.so\n";
}

// libcups allocates (calloc) the line buffer of a page header before the
// filter sees the header, as large as the header asks; the sanitizer's
// allocator clears it all, where the system's maps it untouched. Requests
// beyond 64 MiB fail instead (libcups then ends the stream), so that one
// input does not cost seconds; every page the filter accepts needs far less.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace fuzzhost {

namespace {

// The PPD that every job of the process reads (KeepPpdOpen), parsed by the
// first job and kept open.
std::string g_keptPpdPath;
ppd_file_t* g_keptPpd = nullptr;

}  // namespace

}  // namespace fuzzhost

// The filter's PPD opening and closing (libcups' own functions, which these
// hand on to): the kept PPD is opened once and never closed; any other path
// is opened and closed as usual.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
extern "C" ppd_file_t* ppdOpenFile(const char* path)
{
    using Open = ppd_file_t* (*)(const char*);
    static const auto open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "ppdOpenFile"));
    using namespace fuzzhost;
    if (!path || g_keptPpdPath.empty() || g_keptPpdPath != path)
        return open(path);
    if (!g_keptPpd)
        g_keptPpd = open(path);
    return g_keptPpd;
}

extern "C" void ppdClose(ppd_file_t* ppd)
{
    using Close = void (*)(ppd_file_t*);
    static const auto close = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "ppdClose"));
    if (ppd && ppd != fuzzhost::g_keptPpd)
        close(ppd);
}
#pragma GCC diagnostic pop

namespace fuzzhost {

namespace {

using namespace zosl;

// Standard error of the process; the job's own goes to a memory stream.
FILE* g_realErr = nullptr;

[[noreturn]] void Violation(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Violation(const char* format, ...)
{
    FILE* err = g_realErr ? g_realErr : stderr;
    fputs("filter check failed: ", err);
    va_list args;
    va_start(args, format);
    vfprintf(err, format, args);
    va_end(args);
    fputc('\n', err);
    fflush(err);
    abort();
}

std::string g_base;    // private directory of the process
std::string g_tmp;     // the jobs' TMPDIR
std::string g_root;    // JOMVP_ROOT: the library and the colour data
ImagingLibrary g_library;

void RemoveBase()
{
    std::error_code ignored;
    if (!g_base.empty())
        std::filesystem::remove_all(g_base, ignored);
}

// Removes the files a job left in the temporary directory (logs, spool
// files), so that no file grows from one input to the next.
void EmptyTmpDir()
{
    DIR* dir = opendir(g_tmp.c_str());
    if (!dir)
        return;
    while (dirent* entry = readdir(dir)) {
        // The directories standing at the library's log names stay.
        if (entry->d_type == DT_DIR)
            continue;
        unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

// The page content of the program (the library's rendering), with every
// accepted page checked and its lines counted.
struct CheckedContent {
    PageContent inner{};
    int begun = 0;
    bool inPage = false;  // set up and not yet released
    uint32_t height = 0;
    uint32_t lines = 0;
};
CheckedContent g_content;

bool InRange(int64_t v, int64_t lo, int64_t hi)
{
    return v >= lo && v <= hi;
}

void CheckOptionValues(const PageSetup& s)
{
    const PageOptionValues& o = *s.options;
    for (int c = 0; c < 4; ++c) {
        for (int step = 0; step < 3; ++step) {
            const int level = o.density[c][step];
            if (!InRange(level, -3, 3) || (!s.colour && c > 0 && level != 0))
                Violation("density level %d of colour %d on a %s page", level, c, s.colour ? "colour" : "gray");
        }
    }
    for (int32_t v : {o.brightness, o.brightnessImage, o.brightnessGraphic, o.brightnessText}) {
        if (!InRange(v, -100, 100))
            Violation("brightness %d", v);
    }
    for (int k = 0; k < 4; ++k) {
        if (!InRange(o.contrast[k], -100, 100) || !InRange(o.chroma[k], -100, 100))
            Violation("contrast %d or chroma %d of object %d", o.contrast[k], o.chroma[k], k);
    }
    const bool typeKnown = (o.imageType[0] == 0 && o.imageType[1] == 0) ||
                           (InRange(o.imageType[0], 0, 4) && o.imageType[1] == 4);
    if (!typeKnown || (!s.colour && (o.imageType[0] != 0 || o.imageType[1] != 0 || o.iam != 0)))
        Violation("image type (%d, %d), IAM %d", o.imageType[0], o.imageType[1], o.iam);
    if (!InRange(o.iam, 0, 1) || !InRange(o.grayGuarantee, 0, 1))
        Violation("IAM %d, gray guarantee %d", o.iam, o.grayGuarantee);
    if (o.screen != 0 && o.screen != 0x200 && o.screen != 0x300)
        Violation("screen 0x%x", o.screen);
    if (o.htPath && strcmp(o.htPath, JOMVP_DATA_SET(JOMVP_SET_3M)) != 0 &&
        strcmp(o.htPath, JOMVP_DATA_SET(JOMVP_SET_1M)) != 0)
        Violation("colour data set %s", o.htPath);
    const JobOptionValues& j = g_filter.options;
    if (!InRange(j.tonerSave, 0, 3) || !InRange(j.barcode, 0, 1) || !InRange(j.imageEnhance, 0, 1) ||
        !InRange(j.mmsi, 0, 1) || !InRange(j.mmty, 0, 2) || !InRange(g_filter.rotate, 0, 1))
        Violation("job options: toner save %d, barcode %d, enhance %d, MMSI %d, MMTY %d, rotate %d", j.tonerSave,
                  j.barcode, j.imageEnhance, j.mmsi, j.mmty, g_filter.rotate);
}

// What the filter promises of every page it sets up, from the header alone.
void CheckAcceptedPage(const PageSetup& s)
{
    const cups_page_header_t& h = *s.header;
    const PageGeometry& g = *s.geometry;
    const bool colour = h.cupsBitsPerPixel == 24;
    if (h.cupsBitsPerPixel != 8 && !colour)
        Violation("accepted a page of %u bits a pixel", h.cupsBitsPerPixel);
    if (s.colour != colour)
        Violation("page of %u bits a pixel taken as %s", h.cupsBitsPerPixel, s.colour ? "colour" : "gray");
    const unsigned xres = h.HWResolution[0];
    const unsigned yres = h.HWResolution[1];
    if (!InRange(xres, 1, kMaxResolution) || !InRange(yres, 1, kMaxResolution))
        Violation("accepted resolution %ux%u", xres, yres);
    if (!InRange(h.PageSize[0], 1, kMaxPaperPoints) || h.PageSize[1] > kMaxPaperPoints)
        Violation("accepted paper %ux%u points", h.PageSize[0], h.PageSize[1]);
    if (!InRange(h.NumCopies, 1, 9999))
        Violation("accepted %u copies", h.NumCopies);
    // The paper is P / 72 x xres pixels wide; W is the next multiple of 512
    // at or above that (the division in floating point may lose one pixel).
    const uint64_t dots = static_cast<uint64_t>(h.PageSize[0]) * xres;  // 72 x pixels
    if (g.width == 0 || g.width % 512 != 0 || 72ull * g.width + 72 < dots || 72ull * g.width > dots + 511 * 72)
        Violation("width %u for paper %u points at %u dpi", g.width, h.PageSize[0], xres);
    if (g.planeLine != g.width / 4)
        Violation("plane line %u for width %u", g.planeLine, g.width);
    if (g.height != h.cupsHeight)
        Violation("height %u for cupsHeight %u", g.height, h.cupsHeight);
    if (72ull * g.height > static_cast<uint64_t>(kMaxPaperPoints) * yres)
        Violation("%u lines at %u dpi: longer than any paper", g.height, yres);
    if (static_cast<uint64_t>(g.height) * g.width > kMaxPlaneBytes)
        Violation("plane data %u x %u beyond %llu", g.height, g.width, static_cast<unsigned long long>(kMaxPlaneBytes));
    const uint64_t pixelBytes = static_cast<uint64_t>(g.width) * (colour ? 3 : 1);
    if (g.lineBytes < h.cupsBytesPerLine || g.lineBytes < pixelBytes || g.lineBytes > 8ull * g.width)
        Violation("line buffer %u for %u raster bytes and width %u", g.lineBytes, h.cupsBytesPerLine, g.width);
    if (!InRange(g.mirrorShift, 0, 190 * (kMaxResolution / 600) + 512))
        Violation("mirror shift %d", g.mirrorShift);
    CheckOptionValues(s);
}

int Begin(void* self, const PageSetup& page, const char** error)
{
    CheckedContent& c = *static_cast<CheckedContent*>(self);
    if (c.inPage)
        Violation("page set up before the previous one was released");
    CheckAcceptedPage(page);
    c.begun += 1;
    c.inPage = true;
    c.height = page.geometry->height;
    c.lines = 0;
    return c.inner.begin(c.inner.self, page, error);
}

void RenderLine(void* self, int slot, const uint8_t* line, uint32_t lineNumber)
{
    CheckedContent& c = *static_cast<CheckedContent*>(self);
    if (!c.inPage || lineNumber != c.lines || lineNumber >= c.height || slot != static_cast<int>(lineNumber % 4))
        Violation("line %u in slot %d after %u of %u lines", lineNumber, slot, c.lines, c.height);
    c.lines += 1;
    c.inner.renderLine(c.inner.self, slot, line, lineNumber);
}

void Finish(void* self)
{
    CheckedContent& c = *static_cast<CheckedContent*>(self);
    if (c.lines != c.height)
        Violation("page finished after %u of %u lines", c.lines, c.height);
    c.inner.finish(c.inner.self);
}

int Compress(void* self, ZoslPageHeader* record, const uint8_t* planes[4], const char** error)
{
    CheckedContent& c = *static_cast<CheckedContent*>(self);
    return c.inner.compress(c.inner.self, record, planes, error);
}

uint8_t* LineBuffer(void* self, int slot, uint32_t lineNumber)
{
    CheckedContent& c = *static_cast<CheckedContent*>(self);
    return c.inner.lineBuffer(c.inner.self, slot, lineNumber);
}

void Release(void* self)
{
    CheckedContent& c = *static_cast<CheckedContent*>(self);
    c.inPage = false;
    c.inner.release(c.inner.self);
}

struct MemoryRaster {
    const uint8_t* data;
    size_t size;
    size_t at;
};

ssize_t ReadMemory(void* context, unsigned char* buffer, size_t length)
{
    MemoryRaster& m = *static_cast<MemoryRaster*>(context);
    const size_t n = std::min(length, m.size - m.at);
    memcpy(buffer, m.data + m.at, n);
    m.at += n;
    return static_cast<ssize_t>(n);
}

cups_raster_t* OpenMemoryRaster(void* self, int)
{
    return cupsRasterOpenIO(ReadMemory, self, CUPS_RASTER_READ);
}

// The signal dispositions and the interval timer the job changes (the
// fuzzer's own timeout uses SIGALRM), saved before and put back after.
struct SavedSignals {
    struct sigaction alarm, term, pipe;
    itimerval timer;
    SavedSignals()
    {
        sigaction(SIGALRM, nullptr, &alarm);
        sigaction(SIGTERM, nullptr, &term);
        sigaction(SIGPIPE, nullptr, &pipe);
        getitimer(ITIMER_REAL, &timer);
    }
    ~SavedSignals()
    {
        sigaction(SIGALRM, &alarm, nullptr);
        sigaction(SIGTERM, &term, nullptr);
        sigaction(SIGPIPE, &pipe, nullptr);
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
};

int CountLines(const std::string& text, const char* prefix)
{
    const size_t n = strlen(prefix);
    int count = 0;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, n, prefix) == 0)
            count += 1;
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return count;
}

void CheckJob(const JobResult& r)
{
    const int errors = CountLines(r.err, "ERROR: ");
    if (r.status != 0 && r.status != 1 && r.status != 255)
        Violation("exit status %d\n%s", r.status, r.err.c_str());
    if (r.status == 0) {
        if (errors > 0 || r.pagesBegun != r.pagesRead)
            Violation("job ended normally with %d error lines, %d of %d pages set up\n%s", errors, r.pagesBegun,
                      r.pagesRead, r.err.c_str());
        const jomvptest::ZoslStream stream = jomvptest::ParseZoslStream(r.out);
        if (!stream.ok)
            Violation("job ended normally with a malformed print stream: %s", stream.error.c_str());
        return;
    }
    if (errors == 0)
        Violation("job failed with status %d after %d pages without an ERROR line\n%s", r.status, r.pagesRead,
                  r.err.c_str());
    if (r.pagesBegun < r.pagesRead - 1 || r.pagesBegun > r.pagesRead)
        Violation("job failed with %d of %d pages set up\n%s", r.pagesBegun, r.pagesRead, r.err.c_str());
}

}  // namespace

void PrepareFilterHost()
{
    const char* t = getenv("TMPDIR");
    std::string base = std::string(t && *t ? t : "/tmp") + "/jomvp-fuzz-XXXXXX";
    if (!mkdtemp(base.data()))
        Violation("cannot create a directory from %s: %s", base.c_str(), strerror(errno));
    g_base = base;
    atexit(RemoveBase);
    g_tmp = g_base + "/tmp";
    g_root = g_base + "/root";
    namespace fs = std::filesystem;
    const std::string data = g_root + JOMVP_DATA_SET("");
    fs::create_directories(g_tmp);
    fs::create_directories(g_root + "/usr/lib");
    fs::create_directories(data);
    fs::create_symlink(JOMVP_FUZZ_LIBRARY_FILE, g_root + JOMVP_LIBRARY_PATH);
    // Linked, not copied: the library keeps a data file's bytes once the file
    // has not changed for a few seconds, and the build's have not.
    for (const char* set : {JOMVP_SET_3M, JOMVP_SET_1M}) {
        const std::string name = std::string(set) + JOMVP_COMBINED_TABLE_SUFFIX;
        fs::create_symlink(std::string(JOMVP_FUZZ_DATA_DIR) + "/" + name, data + name);
    }
    // The library's logs take a line a file opening; a directory at each of
    // their names makes them unopenable, so that they neither grow nor cost
    // the jobs more than the failed opening.
    for (const char* log : {JOMVP_TIME_LOG, JOMVP_TRC_LOG})
        fs::create_directories(g_tmp + "/" + log);
    setenv("TMPDIR", g_tmp.c_str(), 1);
    setenv("JOMVP_ROOT", g_root.c_str(), 1);
    unsetenv("DEVICE_URI");
    unsetenv("SOFTWARE");
    g_realErr = stderr;

    const char* error = nullptr;
    if (LoadImagingLibrary(&g_library, &error) != 0)
        Violation("%s", error ? error : "the imaging library cannot be loaded");
    // Loaded once for the process: the jobs neither load nor unload it.
    g_content.inner = LibraryPageContent(&g_library);
}

void KeepPpdOpen(const std::string& path)
{
    g_keptPpdPath = path;
}

const std::string& HostTmpDir()
{
    return g_tmp;
}

JobResult RunCheckedJob(const std::string& options, const std::string& ppdPath, const uint8_t* raster, size_t size)
{
    setenv("PPD", ppdPath.c_str(), 1);
    MemoryRaster memory{raster, size, 0};
    const RasterSource source{&memory, OpenMemoryRaster};
    PageContent content{&g_content, Begin,   RenderLine, Finish,
                        Compress,   Release, nullptr,    nullptr,
                        g_content.inner.lineBuffer ? LineBuffer : nullptr, nullptr, nullptr};
    g_content.begun = 0;
    g_content.inPage = false;

    std::string optionText = options;
    char program[] = "rastertozosl", id[] = "7", user[] = "fuzz", title[] = "fuzz job", copies[] = "1",
         file[] = "/dev/null";
    char* argv[] = {program, id, user, title, copies, optionText.data(), file, nullptr};

    JobResult result;
    // A stream of its own to each string: the filter makes standard error
    // unbuffered, which glibc's memory streams do not survive.
    cookie_io_functions_t appendOnly{};
    appendOnly.write = [](void* cookie, const char* bytes, size_t n) -> ssize_t {
        static_cast<std::string*>(cookie)->append(bytes, n);
        return static_cast<ssize_t>(n);
    };
    FILE* errStream = fopencookie(&result.err, "w", appendOnly);
    FILE* outStream = fopencookie(&result.out, "w", appendOnly);
    if (!errStream || !outStream)
        Violation("no memory stream");
    {
        SavedSignals saved;
        // The job's standard streams are the memory streams: glibc's stderr
        // and stdout are plain variables, and the fuzzer keeps its own copy
        // of standard error (sanitizer reports write descriptor 2 itself).
        FILE* realOut = stdout;
        stderr = errStream;
        stdout = outStream;
        result.status = RunFilter(7, argv, content, &source);
        stderr = g_realErr;
        stdout = realOut;
    }
    fclose(errStream);
    fclose(outStream);
    // A failed set-up leaves its page to the next job of a process; this
    // process has more jobs to run, so it is released here.
    if (g_content.inPage)
        Release(&g_content);
    EmptyTmpDir();

    result.pagesRead = CountLines(result.err, "PAGE: ");
    result.pagesBegun = g_content.begun;
    // For the triage of an input: what the job said.
    if (getenv("JOMVP_FUZZ_VERBOSE"))
        fprintf(g_realErr, "status %d, %d pages read, %d set up, %zu bytes out\n%s", result.status, result.pagesRead,
                result.pagesBegun, result.out.size(), result.err.c_str());
    CheckJob(result);
    return result;
}

}  // namespace fuzzhost
