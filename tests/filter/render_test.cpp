// Page rendering through the imaging library: the records of the page
// set-up, the four line-phase jobs against one job rendering every line,
// rotation and mirroring, and what happens when the library fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "filter_expected.h"
#include "filter_raster.h"
#include "filter_reference.h"
#include "filter_run.h"
#include "imaging_binding.h"
#include "job_flow.h"
#include "mirror_line.h"
#include "page_render.h"
#include "zosl_reader.h"

using namespace zosl;
using namespace jomvptest;

namespace {

const std::string kPpd = DriverPpd("mervale-3825");

// Lines of mid-tone noise, different on every line, so that every line and
// the screen row it is screened with show in the planes.
RasterPage NoisePage(const cups_page_header_t& header, uint32_t seed)
{
    RasterPage page{header, {}};
    uint32_t x = seed;
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
        std::vector<uint8_t> line(header.cupsBytesPerLine);
        for (auto& b : line) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(48 + (x >> 16) % 160);
        }
        page.lines.push_back(std::move(line));
    }
    return page;
}

uint32_t Checksum(const uint8_t* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

// The library as the filter binds it, with the calls of KMVCMS recorded
// (handle, line number, checksum of the line's pixels) and one set-up call
// that may be made to fail.
ImagingEntryPoints g_real;
size_t g_lineBytes = 0;
std::string g_callLog;  // file the child writes the calls to
int g_handles[64];
int g_handleCount = 0;
struct Call {
    int firstLine;
    uint32_t sum;
};
std::vector<Call> g_calls[64];

int RecordingInit(HTSettings* s)
{
    int job = g_real.InitKMVCMS(s);
    if (g_handleCount < 64)
        g_handles[g_handleCount++] = job;
    return job;
}

int RecordingKmvcms(int job, uint8_t* pixels, uint8_t* tags, int lines, int firstLine)
{
    if (job >= 0 && job < 64)
        g_calls[job].push_back(Call{firstLine, Checksum(pixels, g_lineBytes)});
    return g_real.KMVCMS(job, pixels, tags, lines, firstLine);
}

int FailingCreate(int)
{
    return -1300;
}

// A library that loses lines 100 to 499 of the first job it creates: it
// takes them and puts out nothing.
int LosingKmvcms(int job, uint8_t* pixels, uint8_t* tags, int lines, int firstLine)
{
    if (g_handleCount > 0 && job == g_handles[0] && firstLine >= 100 && firstLine < 500)
        return lines;
    return g_real.KMVCMS(job, pixels, tags, lines, firstLine);
}

int FailingInit(HTSettings*)
{
    return -1;
}

enum class Override { None, Record, FailCreate, FailInit, LoseLines };

std::vector<std::vector<Call>> ReadCalls();

struct Job {
    RunResult result;
    ZoslStream stream;
    std::vector<std::vector<Call>> calls;  // with Override::Record
};

Job RunRendered(const std::vector<RasterPage>& pages, const std::string& options, Override how,
                const std::string& ppd = kPpd)
{
    TempDir dir;
    TempDir input;
    const std::string raster = input.file("job.ras");
    WriteRaster(raster, pages);
    g_callLog = input.file("calls.txt");
    RunSpec recipe;
    recipe.args = FilterArgs(options);
    recipe.env = FilterEnv(dir, ppd);
    recipe.stdinFile = raster;
    Job job;
    job.result = RunInChild(recipe, dir, [&](int argc, char** argv) {
        static ImagingLibrary library;
        const char* error = nullptr;
        if (LoadImagingLibrary(&library, &error) != 0) {
            fputs(error, stderr);
            return 99;
        }
        g_real = library.fn;
        if (how == Override::Record) {
            library.fn.InitKMVCMS = RecordingInit;
            library.fn.KMVCMS = RecordingKmvcms;
        } else if (how == Override::FailCreate) {
            library.fn.CreateKMVCMS = FailingCreate;
        } else if (how == Override::FailInit) {
            library.fn.InitKMVCMS = FailingInit;
        } else if (how == Override::LoseLines) {
            library.fn.InitKMVCMS = RecordingInit;
            library.fn.KMVCMS = LosingKmvcms;
        }
        int status = RunFilter(argc, argv, LibraryPageContent(&library));
        std::ofstream log(g_callLog);
        for (int h = 0; h < g_handleCount; ++h) {
            log << "job " << g_handles[h] << "\n";
            for (const Call& c : g_calls[g_handles[h] & 63])
                log << c.firstLine << " " << c.sum << "\n";
        }
        return status;
    });
    job.stream = ParseZoslStream(job.result.out);
    job.calls = ReadCalls();
    return job;
}

// The recorded calls: per job in creation order, its (line, checksum) list.
std::vector<std::vector<Call>> ReadCalls()
{
    std::vector<std::vector<Call>> jobs;
    std::istringstream in(ReadFile(g_callLog));
    std::string word;
    while (in >> word) {
        if (word == "job") {
            int handle;
            in >> handle;
            jobs.emplace_back();
        } else if (!jobs.empty()) {
            Call c{std::stoi(word), 0};
            in >> c.sum;
            jobs.back().push_back(c);
        }
    }
    return jobs;
}

// Decoded planes of a page of the stream, as 2-bit plane bytes.
std::vector<std::vector<uint8_t>> DecodedPlanes(const ZoslPage& page)
{
    std::vector<std::vector<uint8_t>> planes;
    for (int p = 0; p < (page.colour ? 4 : 1); ++p) {
        bool ok = false;
        planes.push_back(PlaneBytes(page.planes[p], &ok));
        EXPECT_TRUE(ok) << "plane " << p;
    }
    return planes;
}

// The planes one job renders from the raster lines of a colour page of
// header (no options), and the records the filter builds for it.
ReferencePage ColourReference(const cups_page_header_t& header, const std::vector<std::vector<uint8_t>>& raster,
                              ExpectedRecords* records)
{
    ExpectedRecordsFor(header, kPpd, "", records);
    if (!records->ok)
        return ReferencePage{false, "no records", {}};
    return RenderReference(records->settings, records->adjust, records->tonerSave,
                           LibraryLines(raster, records->geometry, true));
}

size_t InkBytes(const std::vector<uint8_t>& plane)
{
    size_t n = 0;
    for (uint8_t b : plane)
        n += b != 0;
    return n;
}

}  // namespace

