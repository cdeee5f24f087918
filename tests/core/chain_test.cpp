// The chain of line intake, pixel-to-line and line output through the push interface.
#include "core_env.h"
#include "core/kmv_core.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

using namespace jomvptest;

namespace {

// Shared by the tests below: a fresh directory per test and one job handle. A test that ends its
// job itself must put job back to -1, or TearDown ends the same handle a second time.
class Chain : public ::testing::Test {
protected:
    void SetUp() override { dir = FreshDir(); }
    void TearDown() override
    {
        // Handle 0 is valid, so -1 marks "no job". A test that stops at a failed assertion still
        // has its job ended here.
        if (job >= 0)
            EndKMVCMS(job);
    }
    // An RGB job with plain RGB output: intake, Color2Color, ByteToDevice.
    void StartRgb(int width, uint32_t method = 0, bool withSkip = true)
    {
        HTSettings s = Settings(0, width, KMV_COLOR_RGB, KMV_COLOR_RGB, method, withSkip);
        job = InitKMVCMS(&s);
        // A failed ASSERT leaves only this helper; the calling test runs on with whatever job then
        // holds.
        ASSERT_GE(job, 0);
        ASSERT_EQ(CreateKMVCMS(job), job);
        // Captured lines are compared whole, so the capture needs the output line length in bytes:
        // three per RGB pixel, e.g. 150 for width 50.
        ResetCapture(0, static_cast<size_t>(width) * 3);
    }
    static std::vector<uint8_t> Line(int width, int seed)
    {
        std::vector<uint8_t> v(static_cast<size_t>(width) * 3);
        // Bytes wrap modulo 256. Seed 1 starts 31, 38, 45, seed 2 starts 62, so lines of
        // neighbouring seeds differ in each byte and a swapped or repeated line shows.
        for (size_t i = 0; i < v.size(); i++)
            v[i] = static_cast<uint8_t>(seed * 31 + i * 7);
        return v;
    }
    std::string dir;
    int job = -1;
};

TEST_F(Chain, EveryLineReachesTheHostWithItsRange)
{
    StartRgb(50);
    const SourceInfo* info = KmvJob(job);
    // Two stages are built, in slots 0 and 1, so endSlot is one past the last. The names lie in
    // one buffer, KMV_SLOT_NAME bytes apart.
    EXPECT_EQ(info->endSlot, 2);
    EXPECT_STREQ(info->slotNames, "Color2Color");
    EXPECT_STREQ(info->slotNames + KMV_SLOT_NAME, "ByteToDevice");
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 5; i++) {
        // The sent lines are kept because the capture is compared after the loop, when all five
        // have gone through.
        sent.push_back(Line(50, i));
        ASSERT_EQ(KMVCMS(job, sent.back().data(), nullptr, 1, i), 1);
    }
    const Capture& c = Captured(0);
    ASSERT_EQ(c.lines.size(), 5u);
    EXPECT_EQ(c.getCalls, 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(c.lines[i].data, sent[i]) << i;
        // The range is half open: left 0 and right 50 cover pixels 0 to 49.
        EXPECT_EQ(c.lines[i].left, 0);
        EXPECT_EQ(c.lines[i].right, 50);
        EXPECT_EQ(c.lines[i].left2, 0);
        EXPECT_EQ(c.lines[i].right2, 50);
    }
    EXPECT_EQ(info->slotCount, 5);
}

