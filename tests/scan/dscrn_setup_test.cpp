// Descreen set-up through the job interface: working resolution, kernel, slots, delays, refusals.
#include "scan/dscrn_internal.h"
#include "scan_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace jomvptest;

namespace {

// Each test goes through Make, which builds a fresh job, so one fixture can run a whole table of
// settings. The record that Rec() returns belongs to the latest job, and a pointer kept across
// another Make would be stale.
class DscrnSetup : public ScanJob {
protected:
    // A descreen job of mode m at resolution r (units of 50 dpi); returns CreateKMVCMS's result.
    int Make(int m, int r, int code = KMV_COLOR_RGB, int width = 64, uint32_t method = KMV_METHOD_DESCREEN)
    {
        End();
        HTSettings s = Settings(0, width, code, code, method);
        s.HTDescreen = m;
        s.HTResolute = r;
        job = InitKMVCMS(&s);
        EXPECT_GE(job, 0);
        // Taken between InitKMVCMS and CreateKMVCMS, so Delay() reports just the lines that
        // creation adds.
        delayBefore = KmvJob(job)->lineDelay;
        // Returned rather than asserted: successful creation gives back the job number, while the
        // refusal test expects an error code here.
        return CreateKMVCMS(job);
    }
    // Null when descreening is off or creation was refused, so check the creation result before
    // reading through it.
    const DscrnScaleInfo* Rec() const { return KmvJob(job)->dscrnScaleRec; }
    int Delay() const { return KmvJob(job)->lineDelay - delayBefore; }
    int delayBefore = 0;
};

TEST_F(DscrnSetup, WorkingResolutionByModeAndInput)
{
    // Pairs with modes[] by index. From 300 dpi, mode 1 keeps the input resolution and each
    // further mode takes off 50, so mode 4 gives 300 - 3 * 50 = 150. Mode 10 counts as 0 and also
    // stays at 300.
    const int at300[] = {300, 300, 250, 200, 150, 100, 50};
    const int modes[] = {10, 1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 7; i++) {
        ASSERT_EQ(Make(modes[i], 6), job) << modes[i];
        EXPECT_EQ(Rec()->workDpi, at300[i]) << modes[i];
        EXPECT_EQ(Rec()->inputDpi, 300);
    }
    // From 600 dpi: 700 - 100 (m mod 10), never above the input.
    for (int r : {12, 16, 24})
        for (int m : {10, 1, 2, 3, 4, 5, 6}) {
            // At 800 dpi, mode 10 gives min(700, 800) = 700, but at 600 dpi the input caps it at
            // 600.
            ASSERT_EQ(Make(m, r), job);
            EXPECT_EQ(Rec()->workDpi, std::min(700 - 100 * (m % 10), r * 50)) << m << " at " << r * 50;
        }
    // Full-resolution methods work at the input resolution.
    ASSERT_EQ(Make(12, 6), job);
    EXPECT_EQ(Rec()->workDpi, 300);
}

TEST_F(DscrnSetup, SlotsAndDelays)
{
    struct Case {
        int m, r, code;
        std::vector<std::string> slots; // leading slots
        int delay, k, workDpi;
    };
    // The kernel does not follow from the working resolution alone: mode 4 at 300 dpi works at 150
    // with five rows, while mode 12 on 150 dpi input uses three. The window delays by half its
    // rows, rounded down, and scaling adds one line more.
    const Case cases[] = {
        {1, 6, KMV_COLOR_RGB, {"Descreen24Smooth5"}, 2, 5, 300},
        {4, 6, KMV_COLOR_RGB, {"DownDscrnYLoop8", "Descreen24Smooth5", "UpDscrnYFirstLoop"}, 3, 5, 150},
        {3, 12, KMV_COLOR_RGB, {"DownDscrnYLoop8", "Descreen24Smooth5", "UpDscrnYFirstLoop"}, 3, 5, 400},
        {1, 2, KMV_COLOR_GRAY, {"Descreen24Smooth3"}, 1, 3, 100},
        {4, 6, KMV_COLOR_RGB16, {"DownDscrnYLoop16", "Descreen48Smooth5", "UpDscrnYFirstLoop"}, 3, 5, 150},
        {1, 2, KMV_COLOR_GRAY16, {"Descreen48Smooth3"}, 1, 3, 100},
        {12, 3, KMV_COLOR_RGB, {"DscrnRGB2YCC", "Descreen24PcCopy3", "DscrnYCC2RGB"}, 1, 3, 150},
        {12, 3, KMV_COLOR_GRAY, {"Descreen24PcCopy3"}, 1, 3, 150},
        {12, 6, KMV_COLOR_RGB, {"DscrnRGB2YCC", "Descreen24PcCopy5", "DscrnYCC2RGB"}, 2, 5, 300},
        {13, 6, KMV_COLOR_RGB, {"DscrnRGB2YCC", "Descreen24DspCopy5", "DscrnYCC2RGB"}, 2, 5, 300},
        {13, 3, KMV_COLOR_RGB, {"DscrnRGB2YCC", "Descreen24Sharp3YCC", "DscrnYCC2RGB"}, 1, 3, 150},
        {11, 6, KMV_COLOR_GRAY, {"Descreen24Sharp5YCC"}, 2, 5, 300},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Make(c.m, c.r, c.code), job) << c.slots[1 % c.slots.size()];
        const std::vector<std::string> names = SlotNames(job);
        // Guards the indexing below; slots after the listed ones are allowed and not compared.
        ASSERT_GE(names.size(), c.slots.size());
        for (size_t i = 0; i < c.slots.size(); i++)
            EXPECT_EQ(names[i], c.slots[i]) << "m " << c.m << " at " << c.r * 50;
        EXPECT_EQ(Delay(), c.delay) << "m " << c.m << " at " << c.r * 50;
        EXPECT_EQ(Rec()->kernelSize, c.k);
        EXPECT_EQ(Rec()->workDpi, c.workDpi);
        // The switch starts a flush at the window slot.
        const int window = c.m > 10 && c.code == KMV_COLOR_RGB ? 1 : c.m < 11 && Rec()->scales ? 1 : 0;
        // The window is slot 1 when a colour conversion or a down-scale runs before it, otherwise
        // slot 0.
        EXPECT_EQ(UpdataDscrnScaleStatus(-3, job), window) << "m " << c.m;
        UpdataDscrnScaleStatus(-1, job);
    }
}

