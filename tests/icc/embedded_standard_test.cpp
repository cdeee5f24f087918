// The built-in profile EmbeddedStandard as lcms2 and the library's reader see it.
#include <random>

#include "icc_support.h"

using namespace jomvptest;

namespace {

// The description speaks of a printer, yet the device class is input, so code must go by the
// class.
TEST(EmbeddedStandard, LcmsOpensItAsTheDescribedProfile)
{
    cmsHPROFILE h = cmsOpenProfileFromMem(EmbeddedStandard, sizeof EmbeddedStandard);
    ASSERT_NE(h, nullptr);
    char desc[64] = {};
    cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", desc, sizeof desc);
    EXPECT_STREQ(desc, "Printer ICC Profile");
    EXPECT_NEAR(cmsGetProfileVersion(h), 2.4, 1e-9);
    EXPECT_EQ(cmsGetDeviceClass(h), cmsSigInputClass);
    EXPECT_EQ(cmsGetColorSpace(h), cmsSigRgbData);
    EXPECT_EQ(cmsGetPCS(h), cmsSigLabData);
    const cmsTagSignature tags[] = {cmsSigCopyrightTag,   cmsSigProfileDescriptionTag, cmsSigChromaticAdaptationTag,
                                    cmsSigRedColorantTag, cmsSigGreenColorantTag,      cmsSigBlueColorantTag,
                                    cmsSigMediaWhitePointTag, cmsSigMediaBlackPointTag, cmsSigRedTRCTag,
                                    cmsSigGreenTRCTag,    cmsSigBlueTRCTag,            cmsSigAToB0Tag,
                                    cmsSigAToB1Tag,       cmsSigAToB2Tag};
    // The count together with the presence check for each signature means the profile holds
    // exactly these tags.
    EXPECT_EQ(cmsGetTagCount(h), static_cast<cmsInt32Number>(sizeof tags / sizeof tags[0]));
    for (cmsTagSignature t : tags)
        EXPECT_TRUE(cmsIsTag(h, t)) << std::hex << t;
    // The AToB tags point at one shared block of data, so a change to one table changes the others
    // as well.
    EXPECT_EQ(cmsTagLinkedTo(h, cmsSigAToB1Tag), cmsSigAToB0Tag);
    // lcms2 names the first earlier entry of the same data as the link.
    const cmsTagSignature two = cmsTagLinkedTo(h, cmsSigAToB2Tag);
    EXPECT_TRUE(two == cmsSigAToB0Tag || two == cmsSigAToB1Tag) << std::hex << two;
    cmsCloseProfile(h);
}

// Its table and its matrix model both describe sRGB: lcms2's own sRGB gives the same Lab.
TEST(EmbeddedStandard, DescribesSrgbThroughTableAndMatrix)
{
    cmsHPROFILE emb = cmsOpenProfileFromMem(EmbeddedStandard, sizeof EmbeddedStandard);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    ASSERT_TRUE(emb && srgb && lab);
    // Without these flags lcms2 may replace the pipeline with a resampled table and reuse the last
    // pixel, which would blur the comparison.
    const cmsUInt32Number flags = cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE;
    // lcms2 prefers an AToB table to the colorant and curve tags, so this transform runs through
    // the table.
    cmsHTRANSFORM table = cmsCreateTransform(emb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, flags);
    cmsHTRANSFORM ref = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, flags);
    ASSERT_TRUE(table && ref);
    // A fixed seed gives the same 500 colours on each run.
    std::mt19937 rng(39346);
    std::uniform_real_distribution<double> u(0, 1);
    double worst = 0;
    for (int n = 0; n < 500; ++n) {
        const double in[3] = {u(rng), u(rng), u(rng)};
        cmsCIELab a, b;
        cmsDoTransform(table, in, &a, 1);
        cmsDoTransform(ref, in, &b, 1);
        worst = std::max(worst, cmsDeltaE(&a, &b));
    }
    // The limit is on the worst colour, as a distance in Lab, so a single bad region of the table
    // cannot hide in an average.
    EXPECT_LT(worst, 2.0);
    cmsDeleteTransform(table);
    cmsDeleteTransform(ref);
    cmsCloseProfile(emb);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
}

// The library reads profiles by path, so the array is first written to a file. The fields must
// agree with what lcms2 reports above: input class (0), RGB, Lab as connection space (1).
TEST(EmbeddedStandard, TheLibraryReaderTakesItAsAnInputLutProfile)
{
    WorkDir dir;
    WriteFile(dir / "embedded.icc", Bytes(EmbeddedStandard, EmbeddedStandard + sizeof EmbeddedStandard));
    RWNCMS_PROF* p = RWNCMS_read_profile((dir / "embedded.icc").c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sizeof EmbeddedStandard, 39346u);
    EXPECT_EQ(p->deviceClass, 0);
    EXPECT_EQ(p->colorSpace, CMS_SPACE_RGB);
    EXPECT_EQ(p->pcs, 1);
    // The bit of an input-class RGB table profile, and no other capability.
    EXPECT_EQ(p->capabilities, 0x04u);
    EXPECT_EQ(p->A2B0.clutPoints, 17);
    EXPECT_EQ(p->A2B2.clutPoints, 17);
    EXPECT_EQ(IsCorrectScnrProfile((dir / "embedded.icc").c_str()), 1);
    // The profile read above is the caller's to free.
    deletePROF(p);
}

} // namespace
