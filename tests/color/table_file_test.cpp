// DLUT table files: names and directories, the choice of image and graphic
// tables, level orders, grid sizes, built-in fallbacks, damaged files, the
// under-colour removal switch, 1D tables and the trilinear lookup.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>

#include "color_test_util.h"

using namespace jomvptest;

namespace {

class TableFile : public ColorJobTest {
protected:
    // K of an image pixel and of a graphic pixel of the given gray level.
    std::pair<int, int> Markers(int job, int level = 127)
    {
        Bytes px = {uint8_t(level), uint8_t(level), uint8_t(level), uint8_t(level), uint8_t(level), uint8_t(level)};
        Bytes tags = {KMV_TAG_IMAGE, KMV_TAG_TEXT};
        SourceInfo* s = KmvJob(job);
        s->leftPixel = 0;
        s->rightPixel = 1;
        RunConverter(job, DEFRGB2CMYK, px, tags);
        const Bytes c = Conv(job, 8);
        return {c[3], c[7]};
    }

    static std::vector<Bytes> Marked(int n, int g = 17, bool descending = true)
    {
        std::vector<Bytes> t;
        for (int i = 0; i < n; ++i)
            t.push_back(MarkedCmyk(g, descending, static_cast<uint8_t>(10 + i)));
        return t;
    }

};

} // namespace

TEST_F(TableFile, CombinedFileTablesByImageTypeAndTonerSave)
{
    WriteFile(Combined(), Dlut(Marked(17)));
    struct Case {
        int mediaI, tonerSave, image, graphic;
    } cases[] = {
        {0, 0, 6, 3}, {1, 0, 7, 4}, {2, 0, 9, 9}, {3, 0, 8, 5}, {4, 0, 10, 10}, {7, 0, 6, 3},
        {1, 1, 14, 11}, {3, 2, 15, 12}, {0, 3, 16, 13}, {4, 2, 15, 12},
    };
    for (const Case& c : cases) {
        tree_.ClearLogs();
        JobSpec recipe;
        recipe.mediaI = c.mediaI;
        const int job = Load(recipe, c.tonerSave);
        EXPECT_EQ(Markers(job), std::make_pair(10 + c.image, 10 + c.graphic))
            << "mediaI " << c.mediaI << " toner save " << c.tonerSave;
        const std::string log = tree_.Log();
        EXPECT_TRUE(LogHasInt(log, "Image DLUT", c.image)) << log;
        EXPECT_TRUE(LogHasInt(log, "Graphic DLUT", c.graphic)) << log;
        EXPECT_TRUE(LogHasStr(log, "FileNameLUT", Combined())) << log;
        UpdateHaldenTonerSave(job, 4);
    }
}

// A table file is read once for the jobs that follow while it stays the same.
// Rewritten in place with as many bytes and its modification time put back, it
// is read again; removed, it gives the built-in tables. (A file changed in the
// last seconds is never kept, so this one is left to settle first; the suites
// that rewrite a file from one job to the next rely on that.)
TEST_F(TableFile, KeptTableFileIsReadAgainWhenItChanges)
{
    WriteFile(Combined(), Dlut(Marked(17)));
    struct stat first;
    ASSERT_EQ(stat(Combined().c_str(), &first), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    JobSpec recipe;
    recipe.mediaI = 1; // tables 7 and 4
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Markers(Load(recipe)), std::make_pair(17, 14)) << i;

    std::vector<Bytes> other;
    for (int i = 0; i < 17; ++i)
        other.push_back(MarkedCmyk(17, true, static_cast<uint8_t>(100 + i)));
    WriteFile(Combined(), Dlut(other));
    const timespec times[2] = {first.st_atim, first.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, Combined().c_str(), times, 0), 0);
    struct stat second;
    ASSERT_EQ(stat(Combined().c_str(), &second), 0);
    ASSERT_EQ(second.st_size, first.st_size);
    ASSERT_EQ(second.st_ino, first.st_ino);
    ASSERT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    EXPECT_EQ(Markers(Load(recipe)), std::make_pair(107, 104));

    ASSERT_EQ(unlink(Combined().c_str()), 0);
    tree_.ClearLogs();
    const int job = Load(recipe);
    EXPECT_EQ(Markers(job), std::make_pair(0, 0));
    const uint8_t black[4] = {255, 255, 255, 0};
    EXPECT_EQ(0, std::memcmp(TableOf(job)->imageBlack, black, 4));
    EXPECT_TRUE(LogHasStr(tree_.Log(), "FileNameLUT", "Lut Not Exit"));
    EXPECT_TRUE(LogHasInt(tree_.Log(), "CMYK 3DLUT=", 7));
}

