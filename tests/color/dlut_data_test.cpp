// The driver's generated colour-table file: the library loads every table of
// it without falling back, black prints on K, neutral greys mostly on K,
// white takes no ink, primaries keep their inks, toner save takes less ink,
// the total ink stays bounded, and a job screened with the file in place
// still gets the built-in screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "color_test_util.h"
#include "core_env.h"
#include "kmv_halftone.h"

using namespace jomvptest;

namespace {

using Cmyk = std::array<int, 4>;

// 17 grid points on three axes with four ink bytes a node: 17 * 17 * 17 * 4 = 19652.
constexpr uint32_t kTableBytes = 19652;
// The limit applies to the sum of the four ink bytes, where 255 is 100% of one ink: 2.8 * 255 =
// 714.
constexpr int kInkLimit = 714; // 280%

std::string Generated(const std::string& model)
{
    return std::string(JOMVP_BUILD_DIR) + "/share/cups/Velmora/dlut/" + model + "lut.dat";
}

Bytes ReadBytes(const std::string& path)
{
    const std::string s = ReadFile(path);
    return Bytes(s.begin(), s.end());
}

// Reads a little-endian 32-bit value. The top byte is widened to unsigned first, because a byte of
// 128 or more shifted left by 24 does not fit a signed int. There is no bounds check, so the
// caller must know that at + 3 lies inside the file.
uint32_t Word(const Bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// Table i of a DLUT file (its bytes as they are in the file).
const uint8_t* FileTable(const Bytes& f, int i)
{
    // The word at 24 is the table count n, and n end offsets follow from 28. Table 0 starts right
    // behind that directory, at 28 + 4 * 17 = 96. A later table i starts where table i - 1 ends,
    // and that end is stored at 28 + 4 * (i - 1), which is 24 + 4 * i.
    const uint32_t n = Word(f, 24);
    return f.data() + (i == 0 ? 28 + 4 * n : Word(f, 24 + 4 * i));
}

int Sum(const uint8_t* e) { return e[0] + e[1] + e[2] + e[3]; }

class DlutData : public ColorJobTest {
protected:
    // The file has to be in place before a test loads a job, as the tables are read while the job
    // is set up.
    void SetUp() override { WriteFile(Combined(), ReadBytes(Generated("jomvp3m"))); }

    // A colour job of the driver's kind (table family through the default formulas).
    int Driver(int mediaI, int tonerSave = 0)
    {
        JobSpec recipe;
        // As wide as the longest line Convert sends, so a full chunk of 256 pixels fits the job.
        recipe.width = 256;
        recipe.mediaI = mediaI;
        return Load(recipe, tonerSave);
    }

    // Converts pixels of one tag through DEFRGB2CMYK, up to 256 a line.
    static std::vector<Cmyk> Convert(int job, const std::vector<std::array<uint8_t, 3>>& px, uint8_t tag)
    {
        std::vector<Cmyk> out;
        // Longer lists go through the converter in several lines: 257 pixels make one line of 256
        // and one of a single pixel. The results are copied out of the conversion line before the
        // next chunk overwrites it, so the output keeps the order of the input.
        for (size_t at = 0; at < px.size(); at += 256) {
            const size_t n = std::min<size_t>(256, px.size() - at);
            Bytes line, tags(n, tag);
            for (size_t i = 0; i < n; ++i)
                line.insert(line.end(), px[at + i].begin(), px[at + i].end());
            // Both bounds are inclusive, so a short last chunk ends at n - 1 and leaves the rest
            // of the job's line out of the conversion.
            Active(job, 0, static_cast<int>(n) - 1);
            RunConverter(job, DEFRGB2CMYK, line, tags);
            const Bytes c = Conv(job, 4 * n);
            for (size_t i = 0; i < n; ++i)
                out.push_back({c[4 * i], c[4 * i + 1], c[4 * i + 2], c[4 * i + 3]});
        }
        return out;
    }

    static Cmyk One(int job, uint8_t r, uint8_t g, uint8_t b, uint8_t tag) { return Convert(job, {{r, g, b}}, tag)[0]; }
};

TEST_F(DlutData, BothModelsShipTheSameFileOfSeventeenDescendingTables)
{
    const Bytes f = ReadBytes(Generated("jomvp3m"));
    // The header has to be there before the count at offset 24 can be read.
    ASSERT_GE(f.size(), 28u);
    EXPECT_EQ(ReadBytes(Generated("jomvp1m")), f);
    const uint32_t n = Word(f, 24);
    ASSERT_EQ(n, 17u);
    // The walk starts behind the directory and takes the end of one table as the start of the
    // next, so a gap or an overlap shows up as a wrong size. With 17 tables it goes from 96 to 96
    // + 17 * 19652 = 334180.
    uint32_t start = 28 + 4 * n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t end = Word(f, 28 + 4 * i);
        EXPECT_EQ(end - start, kTableBytes) << "table " << i;
        // Stops the test before a bad end offset can lead the next round to read outside the file.
        ASSERT_LE(end, f.size());
        EXPECT_EQ(Sum(f.data() + start), 0) << "node 0 is white without ink: table " << i;
        start = end;
    }
    // The colour tables are followed by an empty screen directory.
    ASSERT_EQ(f.size(), start + 4u);
    EXPECT_EQ(Word(f, start), 0u);
}

TEST_F(DlutData, LibraryLoadsTheTablesOfEveryImageTypeAndTonerSaveLevel)
{
    // Together the rows select each of the tables 0 to 16 at least once, as image table, graphic
    // table or both. A change to the numbering of the tables in the file has to be matched here.
    struct Case {
        int mediaI, tonerSave;
        const char* settings;
        int image, graphic;
    } cases[] = {
        {0, 0, nullptr, 6, 3},  {1, 0, nullptr, 7, 4},  {2, 0, nullptr, 9, 9},     {3, 0, nullptr, 8, 5},
        {4, 0, nullptr, 10, 10}, {0, 1, nullptr, 14, 11}, {1, 2, nullptr, 15, 12}, {3, 3, nullptr, 16, 13},
        {0, 0, "ColorTable:1\n", 0, 0}, {1, 0, "ColorTable:1\n", 1, 0}, {3, 0, "ColorTable:1\n", 1, 2},
    };
    for (const Case& c : cases) {
        // Settings are rewritten for each row, also when the row has none, so that a ColorTable
        // line does not carry over to a later row. The log is cleared for the same reason: the
        // checks below must see this load alone.
        tree_.Settings(c.settings ? c.settings : "");
        tree_.ClearLogs();
        const int job = Driver(c.mediaI, c.tonerSave);
        const std::string log = tree_.Log();
        SCOPED_TRACE("mediaI " + std::to_string(c.mediaI) + " toner save " + std::to_string(c.tonerSave));
        EXPECT_TRUE(LogHasStr(log, "FileNameLUT", Combined())) << log;
        EXPECT_TRUE(LogHasInt(log, "Image DLUT", c.image)) << log;
        EXPECT_TRUE(LogHasInt(log, "Graphic DLUT", c.graphic)) << log;
        // This check and the next pass when the text is absent, so both strings have to match the
        // library's wording letter for letter, odd spelling included. A corrected spelling here
        // would let them pass without testing anything.
        EXPECT_EQ(log.find("Lut Not Exit"), std::string::npos) << log;
        EXPECT_EQ(log.find("CMYK 3DLUT="), std::string::npos) << "no built-in fallback\n" << log;
        ASSERT_NE(TableOf(job), nullptr);
        EXPECT_EQ(TableOf(job)->gridPoints, 17u);
        UpdateHaldenTonerSave(job, 4);
    }
}

TEST_F(DlutData, WhiteBlackAndPrimaries)
{
    // The flags name the inks a colour needs, which are those whose input channel is 0: red (255,
    // 0, 0) has no green and no blue, so it takes magenta and yellow.
    struct Primary {
        uint8_t r, g, b;
        bool c, m, y;
    } primaries[] = {
        {0, 255, 255, true, false, false}, {255, 0, 255, false, true, false}, {255, 255, 0, false, false, true},
        {255, 0, 0, false, true, true},    {0, 255, 0, true, false, true},    {0, 0, 255, true, true, false},
    };
    for (int mediaI = 0; mediaI <= 4; ++mediaI) {
        const int job = Driver(mediaI);
        for (uint8_t tag : {uint8_t(KMV_TAG_IMAGE), uint8_t(KMV_TAG_TEXT), uint8_t(KMV_TAG_GRAPHIC)}) {
            SCOPED_TRACE("mediaI " + std::to_string(mediaI) + " tag " + std::to_string(tag));
            EXPECT_EQ(One(job, 255, 255, 255, tag), (Cmyk{0, 0, 0, 0}));
            for (const Primary& p : primaries) {
                const Cmyk o = One(job, p.r, p.g, p.b, tag);
                const bool want[3] = {p.c, p.m, p.y};
                for (int c = 0; c < 3; ++c) {
                    if (want[c]) {
                        // The threshold stays below 255 because level 0 does not fall on the last
                        // node of a descending 17-point grid: it lies at 255 / 16 = 15.94, so the
                        // node before it still has a small share in the result.
                        EXPECT_GE(o[c], 250) << int(p.r) << "," << int(p.g) << "," << int(p.b) << " ink " << c;
                    } else {
                        EXPECT_EQ(o[c], 0) << int(p.r) << "," << int(p.g) << "," << int(p.b) << " ink " << c;
                    }
                }
                EXPECT_EQ(o[3], 0) << "no black in a saturated colour";
            }
            const Cmyk black = One(job, 0, 0, 0, tag);
            EXPECT_EQ(black[3], 255);
            // With mediaI 1 the image pixels go through table 7, as the rows of the loading test
            // show, while text and graphic pixels use table 4 and must still give pure K.
            if (tag == KMV_TAG_IMAGE && mediaI == 1) {
                // Photo's image table prints a rich black.
                EXPECT_GT(black[0] + black[1] + black[2], 0);
                EXPECT_LE(black[0] + black[1] + black[2] + black[3], kInkLimit);
            } else {
                // Graphic and text black, and the image black of the tables the filter's
                // untagged pages print with (TextPhoto first), is K alone.
                EXPECT_EQ(black, (Cmyk{0, 0, 0, 255}));
            }
        }
    }
}

TEST_F(DlutData, NeutralRampIsMonotoneInKAndMostlyK)
{
    // The ramp runs from white to black, so entry i is level 255 - i and a higher index is darker.
    // Its 256 entries fill exactly one line of Convert.
    std::vector<std::array<uint8_t, 3>> ramp;
    for (int v = 255; v >= 0; --v)
        ramp.push_back({uint8_t(v), uint8_t(v), uint8_t(v)});
    for (int mediaI = 0; mediaI <= 4; ++mediaI) {
        const int job = Driver(mediaI);
        for (uint8_t tag : {uint8_t(KMV_TAG_TEXT), uint8_t(KMV_TAG_IMAGE)}) {
            const bool photo = mediaI == 1 && tag == KMV_TAG_IMAGE;
            const std::vector<Cmyk> out = Convert(job, ramp, tag);
            for (size_t i = 0; i < out.size(); ++i) {
                const int v = 255 - static_cast<int>(i);
                SCOPED_TRACE("mediaI " + std::to_string(mediaI) + " tag " + std::to_string(tag) + " level " +
                             std::to_string(v));
                const Cmyk& o = out[i];
                EXPECT_TRUE(o[0] == o[1] && o[1] == o[2]) << "a grey stays neutral";
                if (i > 0) {
                    EXPECT_GE(o[3], out[i - 1][3]) << "K grows as the grey darkens";
                }
                // The photo image table is excused from the limits on colour ink alone; the
                // neutrality and monotony checks above have already been applied to it.
                if (photo)
                    continue;
                // C stands for all three colour inks here, since they were compared with one
                // another above.
                EXPECT_LE(o[0], 24) << "little colour ink under a light grey";
                // Level 191 is 64 steps below white, which is 64 / 16 = 4, exactly a grid node.
                // Node 4 and the darker neutral nodes therefore have to be free of colour ink.
                if (v <= 191) {
                    EXPECT_EQ(o[0], 0) << "greys from 25% on are K alone";
                }
            }
            EXPECT_EQ(out.back()[3], 255);
        }
    }
}

TEST_F(DlutData, DarkColoursTakeTheirNeutralPartOnK)
{
    const int job = Driver(0);
    // The complements of (128, 0, 0) are 127, 255 and 255. Moving the shared 127 to K would leave
    // C at 0 and M and Y at 128, so the limits of 100 below leave the tables some freedom in how
    // much they replace.
    const Cmyk darkRed = One(job, 128, 0, 0, KMV_TAG_TEXT);
    EXPECT_EQ(darkRed[0], 0);
    EXPECT_GT(darkRed[3], 100);
    EXPECT_GT(darkRed[1], 100);
    EXPECT_EQ(darkRed[1], darkRed[2]);
}

TEST_F(DlutData, EveryNodeOfEveryTableHasBoundedInk)
{
    const Bytes f = ReadBytes(Generated("jomvp3m"));
    ASSERT_EQ(Word(f, 24), 17u);
    // Checking the nodes is enough to bound the pixels too: a looked-up colour is a weighted mean
    // of nodes, so its ink sum cannot exceed that of the heaviest node used.
    for (int t = 0; t < 17; ++t) {
        const uint8_t* table = FileTable(f, t);
        int worst = 0;
        for (uint32_t node = 0; node < kTableBytes / 4; ++node)
            worst = std::max(worst, Sum(table + 4 * node));
        EXPECT_LE(worst, kInkLimit) << "table " << t;
        // The lower bound catches a table left empty, which would pass the ink limit without
        // effort.
        EXPECT_GE(worst, 255) << "table " << t << " prints";
    }
}

TEST_F(DlutData, TonerSaveTablesUseLessInkAtEveryNode)
{
    // The tables as the library loaded them: image table, then graphic table.
    auto loaded = [&](int tonerSave) {
        const LutTable* t = TableOf(Driver(0, tonerSave));
        // A fatal assertion cannot be used in a lambda that returns a value, so this one only
        // records the failure.
        EXPECT_NE(t, nullptr);
        const uint8_t* d = reinterpret_cast<const uint8_t*>(t) + t->dataOffset;
        return Bytes(d, d + 2 * t->tableBytes);
    };
    // The bytes are copied out of the job's record, so the comparison does not depend on that
    // record once the next level is loaded.
    Bytes previous = loaded(0);
    ASSERT_EQ(previous.size(), 2 * kTableBytes);
    // A level is compared with the one just before it, not with level 0, so the three rounds prove
    // a steady decrease from 0 to 3.
    for (int level = 1; level <= 3; ++level) {
        const Bytes saved = loaded(level);
        ASSERT_EQ(saved.size(), previous.size());
        int less = 0, inked = 0;
        for (size_t node = 0; node < saved.size() / 4; ++node) {
            const uint8_t* s = &saved[4 * node];
            const uint8_t* p = &previous[4 * node];
            for (int c = 0; c < 4; ++c)
                ASSERT_LE(s[c], p[c]) << "level " << level << " node " << node << " ink " << c;
            // Nodes without ink cannot take less, so they are left out of the count. Equal counts
            // at the end mean that the sum fell at each inked node, while the loop above allows a
            // single ink to stay the same.
            if (Sum(p) > 0) {
                ++inked;
                less += Sum(s) < Sum(p);
            }
        }
        EXPECT_EQ(less, inked) << "level " << level << ": every inked node takes less ink";
        previous = saved;
        UpdateHaldenTonerSave(0, 4);
    }
}

// Screening with the file in place: a directory with the combined file and one without it.
class DlutScreening : public ::testing::Test {
protected:
    // Holds copies, not pointers into the job, because the job is ended before two results are
    // compared.
    struct Result {
        std::string screenLog;
        std::vector<std::string> slots;
        std::vector<std::vector<uint8_t>> matrices;
        std::vector<int16_t> geometry;
        std::vector<std::vector<uint8_t>> lines;
    };

