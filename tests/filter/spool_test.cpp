// Collated copies and manual duplex in the job flow, with a page-content
// step of the test's own whose planes tell the pages apart: the order of the
// pages, the replayed bytes, the PJL duplex lines, the duplex log, cancels
// and failures, and that no spool file is ever left in the temporary
// directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "fake_content.h"
#include "filter_raster.h"
#include "filter_run.h"
#include "job_flow.h"
#include "zosl_reader.h"
#include "zosl_t82.h"

using namespace zosl;
using jomvptest::FakeContent;
using jomvptest::PageBytes;
using jomvptest::InkedPage;
using jomvptest::PageHeader;
using jomvptest::RasterPage;
using jomvptest::WhitePage;

namespace {

struct Job {
    jomvptest::RunResult result;
    jomvptest::ZoslStream stream;
    std::string dupLog;
    std::vector<std::string> entries;  // the temporary directory afterwards
};

using Body = std::function<int(int, char**)>;

// Runs the job flow on the pages; watch (if given) sees the output as it
// comes through a pipe; prepare runs in the child before the flow.
Job RunJob(const std::vector<RasterPage>& pages, const std::string& options, FakeContent& content,
           const std::function<void(pid_t, const std::string&)>& watch = nullptr,
           const std::function<void()>& prepare = nullptr, const std::string& tmpdir = "")
{
    jomvptest::TempDir dir;
    jomvptest::TempDir input;
    jomvptest::RunSpec recipe =
        jomvptest::RasterJobSpec(dir, input.file("job.ras"), pages, options, jomvptest::DriverPpd("mervale-3825"));
    if (!tmpdir.empty())
        recipe.env["TMPDIR"] = tmpdir;
    const Body body = [&](int argc, char** argv) {
        if (prepare)
            prepare();
        return RunFilter(argc, argv, content.Ops());
    };
    Job job;
    job.result = watch ? jomvptest::RunInChildWatched(recipe, dir, body, watch)
                       : jomvptest::RunInChild(recipe, dir, body);
    job.stream = jomvptest::ParseZoslStream(job.result.out);
    job.dupLog = jomvptest::ReadFile(dir.file("DupLog.txt"));
    job.entries = dir.entries();
    return job;
}

const std::vector<std::string> kOnlyLogs = {"DupLog.txt", "QZLog.txt"};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The page number a page of the stream carries in its first plane byte,
// 0 for a page whose planes the content did not make (the added blank page).
int PageOf(const jomvptest::ZoslPage& page)
{
    return page.planes[0].empty() ? -1 : static_cast<uint8_t>(page.planes[0][0]);
}

std::vector<int> Order(const jomvptest::ZoslStream& stream)
{
    std::vector<int> order;
    for (const auto& page : stream.pages)
        order.push_back(PageOf(page));
    return order;
}

cups_page_header_t Gray(unsigned copies = 1, int lines = 1)
{
    cups_page_header_t h = PageHeader(595, 842, 600, false, lines);
    h.NumCopies = copies;
    return h;
}

std::vector<RasterPage> InkedPages(int count, unsigned copies = 1)
{
    return std::vector<RasterPage>(static_cast<size_t>(count), InkedPage(Gray(copies)));
}

}  // namespace

TEST(CollatedCopies, ReplayTheSpooledPagesByteForByte)
{
    FakeContent content;
    Job job = RunJob(InkedPages(3, 2), "Collate=True", content);
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    EXPECT_EQ(Order(job.stream), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(PageBytes(job.stream.pages[i + 3]), PageBytes(job.stream.pages[i])) << i;
        EXPECT_EQ(job.stream.pages[i + 3].rawEnd, job.stream.pages[i].rawEnd) << i;
    }
    EXPECT_EQ(jomvptest::PjlValue(job.stream, "QTY"), "1");
    EXPECT_EQ(jomvptest::PjlValue(job.stream, "COPIES"), "");
    EXPECT_EQ(job.stream.job.copies, 1);
    EXPECT_EQ(job.stream.endOfJob, "@PJL EOJ");
    // The spool file is unlinked as soon as it exists: never in the
    // directory, not even while the job runs.
    EXPECT_TRUE(Has(job.result.err, "content: page 2 rotated 0 spool files 0")) << job.result.err;
    EXPECT_EQ(job.entries, kOnlyLogs);
    EXPECT_EQ(job.dupLog, "");  // only the duplex flow logs there
    EXPECT_TRUE(Has(job.result.err, "INFO: Ready to print.\n"));
}

