// Collated copies and manual duplex through the built rastertozosl and the
// imaging library: the replayed and reordered pages are the pages the
// library rendered, the added blank page decodes to empty planes, and the
// temporary directory holds nothing but the logs afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter_raster.h"
#include "filter_reference.h"
#include "filter_run.h"
#include "zosl_reader.h"

using namespace jomvptest;

namespace {

// Compared as a whole vector, so a spool file left behind, a missing log or another order of names
// fails the test.
const std::vector<std::string> kLogsOnly = {"DupLog.txt", "QZLog.txt", "TimeInfo.txt", "TrcInfo.txt"};

// Three colour pages, each with its ink on other lines, two copies.
std::vector<RasterPage> ThreePages()
{
    std::vector<RasterPage> pages;
    for (unsigned n = 0; n < 3; ++n) {
        cups_page_header_t h = PageHeader(595, 842, 600, true, 24);
        h.NumCopies = 2;
        // The ink argument is 3, 10 and 17, all inside the 24 lines, so the pages differ and a
        // swapped or repeated page shows in the comparisons.
        pages.push_back(InkedPage(h, 3 + 7 * n));
    }
    return pages;
}

struct ProgramRun {
    RunResult result;
    ZoslStream stream;
    std::vector<std::string> entries;
};

ProgramRun RunProgram(const std::string& options)
{
    // The raster lies in a directory of its own, so the entries of dir are what the run itself
    // left there.
    TempDir dir, input;
    const RunSpec recipe = RasterJobSpec(dir, input.file("job.ras"), ThreePages(), options, DriverPpd("mervale-3825"));
    ProgramRun run;
    run.result = RunFilterProgram(recipe, dir);
    run.stream = ParseZoslStream(run.result.out);
    run.entries = dir.entries();
    return run;
}

}  // namespace

TEST(SpooledProgram, CollatedCopiesReplayTheRenderedPages)
{
    const ProgramRun run = RunProgram("Collate=True");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_TRUE(run.stream.ok) << run.stream.error;
    // Three pages times two copies: the second set is written out in full, which is why QTY stays
    // 1.
    ASSERT_EQ(run.stream.pages.size(), 6u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(PageBytes(run.stream.pages[i + 3]), PageBytes(run.stream.pages[i])) << i;
    // Without this the replay check would also pass on one page sent six times.
    EXPECT_NE(PageBytes(run.stream.pages[0]), PageBytes(run.stream.pages[1]));
    EXPECT_EQ(PjlValue(run.stream, "QTY"), "1");
    EXPECT_EQ(run.entries, kLogsOnly);
}

TEST(SpooledProgram, ManualDuplexSidesAreTheRenderedPages)
{
    const ProgramRun simplex = RunProgram("Collate=False");
    // Gives the turned pages that side 2 is held against; the simplex run gives the upright ones.
    const ProgramRun turned = RunProgram("Collate=False ImageRotation=True");
    const ProgramRun duplex = RunProgram("Collate=False DrvDuplex=DrvDuplexNoTumble");
    ASSERT_TRUE(simplex.stream.ok && turned.stream.ok) << simplex.stream.error << turned.stream.error;
    ASSERT_EQ(duplex.result.status, 0) << duplex.result.err;
    ASSERT_TRUE(duplex.stream.ok) << duplex.stream.error;
    // Three pages are filled up to an even four, and side 2 starts at 4 / 2 + 1 = 3. The two
    // uncollated copies stay a number in the header, so there are four pages here and not eight.
    ASSERT_EQ(duplex.stream.pages.size(), 4u);
    EXPECT_EQ(PjlValue(duplex.stream, "PAGES"), "4");
    EXPECT_EQ(PjlValue(duplex.stream, "RYVSIDE2START"), "3");
    EXPECT_EQ(PjlValue(duplex.stream, "COPIES"), "2");
    EXPECT_EQ(duplex.stream.job.copies, 2);

    // Side 1: the added blank page 4, then page 2 (upright); side 2: pages 1
    // and 3, turned.
    const ZoslPage& blank = duplex.stream.pages[0];
    EXPECT_EQ(blank.colour, 1);
    const ZoslPage& last = simplex.stream.pages[2];
    EXPECT_EQ(blank.width, last.width);
    EXPECT_EQ(blank.height, last.height);
    EXPECT_EQ(blank.rawSize, last.rawSize);
    EXPECT_EQ(blank.paperCode, last.paperCode);
    EXPECT_EQ(blank.paperWidth, last.paperWidth);
    for (int p = 0; p < 4; ++p) {
        bool ok = false;
        const std::vector<uint8_t> bytes = PlaneBytes(blank.planes[p], &ok);
        ASSERT_TRUE(ok) << p;
        // Two bits a pixel on 24 lines: a width of 5120 gives 24 * 640 * 2 = 30720 bytes a plane.
        EXPECT_EQ(bytes.size(), size_t{24} * (blank.width / 8) * 2) << p;
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) << p;
    }
    EXPECT_EQ(PageBytes(duplex.stream.pages[1]), PageBytes(simplex.stream.pages[1]));
    EXPECT_EQ(PageBytes(duplex.stream.pages[2]), PageBytes(turned.stream.pages[0]));
    EXPECT_EQ(PageBytes(duplex.stream.pages[3]), PageBytes(turned.stream.pages[2]));
    EXPECT_EQ(duplex.entries, kLogsOnly);
}