// Jobs loading their tables from one kept file at once, on threads, each get
// their own tables whole.
TEST_F(TableFile, JobsOnThreadsLoadTheirTablesFromOneKeptFile)
{
    WriteFile(Combined(), Dlut(Marked(17)));
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    struct Case {
        int mediaI, image, graphic;
    } cases[] = {{0, 6, 3}, {1, 7, 4}, {3, 8, 5}, {4, 10, 10}};
    constexpr int kJobs = 8;
    int jobs[kJobs];
    for (int k = 0; k < kJobs; ++k) {
        JobSpec recipe;
        recipe.mediaI = cases[k % 4].mediaI;
        jobs[k] = Load(recipe);
    }
    const std::string name = Combined();
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> threads;
        int sizes[kJobs] = {};
        for (int k = 0; k < kJobs; ++k)
            threads.emplace_back([&, k] { sizes[k] = Initial3DLUT(name.c_str(), KMV_TABLE_TETRA, cases[k % 4].mediaI, jobs[k]); });
        for (std::thread& t : threads)
            t.join();
        for (int k = 0; k < kJobs; ++k) {
            ASSERT_EQ(sizes[k], 19652) << k;
            const Case& c = cases[k % 4];
            ASSERT_EQ(Markers(jobs[k]), std::make_pair(10 + c.image, 10 + c.graphic)) << "job " << k << " round " << round;
        }
    }
}

TEST_F(TableFile, OutOfRangeIndexMeansTableZero)
{
    WriteFile(Combined(), Dlut(Marked(8)));
    JobSpec recipe;
    recipe.mediaI = 1;
    EXPECT_EQ(Markers(Load(recipe)), std::make_pair(17, 14)); // tables 7 and 4
    tree_.ClearLogs();
    recipe.mediaI = 2;
    EXPECT_EQ(Markers(Load(recipe)), std::make_pair(10, 10)); // table 9 of 8: table 0 serves both
    EXPECT_TRUE(LogHasInt(tree_.Log(), "TableNum", 8));
}

TEST_F(TableFile, SettingsFileColorTableOverridesTheChoice)
{
    WriteFile(Combined(), Dlut(Marked(17)));
    tree_.Settings("ColorTable:1\n");
    struct Case {
        int mediaI, image, graphic;
    } cases[] = {{1, 1, 0}, {2, 9, 9}, {3, 1, 2}, {4, 10, 10}, {0, 0, 0}, {6, 0, 0}};
    for (const Case& c : cases) {
        tree_.ClearLogs();
        JobSpec recipe;
        recipe.mediaI = c.mediaI;
        const int job = Load(recipe, 2); // the setting wins over toner save
        // Off the diagonal, so the under-colour removal of the graphic table does not show.
        Bytes px = {200, 60, 90, 200, 60, 90};
        Bytes tags = {KMV_TAG_IMAGE, KMV_TAG_GRAPHIC};
        RunConverter(job, DEFRGB2CMYK, px, tags);
        const Bytes out = Conv(job, 8);
        EXPECT_EQ(out[3], 10 + c.image) << c.mediaI;
        EXPECT_EQ(out[7], 10 + c.graphic) << c.mediaI;
        EXPECT_TRUE(LogHasStr(tree_.Log(), "TempSetting", "Update Color by Setting"));
        EXPECT_NE(tree_.TrcLog().find("Update Color by Setting"), std::string::npos);
        EXPECT_TRUE(LogHasStr(tree_.Log(), "TempSetting", "Enable UCR by Setting"));
        UpdateHaldenTonerSave(job, 4);
    }
}