TEST(PageRender, FourRenderThreadsGiveThePlanesOfOneJob)
{
    struct Case {
        bool colour;
        const char* options;
    };
    // Default options, and toner save with density and brightness records.
    const Case cases[] = {{true, ""},
                          {false, ""},
                          {true, "TonerMode=2 QZColorDensityCyanHigh=+3 Brightness=+25"},
                          {false, "TonerMode=1 QZColorDensityBlackMid=-2"}};
    for (const Case& c : cases) {
        const bool colour = c.colour;
        SCOPED_TRACE(std::string(colour ? "colour " : "gray ") + c.options);
        // 72 points at 600 dpi: u = 600, W = 1024; 37 lines, so job 0 takes
        // one line more than the others.
        const cups_page_header_t header = PageHeader(72, 72, 600, colour, 37);
        const RasterPage page = NoisePage(header, colour ? 7 : 11);
        ExpectedRecords records;
        ExpectedRecordsFor(header, kPpd, c.options, &records);
        ASSERT_TRUE(records.ok);
        const auto lines = LibraryLines(page.lines, records.geometry, colour);
        g_lineBytes = records.geometry.width * (colour ? 3 : 1);

        Job job = RunRendered({page}, c.options, Override::Record);
        ASSERT_EQ(job.result.status, 0) << job.result.err;
        ASSERT_TRUE(job.stream.ok) << job.stream.error;
        ASSERT_EQ(job.stream.pages.size(), 1u);

        // Raster line i reaches job i mod 4 once, as its line i div 4, in order.
        const auto& calls = job.calls;
        ASSERT_EQ(calls.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            ASSERT_EQ(calls[k].size(), (37 - k + 3) / 4) << "job " << k;
            for (size_t j = 0; j < calls[k].size(); ++j) {
                EXPECT_EQ(calls[k][j].firstLine, static_cast<int>(j)) << "job " << k;
                EXPECT_EQ(calls[k][j].sum, Checksum(lines[4 * j + k].data(), g_lineBytes)) << "job " << k;
            }
        }

        const ReferencePage expected = RenderReference(records.settings, records.adjust, records.tonerSave, lines);
        ASSERT_TRUE(expected.ok) << expected.error;
        const auto planes = DecodedPlanes(job.stream.pages[0]);
        ASSERT_EQ(planes.size(), expected.planes.size());
        for (size_t p = 0; p < planes.size(); ++p) {
            // The conversion puts these mid-tones on C, M and Y only.
            if (!colour || p > 0) {
                EXPECT_GT(InkBytes(expected.planes[p]), 0u) << "plane " << p;
            }
            EXPECT_EQ(planes[p], expected.planes[p]) << "plane " << p;
        }
    }
}