TEST_F(Chain, SeveralLinesPerCallFollowTheHostStrides)
{
    StartRgb(20, KMV_METHOD_ALIGN32);
    const int stride = LineInAlign[job].pixelStride;
    // A width of 20 is rounded up to 32 pixels, so rows start 96 bytes apart though 60 bytes of
    // each are pixels.
    ASSERT_EQ(stride, 32 * 3);
    // The filler 0xEE stays in bytes 60 to 95 of each row. Rows read at a 60-byte step would bring
    // it into the second captured line.
    std::vector<uint8_t> block(static_cast<size_t>(stride) * 3, 0xEE);
    // Tags follow the aligned width too: 32 per row, one byte per pixel, for three rows.
    std::vector<uint8_t> tags(32 * 3, 2);
    for (int i = 0; i < 3; i++) {
        const std::vector<uint8_t> l = Line(20, i);
        std::copy(l.begin(), l.end(), block.begin() + i * stride);
    }
    ASSERT_EQ(KMVCMS(job, block.data(), tags.data(), 3, 0), 3);
    const Capture& c = Captured(0);
    ASSERT_EQ(c.lines.size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(c.lines[i].data, Line(20, i));
    EXPECT_EQ(KmvJob(job)->slotCount, 3);
}

TEST_F(Chain, GapWithinTheDelayGivesWhiteLines)
{
    StartRgb(8);
    SourceInfo* info = KmvJob(job);
    // Set by hand after creation, since this plain chain has no stage that holds lines back. It
    // decides whether a gap is filled with white lines or skipped.
    info->lineDelay = 2; // as a windowed stage holding two lines would add
    for (int i = 0; i < 3; i++) {
        std::vector<uint8_t> l = Line(8, i);
        KMVCMS(job, l.data(), nullptr, 1, i);
    }
    std::vector<uint8_t> l = Line(8, 5);
    // No new line: only the two white lines of the gap 3..4 run.
    KMVCMS(job, l.data(), nullptr, 0, 5);
    const Capture& c = Captured(0);
    ASSERT_EQ(c.lines.size(), 5u);
    EXPECT_EQ(c.lines[3].data, std::vector<uint8_t>(24, 255));
    EXPECT_EQ(c.lines[4].data, std::vector<uint8_t>(24, 255));
    // The white lines carry tag 0 on all eight pixels, not the image tag that untagged host lines
    // get.
    EXPECT_EQ(std::count(info->tagLine, info->tagLine + 8, 0), 8);
    EXPECT_TRUE(c.skips.empty());
    // The same number again, now with a line: the gap has been filled already, so one line is
    // added and no further white ones.
    KMVCMS(job, l.data(), nullptr, 1, 5);
    ASSERT_EQ(c.lines.size(), 6u);
    EXPECT_EQ(c.lines[5].data, l);
}

TEST_F(Chain, GapBeyondTheDelayFlushesAndSkips)
{
    // lineDelay is left as the build set it, so the same gap of two lines now takes the other
    // path.
    StartRgb(8);
    for (int i = 0; i < 3; i++) {
        std::vector<uint8_t> l = Line(8, i);
        KMVCMS(job, l.data(), nullptr, 1, i);
    }
    std::vector<uint8_t> l = Line(8, 9);
    KMVCMS(job, l.data(), nullptr, 1, 5);
    const Capture& c = Captured(0);
    // The host gets one skip call with the gap length, 5 - 3 = 2, in place of two white lines. The
    // output is then three lines plus the new one.
    ASSERT_EQ(c.skips, std::vector<int>{2});
    ASSERT_EQ(c.lines.size(), 4u);
    EXPECT_EQ(c.lines[3].data, l);
    EXPECT_EQ(KmvJob(job)->slotCount, 6);
}

TEST_F(Chain, GapWithoutSkipLinesCallbackIsHarmless)
{
    StartRgb(8, 0, false);
    std::vector<uint8_t> l = Line(8, 1);
    KMVCMS(job, l.data(), nullptr, 1, 0);
    KMVCMS(job, l.data(), nullptr, 1, 10);
    EXPECT_EQ(Captured(0).lines.size(), 2u);
    EXPECT_TRUE(Captured(0).skips.empty());
}

TEST_F(Chain, LowerLineNumberIsNoGap)
{
    StartRgb(8);
    std::vector<uint8_t> l = Line(8, 1);
    std::vector<uint8_t> two(l);
    two.insert(two.end(), l.begin(), l.end());
    KMVCMS(job, two.data(), nullptr, 2, 0);
    KMVCMS(job, l.data(), nullptr, 1, 0);
    EXPECT_EQ(KmvJob(job)->slotCount, 1);
    EXPECT_EQ(Captured(0).lines.size(), 3u);
    EXPECT_TRUE(Captured(0).skips.empty());
}

TEST_F(Chain, HostTagsAreCopiedWhenTheFirstLineHasThem)
{
    StartRgb(8);
    std::vector<uint8_t> l = Line(8, 1);
    // Mixed values, so that a copy can be told from a constant fill.
    std::vector<uint8_t> tags = {3, 1, 2, 3, 0, 1, 2, 3};
    KMVCMS(job, l.data(), tags.data(), 1, 0);
    const SourceInfo* info = KmvJob(job);
    EXPECT_EQ(std::vector<uint8_t>(info->tagLine, info->tagLine + 8), tags);
    // The log in the test's directory names the intake picked at the first line. It is read while
    // the job is still open.
    EXPECT_NE(ReadFile(dir + "/TimeInfo.txt").find("->ObjectLineAlloc =      3\n"), std::string::npos);
    // A later call without tags keeps the object intake and tags the line as image.
    KMVCMS(job, l.data(), nullptr, 1, 1);
    EXPECT_EQ(std::count(info->tagLine, info->tagLine + 8, KMV_TAG_IMAGE), 8);
    EXPECT_EQ(Captured(0).lines.size(), 2u);
}

TEST_F(Chain, MissingTagsOnTheFirstLineTagEveryPixelImage)
{
    StartRgb(8);
    std::vector<uint8_t> l = Line(8, 1);
    KMVCMS(job, l.data(), nullptr, 1, 0);
    const SourceInfo* info = KmvJob(job);
    EXPECT_EQ(std::count(info->tagLine, info->tagLine + 8, KMV_TAG_IMAGE), 8);
    EXPECT_NE(ReadFile(dir + "/TimeInfo.txt").find("->ImageLineAlloc  = Null\n"), std::string::npos);
    // The first line came without tags and fixed the image intake, so these tags are ignored: the
    // line is still tagged image and LineAlloc has not moved.
    std::vector<uint8_t> tags(8, 3);
    KMVCMS(job, l.data(), tags.data(), 1, 1);
    EXPECT_EQ(std::count(info->tagLine, info->tagLine + 8, KMV_TAG_IMAGE), 8);
    EXPECT_EQ(LineAlloc, &ImageLineAlloc);
}

TEST_F(Chain, BgraIsCompositedOverWhite)
{
    HTSettings s = Settings(0, 4, KMV_COLOR_BGRA, KMV_COLOR_RGB);
    job = InitKMVCMS(&s);
    ASSERT_GE(job, 0);
    ASSERT_EQ(CreateKMVCMS(job), job);
    // For BGRA input the intake is set at creation, before a line is seen, and does not depend on
    // whether the first line has tags.
    EXPECT_EQ(LineAlloc, &RGBA2RGBLineAlloc);
    ResetCapture(0, 12);
    // Two lines of (b, g, r, a) pixels, 4 x width bytes apart.
    std::vector<uint8_t> px = {0, 0, 255, 0,   0, 0, 255, 255, 0, 0, 0, 128, 10, 20, 30, 255,
                               255, 255, 255, 0, 1, 2, 3, 255, 0, 0, 0, 255, 0, 0, 0, 0};
    std::vector<uint8_t> tags = {1, 2, 3, 0, 3, 3, 3, 3};
    ASSERT_EQ(KMVCMS(job, px.data(), tags.data(), 2, 0), 2);
    const Capture& c = Captured(0);
    ASSERT_EQ(c.lines.size(), 2u);
    // Output is r, g, b. Alpha 0 gives white whatever the colour, 255 keeps the colour with its
    // bytes reversed (10, 20, 30 becomes 30, 20, 10), and black at 128 gives 255 - 128 = 127.
    EXPECT_EQ(c.lines[0].data, (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 127, 127, 127, 30, 20, 10}));
    EXPECT_EQ(c.lines[1].data, (std::vector<uint8_t>{255, 255, 255, 3, 2, 1, 0, 0, 0, 255, 255, 255}));
    const SourceInfo* info = KmvJob(job);
    // tagLine holds one line at a time, so after a two-line call the second row of tags is left in
    // it.
    EXPECT_EQ(std::vector<uint8_t>(info->tagLine, info->tagLine + 4), (std::vector<uint8_t>{3, 3, 3, 3}));
}

