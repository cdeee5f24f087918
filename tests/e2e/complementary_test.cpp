// The filter's "Complementary" colour matching as CUPS runs it: colour pages
// go through the matrix family's plain complement with full black and print
// what one library job of that family renders, GrayGuarantee changes nothing
// there, and gray pages print as they do without the option.
#include <gtest/gtest.h>

#include <cstring>

#include "filter_expected.h"
#include "filter_raster.h"
#include "filter_reference.h"
#include "filter_run.h"
#include "zosl_reader.h"

using namespace jomvptest;

namespace {

const std::string kPpd = DriverPpd("mervale-3825");

RunResult Print(const TempDir& dir, const std::vector<RasterPage>& pages, const std::string& options)
{
    TempDir input;
    const std::string raster = input.file("job.ras");
    WriteRaster(raster, pages);
    RunSpec recipe;
    recipe.args = FilterArgs(options);
    recipe.env = FilterEnv(dir, kPpd);
    recipe.stdinFile = raster;
    return RunFilterProgram(recipe, dir);
}

// The decoded planes of the one page of a job (K, C, M, Y; a gray page only K).
std::vector<std::vector<uint8_t>> PrintedPlanes(const RunResult& r, size_t planes)
{
    std::vector<std::vector<uint8_t>> out;
    EXPECT_EQ(r.status, 0) << r.err;
    ZoslStream s = ParseZoslStream(r.out);
    EXPECT_TRUE(s.ok) << s.error;
    if (!s.ok || s.pages.size() != 1) {
        ADD_FAILURE() << "one page expected";
        return out;
    }
    for (size_t p = 0; p < planes; ++p) {
        bool ok = false;
        out.push_back(PlaneBytes(s.pages[0].planes[p], &ok));
        EXPECT_TRUE(ok) << "plane " << p;
    }
    return out;
}

// A colour page of smooth fields, saturated colours, grays, white and black.
RasterPage ColourfulPage()
{
    const cups_page_header_t h = PageHeader(72, 72, 600, true, 96);
    RasterPage page = WhitePage(h);
    for (unsigned y = 0; y < h.cupsHeight; ++y)
        for (unsigned x = 0; x < h.cupsWidth; ++x) {
            uint8_t* p = &page.lines[y][3 * x];
            if (y < 32) {
                p[0] = static_cast<uint8_t>(x * 255 / h.cupsWidth);
                p[1] = static_cast<uint8_t>(y * 8);
                p[2] = static_cast<uint8_t>(255 - x * 255 / h.cupsWidth);
            } else if (y < 64) {
                const uint8_t g = static_cast<uint8_t>(x * 255 / h.cupsWidth);
                p[0] = p[1] = p[2] = g;
            } else if (x % 200 < 100) {
                static const uint8_t colours[4][3] = {{255, 0, 0}, {0, 0, 0}, {40, 200, 90}, {255, 255, 255}};
                std::memcpy(p, colours[(x / 200 + y / 8) % 4], 3);
            }
        }
    return page;
}

} // namespace

TEST(ComplementaryMode, ColourPagesPrintTheMatrixFamilysPlanes)
{
    const RasterPage page = ColourfulPage();
    // The expectation: one library job with the records of a Normal page but
    // HTMethod 0x48 (the matrix family) and HTMediaI 0.
    ExpectedRecords records;
    ExpectedRecordsFor(page.header, kPpd, "", &records);
    ASSERT_TRUE(records.ok);
    HTSettings settings = records.settings;
    settings.HTMethod = 0x48;
    settings.HTMediaI = 0;
    const ReferencePage expected = RenderReference(settings, records.adjust, records.tonerSave,
                                                   LibraryLines(page.lines, records.geometry, true));
    ASSERT_TRUE(expected.ok) << expected.error;
    ASSERT_EQ(expected.planes.size(), 4u);

    for (const char* options : {"IAM=Complementary", "IAM=Complementary GrayGuarantee=ON"}) {
        SCOPED_TRACE(options);
        TempDir dir;
        const RunResult r = Print(dir, {page}, options);
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        const auto planes = PrintedPlanes(r, 4);
        ASSERT_EQ(planes.size(), 4u);
        for (int p = 0; p < 4; ++p)
            EXPECT_TRUE(planes[p] == expected.planes[p]) << "plane " << p;
    }

    // And it is not the Normal mode's rendering.
    TempDir normal;
    const auto planes = PrintedPlanes(Print(normal, {page}, ""), 4);
    ASSERT_EQ(planes.size(), 4u);
    EXPECT_FALSE(planes[0] == expected.planes[0] && planes[1] == expected.planes[1]);
}

TEST(ComplementaryMode, CyanGrayAndWhiteBandsInkOnlyTheirPlanes)
{
    const cups_page_header_t h = PageHeader(72, 72, 600, true, 120);
    RasterPage page = WhitePage(h);
    for (unsigned y = 0; y < 80; ++y)
        for (unsigned x = 0; x < h.cupsWidth; ++x) {
            uint8_t* p = &page.lines[y][3 * x];
            if (y < 40)
                p[0] = 0, p[1] = p[2] = 255; // cyan: C only
            else
                p[0] = p[1] = p[2] = 100; // gray: K = 155 only
        }
    TempDir dir;
    const auto planes = PrintedPlanes(Print(dir, {page}, "IAM=Complementary"), 4);
    ASSERT_EQ(planes.size(), 4u);
    const size_t rows = 120;
    ASSERT_EQ(planes[0].size() % rows, 0u);
    const size_t line = planes[0].size() / rows;
    // Ink per plane (K, C, M, Y) and band (cyan, gray, white).
    size_t ink[4][3] = {};
    for (int p = 0; p < 4; ++p) {
        ASSERT_EQ(planes[p].size(), rows * line);
        for (size_t y = 0; y < rows; ++y)
            for (size_t i = 0; i < line; ++i)
                ink[p][y < 40 ? 0 : y < 80 ? 1 : 2] += planes[p][y * line + i] != 0;
    }
    EXPECT_GT(ink[1][0], 40 * (h.cupsWidth / 4) * 9 / 10) << "cyan at full strength covers its band";
    EXPECT_GT(ink[0][1], 0u) << "the gray band prints on black";
    const size_t none[4][3] = {{0, ink[0][1], 0}, {ink[1][0], 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (int p = 0; p < 4; ++p)
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(ink[p][b], none[p][b]) << "plane " << p << " band " << b;
}

TEST(ComplementaryMode, GrayPagesIgnoreIt)
{
    const cups_page_header_t h = PageHeader(72, 72, 600, false, 64);
    RasterPage page = WhitePage(h);
    for (unsigned y = 0; y < h.cupsHeight; ++y)
        for (unsigned x = 0; x < h.cupsWidth; ++x)
            page.lines[y][x] = static_cast<uint8_t>((x + 3 * y) % 256);
    TempDir a, b;
    const auto with = PrintedPlanes(Print(a, {page}, "IAM=Complementary"), 1);
    const auto without = PrintedPlanes(Print(b, {page}, ""), 1);
    ASSERT_EQ(with.size(), 1u);
    ASSERT_EQ(without.size(), 1u);
    EXPECT_FALSE(with[0].empty());
    EXPECT_TRUE(with[0] == without[0]);
}