TEST(PageRender, RotatedPageIsMirroredAndUpsideDown)
{
    // 61 points at 600 dpi: u = 508, W = 512, MirrorShift 193, n = 319.
    const cups_page_header_t header = PageHeader(61, 72, 600, true, 10);
    const RasterPage page = NoisePage(header, 3);
    ExpectedRecords records;
    ExpectedRecordsFor(header, kPpd, "ImageRotation=True", &records);
    ASSERT_TRUE(records.ok);
    ASSERT_EQ(records.geometry.width, 512u);
    ASSERT_EQ(records.geometry.mirrorShift, 193);
    const auto lines = LibraryLines(page.lines, records.geometry, true);
    std::vector<std::vector<uint8_t>> mirrored;
    const int n = 512 - 193;
    for (const auto& line : lines) {
        std::vector<uint8_t> m(512 * 3, 0xFF);
        for (int j = 0; j < n; ++j)
            memcpy(&m[3 * j], &line[3 * (n - j)], 3);
        mirrored.push_back(m);
    }
    const ReferencePage expected = RenderReference(records.settings, records.adjust, records.tonerSave, mirrored);
    ASSERT_TRUE(expected.ok) << expected.error;

    Job job = RunRendered({page}, "ImageRotation=True", Override::None);
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    ASSERT_EQ(job.stream.pages.size(), 1u);
    const auto planes = DecodedPlanes(job.stream.pages[0]);
    const size_t L = records.geometry.planeLine;
    ASSERT_EQ(planes.size(), 4u);
    for (size_t p = 0; p < 4; ++p) {
        ASSERT_EQ(planes[p].size(), 10 * L);
        // Page line r lands in row H - 1 - r.
        for (size_t r = 0; r < 10; ++r) {
            EXPECT_TRUE(std::equal(planes[p].begin() + (9 - r) * L, planes[p].begin() + (10 - r) * L,
                                   expected.planes[p].begin() + r * L))
                << "plane " << p << " line " << r;
        }
    }
}

TEST(PageRender, MirrorLineOfTheWorkedExample)
{
    // W = 5120 and MirrorShift 210 (Letter at 600 dpi): output pixel 0 is
    // input pixel 4910, output 4909 input 1, outputs 4910 to 5119 white.
    for (int bpp : {1, 3}) {
        std::vector<uint8_t> in(5120 * bpp);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<uint8_t>(i / bpp % 251 + (i % bpp) * 3);
        std::vector<uint8_t> out(5120 * bpp, 0x11);
        MirrorLine(in.data(), out.data(), 5120, 210, bpp);
        auto pixel = [&](const std::vector<uint8_t>& v, int x) {
            return std::vector<uint8_t>(v.begin() + x * bpp, v.begin() + (x + 1) * bpp);
        };
        EXPECT_EQ(pixel(out, 0), pixel(in, 4910)) << bpp;
        EXPECT_EQ(pixel(out, 4909), pixel(in, 1)) << bpp;
        EXPECT_EQ(pixel(out, 1000), pixel(in, 3910)) << bpp;
        for (int x = 4910; x < 5120; ++x)
            ASSERT_EQ(pixel(out, x), std::vector<uint8_t>(bpp, 0xFF)) << bpp << " " << x;
    }
    // n <= 0: all white; a negative shift reads white beyond the line.
    std::vector<uint8_t> in(512, 0), out(512, 0);
    MirrorLine(in.data(), out.data(), 512, 600, 1);
    EXPECT_EQ(out, std::vector<uint8_t>(512, 0xFF));
    MirrorLine(in.data(), out.data(), 512, -10, 1);
    for (int x = 0; x < 512; ++x)
        ASSERT_EQ(out[x], x <= 10 ? 0xFF : 0x00) << x;
}