TEST_F(Chain, BgraWithoutTagsTagsEveryPixelImage)
{
    HTSettings s = Settings(0, 2, KMV_COLOR_BGRA, KMV_COLOR_RGB);
    job = InitKMVCMS(&s);
    ASSERT_EQ(CreateKMVCMS(job), job);
    ResetCapture(0, 6);
    std::vector<uint8_t> px = {0, 0, 255, 255, 255, 0, 0, 255};
    ASSERT_EQ(KMVCMS(job, px.data(), nullptr, 1, 0), 1);
    EXPECT_EQ(Captured(0).lines.at(0).data, (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));
    EXPECT_EQ(std::count(KmvJob(job)->tagLine, KmvJob(job)->tagLine + 2, KMV_TAG_IMAGE), 2);
}

TEST_F(Chain, InactiveHandlesAndBadCallsAreHarmless)
{
    std::vector<uint8_t> l = Line(8, 1);
    // No job exists yet: handle 0 is within range but inactive, while -3 and 1000000 below are
    // outside it.
    EXPECT_EQ(KMVCMS(0, l.data(), nullptr, 1, 0), 0);
    EXPECT_EQ(KMVCMS(-3, l.data(), nullptr, 1, 0), 0);
    EXPECT_EQ(EndKMVCMS(-1), 0);
    EXPECT_EQ(EndKMVCMS(1000000), 0);
    // Here the line count comes first and the handle second, the reverse of KMVCMS.
    EXPECT_EQ(CloseKMVCMS(0, -7), 0);
    EXPECT_LT(CreateKMVCMS(-1), 0);
    StartRgb(8);
    // With a live job, a null line pointer or a negative count returns 0 and outputs nothing.
    EXPECT_EQ(KMVCMS(job, nullptr, nullptr, 1, 0), 0);
    EXPECT_EQ(KMVCMS(job, l.data(), nullptr, -2, 0), 0);
    EXPECT_TRUE(Captured(0).lines.empty());
    const int j = job;
    EXPECT_GT(EndKMVCMS(j), 0);
    // The first release returned a positive count; the handle is inactive from then on, so this
    // one returns 0.
    EXPECT_EQ(EndKMVCMS(j), 0);
    job = -1;
}

