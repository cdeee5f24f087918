// The profile reader on the real profiles the set-up installs and on small
// profiles written by the tests: header fields, tags, capability mask,
// matrices, number and curve formats, and profiles that do not fit their file.
#include "icc_support.h"

using namespace jomvptest;

namespace {

// Runs the reader with stdout captured, so a test can check the returned profile and the printed
// messages together. The object owns p and hands it to deletePROF, also when p is null, so a copy
// would release the same profile twice. Tests assert p before they look into it.
struct Read {
    RWNCMS_PROF* p;
    std::string out;
    explicit Read(const std::string& path)
    {
        // The capture has to start before the read, and googletest allows one stdout capture at a
        // time. Each constructor therefore ends its own capture, which lets several Read objects
        // be declared in a row.
        testing::internal::CaptureStdout();
        p = RWNCMS_read_profile(path.c_str());
        out = testing::internal::GetCapturedStdout();
    }
    ~Read() { deletePROF(p); }
};

// Counts matches that do not overlap, because each search resumes behind the previous match. The
// searched text must not be empty, or the position would never advance.
int Count(const std::string& s, const std::string& what)
{
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size()))
        ++n;
    return n;
}

// lcms2's reading of a colorant or white tag.
std::array<double, 3> LcmsXyz(const std::string& path, cmsTagSignature sig)
{
    cmsHPROFILE h = cmsOpenProfileFromFile(path.c_str(), "r");
    std::array<double, 3> v{};
    // The tag data belongs to the open lcms2 profile, so the numbers are copied out before the
    // handle is closed. If the file does not open or the tag cannot be read, the result stays at
    // three zeros.
    if (auto* x = h ? static_cast<cmsCIEXYZ*>(cmsReadTag(h, sig)) : nullptr)
        v = {x->X, x->Y, x->Z};
    if (h)
        cmsCloseProfile(h);
    return v;
}

// One installed profile with the numbers the reader should store for it. The capabilities value
// also decides whether the matrix part of the test runs.
struct RealCase {
    std::string path;
    int deviceClass, colorSpace, pcs;
    uint32_t capabilities;
};

class RealProfiles : public testing::TestWithParam<RealCase> {};

TEST_P(RealProfiles, HeaderCapabilitiesAndMatrices)
{
    const RealCase& c = GetParam();
    Read r(c.path);
    ASSERT_NE(r.p, nullptr);
    EXPECT_EQ(r.p->magic, 0x61637370u);
    EXPECT_EQ(r.p->deviceClass, c.deviceClass);
    EXPECT_EQ(r.p->colorSpace, c.colorSpace);
    EXPECT_EQ(r.p->pcs, c.pcs);
    // The captured messages are added on failure, since they can tell which tag the reader turned
    // down.
    EXPECT_EQ(r.p->capabilities, c.capabilities) << r.out;
    // Every version 2 profile here has the D50 illuminant.
    EXPECT_NEAR(r.p->illuminant[0], 0.9642, 1e-4);
    EXPECT_NEAR(r.p->illuminant[1], 1.0, 1e-4);
    EXPECT_NEAR(r.p->illuminant[2], 0.8249, 1e-4);
    // 0x10 marks the profiles read as display matrix profiles. The CMYK and ITULab cases expect 0
    // and stop here, so their matrices are not compared.
    if (c.capabilities != 0x10)
        return;
    // The order matters: the index into this array is also the matrix column that is compared with
    // the colorant.
    const cmsTagSignature sigs[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int col = 0; col < 3; ++col) {
        const auto x = LcmsXyz(c.path, sigs[col]);
        for (int row = 0; row < 3; ++row)
            EXPECT_NEAR(r.p->rgbToXyz[row][col], x[row], 1e-4) << "row " << row << " column " << col;
    }
    // Multiplies the two matrices and expects the identity, which tests the stored inverse without
    // needing a second reference for it.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += r.p->xyzToRgb[i][k] * r.p->rgbToXyz[k][j];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-9);
        }
}

INSTANTIATE_TEST_SUITE_P(Installed, RealProfiles,
                         testing::Values(RealCase{kSRGB, 1, 5, 0, 0x10}, RealCase{kAdobe, 1, 5, 0, 0x10},
                                         RealCase{kGsSRGB, 1, 5, 0, 0x10}, RealCase{kGsA98, 1, 5, 0, 0x10},
                                         RealCase{kGsCmyk, 2, 9, 1, 0}, RealCase{kITULab, 4, 1, 1, 0}));

