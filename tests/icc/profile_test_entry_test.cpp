// The profile test entry in a private working directory: the converted image,
// the profile pairs it refuses, a short input and an output name that is a link.
#include <random>

#include "icc_support.h"

using namespace jomvptest;

namespace {

// One line is 600 pixels, which is 1800 bytes of RGB in and 2400 bytes of CMYK out.
constexpr size_t kRgbBytes = 600 * 800 * 3, kCmykBytes = 600 * 800 * 4;

// The entry gets no arguments and finds its files by these fixed names, so they must be in place
// before RunEntry.
void Inputs(const WorkDir& dir, const Bytes& dst, size_t rgbBytes = kRgbBytes)
{
    WriteFile(dir / "sRGB Color Space Profile.icm", ReadBytes(kSRGB));
    WriteFile(dir / "swop.icm", dst);
    Bytes rgb(rgbBytes);
    std::mt19937 rng(1);
    // The fixed seed repeats the same image on each run, with values from 2 to 251.
    for (auto& v : rgb)
        v = static_cast<uint8_t>(rng() % 250 + 2); // never white nor black
    WriteFile(dir / "600x800RGB.raw", rgb);
}

std::string RunEntry()
{
    testing::internal::CaptureStdout();
    // The return value is 0 even when a profile is refused, so failures show only in the captured
    // text.
    EXPECT_EQ(main_tolliver(0, nullptr), 0);
    return testing::internal::GetCapturedStdout();
}

TEST(ProfileTestEntry, ConvertsEveryPixelThroughTheSaturationTable)
{
    WorkDir dir;
    Inputs(dir, MarkedCmykPrinter().Build());
    const std::string out = RunEntry();
    EXPECT_EQ(out.find("Load profile error"), std::string::npos);
    const Bytes cmyk = ReadBytes(dir / "600x800CMYK.raw");
    // Checked first so that a wrong length stops the test before the large comparison.
    ASSERT_EQ(cmyk.size(), kCmykBytes);
    // B2A2 of the marked profile: 0x3000 of 65535 everywhere, trunc(255 * 12288 / 65535) = 47.
    EXPECT_EQ(cmyk, Bytes(kCmykBytes, 47));
}

TEST(ProfileTestEntry, UnusableDestinationsGiveTheMessageAndAnEmptyFile)
{
    Mft m;
    m.clut = IdentityClut(3, 65535);
    Profile scnr = LutProfile("scnr");
    scnr.Add("A2B0", MftTag(m));
    // A scanner profile with only an A2B0 table, an RGB profile and a CMYK profile are each
    // refused as destination.
    const Bytes cases[] = {scnr.Build(), ReadBytes(kAdobe), ReadBytes(kGsCmyk)};
    for (const Bytes& dst : cases) {
        // A new directory for each case keeps an earlier output file from satisfying the check
        // that the file exists.
        WorkDir dir;
        Inputs(dir, dst, 1800);
        EXPECT_EQ(RunEntry(), "Load profile error");
        EXPECT_TRUE(Exists(dir / "600x800CMYK.raw"));
        EXPECT_TRUE(ReadBytes(dir / "600x800CMYK.raw").empty());
    }
}

TEST(ProfileTestEntry, ShortInputStopsAtItsLastWholeLine)
{
    WorkDir dir;
    // Ten whole lines and 5 spare bytes; the spare bytes must add nothing to the output.
    Inputs(dir, MarkedCmykPrinter().Build(), 1800 * 10 + 5);
    RunEntry();
    EXPECT_EQ(ReadBytes(dir / "600x800CMYK.raw").size(), 2400u * 10);
}

TEST(ProfileTestEntry, OutputLinkIsNotFollowed)
{
    WorkDir dir;
    Inputs(dir, MarkedCmykPrinter().Build(), 1800);
    WriteFile(dir / "target", Bytes{9, 9});
    // The link is made before the run, so writing through it would change the two bytes of the
    // target.
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "600x800CMYK.raw").c_str()), 0);
    RunEntry();
    EXPECT_EQ(ReadBytes(dir / "target"), (Bytes{9, 9}));
}

} // namespace