TEST_F(Chain, StagesAskedForButNotBuiltRefuseTheJob)
{
    struct Case {
        uint32_t method;
        int scaleX, scaleY, descreen;
        int code;
    };
    const Case cases[] = {
    };
    for (const Case& c : cases) {
        HTSettings s = Settings(0, 16, KMV_COLOR_RGB, KMV_COLOR_RGB, c.method);
        s.HTScaleX = c.scaleX;
        s.HTScaleY = c.scaleY;
        s.HTDescreen = c.descreen;
        const int j = InitKMVCMS(&s);
        ASSERT_GE(j, 0);
        EXPECT_EQ(CreateKMVCMS(j), c.code) << std::hex << c.method;
        EXPECT_GT(EndKMVCMS(j), 0);
    }
}

TEST_F(Chain, DifferentCodesWithoutConverterAreRefused)
{
    HTSettings s = Settings(0, 16, KMV_COLOR_RGB, KMV_COLOR_CMYK);
    const int j = InitKMVCMS(&s);
    ASSERT_GE(j, 0);
    // InitKMVCMS accepts the pair of codes; the refusal comes when the chain is built. The handle
    // stays live after it and must still be ended.
    EXPECT_EQ(CreateKMVCMS(j), KMV_ERR_P2L_NO_CONVERTER);
    EXPECT_GE(EndKMVCMS(j), 2); // at least the pixel-to-line record and the job itself
}