    // One screened job of the driver's settings over a few lines; `colorIn` CMYK skips the
    // colour conversion so that only the screens shape the planes.
    Result Run(bool withFile, int colorIn, int mediaI)
    {
        const std::string dir = tree_.Data() + (withFile ? "with/" : "without/");
        // The result is not checked: a test that loops over mediaI comes here again with the
        // directory already made.
        mkdir(dir.c_str(), 0700);
        if (withFile)
            WriteFile(dir + "jomvp3mlut.dat", ReadBytes(Generated("jomvp3m")));
        // The path is a prefix, the name of the table file without its "lut.dat" ending. It is
        // built for both directories, and the string has to outlive the settings, which hold just
        // its pointer.
        const std::string path = dir + "jomvp3m";
        constexpr int kWidth = 40;
        const uint32_t method = colorIn == KMV_COLOR_RGB ? 0x44 : 0x40;
        HTSettings s = jomvptest::Settings(0, kWidth, colorIn, KMV_COLOR_CMYK, method);
        s.HTMediaI = mediaI;
        s.HTQualityY = 1;
        s.HTPath = path.c_str();
        tree_.ClearLogs();
        const int job = InitKMVCMS(&s);
        EXPECT_GE(job, 0);
        EXPECT_GE(CreateKMVCMS(job), 0);
        SourceInfo* info = KmvJob(job);
        Result r;
        // An empty result makes the callers' assertions on the slots or on the number of lines
        // fail.
        if (!info || !info->screenRec || !info->halftoneRec)
            return r;
        jomvptest::ResetCapture(0, static_cast<size_t>(info->halftoneRec->outSize));
        r.slots = jomvptest::SlotNames(job);
        const ScreenInfo* scr = info->screenRec;
        for (int c = 0; c < 4; ++c) {
            // The geometry starts with a width and height pair per ink, and a matrix has one byte
            // per cell, so w * h bytes are copied.
            const int w = scr->tileGeometry[2 * c], h = scr->tileGeometry[2 * c + 1];
            r.matrices.emplace_back(scr->matrices[c], scr->matrices[c] + w * h);
        }
        r.geometry.assign(scr->tileGeometry, scr->tileGeometry + 12);
        const int channels = ChannelNumber(colorIn);
        for (int y = 0; y < 12; ++y) {
            // One byte more than the pixels need; the fill loop stops before it and leaves it 0.
            Bytes line(static_cast<size_t>(kWidth * channels) + 1);
            for (size_t i = 0; i + 1 < line.size(); ++i)
                line[i] = static_cast<uint8_t>((i * 37 + y * 59) & 255);
            KMVCMS(job, line.data(), nullptr, 1, y);
        }
        EndKMVCMS(job);
        for (const jomvptest::OutLine& l : jomvptest::Captured(0).lines)
            r.lines.push_back(l.data);
        const std::string log = tree_.Log();
        const std::string key = "->Screen Table    = ";
        const size_t at = log.rfind(key);
        // The last entry in the log counts. If there is none, screenLog stays empty and the
        // callers' comparison fails.
        if (at != std::string::npos)
            r.screenLog = log.substr(at + key.size(), log.find('\n', at) - at - key.size());
        EXPECT_EQ(log.find("From LUT"), std::string::npos) << log;
        return r;
    }

