// The job flow with a page-content step of the test's own: which pages are
// written, in which records, with which codes, and how the job ends.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "filter_raster.h"
#include "filter_run.h"
#include "job_flow.h"
#include "zosl_reader.h"

using namespace zosl;
using filtertest::InkedPage;
using filtertest::PageHeader;
using filtertest::RasterPage;
using filtertest::WhitePage;

namespace {

// Content that reports what it is given on standard error and gives every
// plane bytes of its own: plane p of page n is n + p + 1 bytes of 'a' + p.
struct RecordingContent {
    int page = 0;
    bool colour = false;
    uint32_t lines = 0;
    int raiseOnLineOfPage = 0;  // raise raiseSignal on every line of this page
    int raiseSignal = 0;
    bool alarmInCompress = false;
    bool failCompress = false;
    int failBeginOnPage = 0;  // refuse this page with status 255, no message
    bool allPlanes = false;   // give four planes also on gray pages
    bool wrongTotal = false;  // leave a wrong total in the record
    std::string planes[4];

    static int Begin(void* self, const PageSetup& setup, const char**)
    {
        auto* c = static_cast<RecordingContent*>(self);
        if (setup.pageNumber == c->failBeginOnPage)
            return 255;
        c->page = setup.pageNumber;
        c->colour = setup.colour;
        c->lines = 0;
        fprintf(stderr, "content: page %d width %u height %u colour %d media %u rotated %d\n", setup.pageNumber,
                setup.geometry->width, setup.geometry->height, setup.colour ? 1 : 0, setup.header->cupsMediaType,
                setup.rotated ? 1 : 0);
        return 0;
    }
    static void Line(void* self, int slot, const uint8_t*, uint32_t lineNumber)
    {
        auto* c = static_cast<RecordingContent*>(self);
        if (static_cast<uint32_t>(slot) != lineNumber % 4 || lineNumber != c->lines)
            fprintf(stderr, "content: line %u out of order\n", lineNumber);
        c->lines += 1;
        if (c->raiseSignal && (c->raiseOnLineOfPage == 0 || c->raiseOnLineOfPage == c->page))
            raise(c->raiseSignal);
    }
    static void Finish(void* self)
    {
        auto* c = static_cast<RecordingContent*>(self);
        fprintf(stderr, "content: finished page %d after %u lines\n", c->page, c->lines);
    }
    static int Compress(void* self, ZoslPageHeader* record, const uint8_t* out[4], const char** error)
    {
        auto* c = static_cast<RecordingContent*>(self);
        if (c->alarmInCompress)
            raise(SIGALRM);
        if (c->failCompress) {
            *error = "ERROR: test compression failed\n";
            return 1;
        }
        record->totalSize = 0;
        for (int p = 0; p < 4; ++p) {
            record->planeLength[p] = 0;
            if (p > 0 && !c->colour && !c->allPlanes)
                continue;
            c->planes[p] = std::string(static_cast<size_t>(c->page + p + 1), static_cast<char>('a' + p));
            out[p] = reinterpret_cast<const uint8_t*>(c->planes[p].data());
            record->planeLength[p] = static_cast<uint32_t>(c->planes[p].size());
            record->totalSize += record->planeLength[p];
        }
        if (c->wrongTotal)
            record->totalSize = 12345;
        return 0;
    }
    static void Release(void*) {}

