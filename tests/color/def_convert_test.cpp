// Default-formula converters on lines of a job: tables by object tag, the
// white and black shortcuts, GrayGuarantee, the K curves, the gray and RGB
// variants in 8 and 16 bits, and the active pixel range.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "color_test_util.h"
#include "lcms_oracle.h"

using namespace jomvptest;

namespace {

// Image and graphic tables that differ everywhere, descending (first node light).
Bytes ImageTable()
{
    // For (100, 150, 200) these formulas give (155, 105, 27, 26), those of GraphicTable (51, 105,
    // 55, 55). The second channel is the same in both, so a mixed-up table shows in the other
    // three.
    return Table3D(17, true, [](int r, int g, int b, uint8_t* o) {
        o[0] = static_cast<uint8_t>(255 - r), o[1] = static_cast<uint8_t>(255 - g);
        o[2] = static_cast<uint8_t>((255 - b) / 2), o[3] = static_cast<uint8_t>((255 - (r + g + b) / 3) / 4);
    });
}
Bytes GraphicTable()
{
    return Table3D(17, true, [](int r, int g, int b, uint8_t* o) {
        o[0] = static_cast<uint8_t>((255 - r) / 3), o[1] = static_cast<uint8_t>(255 - g);
        o[2] = static_cast<uint8_t>(255 - b), o[3] = static_cast<uint8_t>(255 - std::max({r, g, b}));
    });
}

// Fixture for jobs whose tables the test writes itself. CmykJob writes the combined file and loads
// a job from it; Expected works out the same pixels without the converters, so the two sides share
// only the table formulas.
class DefConvert : public ColorJobTest {
protected:
    // Tables 0..16 of the combined file: image type 0 takes table 6 for image
    // and 3 for graphic pixels, toner save level 1 tables 14 and 11.
    int CmykJob(uint32_t method = 0x44, int tonerSave = 0)
    {
        // Filling all 17 entries with the image table covers 6 and 14 as well; only the two
        // graphic positions are then replaced.
        std::vector<Bytes> t(17, ImageTable());
        t[3] = t[11] = GraphicTable();
        WriteFile(Combined(), Dlut(t));
        JobSpec recipe;
        recipe.method = method;
        recipe.width = 300;
        // Load also runs StartColorConvert, so the file has to be on disk before this call.
        // Without it the job would get a built-in table instead, and Expected would not apply.
        return Load(recipe, tonerSave);
    }

    // The expected 4 bytes of one pixel, from the tables the test wrote: white
    // 0, black the table's black entry (its last node), else the floor of
    // lcms2's tetrahedral value in the tag's table.
    static Bytes Expected(const uint8_t* p, uint8_t tag)
    {
        // Built once and kept, because Expected runs for each pixel of long lines. The tables are
        // declared before the lcms2 objects that are built from their data.
        static const Bytes image = ImageTable(), graphic = GraphicTable();
        static const LcmsTetra imageLcms(image.data(), 17), graphicLcms(graphic.data(), 17);
        // Only the low two bits choose the table. Tags that are not image after masking,
        // background included, take the graphic one.
        const bool isImage = (tag & 3) == KMV_TAG_IMAGE;
        const Bytes& table = isImage ? image : graphic;
        // Three bytes add up to 765 only when each is 255, so this matches pure white and nothing
        // near it.
        if (p[0] + p[1] + p[2] == 765)
            return Bytes(4, 0);
        if (p[0] + p[1] + p[2] == 0)
            return Bytes(table.end() - 4, table.end());
        const std::array<int, 4> v = (isImage ? imageLcms : graphicLcms).Truncated(p[0], p[1], p[2], true);
        return Bytes(v.begin(), v.end());
    }
};

} // namespace

