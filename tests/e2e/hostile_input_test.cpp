// The built rastertozosl given bad page headers and hostile surroundings:
// header fields out of their range, copy counts beyond what a job may ask,
// closed standard descriptors, FIFOs and hard links at the fixed file names,
// data files that are not regular files, control characters in the
// temporary directory's name, a descriptor 4 that is not CUPS's side channel,
// and pages the printer of the PPD cannot print.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "filter_ppd.h"
#include "filter_raster.h"
#include "filter_run.h"
#include "zosl_reader.h"

using namespace jomvptest;

namespace {

const std::string kDriverPpd = DriverPpd("mervale-3825");
// A job that hangs at a FIFO is killed after this many seconds.
constexpr int kHangLimit = 30;

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Runs the pages as CUPS would, with the recipe changed by adjust first.
RunResult RunPages(const TempDir& dir, const std::vector<RasterPage>& pages, const std::string& options,
              const std::string& ppd = kDriverPpd, const std::function<void(RunSpec&)>& adjust = {})
{
    TempDir input;
    RunSpec recipe = RasterJobSpec(dir, input.file("job.ras"), pages, options, ppd);
    recipe.timeoutSeconds = kHangLimit;
    if (adjust)
        adjust(recipe);
    return RunFilterProgram(recipe, dir);
}

// A job that ended normally, in time, with one printed page.
void ExpectOnePrintedPage(const RunResult& r)
{
    EXPECT_EQ(r.signal, 0) << "the filter hung";
    EXPECT_EQ(r.status, 0) << r.err;
    ZoslStream s = ParseZoslStream(r.out);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.pages.size(), 1u);
}

// A PPD with page sizes and no Collate option, so that the raster's own
// Collate field decides.
std::string PpdWithoutCollate(const TempDir& dir)
{
    const std::string path = dir.file("plain.ppd");
    WriteFile(path, TestPpdText({}));
    return path;
}

cups_page_header_t SmallGrayPage(unsigned copies)
{
    cups_page_header_t h = PageHeader(72, 72, 600, false, 4);
    h.NumCopies = copies;
    return h;
}

void SetCollateField(cups_page_header_t* h, unsigned value)
{
    static_assert(sizeof value == sizeof h->Collate);
    memcpy(&h->Collate, &value, sizeof value);
}

}  // namespace

TEST(HostileInput, CollateFieldIsReadAsANumber)
{
    // Only the value 1 asks the filter for collated copies; any other
    // number in the field is "not collated", the printer makes the copies.
    struct Case {
        unsigned collate;
        bool collated;
    };
    const Case cases[] = {{0, false}, {1, true}, {2, false}, {0xFFFFFFFFu, false}};
    TempDir ppdDir;
    const std::string ppd = PpdWithoutCollate(ppdDir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.collate);
        TempDir dir;
        cups_page_header_t h = SmallGrayPage(2);
        SetCollateField(&h, c.collate);
        RunResult r = RunPages(dir, {InkedPage(h)}, "", ppd);
        ASSERT_EQ(r.status, 0) << r.err;
        ZoslStream s = ParseZoslStream(r.out);
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_EQ(PjlValue(s, "QTY"), c.collated ? "1" : "");
        EXPECT_EQ(PjlValue(s, "COPIES"), c.collated ? "" : "2");
        EXPECT_EQ(s.job.copies, c.collated ? 1u : 2u);
        EXPECT_EQ(s.pages.size(), c.collated ? 2u : 1u);
    }
}

TEST(HostileInput, CopyCountsBeyondTheLimitEndTheJob)
{
    struct Case {
        const char* options;
        unsigned copies;
    };
    const Case cases[] = {
        {"Collate=True", 0xFFFFFFFFu},
        {"Collate=True", 10000},
        {"Collate=False", 65536},
        {"DrvDuplex=DrvDuplexNoTumble Collate=True", 0x80000000u},
        {"DrvDuplex=DrvDuplexNoTumble Collate=False", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + std::to_string(c.copies));
        TempDir dir;
        RunResult r = RunPages(dir, {InkedPage(SmallGrayPage(c.copies))}, c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ERROR: Invalid copy count " + std::to_string(c.copies) + ": at most 9999 copies.\n");
    }
}

TEST(HostileInput, CopyCountOfALaterPageAbortsThePrintedStream)
{
    TempDir dir;
    RunResult r = RunPages(dir, {InkedPage(SmallGrayPage(1)), InkedPage(SmallGrayPage(70000))}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "ERROR: Invalid copy count 70000: at most 9999 copies.\n")) << r.err;
    ZoslStream s = ParseZoslStream(r.out);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.pages.size(), 1u);
    EXPECT_EQ(s.endOfJob, "@PJL EOJ Abort");
}