TEST(Reader, PrinterProfileGetsTheLutBitOnlyWithGamt)
{
    WorkDir dir;
    Read plain(kGsCmyk);
    ASSERT_NE(plain.p, nullptr);
    EXPECT_EQ(plain.p->capabilities, 0u);
    EXPECT_TRUE(plain.p->tagPresent[5] && plain.p->tagPresent[6] && plain.p->tagPresent[7]);
    EXPECT_FALSE(plain.p->tagPresent[15]);

    Read linked(CmykWithGamut(dir.Dir()));
    ASSERT_NE(linked.p, nullptr);
    EXPECT_EQ(linked.p->capabilities, 0x40u);
    // CmykWithGamut links gamt to B2A1, so the gamut table reads back with the 8-bit range and
    // three inputs of that table.
    EXPECT_EQ(linked.p->gamt.range, 256u);
    EXPECT_EQ(linked.p->gamt.inputChannels, 3);
    // B2A1 of this profile: an 8-bit table, Lab in, CMYK out, 33 grid points.
    EXPECT_EQ(linked.p->B2A1.range, 256u);
    EXPECT_EQ(linked.p->B2A1.inputChannels, 3);
    EXPECT_EQ(linked.p->B2A1.outputChannels, 4);
    EXPECT_EQ(linked.p->B2A1.clutPoints, 33);
    EXPECT_EQ(linked.p->A2B0.range, 65536u);
    EXPECT_EQ(linked.p->A2B0.inputChannels, 4);
    // A stride is a power of the grid size, so with 9 grid points the entry after the four inputs
    // holds the whole node count, 9^4 = 6561.
    EXPECT_EQ(linked.p->A2B0.strides[4], 9u * 9 * 9 * 9);
}

TEST(Reader, ParametricCurvesOfVersion4ProfilesAreAbsent)
{
    Read r(kColord + "sRGB.icc");
    ASSERT_NE(r.p, nullptr);
    // The colorants alone do not earn the display bit: once the curves are refused, the mask stays
    // 0 although the profile itself is still returned.
    EXPECT_EQ(r.p->capabilities, 0u);
    EXPECT_EQ(Count(r.out, "Illegal curve signature\n"), 3);
    EXPECT_EQ(Count(r.out, "Illegal desc signature"), 1);
    EXPECT_EQ(Count(r.out, "Illegal text signature\n"), 1);
    EXPECT_FALSE(r.p->tagPresent[38]);
    // desc and cprt count by their entries.
    EXPECT_TRUE(r.p->tagPresent[29] && r.p->tagPresent[10]);
}

TEST(Reader, WrongMagicIsReadWithMessage)
{
    WorkDir dir;
    const double r[3] = {0.4361, 0.2225, 0.0139}, g[3] = {0.3851, 0.7169, 0.0971}, b[3] = {0.1431, 0.0606, 0.7141};
    Profile p = MatrixProfile(r, g, b);
    // A wrong signature is reported but does not stop the reading. The field is stored as 0, while
    // the tags still give the same 0x10 as in an intact matrix profile.
    p.magic = "xxxx";
    WriteFile(dir / "p.icc", p.Build());
    Read rd(dir / "p.icc");
    ASSERT_NE(rd.p, nullptr);
    EXPECT_EQ(rd.p->magic, 0u);
    EXPECT_EQ(rd.out, "Error in read_profile: wrong magic number");
    EXPECT_EQ(rd.p->capabilities, 0x10u);
}