// Making a job and building its chain each look the library's files up once
// for all their stages; a settings file written in between, or between two
// jobs, is read by the build that follows.
TEST_F(TableFile, SettingsFileWrittenBeforeABuildIsReadByIt)
{
    WriteFile(Combined(), Dlut(Marked(17)));
    path_ = Path();
    JobSpec recipe;
    recipe.mediaI = 3;
    recipe.path = path_.c_str();
    auto built = [&] {
        const int job = NewJob(recipe);
        EXPECT_GE(job, 0);
        jobs_.push_back(job);
        return job;
    };
    auto tables = [&](int job) {
        EXPECT_EQ(CreateKMVCMS(job), job);
        Bytes px = {200, 60, 90, 200, 60, 90};
        Bytes tags = {KMV_TAG_IMAGE, KMV_TAG_GRAPHIC};
        RunConverter(job, DEFRGB2CMYK, px, tags);
        const Bytes out = Conv(job, 8);
        return std::make_pair(int(out[3]), int(out[7]));
    };
    EXPECT_EQ(tables(built()), std::make_pair(18, 15)); // tables 8 and 5
    const int job = built();
    tree_.Settings("ColorTable:1\n");
    EXPECT_EQ(tables(job), std::make_pair(11, 12)); // the setting's tables 1 and 2
    tree_.Settings("ColorTable:0\n");
    EXPECT_EQ(tables(built()), std::make_pair(18, 15)); // the next job's: off again
}

TEST_F(TableFile, UnderColourRemovalOfTheGraphicTable)
{
    WriteFile(Combined(), Dlut(Marked(17)));
    tree_.Settings("ColorTable:3\n");
    JobSpec recipe;
    recipe.mediaI = 0;
    LutTable* t = TableOf(Load(recipe));
    ASSERT_NE(t, nullptr);
    const uint8_t* graphic = LutData(t) + t->tableBytes;
    for (int n = 0; n < 17; ++n) {
        const uint8_t* e = graphic + 4 * ((n * 17 + n) * 17 + n);
        const int level = 16 * n > 255 ? 255 : 16 * n;
        EXPECT_EQ(e[0] + e[1] + e[2], 0) << n;
        EXPECT_EQ(e[3], ucrKCurve[255 - level]) << n;
    }
    EXPECT_EQ(0, std::memcmp(t->graphicBlack, graphic + t->tableBytes - 4, 4));
    EXPECT_EQ(LutData(t)[3], 10) << "the image table is untouched";

    // Image type 1: only the graphic entry for black becomes pure K.
    recipe.mediaI = 1;
    t = TableOf(Load(recipe));
    graphic = LutData(t) + t->tableBytes;
    const uint8_t pureK[4] = {0, 0, 0, 255};
    EXPECT_EQ(0, std::memcmp(graphic + t->tableBytes - 4, pureK, 4));
    EXPECT_EQ(0, std::memcmp(t->graphicBlack, pureK, 4));
    EXPECT_EQ(graphic[4 * ((8 * 17 + 8) * 17 + 8) + 3], 10) << "the diagonal keeps its K (graphic table 0)";
}