TEST(HostileInput, LargestCopyCountIsPrinted)
{
    TempDir dir;
    RunResult r = RunPages(dir, {InkedPage(SmallGrayPage(9999))}, "Collate=False");
    ASSERT_EQ(r.status, 0) << r.err;
    ZoslStream s = ParseZoslStream(r.out);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(PjlValue(s, "COPIES"), "9999");
    EXPECT_EQ(s.job.copies, 9999u);
    EXPECT_TRUE(Has(r.err, "PAGE: 1 9999\n")) << r.err;
}

TEST(HostileInput, PagesThePrinterCannotPrint)
{
    // The driver's PPD: papers up to Legal (612 x 1008 points) and
    // EnvDL_LEF (624 x 312), resolutions 600 and 1200 dpi.
    struct Case {
        unsigned width, length, xres, yres;
        int lines;
        const char* message;  // null: printed
    };
    const Case cases[] = {
        {3600, 3600, 600, 600, 1, "ERROR: Invalid page size.\n"},
        {612, 1027, 600, 600, 1, "ERROR: Invalid page size.\n"},
        {631, 792, 600, 600, 1, "ERROR: Invalid page size.\n"},
        {842, 595, 600, 600, 1, "ERROR: Invalid page size.\n"},  // A4 across
        {630, 1026, 600, 600, 1, nullptr},                        // Legal and the tolerance
        {642, 330, 600, 600, 1, nullptr},                         // EnvDL_LEF and the tolerance
        {595, 842, 2400, 2400, 1, "ERROR: Invalid page resolution.\n"},
        {595, 842, 300, 300, 1, "ERROR: Invalid page resolution.\n"},
        {595, 842, 600, 1200, 1, "ERROR: Invalid page resolution.\n"},
        {595, 842, 1200, 1200, 1, nullptr},
        // More lines than the longest paper holds: (1008 + 18) x 600 / 72 = 8550.
        {595, 842, 600, 600, 8551, "ERROR: Invalid page height.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.length) + " at " + std::to_string(c.xres) +
                     "x" + std::to_string(c.yres));
        TempDir dir;
        cups_page_header_t h = PageHeader(c.width, c.length, c.xres, false, 0);
        h.HWResolution[1] = c.yres;
        h.cupsWidth = 8;
        h.cupsBytesPerLine = 8;
        h.cupsHeight = static_cast<unsigned>(c.lines);
        // The header alone: a page that is refused never reads its lines.
        RasterPage page{h, {}};
        page.lines.assign(1, std::vector<uint8_t>(8, 0));
        RunResult r = RunPages(dir, {page}, "");
        if (c.message) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string("PAGE: 1 1\n") + c.message);
        } else {
            ExpectOnePrintedPage(r);
        }
    }
}

TEST(HostileInput, PaperAndResolutionLimitsComeFromThePpd)
{
    // A PPD of A4 and Letter without resolutions: Legal is too long, any
    // resolution within the filter's own bounds is taken.
    TempDir ppdDir;
    const std::string ppd = PpdWithoutCollate(ppdDir);
    struct Case {
        unsigned length, dpi;
        int status;
    };
    const Case cases[] = {{1008, 600, 1}, {842, 600, 0}, {842, 300, 0}, {842, 2400, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " at " + std::to_string(c.dpi));
        TempDir dir;
        RunResult r = RunPages(dir, {InkedPage(PageHeader(612, c.length, c.dpi, false, 2))}, "", ppd);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(Has(r.err, "ERROR: Invalid page size.\n"), c.status == 1) << r.err;
    }
}

TEST(HostileSurroundings, ClosedStandardDescriptors)
{
    struct Case {
        int closed;
        bool rasterAsFile;
        int status;
        const char* message;  // the whole of standard error; null: not examined
    };
    const Case cases[] = {
        {1, false, 1, "ERROR: Standard output is not open: the print job would be lost.\n"},
        {1, true, 1, "ERROR: Standard output is not open: the print job would be lost.\n"},
        {0, false, 1, "ERROR: Standard input is not open: there is no raster data.\n"},
        {0, true, 0, nullptr},
        {2, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.closed) + (c.rasterAsFile ? " file" : " stdin"));
        TempDir dir;
        TempDir input;
        const std::string raster = input.file("job.ras");
        RunSpec recipe = RasterJobSpec(dir, raster, {InkedPage(SmallGrayPage(1))}, "", kDriverPpd);
        if (c.rasterAsFile)
            recipe.args = FilterArgs("", raster);
        recipe.closedStandard = {c.closed};
        recipe.timeoutSeconds = kHangLimit;
        RunResult r = RunFilterProgram(recipe, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.message) {
            EXPECT_EQ(r.err, c.message);
        }
        if (c.status == 0) {
            ExpectOnePrintedPage(r);
        } else {
            EXPECT_EQ(r.out, "");
            // Nothing was written into a file of the temporary directory in place of the job.
            for (const std::string& name : dir.entries())
                EXPECT_EQ(std::filesystem::file_size(dir.file(name)), 0u) << name;
        }
    }
}

