// The job flow with a page-content step of the test's own: which pages are
// written, in which records, with which codes, and how the job ends.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "fake_content.h"
#include "filter_raster.h"
#include "filter_run.h"
#include "job_flow.h"
#include "zosl_reader.h"

using namespace zosl;
using jomvptest::FakeContent;
using jomvptest::InkedPage;
using jomvptest::PageHeader;
using jomvptest::RasterPage;
using jomvptest::WhitePage;

namespace {

// The stream is parsed from the output held in result, so a test can set the printer data against
// the exit status and messages of the same run.
struct Job {
    jomvptest::RunResult result;
    jomvptest::ZoslStream stream;
};

// Writes the pages to a raster file, runs RunFilter on it with the given content step and parses
// what came out. Tests learn what the content step was given from its "content:" lines on standard
// error.
Job RunJob(const std::vector<RasterPage>& pages, const std::string& options, FakeContent& content,
           const std::string& stdoutFile = "", const std::string& ppd = jomvptest::DriverPpd("mervale-3825"))
{
    jomvptest::TempDir dir;
    // Keeps the raster out of dir, whose entries are checked after the run.
    jomvptest::TempDir input;
    jomvptest::RunSpec recipe = jomvptest::RasterJobSpec(dir, input.file("job.ras"), pages, options, ppd);
    recipe.stdoutFile = stdoutFile;
    Job job;
    job.result = jomvptest::RunInChild(recipe, dir, [&](int argc, char** argv) {
        return RunFilter(argc, argv, content.Ops());
    });
    job.stream = jomvptest::ParseZoslStream(job.result.out);
    // Whatever the end, only the logs stay behind.
    std::vector<std::string> expected = {"DupLog.txt", "QZLog.txt"};
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function returning
    // a Job cannot do.
    EXPECT_EQ(dir.entries(), expected);
    return job;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The line count replaces the height that the page size would give, so an A4 page of three lines
// is a valid small job.
cups_page_header_t Gray(int lines, unsigned widthPt = 595, unsigned heightPt = 842)
{
    return PageHeader(widthPt, heightPt, 600, false, lines);
}

}  // namespace

TEST(FilterJobFlow, GrayAndColourPagesWithTheirRecords)
{
    FakeContent content;
    cups_page_header_t colour = PageHeader(612, 792, 1200, true, 5);
    colour.cupsMediaType = 12;
    Job job = RunJob({InkedPage(Gray(3)), InkedPage(colour)}, "PageSize=A4", content);
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    EXPECT_EQ(job.stream.endOfJob, "@PJL EOJ");
    // The job header is written once and carries the first page's values: GRAYSCALE and 600,
    // although page 2 is colour at 1200 dpi.
    EXPECT_EQ(jomvptest::PjlValue(job.stream, "RENDERMODE"), "GRAYSCALE");
    EXPECT_EQ(jomvptest::PjlValue(job.stream, "RESOLUTION"), "600");
    EXPECT_EQ(jomvptest::PjlValue(job.stream, "COPIES"), "1");
    EXPECT_EQ(jomvptest::PjlValue(job.stream, "USER"), "tester");
    EXPECT_EQ(jomvptest::PjlValue(job.stream, "DOCU"), "Test job");
    EXPECT_EQ(job.stream.job.copies, 1);
    EXPECT_EQ(job.stream.job.mode, 1);
    ASSERT_EQ(job.stream.pages.size(), 2u);

    const jomvptest::ZoslPage& gray = job.stream.pages[0];
    // 595 points at 600 dpi are about 4958 pixels, and the record carries a wider 5120. The raw
    // size counts two bits a pixel: 2 * 3 lines * 640 bytes = 3840.
    EXPECT_EQ(gray.width, 5120u);
    EXPECT_EQ(gray.height, 3u);
    EXPECT_EQ(gray.rawSize, 2u * 3 * 640);
    EXPECT_EQ(gray.paperCode, 1);
    EXPECT_EQ(gray.mediaCode, 1);
    EXPECT_EQ(gray.colour, 0);
    EXPECT_EQ(gray.xResolution, 600);
    // Tenths of a millimetre from the raster's points: 595 * 254 / 72 gives 2099 and 842 * 254 /
    // 72 gives 2970.
    EXPECT_EQ(gray.paperWidth, 2099);
    EXPECT_EQ(gray.paperHeight, 2970);
    // The first byte is the page number, the letters tell the plane. The literal is split because
    // a hex escape takes in all hex digits that follow: "\x01a" would be the one byte 0x1a.
    EXPECT_EQ(gray.planes[0], "\x01" "a");
    EXPECT_EQ(gray.planeLength[1] | gray.planeLength[2] | gray.planeLength[3], 0u);
    EXPECT_EQ(gray.totalSize, 2u);
    EXPECT_EQ(gray.cancelByte, 0);

    const jomvptest::ZoslPage& rgb = job.stream.pages[1];
    EXPECT_EQ(rgb.width, 10240u);
    EXPECT_EQ(rgb.height, 5u);
    EXPECT_EQ(rgb.rawSize, 8u * 5 * 1280);
    EXPECT_EQ(rgb.paperCode, 1);  // the marked page size, not the raster's
    EXPECT_EQ(rgb.mediaCode, 14);
    EXPECT_EQ(rgb.colour, 1);
    EXPECT_EQ(rgb.xResolution, 1200);
    // The measured size still follows the raster's 612 by 792 points, while the paper code above
    // follows the PageSize option.
    EXPECT_EQ(rgb.paperWidth, 2159);
    EXPECT_EQ(rgb.paperHeight, 2794);
    EXPECT_EQ(rgb.planes[0], "\x02" "aa");
    EXPECT_EQ(rgb.planes[1], "\x02" "bbb");
    EXPECT_EQ(rgb.planes[2], "\x02" "cccc");
    EXPECT_EQ(rgb.planes[3], "\x02" "ddddd");
    // Planes of 3, 4, 5 and 6 bytes, the page number byte counted in each.
    EXPECT_EQ(rgb.totalSize, 18u);

    const std::string& err = job.result.err;
    EXPECT_TRUE(Has(err, "PAGE: 1 1\n")) << err;
    EXPECT_TRUE(Has(err, "INFO: Printing page 1, 0% complete...\n")) << err;
    EXPECT_TRUE(Has(err, "PAGE: 2 1\n")) << err;
    EXPECT_TRUE(Has(err, "content: finished page 1 after 3 lines\n")) << err;
    EXPECT_TRUE(Has(err, "content: finished page 2 after 5 lines\n")) << err;
    EXPECT_FALSE(Has(err, "out of order")) << err;
    // The message is 22 characters long with its newline, so this also proves that nothing is
    // printed after it.
    EXPECT_EQ(err.substr(err.size() - 22), "INFO: Ready to print.\n");
}

TEST(FilterJobFlow, GrayPagesCarryPlaneZeroOnly)
{
    FakeContent content;
    content.allPlanes = true;
    // The content step offers more planes than a gray page may carry and a total that does not
    // fit. The flow has to drop planes 1 to 3 and count the total itself, 2 bytes for plane 0.
    content.wrongTotal = true;
    Job job = RunJob({InkedPage(Gray(2))}, "", content);
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    ASSERT_EQ(job.stream.pages.size(), 1u);
    const jomvptest::ZoslPage& page = job.stream.pages[0];
    EXPECT_EQ(page.planes[0], "\x01" "a");
    EXPECT_EQ(page.planeLength[1] | page.planeLength[2] | page.planeLength[3], 0u);
    EXPECT_EQ(page.totalSize, 2u);
}

TEST(FilterJobFlow, ProgressEvery128Lines)
{
    FakeContent content;
    Job job = RunJob({InkedPage(Gray(300))}, "", content);
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    EXPECT_TRUE(Has(job.result.err, "INFO: Printing page 1, 0% complete...\n"
                                    "INFO: Printing page 1, 42% complete...\n"
                                    "INFO: Printing page 1, 85% complete...\n"))
        << job.result.err;
}

TEST(FilterJobFlow, BlankPagesAreSkippedAndTheirNumberReused)
{
    FakeContent content;
    cups_page_header_t colour = PageHeader(595, 842, 600, true, 4);
    RasterPage offWhite = WhitePage(colour);
    // One colour byte of pixel 4000 on the last line is 254 instead of 255. The page must still
    // count as inked, so the blank test has no tolerance and cannot stop before the last line.
    offWhite.lines[3][3 * 4000] = 254;
    Job job = RunJob({InkedPage(Gray(4), 2), WhitePage(Gray(4)), WhitePage(colour), offWhite}, "QZSaveBlankSheet=True",
                     content);
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    ASSERT_EQ(job.stream.pages.size(), 2u);
    EXPECT_EQ(job.stream.pages[1].colour, 1);
    EXPECT_TRUE(Has(job.result.err, "PAGE: 1 1\n")) << job.result.err;
    // A white page is found to be blank only after the content step has begun it. The gray page,
    // the white colour page and the off-white page are therefore all begun as page 2, and only the
    // last one keeps the number.
    EXPECT_TRUE(Has(job.result.err, "content: page 2 rotated 0 spool files 0 width 5120 height 4 colour 0")) << job.result.err;
    EXPECT_TRUE(Has(job.result.err, "content: page 2 rotated 0 spool files 0 width 5120 height 4 colour 1")) << job.result.err;
    EXPECT_FALSE(Has(job.result.err, "PAGE: 3")) << job.result.err;
    // The second printed page is the job's page 2.
    EXPECT_EQ(job.stream.pages[1].planes[0], "\x02" "aa");
}

TEST(FilterJobFlow, WhitePagesPrintWithoutBlankSkipping)
{
    // Skipping is off by default, and KWSaveBlankSheet does not turn it on when QZSaveBlankSheet
    // is False.
    for (const char* options : {"", "QZSaveBlankSheet=False KWSaveBlankSheet=True"}) {
        FakeContent content;
        Job job = RunJob({WhitePage(Gray(2)), WhitePage(Gray(2))}, options, content);
        ASSERT_EQ(job.result.status, 0) << job.result.err;
        ASSERT_TRUE(job.stream.ok) << job.stream.error;
        EXPECT_EQ(job.stream.pages.size(), 2u) << options;
    }
}

TEST(FilterJobFlow, CancelDuringPageThreeOfFive)
{
    FakeContent content;
    // The signal does not break off the page in progress: page 3 still gets its 6 lines and a
    // complete record, marked by the cancel byte, and page 4 is not begun. A canceled job exits
    // with 0 but ends its stream with Abort.
    content.raiseOnPage = 3;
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
    // The full stop and newline matter here, since the canceled message also begins with "INFO:
    // Ready to print".
    EXPECT_FALSE(Has(err, "INFO: Ready to print.\n")) << err;
}

TEST(FilterJobFlow, KeepAliveRecordsOnlyBetweenPages)
{
    FakeContent content;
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
    // One record for each alarm, 7 in all. The blank page's alarms count although the page itself
    // is not written, as they fall between the two printed pages.
    EXPECT_EQ(job.stream.pages[1].keepAlivesBefore, 2 + 4 + 1);
    EXPECT_EQ(job.stream.keepAlivesAtEnd, 0);
}

TEST(FilterJobFlow, FatalErrorAfterTheJobHeaderEndsTheStream)
{
    FakeContent content;
    content.failCompress = true;
    Job job = RunJob({InkedPage(Gray(2)), InkedPage(Gray(2))}, "", content);
    EXPECT_EQ(job.result.status, 1);
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    // The printer already has a job header, so the stream must be closed with an end of job even
    // though no page follows. Only the exit status and the ERROR line tell the failure to CUPS.
    EXPECT_TRUE(job.stream.hasJobHeader);
    EXPECT_TRUE(job.stream.pages.empty());
    EXPECT_EQ(job.stream.endOfJob, "@PJL EOJ Abort");
    EXPECT_TRUE(Has(job.result.err, "ERROR: test compression failed\n")) << job.result.err;
    EXPECT_FALSE(Has(job.result.err, "INFO: Ready to print.")) << job.result.err;
    EXPECT_FALSE(Has(job.result.err, "PAGE: 2")) << job.result.err;
}

TEST(FilterJobFlow, PageSetUpFailureAfterTheJobHeader)
{
    FakeContent content;
    content.failBeginOnPage = 2;
    Job job = RunJob({InkedPage(Gray(2)), InkedPage(Gray(2)), InkedPage(Gray(2))}, "", content);
    // An exit status keeps eight bits, so a return of -1 reads as 255. Unlike a failed compression
    // this end prints no ERROR line, and page 1, already written, stays in the stream.
    EXPECT_EQ(job.result.status, 255);
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    ASSERT_EQ(job.stream.pages.size(), 1u);
    EXPECT_EQ(job.stream.endOfJob, "@PJL EOJ Abort");
    EXPECT_FALSE(Has(job.result.err, "ERROR")) << job.result.err;
    EXPECT_FALSE(Has(job.result.err, "PAGE: 3")) << job.result.err;
}

TEST(FilterJobFlow, FailedOutputIsAnError)
{
    FakeContent content;
    // Linux lets /dev/full be opened but fails each write with "no space left". The pages are
    // tiny, so output held in a buffer until the end of the job would hide the error; it has to
    // show before page 2 starts.
    Job job = RunJob({InkedPage(Gray(2)), InkedPage(Gray(2))}, "", content, "/dev/full");
    EXPECT_EQ(job.result.status, 1);
    EXPECT_TRUE(Has(job.result.err, "ERROR: Unable to write print data.\n")) << job.result.err;
    EXPECT_FALSE(Has(job.result.err, "INFO: Ready to print.")) << job.result.err;
    EXPECT_FALSE(Has(job.result.err, "PAGE: 2")) << job.result.err;
}

TEST(FilterJobFlow, ZeroCopiesCountAsOne)
{
    FakeContent content;
    cups_page_header_t h = Gray(1);
    // A raster may leave the count at 0; the page message, the PJL line and the job record must
    // all say 1.
    h.NumCopies = 0;
    Job job = RunJob({InkedPage(h)}, "", content);
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    EXPECT_TRUE(Has(job.result.err, "PAGE: 1 1\n")) << job.result.err;
    EXPECT_EQ(jomvptest::PjlValue(job.stream, "COPIES"), "1");
    EXPECT_EQ(job.stream.job.copies, 1);
}

TEST(FilterJobFlow, CopiesAndCollateInTheJobHeader)
{
    // QTY and COPIES exclude each other: a collated job has only QTY, an uncollated one only
    // COPIES, and the absent line reads as an empty string. The option wins over the raster's
    // Collate in both directions.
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
        FakeContent content;
        cups_page_header_t h = Gray(1);
        h.NumCopies = c.copies;
        h.Collate = c.rasterCollate ? CUPS_TRUE : CUPS_FALSE;
        Job job = RunJob({InkedPage(h)}, c.options, content);
        ASSERT_EQ(job.result.status, 0) << job.result.err;
        ASSERT_TRUE(job.stream.ok) << job.stream.error;
        EXPECT_EQ(jomvptest::PjlValue(job.stream, "QTY"), c.qty) << c.options;
        EXPECT_EQ(jomvptest::PjlValue(job.stream, "COPIES"), c.copiesLine) << c.options;
        EXPECT_EQ(job.stream.job.copies, c.recordCopies) << c.options;
    }
}