TEST(PageRender, JobSettingsAndAdjustRecords)
{
    struct Case {
        const char* options;
        bool colour;
        unsigned dpi;
        uint32_t method;
        int32_t mediaI, mediaO, resolute;
        int32_t flag, brightness, balance[4];
    };
    const Case cases[] = {
        {"", true, 600, 0x44, 0, 1, 12, 0, 0, {0, 0, 0, 0}},
        {"IAM=Complementary GrayGuarantee=ON", true, 600, 0x2048, 0, 1, 12, 0, 0, {0, 0, 0, 0}},
        {"ImageType=Photo Screen=Gradation", true, 1200, 0x44, 1, 0x301, 24, 0, 0, {0, 0, 0, 0}},
        {"Brightness=+25", true, 600, 0x44, 0, 1, 12, 4, 25, {0, 0, 0, 0}},
        {"QZColorDensityCyanHigh=+3", true, 600, 0x44, 0, 1, 12, 8, 0, {0, 0x600, 0, 0}},
        {"QZColorDensityCyanHigh=+3", false, 600, 0x44, 0, 1, 12, 0, 0, {0, 0, 0, 0}},
        {"QZColorDensityBlackLow=-1 ImageType=Photo IAM=Complementary", false, 600, 0x44, 0, 1, 12, 8, 0,
         {3, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ExpectedRecords r;
        ExpectedRecordsFor(PageHeader(595, 842, c.dpi, c.colour, 8), kPpd, c.options, &r);
        ASSERT_TRUE(r.ok);
        const HTSettings& s = r.settings;
        EXPECT_EQ(s.HTMethod, c.method);
        EXPECT_EQ(s.HTWidth, static_cast<int32_t>(r.geometry.width));
        EXPECT_EQ(s.HTScaleX, 10000);
        EXPECT_EQ(s.HTScaleY, 10000);
        EXPECT_EQ(s.HTMediaI, c.mediaI);
        EXPECT_EQ(s.HTMediaO, c.mediaO);
        EXPECT_EQ(s.HTResolute, c.resolute);
        EXPECT_EQ(s.HTDescreen, 0);
        EXPECT_EQ(s.HTColorI, c.colour ? 2 : 1);
        EXPECT_EQ(s.HTColorO, c.colour ? 4 : 9);
        EXPECT_EQ(s.HTQualityX, 2);
        EXPECT_EQ(s.HTQualityY, 1);
        EXPECT_EQ(s.HTLevels, c.colour ? 2222 : 2);
        EXPECT_EQ(s.HTFormat, c.colour ? 2 : 0);
        ASSERT_NE(s.HTPath, nullptr);
        EXPECT_EQ(std::string(s.HTPath), LibraryRoot() + "/usr/share/cups/Velmora/dlut/jomvp3m");
        EXPECT_EQ(r.adjust.AdjustFlag, c.flag);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(r.adjust.AdjBrightness[k], c.brightness) << k;
            EXPECT_EQ(r.adjust.AdjBalanceCMYK[k], c.balance[k]) << k;
        }
    }
}

TEST(PageRender, JobsThatCannotBeSetUpEndTheFilter)
{
    struct Case {
        Override how;
        const char* message;
    };
    const Case cases[] = {
        {Override::FailCreate, "ERROR: Unable to build the imaging jobs of the page.\n"},
        {Override::FailInit, "ERROR: Unable to create the imaging jobs of the page.\n"},
    };
    for (const Case& c : cases) {
        const cups_page_header_t header = PageHeader(72, 72, 600, true, 8);
        Job job = RunRendered({NoisePage(header, 1), NoisePage(header, 2)}, "", c.how);
        EXPECT_EQ(job.result.status, 255);
        EXPECT_EQ(job.result.err, std::string("PAGE: 1 1\n") + c.message);
        EXPECT_EQ(job.result.out, "");  // no blank page is printed
    }
}

TEST(PageRender, KeepAliveRecordsFallOnlyBetweenRenderedPages)
{
    // The timer fires while lines are rendered and while planes are
    // compressed: records may come only between one page's end and the next
    // page's header, never inside a page.
    const cups_page_header_t header = PageHeader(72, 72, 600, true, 12);
    const std::vector<RasterPage> pages = {NoisePage(header, 1), NoisePage(header, 2), NoisePage(header, 3)};
    TempDir dir;
    TempDir input;
    WriteRaster(input.file("job.ras"), pages);
    RunSpec recipe;
    recipe.args = FilterArgs("");
    recipe.env = FilterEnv(dir, kPpd);
    recipe.stdinFile = input.file("job.ras");
    static PageContent real;
    RunResult result = RunInChild(recipe, dir, [&](int argc, char** argv) {
        static ImagingLibrary library;
        real = LibraryPageContent(&library);
        PageContent alarming = real;
        alarming.renderLine = [](void* self, int slot, const uint8_t* line, uint32_t n) {
            raise(SIGALRM);
            real.renderLine(self, slot, line, n);
        };
        alarming.compress = [](void* self, ZoslPageHeader* record, const uint8_t* planes[4], const char** error) {
            raise(SIGALRM);
            return real.compress(self, record, planes, error);
        };
        return RunFilter(argc, argv, alarming);
    });
    ASSERT_EQ(result.status, 0) << result.err;
    ZoslStream s = ParseZoslStream(result.out);
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(s.pages.size(), 3u);
    EXPECT_EQ(s.pages[0].keepAlivesBefore, 0);  // no job header yet
    EXPECT_GT(s.pages[1].keepAlivesBefore, 0);
    EXPECT_GT(s.pages[2].keepAlivesBefore, 0);
    EXPECT_EQ(s.keepAlivesAtEnd, 0);
    for (const ZoslPage& page : s.pages) {
        for (int p = 0; p < 4; ++p) {
            bool ok = false;
            PlaneBytes(page.planes[p], &ok);
            EXPECT_TRUE(ok) << p;
        }
    }
}

// The run form of the mirror against the per-pixel form: every width up to 70 and
// widths of real lines, every shift from beyond the left to beyond the right end,
// gray, RGB and a 4-byte pixel, output buffers of any alignment.
TEST(PageRender, MirrorLineRunsMatchThePerPixelForm)
{
    std::mt19937 rng(8);
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 70; ++w)
        widths.push_back(w);
    widths.insert(widths.end(), {255, 5100, 4961});
    for (const uint32_t w : widths)
        for (const int bpp : {1, 3, 4}) {
            std::vector<uint8_t> in(static_cast<size_t>(w) * bpp);
            for (auto& b : in)
                b = static_cast<uint8_t>(rng());
            const int32_t iw = static_cast<int32_t>(w);
            std::vector<int32_t> shifts = {-2 * iw, -iw - 1, -iw, -iw + 1, -17, -1, 0, 1, 15, 16, 17,
                                           iw - 1, iw, iw + 1, 2 * iw};
            for (int i = 0; i < 6; ++i)
                shifts.push_back(static_cast<int32_t>(rng() % (3 * w)) - iw);
            for (const int32_t shift : shifts) {
                const size_t offset = rng() % 16;
                std::vector<uint8_t> plain(static_cast<size_t>(w) * bpp + 32, 0x3C), runs = plain;
                zosl::MirrorLineScalar(in.data(), plain.data() + offset, w, shift, bpp);
                MirrorLine(in.data(), runs.data() + offset, w, shift, bpp);
                ASSERT_EQ(runs, plain) << "width " << w << " bpp " << bpp << " shift " << shift;
            }
        }
}