TEST_F(DefConvert, RgbToCmykPicksTheTableByTagAndKeepsRunsApart)
{
    const int job = CmykJob();
    std::mt19937 rng(1);
    Bytes px(3 * 300), tags(300);
    // Three neighbours share a colour while each draws its own tag. A converter that reuses the
    // last result for an equal colour must therefore compare the tag too, or it returns a value
    // from the wrong table.
    for (int x = 0; x < 300; ++x) {
        // runs of equal colours with changing tags, some white and black
        const int run = x / 3;
        // The products wrap at 256, which spreads the colours. Run 0 comes out as (0, 0, 0), so
        // the line starts with black pixels.
        uint8_t c[3] = {uint8_t(run * 37), uint8_t(run * 91), uint8_t(run * 13)};
        if (run % 17 == 5)
            c[0] = c[1] = c[2] = 255;
        if (run % 19 == 7)
            c[0] = c[1] = c[2] = 0;
        std::memcpy(&px[3 * x], c, 3);
        tags[x] = static_cast<uint8_t>(rng() % 4);
    }
    // RunConverter copies the converter's tags back into its argument, and white pixels lose
    // theirs there. Expected needs the tags as they went in.
    Bytes before = tags;
    // No Active call comes first: the range that StartColorConvert leaves must cover the line,
    // since all 300 pixels are checked below.
    RunConverter(job, DEFRGB2CMYK, px, tags);
    const Bytes out = Conv(job, 4 * 300);
    for (int x = 0; x < 300; ++x) {
        ASSERT_EQ(Bytes(out.begin() + 4 * x, out.begin() + 4 * x + 4), Expected(&px[3 * x], before[x])) << x;
        const bool white = px[3 * x] + px[3 * x + 1] + px[3 * x + 2] == 765;
        ASSERT_EQ(tags[x], white ? 0 : before[x]) << "only white pixels change their tag";
    }
}

TEST_F(DefConvert, SameColourImageThenGraphicUseTheirOwnTables)
{
    const int job = CmykJob();
    Bytes px = {100, 150, 200, 100, 150, 200, 100, 150, 200};
    Bytes tags = {KMV_TAG_IMAGE, KMV_TAG_GRAPHIC, KMV_TAG_IMAGE};
    // The range is inclusive, so 0 to 2 is three pixels. The job's line is 300 wide, but
    // RunConverter fills in only the three given here.
    Active(job, 0, 2);
    RunConverter(job, DEFRGB2CMYK, px, tags);
    const Bytes out = Conv(job, 12);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Expected(px.data(), KMV_TAG_IMAGE));
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 8), Expected(px.data(), KMV_TAG_GRAPHIC));
    // Guards the test itself: if both tables gave the same value for this colour, the checks above
    // could not tell them apart.
    EXPECT_NE(Bytes(out.begin(), out.begin() + 4), Bytes(out.begin() + 4, out.begin() + 8));
    EXPECT_EQ(Bytes(out.begin() + 8, out.end()), Bytes(out.begin(), out.begin() + 4));
}

TEST_F(DefConvert, WhiteLineAndBlackPixels)
{
    const int job = CmykJob();
    // The tags start as text so that the change to 0 on white pixels can be seen.
    Bytes white(3 * 300, 255), tags(300, KMV_TAG_TEXT);
    RunConverter(job, DEFRGB2CMYK, white, tags);
    EXPECT_EQ(Conv(job, 1200), Bytes(1200, 0));
    EXPECT_EQ(tags, Bytes(300, 0));

    Bytes px = {0, 0, 0, 0, 0, 0};
    Bytes t2 = {KMV_TAG_IMAGE, KMV_TAG_TEXT};
    Active(job, 0, 1);
    RunConverter(job, DEFRGB2CMYK, px, t2);
    // The black entries of the tables the test wrote: the image table's
    // (255, 255, 255 / 2, 255 / 4), the graphic table's (255 / 3, 255, 255, 255).
    const Bytes out = Conv(job, 8);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes({255, 255, 127, 63}));
    EXPECT_EQ(Bytes(out.begin() + 4, out.end()), Bytes({85, 255, 255, 255}));
}