TEST(Reader, MatrixTagsGiveTheDisplayBitOnlyInTheDisplayClass)
{
    WorkDir dir;
    // Quarters are exact in 16.16 fixed point, so the stored matrix can be compared without a
    // tolerance.
    const double r[3] = {0.5, 0.25, 0.0}, g[3] = {0.25, 0.5, 0.25}, b[3] = {0.0, 0.25, 0.5};
    Profile p = MatrixProfile(r, g, b);
    WriteFile(dir / "m.icc", p.Build());
    // Build leaves the object unchanged, so the same tags are written three times and only the
    // class and connection space differ. The display class gives 0x10, the scanner class with Lab
    // gives 0, and the scanner class with XYZ gives 0x02.
    p.cls = "scnr";
    p.pcs = "Lab ";
    WriteFile(dir / "s.icc", p.Build());
    p.cls = "scnr";
    p.pcs = "XYZ ";
    WriteFile(dir / "x.icc", p.Build());
    Read m(dir / "m.icc"), s(dir / "s.icc"), x(dir / "x.icc");
    ASSERT_TRUE(m.p && s.p && x.p);
    EXPECT_EQ(m.p->capabilities, 0x10u);
    EXPECT_EQ(s.p->capabilities, 0u);
    EXPECT_EQ(x.p->capabilities, 0x02u);
    // Columns are the colorants; the inverse is worked out by hand:
    // det = 0.5(0.25 - 0.0625) - 0.25(0.125 - 0) = 0.0625.
    EXPECT_DOUBLE_EQ(m.p->rgbToXyz[0][1], 0.25);
    EXPECT_DOUBLE_EQ(m.p->rgbToXyz[2][2], 0.5);
    // For example, the first entry is (0.5 * 0.5 - 0.25 * 0.25) / 0.0625 = 3, and the one beside
    // it is -(0.25 * 0.5) / 0.0625 = -2.
    const double inv[3][3] = {{3, -2, 1}, {-2, 4, -2}, {1, -2, 3}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m.p->xyzToRgb[i][j], inv[i][j], 1e-12);
}

TEST(Reader, PrinterClassWithoutGamtHasNoBit)
{
    WorkDir dir;
    // Both files carry the same six identity tables. The gamt tag is the one difference, so it
    // alone accounts for the 0x40.
    WriteFile(dir / "no_gamt.icc", IdentityRgbPrinter(true, false).Build());
    WriteFile(dir / "gamt.icc", IdentityRgbPrinter(true, true).Build());
    Read a(dir / "no_gamt.icc"), b(dir / "gamt.icc");
    ASSERT_TRUE(a.p && b.p);
    EXPECT_EQ(a.p->capabilities, 0u);
    EXPECT_EQ(b.p->capabilities, 0x40u);
}

// Reverse tables of the curve examples, and the one-entry gamma.
struct CurveCase {
    std::vector<uint16_t> forward;
    // Entry i is the position, scaled to 0..65535, at which the forward curve reaches the i-th of
    // evenly spaced targets. It needs as many entries as forward, because the test indexes both
    // with the same counter.
    std::vector<uint32_t> reverse;
};

class ReverseCurve : public testing::TestWithParam<CurveCase> {};

