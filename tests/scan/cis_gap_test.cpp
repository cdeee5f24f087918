// Chip-gap fill through jobs: the host sets the chip layout, lines go through KMVCMS.
#include "kmv_cis.h"
#include "scan_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace jomvptest;

namespace {

class CisGap : public ScanJob {
protected:
    // A job of width w and colour code with the chip layout asked for.
    void Start(int w, int code, int cisMode, int gap, int offset, int chipWidth)
    {
        Init(w, code);
        ASSERT_EQ(StartCisInfoJob(job, cisMode, gap, offset, chipWidth, 0, 0, nullptr), job);
        Create();
    }
    template <typename T>
    std::vector<T> Run(const std::vector<T>& line)
    {
        std::vector<uint8_t> bytes(line.size() * sizeof(T));
        memcpy(bytes.data(), line.data(), bytes.size());
        EXPECT_EQ(KMVCMS(job, bytes.data(), nullptr, 1, 0), 1);
        EXPECT_EQ(Captured(0).lines.size(), 1u);
        std::vector<T> out(line.size());
        if (!Captured(0).lines.empty())
            memcpy(out.data(), Captured(0).lines.back().data.data(), bytes.size());
        return out;
    }
};

TEST_F(CisGap, InPlaceThreePixelGapOfTheExample)
{
    Start(6, KMV_COLOR_GRAY, 11, 3, 214, 216); // first joint at pixel 2
    EXPECT_EQ(SlotNames(job).front(), "CisGap24Quick3");
    EXPECT_EQ(KmvJob(job)->cisChipRec->gapSlot, 0);
    EXPECT_EQ(Run<uint8_t>({10, 20, 30, 40, 50, 60}), (std::vector<uint8_t>{10, 20, 17, 25, 27, 30}));
}

TEST_F(CisGap, WideningOnePixelGapResamplesElevenPixelsToTen)
{
    Start(10, KMV_COLOR_GRAY, 1, 1, 211, 216); // joint at pixel 5
    EXPECT_EQ(SlotNames(job).front(), "CisGap24Normal");
    // Widened: 0 10 20 30 40 45 50 60 70 80 90 (n 11), r = (20480 + 10) / 11 = 1862;
    // each output takes 2048/2048 of weight from the widened pixels in order, e.g.
    // out[1] = (20 * (1862 - 1490) + 10 * 1676) >> 11 = 24200 >> 11 = 11.
    EXPECT_EQ(Run<uint8_t>({0, 10, 20, 30, 40, 50, 60, 70, 80, 90}),
              (std::vector<uint8_t>{0, 11, 22, 33, 42, 47, 56, 67, 78, 89}));
}

TEST_F(CisGap, WideningEnlargesTheInputLine)
{
    Start(10, KMV_COLOR_RGB, 1, 2, 0, 4);
    EXPECT_EQ(SlotNames(job).front(), "CisGap24NormalN");
    // Freed and reallocated lines are checked by the address sanitizer run; the line must
    // hold W plus 2 pixels for each of the ceil(10 / 4) = 3 joints.
    const SourceInfo* info = KmvJob(job);
    EXPECT_EQ(info->lineBytes, 30);
    std::vector<uint8_t> ramp(30);
    for (int i = 0; i < 30; i++)
        ramp[i] = static_cast<uint8_t>(i * 8);
    const std::vector<uint8_t> out = Run<uint8_t>(ramp);
    // Each channel stays a non-decreasing ramp between its first and last sample.
    for (int c = 0; c < 3; c++)
        for (int x = 1; x < 10; x++)
            EXPECT_LE(out[(x - 1) * 3 + c], out[x * 3 + c]) << x << ',' << c;
}

TEST_F(CisGap, ConstantLinesStayConstantInAllTwelveFunctions)
{
    struct Case {
        int cisMode, gap;
        const char* name8;
        const char* name16;
    };
    const Case cases[] = {
        {1, 1, "CisGap24Normal", "CisGap48Normal"},   {1, 3, "CisGap24NormalN", "CisGap48NormalN"},
        {11, 1, "CisGap24Quick1", "CisGap48Quick1"},  {11, 3, "CisGap24Quick3", "CisGap48Quick3"},
        {11, 4, "CisGap24Quick4", "CisGap48Quick4"},  {11, 2, "CisGap24QuickN", "CisGap48QuickN"},
    };
    for (const Case& c : cases) {
        Start(40, KMV_COLOR_RGB, c.cisMode, c.gap, 3, 7);
        EXPECT_EQ(SlotNames(job).front(), c.name8);
        std::vector<uint8_t> line(120);
        for (int i = 0; i < 120; i++)
            line[i] = static_cast<uint8_t>(i % 3 == 0 ? 200 : i % 3 == 1 ? 37 : 255);
        EXPECT_EQ(Run<uint8_t>(line), line) << c.name8;
        End();

        Start(40, KMV_COLOR_RGB16, c.cisMode, c.gap, 3, 7);
        EXPECT_EQ(SlotNames(job).front(), c.name16);
        std::vector<uint16_t> wide(120);
        for (int i = 0; i < 120; i++)
            wide[i] = static_cast<uint16_t>(i % 3 == 0 ? 65535 : i % 3 == 1 ? 1234 : 40000);
        EXPECT_EQ(Run<uint16_t>(wide), wide) << c.name16;
        End();
    }
}

TEST_F(CisGap, QuickFourOfTheFormula)
{
    Start(8, KMV_COLOR_GRAY, 11, 4, 214, 216); // joint at 2
    // L2 10, L1 20, R1 30, R2 40: (40+30+30)/6, (60+60+10)/6, (40+90+40)/6, (60+120+20)/6.
    EXPECT_EQ(Run<uint8_t>({10, 20, 30, 40, 50, 60, 70, 80}),
              (std::vector<uint8_t>{10, 20, 16, 21, 28, 33, 30, 40}));
}

TEST_F(CisGap, LinearGapOfTwoAndTheNextJointAfterTheChip)
{
    Start(12, KMV_COLOR_GRAY, 11, 2, 2, 3); // joints at 1, then 1 + 2 + 3 = 6
    // Joint 1: L1 = 0, R1 = 30 -> 10, 20; the line becomes 0 10 20 30 60 90 120 150 ...
    // joint 6: L1 = 90 (pixel 5), R1 = 120 -> 100, 110.
    const std::vector<uint8_t> in{0, 30, 60, 90, 120, 150, 180, 210, 240, 250, 251, 252};
    EXPECT_EQ(Run<uint8_t>(in), (std::vector<uint8_t>{0, 10, 20, 30, 60, 90, 100, 110, 120, 150, 180, 210}));
}

TEST_F(CisGap, AGapPastTheLineEndStaysUnfilled)
{
    Start(6, KMV_COLOR_GRAY, 11, 3, 212, 216); // joint at 4: its gap would end past pixel 5
    const std::vector<uint8_t> in{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Run<uint8_t>(in), in);
}

// A host may call a widening function itself. On a job whose line was not enlarged for it
// (an in-place layout, or a gap grown after the set-up) the widened line does not fit: the
// call leaves the line as it is and passes it on.
TEST_F(CisGap, WideningRefusesALineNotEnlargedForIt)
{
    struct Case {
        const char* what;
        int code, cisMode, gap, growGapTo;
        void (*fn)(int);
    };
    const Case cases[] = {
        {"in-place layout, 1-pixel gap", KMV_COLOR_GRAY, 11, 1, 0, CisGap24Normal},
        {"in-place layout, 3-pixel gap", KMV_COLOR_RGB, 11, 3, 0, CisGap24NormalN},
        {"in-place layout, 16-bit", KMV_COLOR_RGB16, 11, 1, 0, CisGap48Normal},
        {"in-place layout, 16-bit N", KMV_COLOR_GRAY16, 11, 2, 0, CisGap48NormalN},
        {"gap grown after widening set-up", KMV_COLOR_RGB, 1, 1, 40, CisGap24NormalN},
    };
    for (const Case& c : cases) {
        Start(64, c.code, c.cisMode, c.gap, 0, 4); // 16 joints in a 64-pixel line
        SourceInfo* info = KmvJob(job);
        if (c.growGapTo)
            info->cisChipRec->gapPixels = c.growGapTo;
        const size_t bytes = static_cast<size_t>(info->lineBytes);
        for (size_t i = 0; i < bytes; i++)
            info->pixelLine[i] = static_cast<uint8_t>(i * 7);
        const std::vector<uint8_t> before(info->pixelLine, info->pixelLine + bytes);
        info->curSlot = 0;
        c.fn(job);
        EXPECT_EQ(info->curSlot, 1) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(info->pixelLine, info->pixelLine + bytes), before) << c.what;
        End();
    }
}

TEST_F(CisGap, WideningCalledByTheHostOnAWidenedJobFillsTheLine)
{
    Start(10, KMV_COLOR_GRAY, 1, 1, 211, 216); // joint at pixel 5, as in the chain above
    SourceInfo* info = KmvJob(job);
    const uint8_t in[10] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    memcpy(info->pixelLine, in, sizeof in);
    info->curSlot = 0;
    CisGap24Normal(job);
    EXPECT_EQ(info->curSlot, 1);
    EXPECT_EQ(std::vector<uint8_t>(info->pixelLine, info->pixelLine + 10),
              (std::vector<uint8_t>{0, 11, 22, 33, 42, 47, 56, 67, 78, 89}));
}

TEST_F(CisGap, ZeroGapInstallsNoStage)
{
    Start(6, KMV_COLOR_GRAY, 11, 0, 0, 216);
    for (const std::string& n : SlotNames(job))
        EXPECT_NE(n.rfind("CisGap", 0), 0u) << n;
}

} // namespace
