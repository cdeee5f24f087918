// The built rastertozosl printing real pages: CUPS's test page made into
// raster by CUPS's own filters and ghostscript, the whole chain as CUPS runs
// it, multi-page jobs with blank pages and a cancel, short raster input
// (plain and compressed), and the loading of the imaging library.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "filter_expected.h"
#include "filter_raster.h"
#include "filter_reference.h"
#include "filter_run.h"
#include "zosl_reader.h"

extern "C" {
#include <jbig.h>
}

using namespace jomvptest;

namespace {

const std::string kPpd = DriverPpd("mervale-3825");
const char kTestPage[] = "/usr/share/cups/data/default-testpage.pdf";

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The pages of a raster file: headers and lines.
std::vector<RasterPage> ReadRaster(const std::string& path)
{
    std::vector<RasterPage> pages;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return pages;
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header_t h;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    while (r && cupsRasterReadHeader(r, &h)) {
#pragma GCC diagnostic pop
        RasterPage page{h, {}};
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            std::vector<uint8_t> line(h.cupsBytesPerLine, 0xFF);
            cupsRasterReadPixels(r, line.data(), h.cupsBytesPerLine);
            page.lines.push_back(std::move(line));
        }
        pages.push_back(std::move(page));
    }
    if (r)
        cupsRasterClose(r);
    close(fd);
    return pages;
}

RunResult RunFile(const TempDir& dir, const std::string& raster, const std::string& options,
                  const std::string& ppd = kPpd)
{
    RunSpec recipe;
    recipe.args = FilterArgs(options);
    recipe.env = FilterEnv(dir, ppd);
    recipe.stdinFile = raster;
    return RunFilterProgram(recipe, dir);
}

// Checks that the planes of a printed page decode to what one library job
// renders from the page's raster lines with the page's records.
void ExpectLibraryPlanes(const ZoslPage& printed, const RasterPage& page, const std::string& options)
{
    const bool colour = page.header.cupsBitsPerPixel != 8;
    ExpectedRecords records;
    ExpectedRecordsFor(page.header, kPpd, options, &records);
    ASSERT_TRUE(records.ok);
    const ReferencePage expected = RenderReference(records.settings, records.adjust, records.tonerSave,
                                                   LibraryLines(page.lines, records.geometry, colour));
    ASSERT_TRUE(expected.ok) << expected.error;
    ASSERT_EQ(printed.colour, colour ? 1 : 0);
    for (int p = 0; p < 4; ++p) {
        if (p >= static_cast<int>(expected.planes.size())) {
            EXPECT_EQ(printed.planeLength[p], 0u) << p;
            continue;
        }
        bool ok = false;
        const std::vector<uint8_t> plane = PlaneBytes(printed.planes[p], &ok);
        ASSERT_TRUE(ok) << "plane " << p;
        EXPECT_TRUE(plane == expected.planes[p]) << "plane " << p;
    }
}

size_t InkBytes(const std::string& stream)
{
    bool ok = false;
    size_t n = 0;
    for (uint8_t b : PlaneBytes(stream, &ok))
        n += b != 0;
    return ok ? n : 0;
}

}  // namespace

TEST(PrintedPages, CupsTestPageGivesTheLibraryPlanes)
{
    struct Case {
        const char* options;
        bool colour;
    };
    const Case cases[] = {{"ColorModel=RGB", true}, {"ColorModel=Gray", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        TempDir work;
        const std::string raster = work.file("testpage.ras");
        const std::string command = "TMPDIR='" + work.path() + "' cupsfilter -p '" + kPpd +
                                    "' -m application/vnd.cups-raster -o '" + c.options + "' " + kTestPage +
                                    " > '" + raster + "' 2>/dev/null";
        ASSERT_EQ(system(command.c_str()), 0) << command;
        const std::vector<RasterPage> pages = ReadRaster(raster);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].header.HWResolution[0], 600u);
        EXPECT_EQ(pages[0].header.cupsBitsPerPixel, c.colour ? 24u : 8u);

        TempDir dir;
        RunResult r = RunFile(dir, raster, c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Has(r.err, "PAGE: 1 1\n")) << r.err;
        ZoslStream s = ParseZoslStream(r.out);
        ASSERT_TRUE(s.ok) << s.error;
        ASSERT_EQ(s.pages.size(), 1u);
        const ZoslPage& page = s.pages[0];
        EXPECT_EQ(page.height, pages[0].header.cupsHeight);
        EXPECT_EQ(page.width % 512, 0u);
        EXPECT_EQ(page.totalSize, page.planeLength[0] + page.planeLength[1] + page.planeLength[2] +
                                      page.planeLength[3]);
        // The test page has ink on every plane that the page carries but
        // black of a colour page (its blacks are made of C, M and Y).
        for (int p = c.colour ? 1 : 0; p < (c.colour ? 4 : 1); ++p)
            EXPECT_GT(InkBytes(page.planes[p]), 10000u) << p;
        ExpectLibraryPlanes(page, pages[0], c.options);
    }
}

