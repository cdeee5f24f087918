// The per-pixel transform against lcms2 on real profile pairs, the intent's
// choice of tags, the connection-space encodings of the LUT types, and the
// device-link sampling and its file.
#include "icc_support.h"

using namespace jomvptest;

namespace {

// Converts one RGB pixel. The output starts as 0xEE, so a byte the transform leaves alone can be
// told from one set to 0. For an RGB destination the tests use only the first three bytes.
std::array<uint8_t, 4> Pixel(CMS_transform& t, int r, int g, int b, int dst, int intent)
{
    const uint8_t in[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
    std::array<uint8_t, 4> out{0xEE, 0xEE, 0xEE, 0xEE};
    CMS_transform_pixel(&t, in, out.data(), CMS_SPACE_RGB, dst, intent);
    return out;
}

// Gives the 17 grid levels 0, 16, ... 240, 255. The last step is cut short because 16 * 16 = 256
// does not fit in a byte.
int Level(int i) { return i == 16 ? 255 : 16 * i; }

struct RgbPair {
    std::string src, dst;
};

class RgbToRgb : public testing::TestWithParam<RgbPair> {};

// The device link's grid against lcms2 (perceptual; matrix profiles are colorimetric).
TEST_P(RgbToRgb, DeviceLinkWithinOneOfLcms)
{
    // CMS_device_link writes link_LUT.raw into the current directory. WorkDir makes a private
    // directory current first, so the file can be read back and leaves nothing among the sources.
    WorkDir dir;
    Profiles p(GetParam().src, GetParam().dst);
    ASSERT_TRUE(p.src && p.dst);
    Lcms oracle(GetParam().src, GetParam().dst, INTENT_PERCEPTUAL, false);
    ASSERT_TRUE(oracle.Ok());
    // 17^3 = 4913 entries of 4 bytes make 19652.
    std::vector<uint8_t> table(19652, 0xEE);
    // The transform holds the bare pointers of p, so p has to outlive it.
    CMS_transform t = p.T();
    EXPECT_EQ(CMS_device_link(&t, CMS_SPACE_RGB, CMS_SPACE_RGB, table.data()), 0);
    int worst = 0;
    for (int i = 0; i < 17; ++i)
        for (int j = 0; j < 17; ++j)
            for (int k = 0; k < 17; ++k) {
                const auto want = oracle.Convert(Level(i), Level(j), Level(k));
                // Red is the outermost index and blue the innermost, with 4 bytes per entry. For
                // i, j, k = 1, 2, 3 the entry is (17 + 2) * 17 + 3 = 326, at byte 1304.
                const uint8_t* e = &table[4 * ((i * 17 + j) * 17 + k)];
                for (int c = 0; c < 3; ++c) {
                    const int d = std::abs(e[c] - want[c]);
                    worst = std::max(worst, d);
                    EXPECT_LE(d, 1) << Level(i) << "," << Level(j) << "," << Level(k) << " channel " << c;
                }
            }
    EXPECT_LE(worst, 1);
    // The file must repeat the table byte for byte, including the fourth byte of each entry, which
    // the comparison with lcms2 leaves out.
    EXPECT_EQ(ReadBytes(dir / "link_LUT.raw"), table);
}

INSTANTIATE_TEST_SUITE_P(Installed, RgbToRgb,
                         testing::Values(RgbPair{kSRGB, kAdobe}, RgbPair{kSRGB, kGsA98}, RgbPair{kGsSRGB, kAdobe}));

class RgbToCmyk : public testing::TestWithParam<int> {};

// A matrix source into a printer LUT destination: the 17-point grid against lcms2.
TEST_P(RgbToCmyk, GridAgainstLcms)
{
    WorkDir dir;
    // The directory must exist before this call, which saves the linked profile into it. The
    // installed CMYK profile has no gamt tag and would be read without the printer LUT bit.
    const std::string cmyk = CmykWithGamut(dir.Dir());
    Profiles p(kSRGB, cmyk);
    ASSERT_TRUE(p.src && p.dst);
    ASSERT_EQ(p.dst->capabilities, 0x40u);
    const int intent = GetParam();
    // The same intent number goes to lcms2 and to the transform, so both sides must count the
    // intents alike.
    Lcms oracle(kSRGB, cmyk, intent, true);
    ASSERT_TRUE(oracle.Ok());
    CMS_transform t = p.T();
    double sum = 0;
    int worst = 0, n = 0;
    for (int i = 0; i < 17; ++i)
        for (int j = 0; j < 17; ++j)
            for (int k = 0; k < 17; ++k) {
                const auto got = Pixel(t, Level(i), Level(j), Level(k), CMS_SPACE_CMYK, intent);
                const auto want = oracle.Convert(Level(i), Level(j), Level(k));
                // n counts channel values and not pixels, so the mean below is taken over 17^3 * 4
                // = 19652 differences.
                for (int c = 0; c < 4; ++c, ++n) {
                    const int d = std::abs(got[c] - want[c]);
                    sum += d;
                    worst = std::max(worst, d);
                }
            }
    // The mean holds the whole grid close to lcms2, while the second limit allows a few larger
    // differences at single points.
    EXPECT_LE(sum / n, 0.75);
    EXPECT_LE(worst, 8);
}

INSTANTIATE_TEST_SUITE_P(Intents, RgbToCmyk, testing::Values(0, 1, 2));

TEST(Transform, IntentsPickTheDestinationTables)
{
    WorkDir dir;
    WriteFile(dir / "marked.icc", MarkedCmykPrinter().Build());
    Profiles p(kSRGB, dir / "marked.icc");
    ASSERT_TRUE(p.src && p.dst);
    ASSERT_EQ(p.dst->capabilities, 0x40u);
    CMS_transform t = p.T();
    // Table i gives 0x1000 (i + 1) / 65535 of the full value: 15, 31, 47 as bytes (truncated).
    const int want[4] = {15, 31, 47, 31};
    // Every B2A table holds its own constant, so the output names the table that was used whatever
    // the pixel is. Intent 3 is expected to use the same table as intent 1.
    for (int intent = 0; intent < 4; ++intent) {
        const auto got = Pixel(t, 10, 200, 90, CMS_SPACE_CMYK, intent);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(got[c], want[intent]) << "intent " << intent;
    }
}

// An input LUT source of constant A2B tables.
Profile ConstantLutSource(const std::vector<std::vector<uint32_t>>& tables, bool sixteen = true)
{
    Profile p = LutProfile("scnr");
    const char* names[3] = {"A2B0", "A2B1", "A2B2"};
    // The tables are named in order from A2B0, so at most three can be passed. Passing fewer
    // leaves the later tags out of the profile.
    for (size_t i = 0; i < tables.size(); ++i) {
        Mft m;
        m.sixteen = sixteen;
        m.clut = ConstClut(3, 2, tables[i]);
        p.Add(names[i], MftTag(m));
    }
    return p;
}

TEST(Transform, LutSourceIntentsAndMissingTablesFallBackToTableZero)
{
    WorkDir dir;
    // The identity destination passes the connection-space values through, so the first output
    // byte shows the L value of the source table that was chosen.
    WriteFile(dir / "dst.icc", IdentityRgbPrinter(true).Build());
    // L values 0x4000, 0x8000, 0xC000 (a, b = 0x8000, neutral) in the three A2B tables.
    WriteFile(dir / "src3.icc",
             ConstantLutSource({{0x4000, 0x8000, 0x8000}, {0x8000, 0x8000, 0x8000}, {0xC000, 0x8000, 0x8000}}).Build());
    WriteFile(dir / "src1.icc", ConstantLutSource({{0x4000, 0x8000, 0x8000}}).Build());
    Profiles three(dir / "src3.icc", dir / "dst.icc"), one(dir / "src1.icc", dir / "dst.icc");
    ASSERT_TRUE(three.src && three.dst && one.src);
    ASSERT_EQ(three.src->capabilities, 0x04u);
    ASSERT_EQ(one.src->capabilities, 0x04u);
    CMS_transform t3 = three.T(), t1 = one.T();
    // 0x4000, 0x8000, 0xC000 of 65535 as truncated bytes: 63, 127, 191.
    const int want[4] = {63, 127, 191, 127};
    // The source tables are constant, so the pixel 1, 2, 3 has no influence. The profile with A2B0
    // alone must give 63 for each intent: 255 * 16384 / 65535 = 63.75, truncated.
    for (int intent = 0; intent < 4; ++intent) {
        EXPECT_EQ(Pixel(t3, 1, 2, 3, CMS_SPACE_RGB, intent)[0], want[intent]) << intent;
        EXPECT_EQ(Pixel(t1, 1, 2, 3, CMS_SPACE_RGB, intent)[0], 63) << intent;
    }
}

// A matrix source whose white is the illuminant into Lab: L 100, a = b = 0, which each LUT
// type reads in its own version 2 encoding.
TEST(Transform, WhiteIsLab100InTheEncodingOfEachLutType)
{
    WorkDir dir;
    // Colorants in whole 16.16 steps that sum to the stored illuminant exactly.
    auto q = [](double v) { return std::round(v * 65536) / 65536; };
    const double r[3] = {q(0.4361), q(0.2225), q(0.0139)}, g[3] = {q(0.3851), q(0.7169), q(0.0971)};
    // Blue takes what red and green leave of the illuminant. Rounding all three colorants
    // separately could miss the stored white by a 16.16 step, and the a and b of white would then
    // not be exactly neutral.
    const double b[3] = {q(0.9642) - r[0] - g[0], 1.0 - r[1] - g[1], q(0.8249) - r[2] - g[2]};
    WriteFile(dir / "src.icc", MatrixProfile(r, g, b).Build());
    WriteFile(dir / "d16.icc", IdentityRgbPrinter(true).Build());
    WriteFile(dir / "d8.icc", IdentityRgbPrinter(false).Build());
    Profiles p16(dir / "src.icc", dir / "d16.icc"), p8(dir / "src.icc", dir / "d8.icc");
    ASSERT_TRUE(p16.src && p16.dst && p8.dst);
    CMS_transform t16 = p16.T(), t8 = p8.T();
    // 16-bit: L 100 = 0xFF00, a 0 = 0x8000: bytes trunc(255 * 65280 / 65535) = 254 and
    // trunc(255 * 32768 / 65535) = 127. 8-bit: L 100 = 255, a 0 = 128.
    const auto w16 = Pixel(t16, 255, 255, 255, CMS_SPACE_RGB, 0);
    EXPECT_EQ(w16[0], 254);
    EXPECT_EQ(w16[1], 127);
    EXPECT_EQ(w16[2], 127);
    const auto w8 = Pixel(t8, 255, 255, 255, CMS_SPACE_RGB, 0);
    EXPECT_EQ(w8[0], 255);
    EXPECT_EQ(w8[1], 128);
    EXPECT_EQ(w8[2], 128);
    // Black: L 0, a = b = 0 again.
    const auto k16 = Pixel(t16, 0, 0, 0, CMS_SPACE_RGB, 0);
    EXPECT_EQ(k16[0], 0);
    // Neutral a is stored as 0x8000 and not as 0, so black still gives 127 in this channel.
    EXPECT_EQ(k16[1], 127);
}

// A 16-bit XYZ table reads 1.0 as 0x8000.
TEST(Transform, XyzLutReadsOneAsHalfScale)
{
    WorkDir dir;
    Profile d = IdentityRgbPrinter(true);
    d.pcs = "XYZ ";
    // Both profiles get the same white of 1, 1, 1, so source and destination agree on the
    // illuminant and the expected values follow from the colorants alone.
    d.illuminant[0] = d.illuminant[1] = d.illuminant[2] = 1.0;
    WriteFile(dir / "dxyz.icc", d.Build());
    // Each colorant feeds a single XYZ component, so full RGB adds up to (0.25, 0.5, 1.0) and each
    // output byte tests one component.
    const double r[3] = {0.25, 0.0, 0.0}, g[3] = {0.0, 0.5, 0.0}, b[3] = {0.0, 0.0, 1.0};
    Profile s = MatrixProfile(r, g, b);
    s.illuminant[0] = s.illuminant[1] = s.illuminant[2] = 1.0;
    WriteFile(dir / "s.icc", s.Build());
    Profiles p(dir / "s.icc", dir / "dxyz.icc");
    ASSERT_TRUE(p.src && p.dst);
    CMS_transform t = p.T();
    // XYZ (0.25, 0.5, 1.0) -> 0x2000, 0x4000, 0x8000 of 65535 -> bytes 31, 63, 127.
    const auto got = Pixel(t, 255, 255, 255, CMS_SPACE_RGB, 0);
    EXPECT_EQ(got[0], 31);
    EXPECT_EQ(got[1], 63);
    EXPECT_EQ(got[2], 127);
}

TEST(Transform, SkippedStagesGiveZeroAndTheirMessages)
{
    WorkDir dir;
    const double r[3] = {0.4361, 0.2225, 0.0139}, g[3] = {0.3851, 0.7169, 0.0971}, b[3] = {0.1431, 0.0606, 0.7141};
    Profile none = MatrixProfile(r, g, b);
    // The matrix and curve tags are all still there; the class alone takes the capability away.
    none.cls = "abst"; // no capability
    WriteFile(dir / "none.icc", none.Build());
    Profiles p(kGsCmyk, dir / "none.icc"); // CMYK source without bits, destination without bits
    ASSERT_TRUE(p.src && p.dst);
    CMS_transform t = p.T();
    // The capture starts after both profiles are read, so that messages from the reader cannot mix
    // with those of the transform.
    testing::internal::CaptureStdout();
    const auto got = Pixel(t, 200, 100, 50, CMS_SPACE_CMYK, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The whole text is compared, which fixes the order of the messages as well as their wording.
    EXPECT_EQ(out, "Profile not match\nUnknown input device\nUnknown output device\n");
    // Pixel filled the buffer with 0xEE, so four zeros show that the transform wrote the output
    // even though its stages were skipped.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(got[c], 0) << c;
}

TEST(Transform, CurveLookupEndsOnTheLastEntry)
{
    const uint32_t fwd[3] = {0, 30000, 65535}, rev[3] = {0, 40000, 65535};
    // The last argument of lookup_curve picks the table: 1 reads forward and -1 reads reverse. The
    // two tables differ in the middle entry, so a mix-up would show.
    CMS_curve_t c{3, const_cast<uint32_t*>(fwd), const_cast<uint32_t*>(rev), 0, 0};
    // Inputs outside 0..1 are held at the ends. An input of exactly 1.0 lands on the last entry,
    // where interpolation has no following entry to read.
    EXPECT_DOUBLE_EQ(lookup_curve(&c, 1.0, 1), 1.0);
    EXPECT_DOUBLE_EQ(lookup_curve(&c, 2.0, 1), 1.0);
    EXPECT_DOUBLE_EQ(lookup_curve(&c, -1.0, 1), 0.0);
    EXPECT_DOUBLE_EQ(lookup_curve(&c, 0.5, 1), 30000 / 65535.0);
    EXPECT_DOUBLE_EQ(lookup_curve(&c, 0.5, -1), 40000 / 65535.0);
    // 0.25: halfway between 0 and 30000, truncated.
    EXPECT_DOUBLE_EQ(lookup_curve(&c, 0.25, 1), 15000 / 65535.0);
    // A curve with no entries is the identity.
    CMS_curve_t empty{};
    EXPECT_DOUBLE_EQ(lookup_curve(&empty, 0.3, 1), 0.3);
    // A count of 1 means a pure power curve: 0.5^2 = 0.25 forward and 0.25^0.5 = 0.5 back. The
    // table pointers are null, so this case must be handled before any table access.
    CMS_curve_t gamma{1, nullptr, nullptr, 2.0, 0.5};
    EXPECT_NEAR(lookup_curve(&gamma, 0.5, 1), 0.25, 1e-12);
    EXPECT_NEAR(lookup_curve(&gamma, 0.25, -1), 0.5, 1e-12);
}

TEST(Transform, DeviceLinkOrderAndLinkNotFollowed)
{
    WorkDir dir;
    Profiles p(kSRGB, kSRGB);
    ASSERT_TRUE(p.src && p.dst);
    CMS_transform t = p.T();
    WriteFile(dir / "target", Bytes{1, 2, 3});
    // The output name already exists as a link to another file. The call must report failure and
    // leave the target's three bytes as they were.
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link_LUT.raw").c_str()), 0);
    std::vector<uint8_t> table(19652, 0xEE);
    EXPECT_NE(CMS_device_link(&t, CMS_SPACE_RGB, CMS_SPACE_RGB, table.data()), 0);
    EXPECT_EQ(ReadBytes(dir / "target"), (Bytes{1, 2, 3}));
    // Filled anyway: first entry black, last white, R outermost.
    EXPECT_EQ(table[0], 0);
    // The last entry starts 4 bytes before the end, so these two checks read its red and blue
    // bytes.
    EXPECT_EQ(table[19652 - 4], 255);
    EXPECT_EQ(table[19652 - 2], 255);
    // Entry 16 * 17 * 17 = 4624 has red at full level and the other two at 0. It would be blue if
    // the loop order were reversed.
    const uint8_t* red = &table[4 * (16 * 17 * 17)];
    EXPECT_EQ(red[0], 255);
    EXPECT_LE(red[1], 1);
}

} // namespace