// Checks the rule of the 0x2000 method bit: a pixel with three equal samples and a tag other than
// image gets (0, 0, 0, 255 - curve[g]) in place of a table value. White still gives four zeros and
// tag 0, and image pixels still go through their table.
TEST_F(DefConvert, GrayGuaranteePutsNeutralNonImageColoursOnBlack)
{
    for (int tonerSave : {0, 1}) {
        const int job = CmykJob(0x2044, tonerSave);
        EXPECT_EQ(std::string(KmvJob(job)->slotNames), "DEFRGB2CMYK_Gray");
        EXPECT_EQ(KmvJob(job)->slotFn[0], DEFRGB2CMYK_Gray);
        // The toner save level changes two things at once: the table numbers, which CmykJob has
        // filled to suit, and this curve.
        const uint8_t* curve = tonerSave ? TONERSAVELIGHT : TONERGRAY;
        // In order: neutral text, neutral image, white, black, and a colour one step off neutral.
        // The last must go through the graphic table, because the rule asks for exactly equal
        // samples.
        Bytes px = {128, 128, 128, 128, 128, 128, 255, 255, 255, 0, 0, 0, 128, 128, 129};
        Bytes tags = {KMV_TAG_TEXT, KMV_TAG_IMAGE, KMV_TAG_TEXT, KMV_TAG_GRAPHIC, KMV_TAG_GRAPHIC};
        Active(job, 0, 4);
        RunConverter(job, DEFRGB2CMYK_Gray, px, tags);
        const Bytes out = Conv(job, 20);
        // With the identity curve this is 255 - 128 = 127. At level 1, entry 128 of TONERSAVELIGHT
        // is 156, so the black byte falls to 99.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes({0, 0, 0, uint8_t(255 - curve[128])}));
        EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 8), Expected(&px[3], KMV_TAG_IMAGE));
        EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 12), Bytes(4, 0));
        EXPECT_EQ(tags[2], 0);
        // Black follows the curve as well, not the table's last node (85, 255, 255, 255): 255 at
        // level 0, and 255 - 39 = 216 at level 1.
        EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 16), Bytes({0, 0, 0, uint8_t(255 - curve[0])}));
        EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Expected(&px[12], KMV_TAG_GRAPHIC));
        // The curves outlast the job, so level 4 puts them back to the identity before anything
        // else reads them.
        UpdateHaldenTonerSave(job, 4);
    }
}

TEST_F(DefConvert, OnlyTheActivePixelsAreWritten)
{
    const int job = CmykJob();
    SourceInfo* s = KmvJob(job);
    // The marker 0x5A is 90. Gray 40 in the image table gives roughly (215, 215, 107, 53), so no
    // written byte can be mistaken for an untouched one.
    std::memset(s->convLine, 0x5A, 4 * 300);
    Bytes px(3 * 300, 40), tags(300, KMV_TAG_IMAGE);
    Active(job, 10, 20);
    RunConverter(job, DEFRGB2CMYK, px, tags);
    const Bytes out = Conv(job, 1200);
    for (int x = 0; x < 300; ++x)
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(out[4 * x + c] == 0x5A, x < 10 || x > 20) << x;
}

TEST_F(DefConvert, OriginalConverterAgreesOnTheTables)
{
    // One colour under four tags: the image pixel stands between graphic-table pixels, so the
    // table has to change there and change back.
    const int job = CmykJob();
    Bytes px = {10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30};
    Bytes tags = {KMV_TAG_GRAPHIC, KMV_TAG_TEXT, KMV_TAG_IMAGE, KMV_TAG_BACKGROUND};
    Active(job, 0, 3);
    RunConverter(job, DEFRGB2CMYK_Original, px, tags);
    const Bytes out = Conv(job, 16);
    const Bytes g = Expected(px.data(), KMV_TAG_GRAPHIC), i = Expected(px.data(), KMV_TAG_IMAGE);
    EXPECT_EQ(out, Bytes({g[0], g[1], g[2], g[3], g[0], g[1], g[2], g[3], i[0], i[1], i[2], i[3], g[0], g[1], g[2], g[3]}));
}

