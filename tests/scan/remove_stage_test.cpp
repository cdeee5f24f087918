// Colour removal and background removal through a job, as a scanner or copier
// host drives them. Expected lines are worked out by hand from the 1-2-1 / 2-4-2
// / 1-2-1 neighbourhood sums and the histogram splits of the fixtures.
#include "kmv_remove.h"
#include "scan_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace jomvptest;

namespace {

using Lines = std::vector<std::vector<uint8_t>>;

class Removal : public ScanJob {
protected:
    // A job with input and output code alike and a colour removal record.
    void StartRemove(int width, int code, int r, int g, int b, int t)
    {
        Init(width, code);
        ASSERT_EQ(StartColorRemoveJob(job, r, g, b, t), job);
        Create();
    }
    bool HasSlot(const std::string& name) const
    {
        for (const std::string& n : SlotNames(job))
            if (n == name)
                return true;
        return false;
    }
};

std::vector<uint8_t> Rgb(int width, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> line;
    for (int x = 0; x < width; x++)
        line.insert(line.end(), {r, g, b});
    return line;
}

std::vector<uint8_t> Wide(const std::vector<uint16_t>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

TEST_F(Removal, LonePixelAndItsDirectNeighboursStayOnAWhitenedBackground)
{
    // Background 200 (blur 3200 = the reference), a 0 at (3, 2), T 70 (bound 210):
    // the 0 has blur 2400, its direct neighbours 2800 (distance 400): they stay;
    // the diagonal ones 3000 (distance 200) and the rest whiten.
    StartRemove(7, KMV_COLOR_GRAY, 3200, 0, 0, 70);
    EXPECT_EQ(SlotNames(job).front(), "ColorRemoveGray8");
    EXPECT_EQ(KmvJob(job)->lineDelay, 1);
    Lines page(5, std::vector<uint8_t>(7, 200));
    page[2][3] = 0;
    Lines expected(5, std::vector<uint8_t>(7, 255));
    expected[2][3] = 0;
    expected[2][2] = expected[2][4] = expected[1][3] = expected[3][3] = 200;
    EXPECT_EQ(Page(page), expected);
}

TEST_F(Removal, ALineLeavesWhenTheNextArrivesAndTheFlushRepeatsTheLastRow)
{
    // Reference 2000, T 1: only a neighbourhood of one 200 row over two 100 rows
    // (4 x (200 + 2 x 100 + 100)) matches, and that is the last line's at the flush.
    StartRemove(4, KMV_COLOR_GRAY, 2000, 0, 0, 1);
    std::vector<uint8_t> l0(4, 200), l1(4, 200), l2(4, 100);
    EXPECT_EQ(KMVCMS(job, l0.data(), nullptr, 1, 0), 1);
    EXPECT_TRUE(Captured(0).lines.empty()) << "line 0 is held";
    EXPECT_EQ(KMVCMS(job, l1.data(), nullptr, 1, 1), 1);
    ASSERT_EQ(Captured(0).lines.size(), 1u);
    EXPECT_EQ(Captured(0).lines[0].data, std::vector<uint8_t>(4, 200));
    EXPECT_EQ(KMVCMS(job, l2.data(), nullptr, 1, 2), 1);
    EXPECT_EQ(Captured(0).lines.size(), 2u);
    CloseKMVCMS(0, job);
    ASSERT_EQ(Captured(0).lines.size(), 3u);
    EXPECT_EQ(Captured(0).lines[2].data, std::vector<uint8_t>(4, 255));
}

TEST_F(Removal, UniformGrayWhitensJustInsideThreeT)
{
    // Level v = 120, T = 10: blur 1920; a reference of 1920 + 29 whitens, 1920 + 30 not.
    const struct {
        int width, reference;
        uint8_t out;
    } cases[] = {{5, 1949, 255}, {5, 1950, 120}, {5, 1891, 255}, {5, 1890, 120}, {1, 1949, 255}, {1, 1950, 120}};
    for (const auto& c : cases) {
        StartRemove(c.width, KMV_COLOR_GRAY, c.reference, 0, 0, 10);
        const Lines out = Page(Lines(3, std::vector<uint8_t>(c.width, 120)));
        EXPECT_EQ(out, Lines(3, std::vector<uint8_t>(c.width, c.out))) << c.reference << " width " << c.width;
        End();
    }
}

TEST_F(Removal, RgbMatchesByChannelAndByChromaDistance)
{
    // Reference (200, 150, 100) x 16, T 8 (channel bound 32, chroma bound 16) or 20.
    const struct {
        uint8_t r, g, b;
        int t;
        bool whitened;
        const char* why;
    } cases[] = {
        {200, 150, 100, 8, true, "the reference itself"},
        {202, 150, 100, 8, false, "T/4 levels off in R: distance 32 is not below 4T"},
        {201, 150, 100, 8, true, "16 below 32 and, scaled, (3208, 2394, 1596): 64 + 36 + 16 < 256"},
        {204, 153, 102, 20, true, "brighter by 2 %: scaled back to the reference exactly"},
        {204, 147, 100, 20, false, "each channel within 80, scaled (3256, 2346, 1596): 6068 >= 1600"},
    };
    for (const auto& c : cases) {
        StartRemove(3, KMV_COLOR_RGB, 3200, 2400, 1600, c.t);
        EXPECT_EQ(SlotNames(job).front(), "ColorRemoveRGB24");
        const Lines out = Page(Lines(3, Rgb(3, c.r, c.g, c.b)));
        const std::vector<uint8_t> want = c.whitened ? Rgb(3, 255, 255, 255) : Rgb(3, c.r, c.g, c.b);
        EXPECT_EQ(out, Lines(3, want)) << c.why;
        End();
    }
}

TEST_F(Removal, ABlackNeighbourhoodHasNoScaledColourAndStays)
{
    // References below 4T let black pass the channel test; its blurs sum to 0.
    StartRemove(3, KMV_COLOR_RGB, 10, 10, 10, 10);
    EXPECT_EQ(Page(Lines(3, Rgb(3, 0, 0, 0))), Lines(3, Rgb(3, 0, 0, 0)));
}

TEST_F(Removal, LargeTolerancesDoNotOverflowTheChromaBound)
{
    // 4T^2 for T 30000 is 3.6e9, beyond 32 bits: every coloured pixel is within it.
    StartRemove(3, KMV_COLOR_RGB, 3200, 2400, 1600, 30000);
    EXPECT_EQ(Page(Lines(3, Rgb(3, 10, 250, 90))), Lines(3, Rgb(3, 255, 255, 255)));
}

TEST_F(Removal, SixteenBitSamplesAreComparedByTheirHighByte)
{
    // High bytes 200, 150, 100; low bytes that alone would be far from the reference.
    StartRemove(2, KMV_COLOR_RGB16, 3200, 2400, 1600, 4);
    EXPECT_EQ(SlotNames(job).front(), "ColorRemoveRGB48");
    const std::vector<uint8_t> line = Wide({0xC8FF, 0x9601, 0x64F0, 0xC8FF, 0x9601, 0x64F0});
    EXPECT_EQ(Page(Lines(2, line)), Lines(2, Wide(std::vector<uint16_t>(6, 65535))));
    End();
    StartRemove(3, KMV_COLOR_GRAY16, 1600, 0, 0, 4);
    EXPECT_EQ(SlotNames(job).front(), "ColorRemoveGray16");
    const std::vector<uint8_t> gray = Wide({0x64FF, 0x6400, 0x64AA});
    EXPECT_EQ(Page(Lines(1, gray)), Lines(1, Wide({65535, 65535, 65535})));
}

TEST_F(Removal, ToleranceZeroMeansNoStageAndRemovesAnEarlierRecord)
{
    Init(8, KMV_COLOR_GRAY);
    EXPECT_EQ(StartColorRemoveJob(job, 3200, 0, 0, 70), job);
    EXPECT_EQ(StartColorRemoveJob(job, 3200, 0, 0, 0), job);
    Create();
    EXPECT_EQ(KmvJob(job)->colorRemoveRec, nullptr);
    EXPECT_EQ(KmvJob(job)->lineDelay, 0);
    for (const std::string& name : SlotNames(job))
        EXPECT_EQ(name.find("ColorRemove"), std::string::npos) << name;
    EXPECT_EQ(EndColorRemove(job), 0);
}

TEST_F(Removal, ASecondCallReplacesTheRecord)
{
    Init(4, KMV_COLOR_GRAY);
    EXPECT_EQ(StartColorRemoveJob(job, 800, 0, 0, 1), job);
    EXPECT_EQ(StartColorRemoveJob(job, 1600, 0, 0, 1), job);
    Create();
    EXPECT_EQ(Page(Lines(2, std::vector<uint8_t>(4, 100))), Lines(2, std::vector<uint8_t>(4, 255)));
}

TEST_F(Removal, InputsOfMoreThanThreeChannelsAreRefused)
{
    Init(4, KMV_COLOR_CMYK);
    EXPECT_EQ(StartColorRemoveJob(job, 1600, 1600, 1600, 5), job);
    EXPECT_EQ(CreateKMVCMS(job), KMV_CRM_ERR_CHANNELS);
    EXPECT_EQ(EndColorRemove(job), 1) << "the record stays until the release";
}

TEST_F(Removal, HandlesWithoutAJobAreRefused)
{
    ASSERT_EQ(SOURCEINF, nullptr) << "no job is left from an earlier test";
    EXPECT_EQ(StartColorRemoveJob(0, 1600, 0, 0, 5), KMV_CRM_ERR_NO_TABLE);
    Init(4, KMV_COLOR_GRAY);
    EXPECT_EQ(StartColorRemoveJob(job + 1, 1600, 0, 0, 5), KMV_CRM_ERR_NO_JOB);
    EXPECT_EQ(StartColorRemoveJob(-1, 1600, 0, 0, 5), KMV_CRM_ERR_NO_JOB);
    EXPECT_EQ(UpdataColorRemoveStatus(-3, job), KmvJob(job)->endSlot) << "no stage: nothing to flush";
}

// --- background removal -----------------------------------------------------

class GroundRemove : public Removal {
protected:
    void StartGround(int width, int code, int quality, int scaleX = 10000)
    {
        HTSettings s = Settings(0, width, code, code, KMV_METHOD_GROUND_REMOVE);
        s.HTQualityX = static_cast<uint8_t>(quality);
        s.HTScaleX = scaleX;
        job = InitKMVCMS(&s);
        ASSERT_GE(job, 0);
        ASSERT_EQ(CreateKMVCMS(job), job);
        ResetCapture(0, static_cast<size_t>(ChannelNumber(code)) * (int64_t{width} * scaleX / 10000));
    }
};

// A gray line of the given levels, each repeated count times.
std::vector<uint8_t> Levels(std::initializer_list<std::pair<uint8_t, int>> runs)
{
    std::vector<uint8_t> line;
    for (const auto& [v, n] : runs)
        line.insert(line.end(), n, v);
    return line;
}

TEST_F(GroundRemove, WithoutHistoryTheThresholdStays200)
{
    StartGround(6, KMV_COLOR_GRAY, 0);
    EXPECT_TRUE(HasSlot("GroundRemoveGrayLoo")) << "20 characters, 19 kept";
    const std::vector<uint8_t> line = {201, 200, 199, 250, 0, 231};
    EXPECT_EQ(Page({line, {231, 232, 240, 250, 180, 231}}), Lines({{255, 200, 199, 255, 0, 255}, {255, 255, 255, 255, 180, 255}}));
}

TEST_F(GroundRemove, TheThresholdRisesToEachSplitOncePerLineAndIsSmoothed)
{
    // Two pure levels a < b split at a (weighted split a, threshold a - 1).
    // Line 0: 231 / 250 gives 230; line 1: 236 / 250 gives 235, within 9 of 230:
    // (235 + 230) / 2 = 232. Line 2 (232 / 233) splits lower and probes it.
    StartGround(8, KMV_COLOR_GRAY, 1);
    const Lines page = {Levels({{231, 4}, {250, 4}}), Levels({{236, 4}, {250, 4}}), Levels({{232, 4}, {233, 4}})};
    const Lines out = Page(page);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2], Levels({{232, 4}, {255, 4}}));
    End();
    // The first threshold alone: 230 keeps 230 and whitens 231.
    StartGround(8, KMV_COLOR_GRAY, 1);
    const Lines first = Page({Levels({{231, 4}, {250, 4}}), Levels({{230, 4}, {231, 4}})});
    EXPECT_EQ(first[1], Levels({{230, 4}, {255, 4}}));
    End();
    // Splits 20 apart are not smoothed: 230, then 250 (not 240), probed by 245 / 246.
    StartGround(8, KMV_COLOR_GRAY, 1);
    const Lines jump = Page({Levels({{231, 4}, {252, 4}}), Levels({{251, 4}, {254, 4}}), Levels({{245, 4}, {246, 4}})});
    EXPECT_EQ(jump[2], Levels({{245, 4}, {246, 4}})) << "threshold 250";
}

