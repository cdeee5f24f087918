// ICM forms: grid and intent by the builder's arguments, the pairs it
// refuses, the source-file clean-up, the interpolator dispatch, accuracy
// against lcms2, and the profile checks by their masks.
#include <random>

#include "icc_support.h"

using namespace jomvptest;

namespace {

// Owns one built form and releases it at the end of the scope, including a null one after a
// refused build. A copy would share the pointer and release it twice, so keep it as a local.
struct Form {
    LutTable* f;
    // The flags go in by address. The default of 1 selects the 17-point grid that the other tests
    // count on. What the build prints is captured and dropped.
    Form(const std::string& out, const std::string& in, int code, int32_t flags = 1)
    {
        testing::internal::CaptureStdout();
        f = InitialICMForm(out.c_str(), in.c_str(), code, &flags);
        testing::internal::GetCapturedStdout();
    }
    ~Form() { ReleaseICMForm(f); }
};

// The file lives in the caller's WorkDir, which therefore has to exist when the form is built.
std::string MarkedPrinter(const WorkDir& dir)
{
    WriteFile(dir / "marked.icc", MarkedCmykPrinter().Build());
    return dir / "marked.icc";
}

struct IntentCase {
    int code, byte; // table i gives trunc(255 (i + 1) 4096 / 65535): 15, 31, 47
};

class FormIntent : public testing::TestWithParam<IntentCase> {};

// Each intent table of the marked printer holds one constant, so the byte found in the form tells
// which table was read.
TEST_P(FormIntent, CodeSelectsTheDestinationTable)
{
    WorkDir dir;
    Form form(MarkedPrinter(dir), kSRGB, GetParam().code);
    ASSERT_NE(form.f, nullptr);
    const uint8_t* e = LutData(form.f);
    // 4913 is 17 cubed, the entry count for flags of 1. Steps of 97 sample the whole table at 51
    // places, looking at the first of four bytes.
    for (int n = 0; n < 4913; n += 97)
        EXPECT_EQ(e[4 * n], GetParam().byte) << "entry " << n;
    EXPECT_EQ(form.f->imageBlack[0], GetParam().byte);
}

// Code 4 reads table 0, codes 2 and 8 table 1, and code 1 table 2. Codes 0 and 3 end at table 0,
// so 3 is not taken as 1 and 2 combined.
INSTANTIATE_TEST_SUITE_P(Codes, FormIntent,
                         testing::Values(IntentCase{4, 15}, IntentCase{2, 31}, IntentCase{1, 47}, IntentCase{8, 31},
                                         IntentCase{0, 15}, IntentCase{3, 15}));

// Bit 0 of the flags chooses 17 points with step 16 or 9 points with step 32; both span 256 (16 *
// 16, 8 * 32). Flags of 3 show that bit 1 leaves the grid alone. An entry takes four bytes even
// for RGB output, hence 4 * 4913 = 19652 or 4 * 729 = 2916 bytes.
TEST(IcmForm, GridByFlagsWhiteFirstBlackLast)
{
    WorkDir dir;
    for (int32_t flags : {0, 1, 3}) {
        Form form(kAdobe, kSRGB, 4, flags);
        ASSERT_NE(form.f, nullptr);
        const int g = flags & 1 ? 17 : 9;
        EXPECT_EQ(form.f->gridPoints, static_cast<uint32_t>(g));
        EXPECT_EQ(form.f->gridStep, flags & 1 ? 16u : 32u);
        EXPECT_EQ(form.f->tableBytes, static_cast<uint32_t>(4 * g * g * g));
        const uint8_t* e = LutData(form.f);
        // sRGB white is AdobeRGB white, black is black; every fourth byte is 255.
        EXPECT_GE(e[0], 254);
        EXPECT_GE(e[1], 254);
        EXPECT_GE(e[2], 254);
        // Input black is the last entry, and imageBlack must be an exact copy of it.
        const uint8_t* last = e + 4 * (g * g * g - 1);
        EXPECT_LE(last[0], 1);
        EXPECT_EQ(std::memcmp(form.f->imageBlack, last, 4), 0);
        for (int n = 0; n < g * g * g; ++n)
            ASSERT_EQ(e[4 * n + 3], 255) << n;
    }
}

// Apart from the first and third pairs, the destination is one that works, so the refusal comes
// from the source.
TEST(IcmForm, RefusesPairsItCannotEvaluate)
{
    WorkDir dir;
    const std::string gamt = CmykWithGamut(dir.Dir());
    mkdir((dir / "Profile").c_str(), 0700);
    const Bytes whole = ReadBytes(kSRGB);
    // An ICC header takes 128 bytes, so 200 bytes cut the file off soon after it.
    WriteFile(dir / "short.icm", Bytes(whole.begin(), whole.begin() + 200));
    // Complete in its colorants and curves, but with "abcd" where ICC profiles carry "acsp", so
    // the signature is what gets it refused.
    Profile nomagic = [] {
        const double r[3] = {0.4361, 0.2225, 0.0139}, g[3] = {0.3851, 0.7169, 0.0971},
                     b[3] = {0.1431, 0.0606, 0.7141};
        Profile p = MatrixProfile(r, g, b);
        p.magic = "abcd";
        return p;
    }();
    WriteFile(dir / "nomagic.icm", nomagic.Build());
    const std::pair<std::string, std::string> refused[] = {
        {kGsCmyk, kSRGB},               // printer LUT destination without gamt: no B2A capability
        {gamt, kGsCmyk},                // CMYK source
        {kITULab, kSRGB},               // Lab destination
        {gamt, kColord + "sRGB.icc"},   // source without usable curves
        {gamt, dir / "Profile/"},       // a directory
        {gamt, dir / "Profile"},
        {gamt, dir / "short.icm"},      // truncated
        {gamt, dir / "nomagic.icm"},
        {gamt, dir / "missing.icm"},
    };
    for (const auto& [out, in] : refused) {
        Form form(out, in, 4);
        EXPECT_EQ(form.f, nullptr) << out << " <- " << in;
    }
    EXPECT_TRUE(Exists(dir / "Profile"));
    // The same destination with a good source succeeds, which shows that the refusals above are
    // not caused by the destination file.
    Form ok(gamt, kSRGB, 4);
    EXPECT_NE(ok.f, nullptr);
}

// The builder removes the source prof12345 after use, whether or not the build succeeds. A source
// named srgb.icm, a symbolic link and a directory must survive.
TEST(IcmForm, TemporarySourceFileIsRemovedOnlyWhenRegular)
{
    WorkDir dir;
    const Bytes srgb = ReadBytes(kSRGB);
    WriteFile(dir / "prof12345", srgb);
    WriteFile(dir / "srgb.icm", srgb);
    WriteFile(dir / "target12", srgb);
    // Both the link and its target are checked later, so neither removing the link nor following
    // it goes unnoticed.
    ASSERT_EQ(symlink((dir / "target12").c_str(), (dir / "link12345").c_str()), 0);
    mkdir((dir / "dirprofile").c_str(), 0700);
    {
        Form a(kAdobe, dir / "prof12345", 4);
        EXPECT_NE(a.f, nullptr);
    }
    EXPECT_FALSE(Exists(dir / "prof12345"));
    // The first build removed the file, so the failing build needs a fresh one.
    WriteFile(dir / "prof12345", srgb);
    {
        Form failed(kITULab, dir / "prof12345", 4); // the build fails; the file still goes
        EXPECT_EQ(failed.f, nullptr);
    }
    EXPECT_FALSE(Exists(dir / "prof12345"));
    { Form b(kAdobe, dir / "srgb.icm", 4); }
    EXPECT_TRUE(Exists(dir / "srgb.icm"));
    { Form c(kAdobe, dir / "link12345", 4); }
    EXPECT_TRUE(Exists(dir / "link12345"));
    EXPECT_TRUE(Exists(dir / "target12"));
    { Form d(kAdobe, dir / "dirprofile", 4); }
    EXPECT_TRUE(Exists(dir / "dirprofile"));
}

// Interpolating between 17 grid points cannot match a direct lcms2 conversion exactly, so the
// limits are statistical: at least 11400 of the 12000 channel values within 4 levels, and a mean
// difference of at most 1.3.
TEST(IcmForm, TranslateIsWithinLcmsOnRandomPixels)
{
    WorkDir dir;
    const std::string gamt = CmykWithGamut(dir.Dir());
    Form form(gamt, kSRGB, 4);
    ASSERT_NE(form.f, nullptr);
    Lcms oracle(kSRGB, gamt, INTENT_PERCEPTUAL, true);
    ASSERT_TRUE(oracle.Ok());
    std::mt19937 rng(18);
    std::uniform_int_distribution<int> level(0, 255);
    const int n = 3000;
    std::vector<uint8_t> in(3 * n), out(4 * n);
    for (auto& v : in)
        v = static_cast<uint8_t>(level(rng));
    IccTranslate(form.f, in.data(), ICC_FORMAT_RGB8, n, out.data(), ICC_FORMAT_CMYK8);
    int close = 0;
    double sum = 0;
    for (int x = 0; x < n; ++x) {
        const auto want = oracle.Convert(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
        for (int c = 0; c < 4; ++c) {
            const int d = std::abs(out[4 * x + c] - want[c]);
            sum += d;
            close += d <= 4;
        }
    }
    EXPECT_GE(close, 0.95 * 4 * n);
    EXPECT_LE(sum / (4 * n), 1.3);
}

// The output format picks the interpolator: RGB8 and LAB8 share one, and so do RGB16 and GRAY16.
// Results are compared byte for byte with a direct call.
TEST(IcmForm, TranslateDispatchesByOutputFormat)
{
    WorkDir dir;
    Form form(kAdobe, kSRGB, 4);
    ASSERT_NE(form.f, nullptr);
    const uint8_t px[6] = {200, 30, 90, 10, 250, 128};
    uint8_t a[6], b[6], c[6];
    TriRGB2RGB8(form.f, px, a, 2);
    IccTranslate(form.f, px, ICC_FORMAT_RGB8, 2, b, ICC_FORMAT_RGB8);
    IccTranslate(form.f, px, ICC_FORMAT_RGB8, 2, c, ICC_FORMAT_LAB8);
    EXPECT_EQ(std::memcmp(a, b, 6), 0);
    EXPECT_EQ(std::memcmp(a, c, 6), 0);
    uint8_t k[8], k2[8];
    // The form has an RGB destination, but its entries are four bytes wide, so the CMYK
    // interpolator can read it too.
    TriRGB2CMYK8(form.f, px, k, 2);
    IccTranslate(form.f, px, ICC_FORMAT_RGB8, 2, k2, ICC_FORMAT_CMYK8);
    EXPECT_EQ(std::memcmp(k, k2, 8), 0);
    const uint16_t w[3] = {200 << 8, 30 << 8, 90 << 8};
    uint16_t w1[3], w2[3], w3[3];
    TriRGB2RGB16(form.f, w, w1, 1);
    IccTranslate(form.f, w, ICC_FORMAT_RGB16, 1, w2, ICC_FORMAT_RGB16);
    // Even with a gray format on both sides three samples are read and written, so the buffers
    // need room for three.
    IccTranslate(form.f, w, ICC_FORMAT_GRAY16, 1, w3, ICC_FORMAT_GRAY16);
    EXPECT_EQ(std::memcmp(w1, w2, 6), 0);
    EXPECT_EQ(std::memcmp(w1, w3, 6), 0);
}

// The four columns give the expected answer of each check. sRGB passes them all; the printer-class
// table passes kind 3 alone, the input-class one everything but the monitor check and kind 3. CMYK
// profiles and a missing file get 0 throughout.
TEST(IcmForm, ProfileChecksByTheirMasks)
{
    WorkDir dir;
    // A printer-class RGB LUT profile (bit 0x40) and an input-class RGB LUT profile (bit 0x04).
    WriteFile(dir / "prtr.icc", IdentityRgbPrinter().Build());
    Profile scnr = LutProfile("scnr");
    Mft m;
    m.clut = IdentityClut(3, 65535);
    scnr.Add("A2B0", MftTag(m));
    WriteFile(dir / "scnr.icc", scnr.Build());
    testing::internal::CaptureStdout();
    struct Case {
        std::string path;
        int icc, scanner, monitor, kind3;
    } cases[] = {
        {kSRGB, 1, 1, 1, 1},         {dir / "prtr.icc", 0, 0, 0, 1}, {dir / "scnr.icc", 1, 1, 0, 0},
        {kGsCmyk, 0, 0, 0, 0},       {CmykWithGamut(dir.Dir()), 0, 0, 0, 0},
        {dir / "missing.icc", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsCorrectICCProfile(c.path.c_str()), c.icc) << c.path;
        EXPECT_EQ(IsCorrectScnrProfile(c.path.c_str()), c.scanner) << c.path;
        EXPECT_EQ(IsCorrectMntrProfile(c.path.c_str()), c.monitor) << c.path;
        EXPECT_EQ(IsCorrectProfile(c.path.c_str(), 3), c.kind3) << c.path;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Exists(dir / "prtr.icc")); // checks never remove a file
}

} // namespace
