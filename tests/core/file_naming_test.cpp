// Names of the data files, the fixed directories and the byte swap.
#include "core_env.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

using namespace jomvptest;

namespace {

// Every test gets its own directory with two places to search: dlut/, where the test puts files,
// and usr/lib/, which the expected fallback names point to. The member data ends in a slash, so a
// test appends either a bare file name or a prefix such as "jomvp3m".
class FileNaming : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = FreshDir();
        data = dir + "/dlut/";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(dir + "/usr/lib");
    }
    int Name(const std::string& path, int mediaI, int mediaO, int kind)
    {
        // Both buffers are emptied first, so what a test reads afterwards was written by this call
        // and not left by the one before. An empty path stands for a null pointer.
        in[0] = out[0] = '\0';
        return GetColorFileName(path.empty() ? nullptr : path.c_str(), in, out, mediaI, mediaO, kind);
    }
    std::string dir, data;
    char in[256], out[256];
};

TEST_F(FileNaming, FixedDirectories)
{
    char buf[256];
    EXPECT_EQ(GetTablePathName(3, buf), 1);
    EXPECT_EQ(std::string(buf), dir + "/");
    EXPECT_EQ(GetTablePathName(2, buf), 1);
    EXPECT_EQ(std::string(buf), dir + "/usr/lib/");
    for (int which : {0, 1, 4, 5, 99}) {
        GetTablePathName(which, buf);
        EXPECT_STREQ(buf, "../Profile/");
    }
    // Selector 6 works on the name already in the buffer: the last four characters give way to
    // "_tmp", so "abc.txt" becomes "abc_tmp". "ab" is too short for that and stays as it is.
    strcpy(buf, "abc.txt");
    GetTablePathName(6, buf);
    EXPECT_STREQ(buf, "abc_tmp");
    strcpy(buf, "ab");
    GetTablePathName(6, buf);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(GetProfilePath(buf), 1);
    EXPECT_STREQ(buf, "../Profile/");
}

TEST_F(FileNaming, LightInkTableName)
{
    // The buffer is both input and output: an empty one gets the default directory, a filled one
    // is kept as the prefix of the file name.
    char buf[256] = "";
    EXPECT_EQ(GetOutputCMcmFile(buf, 7), 0);
    EXPECT_STREQ(buf, "../Profile/L_cm257.LUT");
    strcpy(buf, "/data/jomvp3m");
    GetOutputCMcmFile(buf, 0);
    EXPECT_STREQ(buf, "/data/jomvp3mL_cm257.LUT");
    // 250 characters plus the 11 of "L_cm257.LUT" would make 261. The result is cut to 255, which
    // with the terminator fills the 256 bytes exactly.
    std::string full(250, 'p');
    strcpy(buf, full.c_str());
    GetOutputCMcmFile(buf, 0);
    EXPECT_EQ(strlen(buf), 255u);
}

TEST_F(FileNaming, ByteSwap)
{
    uint32_t w = 0x11223344;
    endian_swip(&w);
    EXPECT_EQ(w, 0x44332211u);
    // A null pointer must be ignored, so the check here is simply that the call returns.
    endian_swip(nullptr);
}