TEST_F(TableFile, MediaNamedFileComesBeforeTheCombinedFile)
{
    WriteFile(Combined(), Dlut(Marked(17)));
    std::vector<Bytes> plain = {MarkedCmyk(17, true, 50)};
    WriteFile(tree_.Data() + "Plain.LUT", Dlut(plain));
    std::vector<Bytes> photo = {MarkedCmyk(17, true, 60)};
    WriteFile(tree_.Data() + "Photo.LUT", Dlut(photo));
    JobSpec recipe;
    recipe.mediaI = 1; // the selector becomes 0 when a media-named file exists
    recipe.mediaO = 1;
    EXPECT_EQ(Markers(Load(recipe)), std::make_pair(50, 50));
    recipe.mediaO = 3;
    EXPECT_EQ(Markers(Load(recipe)), std::make_pair(60, 60));
    EXPECT_TRUE(LogHasStr(tree_.Log(), "FileNameLUT", tree_.Data() + "Photo.LUT"));
    recipe.mediaO = 2; // no "Coated.LUT": the combined file with selector = image type
    EXPECT_EQ(Markers(Load(recipe)), std::make_pair(17, 14));
}

TEST_F(TableFile, LibraryDirectoryUnderTheRootIsTheLastPlace)
{
    WriteFile(tree_.UsrLib() + "jomvp3mlut.dat", Dlut(Marked(17)));
    JobSpec recipe;
    recipe.mediaI = 3;
    EXPECT_EQ(Markers(Load(recipe)), std::make_pair(18, 15));
    EXPECT_TRUE(LogHasStr(tree_.Log(), "FileNameLUT", tree_.UsrLib() + "jomvp3mlut.dat"));
}

TEST_F(TableFile, NoFileGivesTheComplementRamp)
{
    JobSpec recipe;
    recipe.mediaI = 1;
    const int job = Load(recipe);
    LutTable* t = TableOf(job);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->gridPoints, 17u);
    const uint8_t black[4] = {255, 255, 255, 0};
    EXPECT_EQ(0, std::memcmp(t->imageBlack, black, 4));
    EXPECT_EQ(0, std::memcmp(t->graphicBlack, black, 4));
    EXPECT_TRUE(LogHasInt(tree_.Log(), "CMYK 3DLUT=", 7));
    EXPECT_TRUE(LogHasStr(tree_.Log(), "FileNameLUT", "Lut Not Exit"));
    // C = M = Y fall as the level rises, no black; both tables alike.
    int last = 256;
    for (int v = 1; v < 255; ++v) {
        const auto k = Markers(job, v);
        EXPECT_EQ(k, std::make_pair(0, 0));
        const int c = Conv(job, 4)[0];
        EXPECT_LE(c, last) << v;
        EXPECT_NEAR(c, 255 - v, 2) << v;
        EXPECT_EQ(Conv(job, 8)[4], c);
        last = c;
    }
}

// A table file that is refused must not hand its level order to the
// built-in ramp: the ramp read in ascending order would print black as white.
TEST_F(TableFile, RejectedFileLevelOrderDoesNotReachTheFallback)
{
    std::vector<Bytes> bad = {MarkedCmyk(17, false, 200)}; // ascending first node
    bad[0].resize(bad[0].size() + 4);
    WriteFile(Combined(), Dlut(bad));
    const int job = Load(JobSpec{});
    Bytes px = {0, 0, 0, 64, 64, 64};
    Bytes tags = {KMV_TAG_IMAGE, KMV_TAG_IMAGE};
    RunConverter(job, DEFRGB2CMYK, px, tags);
    const Bytes out = Conv(job, 8);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes({255, 255, 255, 0}));
    EXPECT_NEAR(out[4], 191, 2);
    EXPECT_TRUE(LogHasInt(tree_.Log(), "CMYK 3DLUT=", 6));
}