TEST(CollatedCopies, CopiesTheFilterDoesNotMake)
{
    struct Case {
        const char* options;
        unsigned copies;
        size_t pages;
        const char* copiesLine;
    };
    const Case cases[] = {
        {"Collate=False", 3, 2, "3"},
        {"Collate=True", 1, 2, ""},
    };
    for (const Case& c : cases) {
        FakeContent content;
        Job job = RunJob(InkedPages(2, c.copies), c.options, content);
        ASSERT_TRUE(job.stream.ok) << job.stream.error;
        EXPECT_EQ(job.stream.pages.size(), c.pages) << c.options;
        EXPECT_EQ(jomvptest::PjlValue(job.stream, "COPIES"), c.copiesLine) << c.options;
        EXPECT_EQ(job.entries, kOnlyLogs);
    }
}

// The decision of the first inked page holds for the whole job, whatever
// the later page headers carry.
TEST(CollatedCopies, DecisionOfTheFirstInkedPageHolds)
{
    struct Case {
        const char* what;
        std::vector<RasterPage> pages;
        std::vector<int> order;
    };
    cups_page_header_t oneCopy = Gray(1);
    oneCopy.Collate = CUPS_FALSE;
    cups_page_header_t threeCopies = Gray(3);
    const Case cases[] = {
        {"blank last page with one copy", {InkedPage(Gray(2)), InkedPage(Gray(2)), WhitePage(oneCopy)},
         {1, 2, 1, 2}},
        {"later page with more copies", {InkedPage(Gray(2)), InkedPage(threeCopies)}, {1, 2, 1, 2}},
        {"blank first page with one copy", {WhitePage(oneCopy), InkedPage(Gray(2))}, {1, 1}},
    };
    for (const Case& c : cases) {
        FakeContent content;
        Job job = RunJob(c.pages, "Collate=True QZSaveBlankSheet=True", content);
        ASSERT_EQ(job.result.status, 0) << c.what << job.result.err;
        ASSERT_TRUE(job.stream.ok) << c.what << job.stream.error;
        EXPECT_EQ(Order(job.stream), c.order) << c.what;
        EXPECT_EQ(jomvptest::PjlValue(job.stream, "QTY"), "1") << c.what;
        EXPECT_EQ(job.entries, kOnlyLogs) << c.what;
    }
}

TEST(ManualDuplex, SidesInOrderWithTheirPjlLines)
{
    struct Case {
        int pages;
        unsigned copies;
        const char* options;
        std::vector<int> order;  // 0: the added blank page
        const char* side2Start;
        const char* pageCount;
    };
    const Case cases[] = {
        {3, 1, "", {0, 2, 1, 3}, "3", "4"},
        {6, 1, "", {6, 4, 2, 1, 3, 5}, "4", "6"},
        {1, 1, "", {1}, "1", "1"},
        {2, 2, "Collate=True", {2, 2, 1, 1}, "3", "2"},
        {5, 2, "Collate=True", {0, 4, 2, 0, 4, 2, 1, 3, 5, 1, 3, 5}, "7", "6"},
        {5, 1, "", {0, 4, 2, 1, 3, 5}, "4", "6"},
        {0, 1, "", {}, "1", "0"},
    };
    for (const Case& c : cases) {
        FakeContent content;
        const std::string options = std::string("DrvDuplex=DrvDuplexNoTumble ") + c.options;
        Job job = RunJob(InkedPages(c.pages, c.copies), options, content);
        const std::string what = std::to_string(c.pages) + " pages " + options;
        ASSERT_EQ(job.result.status, 0) << what << job.result.err;
        ASSERT_TRUE(job.stream.ok) << what << job.stream.error;
        EXPECT_EQ(Order(job.stream), c.order) << what;
        EXPECT_EQ(jomvptest::PjlValue(job.stream, "DUPLEX"), "ON") << what;
        EXPECT_EQ(jomvptest::PjlValue(job.stream, "RYVSIDE2START"), c.side2Start) << what;
        EXPECT_EQ(jomvptest::PjlValue(job.stream, "RYVMANUALDUP"), "ON") << what;
        EXPECT_EQ(jomvptest::PjlValue(job.stream, "PAGES"), c.pageCount) << what;
        EXPECT_EQ(job.stream.endOfJob, "@PJL EOJ") << what;
        EXPECT_EQ(job.entries, kOnlyLogs) << what;
    }
}