// Covers both ways into the Key output. The gray converter reads the curve at the gray level; the
// RGB converter first reduces the pixel to a weighted gray. In both, byte 3 of the four output
// bytes is 255 minus the curve value.
TEST_F(DefConvert, KeyConvertersFollowTheGrayCurve)
{
    JobSpec recipe;
    recipe.in = KMV_COLOR_GRAY;
    recipe.out = KMV_COLOR_KEY;
    recipe.width = 256;
    int job = Load(recipe);
    EXPECT_EQ(KmvJob(job)->slotFn[0], DEFGray2Key);
    EXPECT_EQ(TableOf(job), nullptr) << "no table for the Key converters";
    Bytes gray(256);
    for (int i = 0; i < 256; ++i)
        gray[i] = static_cast<uint8_t>(i);
    Bytes tags(256, KMV_TAG_IMAGE);
    RunConverter(job, DEFGray2Key, gray, tags);
    Bytes out = Conv(job, 1024);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(out[4 * i + 3], 255 - i);
        // DEFGray2Key writes only byte 3, so these zeros are what the conversion line held before
        // the run.
        ASSERT_EQ(out[4 * i] | out[4 * i + 1] | out[4 * i + 2], 0);
    }
    // The new level takes effect on the installed job at the next run, with no second
    // StartColorConvert.
    UpdateHaldenTonerSave(job, 1);
    RunConverter(job, DEFGray2Key, gray, tags);
    out = Conv(job, 1024);
    // The curve starts at 68, so black input gives 255 - 68 = 187 rather than full black.
    EXPECT_EQ(out[3], 187);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(out[4 * i + 3], 255 - GRAYSAVELIGHT[i]);
    // Back to the identity before the RGB job, whose expected bytes below are worked out without a
    // curve.
    UpdateHaldenTonerSave(job, 4);

    recipe.in = KMV_COLOR_RGB;
    job = Load(recipe);
    EXPECT_EQ(KmvJob(job)->slotFn[0], DEFRGB2Key);
    Bytes rgb = {255, 255, 255, 0, 0, 0, 255, 0, 0, 10, 200, 30};
    Bytes t4(4, KMV_TAG_GRAPHIC);
    Active(job, 0, 3);
    // Unlike the gray converter, DEFRGB2Key has to clear bytes 0 to 2 itself. Filling the line
    // with 9 shows that it does.
    std::memset(KmvJob(job)->convLine, 9, 16);
    RunConverter(job, DEFRGB2Key, rgb, t4);
    out = Conv(job, 16);
    // The weights add up to 4096 and 2048 rounds to nearest. The sum here is 508958, which shifts
    // down to 124, so the black byte is 131.
    const int luma = (1224 * 10 + 2403 * 200 + 469 * 30 + 2048) >> 12;
    EXPECT_EQ(out, Bytes({0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, uint8_t(255 - ((1224 * 255 + 2048) >> 12)), 0, 0, 0,
                          uint8_t(255 - luma)}));
}

// The gray converters take the cell fraction from the table's own level order:
// on the descending complement ramp gray 128 lies between nodes 7 and 8 at
// fraction 15/16 and comes out 126, and the ramp stays monotone.
TEST_F(DefConvert, GrayToCmykInterpolatesInTheTablesOrder)
{
    JobSpec recipe;
    recipe.in = KMV_COLOR_GRAY;
    recipe.width = 256;
    const int job = Load(recipe); // no file: complement ramp, descending
    EXPECT_EQ(KmvJob(job)->slotFn[0], DEFGray2CMYK);
    Bytes gray(256);
    for (int i = 0; i < 256; ++i)
        gray[i] = static_cast<uint8_t>(i);
    Bytes tags(256);
    // All four tag values take turns along the ramp. It must still fall steadily, so the tags may
    // not make a difference with this table.
    for (int i = 0; i < 256; ++i)
        tags[i] = static_cast<uint8_t>(i % 4);
    RunConverter(job, DEFGray2CMYK, gray, tags);
    const Bytes out = Conv(job, 1024);
    EXPECT_EQ(out[4 * 128], 126);
    // Levels 0 and 255 are left out because they take the black and white shortcuts; their exact
    // values are checked after the loop.
    for (int g = 1; g < 255; ++g) {
        ASSERT_LE(out[4 * g], out[4 * (g - 1)]) << g;
        ASSERT_NEAR(out[4 * g], 254 - g, 1) << g;
        ASSERT_EQ(out[4 * g + 3], 0);
    }
    EXPECT_EQ(Bytes(out.begin() + 4 * 255, out.end()), Bytes(4, 0));
    EXPECT_EQ(tags[255], 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes({255, 255, 255, 0}));
}

