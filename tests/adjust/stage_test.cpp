/*
 * Checks which adjust stages a job gets and what they do to a line, with the rest of the chain
 * left out. A test makes a job, attaches a record, and lets CheckAdjustInput and CheckAdjustOutput
 * append stage functions to the slot table; both return the number of slots in use, or an error
 * code. RunSlot then calls a stage on data put straight into pixelLine, outPlanes or outBuffer. A
 * record given to StartColorAdjust overrides the jobs' own, so it must be cleared between tests.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core_env.h"
#include "kmv_adjust.h"
#include "color/color_adjust.h"
#include "core/kmv_internal.h"

using namespace jomvptest;

namespace {

using Names = std::vector<std::string>;

// Jobs whose adjust stages are installed directly, without the rest of the chain.
class AdjustStages : public ::testing::Test {
protected:
    // The handles TearDown has to end. A test that ends a job itself must take it out of this
    // list.
    std::vector<int> jobs;
    int Make(int width, int colorIn, int colorOut, uint32_t method = 0)
    {
        HTSettings s = Settings(0, width, colorIn, colorOut, method);
        const int job = InitKMVCMS(&s);
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // function returning int. A negative handle is therefore still stored and returned.
        EXPECT_GE(job, 0);
        jobs.push_back(job);
        return job;
    }
    void TearDown() override
    {
        // Without this the global record would reach the jobs of the tests that follow.
        AdjustSetRecord none{};
        StartColorAdjust(&none);
        for (int job : jobs)
            EndKMVCMS(job);
    }
    // Runs one stage function on the job's current line as the chain driver would.
    static void RunSlot(int job, int slot)
    {
        SourceInfo* info = KmvJob(job);
        // A stage moves curSlot on by one itself. Setting it first makes the call independent of
        // earlier runs, so the same slot can be run again and again.
        info->curSlot = slot;
        info->slotFn[slot](job);
        EXPECT_EQ(info->curSlot, slot + 1);
    }
};

TEST_F(AdjustStages, JobWithoutRecordGetsNoStage)
{
    const int job = Make(8, KMV_COLOR_RGB, KMV_COLOR_CMYK, 0x40);
    // A made-up count: getting 3 back shows that nothing was appended and that the return value is
    // the running total, not the number of stages added.
    KmvJob(job)->slotCount = 3;
    EXPECT_EQ(CheckAdjustInput(job), 3);
    EXPECT_EQ(CheckAdjustOutput(job), 3);
    EXPECT_EQ(EndAdjustInOut(job), 0);
}

TEST_F(AdjustStages, StageFunctionsOnAHandleThatIsNotAJobDoNothing)
{
    const int job = Make(8, KMV_COLOR_RGB, KMV_COLOR_CMYK);
    // Ending the job turns its handle into a stale one, tried below next to a negative handle and
    // one far too large. The list is cleared so that TearDown does not end the job again.
    EndKMVCMS(job);
    jobs.clear();
    for (KMVSlotFn fn : {AdjustTemper, AdjustProfile, AdjustRGB2HSL, AdjustGamma, AdjustBalanceMntr,
                         AdjustBalancePrnt})
        for (int handle : {-1, job, 100000}) {
            fn(handle);
            EXPECT_EQ(KmvJob(handle), nullptr);
        }
}

TEST_F(AdjustStages, InputStagesInChainOrderWithTheirNamesAndLogs)
{
    const int job = Make(8, KMV_COLOR_RGB, KMV_COLOR_CMYK);
    AdjustSetRecord r{};
    r.AdjustFlag = 1 | 2 | 4 | 64;
    r.AdjGammaValue = 3;
    r.AdjTemperature = 1;
    ASSERT_EQ(StartAdjustJob(job, &r), job);
    EXPECT_EQ(CheckAdjustInput(job), 3);
    // the ICC pair cannot be built here, so its stage is absent
    EXPECT_EQ(SlotNames(job), (Names{"AdjustTemper", "AdjustRGB2HSL", "AdjustGamma"}));
    const SourceInfo* info = KmvJob(job);
    EXPECT_EQ(info->slotFn[0], AdjustTemper);
    EXPECT_EQ(info->slotFn[1], AdjustRGB2HSL);
    EXPECT_EQ(info->slotFn[2], AdjustGamma);
    const std::string log = TimeLog();
    // The positions in the log give the order of installation: temperature, then the object
    // adjuster, then the tone curves.
    const size_t a = log.find(LogLabel("CheckAdjInput") + " = AdjustTemper");
    const size_t b = log.find(LogLabel("CheckAdjInput") + " = AdjustRGB2HSL");
    const size_t c = log.find(LogLabel("CheckAdjInput") + " = AdjustGamma");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(CheckAdjustOutput(job), 3); // no balance flag
    EXPECT_EQ(EndAdjustInOut(job), 1);
    EXPECT_EQ(EndAdjustInOut(job), 0);
    // The record is gone but the job is still open, so TearDown ends it as usual.
    EXPECT_EQ(KmvJob(job)->adjustRec, nullptr);
}

TEST_F(AdjustStages, BalanceStageByOutputLayoutUnlogged)
{
    // Bit 0x40 of the method gives the job separate output planes; without it the channels lie
    // interleaved in one buffer, which needs the other balance function.
    const int planar = Make(8, KMV_COLOR_RGB, KMV_COLOR_CMYK, 0x40);
    const int interleaved = Make(8, KMV_COLOR_RGB, KMV_COLOR_CMYK, 0);
    AdjustSetRecord r{};
    r.AdjustFlag = 8;
    r.AdjBalanceCMYK[1] = 0x444;
    for (int job : jobs) {
        StartAdjustJob(job, &r);
        EXPECT_EQ(CheckAdjustInput(job), 0);
        // Pretends that two stages are already installed, so the balance stage lands in slot 2 and
        // the total becomes 3.
        KmvJob(job)->slotCount = 2;
        EXPECT_EQ(CheckAdjustOutput(job), 3);
    }
    EXPECT_EQ(KmvJob(planar)->slotFn[2], AdjustBalancePrnt);
    // The names lie in one flat buffer with KMV_SLOT_NAME bytes a slot, so the name of slot 2
    // starts at twice that size.
    EXPECT_STREQ(KmvJob(planar)->slotNames + 2 * KMV_SLOT_NAME, "AdjustBalancePrnt");
    EXPECT_EQ(KmvJob(interleaved)->slotFn[2], AdjustBalanceMntr);
    EXPECT_STREQ(KmvJob(interleaved)->slotNames + 2 * KMV_SLOT_NAME, "AdjustBalanceMntr");
    EXPECT_EQ(TimeLog().find("AdjustBalance"), std::string::npos);
}

TEST_F(AdjustStages, SixteenBitInputSwapsOnlyTheScannerAdjusters)
{
    const int scan = Make(4, KMV_COLOR_RGB16, KMV_COLOR_RGB16);
    const int gray = Make(4, KMV_COLOR_GRAY16, KMV_COLOR_GRAY16);
    const int style = Make(4, KMV_COLOR_RGB16, KMV_COLOR_RGB16);
    AdjustSetRecord r{};
    r.AdjustFlag = 16;
    StartAdjustJob(scan, &r);
    StartAdjustJob(gray, &r);
    r.AdjustFlag = 4;
    StartAdjustJob(style, &r);
    for (int job : jobs) {
        EXPECT_EQ(CheckAdjustInput(job), 1);
        EXPECT_EQ(SlotNames(job), (Names{"AdjustRGB2HSL48"}));
    }
    // The stage name is the same for all three jobs; the difference lies in the adjuster held by
    // the record. The style function stays in place on 16-bit input too.
    EXPECT_EQ(KmvJob(scan)->adjustRec->adjuster, ColorAdjustmentScan48);
    EXPECT_EQ(KmvJob(gray)->adjustRec->adjuster, GrayAdjustmentScan16);
    EXPECT_EQ(KmvJob(style)->adjustRec->adjuster, ColorAdjustmentStyle);
}

TEST_F(AdjustStages, GlobalRecordReplacesEveryLaterJobsOwnRecord)
{
    const int first = Make(4, KMV_COLOR_RGB, KMV_COLOR_CMYK);
    const int second = Make(4, KMV_COLOR_RGB, KMV_COLOR_CMYK);
    AdjustSetRecord own{};
    own.AdjustFlag = 8;
    // One job has no record and the other has one with different flags, so both ways into the
    // replacement are covered. CheckAdjustInput does the set-up from the global record itself.
    StartAdjustJob(second, &own);
    AdjustSetRecord global{};
    global.AdjustFlag = 4 | 64;
    StartColorAdjust(&global);
    for (int job : {first, second}) {
        EXPECT_EQ(CheckAdjustInput(job), 2) << job;
        EXPECT_EQ(SlotNames(job), (Names{"AdjustRGB2HSL", "AdjustGamma"}));
        EXPECT_EQ(KmvJob(job)->adjustRec->adjustFlags, 68u);
        EXPECT_EQ(CheckAdjustOutput(job), 2); // the job's own balance record was replaced
    }
}

TEST_F(AdjustStages, GlobalRecordSetUpFailureStopsTheInstaller)
{
    const int job = Make(4, KMV_COLOR_GRAY, KMV_COLOR_KEY);
    AdjustSetRecord global{};
    global.AdjustFlag = 2;
    StartColorAdjust(&global);
    // The set-up runs inside CheckAdjustInput here, so its error comes back in place of a slot
    // count.
    EXPECT_EQ(CheckAdjustInput(job), KMV_ADJ_ERR_NOT_RGB);
}

TEST_F(AdjustStages, StagesOfAFailedSetUpStepAreNotInstalled)
{
    // Flag 1 is refused on CMYK input; the object and balance steps after it never ran,
    // so no stage may run without its tables.
    const int job = Make(4, KMV_COLOR_CMYK, KMV_COLOR_CMYK, 0x40);
    AdjustSetRecord r{};
    r.AdjustFlag = 1 | 4 | 8 | 64;
    r.AdjTemperature = 1;
    EXPECT_EQ(StartAdjustJob(job, &r), KMV_ADJ_ERR_TEMPER_INPUT);
    // StartAdjustJob has already reported the error. The installers do not repeat it; they add
    // nothing and return 0.
    EXPECT_EQ(CheckAdjustInput(job), 0);
    EXPECT_EQ(CheckAdjustOutput(job), 0);
}

TEST_F(AdjustStages, FullSlotTableIsReported)
{
    const int job = Make(4, KMV_COLOR_RGB, KMV_COLOR_CMYK);
    AdjustSetRecord r{};
    r.AdjustFlag = 4;
    StartAdjustJob(job, &r);
    // The table is full by its count alone. One more stage has no room and must give an error
    // instead of a write past the end.
    KmvJob(job)->slotCount = KMV_SLOTS;
    EXPECT_EQ(CheckAdjustInput(job), KMV_ADJ_ERR_SLOTS);
}

TEST_F(AdjustStages, NeutralSettingsLeaveTheLineUnchanged)
{
    const int job = Make(64, KMV_COLOR_RGB, KMV_COLOR_CMYK, 0x40);
    AdjustSetRecord r{};
    r.AdjustFlag = 4 | 8 | 64; // brightness, contrast, chroma 0; balance codes 0; gamma curves neutral
    StartAdjustJob(job, &r);
    ASSERT_EQ(CheckAdjustInput(job), 2);
    ASSERT_EQ(CheckAdjustOutput(job), 3);
    SourceInfo* info = KmvJob(job);
    // Multiples of 7 cut to eight bits, so neighbouring samples differ. The tags below cycle
    // through 0 to 3 to reach all four objects.
    for (int i = 0; i < 64 * 3; ++i)
        info->pixelLine[i] = static_cast<uint8_t>(i * 7);
    for (int x = 0; x < 64; ++x)
        info->tagLine[x] = static_cast<uint8_t>(x & 3);
    // The four planes together hold each level from 0 to 255 once; x = 63 with c = 3 gives 255.
    for (int c = 0; c < 4; ++c)
        for (int x = 0; x < 64; ++x)
            info->outPlanes[c][x] = static_cast<uint8_t>(x * 4 + c);
    // The stages work in place, so the copies have to be taken before they run.
    const std::vector<uint8_t> line(info->pixelLine, info->pixelLine + 64 * 3);
    std::vector<std::vector<uint8_t>> planes;
    for (int c = 0; c < 4; ++c)
        planes.emplace_back(info->outPlanes[c], info->outPlanes[c] + 64);
    // Slots 0 and 1 work on the pixel line, slot 2 on the output planes.
    for (int slot = 0; slot < 3; ++slot)
        RunSlot(job, slot);
    EXPECT_EQ(std::vector<uint8_t>(info->pixelLine, info->pixelLine + 64 * 3), line);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(std::vector<uint8_t>(info->outPlanes[c], info->outPlanes[c] + 64), planes[c]) << c;
}

TEST_F(AdjustStages, ObjectAdjusterRunsPerTag)
{
    const int job = Make(4, KMV_COLOR_RGB, KMV_COLOR_CMYK);
    AdjustSetRecord r{};
    r.AdjustFlag = 4;
    r.AdjBrightness[1] = 100; // image +50 levels
    r.AdjBrightness[3] = -100; // text -50 levels
    StartAdjustJob(job, &r);
    ASSERT_EQ(CheckAdjustInput(job), 1);
    SourceInfo* info = KmvJob(job);
    const uint8_t tags[4] = {0, 1, 2, 7}; // 7 is taken as text
    for (int x = 0; x < 4; ++x) {
        info->tagLine[x] = tags[x];
        for (int k = 0; k < 3; ++k)
            info->pixelLine[3 * x + k] = 100;
    }
    RunSlot(job, 0);
    // Objects 0 and 2 have brightness 0 and keep 100. Tag 1 gives 100 + 50 = 150, and tag 7 uses
    // element 3, 100 - 50 = 50.
    const uint8_t expect[4] = {100, 150, 100, 50};
    for (int x = 0; x < 4; ++x)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(info->pixelLine[3 * x + k], expect[x]) << x;
}

TEST_F(AdjustStages, ToneCurvesWorkOnTheActiveSpanAndFirstThreeChannels)
{
    // CMYK input has four samples a pixel; the curves cover three of them.
    const int job = Make(6, KMV_COLOR_CMYK, KMV_COLOR_CMYK);
    std::vector<uint8_t> curves(768);
    // Three different curves, so mixed-up channels would show: level 100 becomes 155, 50 and 110.
    for (int i = 0; i < 256; ++i) {
        curves[i] = static_cast<uint8_t>(255 - i);
        curves[256 + i] = static_cast<uint8_t>(i / 2);
        curves[512 + i] = static_cast<uint8_t>(std::min(255, i + 10));
    }
    // Caller curves are accepted on four-sample input, where flag 4 would be refused.
    ASSERT_EQ(StartAdjustCurveJob(job, curves.data(), nullptr), job);
    ASSERT_EQ(CheckAdjustInput(job), 1);
    SourceInfo* info = KmvJob(job);
    for (int i = 0; i < 24; ++i)
        info->pixelLine[i] = 100;
    // Both ends belong to the span: pixels 1 to 4 change, 0 and 5 keep their values.
    info->leftPixel = 1;
    info->rightPixel = 4;
    RunSlot(job, 0);
    for (int x = 0; x < 6; ++x) {
        const bool active = x >= 1 && x <= 4;
        EXPECT_EQ(info->pixelLine[4 * x + 0], active ? 155 : 100) << x;
        EXPECT_EQ(info->pixelLine[4 * x + 1], active ? 50 : 100) << x;
        EXPECT_EQ(info->pixelLine[4 * x + 2], active ? 110 : 100) << x;
        EXPECT_EQ(info->pixelLine[4 * x + 3], 100) << x;
    }
}

TEST_F(AdjustStages, BalanceWorksOnTheActiveSpanAndFirstFourChannels)
{
    // Six output channels (CMYKcm): the balance curves cover four of them.
    const int planar = Make(6, KMV_COLOR_RGB, KMV_COLOR_CMYKCM, 0x40);
    const int interleaved = Make(6, KMV_COLOR_RGB, KMV_COLOR_CMYKCM, 0);
    AdjustSetRecord r{};
    r.AdjustFlag = 8;
    // All four words are equal, so the step from record order to channel order plays no part. Code
    // 1 in all three positions takes level 40 to 20.
    for (int c = 0; c < 4; ++c)
        r.AdjBalanceCMYK[c] = 0x111;
    for (int job : jobs) {
        StartAdjustJob(job, &r);
        // No input stage is installed, so the balance stage sits in slot 0.
        ASSERT_EQ(CheckAdjustOutput(job), 1);
        SourceInfo* info = KmvJob(job);
        info->leftPixel = 2;
        info->rightPixel = 3;
        EXPECT_EQ(info->adjustRec->outChannels, 6);
    }
    SourceInfo* p = KmvJob(planar);
    for (int c = 0; c < 6; ++c)
        for (int x = 0; x < 6; ++x)
            p->outPlanes[c][x] = 40;
    RunSlot(planar, 0);
    for (int c = 0; c < 6; ++c)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(p->outPlanes[c][x], (c < 4 && x >= 2 && x <= 3) ? 20 : 40) << c << "/" << x;
    SourceInfo* m = KmvJob(interleaved);
    // Six pixels of six samples each, with channel c of pixel x at 6 * x + c.
    for (int i = 0; i < 36; ++i)
        m->outBuffer[i] = 40;
    RunSlot(interleaved, 0);
    for (int x = 0; x < 6; ++x)
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(m->outBuffer[6 * x + c], (c < 4 && x >= 2 && x <= 3) ? 20 : 40) << c << "/" << x;
}

TEST_F(AdjustStages, TemperStageConvertsTheWholeLine)
{
    const int job = Make(3, KMV_COLOR_RGB, KMV_COLOR_CMYK);
    AdjustSetRecord r{};
    r.AdjustFlag = 1;
    r.AdjTemperature = 12;
    r.AdjGammaValue = 3;
    StartAdjustJob(job, &r);
    ASSERT_EQ(CheckAdjustInput(job), 1);
    SourceInfo* info = KmvJob(job);
    // White in the middle must stay 255. The coloured pixels on both sides lie outside the span
    // set below and still have to change.
    const uint8_t in[9] = {200, 50, 50, 255, 255, 255, 200, 50, 50};
    std::copy(in, in + 9, info->pixelLine);
    info->leftPixel = 1; // the matrix stage ignores the active span
    info->rightPixel = 1;
    RunSlot(job, 0);
    const uint8_t expect[9] = {232, 46, 46, 255, 255, 255, 232, 46, 46};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(info->pixelLine[i], expect[i]) << i;
}

} // namespace

// Long planes with a density change on one channel only: the active bytes of that plane go
// through its curve, word by word and in the tail; the planes of the other channels (identity
// curves) and every byte outside the span stay as they were.
TEST_F(AdjustStages, BalanceOnLongPlanesChangesOnlyTheChannelWithACurve)
{
    constexpr int kWidth = 100;
    const int job = Make(kWidth, KMV_COLOR_RGB, KMV_COLOR_CMYK, 0x40);
    AdjustSetRecord r{};
    r.AdjustFlag = 8;
    // 0x162 holds Low code 2, Mid code 6 and High code 1.
    r.AdjBalanceCMYK[2] = 0x162; // the second output channel
    ASSERT_EQ(StartAdjustJob(job, &r), job);
    ASSERT_EQ(CheckAdjustOutput(job), 1);
    SourceInfo* info = KmvJob(job);
    // This points into the job's record and is valid only until a new set-up or the end of the job
    // frees it.
    const uint8_t* curves = info->adjustRec->balanceCurves;
    int changedChannels = 0;
    for (int c = 0; c < 4; ++c) {
        bool identity = true;
        for (int v = 0; v < 256; ++v)
            identity = identity && curves[256 * c + v] == v;
        changedChannels += identity ? 0 : 1;
    }
    // Guards the test itself: if all curves were identities, the loop below would pass without the
    // stage changing a byte.
    ASSERT_EQ(changedChannels, 1) << "one channel with a density change";
    // The fixed seed gives the same planes on each run, so a failure can be repeated.
    std::mt19937 rng(6);
    // The spans are the full plane, one with unaligned ends, exactly eight bytes from 5 to 12, a
    // single pixel, and an empty one with left greater than right, where nothing may change.
    for (const auto& [left, right] : {std::pair{0, kWidth - 1}, {3, 90}, {5, 12}, {50, 50}, {20, 10}}) {
        std::vector<std::vector<uint8_t>> before(4, std::vector<uint8_t>(kWidth));
        // The stage overwrites the planes, so each span starts from fresh data with a copy kept
        // for comparison.
        for (int c = 0; c < 4; ++c)
            for (int x = 0; x < kWidth; ++x)
                info->outPlanes[c][x] = before[c][x] = static_cast<uint8_t>(rng());
        info->leftPixel = left;
        info->rightPixel = right;
        RunSlot(job, 0);
        for (int c = 0; c < 4; ++c)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t want = x >= left && x <= right ? curves[256 * c + before[c][x]] : before[c][x];
                ASSERT_EQ(info->outPlanes[c][x], want) << "plane " << c << " x " << x << " span " << left << ".." << right;
            }
    }
}