TEST_F(TableFile, DamagedFilesCountAsMissing)
{
    const Bytes good = Dlut(Marked(8));
    std::vector<Bytes> damaged;
    Bytes huge = good;
    Put32(huge, 24, 0x40000000u); // a directory far beyond the file
    damaged.push_back(huge);
    damaged.push_back(Bytes(good.begin(), good.begin() + 26)); // no complete count
    damaged.push_back(Bytes(good.begin(), good.end() - 100));   // last table (7) cut short
    Bytes offset = good;
    Put32(offset, 28 + 4 * 2, 0x7FFFFFF0u); // end of table 2 (start of 3) beyond the file
    damaged.push_back(offset);
    Bytes backwards = good;
    Put32(backwards, 28, 10); // table 0 ends before it starts
    damaged.push_back(backwards);
    Bytes unequal = Dlut({MarkedCmyk(17, true, 10), MarkedCmyk(9, true, 11), MarkedCmyk(9, true, 12),
                          MarkedCmyk(9, true, 13), MarkedCmyk(17, true, 14)});
    damaged.push_back(unequal); // 19652-byte image table with a 2916-byte graphic table
    for (size_t i = 0; i < damaged.size(); ++i) {
        tree_.ClearLogs();
        WriteFile(Combined(), damaged[i]);
        // The image type that makes each damaged part the one asked for: 3 asks for
        // tables 8 and 5 (table 0 and 5), 1 for 7 and 4, 7 and 9 for 6 and 3.
        const int mediaI[] = {3, 3, 1, 7, 3, 9};
        JobSpec recipe;
        recipe.mediaI = mediaI[i];
        const int job = Load(recipe);
        LutTable* t = TableOf(job);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->gridPoints, 17u) << i;
        EXPECT_EQ(t->imageBlack[0], 255) << i;
        EXPECT_EQ(t->imageBlack[3], 0) << i;
        EXPECT_EQ(Markers(job), std::make_pair(0, 0)) << i;
        EXPECT_NE(tree_.Log().find("CMYK 3DLUT="), std::string::npos) << i;
    }
}

TEST_F(TableFile, NinePointGridAndAscendingOrder)
{
    WriteFile(Combined(), Dlut(Marked(17, 9, true)));
    JobSpec recipe;
    recipe.mediaI = 4;
    int job = Load(recipe);
    EXPECT_EQ(TableOf(job)->gridPoints, 9u);
    EXPECT_EQ(TableOf(job)->gridStep, 32u);
    EXPECT_EQ(Markers(job, 127), std::make_pair(20, 20)); // node 4 of the descending 9-point grid

    // Ascending: the first node is the entry for black.
    WriteFile(Combined(), Dlut(Marked(17, 17, false)));
    recipe.mediaI = 1;
    job = Load(recipe);
    LutTable* t = TableOf(job);
    EXPECT_EQ(t->level[0].rBase, 0u);
    const uint8_t first[4] = {255, 255, 255, 17};
    EXPECT_EQ(0, std::memcmp(t->imageBlack, first, 4));
    Bytes px = {64, 64, 64, 64, 128, 192};
    Bytes tags = {KMV_TAG_IMAGE, KMV_TAG_GRAPHIC};
    RunConverter(job, DEFRGB2CMYK, px, tags);
    EXPECT_EQ(Conv(job, 8), Bytes({191, 191, 191, 17, 191, 127, 63, 14}));
}