TEST_P(ReverseCurve, IsBuiltByTheInverseRule)
{
    WorkDir dir;
    const double r[3] = {0.4361, 0.2225, 0.0139}, g[3] = {0.3851, 0.7169, 0.0971}, b[3] = {0.1431, 0.0606, 0.7141};
    // MatrixProfile writes the given curve into all three channels, and the test looks at the
    // green one.
    WriteFile(dir / "c.icc", MatrixProfile(r, g, b, Curv(GetParam().forward)).Build());
    Read rd(dir / "c.icc");
    ASSERT_NE(rd.p, nullptr);
    const CMS_curve_t& c = rd.p->gTRC;
    // This must be an assertion that ends the test, because the loop below uses the count to index
    // the expected vectors.
    ASSERT_EQ(c.count, GetParam().forward.size());
    for (size_t i = 0; i < c.count; ++i) {
        EXPECT_EQ(c.forward[i], GetParam().forward[i]);
        EXPECT_EQ(c.reverse[i], GetParam().reverse[i]) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ReverseCurve,
    testing::Values(CurveCase{{0, 32768, 65535}, {0, 32766, 65535}}, CurveCase{{65535, 32768, 0}, {65535, 32768, 0}},
                    // Targets 0, 21845, 43690, 65535: all but the first lie beyond the last entry.
                    CurveCase{{0, 100, 200, 300}, {0, 65535, 65535, 65535}}));

TEST(Reader, GammaCurveAndFixedPointNumbers)
{
    WorkDir dir;
    Profile p = LutProfile("scnr");
    Mft m;
    m.clut = IdentityClut(3, 65535);
    // A non-empty rawMatrix replaces the matrix and must hold all nine 4-byte numbers. Writing the
    // bytes directly tests the decoding without relying on the S15 helper.
    m.rawMatrix.assign(36, 0);
    // Big-endian signed 16.16 numbers: 0xFFFF0000 is -65536 / 65536 = -1, and 0x00018000 is 98304
    // / 65536 = 1.5.
    const uint8_t minusOne[4] = {0xFF, 0xFF, 0x00, 0x00}, oneAndHalf[4] = {0x00, 0x01, 0x80, 0x00};
    std::memcpy(&m.rawMatrix[0], minusOne, 4);
    std::memcpy(&m.rawMatrix[4], oneAndHalf, 4);
    // A curve with one entry holds a gamma in 8.8 fixed point: 0x0233 is 563, and 563 / 256 =
    // 2.19921875.
    p.Add("A2B0", MftTag(m)).Add("rTRC", Gamma(0x02, 0x33));
    WriteFile(dir / "g.icc", p.Build());
    Read rd(dir / "g.icc");
    ASSERT_NE(rd.p, nullptr);
    EXPECT_EQ(rd.p->capabilities, 0x04u);
    EXPECT_DOUBLE_EQ(rd.p->A2B0.matrix[0][0], -1.0);
    EXPECT_DOUBLE_EQ(rd.p->A2B0.matrix[0][1], 1.5);
    EXPECT_EQ(rd.p->rTRC.count, 1u);
    EXPECT_DOUBLE_EQ(rd.p->rTRC.gamma, 2.19921875);
    EXPECT_DOUBLE_EQ(rd.p->rTRC.inverseGamma, 1.0 / 2.19921875);
}

TEST(Reader, EightBitLutReadsItsTablesInOrder)
{
    WorkDir dir;
    Profile p = LutProfile("scnr");
    Mft m;
    m.sixteen = false;
    m.grid = 9;
    // Nine grid points over three inputs give 729 nodes of three values. The period of 251 divides
    // neither the table size nor 256, so data read from a shifted position shows up as wrong
    // values.
    for (int n = 0; n < 729 * 3; ++n)
        m.clut.push_back(static_cast<uint32_t>(n % 251));
    const Bytes tag = MftTag(m);
    // The 8-bit type has no entry-count fields, so its tables start right after the 48 bytes of
    // header and matrix, with 256 entries for each curve.
    ASSERT_EQ(tag.size(), 48u + 3 * 256 + 3 * 729 + 3 * 256);
    p.Add("A2B0", tag);
    WriteFile(dir / "l8.icc", p.Build());
    Read rd(dir / "l8.icc");
    ASSERT_NE(rd.p, nullptr);
    const CMS_mft_t& a = rd.p->A2B0;
    EXPECT_EQ(a.range, 256u);
    EXPECT_EQ(a.inputEntries, 256);
    EXPECT_EQ(a.outputEntries, 256);
    EXPECT_EQ(a.clutPoints, 9);
    // The curves are the identity, so entry 200 of the last input table is 200 only if the two
    // tables before it were stepped over correctly.
    EXPECT_EQ(a.inputTables[2][200], 200u);
    EXPECT_EQ(a.outputTables[1][37], 37u);
    EXPECT_EQ(a.clut[0], 0u);
    EXPECT_EQ(a.clut[729 * 3 - 1], static_cast<uint32_t>((729 * 3 - 1) % 251));
    EXPECT_EQ(a.strides[0], 1u);
    EXPECT_EQ(a.strides[3], 729u);
}

TEST(Reader, UnopenableFilesGiveNullWithTheMessage)
{
    WorkDir dir;
    // The directory has to exist, or the two paths that name it would only repeat the missing-file
    // case.
    mkdir((dir / "Profile").c_str(), 0700);
    const Bytes whole = ReadBytes(kSRGB);
    // 100 bytes are less than the 128-byte header, so there is no complete header to read.
    WriteFile(dir / "short.icc", Bytes(whole.begin(), whole.begin() + 100));
    for (const std::string& path : {dir / "missing.icc", dir / "Profile", dir / "Profile/", dir / "short.icc"}) {
        Read rd(path);
        EXPECT_EQ(rd.p, nullptr) << path;
        EXPECT_EQ(rd.out, "Failed to open ICM profile.") << path;
    }
}

TEST(Reader, TagsThatDoNotFitTheFileAreAbsent)
{
    WorkDir dir;
    const Bytes whole = ReadBytes(kGsSRGB);
    // Cut inside the tag data: the tags whose data is cut off are absent, no read passes the end.
    for (size_t cut : {whole.size() - 1, whole.size() / 2, size_t{140}}) {
        WriteFile(dir / "cut.icc", Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        Read rd(dir / "cut.icc");
        ASSERT_NE(rd.p, nullptr) << cut;
        // Losing one byte is enough, because the tag that reaches the end of the file no longer
        // fits. At 140 bytes, the 128-byte header and 4-byte count leave only 8 bytes of the first
        // 12-byte tag entry.
        EXPECT_EQ(rd.p->capabilities, 0u) << cut;
    }
    // A tag count and sizes far beyond the file.
    Bytes bad = whole;
    // The tag count is stored big-endian at offset 128. Changing its two high bytes asks for more
    // than two billion entries, while the real entries stay in place behind it.
    bad[128] = bad[129] = 0x7F;
    WriteFile(dir / "count.icc", bad);
    Read c(dir / "count.icc");
    ASSERT_NE(c.p, nullptr);
    EXPECT_EQ(c.p->capabilities, 0x10u) << "the entries inside the file are still read";

    // An mft2 whose entry counts ask for more than the file holds.
    Profile p = LutProfile("scnr");
    Mft m;
    m.clut = IdentityClut(3, 65535);
    Bytes tag = MftTag(m);
    tag[48] = 0x10; // 4096 input entries
    // 255^3 nodes of three 16-bit values would take about 99 MB, whereas this file has a few
    // hundred bytes.
    tag[10] = 0xFF; // 255 grid points
    p.Add("A2B0", tag);
    WriteFile(dir / "big.icc", p.Build());
    Read b(dir / "big.icc");
    ASSERT_NE(b.p, nullptr);
    EXPECT_FALSE(b.p->tagPresent[0]);
    // A refused table leaves its pointer null, so no half-read CLUT stays behind in the profile.
    EXPECT_EQ(b.p->A2B0.clut, nullptr);
    EXPECT_EQ(b.p->capabilities, 0u);
}

TEST(Reader, LutsOfTheWrongShapeAreAbsent)
{
    WorkDir dir;
    Profile p = LutProfile("scnr");
    Mft m;
    m.in = 4; // an RGB profile's A2B table reads three inputs
    // Sixteen nodes of three values match four inputs on a grid of 2. The tag is therefore
    // complete in itself, and only its number of inputs rules it out.
    m.clut = ConstClut(4, 2, {1, 2, 3});
    p.Add("A2B0", MftTag(m));
    WriteFile(dir / "shape.icc", p.Build());
    Read rd(dir / "shape.icc");
    ASSERT_NE(rd.p, nullptr);
    EXPECT_FALSE(rd.p->tagPresent[0]);
    EXPECT_EQ(rd.p->capabilities, 0u);
}

TEST(Reader, AnEntryMetTwiceIsReadTwice)
{
    WorkDir dir;
    const double r[3] = {0.5, 0.25, 0.0}, g[3] = {0.25, 0.5, 0.25}, b[3] = {0.0, 0.25, 0.5};
    Profile p = MatrixProfile(r, g, b);
    // Add appends without looking for an existing entry, so the file lists rXYZ twice. The
    // expected column comes from this later entry, which shows that the last one read wins.
    p.Add("rXYZ", Xyz({0.125, 0.0625, 0.03125}));
    WriteFile(dir / "twice.icc", p.Build());
    Read rd(dir / "twice.icc");
    ASSERT_NE(rd.p, nullptr);
    EXPECT_DOUBLE_EQ(rd.p->rgbToXyz[0][0], 0.125);
    EXPECT_DOUBLE_EQ(rd.p->rgbToXyz[1][0], 0.0625);
}

TEST(Reader, XyzSizeNotAMultipleOfTwelve)
{
    WorkDir dir;
    const double r[3] = {0.5, 0.25, 0.0}, g[3] = {0.25, 0.5, 0.25}, b[3] = {0.0, 0.25, 0.5};
    Profile p = MatrixProfile(r, g, b);
    Bytes bk = Xyz({0.1, 0.2, 0.3});
    // The 12 bytes of one XYZ triple grow to 14. The reader reports the odd size but still takes
    // the complete triple.
    bk.push_back(0);
    bk.push_back(0);
    p.Add("bkpt", bk);
    WriteFile(dir / "bk.icc", p.Build());
    Read rd(dir / "bk.icc");
    ASSERT_NE(rd.p, nullptr);
    EXPECT_EQ(rd.out, "Not divisible by 12\n");
    EXPECT_TRUE(rd.p->tagPresent[21]);
    // 0.3 is stored as 19661 / 65536, about 0.300003, so the comparison needs a tolerance.
    EXPECT_NEAR(rd.p->bkpt[2], 0.3, 1e-4);
}

} // namespace