TEST(PrintedPages, WholeChainAsCupsRunsIt)
{
    // cupsfilter takes the filters of the driver's PPD from a ServerBin of
    // this test's own: CUPS's filters, and rastertozosl with the library root.
    TempDir work;
    const std::string serverBin = work.file("serverbin");
    std::filesystem::create_directories(serverBin + "/filter");
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/cups/filter"))
        std::filesystem::create_symlink(entry.path(), serverBin + "/filter/" + entry.path().filename().string());
    const std::string wrapper = serverBin + "/filter/rastertozosl";
    WriteFile(wrapper, "#!/bin/sh\nJOMVP_ROOT='" + LibraryRoot() + "' exec '" JOMVP_FILTER_PATH "' \"$@\"\n");
    chmod(wrapper.c_str(), 0755);
    chmod(work.path().c_str(), 0755);
    WriteFile(work.file("cups-files.conf"), "ServerBin " + serverBin + "\n");
    const std::string out = work.file("job.zosl");
    const std::string err = work.file("job.err");
    const std::string command = "TMPDIR='" + work.path() + "' cupsfilter -c '" + work.file("cups-files.conf") +
                                "' -p '" + kPpd + "' -e -m printer/velmora " + kTestPage + " > '" + out +
                                "' 2> '" + err + "'";
    ASSERT_EQ(system(command.c_str()), 0) << ReadFile(err);
    const std::string messages = ReadFile(err);
    EXPECT_TRUE(Has(messages, "INFO: Ready to print.\n")) << messages;
    EXPECT_TRUE(Has(messages, "rastertozosl (PID")) << messages;
    ZoslStream s = ParseZoslStream(ReadFile(out));
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(PjlValue(s, "RENDERMODE"), "COLOR");
    ASSERT_EQ(s.pages.size(), 1u);
    for (int p = 1; p < 4; ++p)
        EXPECT_GT(InkBytes(s.pages[0].planes[p]), 10000u) << p;
}

TEST(PrintedPages, BlankPagesSkippedAndNumbersReused)
{
    TempDir dir;
    TempDir input;
    const cups_page_header_t h = PageHeader(72, 72, 600, true, 300);
    RasterPage first = InkedPage(h, 5);
    RasterPage third = InkedPage(h, 250);
    third.lines[250][3 * 100] = 254;  // one pixel (254, 255, 255) is ink too
    third.lines[250][0] = 0xFF;
    const std::string raster = input.file("job.ras");
    WriteRaster(raster, {first, WhitePage(h), third});
    RunResult r = RunFile(dir, raster, "QZSaveBlankSheet=True");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string progress = "INFO: Printing page %d, 0% complete...\nINFO: Printing page %d, 42% complete...\n"
                                 "INFO: Printing page %d, 85% complete...\n";
    auto page = [&](int n) {
        std::string text = "PAGE: " + std::to_string(n) + " 1\n" + progress;
        for (size_t at; (at = text.find("%d")) != std::string::npos;)
            text.replace(at, 2, std::to_string(n));
        return text;
    };
    EXPECT_EQ(r.err, page(1) + page(2) + page(2) + "INFO: Ready to print.\n");
    ZoslStream s = ParseZoslStream(r.out);
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(s.pages.size(), 2u);
    ExpectLibraryPlanes(s.pages[0], first, "QZSaveBlankSheet=True");
    ExpectLibraryPlanes(s.pages[1], third, "QZSaveBlankSheet=True");

    // Without the option the white page prints as well.
    TempDir again;
    RunResult all = RunFile(again, raster, "");
    ZoslStream every = ParseZoslStream(all.out);
    ASSERT_TRUE(every.ok) << every.error;
    EXPECT_EQ(every.pages.size(), 3u);
}