TEST_F(DscrnSetup, EdgeTableAndWorkingLine)
{
    // An odd width shows the rounding: 101 * 150 / 300 = 50.5 is cut to 50 pixels, or 150 bytes at
    // three channels.
    ASSERT_EQ(Make(4, 6, KMV_COLOR_RGB, 101), job);
    EXPECT_EQ(Rec()->workWidth, 50);
    EXPECT_EQ(Rec()->workLineBytes, 150);
    for (int e : {0, 40, 41, 100, 255})
        EXPECT_EQ(Rec()->edgeTable[e], static_cast<uint32_t>(std::max(e - 40, 0))) << e;
    // The ramp would give 216 here, but the entry beyond the 8-bit range must be zero.
    EXPECT_EQ(Rec()->edgeTable[256], 0u);
    ASSERT_EQ(Make(12, 6), job);
    for (int e : {0, 100, 255})
        EXPECT_EQ(Rec()->edgeTable[e], 0u);
}

TEST_F(DscrnSetup, OffWithoutFlagModeOrResolution)
{
    struct Case {
        uint32_t method;
        int m, r;
    };
    // Each case lacks exactly one of the three settings that are needed together.
    for (const Case c : {Case{0, 4, 6}, Case{KMV_METHOD_DESCREEN, 0, 6}, Case{KMV_METHOD_DESCREEN, 4, 0}}) {
        ASSERT_EQ(Make(c.m, c.r, KMV_COLOR_RGB, 64, c.method), job);
        EXPECT_EQ(Rec(), nullptr);
        EXPECT_EQ(Delay(), 0);
        // With no record, the status call answers with the end slot, and EndDscrnScale still
        // returns 0.
        EXPECT_EQ(UpdataDscrnScaleStatus(-3, job), KmvJob(job)->endSlot);
        EXPECT_EQ(EndDscrnScale(job), 0);
        for (const std::string& n : SlotNames(job))
            EXPECT_EQ(n.find("Dscrn"), std::string::npos) << n;
    }
}

TEST_F(DscrnSetup, SettingsTheStageCannotServeAreRefused)
{
    struct Case {
        const char* what;
        int m, r, code, width, result;
    };
    // Modes 7 to 9 leave no positive working resolution: mode 8 at 600 dpi gives 700 - 800 = -100.
    // In the last case, 5 pixels * 50 / 300 rounds down to none. For 16-bit samples at 35000 dpi,
    // 65535 * 2 * 35000 exceeds 32 bits.
    const Case cases[] = {
        {"m mod 10 of 7 below 600 dpi", 7, 6, KMV_COLOR_RGB, 64, KMV_DSCRN_ERR_WORK_DPI},
        {"m mod 10 of 8 at 600 dpi", 8, 12, KMV_COLOR_RGB, 64, KMV_DSCRN_ERR_WORK_DPI},
        {"m mod 10 of 9", 9, 6, KMV_COLOR_GRAY, 64, KMV_DSCRN_ERR_WORK_DPI},
        {"full resolution on 16-bit RGB", 12, 6, KMV_COLOR_RGB16, 64, KMV_DSCRN_ERR_DEPTH},
        {"full resolution on 16-bit gray", 11, 6, KMV_COLOR_GRAY16, 64, KMV_DSCRN_ERR_DEPTH},
        {"negative resolution", 4, -6, KMV_COLOR_RGB, 64, KMV_DSCRN_ERR_RESOLUTION},
        {"resolution past 32-bit sums", 1, 200000, KMV_COLOR_RGB, 64, KMV_DSCRN_ERR_RESOLUTION},
        {"16-bit resolution past 32-bit sums", 1, 700, KMV_COLOR_RGB16, 64, KMV_DSCRN_ERR_RESOLUTION},
        {"working line of no pixel", 6, 6, KMV_COLOR_RGB, 5, KMV_DSCRN_ERR_WORK_WIDTH},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Make(c.m, c.r, c.code, c.width), c.result) << c.what;
        // A refusal must also leave no descreen record on the job.
        EXPECT_EQ(Rec(), nullptr) << c.what;
    }
}

} // namespace