TEST(FilterJobFlow, PageOptionsInTheRecords)
{
    // rasterMedia goes in with the page header, and contentMedia is what the content step is told.
    // They are equal unless the options select Covers, which gives 2 whatever the raster says (5
    // and 9 below). The record's mediaCode is a separate numbering: 2 becomes 3, and 11 becomes
    // 12.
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
        FakeContent content;
        cups_page_header_t h = Gray(1);
        h.cupsMediaType = c.rasterMedia;
        Job job = RunJob({InkedPage(h)}, c.options, content);
        ASSERT_EQ(job.result.status, 0) << job.result.err;
        ASSERT_TRUE(job.stream.ok) << job.stream.error;
        ASSERT_EQ(job.stream.pages.size(), 1u);
        EXPECT_EQ(job.stream.pages[0].paperCode, c.paperCode) << c.options;
        EXPECT_EQ(job.stream.pages[0].mediaCode, c.mediaCode) << c.options;
        // The newline pins the whole number, so an expected 1 would not match 16.
        EXPECT_TRUE(Has(job.result.err, "media " + std::to_string(c.contentMedia) + "\n")) << job.result.err;
        EXPECT_EQ(jomvptest::PjlValue(job.stream, "MMSI"), c.mmsi) << c.options;
        EXPECT_EQ(jomvptest::PjlValue(job.stream, "MMTY"), c.mmty) << c.options;
        EXPECT_EQ(job.stream.job.barcode, c.barcode) << c.options;
        EXPECT_EQ(job.stream.job.imageEnhance, 0) << c.options;
    }
}

