// The filter printing with the driver's generated colour tables installed at
// their fixed place: black and greys on the K plane, colours on their own
// planes, the built-in screens, and gray pages untouched by the tables.
#include <gtest/gtest.h>

#include <filesystem>

#include "filter_raster.h"
#include "filter_run.h"
#include "zosl_reader.h"
#include "zosl_t82.h"

using namespace jomvptest;

namespace {

// A root of the fixed paths with the library and, when asked, the colour tables.
std::string Root(const TempDir& dir, bool tables)
{
    const std::string root = dir.file("root");
    std::filesystem::create_directories(root + "/usr/lib");
    std::filesystem::create_symlink(JOMVP_LIBRARY_FILE, root + "/usr/lib/jomvp1kern.so");
    if (tables) {
        const std::string data = root + "/usr/share/cups/Velmora/dlut/";
        std::filesystem::create_directories(data);
        for (const char* model : {"jomvp3m", "jomvp1m"})
            std::filesystem::copy_file(std::string(JOMVP_BUILD_DIR) + "/share/cups/Velmora/dlut/" + model + "lut.dat",
                                       data + model + "lut.dat");
    }
    return root;
}

struct Printed {
    RunResult run;
    ZoslStream stream;
    std::string log; // the library's TimeInfo.txt
};

Printed Print(const TempDir& dir, bool tables, const RasterPage& page, const std::string& ppd)
{
    TempDir input;
    RunSpec recipe = RasterJobSpec(dir, input.file("job.ras"), {page}, "", ppd);
    recipe.env["JOMVP_ROOT"] = Root(dir, tables);
    Printed p;
    p.run = RunFilterProgram(recipe, dir);
    p.stream = ParseZoslStream(p.run.out);
    p.log = ReadFile(dir.file("TimeInfo.txt"));
    return p;
}

// Inked printer pixels of a decoded plane between columns from and to, over all rows.
int Inked(const BiLevelImage& plane, unsigned from, unsigned to)
{
    const size_t stride = (plane.width + 7) / 8;
    int n = 0;
    for (unsigned long y = 0; y < plane.height; ++y)
        for (unsigned x = from; x < to; ++x) {
            const size_t bit = 2 * x;
            const uint8_t byte = plane.rows[y * stride + bit / 8];
            n += ((byte >> (6 - bit % 8)) & 3) != 0;
        }
    return n;
}

// Colour page of 8 lines: black, a mid grey, red, then white.
RasterPage ColourBands()
{
    RasterPage page{PageHeader(595, 842, 600, true, 8), {}};
    const struct {
        unsigned from, to;
        uint8_t r, g, b;
    } bands[] = {{0, 1000, 0, 0, 0}, {1000, 2000, 128, 128, 128}, {2000, 3000, 255, 0, 0}};
    for (unsigned y = 0; y < page.header.cupsHeight; ++y) {
        std::vector<uint8_t> line(page.header.cupsBytesPerLine, 0xFF);
        for (const auto& band : bands)
            for (unsigned x = band.from; x < band.to; ++x) {
                line[3 * x] = band.r;
                line[3 * x + 1] = band.g;
                line[3 * x + 2] = band.b;
            }
        page.lines.push_back(line);
    }
    return page;
}

TEST(DlutDataPrinting, BlackAndGreyOnKColoursOnTheirPlanesForBothModels)
{
    for (const char* model : {"mervale-3825", "lumeto-3820"}) {
        SCOPED_TRACE(model);
        TempDir dir;
        const Printed p = Print(dir, true, ColourBands(), DriverPpd(model));
        ASSERT_EQ(p.run.status, 0) << p.run.err;
        ASSERT_TRUE(p.stream.ok) << p.stream.error;
        ASSERT_EQ(p.stream.pages.size(), 1u);
        const std::string name = std::string(model) == "mervale-3825" ? "jomvp3mlut.dat" : "jomvp1mlut.dat";
        EXPECT_NE(p.log.find("/usr/share/cups/Velmora/dlut/" + name), std::string::npos) << p.log;
        EXPECT_NE(p.log.find("Image DLUT"), std::string::npos) << p.log;
        EXPECT_EQ(p.log.find("CMYK 3DLUT="), std::string::npos) << "no built-in fallback\n" << p.log;
        EXPECT_NE(p.log.find("= Noraml\n"), std::string::npos) << "built-in screens\n" << p.log;
        EXPECT_EQ(p.log.find("From LUT"), std::string::npos) << p.log;

        BiLevelImage plane[4]; // K, C, M, Y
        for (int i = 0; i < 4; ++i) {
            plane[i] = DecodeT82(p.stream.pages[0].planes[i]);
            ASSERT_TRUE(plane[i].ok) << plane[i].error;
        }
        // Inner columns of each band, clear of any page offset.
        const unsigned black[2] = {200, 800}, grey[2] = {1200, 1800}, red[2] = {2200, 2800};
        const int area = 600 * static_cast<int>(plane[0].height);
        EXPECT_EQ(Inked(plane[0], black[0], black[1]), area) << "black is full K";
        for (int c = 1; c < 4; ++c) {
            EXPECT_EQ(Inked(plane[c], black[0], black[1]), 0) << "no colour under black, plane " << c;
            EXPECT_EQ(Inked(plane[c], grey[0], grey[1]), 0) << "no colour in a mid grey, plane " << c;
        }
        EXPECT_GT(Inked(plane[0], grey[0], grey[1]), area / 4);
        EXPECT_EQ(Inked(plane[0], red[0], red[1]), 0);
        EXPECT_EQ(Inked(plane[1], red[0], red[1]), 0);
        // Red interpolates to 254 of 255 on M and Y: all but the few highest thresholds print.
        EXPECT_GE(Inked(plane[2], red[0], red[1]), area * 99 / 100);
        EXPECT_GE(Inked(plane[3], red[0], red[1]), area * 99 / 100);
    }
}

TEST(DlutDataPrinting, GrayPagePrintsTheSameWithAndWithoutTheTables)
{
    RasterPage page{PageHeader(595, 842, 600, false, 6), {}};
    for (unsigned y = 0; y < page.header.cupsHeight; ++y) {
        std::vector<uint8_t> line(page.header.cupsBytesPerLine);
        for (size_t x = 0; x < line.size(); ++x)
            line[x] = static_cast<uint8_t>((x * 7 + y * 31) & 255);
        page.lines.push_back(line);
    }
    TempDir with, without;
    const Printed a = Print(with, true, page, DriverPpd("mervale-3825"));
    const Printed b = Print(without, false, page, DriverPpd("mervale-3825"));
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    ASSERT_EQ(b.run.status, 0) << b.run.err;
    ASSERT_EQ(a.stream.pages.size(), 1u);
    ASSERT_EQ(b.stream.pages.size(), 1u);
    EXPECT_EQ(a.log.find("From LUT"), std::string::npos) << a.log;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a.stream.pages[0].planes[i], b.stream.pages[0].planes[i]) << "plane " << i;
    EXPECT_FALSE(a.stream.pages[0].planes[0].empty() && a.stream.pages[0].planes[3].empty());
}

} // namespace
