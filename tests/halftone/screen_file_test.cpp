// Screen-table files: "Screen.dat" and the combined "lut.dat" file, entry choice, validation.
#include <gtest/gtest.h>

#include <cstring>

#include "halftone_env.h"

using namespace jomvptest;

namespace {

// Checks where a job's screen matrices come from. Each test writes Screen.dat or the path prefix
// plus lut.dat into a fresh directory, creates a job, usually through ColourJob, and then inspects
// the table tag, geometry, thresholds and screening slot. The file must exist before the job is
// created, as the table is chosen by then. The parameterised suite damages a well-formed file in
// one way per case and expects creation to succeed on the built-in set.
Job ColourJob(const std::string& dir, int mediaI = 0)
{
    JobSpec recipe;
    recipe.path = dir + "jomvp3m";
    recipe.mediaI = mediaI;
    Job job;
    MakeJob(job, recipe);
    return job;
}

TEST(ScreenFile, ScreenDatIsReadAndUsed)
{
    const std::string dir = NewDir("screendat");
    const Entry e = TwoBitEntry(1);
    WriteFile(dir + "Screen.dat", ScreenFileBytes({e}));
    Job job = ColourJob(dir, 2);
    ASSERT_GE(job.created, 0);
    EXPECT_EQ(LastScreenTable(), "From LUT");
    const ScreenInfo* scr = job.screen();
    for (int c = 0; c < 4; ++c) {
        // tileGeometry holds a width and height pair per channel in 0 to 7, then one shift per
        // channel from 8: black has 6, 7 and 11.
        EXPECT_EQ(scr->tileGeometry[2 * c], 6);
        EXPECT_EQ(scr->tileGeometry[2 * c + 1], static_cast<int>(e.h[c]));
        EXPECT_EQ(scr->tileGeometry[8 + c], 0); // file screens are not shifted
        EXPECT_EQ(0, std::memcmp(scr->matrices[c], e.m[c].data(), e.m[c].size())) << c;
    }
    EXPECT_EQ(ScreeningSlot(job.handle), "ScreenBit2CMYK");
    job.End();
}

TEST(ScreenFile, CombinedFileEntryBySelector)
{
    const std::string dir = NewDir("combined");
    WriteFile(dir + "jomvp3mlut.dat", ScreenFileBytes({TwoBitEntry(1), TwoBitEntry(101), TwoBitEntry(201)}, 5));
    // The entries' first cyan thresholds are 1, 101 and 201, so matrices[0][0] tells which entry
    // was taken. Selectors 3 and 4 land on entries 0 and 1 again.
    const struct {
        int mediaI;
        uint8_t first;
    } cases[] = {{0, 1}, {1, 101}, {2, 201}, {3, 1}, {4, 101}};
    for (const auto& c : cases) {
        Job job = ColourJob(dir, c.mediaI);
        ASSERT_GE(job.created, 0);
        EXPECT_EQ(LastScreenTable(), "From LUT");
        EXPECT_EQ(job.screen()->matrices[0][0], c.first) << c.mediaI;
        job.End();
    }
    // One entry: every selector takes entry 0.
    const std::string one = NewDir("combined-one");
    WriteFile(one + "jomvp3mlut.dat", ScreenFileBytes({TwoBitEntry(7)}));
    for (int mediaI : {1, 2}) {
        Job job = ColourJob(one, mediaI);
        ASSERT_GE(job.created, 0);
        EXPECT_EQ(job.screen()->matrices[0][0], 7);
        job.End();
    }
}

// A gray job has one channel, so the file's black data, index 3, must turn up in slot 0 of the
// job's geometry and matrices.
TEST(ScreenFile, GrayJobReadsTheBlackMatrix)
{
    const std::string dir = NewDir("grayfile");
    const Entry e = TwoBitEntry(1);
    WriteFile(dir + "Screen.dat", ScreenFileBytes({e}));
    JobSpec recipe;
    recipe.path = dir + "jomvp3m";
    recipe.colorIn = recipe.colorOut = KMV_COLOR_KEY;
    recipe.levels = 2;
    recipe.format = 0;
    Job job;
    MakeJob(job, recipe);
    ASSERT_GE(job.created, 0);
    EXPECT_EQ(LastScreenTable(), "From LUT");
    EXPECT_EQ(job.screen()->tileGeometry[0], 6);
    EXPECT_EQ(job.screen()->tileGeometry[1], static_cast<int>(e.h[3]));
    EXPECT_EQ(0, std::memcmp(job.screen()->matrices[0], e.m[3].data(), e.m[3].size()));
    EXPECT_EQ(ScreeningSlot(job.handle), "ScreenBit2Key");
    job.End();
}

struct Corruption {
    // Also the directory suffix and the generated test's name, so it must be unique and hold only
    // letters, digits or underscores.
    const char* name;
    void (*apply)(std::vector<uint8_t>&);
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Corruption's namespace;
// without it a failure prints the parameter as raw bytes.
void PrintTo(const Corruption& c, std::ostream* os) { *os << c.name; }

class BadScreenFile : public ::testing::TestWithParam<Corruption> {};

TEST_P(BadScreenFile, FallsBackToTheBuiltInSet)
{
    const std::string dir = NewDir(std::string("bad-") + GetParam().name);
    std::vector<uint8_t> file = ScreenFileBytes({TwoBitEntry(1)});
    GetParam().apply(file);
    WriteFile(dir + "Screen.dat", file);
    Job job = ColourJob(dir);
    ASSERT_GE(job.created, 0);
    EXPECT_EQ(LastScreenTable(), "Noraml");
    EXPECT_EQ(job.screen()->tileGeometry[0], 96);
    EXPECT_EQ(0, std::memcmp(job.screen()->matrices[0], NormalScreenCyan, sizeof NormalScreenCyan));
    EXPECT_EQ(ScreeningSlot(job.handle), "ScreenBit2ShiftCMYK");
    job.End();
}

INSTANTIATE_TEST_SUITE_P(
    Corruptions, BadScreenFile,
    ::testing::Values(
        Corruption{"total", [](std::vector<uint8_t>& f) { Poke(f, EntryField(f, 0, 9), 99); }},
        Corruption{"zerowidth", [](std::vector<uint8_t>& f) {
                       Poke(f, EntryField(f, 0, 0), 0);
                       // The total becomes 18 + 12 + 18 = 48, exact for the other three channels,
                       // so the zero width is all that is left to reject.
                       Poke(f, EntryField(f, 0, 9), 6 * 3 + 6 * 2 + 6 * 3);
                   }},
        Corruption{"hugesizes", [](std::vector<uint8_t>& f) {
                       // 0x10000 x 0x10000 wraps to a total of 0 in 32 bits.
                       Poke(f, EntryField(f, 0, 0), 0x10000);
                       Poke(f, EntryField(f, 0, 1), 0x10000);
                       // Cyan counts as 0 after the wrap, so 48 matches a 32-bit sum; only wider
                       // arithmetic or a size limit exposes the entry.
                       Poke(f, EntryField(f, 0, 9), 6 * 3 + 6 * 2 + 6 * 3);
                   }},
        Corruption{"dataoffset", [](std::vector<uint8_t>& f) { Poke(f, EntryField(f, 0, 8), 0xFFFFFF00u); }},
        Corruption{"shortread", [](std::vector<uint8_t>& f) { f.pop_back(); }},
        Corruption{"noentries", [](std::vector<uint8_t>& f) { Poke(f, EntryField(f, 0, 0) - 4, 0); }},
        Corruption{"entrycount", [](std::vector<uint8_t>& f) { f.resize(EntryField(f, 0, 0) + 20); }},
        Corruption{"tablecount", [](std::vector<uint8_t>& f) { Poke(f, 24, 0x40000000u); }},
        Corruption{"directory", [](std::vector<uint8_t>& f) { Poke(f, 24 + 4 * 2, 0x7FFFFFF0u); }},
        Corruption{"notriples", [](std::vector<uint8_t>& f) {
                       // Width 4 cannot hold whole three-threshold pixels.
                       Poke(f, EntryField(f, 0, 0), 4);
                       // 8 + 18 + 12 + 18 = 56 agrees with the new width, which leaves the
                       // whole-triple rule to refuse the file.
                       Poke(f, EntryField(f, 0, 9), 4 * 2 + 6 * 3 + 6 * 2 + 6 * 3);
                   }},
        Corruption{"empty", [](std::vector<uint8_t>& f) { f.clear(); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