// On the gray axis the lookup is the cell diagonal: every gray level of both
// tables against lcms2 at (g, g, g), black and white by their shortcuts.
TEST_F(DefConvert, GrayToCmykFollowsTheDiagonalOfEachTagsTable)
{
    // No toner save is used, so only entry 3 needs the graphic table; entry 6 keeps the image
    // table from the fill.
    std::vector<Bytes> t(17, ImageTable());
    t[3] = GraphicTable();
    WriteFile(Combined(), Dlut(t));
    JobSpec recipe;
    recipe.in = KMV_COLOR_GRAY;
    recipe.width = 256;
    const int job = Load(recipe);
    ASSERT_EQ(KmvJob(job)->slotFn[0], DEFGray2CMYK);
    Bytes gray(256);
    for (int i = 0; i < 256; ++i)
        gray[i] = static_cast<uint8_t>(i);
    for (uint8_t tag : {KMV_TAG_IMAGE, KMV_TAG_GRAPHIC, KMV_TAG_TEXT}) {
        // Fresh tags for each pass, because the run before has set the tag of the white pixel to
        // 0.
        Bytes tags(256, tag);
        RunConverter(job, DEFGray2CMYK, gray, tags);
        const Bytes out = Conv(job, 1024);
        for (int g = 0; g < 256; ++g) {
            const uint8_t p[3] = {uint8_t(g), uint8_t(g), uint8_t(g)};
            ASSERT_EQ(Bytes(out.begin() + 4 * g, out.begin() + 4 * g + 4), Expected(p, tag))
                << "tag " << int(tag) << " gray " << g;
        }
    }
}

// Runs ten pairs of input and output codes over one neutral ramp. Each pair must install its own
// converter, keep sample x near x, send white to tag 0 and leave other tags alone. Pixel x holds
// level x in each channel, so one formula serves gray and RGB alike.
TEST_F(DefConvert, GrayAndRgbVariantsThroughTheRgbFallback)
{
    // No file: the RGB identity table, so every variant should come back near identity.
    struct Case {
        uint8_t in, out;
        KMVSlotFn fn;
    } cases[] = {
        {KMV_COLOR_GRAY, KMV_COLOR_RGB, DEFGray2RGB},     {KMV_COLOR_GRAY, KMV_COLOR_GRAY, DEFGray2Gray},
        {KMV_COLOR_RGB, KMV_COLOR_RGB, DEFRGB2RGB},       {KMV_COLOR_RGB, KMV_COLOR_GRAY, DEFRGB2Gray},
        {KMV_COLOR_RGB, KMV_COLOR_RGB16, DEFRGB8RGB16},   {KMV_COLOR_RGB16, KMV_COLOR_RGB16, DEFRGB2RGB16},
        {KMV_COLOR_RGB16, KMV_COLOR_RGB, DEFRGB16RGB8},   {KMV_COLOR_RGB16, KMV_COLOR_GRAY16, DEFRGB2Gray16},
        {KMV_COLOR_GRAY16, KMV_COLOR_RGB16, DEFGray2RGB16}, {KMV_COLOR_GRAY16, KMV_COLOR_GRAY16, DEFGray2Gray16},
    };
    for (const Case& c : cases) {
        JobSpec recipe;
        recipe.in = c.in;
        recipe.out = c.out;
        recipe.width = 256;
        const int job = Load(recipe);
        SourceInfo* s = KmvJob(job);
        ASSERT_EQ(s->slotFn[0], c.fn) << int(c.in) << "->" << int(c.out);
        // Codes above 10 are the ones with 16-bit samples, so sample size and channel count
        // together give the bytes per pixel.
        const int chIn = ChannelNumber(c.in), wide = c.in > 10 ? 2 : 1;
        Bytes px(256 * chIn * wide), tags(256, KMV_TAG_GRAPHIC);
        for (int x = 0; x < 256; ++x)
            for (int ch = 0; ch < chIn; ++ch) {
                const int v = x;
                if (wide == 2) {
                    // Multiplying by 257 maps 0..255 onto the full 16-bit range: 255 becomes 65535
                    // and 128 becomes 32896.
                    const uint16_t w = static_cast<uint16_t>(v * 257);
                    // The line is a byte vector, so the 16-bit sample is copied in rather than
                    // stored through a cast pointer.
                    std::memcpy(&px[2 * (x * chIn + ch)], &w, 2);
                } else {
                    px[x * chIn + ch] = static_cast<uint8_t>(v);
                }
            }
        RunConverter(job, c.fn, px, tags);
        // Where the result lands: in place for equal codes, else the conversion line.
        const bool inPlace = c.in == c.out;
        const uint8_t* res = inPlace ? s->pixelLine : s->convLine;
        const int chOut = ChannelNumber(c.out), wideOut = c.out > 10 ? 2 : 1;
        for (int x = 0; x < 256; ++x)
            for (int ch = 0; ch < chOut; ++ch) {
                int v;
                if (wideOut == 2) {
                    uint16_t w;
                    std::memcpy(&w, res + 2 * (x * chOut + ch), 2);
                    v = w;
                    // The ends must be exact. Between them the output is on a scale of 256 per
                    // level, not 257, hence the division below: level 100 is expected near 25600.
                    if (x == 255)
                        ASSERT_EQ(v, 65535) << "white";
                    else if (x == 0)
                        ASSERT_EQ(v, 0) << "black";
                    else
                        ASSERT_NEAR(v / 256.0, x, 1.5) << int(c.in) << "->" << int(c.out) << " x " << x;
                } else {
                    v = res[x * chOut + ch];
                    ASSERT_NEAR(v, x, 1) << int(c.in) << "->" << int(c.out) << " x " << x;
                }
            }
        EXPECT_EQ(tags[255], 0) << "white becomes background";
        EXPECT_EQ(tags[100], KMV_TAG_GRAPHIC);
    }
}