TEST_F(TableFile, RgbOutputReadsTheSelectorTableOrSolvane)
{
    auto rgb = [](uint8_t marker) {
        return Table3D(17, true, [marker](int r, int g, int b, uint8_t* o) {
            o[0] = static_cast<uint8_t>(r), o[1] = static_cast<uint8_t>(g), o[2] = static_cast<uint8_t>(b / 2), o[3] = marker;
        });
    };
    WriteFile(Combined(), Dlut({rgb(1), rgb(2), rgb(3)}));
    JobSpec recipe;
    recipe.out = KMV_COLOR_RGB;
    recipe.mediaI = 2;
    int job = Load(recipe);
    LutTable* t = TableOf(job);
    EXPECT_EQ(LutData(t)[3], 3) << "image index = selector";
    EXPECT_EQ(t->level[0].rBase, 15u * 4 * 289) << "white first node: descending";
    Bytes px = {127, 127, 127};
    Bytes tags = {KMV_TAG_GRAPHIC};
    RunConverter(job, DEFRGB2RGB, px, tags);
    EXPECT_EQ(Bytes(KmvJob(job)->pixelLine, KmvJob(job)->pixelLine + 3), Bytes({127, 127, 63}));

    unlink(Combined().c_str());
    tree_.ClearLogs();
    job = Load(recipe);
    t = TableOf(job);
    for (int i = 0; i < 4913; ++i)
        ASSERT_EQ(0, std::memcmp(LutData(t) + 4 * i, Solvane3DTable + 3 * i, 3));
    EXPECT_TRUE(LogHasInt(tree_.Log(), "RGB 3DLUT=", 2));
    RunConverter(job, DEFRGB2RGB, px, tags);
    EXPECT_EQ(Bytes(KmvJob(job)->pixelLine, KmvJob(job)->pixelLine + 3), Bytes({127, 127, 127}));
}

TEST_F(TableFile, OneDimensionalTables)
{
    const int job = Load(JobSpec{});
    const std::string gamma = tree_.Data() + "Gamma.LUT";
    auto entries = [](int n, int salt) {
        Bytes b(4 * n);
        for (int i = 0; i < 4 * n; ++i)
            b[i] = static_cast<uint8_t>(i / 4 + salt * (i % 4));
        return b;
    };
    struct Case {
        std::vector<Bytes> tables;
        int selector;
        int size;
        std::function<int(int i, int c)> expect;
    } cases[] = {
        {{entries(256, 1)}, 0, 1024, [](int i, int c) { return (i + c) & 255; }},
        {{entries(512, 1)}, 0, 2048, [](int i, int c) { return (2 * i + c) & 255; }},
        {{entries(100, 1)}, 0, 400, [](int i, int) { return i; }},
        {{entries(256, 1), entries(256, 2)}, 1, 1024, [](int i, int c) { return (i + 2 * c) & 255; }},
        {{entries(256, 1), entries(256, 2)}, 5, 1024, [](int i, int c) { return (i + c) & 255; }},
    };
    for (const Case& c : cases) {
        WriteFile(gamma, Dlut(c.tables));
        EXPECT_EQ(Initial1DLUT(gamma.c_str(), 8, c.selector, job), c.size);
        const uint8_t* t = static_cast<const uint8_t*>(KmvJob(job)->colorConvertRec->table);
        for (int i = 0; i < 256; ++i)
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_EQ(t[4 * i + ch], c.expect(i, ch)) << c.size << " entry " << i;
    }
    Bytes damaged = Dlut({entries(256, 1)});
    Put32(damaged, 28, 0x7FFFFFFFu); // table 0 ends far beyond the file
    WriteFile(gamma, damaged);
    EXPECT_EQ(Initial1DLUT(gamma.c_str(), 8, 0, job), 0);
    EXPECT_EQ(static_cast<const uint8_t*>(KmvJob(job)->colorConvertRec->table)[4 * 9 + 1], 9);
    EXPECT_EQ(Initial1DLUT((tree_.Data() + "none").c_str(), 8, 0, job), 0);
    const uint8_t* t = static_cast<const uint8_t*>(KmvJob(job)->colorConvertRec->table);
    EXPECT_EQ(t[4 * 77 + 2], 77);
}