TEST_F(GroundRemove, AfterTheHistoryTheThresholdIsFixed)
{
    // HTQualityX 1: 50 lines of history. A split of 230 on line 50 comes too late.
    StartGround(8, KMV_COLOR_GRAY, 1);
    Lines page(50, std::vector<uint8_t>(8, 150));
    page.push_back(Levels({{231, 4}, {250, 4}}));
    page.push_back(Levels({{220, 4}, {221, 4}}));
    const Lines out = Page(page);
    ASSERT_EQ(out.size(), 52u);
    EXPECT_EQ(out[51], std::vector<uint8_t>(8, 255)) << "still 200";
}

TEST_F(GroundRemove, WorksOnTheScaledOutputLine)
{
    // Doubled by pixel repeat: eight samples, each above 200 whitened.
    StartGround(4, KMV_COLOR_GRAY, 0, 20000);
    EXPECT_EQ(Page({{201, 100, 250, 0}}), Lines({{255, 255, 100, 100, 255, 255, 0, 0}}));
}

TEST_F(GroundRemove, RgbPixelsWhitenByTheirLuma)
{
    StartGround(3, KMV_COLOR_RGB, 0);
    EXPECT_TRUE(HasSlot("GroundRemoveRGBLoop"));
    const std::vector<uint8_t> line = {250, 250, 250, 255, 0, 0, 190, 190, 190};
    EXPECT_EQ(Page({line}), Lines({{255, 255, 255, 255, 0, 0, 190, 190, 190}}));
}

TEST_F(GroundRemove, OtherOutputsGetNoSlot)
{
    for (int code : {KMV_COLOR_CMYK, KMV_COLOR_GRAY16, KMV_COLOR_RGB16}) {
        StartGround(4, code, 1);
        EXPECT_FALSE(HasSlot("GroundRemoveGrayLoo")) << code;
        EXPECT_FALSE(HasSlot("GroundRemoveRGBLoop")) << code;
        EXPECT_EQ(EndGroundRemove(job), 1) << "the record stays until the release";
        End();
    }
}

} // namespace
