// The built rastertozosl run as CUPS runs it: arguments, environment, PPD,
// raster on standard input or in a file; what it writes and how it exits.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "filter_ppd.h"
#include "filter_raster.h"
#include "filter_run.h"
#include "zosl_reader.h"

using namespace jomvptest;

namespace {

// The output of a job that printed nothing: just the closing PJL line, with no job header before
// it. Tests compare it with the whole output, so a stray header or page would fail them.
const std::string kNoPagesOutput = std::string(kUel) + "@PJL EOJ\r\n";
// The filter's two logs and the two that the imaging library writes when it is loaded.
const std::vector<std::string> kLogsOnly = {"DupLog.txt", "QZLog.txt", "TimeInfo.txt", "TrcInfo.txt"};
// What is left when the run ends after the library is loaded but before the filter opens its own
// logs. Both lists are in the order entries() has to return them, because vectors compare element
// by element.
const std::vector<std::string> kLibraryLogs = {"TimeInfo.txt", "TrcInfo.txt"};

std::string Ppd()
{
    return DriverPpd("mervale-3825");
}

// The raster goes into a directory of its own, so dir.entries() shows just what the run left in
// dir. That directory is removed on return, after the program has finished. With asFile the path
// travels as an argument and standard input is left unset.
RunResult RunJob(const TempDir& dir, const std::vector<RasterPage>& pages, const std::string& options,
              const std::string& ppd = Ppd(), bool asFile = false)
{
    TempDir input;
    const std::string raster = input.file("job.ras");
    WriteRaster(raster, pages);
    RunSpec recipe;
    recipe.args = FilterArgs(options, asFile ? raster : "");
    recipe.env = FilterEnv(dir, ppd);
    if (!asFile)
        recipe.stdinFile = raster;
    return RunFilterProgram(recipe, dir);
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(FilterProgram, WrongArgumentCounts)
{
    // CUPS gives a filter five arguments, or six with a file name, so 4 and 7 are the nearest
    // wrong counts on either side.
    for (size_t count : {0u, 4u, 7u, 9u}) {
        TempDir dir;
        RunSpec recipe;
        // Index 4 is the place of the options string in CUPS's order, and it is left empty. Counts
        // 0 and 4 end before reaching it.
        for (size_t i = 0; i < count; ++i)
            recipe.args.push_back(i == 4 ? "" : "1");
        recipe.env = FilterEnv(dir, Ppd());
        RunResult r = RunFilterProgram(recipe, dir);
        EXPECT_EQ(r.status, 1) << count;
        EXPECT_EQ(r.out, "") << count;
        EXPECT_EQ(r.err, "") << count;
        EXPECT_TRUE(dir.entries().empty()) << count;  // the start-up file is gone
    }
}

TEST(FilterProgram, PpdThatCannotBeLoaded)
{
    TempDir other;
    WriteFile(other.file("garbage.ppd"), "this is not a PPD\n");
    // The four cases are no value at all, a path with no file, a file that is not a PPD, and a
    // directory.
    for (std::optional<std::string> ppd :
         {std::optional<std::string>(), std::optional<std::string>(other.file("missing.ppd")),
          std::optional<std::string>(other.file("garbage.ppd")), std::optional<std::string>(other.path())}) {
        TempDir dir;
        RunSpec recipe;
        recipe.args = FilterArgs("");
        recipe.env = FilterEnv(dir, "");
        // Set after FilterEnv so that this value is the one that stands, the empty optional
        // included.
        recipe.env["PPD"] = ppd;
        RunResult r = RunFilterProgram(recipe, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ERROR: Unable to load PPD\n");
        // The library's logs exist but the filter's do not: the PPD is read after the library is
        // loaded and before the filter opens QZLog.txt and DupLog.txt.
        EXPECT_EQ(dir.entries(), kLibraryLogs);
    }
}

TEST(FilterProgram, RasterFileThatCannotBeOpened)
{
    TempDir dir;
    RunSpec recipe;
    // The suffix makes this a sibling of dir, not an entry inside it, so it cannot affect the
    // check for an empty directory.
    recipe.args = FilterArgs("", dir.path() + "-missing/job.ras");
    recipe.env = FilterEnv(dir, Ppd());
    RunResult r = RunFilterProgram(recipe, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: Unable to open raster file - : No such file or directory\n");
    // Not even the library's logs are there, so a named raster file is opened before the library
    // is loaded, earlier than the PPD check.
    EXPECT_TRUE(dir.entries().empty());
}

TEST(FilterProgram, InputThatIsNotRaster)
{
    // Empty input and a PostScript file fail in the same way. Empty input differs from a raster
    // stream without pages, which has its file header and is a successful job.
    for (const std::string& bytes : {std::string(), std::string("%!PS-Adobe-3.0\nshowpage\n")}) {
        TempDir dir;
        TempDir input;
        WriteFile(input.file("job.ras"), bytes);
        RunSpec recipe;
        recipe.args = FilterArgs("");
        recipe.env = FilterEnv(dir, Ppd());
        recipe.stdinFile = input.file("job.ras");
        RunResult r = RunFilterProgram(recipe, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ERROR: Unable to read raster data.\n");
        // By the time the raster is read the filter has opened its own logs, so a failure here
        // leaves all four.
        EXPECT_EQ(dir.entries(), kLogsOnly);
    }
}

TEST(FilterProgram, RasterWithoutPages)
{
    for (bool asFile : {false, true}) {
        TempDir dir;
        RunResult r = RunJob(dir, {}, "", Ppd(), asFile);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kNoPagesOutput);
        EXPECT_EQ(r.err, "INFO: Ready to print.\n");
        EXPECT_EQ(dir.entries(), kLogsOnly);
        for (const char* log : {"QZLog.txt", "DupLog.txt"}) {
            struct stat st;
            ASSERT_EQ(stat(dir.file(log).c_str(), &st), 0);
            // The mask drops the file type bits and keeps the permissions: the logs can be read
            // and written by their owner alone.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << log;
        }
        EXPECT_EQ(ReadFile(dir.file("DupLog.txt")), "");
    }
}

TEST(FilterProgram, SettingsLogText)
{
    TempDir dir;
    const std::string options = "PageSize=Letter Resolution=1200dpi ColorModel=Gray TonerMode=2 "
                                "QZColorDensityBlackLow=+1 QZColorDensityCyanHigh=-3 MMSI=FW "
                                "com.apple.print.PrintSettings.PMDuplexing..n.=1 Brightness=+30";
    RunResult r = RunJob(dir, {}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    // The options string is logged as received, then the settings that came out of it, with
    // defaults such as density 0 for options that were not given. The comparison is exact, so
    // spelling and the uneven spaces before the colons must match the filter's output.
    const std::string expected = "[Job name]\nTest job\n[Job ID]\n42\n[Driver recived argument vector]\n" + options +
                                 "\n-----------------------------------\n[Driver final settings]\n"
                                 "PageSize : Letter\n"
                                 "Resolution : 1200dpi\n"
                                 "ColorModel : Gray\n"
                                 "ImageRotation : False\n"
                                 "Toner Saving Mode : 2\n"
                                 "ImageEnh : False\n"
                                 "QZColorDensityBlackLow : +1\n"
                                 "QZColorDensityBlackMid : 0\n"
                                 "QZColorDensityBlackHigh : 0\n"
                                 "QZColorDensityMagentaLow : 0\n"
                                 "QZColorDensityMagentaMid : 0\n"
                                 "QZColorDensityMagentaHigh : 0\n"
                                 "QZColorDensityYellowLow : 0\n"
                                 "QZColorDensityYellowMid : 0\n"
                                 "QZColorDensityYellowHigh : 0\n"
                                 "KWSaveBlankSheet  : False\n"
                                 "Collate : False\n"
                                 "MediaType : Plain\n"
                                 "DrvDuplex  : None\n"
                                 "nDuplex  : 1\n"
                                 "MMSI  : FW\n"
                                 "Brightness  : +30\n";
    EXPECT_EQ(ReadFile(dir.file("QZLog.txt")), expected);
    // The log is appended per job.
    r = RunJob(dir, {}, options);
    EXPECT_EQ(ReadFile(dir.file("QZLog.txt")), expected + expected);
}

TEST(FilterProgram, MediaOptionStandsInForPageSize)
{
    TempDir dir;
    RunResult r = RunJob(dir, {}, "media=Legal");
    ASSERT_EQ(r.status, 0) << r.err;
    // The line ends on both sides make this match a whole log line, not part of a longer name or
    // value.
    EXPECT_TRUE(Has(ReadFile(dir.file("QZLog.txt")), "\nPageSize : Legal\n"));
    // The log is appended to, so a second directory keeps the first job's settings out of this
    // check.
    TempDir dir2;
    r = RunJob(dir2, {}, "media=Legal PageSize=B5");
    EXPECT_TRUE(Has(ReadFile(dir2.file("QZLog.txt")), "\nPageSize : B5\n"));
}

TEST(FilterProgram, ConflictResolvedByCovers)
{
    TempDir dir;
    // Postcard1 conflicts with the media type the job would otherwise have. The filter resolves
    // this by switching MediaType to Covers, and the log shows the settings after that change.
    RunResult r = RunJob(dir, {}, "PageSize=Postcard1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kNoPagesOutput);
    EXPECT_EQ(r.err, "INFO: Option conflicts exist. Fixing...\n"
                     "INFO: Option conflicts exist. Fixing... Done.\n"
                     "INFO: Ready to print.\n");
    EXPECT_TRUE(Has(ReadFile(dir.file("QZLog.txt")), "\nMediaType : Covers\n"));
}

TEST(FilterProgram, ConflictThatCoversCannotResolve)
{
    TempDir dir;
    TempDir other;
    const std::string ppd = other.file("conflict.ppd");
    // The constraint ties PageSize to ColorModel, in both directions. Changing MediaType to Covers
    // cannot lift it, so the filter's one remedy fails.
    WriteFile(ppd, TestPpdText({PpdOption{"MediaType", "Plain", {"Plain", "Covers"}},
                                PpdOption{"ColorModel", "RGB", {"RGB", "Gray"}}},
                               true, "*UIConstraints: *PageSize Letter *ColorModel Gray\n"
                                     "*UIConstraints: *ColorModel Gray *PageSize Letter\n"));
    // The job has an inked page, so empty output shows that it was refused, not that there was
    // nothing to print.
    RunResult r = RunJob(dir, {InkedPage(PageHeader(612, 792, 600, false, 2))}, "PageSize=Letter ColorModel=Gray", ppd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "INFO: Option conflicts exist. Fixing...\n"
                     "ERROR: Option conflicts exist. Unable to fix.\n");
    // The conflict ends the job before the filter's logs are opened and before a page is
    // announced, which is why standard error has no PAGE line.
    EXPECT_EQ(dir.entries(), kLibraryLogs);
}

TEST(FilterProgram, PpdWithoutPageSize)
{
    TempDir dir;
    TempDir other;
    const std::string ppd = other.file("nosize.ppd");
    // The last argument leaves the page sizes out of the PPD.
    WriteFile(ppd, TestPpdText({PpdOption{"MediaType", "Plain", {"Plain", "Covers"}}}, false));
    RunResult r = RunJob(dir, {InkedPage(PageHeader(595, 842, 600, false, 2))}, "", ppd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The PAGE line comes first: the missing size is noticed when the first page is handled, not
    // at start-up, so all four logs exist as well.
    EXPECT_EQ(r.err, "PAGE: 1 1\nERROR: Invalid <PageSize> option.\n");
    EXPECT_EQ(dir.entries(), kLogsOnly);
}

TEST(FilterProgram, PageHeadersThatCannotBePrinted)
{
    struct Case {
        unsigned widthPt, dpi, bitsPerPixel, lines;
        const char* message;
    };
    // Each row spoils one field of an otherwise acceptable header (595 points, 600 dpi, 8 bits, 1
    // line), so the message can be traced to that field. At 600 dpi, 40000 lines would be 4800
    // points of paper, against a page length of 842.
    const Case cases[] = {
        {595, 0, 8, 1, "ERROR: Invalid page resolution.\n"},
        {595, 100000, 8, 1, "ERROR: Invalid page resolution.\n"},
        {0, 600, 8, 1, "ERROR: Invalid page size.\n"},
        {100000, 600, 8, 1, "ERROR: Invalid page size.\n"},
        {595, 600, 1, 1, "ERROR: Unsupported raster format: 8-bit gray or 24-bit RGB only.\n"},
        {595, 600, 32, 1, "ERROR: Unsupported raster format: 8-bit gray or 24-bit RGB only.\n"},
        {595, 600, 8, 40000, "ERROR: Invalid page height.\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        cups_page_header_t h = PageHeader(c.widthPt, 842, c.dpi, false, 1);
        // A tiny line keeps the raster small. Eight pixels in 8 bytes suit 8-bit gray; the 1-bit
        // and 32-bit rows do not fit that, and the format message is still the one expected.
        h.cupsWidth = 8;
        h.cupsBytesPerLine = 8;
        h.cupsBitsPerPixel = c.bitsPerPixel;
        h.cupsHeight = c.lines;
        RunResult r = RunJob(dir, {InkedPage(h)}, "");
        EXPECT_EQ(r.status, 1) << c.widthPt << " " << c.dpi;
        EXPECT_EQ(r.out, "");
        // Standard error is compared whole: the page is announced, then refused before any
        // "Printing page" line.
        EXPECT_EQ(r.err, std::string("PAGE: 1 1\n") + c.message);
        EXPECT_EQ(dir.entries(), kLogsOnly);
    }
}

TEST(FilterProgram, BlankPagesWriteNothing)
{
    TempDir dir;
    const cups_page_header_t h = PageHeader(595, 842, 600, true, 3);
    RunResult r = RunJob(dir, {WhitePage(h), WhitePage(h)}, "QZSaveBlankSheet=True");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kNoPagesOutput);
    // Both sheets are reported as page 1, because a blank page that is dropped does not advance
    // the page number.
    EXPECT_EQ(r.err, "PAGE: 1 1\nINFO: Printing page 1, 0% complete...\n"
                     "PAGE: 1 1\nINFO: Printing page 1, 0% complete...\n"
                     "INFO: Ready to print.\n");
}

TEST(FilterProgram, JobHeaderOfAnInkedPage)
{
    char host[256] = {};
    // One byte is held back and the buffer starts zeroed, so the name is terminated even if
    // gethostname cuts it short.
    gethostname(host, sizeof host - 1);
    TempDir dir;
    TempDir input;
    const std::string raster = input.file("job.ras");
    cups_page_header_t h = PageHeader(595, 842, 1200, true, 2);
    h.NumCopies = 2;
    WriteRaster(raster, {InkedPage(h)});
    RunSpec recipe;
    // The title tries to start a PJL command of its own with a line end, and the user name ends in
    // one. The filter must drop the control characters and keep the rest, so the text stays inside
    // the DOCU line and COPIES keeps the header's 2.
    recipe.args = FilterArgs("MMSI=A4LTR", "", "Budget\r\n@PJL SET COPIES=50\x1b", "carol\n");
    recipe.env = FilterEnv(dir, Ppd());
    recipe.stdinFile = raster;
    const time_t before = time(nullptr);
    RunResult r = RunFilterProgram(recipe, dir);
    const time_t after = time(nullptr);

    ZoslStream s = ParseZoslStream(r.out);
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_TRUE(s.hasJobHeader);
    // Fourteen fixed lines plus date and time. This has to stop the test on failure, because
    // indexes 5 and 6 are read next.
    ASSERT_EQ(s.pjl.size(), 16u);
    // Date and time: one reading taken while the filter ran.
    bool matched = false;
    // Tries each second between the two readings: a run from 12:00:01 to 12:00:03 gives three
    // candidates. Date and time must match the same second, so a pair taken on either side of
    // midnight would fail.
    for (time_t t = before; t <= after && !matched; ++t) {
        struct tm local;
        localtime_r(&t, &local);
        char date[32];
        char clock[32];
        strftime(date, sizeof date, "%m/%d/%Y", &local);
        strftime(clock, sizeof clock, "%T", &local);
        matched = s.pjl[5] == std::string("@PJL SET JOBATTR=DATE:") + date &&
                  s.pjl[6] == std::string("@PJL SET JOBATTR=TIME:") + clock;
    }
    EXPECT_TRUE(matched) << s.pjl[5] << " " << s.pjl[6];
    const std::vector<std::string> expected = {
        "@PJL JOB NAME=PRINTER",
        std::string("@PJL SET JOBATTR=HOST:") + host,
        "@PJL SET JOBATTR=USER:carol",
        "@PJL SET JOBATTR=DOCU:Budget@PJL SET COPIES=50",
        "@PJL SET JOBATTR=OWNR:carol",
        "@PJL SET DUPLEX=OFF",
        "@PJL SET MEDIASOURCE=0",
        "@PJL SET RENDERMODE=COLOR",
        "@PJL SET RESOLUTION=1200",
        "@PJL SET BITSPERPIXEL=2",
        "@PJL SET COPIES=2",
        "@PJL SET JOBATTR=MMSI:OFF",
        "@PJL SET JOBATTR=MMTY:1",
        "@PJL ENTER LANGUAGE=ZOSL",
    };
    std::vector<std::string> got = s.pjl;
    // The end of the range is exclusive, so this removes indexes 5 and 6, the two lines already
    // checked, and leaves the fourteen that do not depend on the clock.
    got.erase(got.begin() + 5, got.begin() + 7);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(s.job.copies, 2);
    EXPECT_EQ(s.job.raw.substr(0, 4), "\x1bJP\x04");
    EXPECT_EQ(dir.entries(), kLogsOnly);
}

TEST(FilterProgram, FailedWriteToTheBackend)
{
    TempDir dir;
    TempDir input;
    WriteRaster(input.file("job.ras"), {});
    RunSpec recipe;
    recipe.args = FilterArgs("");
    recipe.env = FilterEnv(dir, Ppd());
    recipe.stdinFile = input.file("job.ras");
    // On Linux every write to this device fails with "no space left". The raster has no pages, so
    // the closing PJL line alone is enough to meet the error.
    recipe.stdoutFile = "/dev/full";
    RunResult r = RunFilterProgram(recipe, dir);
    EXPECT_EQ(r.status, 1);
    // The success message must be absent: the same raster with a working output ends in "Ready to
    // print." and status 0.
    EXPECT_EQ(r.err, "ERROR: Unable to write print data.\n");
    EXPECT_EQ(dir.entries(), kLogsOnly);
}

TEST(FilterProgram, LogsAreNotWrittenThroughSymbolicLinks)
{
    TempDir dir;
    TempDir other;
    for (const char* log : {"QZLog.txt", "DupLog.txt"}) {
        WriteFile(other.file(log), "precious\n");
        ASSERT_EQ(symlink(other.file(log).c_str(), dir.file(log).c_str()), 0);
    }
    RunResult r = RunJob(dir, {}, "");
    // Logs that cannot be opened do not fail the job; it prints as usual without them.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kNoPagesOutput);
    for (const char* log : {"QZLog.txt", "DupLog.txt"}) {
        EXPECT_EQ(ReadFile(other.file(log)), "precious\n") << log;
        struct stat st;
        // lstat examines the link itself where stat would follow it. The link must still be there,
        // not replaced by a regular file.
        ASSERT_EQ(lstat(dir.file(log).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << log;
    }
}

TEST(FilterProgram, CancelWhileAPageIsRead)
{
    TempDir dir;
    TempDir input;
    // A blank first page large enough to be read in parts, a second page.
    const cups_page_header_t big = PageHeader(72, 72, 600, false);
    const std::string bytes = RasterBytes(input.path(), {WhitePage(big), InkedPage(PageHeader(72, 72, 600, false, 4))});
    // The split has to cover the page header, so that the page is announced, and stop short of the
    // end of page 1, so that the filter is still waiting for lines when the signal arrives.
    const size_t firstPart = 40000;

    // Kept out of dir, whose entries are compared exactly below.
    const std::string outPath = input.file("out");
    RunSpec recipe;
    // Drops the blank first page, so the cancelled job has no job header and its whole output is
    // the closing line.
    recipe.args = FilterArgs("QZSaveBlankSheet=True");
    recipe.env = FilterEnv(dir, Ppd());
    FeedingRun run(recipe, dir, outPath);
    ASSERT_TRUE(run.Feed(bytes.substr(0, firstPart)));
    // Wait until the filter is inside page 1. A signal sent earlier could arrive before the filter
    // is ready to handle it.
    ASSERT_TRUE(run.WaitFor("PAGE: 1 1\n"));
    // While the filter runs, its start-up file exists beside the logs.
    std::vector<std::string> running = dir.entries();
    ASSERT_EQ(running.size(), kLogsOnly.size() + 1);
    // The last entry is the start-up file, since lower-case "tmp-" sorts after the capitals that
    // begin the log names.
    const std::string startup = running.back();
    EXPECT_EQ(startup.substr(0, 4), "tmp-");
    // Four characters of "tmp-" and six more, the length of the part that mkstemp fills in.
    EXPECT_EQ(startup.size(), 10u);
    struct stat st;
    ASSERT_EQ(stat(dir.file(startup).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // SIGTERM is the signal CUPS sends to a filter when a job is cancelled.
    kill(run.pid(), SIGTERM);
    // The cancel must be acknowledged before more data is fed; otherwise the filter could finish
    // page 1 and go on to page 2 first.
    ASSERT_TRUE(run.WaitFor("INFO: Ready to print - Job canceled.\n"));
    // The rest of the stream; the filter stops reading after page 1.
    run.Feed(bytes.substr(firstPart));
    RunResult r = run.Finish();

    EXPECT_EQ(r.status, 0);
    // A cancelled job still ends with status 0; it is the word Abort in the closing line that
    // tells the printer.
    EXPECT_EQ(ReadFile(outPath), std::string(kUel) + "@PJL EOJ Abort\r\n");
    EXPECT_FALSE(Has(r.err, "PAGE: 2")) << r.err;
    EXPECT_FALSE(Has(r.err, "INFO: Ready to print.\n")) << r.err;
    EXPECT_EQ(dir.entries(), kLogsOnly);
}

TEST(FilterProgram, CupsTestPageThroughTheDriverPpd)
{
    // CUPS's own filters turn its test page into raster for the driver's PPD;
    // the filter reads that raster and starts the job with matching settings.
    struct Case {
        const char* options;
        const char* renderMode;
    };
    // The same options go to cupsfilter and then to the filter, so the raster and the job settings
    // agree.
    const Case cases[] = {{"PageSize=A5 ColorModel=Gray", "GRAYSCALE"}, {"PageSize=A5 ColorModel=RGB", "COLOR"}};
    for (const Case& c : cases) {
        TempDir work;
        const std::string raster = work.file("testpage.ras");
        // Needs cupsfilter on the path and CUPS's test page installed. The single quotes keep the
        // options, which contain a space, as one argument, and TMPDIR keeps temporary files in the
        // work directory.
        const std::string command = "TMPDIR='" + work.path() + "' cupsfilter -p '" + Ppd() +
                                    "' -m application/vnd.cups-raster -o '" + c.options +
                                    "' /usr/share/cups/data/default-testpage.pdf > '" + raster + "' 2>/dev/null";
        // The tool's own messages are discarded, so the failure text gives the command to run by
        // hand.
        ASSERT_EQ(system(command.c_str()), 0) << command;
        TempDir dir;
        RunSpec recipe;
        recipe.args = FilterArgs(c.options);
        recipe.env = FilterEnv(dir, Ppd());
        recipe.stdinFile = raster;
        RunResult r = RunFilterProgram(recipe, dir);
        EXPECT_TRUE(Has(r.err, "PAGE: 1 1\nINFO: Printing page 1, 0% complete...\n")) << r.err;
        ZoslStream s = ParseZoslStream(r.out);
        ASSERT_TRUE(s.ok) << s.error;
        ASSERT_TRUE(s.hasJobHeader);
        EXPECT_EQ(PjlValue(s, "RENDERMODE"), c.renderMode);
        // Neither case asks for a resolution, so this is the default that comes through the PPD
        // and the raster.
        EXPECT_EQ(PjlValue(s, "RESOLUTION"), "600");
        EXPECT_TRUE(Has(ReadFile(dir.file("QZLog.txt")), "\nPageSize : A5\n"));
    }
}