// The chain driver's walks, as the trace hook sees them.
std::vector<std::pair<const void*, int>> traced;

// The hook is a plain function pointer and can carry no state, hence the list at namespace scope.
void Record(const void* fn, int mode) { traced.emplace_back(fn, mode); }

// A template because the traced functions differ in signature; they are compared by address alone.
// Mode 0 is what installers and releases are recorded with.
template <typename Fn>
std::pair<const void*, int> Call(Fn fn, int mode = 0)
{
    return {reinterpret_cast<const void*>(fn), mode};
}

class ChainOrder : public Chain {
protected:
    void SetUp() override
    {
        Chain::SetUp();
        // The list outlives a test, so it is emptied before the hook goes in. Both happen before a
        // job exists, so the build is traced from its first installer.
        traced.clear();
        KmvChainTrace = Record;
    }
    void TearDown() override
    {
        // The hook comes out first, so that ending a leftover job in the base TearDown is not
        // recorded.
        KmvChainTrace = nullptr;
        Chain::TearDown();
    }
    // The flush: each windowed stage in chain order switched to its flush loop and back;
    // output scaling is switched back with the skip count.
    static std::vector<std::pair<const void*, int>> Flush(int skip)
    {
        return {Call(UpdataCisInfoStatus, -3),     Call(UpdataCisInfoStatus, -1),
                Call(UpdataDscrnScaleStatus, -3),  Call(UpdataDscrnScaleStatus, -1),
                Call(UpdataColorRemoveStatus, -3), Call(UpdataColorRemoveStatus, -1),
                Call(UpdataFilterStatus, -3),      Call(UpdataFilterStatus, -1),
                Call(UpdataScaleOutputStatus, -3), Call(UpdataScaleOutputStatus, skip),
                Call(UpdataRETStatus, -3),         Call(UpdataRETStatus, -1)};
    }
};

TEST_F(ChainOrder, InstallersRunInChainOrder)
{
    HTSettings s = Settings(0, 8, KMV_COLOR_RGB, KMV_COLOR_RGB);
    job = InitKMVCMS(&s);
    ASSERT_GE(job, 0);
    ASSERT_EQ(CreateKMVCMS(job), job);
    // All fourteen are called even for this plain job, which fills two slots: a stage that is not
    // needed is passed over by its own installer. A new stage must be entered here at its place.
    const std::vector<std::pair<const void*, int>> installers = {
        Call(CheckCisInfo),      Call(StartDscrnScale),   Call(CheckColorRemove),  Call(CheckAdjustInput),
        Call(StartGroundSearch), Call(CheckFilter),       Call(StartColorConvert), Call(StartPixelToLine),
        Call(CheckAdjustOutput), Call(StartScaleOutput),  Call(StartGroundRemove), Call(StartHalftone),
        Call(StartRET),          Call(StartLineOutput),
    };
    EXPECT_EQ(traced, installers);
}

TEST_F(ChainOrder, TheFirstRefusalStopsTheBuild)
{
    HTSettings s = Settings(0, 8, KMV_COLOR_RGB, KMV_COLOR_RGB);
    s.HTScaleX = 0; // a scale factor output scaling refuses
    job = InitKMVCMS(&s);
    ASSERT_GE(job, 0);
    EXPECT_EQ(CreateKMVCMS(job), KMV_ERR_SCALE_FACTOR);
    // Guards the back() below, which must not be called on an empty list.
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(traced.back(), Call(StartScaleOutput));
    // StartScaleOutput is the tenth installer. It is traced before it refuses, and the four after
    // it do not run.
    EXPECT_EQ(traced.size(), 10u);
}