TEST_F(TableFile, SixteenBitOneDimensionalTables)
{
    JobSpec recipe;
    recipe.in = recipe.out = KMV_COLOR_RGB16;
    const int job = Load(recipe);
    const std::string gamma = tree_.Data() + "Gamma.LUT";
    Bytes full(524288);
    for (size_t i = 0; i < full.size() / 2; ++i) {
        const uint16_t v = static_cast<uint16_t>(65535 - i / 4);
        std::memcpy(&full[2 * i], &v, 2);
    }
    WriteFile(gamma, Dlut({full}));
    EXPECT_EQ(Initial1DLUT(gamma.c_str(), 8, 0, job), 524288);
    const uint16_t* t = KmvJob(job)->colorConvertRec->table16;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[4 * 1000 + 3], 65535 - 1000);
    WriteFile(gamma, Dlut({Bytes(1024, 9)}));
    EXPECT_EQ(Initial1DLUT(gamma.c_str(), 8, 0, job), 1024);
    t = KmvJob(job)->colorConvertRec->table16;
    EXPECT_EQ(t[4 * 40000 + 1], 40000);
}

TEST_F(TableFile, TrilinearLookupInTheTablesOwnOrder)
{
    auto smooth = [](bool desc) {
        return Table3D(17, desc, [](int r, int g, int b, uint8_t* o) {
            o[0] = static_cast<uint8_t>(255 - r), o[1] = static_cast<uint8_t>((g * g) / 255);
            o[2] = static_cast<uint8_t>(b), o[3] = static_cast<uint8_t>((r + b) / 2);
        });
    };
    std::mt19937 rng(5);
    for (int desc = 0; desc < 2; ++desc) {
        Bytes img = smooth(desc);
        if (desc) // the reader calls CMYK tables with a light first node ascending
            img[0] = img[1] = img[2] = img[3] = 0;
        else
            img[0] = img[1] = img[2] = img[3] = 255;
        WriteFile(Combined(), Dlut({img}));
        const int job = Load(JobSpec{});
        LutTable* t = TableOf(job);
        ASSERT_EQ(t->level[0].rBase != 0, desc == 1);
        const uint8_t* nodes = LutData(t);
        for (int n = 0; n < 3000; ++n) {
            const int r = rng() & 255, g = rng() & 255, b = rng() & 255;
            uint8_t out[4];
            const uint8_t tag = KMV_TAG_IMAGE;
            LUTCubicCMYK(r, g, b, out, &tag, job);
            auto pos = [&](int v) { return (desc ? 255 - v : v) / 16.0; };
            const double p[3] = {pos(r), pos(g), pos(b)};
            const int i0 = int(p[0]), j0 = int(p[1]), k0 = int(p[2]);
            const double fr = p[0] - i0, fg = p[1] - j0, fb = p[2] - k0;
            for (int c = 0; c < 4; ++c) {
                double m = 0;
                for (int corner = 0; corner < 8; ++corner) {
                    const int i = i0 + ((corner >> 2) & 1), j = j0 + ((corner >> 1) & 1), k = k0 + (corner & 1);
                    const double w = ((corner & 4) ? fr : 1 - fr) * ((corner & 2) ? fg : 1 - fg) * ((corner & 1) ? fb : 1 - fb);
                    m += w * nodes[4 * ((i * 17 + j) * 17 + k) + c];
                }
                ASSERT_EQ(out[c], std::floor(m + 1e-9)) << r << "," << g << "," << b << " c" << c << " desc " << desc;
            }
        }
    }
}