TEST(HostileSurroundings, FifosAtTheFixedFileNamesDoNotStallTheJob)
{
    TempDir dir;
    for (const char* name : {"QZLog.txt", "DupLog.txt", "TimeInfo.txt", "TrcInfo.txt"})
        ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0600), 0) << name;
    RunResult r = RunPages(dir, {InkedPage(PageHeader(72, 72, 600, true, 4))}, "");
    ExpectOnePrintedPage(r);
}

TEST(HostileSurroundings, HardLinksAtTheFixedFileNamesAreNotWrittenThrough)
{
    TempDir dir;
    TempDir elsewhere;
    const std::string victim = elsewhere.file("victim");
    WriteFile(victim, "keep me\n");
    for (const char* name : {"QZLog.txt", "DupLog.txt", "TimeInfo.txt", "TrcInfo.txt"})
        ASSERT_EQ(link(victim.c_str(), dir.file(name).c_str()), 0) << name;
    RunResult r = RunPages(dir, {InkedPage(PageHeader(72, 72, 600, false, 4))}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(victim), "keep me\n");
}

TEST(HostileSurroundings, DataFilesThatAreNotRegularFiles)
{
    // The settings file, the colour table, the screen table and the light-ink
    // table at their fixed names as FIFOs (no writer ever comes) or as an
    // endless device.
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFOs" : "/dev/zero");
        TempDir rootDir;
        const std::string root = rootDir.file("root");
        const std::string data = root + "/usr/share/cups/Velmora/dlut/";
        std::filesystem::create_directories(root + "/usr/lib");
        std::filesystem::create_directories(data);
        std::filesystem::create_symlink(JOMVP_LIBRARY_FILE, root + "/usr/lib/jomvp1kern.so");
        for (const std::string& path : {root + "/usr/lib/SolvaneTempSetting.txt", data + "jomvp3mlut.dat",
                                        data + "Screen.dat", data + "jomvp3mL_cm257.LUT"}) {
            if (fifo)
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
            else
                std::filesystem::create_symlink("/dev/zero", path);
        }
        TempDir dir;
        RunResult r = RunPages(dir, {InkedPage(PageHeader(72, 72, 600, true, 4))}, "", kDriverPpd,
                          [&](RunSpec& recipe) { recipe.env["JOMVP_ROOT"] = root; });
        ExpectOnePrintedPage(r);
    }
}

TEST(HostileSurroundings, SpoolPathInThePjlCommentCarriesNoControlCharacters)
{
    // A temporary directory that does not exist and whose name holds line
    // ends: the collate spool file cannot be created, and its name goes
    // into the comment as one line.
    TempDir dir;
    const std::string tmp = dir.file("gone\r\n@PJL SET COPIES=99\r\n\x1b%-12345X");
    RunResult r = RunPages(dir, {InkedPage(SmallGrayPage(2))}, "Collate=True", kDriverPpd,
                      [&](RunSpec& recipe) { recipe.env["TMPDIR"] = tmp; });
    EXPECT_EQ(r.status, 1);
    const std::string head = "@PJL COMMENT " + dir.path() + "/gone@PJL SET COPIES=99%-12345X/tmp-collate-1-";
    ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
    // The rest of the line is the six characters of the template, then the line end.
    EXPECT_EQ(r.out.size(), head.size() + 6 + 2) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n");
    EXPECT_EQ(r.out.find_first_of("\r\n\x1b"), r.out.size() - 2);
    EXPECT_TRUE(Has(r.err, "ERROR: Duplex enabled mkstemp -> ")) << r.err;
}

TEST(HostileSurroundings, SideChannelOnlyOnTheSocketCupsGives)
{
    // Run outside cupsd with a newer CUPS named and a USB printer: the
    // filter would ask the side channel for the printer's status. Without a
    // socket at descriptor 4 it does not: not into a file CUPS left there,
    // and not into its own duplex log, which takes descriptor 4 when 3 and 4
    // are free at start-up.
    TempDir outside;
    const std::string fd4 = outside.file("descriptor4");
    std::vector<std::map<int, std::string>> layouts(2);
    layouts[0][4] = fd4;
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.empty() ? "descriptor 4 closed" : "descriptor 4 a file");
        TempDir dir;
        RunResult r = RunPages(dir, {InkedPage(PageHeader(72, 72, 600, true, 4))}, "", kDriverPpd, [&](RunSpec& recipe) {
            recipe.env["DEVICE_URI"] = "usb://Velmora/Printer?serial=1";
            recipe.env["SOFTWARE"] = "CUPS/2.4.2";
            recipe.descriptors = layout;
        });
        ExpectOnePrintedPage(r);
        EXPECT_EQ(ReadFile(dir.file("DupLog.txt")), "");
        if (!layout.empty()) {
            EXPECT_EQ(ReadFile(fd4), "");
        }
    }
}