TEST(ManualDuplex, MessagesLogAndTheAddedBlankPage)
{
    FakeContent content;
    cups_page_header_t last = Gray(1, 5);
    last.cupsMediaType = 12;
    Job job = RunJob({InkedPage(Gray()), InkedPage(Gray()), InkedPage(last)}, "DrvDuplex=DrvDuplexNoTumble",
                     content);
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    EXPECT_EQ(job.dupLog,
              "PAGE: 1 1 resolution=600,600\nmake temp for page:1\nPAGE: 1 1\n"
              "PAGE: 2 1 resolution=600,600\nmake temp for page:2\nPAGE: 2 1\n"
              "PAGE: 3 1 resolution=600,600\nmake temp for page:3\nPAGE: 3 1\n"
              "total PAGE: 3 1\nmake temp for blank page:4\nCopies == 1 \n"
              "out PAGE: 4\nout PAGE: 2\nout PAGE: 1\nout PAGE: 3\n");
    const std::string& err = job.result.err;
    const size_t s4 = err.find("INFO: Printing side-1 page 4 ...\n");
    const size_t s2 = err.find("INFO: Printing side-1 page 2 ...\n");
    const size_t t1 = err.find("INFO: Printing side-2 page 1 ...\n");
    const size_t t3 = err.find("INFO: Printing side-2 page 3 ...\n");
    ASSERT_NE(s4, std::string::npos) << err;
    EXPECT_TRUE(s4 < s2 && s2 < t1 && t1 < t3 && t3 != std::string::npos) << err;
    EXPECT_TRUE(Has(err, "INFO: Processing page 3, 0% complete...\n")) << err;
    EXPECT_FALSE(Has(err, "INFO: Printing page")) << err;
    // Manual duplex turns the odd pages of long-edge sheets.
    EXPECT_TRUE(Has(err, "content: page 1 rotated 1")) << err;
    EXPECT_TRUE(Has(err, "content: page 2 rotated 0")) << err;
    EXPECT_TRUE(Has(err, "content: page 3 rotated 1")) << err;
    EXPECT_FALSE(Has(err, "content: page 4")) << err;

    // The blank page has the last page's geometry and media, and all-zero
    // planes.
    const jomvptest::ZoslPage& blank = job.stream.pages[0];
    const jomvptest::ZoslPage& third = job.stream.pages[3];
    EXPECT_EQ(blank.width, third.width);
    EXPECT_EQ(blank.height, 5u);
    EXPECT_EQ(blank.rawSize, third.rawSize);
    EXPECT_EQ(blank.mediaCode, third.mediaCode);
    EXPECT_EQ(blank.paperCode, third.paperCode);
    EXPECT_EQ(blank.colour, 0);
    EXPECT_EQ(blank.planeLength[1] + blank.planeLength[2] + blank.planeLength[3], 0u);
    EXPECT_EQ(blank.totalSize, blank.planeLength[0]);
    const jomvptest::BiLevelImage image = jomvptest::DecodeT82(blank.planes[0]);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.height, 5u);
    EXPECT_EQ(image.width, 2ul * blank.width);
    EXPECT_TRUE(std::all_of(image.rows.begin(), image.rows.end(), [](uint8_t b) { return b == 0; }));
}

TEST(ManualDuplex, CollatedMessagesAndLog)
{
    FakeContent content;
    Job job = RunJob(InkedPages(2, 2), "DrvDuplex=DrvDuplexTumble Collate=True", content);
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    const std::string& err = job.result.err;
    const char* expected[] = {
        "INFO: Printing side-1 page 2... (1/2)\n", "INFO: Printing side-1 page 2... (2/2)\n",
        "INFO: Printing side-2 page 1... (1/2)\n", "INFO: Printing side-2 page 1... (2/2)\n"};
    size_t at = 0;
    for (const char* line : expected) {
        const size_t found = err.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << err;
        at = found;
    }
    EXPECT_TRUE(Has(job.dupLog, "Copies == 2 \nout nCopies: 1\nout PAGE: 2\nout nCopies: 0\nout PAGE: 2\n"
                                "out nCopies: 1\nout PAGE: 1\nout nCopies: 0\nout PAGE: 1\n"))
        << job.dupLog;
    EXPECT_EQ(job.stream.job.copies, 1);
    EXPECT_EQ(jomvptest::PjlValue(job.stream, "QTY"), "1");
}

