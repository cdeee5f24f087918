// Descreen scaling and window loops: the resampling arithmetic on hand-worked lines, and
// whole pages through KMVCMS and CloseKMVCMS.
#include "kmv_cis.h"
#include "scan/dscrn_internal.h"
#include "scan_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace core_test;

namespace {

class DscrnLoops : public ScanJob {
protected:
    void Make(int m, int r, int code, int width)
    {
        End();
        HTSettings s = Settings(0, width, code, code, KMV_METHOD_DESCREEN);
        s.HTDescreen = m;
        s.HTResolute = r;
        job = InitKMVCMS(&s);
        ASSERT_GE(job, 0);
    }
    DscrnScaleInfo* Rec() const { return KmvJob(job)->dscrnScaleRec; }
    SourceInfo* Info() const { return KmvJob(job); }
    void SetLine(const std::vector<uint8_t>& v) { memcpy(Info()->pixelLine, v.data(), v.size()); }
    std::vector<uint8_t> GetLine(size_t n) const
    {
        return std::vector<uint8_t>(Info()->pixelLine, Info()->pixelLine + n);
    }
    // Runs the up-scale slot on the working line in pixelLine as the chain would: every time
    // it passes a line on, the line is taken and the slot runs again at resumeSlot.
    std::vector<std::vector<uint8_t>> RunUp(const std::vector<uint8_t>& working)
    {
        std::vector<std::vector<uint8_t>> out;
        SourceInfo* info = Info();
        const int slot = Rec()->dscrnSlot;
        SetLine(working);
        info->resumeSlot = info->endSlot;
        info->curSlot = slot;
        for (int guard = 0; guard < 100 && info->curSlot == slot; guard++) {
            info->slotFn[slot](job);
            if (info->curSlot == slot + 1) {
                out.push_back(GetLine(static_cast<size_t>(info->lineBytes)));
                info->curSlot = info->resumeSlot;
            }
        }
        EXPECT_EQ(info->curSlot, info->endSlot);
        return out;
    }
    // Pushes n lines of a page (line numbers from first) and flushes; returns the lines out.
    // With marked, sample 0 of each line carries its number.
    size_t Page(int n, int first, uint8_t value = 128, bool marked = true)
    {
        const size_t before = Captured(0).lines.size();
        std::vector<uint8_t> line(static_cast<size_t>(Info()->lineBytes), value);
        for (int i = 0; i < n; i++) {
            if (marked)
                line[0] = static_cast<uint8_t>(i * 7);
            EXPECT_EQ(KMVCMS(job, line.data(), nullptr, 1, first + i), 1);
        }
        CloseKMVCMS(0, job);
        return Captured(0).lines.size() - before;
    }
};

TEST_F(DscrnLoops, HorizontalDownScaleAveragesPairsAtHalfResolution)
{
    Make(4, 6, KMV_COLOR_RGB, 4); // W 150 of I 300
    Create();
    SetLine({10, 20, 30, 21, 40, 61, 0, 0, 0, 255, 255, 254});
    DownDscrnXFloat8(job);
    EXPECT_EQ(GetLine(6), (std::vector<uint8_t>{15, 30, 45, 127, 127, 127}));
}

TEST_F(DscrnLoops, HorizontalDownScaleSplitsAStraddlingPixel)
{
    Make(2, 6, KMV_COLOR_GRAY, 6); // W 250 of I 300
    Create();
    ASSERT_EQ(Rec()->workWidth, 5);
    SetLine({60, 120, 180, 240, 30, 90});
    DownDscrnXFloat8(job);
    // out0 = (50*120 + 250*60)/300, out1 = (100*180 + 200*120)/300, out2 = (150*240 + 150*180)/300,
    // out3 = (200*30 + 100*240)/300, out4 = (250*90 + 50*30)/300.
    EXPECT_EQ(GetLine(5), (std::vector<uint8_t>{70, 140, 210, 100, 80}));
}

TEST_F(DscrnLoops, VerticalDownScaleEmitsTheMeanOfTwoLines)
{
    Make(4, 6, KMV_COLOR_GRAY, 4);
    Create();
    SourceInfo* info = Info();
    const int slot = 0;
    info->resumeSlot = info->endSlot;
    info->curSlot = slot;
    SetLine({100, 100, 0, 0});
    DownDscrnYLoop8(job);
    EXPECT_EQ(info->curSlot, info->endSlot); // withheld
    info->curSlot = slot;
    SetLine({200, 200, 255, 255});
    DownDscrnYLoop8(job);
    EXPECT_EQ(info->curSlot, slot + 1);
    EXPECT_EQ(GetLine(2), (std::vector<uint8_t>{150, 127}));
    EXPECT_EQ(Rec()->savedResume, 2); // two input lines owed
}

TEST_F(DscrnLoops, HorizontalUpScaleInterpolatesBetweenCentres)
{
    Make(4, 6, KMV_COLOR_GRAY, 4);
    Create();
    SetLine({40, 200});
    UpDscrnXFloat8(job);
    // Pixel 0 copies working pixel 0; 1 and 2 are 3/4-1/4 and 1/4-3/4; 3 copies the last.
    EXPECT_EQ(std::vector<uint8_t>(Rec()->upLineB, Rec()->upLineB + 4), (std::vector<uint8_t>{40, 80, 160, 200}));
}

TEST_F(DscrnLoops, VerticalUpScaleOneLineThenTwoPerWorkingLine)
{
    Make(4, 6, KMV_COLOR_GRAY, 2);
    Create();
    Rec()->savedResume = 100; // lines owed, as the down-scale would have counted them
    const auto first = RunUp({40, 40});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], (std::vector<uint8_t>{40, 40}));
    const auto second = RunUp({200, 200});
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], (std::vector<uint8_t>{80, 80}));   // (3 * 40 + 200) / 4
    EXPECT_EQ(second[1], (std::vector<uint8_t>{160, 160})); // (40 + 3 * 200) / 4
    EXPECT_EQ(Rec()->savedResume, 97);
}