TEST(PageRender, CoderThreadsFollowTheRenderThreads)
{
    // Pages of several stripes whose height is no multiple of four, coded
    // while they are rendered (from the bottom up on a rotated page), and a
    // blank page between them that is skipped while its planes are coded.
    // The pages of 2603 rows are taller than twice the rows the planes keep
    // while they are coded, so every row slot is written three times.
    struct Case {
        bool colour;
        bool rotated;
        unsigned height;
    };
    const Case cases[] = {{true, false, 301}, {false, false, 301}, {true, true, 301},
                          {true, false, 2603}, {false, false, 2603}, {true, true, 2603}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.colour ? "colour" : "gray") + (c.rotated ? " rotated " : " ") +
                     std::to_string(c.height));
        const std::string options = std::string("QZSaveBlankSheet=True") + (c.rotated ? " ImageRotation=True" : "");
        const cups_page_header_t header = PageHeader(72, 72, 600, c.colour, c.height);
        const RasterPage first = NoisePage(header, 5);
        const RasterPage second = NoisePage(header, 9);
        Job job = RunRendered({first, WhitePage(PageHeader(72, 72, 600, c.colour, 200)), second}, options,
                              Override::None);
        ASSERT_EQ(job.result.status, 0) << job.result.err;
        ASSERT_TRUE(job.stream.ok) << job.stream.error;
        ASSERT_EQ(job.stream.pages.size(), 2u);

        ExpectedRecords records;
        ExpectedRecordsFor(header, kPpd, options, &records);
        ASSERT_TRUE(records.ok);
        const size_t L = records.geometry.planeLine;
        const int W = static_cast<int>(records.geometry.width);
        const int bpp = c.colour ? 3 : 1;
        const RasterPage* pages[2] = {&first, &second};
        for (int n = 0; n < 2; ++n) {
            auto lines = LibraryLines(pages[n]->lines, records.geometry, c.colour);
            if (c.rotated) {
                // Output pixel j is input pixel W - MirrorShift - j.
                const int m = W - records.geometry.mirrorShift;
                for (auto& line : lines) {
                    std::vector<uint8_t> mirrored(line.size(), 0xFF);
                    for (int j = 0; j < m && j < W; ++j)
                        memcpy(&mirrored[bpp * j], &line[bpp * (m - j)], bpp);
                    line = mirrored;
                }
            }
            const ReferencePage expected =
                RenderReference(records.settings, records.adjust, records.tonerSave, lines);
            ASSERT_TRUE(expected.ok) << expected.error;
            const auto planes = DecodedPlanes(job.stream.pages[n]);
            ASSERT_EQ(planes.size(), expected.planes.size());
            for (size_t p = 0; p < planes.size(); ++p) {
                ASSERT_EQ(planes[p].size(), c.height * L) << "page " << n << " plane " << p;
                for (size_t r = 0; r < c.height; ++r) {
                    const size_t row = c.rotated ? c.height - 1 - r : r;
                    ASSERT_TRUE(std::equal(planes[p].begin() + row * L, planes[p].begin() + (row + 1) * L,
                                           expected.planes[p].begin() + r * L))
                        << "page " << n << " plane " << p << " line " << r;
                }
            }
        }
    }
}