TEST(ManualDuplex, RotationOfTheSides)
{
    struct Case {
        const char* options;
        int page1, page2;
    };
    const Case cases[] = {
        {"DrvDuplex=DrvDuplexNoTumble", 1, 0},
        {"DrvDuplex=DrvDuplexNoTumble ImageRotation=True", 0, 1},
        {"DrvDuplex=DrvDuplexTumble ImageRotation=True", 1, 1},
        {"DrvDuplex=DrvDuplexTumble", 0, 0},
    };
    for (const Case& c : cases) {
        FakeContent content;
        Job job = RunJob(InkedPages(2), c.options, content);
        ASSERT_EQ(job.result.status, 0) << job.result.err;
        EXPECT_TRUE(Has(job.result.err, "content: page 1 rotated " + std::to_string(c.page1))) << c.options;
        EXPECT_TRUE(Has(job.result.err, "content: page 2 rotated " + std::to_string(c.page2))) << c.options;
    }
}

// More pages than the 2048 a fixed table would hold: none lost, none out
// of order.
TEST(SpooledPages, MoreThan2048Pages)
{
    {
        FakeContent content;
        Job job = RunJob(InkedPages(2100, 2), "Collate=True", content);
        ASSERT_EQ(job.result.status, 0) << job.result.err.substr(job.result.err.size() - 300);
        ASSERT_TRUE(job.stream.ok) << job.stream.error;
        ASSERT_EQ(job.stream.pages.size(), 4200u);
        for (size_t i = 0; i < 2100; ++i)
            ASSERT_EQ(PageBytes(job.stream.pages[2100 + i]), PageBytes(job.stream.pages[i])) << i;
        EXPECT_EQ(job.stream.pages[2099].planeLength[0], 2101u);
        EXPECT_EQ(job.entries, kOnlyLogs);
    }
    {
        FakeContent content;
        Job job = RunJob(InkedPages(2049), "DrvDuplex=DrvDuplexNoTumble", content);
        ASSERT_EQ(job.result.status, 0);
        ASSERT_TRUE(job.stream.ok) << job.stream.error;
        ASSERT_EQ(job.stream.pages.size(), 2050u);
        EXPECT_EQ(jomvptest::PjlValue(job.stream, "PAGES"), "2050");
        // Side 1: 2050 (blank), 2048 ... 2; side 2: 1, 3 ... 2049.
        EXPECT_EQ(job.stream.pages[1].planeLength[0], 2049u);
        EXPECT_EQ(job.stream.pages[1024].planeLength[0], 3u);
        EXPECT_EQ(job.stream.pages[1025].planeLength[0], 2u);
        EXPECT_EQ(job.stream.pages[2049].planeLength[0], 2050u);
        EXPECT_EQ(job.entries, kOnlyLogs);
    }
}

// SIGTERM while a page of a replay is on its way to the printer: that page
// ends with cancel byte 1 and no further page follows.
TEST(SpooledPages, CancelDuringAReplay)
{
    struct Case {
        const char* options;
        size_t signalAtPage;    // 1-based page of the output stream
        std::vector<int> order;
    };
    const Case cases[] = {
        {"Collate=True", 6, {1, 2, 3, 4, 1, 2}},
        {"DrvDuplex=DrvDuplexNoTumble", 2, {4, 2}},
        {"DrvDuplex=DrvDuplexNoTumble Collate=True", 3, {4, 2, 4}},
    };
    for (const Case& c : cases) {
        FakeContent content;
        // Each page's planes are far more than the pipe and the stdio buffer
        // hold, so the signal comes while that page is being written.
        content.bigPlanesFrom = 1;
        content.bigPlaneBytes = 256 * 1024;
        bool sent = false;
        const auto watch = [&](pid_t pid, const std::string& out) {
            size_t headers = 0;
            for (size_t at = 0; (at = out.find("\x1bPS<", at)) != std::string::npos; ++at)
                headers += 1;
            if (!sent && headers == c.signalAtPage) {
                kill(pid, SIGTERM);
                sent = true;
            }
        };
        Job job = RunJob(InkedPages(4, 2), c.options, content, watch);
        ASSERT_TRUE(sent) << c.options;
        ASSERT_EQ(job.result.status, 0) << c.options << job.result.err;
        ASSERT_TRUE(job.stream.ok) << c.options << job.stream.error;
        EXPECT_EQ(Order(job.stream), c.order) << c.options;
        for (size_t i = 0; i < job.stream.pages.size(); ++i)
            EXPECT_EQ(job.stream.pages[i].cancelByte, i + 1 == c.signalAtPage ? 1 : 0) << c.options << i;
        EXPECT_EQ(job.stream.endOfJob, "@PJL EOJ Abort") << c.options;
        EXPECT_TRUE(Has(job.result.err, "INFO: Ready to print - Job canceled.\n")) << c.options;
        EXPECT_FALSE(Has(job.result.err, "INFO: Ready to print.\n")) << c.options;
        EXPECT_EQ(job.entries, kOnlyLogs) << c.options;
    }
}