TEST_F(DefConvert, SixteenBitSamplesAreTwiceTheWeightedSum)
{
    JobSpec recipe;
    recipe.in = KMV_COLOR_RGB;
    recipe.out = KMV_COLOR_RGB16;
    recipe.width = 4;
    const int job = Load(recipe);
    Bytes px = {127, 127, 127, 255, 255, 255, 0, 0, 0, 255, 255, 254};
    Bytes tags(4, KMV_TAG_IMAGE);
    Active(job, 0, 3);
    RunConverter(job, DEFRGB8RGB16, px, tags);
    // Reads the record's own 16-bit buffer instead of the conversion line.
    const uint16_t* o = KmvJob(job)->colorConvertRec->out16;
    ASSERT_NE(o, nullptr);
    // 127 is a node level of the table (255 - 16 * 8), so no interpolation enters: the result is
    // 32512, where scaling by 257 would give 32639.
    EXPECT_EQ(o[0], 127 * 256);
    EXPECT_EQ(o[3], 65535);
    EXPECT_EQ(o[6] + o[7] + o[8], 0);
    // The first sample is 255 in this pixel too, but without the white shortcut it stays on the
    // 256 scale, where 255 * 256 is 65280.
    EXPECT_LT(o[9], 65535) << "only white gives 65535";
}