    PrivateTree tree_;
};

TEST_F(DlutScreening, CombinedFileLeavesTheBuiltInScreens)
{
    for (int mediaI : {0, 1, 2}) { // the three screen sets of a combined file
        SCOPED_TRACE("mediaI " + std::to_string(mediaI));
        // CMYK input leaves the colour tables out of play, so a difference in the planes could
        // come from the screens alone.
        const Result with = Run(true, KMV_COLOR_CMYK, mediaI);
        const Result without = Run(false, KMV_COLOR_CMYK, mediaI);
        // The spelling is the library's own log text and has to be matched as it stands.
        EXPECT_EQ(with.screenLog, "Noraml");
        EXPECT_EQ(without.screenLog, "Noraml");
        EXPECT_EQ(with.slots, without.slots);
        ASSERT_FALSE(with.slots.empty());
        EXPECT_EQ(with.slots[with.slots.size() - 2], "ScreenBit2ShiftCMYK");
        EXPECT_EQ(with.geometry, without.geometry);
        EXPECT_EQ(with.matrices, without.matrices);
        ASSERT_EQ(with.lines.size(), 12u);
        EXPECT_EQ(with.lines, without.lines) << "the same planes with and without the file";
    }
}

TEST_F(DlutScreening, ColourJobWithTheFileGetsTheBuiltInScreens)
{
    const Result with = Run(true, KMV_COLOR_RGB, 0);
    const Result without = Run(false, KMV_COLOR_RGB, 0);
    EXPECT_EQ(with.screenLog, "Noraml");
    EXPECT_EQ(with.slots, without.slots);
    EXPECT_EQ(with.matrices, without.matrices);
    EXPECT_EQ(with.geometry, without.geometry);
    ASSERT_EQ(with.lines.size(), 12u);
    // The counterpart of the equality checks: the screens agree, yet the planes must differ, which
    // shows that the file was really read and did not go unnoticed.
    EXPECT_NE(with.lines, without.lines) << "the file's colour tables print other inks than the built-in ramp";
}

} // namespace