TEST(FilterJobFlow, RotationFollowsImageRotation)
{
    for (const char* choice : {"True", "False"}) {
        FakeContent content;
        Job job = RunJob({InkedPage(Gray(1))}, std::string("ImageRotation=") + choice, content);
        ASSERT_EQ(job.result.status, 0) << job.result.err;
        // The content step reports the flag with each page it begins, as 1 or 0.
        EXPECT_TRUE(Has(job.result.err, std::string("rotated ") + (choice[0] == 'T' ? "1" : "0"))) << job.result.err;
    }
}

namespace {

// A page whose every byte tells its line and place apart.
RasterPage PatternPage(const cups_page_header_t& header, unsigned seed)
{
    RasterPage page = WhitePage(header);
    for (size_t y = 0; y < page.lines.size(); ++y) {
        for (size_t i = 0; i < page.lines[y].size(); ++i)
            page.lines[y][i] = static_cast<uint8_t>(i * 31 + y * 7 + seed);
    }
    return page;
}

// How the raster reaches the filter.
enum class Input { Stdin, Argument, StdinAfterAPrefix, Read };

// The fake content that reads every line, run on the raster file at path.
// StdinAfterAPrefix: standard input starts prefix bytes into the file; Read:
// the content does not take lines in place.
jomvptest::RunResult RunReading(const std::string& path, Input input, off_t prefix = 0)
{
    FakeContent content;
    content.readLines = true;
    // With Read the lines go through the ordinary reading path, which gives the reference for the
    // other three ways.
    content.offerInPlace = input != Input::Read;
    jomvptest::TempDir dir;
    jomvptest::RunSpec recipe;
    recipe.args = jomvptest::FilterArgs("", input == Input::Argument ? path : "");
    recipe.env = jomvptest::FilterEnv(dir, jomvptest::DriverPpd("mervale-3825"));
    if (input != Input::Argument) {
        recipe.stdinFile = path;
        // The filter has to start at the descriptor's current position and not at the start of the
        // file.
        recipe.stdinOffset = input == Input::StdinAfterAPrefix ? prefix : 0;
    }
    return jomvptest::RunInChild(recipe, dir, [&](int argc, char** argv) {
        return RunFilter(argc, argv, content.Ops());
    });
}

// Goes on behind the inserted text, so a replacement that contains the searched text is not
// replaced again. The searched text must not be empty: an empty one is found at every position and
// the loop would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(FilterJobFlow, LinesTakenInPlaceAreTheLinesRead)
{
    // The lines of a regular raster file are given in place, whether it is
    // standard input (also from an offset) or the file argument: the content
    // gets the bytes and the flow writes the output that reading them one by
    // one gives. A page that the file does not hold whole is read.
    const cups_page_header_t colour = PageHeader(72, 72, 600, true, 300);
    const cups_page_header_t gray = PageHeader(72, 72, 600, false, 201);
    const cups_page_header_t wide = PageHeader(400, 72, 600, true, 4);
    jomvptest::TempDir input;
    const std::string whole = jomvptest::RasterBytes(
        input.path(), {PatternPage(colour, 1), PatternPage(gray, 2), PatternPage(wide, 3), PatternPage(gray, 4)});
    // Offset of the first line of page 2: 4 bytes at the start of the file, then header, 300 lines
    // and the second header. At 1800 bytes a line that is 4 + 1796 + 540000 + 1796 = 543596. The
    // sum holds only for lines stored uncompressed.
    const size_t secondPage = 4 + 1796 + 300 * colour.cupsBytesPerLine + 1796;
    struct Case {
        const char* name;
        std::string bytes;
        int pages;  // taken in place
    };
    const Case cases[] = {
        {"four pages", whole, 4},
        {"cut at a line of page 2", whole.substr(0, secondPage + 50 * gray.cupsBytesPerLine), 1},
        {"cut inside a line of page 2", whole.substr(0, secondPage + 50 * gray.cupsBytesPerLine + 77), 1},
        {"cut in the header of page 3", whole.substr(0, secondPage + 201 * gray.cupsBytesPerLine + 900), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix(1000, 'x');
        jomvptest::WriteFile(input.file("job.ras"), c.bytes);
        // Read from its first byte this file is no raster, so the run with the offset works only
        // if the 1000 bytes are left out.
        jomvptest::WriteFile(input.file("prefixed.ras"), prefix + c.bytes);
        const jomvptest::RunResult read = RunReading(input.file("job.ras"), Input::Read);
        // A raster that ends early is no error on this path: the cut cases also exit with 0, and
        // the runs in place must do the same.
        ASSERT_EQ(read.status, 0) << read.err;
        EXPECT_FALSE(Has(read.err, "in place 1")) << read.err;
        const jomvptest::RunResult runs[] = {
            RunReading(input.file("job.ras"), Input::Stdin),
            RunReading(input.file("job.ras"), Input::Argument),
            RunReading(input.file("prefixed.ras"), Input::StdinAfterAPrefix, 1000),
        };
        for (const jomvptest::RunResult& r : runs) {
            EXPECT_EQ(r.status, 0) << r.err;
            size_t inPlace = 0;
            for (size_t at = 0; (at = r.err.find("in place 1\n", at)) != std::string::npos; ++at)
                inPlace += 1;
            EXPECT_EQ(inPlace, static_cast<size_t>(c.pages)) << r.err;
            // Once the flag is levelled the messages must be identical, including the content
            // step's hash of the lines it got.
            EXPECT_EQ(Replaced(r.err, "in place 1\n", "in place 0\n"), read.err);
            EXPECT_EQ(jomvptest::MaskVaryingLines(r.out), jomvptest::MaskVaryingLines(read.out));
        }
    }
}

TEST(FilterJobFlow, ARasterFileCutShortWhileItsPageIsRead)
{
    // The file loses its end while page 2 is taken in place: the job ends
    // with an error and an aborted stream, and page 2 is not written.
    const cups_page_header_t colour = PageHeader(72, 72, 600, true, 300);
    jomvptest::TempDir input;
    const std::string path = input.file("job.ras");
    jomvptest::WriteRaster(path, {PatternPage(colour, 1), PatternPage(colour, 2)});
    FakeContent content;
    content.readLines = true;
    content.cutPath = path;
    content.cutPage = 2;
    content.cutLine = 10;
    content.cutBytes = static_cast<off_t>(4 + 2 * 1796 + 305 * colour.cupsBytesPerLine);
    jomvptest::TempDir dir;
    jomvptest::RunSpec recipe;
    recipe.args = jomvptest::FilterArgs("", path);
    recipe.env = jomvptest::FilterEnv(dir, jomvptest::DriverPpd("mervale-3825"));
    const jomvptest::RunResult r = jomvptest::RunInChild(recipe, dir, [&](int argc, char** argv) {
        return RunFilter(argc, argv, content.Ops());
    });
    EXPECT_EQ(r.status, 1) << r.err;
    // The process must end by its own exit and not be killed by a signal when it touches lines
    // that are gone.
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(Has(r.err, "content: page 1 lines hash")) << r.err;
    EXPECT_TRUE(Has(r.err, "ERROR: The raster file was cut short while its page was read.\n")) << r.err;
    EXPECT_FALSE(Has(r.err, "INFO: Ready to print.")) << r.err;
    const jomvptest::ZoslStream s = jomvptest::ParseZoslStream(r.out);
    ASSERT_TRUE(s.ok) << s.error;
    // Page 1 was written before the cut and stays; page 2 leaves no partial record, and the stream
    // still closes properly.
    EXPECT_EQ(s.pages.size(), 1u);
    EXPECT_EQ(s.endOfJob, "@PJL EOJ Abort");
}