TEST_F(DscrnLoops, EveryPageGivesItsInputLineCount)
{
    struct Case {
        int m, r, code;
    };
    for (const Case c : {Case{4, 6, KMV_COLOR_RGB}, Case{2, 6, KMV_COLOR_RGB}, Case{4, 6, KMV_COLOR_GRAY16},
                         Case{3, 12, KMV_COLOR_GRAY}, Case{1, 6, KMV_COLOR_RGB}, Case{1, 2, KMV_COLOR_GRAY},
                         Case{12, 6, KMV_COLOR_RGB}, Case{12, 3, KMV_COLOR_RGB}, Case{13, 6, KMV_COLOR_GRAY}}) {
        Make(c.m, c.r, c.code, 24);
        Create();
        int first = 0;
        for (int n = 1; n <= 13; n++) {
            EXPECT_EQ(Page(n, first), static_cast<size_t>(n)) << "m " << c.m << " at " << c.r * 50 << ", page of " << n;
            if (Rec()->scales) {
                EXPECT_EQ(Rec()->savedResume, 0) << "m " << c.m << ", page of " << n;
            }
            first += n + 5;
        }
    }
}

TEST_F(DscrnLoops, FullResolutionFiveRowsEmitAtTheFifthLineAndFlushFour)
{
    Make(12, 6, KMV_COLOR_RGB, 8);
    Create();
    std::vector<uint8_t> line(24, 90);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(Captured(0).lines.size(), 0u) << i;
        EXPECT_EQ(KMVCMS(job, line.data(), nullptr, 1, i), 1);
    }
    EXPECT_EQ(Captured(0).lines.size(), 1u);
    CloseKMVCMS(0, job);
    EXPECT_EQ(Captured(0).lines.size(), 5u);
    for (const OutLine& o : Captured(0).lines)
        for (uint8_t v : o.data)
            EXPECT_NEAR(v, 90, 1); // flat stays flat through YCC, the two passes and back
}

TEST_F(DscrnLoops, AOneLineWhitePageComesOutWhite)
{
    for (int m : {4, 2}) {
        Make(m, 6, KMV_COLOR_GRAY, 12);
        Create();
        std::vector<uint8_t> white(12, 255);
        EXPECT_EQ(KMVCMS(job, white.data(), nullptr, 1, 0), 1);
        CloseKMVCMS(0, job);
        ASSERT_EQ(Captured(0).lines.size(), 1u) << m;
        EXPECT_EQ(Captured(0).lines[0].data, white) << m;
        // A second such page, after a darker one, is white as well.
        std::vector<uint8_t> dark(12, 10);
        for (int i = 0; i < 5; i++)
            KMVCMS(job, dark.data(), nullptr, 1, 10 + i);
        CloseKMVCMS(0, job);
        EXPECT_EQ(KMVCMS(job, white.data(), nullptr, 1, 40), 1);
        CloseKMVCMS(0, job);
        ASSERT_EQ(Captured(0).lines.size(), 7u) << m;
        EXPECT_EQ(Captured(0).lines.back().data, white) << m;
    }
}

TEST_F(DscrnLoops, RegistrationFlushingUpstreamLosesNoLine)
{
    // Registration (three rows, one held) before a scaling descreen: at the page end the
    // registration's held line runs through the up-scaler, which must hand the run back.
    for (int n : {3, 6, 9}) {
        Make(4, 6, KMV_COLOR_RGB, 16);
        ASSERT_EQ(StartCisInfoJob(job, 0, 0, 0, 0, 1, 0, nullptr), job);
        Create();
        EXPECT_EQ(Page(n, 0), static_cast<size_t>(n)) << n;
        EXPECT_EQ(Rec()->savedResume, 0) << n;
    }
}

TEST_F(DscrnLoops, FlatPagesStayFlat)
{
    for (int m : {1, 4, 2, 11, 12, 13}) {
        Make(m, 6, KMV_COLOR_RGB, 20);
        Create();
        ResetCapture(0, 60);
        EXPECT_EQ(Page(9, 0, 77, false), 9u);
        for (const OutLine& o : Captured(0).lines)
            for (uint8_t v : o.data)
                EXPECT_NEAR(v, 77, 1) << "m " << m;
    }
}

} // namespace