TEST_F(DefConvert, LabConvertersWorkInPlace)
{
    // Media 10 on the Lab side selects the Fax converters. Their neutral value for the third
    // channel is 96 instead of 128, and white comes out one below it, 95 against 127.
    struct Case {
        uint8_t in, out;
        int mediaI, mediaO;
        KMVSlotFn fn;
        Bytes px, expect;
    } cases[] = {
        {KMV_COLOR_RGB, KMV_COLOR_LAB, 0, 1, DEFRGB2Lab, {255, 255, 255, 0, 0, 0}, {255, 128, 127, 0, 128, 128}},
        {KMV_COLOR_RGB, KMV_COLOR_LAB, 0, 10, DEFRGB2FaxLab, {255, 255, 255, 0, 0, 0}, {255, 128, 95, 0, 128, 96}},
        {KMV_COLOR_LAB, KMV_COLOR_RGB, 0, 1, DEFLab2RGB, {255, 128, 128, 0, 128, 128}, {255, 255, 255, 0, 0, 0}},
        {KMV_COLOR_LAB, KMV_COLOR_RGB, 10, 1, DEFFaxLab2RGB, {255, 128, 96, 0, 128, 96}, {255, 255, 255, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        JobSpec recipe;
        recipe.in = c.in;
        recipe.out = c.out;
        recipe.mediaI = c.mediaI;
        recipe.mediaO = c.mediaO;
        recipe.width = 2;
        const int job = Load(recipe);
        ASSERT_EQ(KmvJob(job)->slotFn[0], c.fn);
        Bytes tags(2, KMV_TAG_IMAGE);
        RunConverter(job, c.fn, c.px, tags);
        // The result is read from the input line although the two colour codes differ, unlike the
        // other converters, which work in place only for equal codes.
        EXPECT_EQ(Bytes(KmvJob(job)->pixelLine, KmvJob(job)->pixelLine + 6), c.expect);
    }
}

// Outputs with a single table (CMY and the light-ink codes) serve every tag
// from that table; there is no graphic table to read.
TEST_F(DefConvert, SingleTableOutputsServeEveryTagFromTheImageTable)
{
    for (uint8_t out : {KMV_COLOR_CMY, KMV_COLOR_CMYCM, KMV_COLOR_CMYKCM, KMV_COLOR_CMYKCMY, KMV_COLOR_COLOR4}) {
        JobSpec recipe;
        recipe.out = out;
        recipe.width = 4;
        const int job = Load(recipe);
        ASSERT_EQ(KmvJob(job)->slotFn[0], DEFRGB2CMYK);
        // Two pairs of equal colours, one chromatic and one black, each with an image and a
        // non-image tag. The checks compare the members of a pair with each other, not with fixed
        // values.
        Bytes px = {30, 60, 90, 30, 60, 90, 0, 0, 0, 0, 0, 0};
        Bytes tags = {KMV_TAG_IMAGE, KMV_TAG_TEXT, KMV_TAG_IMAGE, KMV_TAG_GRAPHIC};
        Active(job, 0, 3);
        RunConverter(job, DEFRGB2CMYK, px, tags);
        const Bytes o = Conv(job, 16);
        EXPECT_EQ(Bytes(o.begin(), o.begin() + 4), Bytes(o.begin() + 4, o.begin() + 8)) << int(out);
        EXPECT_EQ(Bytes(o.begin() + 8, o.begin() + 12), Bytes(o.begin() + 12, o.end())) << int(out);
    }
    // CMY prints black input with ink (the complement ramp, not the RGB table).
    JobSpec recipe;
    recipe.out = KMV_COLOR_CMY;
    recipe.width = 1;
    const int job = Load(recipe);
    Bytes px = {0, 0, 0};
    Bytes tags = {KMV_TAG_TEXT};
    RunConverter(job, DEFRGB2CMYK, px, tags);
    // Only three bytes are compared, one for each ink of CMY.
    EXPECT_EQ(Conv(job, 3), Bytes({255, 255, 255}));
}

namespace {

// A line of white runs of every length from 0 to 40 between single pixels of other
// colours (black, neutral and chromatic, every tag), repeated to the width.
void WhiteRunLine(int width, unsigned seed, Bytes& px, Bytes& tags)
{
    std::mt19937 rng(seed);
    // The line starts all white, so the pixels skipped during a run need no writing; they only get
    // a tag.
    px.assign(3 * static_cast<size_t>(width), 255);
    tags.assign(width, 0);
    int run = 0;
    for (int x = 0; x < width; ++x) {
        tags[x] = static_cast<uint8_t>(rng() % 4 + (rng() % 2) * 4); // tag bits above the low two too
        if (run > 0) {
            --run;
            continue;
        }
        // Gives 0 to 40 white pixels after this one. With seed 1, pixel 0 starts a run of 1, pixel
        // 2 a run of 15 and pixel 18 a run of 4.
        run = (x * 7 + static_cast<int>(seed)) % 41;
        uint8_t* p = &px[3 * x];
        // The remainder by 255 stops at 254, so the neutral case cannot turn white. The third case
        // differs from white in its last byte alone, which catches a test for white that looks at
        // fewer than three samples.
        switch (rng() % 4) {
        case 0: p[0] = p[1] = p[2] = 0; break;
        case 1: p[0] = p[1] = p[2] = static_cast<uint8_t>(rng() % 255); break;
        case 2: p[0] = 255, p[1] = 255, p[2] = static_cast<uint8_t>(rng() % 255); break;
        default: p[0] = uint8_t(rng()), p[1] = uint8_t(rng()), p[2] = uint8_t(rng()); break;
        }
    }
}

} // namespace

// Runs of white pixels of any length and position give 0 and tag 0, and the
// pixels between them still come from their tag's table (or, with
// GrayGuarantee, from the toner curve); pixels outside the active range keep
// their output and tags.
TEST_F(DefConvert, WhiteRunsOfEveryLengthBetweenColours)
{
    for (const uint32_t method : {0x44u, 0x2044u}) {
        const int job = CmykJob(method);
        SourceInfo* s = KmvJob(job);
        const bool gg = method & 0x2000;
        for (unsigned seed = 1; seed <= 6; ++seed) {
            Bytes px, tags;
            WhiteRunLine(300, seed, px, tags);
            const Bytes before = tags;
            // Moves both ends with the seed, so the range can begin or stop inside a white run:
            // seed 1 gives 1 to 292, seed 5 gives 0 to 285.
            const int left = static_cast<int>(seed % 5), right = 299 - static_cast<int>(seed % 3) * 7;
            Active(job, left, right);
            std::memset(s->convLine, 0x5A, 4 * 300);
            // Taken from the slot because the two methods install different converters.
            RunConverter(job, s->slotFn[0], px, tags);
            const Bytes out = Conv(job, 1200);
            for (int x = 0; x < 300; ++x) {
                const uint8_t* p = &px[3 * x];
                const Bytes got(out.begin() + 4 * x, out.begin() + 4 * x + 4);
                // Outside the range even a white pixel keeps its tag, so this check has to come
                // before the one for white.
                if (x < left || x > right) {
                    ASSERT_EQ(got, Bytes(4, 0x5A)) << x;
                    ASSERT_EQ(tags[x], before[x]) << x;
                    continue;
                }
                const bool white = p[0] + p[1] + p[2] == 765;
                ASSERT_EQ(tags[x], white ? 0 : before[x]) << "seed " << seed << " pixel " << x;
                Bytes want = Expected(p, before[x]);
                // Replaces the table value for neutral non-image pixels, black included. The tag
                // is masked because WhiteRunLine also sets a bit above the low two.
                if (gg && !white && (before[x] & 3) != KMV_TAG_IMAGE && p[0] == p[1] && p[1] == p[2])
                    want = Bytes({0, 0, 0, uint8_t(255 - TONERGRAY[p[0]])});
                ASSERT_EQ(got, want) << "method " << method << " seed " << seed << " pixel " << x;
            }
        }
    }
}

// DEFGray2Key over long lines, with and without a toner-save curve: byte 3 of each
// active pixel is 255 - curve[g]; bytes 0 to 2, and every byte outside the active
// range, keep what the line held.
TEST_F(DefConvert, GrayToKeyWritesOnlyTheBlackBytesOfTheActivePixels)
{
    JobSpec recipe;
    recipe.in = KMV_COLOR_GRAY;
    recipe.out = KMV_COLOR_KEY;
    recipe.width = 300;
    const int job = Load(recipe);
    SourceInfo* s = KmvJob(job);
    ASSERT_EQ(s->slotFn[0], DEFGray2Key);
    std::mt19937 rng(3);
    // Levels 0 and 4 both mean the identity curve. Placing 4 after 1 also checks that the
    // toner-save curve is really taken back.
    for (int level : {0, 1, 4}) {
        UpdateHaldenTonerSave(job, level);
        const uint8_t* curve = level == 1 ? GRAYSAVELIGHT : TONERGRAY;
        // The whole line, a range with odd ends, a single pixel, and a short range near the start.
        for (const auto& [left, right] : {std::pair{0, 299}, {3, 290}, {17, 17}, {1, 40}}) {
            Bytes gray(300), tags(300, KMV_TAG_IMAGE), prior(1200);
            for (auto& g : gray)
                g = static_cast<uint8_t>(rng());
            for (auto& b : prior)
                b = static_cast<uint8_t>(rng());
            // Random bytes instead of one marker, so that any stray write is likely to show. They
            // go in before each run, since the previous run has changed the line.
            std::memcpy(s->convLine, prior.data(), prior.size());
            Active(job, left, right);
            RunConverter(job, DEFGray2Key, gray, tags);
            const Bytes out = Conv(job, 1200);
            for (int x = 0; x < 300; ++x)
                for (int b = 0; b < 4; ++b) {
                    const bool written = b == 3 && x >= left && x <= right;
                    ASSERT_EQ(out[4 * x + b], written ? 255 - curve[gray[x]] : prior[4 * x + b])
                        << "level " << level << " range " << left << ".." << right << " pixel " << x;
                }
        }
    }
    UpdateHaldenTonerSave(job, 4);
}