TEST_F(FileNaming, TablesByMediaThenCombinedFile)
{
    const std::string path = data + "jomvp3m";
    // The order of the steps matters, as each new file takes precedence over the previous answer.
    // With nothing on disk the usr/lib name is returned, next the combined file in dlut/ wins, and
    // at last the table for the medium. The result is mediaI (7) for a combined file and 0 for a
    // single table.
    EXPECT_EQ(Name(path, 7, 1, 4), 7);
    EXPECT_EQ(std::string(out), dir + "/usr/lib/jomvp3mlut.dat");
    EXPECT_NE(ReadFile(dir + "/TimeInfo.txt").find("->FileNameLUT     = Lut Not Exit\n"), std::string::npos);
    WriteFile(data + "jomvp3mlut.dat", "x");
    EXPECT_EQ(Name(path, 7, 1, 4), 7);
    EXPECT_EQ(std::string(out), data + "jomvp3mlut.dat");
    WriteFile(data + "Plain.LUT", "x");
    EXPECT_EQ(Name(path, 7, 1, 4), 0);
    EXPECT_EQ(std::string(out), data + "Plain.LUT");
    // With kind 1 the name follows mediaO, while the last three rows keep mediaO at 1 and vary the
    // kind. Files from earlier rows stay on disk, so a right answer comes from the arguments and
    // not from being the only file there.
    const struct {
        int mediaO, kind;
        const char* file;
    } names[] = {{2, 1, "Coated.LUT"}, {3, 1, "Photo.LUT"}, {4, 1, "Trans.LUT"}, {5, 1, "Glossy.LUT"},
                 {6, 1, "Matte.LUT"}, {0, 1, "SRGB.LUT"}, {1, 5, "Screen.dat"}, {1, 33, "RGB2PCS.LUT"},
                 {1, 17, "PCS2RGB.LUT"}};
    for (const auto& n : names) {
        WriteFile(data + n.file, "x");
        EXPECT_EQ(Name(path, 3, n.mediaO, n.kind), 0) << n.file;
        EXPECT_EQ(std::string(out), data + n.file);
    }
}

TEST_F(FileNaming, DirectoryPathKeepsDefaultPrefixes)
{
    // A path that ends in a slash has no file prefix to offer, so the name starts with "kwdvp3a";
    // a null path ends at the same name.
    EXPECT_EQ(Name(data, 2, 1, 4), 2);
    EXPECT_EQ(std::string(out), dir + "/usr/lib/kwdvp3alut.dat");
    EXPECT_EQ(Name("", 2, 9, 1), 2);
    EXPECT_EQ(std::string(out), dir + "/usr/lib/kwdvp3alut.dat");
}

TEST_F(FileNaming, GammaTableIsNamedWithoutLookingForIt)
{
    // Gamma.LUT is never written here, yet the result is 0 and the name is filled in.
    EXPECT_EQ(Name(data + "jomvp3m", 5, 5, 8), 0);
    EXPECT_EQ(std::string(out), data + "Gamma.LUT");
    EXPECT_EQ(Name("", 5, 5, 8), 0);
    EXPECT_STREQ(out, "../Profile/Gamma.LUT");
}

TEST_F(FileNaming, ProfilePair)
{
    const std::string path = data + "base";
    WriteFile(data + "baseRGB.icm", "x");
    WriteFile(data + "basePh.icm", "x");
    ASSERT_EQ(chdir(dir.c_str()), 0); // no ../Profile/ from here
    // mediaI 3 names "EmbededRGB.icm", which is missing: the bare default directory.
    EXPECT_EQ(Name(path, 3, 3, 2), 1);
    EXPECT_STREQ(in, "../Profile/");
    EXPECT_EQ(std::string(out), data + "basePh.icm");
    // The result tells which input profile was chosen: with the same output profile, mediaI 9
    // gives 4, 2 gives 2 and 4 gives 8.
    EXPECT_EQ(Name(path, 9, 3, 2), 4);
    EXPECT_EQ(std::string(in), data + "baseRGB.icm");
    EXPECT_EQ(Name(path, 2, 3, 2), 2);
    EXPECT_EQ(Name(path, 4, 3, 2), 8);
    // No output profile anywhere.
    EXPECT_EQ(Name(path, 9, 7, 2), -1175);
    // The error code does not leave the buffer empty: mediaO 7 leaves the bare default directory,
    // and mediaO 1 the full name of the profile that could not be opened.
    EXPECT_STREQ(out, "../Profile/");
    EXPECT_EQ(Name(path, 9, 1, 2), -1175);
    EXPECT_STREQ(out, "../Profile/USWebCoatedSWOP.icc");
    EXPECT_NE(ReadFile(dir + "/TimeInfo.txt").find("->FileNameOut1    = Can not open\n"), std::string::npos);
}

} // namespace