// A cancel while the pages of a duplex job are spooled: the job header and
// the end of the job, no page.
TEST(SpooledPages, CancelWhileDuplexPagesAreSpooled)
{
    FakeContent content;
    content.raiseSignal = SIGTERM;
    content.raiseOnPage = 2;
    Job job = RunJob(InkedPages(4), "DrvDuplex=DrvDuplexNoTumble", content);
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    EXPECT_TRUE(job.stream.hasJobHeader);
    EXPECT_TRUE(job.stream.pages.empty());
    EXPECT_EQ(job.stream.endOfJob, "@PJL EOJ Abort");
    EXPECT_FALSE(Has(job.result.err, "content: page 3")) << job.result.err;
    EXPECT_EQ(job.entries, kOnlyLogs);
}

// A job that ends at once in the middle (status 255 of a page set-up)
// leaves no spool file either.
TEST(SpooledPages, NoSpoolFileAfterAFailedJob)
{
    for (const char* options : {"Collate=True", "DrvDuplex=DrvDuplexNoTumble"}) {
        FakeContent content;
        content.failBeginOnPage = 3;
        Job job = RunJob(InkedPages(4, 2), options, content);
        EXPECT_EQ(job.result.status, 255) << options;
        EXPECT_EQ(job.entries, kOnlyLogs) << options;
    }
}

TEST(SpooledPages, SpoolFileThatCannotBeCreated)
{
    for (const char* options : {"Collate=True", "DrvDuplex=DrvDuplexNoTumble"}) {
        FakeContent content;
        jomvptest::TempDir parent;
        const std::string missing = parent.file("missing");
        Job job = RunJob(InkedPages(2, 2), options, content, nullptr, nullptr, missing);
        EXPECT_EQ(job.result.status, 1) << options;
        EXPECT_TRUE(Has(job.result.err, "ERROR: Duplex enabled mkstemp -> No such file or directory"))
            << job.result.err;
        EXPECT_TRUE(job.result.out.rfind("@PJL COMMENT " + missing + "/tmp-", 0) == 0) << job.result.out;
        EXPECT_TRUE(job.stream.pages.empty()) << options;
    }
}

// A spool file that cannot take a page (here: the file size limit) ends
// the job with an error; what went to the printer is a whole stream.
TEST(SpooledPages, FailedSpoolWriteEndsTheJob)
{
    struct Case {
        const char* options;
        size_t pagesOut;
        bool jobHeader;
    };
    const Case cases[] = {
        {"Collate=True", 2, true},
        {"DrvDuplex=DrvDuplexNoTumble", 0, false},
    };
    for (const Case& c : cases) {
        FakeContent content;
        content.bigPlanesFrom = 3;
        content.bigPlaneBytes = 64 * 1024;
        const auto limit = [] {
            signal(SIGXFSZ, SIG_IGN);
            rlimit r{16 * 1024, 16 * 1024};
            setrlimit(RLIMIT_FSIZE, &r);
        };
        // Standard output is a pipe, so only the files meet the limit.
        Job job = RunJob(InkedPages(4, 2), c.options, content, [](pid_t, const std::string&) {}, limit);
        EXPECT_EQ(job.result.status, 1) << c.options;
        EXPECT_TRUE(Has(job.result.err, "ERROR: Unable to spool page 3: File too large.\n")) << job.result.err;
        if (c.jobHeader) {
            ASSERT_TRUE(job.stream.ok) << job.stream.error;
            EXPECT_EQ(Order(job.stream), (std::vector<int>{1, 2}));
            EXPECT_EQ(job.stream.endOfJob, "@PJL EOJ Abort");
        } else {
            EXPECT_EQ(job.result.out, "");
        }
        EXPECT_EQ(job.entries, kOnlyLogs) << c.options;
    }
}