    PageContent Ops() { return PageContent{this, Begin, Line, Finish, Compress, Release, nullptr, nullptr, nullptr}; }
};

struct Job {
    filtertest::RunResult result;
    filtertest::ZoslStream stream;
};

Job RunJob(const std::vector<RasterPage>& pages, const std::string& options, RecordingContent& content,
           const std::string& stdoutFile = "", const std::string& ppd = filtertest::DriverPpd("mervale-3825"))
{
    filtertest::TempDir dir;
    filtertest::TempDir input;
    filtertest::RunSpec recipe = filtertest::RasterJobSpec(dir, input.file("job.ras"), pages, options, ppd);
    recipe.stdoutFile = stdoutFile;
    Job job;
    job.result = filtertest::RunInChild(recipe, dir, [&](int argc, char** argv) {
        return RunFilter(argc, argv, content.Ops());
    });
    job.stream = filtertest::ParseZoslStream(job.result.out);
    // Whatever the end, only the logs stay behind.
    std::vector<std::string> expected = {"DupLog.txt", "QZLog.txt"};
    EXPECT_EQ(dir.entries(), expected);
    return job;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

cups_page_header_t Gray(int lines, unsigned widthPt = 595, unsigned heightPt = 842)
{
    return PageHeader(widthPt, heightPt, 600, false, lines);
}

}  // namespace

TEST(FilterJobFlow, GrayAndColourPagesWithTheirRecords)
{
    RecordingContent content;
    cups_page_header_t colour = PageHeader(612, 792, 1200, true, 5);
    colour.cupsMediaType = 12;
    Job job = RunJob({InkedPage(Gray(3)), InkedPage(colour)}, "PageSize=A4", content);
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    EXPECT_EQ(job.stream.endOfJob, "@PJL EOJ");
    EXPECT_EQ(filtertest::PjlValue(job.stream, "RENDERMODE"), "GRAYSCALE");
    EXPECT_EQ(filtertest::PjlValue(job.stream, "RESOLUTION"), "600");
    EXPECT_EQ(filtertest::PjlValue(job.stream, "COPIES"), "1");
    EXPECT_EQ(filtertest::PjlValue(job.stream, "USER"), "tester");
    EXPECT_EQ(filtertest::PjlValue(job.stream, "DOCU"), "Test job");
    EXPECT_EQ(job.stream.job.copies, 1);
    EXPECT_EQ(job.stream.job.mode, 1);
    ASSERT_EQ(job.stream.pages.size(), 2u);

    const filtertest::ZoslPage& gray = job.stream.pages[0];
    EXPECT_EQ(gray.width, 5120u);
    EXPECT_EQ(gray.height, 3u);
    EXPECT_EQ(gray.rawSize, 2u * 3 * 640);
    EXPECT_EQ(gray.paperCode, 1);
    EXPECT_EQ(gray.mediaCode, 1);
    EXPECT_EQ(gray.colour, 0);
    EXPECT_EQ(gray.xResolution, 600);
    EXPECT_EQ(gray.paperWidth, 2099);
    EXPECT_EQ(gray.paperHeight, 2970);
    EXPECT_EQ(gray.planes[0], "aa");
    EXPECT_EQ(gray.planeLength[1] | gray.planeLength[2] | gray.planeLength[3], 0u);
    EXPECT_EQ(gray.totalSize, 2u);
    EXPECT_EQ(gray.cancelByte, 0);

    const filtertest::ZoslPage& rgb = job.stream.pages[1];
    EXPECT_EQ(rgb.width, 10240u);
    EXPECT_EQ(rgb.height, 5u);
    EXPECT_EQ(rgb.rawSize, 8u * 5 * 1280);
    EXPECT_EQ(rgb.paperCode, 1);  // the marked page size, not the raster's
    EXPECT_EQ(rgb.mediaCode, 14);
    EXPECT_EQ(rgb.colour, 1);
    EXPECT_EQ(rgb.xResolution, 1200);
    EXPECT_EQ(rgb.paperWidth, 2159);
    EXPECT_EQ(rgb.paperHeight, 2794);
    EXPECT_EQ(rgb.planes[0], "aaa");
    EXPECT_EQ(rgb.planes[1], "bbbb");
    EXPECT_EQ(rgb.planes[2], "ccccc");
    EXPECT_EQ(rgb.planes[3], "dddddd");
    EXPECT_EQ(rgb.totalSize, 18u);

    const std::string& err = job.result.err;
    EXPECT_TRUE(Has(err, "PAGE: 1 1\n")) << err;
    EXPECT_TRUE(Has(err, "INFO: Printing page 1, 0% complete...\n")) << err;
    EXPECT_TRUE(Has(err, "PAGE: 2 1\n")) << err;
    EXPECT_TRUE(Has(err, "content: finished page 1 after 3 lines\n")) << err;
    EXPECT_TRUE(Has(err, "content: finished page 2 after 5 lines\n")) << err;
    EXPECT_FALSE(Has(err, "out of order")) << err;
    EXPECT_EQ(err.substr(err.size() - 22), "INFO: Ready to print.\n");
}

TEST(FilterJobFlow, GrayPagesCarryPlaneZeroOnly)
{
    RecordingContent content;
    content.allPlanes = true;
    content.wrongTotal = true;
    Job job = RunJob({InkedPage(Gray(2))}, "", content);
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    ASSERT_EQ(job.stream.pages.size(), 1u);
    const filtertest::ZoslPage& page = job.stream.pages[0];
    EXPECT_EQ(page.planes[0], "aa");
    EXPECT_EQ(page.planeLength[1] | page.planeLength[2] | page.planeLength[3], 0u);
    EXPECT_EQ(page.totalSize, 2u);
}

TEST(FilterJobFlow, ProgressEvery128Lines)
{
    RecordingContent content;
    Job job = RunJob({InkedPage(Gray(300))}, "", content);
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    EXPECT_TRUE(Has(job.result.err, "INFO: Printing page 1, 0% complete...\n"
                                    "INFO: Printing page 1, 42% complete...\n"
                                    "INFO: Printing page 1, 85% complete...\n"))
        << job.result.err;
}

TEST(FilterJobFlow, BlankPagesAreSkippedAndTheirNumberReused)
{
    RecordingContent content;
    cups_page_header_t colour = PageHeader(595, 842, 600, true, 4);
    RasterPage offWhite = WhitePage(colour);
    offWhite.lines[3][3 * 4000] = 254;
    Job job = RunJob({InkedPage(Gray(4), 2), WhitePage(Gray(4)), WhitePage(colour), offWhite}, "QZSaveBlankSheet=True",
                     content);
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    ASSERT_EQ(job.stream.pages.size(), 2u);
    EXPECT_EQ(job.stream.pages[1].colour, 1);
    EXPECT_TRUE(Has(job.result.err, "PAGE: 1 1\n")) << job.result.err;
    EXPECT_TRUE(Has(job.result.err, "content: page 2 width 5120 height 4 colour 0")) << job.result.err;
    EXPECT_TRUE(Has(job.result.err, "content: page 2 width 5120 height 4 colour 1")) << job.result.err;
    EXPECT_FALSE(Has(job.result.err, "PAGE: 3")) << job.result.err;
    // The second printed page is the job's page 2.
    EXPECT_EQ(job.stream.pages[1].planes[0], "aaa");
}

TEST(FilterJobFlow, WhitePagesPrintWithoutBlankSkipping)
{
    for (const char* options : {"", "QZSaveBlankSheet=False KWSaveBlankSheet=True"}) {
        RecordingContent content;
        Job job = RunJob({WhitePage(Gray(2)), WhitePage(Gray(2))}, options, content);
        ASSERT_EQ(job.result.status, 0) << job.result.err;
        ASSERT_TRUE(job.stream.ok) << job.stream.error;
        EXPECT_EQ(job.stream.pages.size(), 2u) << options;
    }
}

TEST(FilterJobFlow, CancelDuringPageThreeOfFive)
{
    RecordingContent content;
    content.raiseOnLineOfPage = 3;
    content.raiseSignal = SIGTERM;
    std::vector<RasterPage> pages(5, InkedPage(Gray(6)));
    Job job = RunJob(pages, "", content);
    EXPECT_EQ(job.result.status, 0);
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    ASSERT_EQ(job.stream.pages.size(), 3u);
    EXPECT_EQ(job.stream.pages[0].cancelByte, 0);
    EXPECT_EQ(job.stream.pages[1].cancelByte, 0);
    EXPECT_EQ(job.stream.pages[2].cancelByte, 1);
    EXPECT_EQ(job.stream.endOfJob, "@PJL EOJ Abort");
    const std::string& err = job.result.err;
    EXPECT_TRUE(Has(err, "content: finished page 3 after 6 lines")) << err;
    EXPECT_TRUE(Has(err, "INFO: Ready to print - Job canceled.\n")) << err;
    EXPECT_FALSE(Has(err, "PAGE: 4")) << err;
    EXPECT_FALSE(Has(err, "INFO: Ready to print.\n")) << err;
}

TEST(FilterJobFlow, KeepAliveRecordsOnlyBetweenPages)
{
    RecordingContent content;
    content.raiseSignal = SIGALRM;  // on every line of every page
    content.alarmInCompress = true;
    cups_page_header_t blankish = Gray(2);
    Job job = RunJob({InkedPage(Gray(3)), WhitePage(blankish), InkedPage(Gray(4))}, "QZSaveBlankSheet=True", content);
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    ASSERT_EQ(job.stream.pages.size(), 2u);
    // Page 1 renders before the job header: nothing. Then the blank page's 2
    // lines, page 2's 4 lines and its compression, all before its header.
    EXPECT_EQ(job.stream.pages[0].keepAlivesBefore, 0);
    EXPECT_EQ(job.stream.pages[1].keepAlivesBefore, 2 + 4 + 1);
    EXPECT_EQ(job.stream.keepAlivesAtEnd, 0);
}

TEST(FilterJobFlow, FatalErrorAfterTheJobHeaderEndsTheStream)
{
    RecordingContent content;
    content.failCompress = true;
    Job job = RunJob({InkedPage(Gray(2)), InkedPage(Gray(2))}, "", content);
    EXPECT_EQ(job.result.status, 1);
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    EXPECT_TRUE(job.stream.hasJobHeader);
    EXPECT_TRUE(job.stream.pages.empty());
    EXPECT_EQ(job.stream.endOfJob, "@PJL EOJ Abort");
    EXPECT_TRUE(Has(job.result.err, "ERROR: test compression failed\n")) << job.result.err;
    EXPECT_FALSE(Has(job.result.err, "INFO: Ready to print.")) << job.result.err;
    EXPECT_FALSE(Has(job.result.err, "PAGE: 2")) << job.result.err;
}

TEST(FilterJobFlow, PageSetUpFailureAfterTheJobHeader)
{
    RecordingContent content;
    content.failBeginOnPage = 2;
    Job job = RunJob({InkedPage(Gray(2)), InkedPage(Gray(2)), InkedPage(Gray(2))}, "", content);
    EXPECT_EQ(job.result.status, 255);
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    ASSERT_EQ(job.stream.pages.size(), 1u);
    EXPECT_EQ(job.stream.endOfJob, "@PJL EOJ Abort");
    EXPECT_FALSE(Has(job.result.err, "ERROR")) << job.result.err;
    EXPECT_FALSE(Has(job.result.err, "PAGE: 3")) << job.result.err;
}

TEST(FilterJobFlow, FailedOutputIsAnError)
{
    RecordingContent content;
    Job job = RunJob({InkedPage(Gray(2)), InkedPage(Gray(2))}, "", content, "/dev/full");
    EXPECT_EQ(job.result.status, 1);
    EXPECT_TRUE(Has(job.result.err, "ERROR: Unable to write print data.\n")) << job.result.err;
    EXPECT_FALSE(Has(job.result.err, "INFO: Ready to print.")) << job.result.err;
    EXPECT_FALSE(Has(job.result.err, "PAGE: 2")) << job.result.err;
}

TEST(FilterJobFlow, ZeroCopiesCountAsOne)
{
    RecordingContent content;
    cups_page_header_t h = Gray(1);
    h.NumCopies = 0;
    Job job = RunJob({InkedPage(h)}, "", content);
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    EXPECT_TRUE(Has(job.result.err, "PAGE: 1 1\n")) << job.result.err;
    EXPECT_EQ(filtertest::PjlValue(job.stream, "COPIES"), "1");
    EXPECT_EQ(job.stream.job.copies, 1);
}

TEST(FilterJobFlow, CopiesAndCollateInTheJobHeader)
{
    struct Case {
        const char* options;
        unsigned copies;
        bool rasterCollate;
        const char* qty;
        const char* copiesLine;
        uint16_t recordCopies;
    };
    const Case cases[] = {
        {"", 3, false, "", "3", 3},
        {"Collate=False", 3, true, "", "3", 3},  // the PPD's choice overrides the raster's
        {"Collate=True", 1, false, "1", "", 1},
    };
    for (const Case& c : cases) {
        RecordingContent content;
        cups_page_header_t h = Gray(1);
        h.NumCopies = c.copies;
        h.Collate = c.rasterCollate ? CUPS_TRUE : CUPS_FALSE;
        Job job = RunJob({InkedPage(h)}, c.options, content);
        ASSERT_EQ(job.result.status, 0) << job.result.err;
        ASSERT_TRUE(job.stream.ok) << job.stream.error;
        EXPECT_EQ(filtertest::PjlValue(job.stream, "QTY"), c.qty) << c.options;
        EXPECT_EQ(filtertest::PjlValue(job.stream, "COPIES"), c.copiesLine) << c.options;
        EXPECT_EQ(job.stream.job.copies, c.recordCopies) << c.options;
    }
}

TEST(FilterJobFlow, PageOptionsInTheRecords)
{
    struct Case {
        const char* options;
        unsigned rasterMedia;
        int paperCode, mediaCode;
        unsigned contentMedia;
        const char* mmsi;
        const char* mmty;
        int barcode;
    };
    const Case cases[] = {
        {"PageSize=Letter MMSI=All BarcodeMode=True", 0, 4, 1, 0, "ON", "", 1},
        {"media=EnvDL_LEF MMSI=A4LTR", 16, 12, 1, 16, "OFF", "1", 0},
        {"PageSize=Postcard1 MMSI=FW", 5, 13, 3, 2, "OFF", "2", 0},  // conflict fixed by Covers
        {"MediaType=Covers", 9, 1, 3, 2, "OFF", "0", 0},
        {"PageSize=Kakugata3", 11, 22, 12, 11, "OFF", "0", 0},
    };
    for (const Case& c : cases) {
        RecordingContent content;
        cups_page_header_t h = Gray(1);
        h.cupsMediaType = c.rasterMedia;
        Job job = RunJob({InkedPage(h)}, c.options, content);
        ASSERT_EQ(job.result.status, 0) << job.result.err;
        ASSERT_TRUE(job.stream.ok) << job.stream.error;
        ASSERT_EQ(job.stream.pages.size(), 1u);
        EXPECT_EQ(job.stream.pages[0].paperCode, c.paperCode) << c.options;
        EXPECT_EQ(job.stream.pages[0].mediaCode, c.mediaCode) << c.options;
        EXPECT_TRUE(Has(job.result.err, "media " + std::to_string(c.contentMedia) + " ")) << job.result.err;
        EXPECT_EQ(filtertest::PjlValue(job.stream, "MMSI"), c.mmsi) << c.options;
        EXPECT_EQ(filtertest::PjlValue(job.stream, "MMTY"), c.mmty) << c.options;
        EXPECT_EQ(job.stream.job.barcode, c.barcode) << c.options;
        EXPECT_EQ(job.stream.job.imageEnhance, 0) << c.options;
    }
}

TEST(FilterJobFlow, RotationFollowsImageRotation)
{
    for (const char* choice : {"True", "False"}) {
        RecordingContent content;
        Job job = RunJob({InkedPage(Gray(1))}, std::string("ImageRotation=") + choice, content);
        ASSERT_EQ(job.result.status, 0) << job.result.err;
        EXPECT_TRUE(Has(job.result.err, std::string("rotated ") + (choice[0] == 'T' ? "1" : "0"))) << job.result.err;
    }
}