TEST(PageRender, LinesTheLibraryLosesComeOutWhiteWithoutHoldingUpTheRenderThreads)
{
    // The first job loses 400 of its lines, far more rows than the planes
    // keep while they are coded: the page still comes out, its other three
    // jobs' rows and the first job's rows before the loss as rendered, and
    // the rows of the lost lines white but for the few a job may hold.
    const cups_page_header_t header = PageHeader(72, 72, 600, true, 2603);
    const RasterPage page = NoisePage(header, 21);
    Job job = RunRendered({page}, "", Override::LoseLines);
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    ASSERT_EQ(job.stream.pages.size(), 1u);

    ExpectedRecords records;
    const ReferencePage expected = ColourReference(header, page.lines, &records);
    ASSERT_TRUE(expected.ok) << expected.error;
    const size_t L = records.geometry.planeLine;
    const auto planes = DecodedPlanes(job.stream.pages[0]);
    ASSERT_EQ(planes.size(), expected.planes.size());
    size_t whiteRows = 0;
    for (size_t p = 0; p < planes.size(); ++p) {
        ASSERT_EQ(planes[p].size(), 2603 * L);
        for (size_t r = 0; r < 2603; ++r) {
            const auto got = planes[p].begin() + r * L;
            const bool asRendered = std::equal(got, got + L, expected.planes[p].begin() + r * L);
            if (r % 4 != 0 || r < 400) {
                ASSERT_TRUE(asRendered) << "plane " << p << " row " << r;
                continue;
            }
            whiteRows += std::all_of(got, got + L, [](uint8_t b) { return b == 0; });
        }
    }
    EXPECT_GE(whiteRows, planes.size() * (400 - 64));
}

TEST(PageRender, ShortRasterLinesAfterAFullPageArePaddedWhite)
{
    // The line buffers are kept from page to page: a page whose raster
    // lines are shorter than its width, after a page whose lines fill it,
    // must see white beyond its raster, not what the first page left there.
    const cups_page_header_t full = PageHeader(72, 72, 600, true, 40);
    cups_page_header_t narrow = full;
    narrow.cupsWidth = full.cupsWidth / 3;
    narrow.cupsBytesPerLine = narrow.cupsWidth * 3;
    const RasterPage first = NoisePage(full, 4);
    const RasterPage second = NoisePage(narrow, 8);
    Job job = RunRendered({first, second}, "", Override::None);
    ASSERT_EQ(job.result.status, 0) << job.result.err;
    ASSERT_TRUE(job.stream.ok) << job.stream.error;
    ASSERT_EQ(job.stream.pages.size(), 2u);

    ExpectedRecords records;
    const ReferencePage expected = ColourReference(narrow, second.lines, &records);
    ASSERT_TRUE(expected.ok) << expected.error;
    ASSERT_GT(records.geometry.width * 3u, narrow.cupsBytesPerLine);
    EXPECT_EQ(DecodedPlanes(job.stream.pages[1]), expected.planes);
}