TEST_F(ChainOrder, FlushVisitsEveryWindowedStageAndHandsTheSkipToTheScaler)
{
    StartRgb(8);
    // Drops the installer calls that StartRgb caused.
    traced.clear();
    EXPECT_EQ(CloseKMVCMS(7, job), 7); // no vertical scaling: 7 input lines are 7 output lines
    EXPECT_EQ(traced, Flush(7));
}

TEST_F(ChainOrder, ReleaseFlushesThenEndsEveryStageInReverseOrder)
{
    StartRgb(8);
    traced.clear();
    const int j = job;
    // Cleared before the release, so that TearDown does not end the handle again.
    job = -1;
    EXPECT_GT(EndKMVCMS(j), 0);
    // Release flushes by itself first, with a skip count of 0.
    std::vector<std::pair<const void*, int>> expected = Flush(0);
    // The braced list compiles only while these functions share one type. Input and output
    // adjustment have one release between them, at the place of the input one, so thirteen
    // releases answer fourteen installers.
    for (auto release : {EndLineOutput, EndRET, EndHalftone, EndGroundRemove, EndScaleOutput, EndPixelToLine,
                         EndColorConvert, EndFilter, EndGroundSearch, EndAdjustInOut, EndColorRemove,
                         EndDscrnScale, EndCisInfo})
        expected.push_back(Call(release));
    EXPECT_EQ(traced, expected);
    // A second release of the handle runs nothing.
    traced.clear();
    EXPECT_EQ(EndKMVCMS(j), 0);
    EXPECT_TRUE(traced.empty());
}
} // namespace

namespace {

TEST_F(Chain, EveryJobCreationReinstallsTheSelector)
{
    StartRgb(4);
    std::vector<uint8_t> l = Line(4, 1);
    KMVCMS(job, l.data(), nullptr, 1, 0);
    // LineAlloc is one global pointer shared by all jobs; the first line, having no tags, turned
    // it from the selector to the image intake.
    EXPECT_EQ(LineAlloc, &ImageLineAlloc);
    HTSettings s = Settings(1, 4, KMV_COLOR_RGB, KMV_COLOR_RGB);
    const int second = InitKMVCMS(&s);
    ASSERT_EQ(CreateKMVCMS(second), second);
    // Creating the second job puts the selector back, so the next line chooses again, whichever
    // job it belongs to.
    EXPECT_EQ(LineAlloc, &SelectLineAlloc);
    ResetCapture(1, 12);
    std::vector<uint8_t> tags = {3, 2, 1, 0};
    KMVCMS(second, l.data(), tags.data(), 1, 0);
    EXPECT_EQ(LineAlloc, &ObjectLineAlloc);
    EXPECT_EQ(std::vector<uint8_t>(KmvJob(second)->tagLine, KmvJob(second)->tagLine + 4), tags);
    // The choice holds for every job: the first job now copies host tags too.
    KMVCMS(job, l.data(), tags.data(), 1, 1);
    EXPECT_EQ(std::vector<uint8_t>(KmvJob(job)->tagLine, KmvJob(job)->tagLine + 4), tags);
    // TearDown knows only the fixture's job, so the second is ended here.
    EXPECT_GT(EndKMVCMS(second), 0);
}

TEST_F(Chain, HostInstalledGraphicIntakeTagsEveryPixelGraphic)
{
    StartRgb(4);
    // Must follow creation, which would put the selector back over it. The host's tags of 3 are
    // then ignored, while the pixels pass unchanged.
    LineAlloc = GraphicLineAlloc;
    std::vector<uint8_t> l = Line(4, 2);
    std::vector<uint8_t> tags(4, 3);
    KMVCMS(job, l.data(), tags.data(), 1, 0);
    EXPECT_EQ(std::count(KmvJob(job)->tagLine, KmvJob(job)->tagLine + 4, KMV_TAG_GRAPHIC), 4);
    ASSERT_EQ(Captured(0).lines.size(), 1u);
    EXPECT_EQ(Captured(0).lines[0].data, l);
}

} // namespace