TEST(PrintedPages, ShortRasterWhitensTheRestOfTheLine)
{
    // Eight black lines of which the stream holds five and a half: libcups
    // reports line 5 as not read, so lines 5, 6 and 7 print white, not the
    // lines of four before.
    const cups_page_header_t h = PageHeader(72, 72, 600, false, 8);
    RasterPage black = WhitePage(h);
    for (auto& line : black.lines)
        std::fill(line.begin(), line.end(), 0x00);
    TempDir input;
    const std::string full = RasterBytes(input.path(), {black});
    const size_t lineBytes = h.cupsBytesPerLine;
    const size_t cut = full.size() - 2 * lineBytes - lineBytes / 2;
    WriteFile(input.file("short.ras"), full.substr(0, cut));

    TempDir dir;
    RunResult r = RunFile(dir, input.file("short.ras"), "");
    ASSERT_EQ(r.status, 0) << r.err;
    ZoslStream s = ParseZoslStream(r.out);
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(s.pages.size(), 1u);
    RasterPage expected = black;
    std::fill(expected.lines[5].begin(), expected.lines[5].end(), 0xFF);
    std::fill(expected.lines[6].begin(), expected.lines[6].end(), 0xFF);
    std::fill(expected.lines[7].begin(), expected.lines[7].end(), 0xFF);
    ExpectLibraryPlanes(s.pages[0], expected, "");
}

TEST(PrintedPages, ShortCompressedRasterKeepsTheLinesLibcupsGivesWhole)
{
    // A compressed stream cut short within its page: the lines that libcups
    // reads from it whole print, and the others white, as when each line is
    // read on its own (the expected lines are read so, with libcups).
    const cups_page_header_t h = PageHeader(72, 72, 600, true, 40);
    RasterPage page = WhitePage(h);
    for (size_t y = 0; y < page.lines.size(); ++y)
        for (size_t x = 0; x < page.lines[y].size(); ++x)
            page.lines[y][x] = static_cast<uint8_t>((x * 7 + y * 13) % 251);
    TempDir input;
    const std::string full = RasterBytes(input.path(), {page}, CUPS_RASTER_WRITE_COMPRESSED);
    const std::string path = input.file("short.ras");
    WriteFile(path, full.substr(0, full.size() * 2 / 3));

    RasterPage expected = page;
    unsigned whole = 0;
    {
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
        cups_page_header2_t read;
        ASSERT_TRUE(r && cupsRasterReadHeader2(r, &read));
        for (auto& line : expected.lines) {
            if (cupsRasterReadPixels(r, line.data(), h.cupsBytesPerLine) == h.cupsBytesPerLine)
                whole += 1;
            else
                std::fill(line.begin(), line.end(), 0xFF);
        }
        cupsRasterClose(r);
        close(fd);
    }
    ASSERT_GT(whole, 4u);
    ASSERT_LT(whole, expected.lines.size());

    TempDir dir;
    RunResult r = RunFile(dir, path, "");
    ASSERT_EQ(r.status, 0) << r.err;
    ZoslStream s = ParseZoslStream(r.out);
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(s.pages.size(), 1u);
    ExpectLibraryPlanes(s.pages[0], expected, "");
}

TEST(PrintedPages, PipedAndFiledRasterPrintTheSame)
{
    // Lines from a pipe are read into the render batches; lines of a
    // regular file are rendered where they lie in the mapped file. Both
    // print the same job: pages of both kinds of colour, several sizes, a
    // height that is no multiple of four, and a last page cut short.
    std::vector<RasterPage> pages;
    const cups_page_header_t sizes[] = {PageHeader(144, 100, 600, true), PageHeader(72, 72, 600, false, 203),
                                        PageHeader(300, 20, 600, true), PageHeader(72, 72, 600, true, 161)};
    unsigned seed = 1;
    for (const cups_page_header_t& h : sizes) {
        RasterPage page = WhitePage(h);
        for (auto& line : page.lines) {
            for (uint8_t& b : line) {
                seed = seed * 1103515245u + 12345u;
                b = static_cast<uint8_t>(seed >> 16);
            }
        }
        pages.push_back(std::move(page));
    }
    TempDir input;
    std::string bytes = RasterBytes(input.path(), pages);
    bytes.resize(bytes.size() - 40 * sizes[3].cupsBytesPerLine - 100);
    const std::string path = input.file("job.ras");
    WriteFile(path, bytes);

    TempDir fileDir;
    RunResult filed = RunFile(fileDir, path, "");
    ASSERT_EQ(filed.status, 0) << filed.err;
    TempDir pipeDir;
    RunSpec recipe;
    recipe.args = FilterArgs("");
    recipe.env = FilterEnv(pipeDir, kPpd);
    const std::string outPath = input.file("out");
    FeedingRun run(recipe, pipeDir, outPath);
    ASSERT_TRUE(run.Feed(bytes));
    RunResult piped = run.Finish();
    ASSERT_EQ(piped.status, 0) << piped.err;

    EXPECT_EQ(filed.err, piped.err);
    ZoslStream a = ParseZoslStream(filed.out);
    ZoslStream b = ParseZoslStream(ReadFile(outPath));
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(a.pages.size(), 4u);
    ASSERT_EQ(b.pages.size(), 4u);
    for (size_t n = 0; n < 4; ++n) {
        for (int p = 0; p < 4; ++p)
            EXPECT_TRUE(a.pages[n].planes[p] == b.pages[n].planes[p]) << "page " << n << " plane " << p;
    }
    // The job's first page as one library job renders it, and the short last
    // page with its missing lines white.
    ExpectLibraryPlanes(a.pages[0], pages[0], "");
    RasterPage cut = pages[3];
    for (size_t y = cut.lines.size() - 41; y < cut.lines.size(); ++y)
        std::fill(cut.lines[y].begin(), cut.lines[y].end(), 0xFF);
    ExpectLibraryPlanes(a.pages[3], cut, "");
}