// The job's stage record may hold a 1D table instead of a 3D one; the lookup and the
// under-colour removal must not read it as a LutTable.
TEST_F(TableFile, LookupAndUcrLeaveOneDimensionalTablesAlone)
{
    tree_.Settings("ColorTable:1\n"); // under-colour removal on: it writes when it runs
    const std::string gamma = tree_.Data() + "Gamma.LUT";
    struct Case {
        uint8_t in;
        size_t bytes; // the 1D table of the job
    } cases[] = {{KMV_COLOR_RGB, 1024}, {KMV_COLOR_RGB16, 524288}};
    for (const Case& c : cases) {
        JobSpec recipe;
        recipe.in = recipe.out = c.in;
        const int job = Load(recipe);
        WriteFile(gamma, Dlut({Bytes(1024, 200)}));
        ASSERT_EQ(Initial1DLUT(gamma.c_str(), 8, 0, job), 1024);
        auto* table = static_cast<uint8_t*>(KmvJob(job)->colorConvertRec->table);
        const Bytes before(table, table + c.bytes);
        for (const uint8_t tag : {uint8_t(KMV_TAG_IMAGE), uint8_t(KMV_TAG_TEXT)}) {
            uint8_t out[4] = {1, 2, 3, 4};
            LUTCubicCMYK(40, 90, 200, out, &tag, job);
            EXPECT_EQ(Bytes(out, out + 4), Bytes(4, 0)) << c.bytes << " tag " << int(tag);
        }
        tree_.ClearLogs();
        UpdateCMYKUcr(reinterpret_cast<LutTable*>(table), 0, 1);
        EXPECT_EQ(Bytes(table, table + c.bytes), before) << c.bytes;
        EXPECT_TRUE(LogHasStr(tree_.Log(), "UpdateCMYKUcr", "not a loaded CMYK table")) << tree_.Log();
    }
}

// A single-table record (RGB output) has no graphic table for the removal to change.
TEST_F(TableFile, UcrRefusesASingleTableRecord)
{
    tree_.Settings("ColorTable:1\n");
    JobSpec recipe;
    recipe.out = KMV_COLOR_RGB;
    LutTable* t = TableOf(Load(recipe));
    ASSERT_NE(t, nullptr);
    const size_t bytes = t->dataOffset + t->tableBytes; // header, levels, weights, one table
    const Bytes before(reinterpret_cast<uint8_t*>(t), reinterpret_cast<uint8_t*>(t) + bytes);
    UpdateCMYKUcr(t, 0, 1);
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(t), reinterpret_cast<uint8_t*>(t) + bytes), before);
}

// The host may run the removal itself on its job's CMYK table.
TEST_F(TableFile, UcrCalledByTheHostOnTheJobsCmykTable)
{
    WriteFile(Combined(), Dlut(Marked(17)));
    const int job = Load(JobSpec{});
    LutTable* t = TableOf(job);
    ASSERT_NE(t, nullptr);
    uint8_t* graphic = LutData(t) + t->tableBytes;
    std::memset(graphic, 77, t->tableBytes);
    tree_.Settings("ColorTable:3\n");
    UpdateCMYKUcr(t, 0, 0); // ascending: node n of the diagonal stands for level 16n
    for (int n = 0; n < 17; ++n) {
        const uint8_t* e = graphic + 4 * ((n * 17 + n) * 17 + n);
        EXPECT_EQ(Bytes(e, e + 4), Bytes({0, 0, 0, ucrKCurve[16 * n > 255 ? 255 : 16 * n]})) << n;
    }
    EXPECT_EQ(Bytes(t->graphicBlack, t->graphicBlack + 4), Bytes({0, 0, 0, 255})); // node 0
    EXPECT_EQ(graphic[4], 77) << "off the diagonal nothing changes";
}

// Loading a 3D table over a 16-bit 1D table leaves no 16-bit table behind: it was freed.
TEST_F(TableFile, ThreeDimensionalTableReplacesTheSixteenBitTable)
{
    JobSpec recipe;
    recipe.in = recipe.out = KMV_COLOR_RGB16;
    const int job = Load(recipe);
    ASSERT_GE(Initial1DLUT((tree_.Data() + "none").c_str(), 8, 0, job), 0);
    ASSERT_NE(KmvJob(job)->colorConvertRec->table16, nullptr);
    ASSERT_EQ(Initial3DLUT((tree_.Data() + "none").c_str(), KMV_TABLE_TRILINEAR, 0, job), 19652);
    EXPECT_EQ(KmvJob(job)->colorConvertRec->table16, nullptr);
    EXPECT_EQ(TableOf(job)->gridPoints, 17u);
}