TEST(PrintedPages, CancelDuringAMultiPageJob)
{
    // SIGTERM while page 2 of 4 is read: page 2 is finished and ends with
    // the cancel byte, no later page is read, the job ends aborted.
    TempDir input;
    const cups_page_header_t h = PageHeader(72, 72, 600, true, 200);
    std::vector<RasterPage> pages;
    for (unsigned n = 0; n < 4; ++n)
        pages.push_back(InkedPage(h, 10 + n));
    const std::string bytes = RasterBytes(input.path(), pages);
    const size_t pageBytes = (bytes.size() - 4) / 4;
    const size_t firstPart = 4 + pageBytes + pageBytes / 2;

    TempDir dir;
    const std::string outPath = input.file("out");
    RunSpec recipe;
    recipe.args = FilterArgs("");
    recipe.env = FilterEnv(dir, kPpd);
    FeedingRun run(recipe, dir, outPath);
    ASSERT_TRUE(run.Feed(bytes.substr(0, firstPart)));
    ASSERT_TRUE(run.WaitFor("PAGE: 2 1\n")) << run.messages();
    kill(run.pid(), SIGTERM);
    ASSERT_TRUE(run.WaitFor("INFO: Ready to print - Job canceled.\n")) << run.messages();
    run.Feed(bytes.substr(firstPart));
    RunResult r = run.Finish();
    const std::string& messages = r.err;

    EXPECT_EQ(r.status, 0);
    ZoslStream s = ParseZoslStream(ReadFile(outPath));
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(s.pages.size(), 2u);
    EXPECT_EQ(s.pages[0].cancelByte, 0);
    EXPECT_EQ(s.pages[1].cancelByte, 1);
    EXPECT_EQ(s.endOfJob, "@PJL EOJ Abort");
    ExpectLibraryPlanes(s.pages[1], pages[1], "");
    EXPECT_FALSE(Has(messages, "PAGE: 3")) << messages;
    EXPECT_FALSE(Has(messages, "INFO: Ready to print.\n")) << messages;
}

TEST(PrintedPages, LibraryLoading)
{
    // The library's file in a root of its own: the first name, the second
    // name, another shared library that lacks the entry points, or nothing.
    Dl_info other{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&jbg_dec_init), &other), 0);
    struct Case {
        const char* name;    // under usr/lib
        std::string target;  // what it is
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"jomvp1kern.so", JOMVP_LIBRARY_FILE, 0, nullptr},
        {"jomvp3kern.so", JOMVP_LIBRARY_FILE, 0, nullptr},
        {"jomvp1kern.so", other.dli_fname, 1,
         "INFO: pfUpdateScreenThread = NULL\nERROR: The imaging library lacks KMVCMS.\n"},
        {"nothing.so", JOMVP_LIBRARY_FILE, 1, "ERROR: kmvcmsmac open fail:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " -> " + c.target);
        TempDir root;
        std::filesystem::create_directories(root.path() + "/usr/lib");
        std::filesystem::create_symlink(c.target, root.path() + "/usr/lib/" + c.name);
        TempDir input;
        WriteRaster(input.file("job.ras"), {InkedPage(PageHeader(72, 72, 600, true, 8))});
        TempDir dir;
        RunSpec recipe;
        recipe.args = FilterArgs("");
        recipe.env = FilterEnv(dir, kPpd);
        recipe.env["JOMVP_ROOT"] = root.path();
        recipe.stdinFile = input.file("job.ras");
        RunResult r = RunFilterProgram(recipe, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            ZoslStream s = ParseZoslStream(r.out);
            ASSERT_TRUE(s.ok) << s.error;
            EXPECT_EQ(s.pages.size(), 1u);
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        }
    }
}
