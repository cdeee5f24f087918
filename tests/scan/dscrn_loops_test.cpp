// Descreen scaling and window loops: the resampling arithmetic on hand-worked lines, and
// whole pages through KMVCMS and CloseKMVCMS.
#include "kmv_cis.h"
#include "kmv_color.h"
#include "scan/dscrn_internal.h"
#include "scan_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace jomvptest;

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
        for (int guard = 0; guard < 1000 && info->curSlot == slot; guard++) {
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

// The resampling models below follow the arithmetic as written for the stage: a phase in dpi
// units walked pixel by pixel (down-scale) and pixel-centre positions (up-scale).
struct Ratio {
    int m, r; // mode and resolution in units of 50 dpi
};
// The last three at 10900 and 10950 dpi: either side of the largest resolution whose
// resampling sums are divided in float (2I <= 21844). Widths grow with the resolution, so
// that the working line keeps some pixels.
const Ratio kRatios[] = {{4, 6},  {2, 6},  {3, 6},  {5, 6},   {6, 6},   {3, 12},
                         {5, 12}, {6, 12}, {2, 7},  {5, 7},   {4, 13},  {2, 218}, {2, 219}, {6, 219}};

std::vector<uint32_t> Samples(const std::vector<uint8_t>& bytes, bool wide)
{
    std::vector<uint32_t> v;
    for (size_t i = 0; i < bytes.size(); i += wide ? 2 : 1)
        v.push_back(wide ? bytes[i] | bytes[i + 1] << 8 : bytes[i]);
    return v;
}

std::vector<uint32_t> DownXModel(const std::vector<uint32_t>& in, int ch, uint32_t I, uint32_t W)
{
    std::vector<uint32_t> out, acc(ch, 0);
    uint32_t p = W;
    for (size_t x = 0; x < in.size() / ch; x++) {
        for (int h = 0; h < ch; h++) {
            const uint32_t v = in[x * ch + h];
            if (p >= I) {
                out.push_back((v * (W - (p - I)) + acc[h]) / I);
                acc[h] = v * (p - I);
            } else {
                acc[h] += v * W;
            }
        }
        p = p >= I ? p - I + W : p + W;
    }
    return out;
}

std::vector<uint32_t> UpXModel(const std::vector<uint32_t>& in, int ch, int w, uint64_t I, uint64_t W)
{
    const int ww = static_cast<int>(in.size()) / ch;
    std::vector<uint32_t> out;
    for (int x = 0; x < w; x++) {
        const uint64_t q = (2ull * x + 1) * W;
        int j = -1; // the working pixel left of the output centre
        for (int k = 0; k < ww; k++)
            if ((2ull * k + 1) * I < q)
                j = k;
        for (int h = 0; h < ch; h++) {
            if (j < 0 || j >= ww - 1) {
                out.push_back(in[static_cast<size_t>(j < 0 ? 0 : ww - 1) * ch + h]);
                continue;
            }
            const uint64_t t = q - (2ull * j + 1) * I;
            out.push_back(static_cast<uint32_t>((in[j * ch + h] * (2 * I - t) + in[(j + 1) * ch + h] * t) / (2 * I)));
        }
    }
    return out;
}

std::vector<uint8_t> RandomLine(std::mt19937& rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng() % 3 == 0 ? 255 - rng() % 4 : rng());
    return v;
}

TEST_F(DscrnLoops, HorizontalScalersMatchTheAreaAndCentreModels)
{
    std::mt19937 rng(5);
    for (const Ratio& rt : kRatios)
        for (int code : {KMV_COLOR_GRAY, KMV_COLOR_RGB, KMV_COLOR_RGB16})
            for (int base : {7, 40, 161}) {
                const int width = base * std::max(1, rt.r / 6);
                Make(rt.m, rt.r, code, width);
                Create();
                const DscrnScaleInfo* rec = Rec();
                const bool wide = code == KMV_COLOR_RGB16;
                const int ch = Info()->channelsIn;
                const uint32_t I = rec->inputDpi, W = rec->workDpi;
                const std::string at = "W " + std::to_string(W) + " I " + std::to_string(I) + " code " +
                                       std::to_string(code) + " width " + std::to_string(width);
                const auto input = RandomLine(rng, static_cast<size_t>(Info()->lineBytes));
                SetLine(input);
                wide ? DownDscrnXFloat16(job) : DownDscrnXFloat8(job);
                const auto down = DownXModel(Samples(input, wide), ch, I, W);
                ASSERT_EQ(down.size(), static_cast<size_t>(rec->workWidth) * ch) << at;
                EXPECT_EQ(Samples(GetLine(static_cast<size_t>(rec->workLineBytes)), wide), down) << at;
                // Up again from a fresh working line.
                const auto working = RandomLine(rng, static_cast<size_t>(rec->workLineBytes));
                SetLine(working);
                wide ? UpDscrnXFloat16(job) : UpDscrnXFloat8(job);
                const std::vector<uint8_t> up(rec->upLineB, rec->upLineB + Info()->lineBytes);
                EXPECT_EQ(Samples(up, wide), UpXModel(Samples(working, wide), ch, width, I, W)) << at;
            }
}

// Vertical resampling over a page: working lines are area means of the input lines (the
// down-scale slot), output lines interpolate consecutive working lines at the phase of their
// centres (the up-scale slot); both against the models, line by line.
TEST_F(DscrnLoops, VerticalScalersMatchTheAreaAndCentreModels)
{
    std::mt19937 rng(9);
    for (const Ratio& rt : kRatios)
        for (int code : {KMV_COLOR_GRAY, KMV_COLOR_RGB, KMV_COLOR_RGB16})
            for (int base : {13, 75}) {
                const int width = base * std::max(1, rt.r / 6);
                Make(rt.m, rt.r, code, width);
                Create();
                SourceInfo* info = Info();
                DscrnScaleInfo* rec = Rec();
                const bool wide = code == KMV_COLOR_RGB16;
                const uint32_t I = rec->inputDpi, W = rec->workDpi;
                const size_t n = static_cast<size_t>(rec->workWidth) * info->channelsIn;
                const std::string at = "W " + std::to_string(W) + " I " + std::to_string(I) + " code " +
                                       std::to_string(code) + " width " + std::to_string(width);
                // Down: feed working-width lines straight to the vertical accumulation (the
                // horizontal step is checked above): DownY runs DownX first, so feed full lines and
                // compare with the model of both.
                std::vector<uint32_t> acc(n, 0);
                uint32_t phase = 0;
                info->resumeSlot = info->endSlot;
                for (int y = 0; y < 12; y++) {
                    const auto input = RandomLine(rng, static_cast<size_t>(info->lineBytes));
                    const auto x = DownXModel(Samples(input, wide), info->channelsIn, I, W);
                    SetLine(input);
                    info->curSlot = 0;
                    wide ? DownDscrnYLoop16(job) : DownDscrnYLoop8(job);
                    phase += W;
                    if (phase < I) {
                        for (size_t i = 0; i < n; i++)
                            acc[i] += x[i] * W;
                        EXPECT_EQ(info->curSlot, info->endSlot) << at << " line " << y;
                        continue;
                    }
                    phase -= I;
                    std::vector<uint32_t> expect(n);
                    for (size_t i = 0; i < n; i++) {
                        expect[i] = (x[i] * (W - phase) + acc[i]) / I;
                        acc[i] = x[i] * phase;
                    }
                    ASSERT_EQ(info->curSlot, 1) << at << " line " << y;
                    EXPECT_EQ(Samples(GetLine(static_cast<size_t>(rec->workLineBytes)), wide), expect) << at << " line " << y;
                }
                // Up: working lines j centred at (2j + 1) I, output lines y at (2y + 1) W; an output
                // line between centres j and j + 1 at t = (2y + 1) W - (2j + 1) I takes
                // (L_j (2I - t) + L_j+1 t) / 2I, one before the first centre copies L_0.
                Make(rt.m, rt.r, code, width);
                Create();
                rec = Rec();
                rec->savedResume = 1000;
                std::vector<std::vector<uint32_t>> up; // the working lines, up-scaled across
                std::vector<std::vector<uint32_t>> got;
                for (int j = 0; j < 5; j++) {
                    const auto working = RandomLine(rng, static_cast<size_t>(rec->workLineBytes));
                    up.push_back(UpXModel(Samples(working, wide), Info()->channelsIn, width, I, W));
                    for (const auto& o : RunUp(working))
                        got.push_back(Samples(o, wide));
                }
                for (size_t y = 0; y < got.size(); y++) {
                    const uint64_t q = (2ull * y + 1) * W;
                    std::vector<uint32_t> expect = up[0];
                    if (q > I) {
                        const size_t j = static_cast<size_t>((q - I - 1) / (2ull * I));
                        ASSERT_LT(j + 1, up.size()) << at << " line " << y;
                        const uint64_t t = q - (2ull * j + 1) * I;
                        for (size_t i = 0; i < expect.size(); i++)
                            expect[i] = static_cast<uint32_t>((up[j][i] * (2 * I - t) + up[j + 1][i] * t) / (2 * I));
                    }
                    EXPECT_EQ(got[y], expect) << at << " line " << y;
                }
                // Five working lines cover output centres up to (2 * 4 + 1) I.
                EXPECT_EQ(got.size(), static_cast<size_t>((9ull * I + W) / (2ull * W))) << at;
            }
}

// The colour-space slots convert every pixel as the one-pixel formulas do: all 2^24 values
// on 4096-pixel lines, and random lines of short widths (the line ends).
TEST_F(DscrnLoops, ColourSpaceSlotsConvertEveryPixelAsTheFormulas)
{
    std::mt19937 rng(2);
    for (int width : {4096, 1, 2, 8, 9, 10, 17, 33}) {
        Make(12, 6, KMV_COLOR_RGB, width);
        Create();
        SourceInfo* info = Info();
        const size_t n = static_cast<size_t>(width) * 3;
        std::vector<uint8_t> line(n), expect(n);
        for (int y = 0; y < (width == 4096 ? 4096 : 64); y++) {
            for (int x = 0; x < width; x++) {
                uint8_t* p = &line[static_cast<size_t>(x) * 3];
                if (width == 4096) {
                    p[0] = static_cast<uint8_t>(y >> 4);
                    p[1] = static_cast<uint8_t>((y & 15) << 4 | x >> 8);
                    p[2] = static_cast<uint8_t>(x);
                } else {
                    p[0] = static_cast<uint8_t>(rng());
                    p[1] = static_cast<uint8_t>(rng());
                    p[2] = static_cast<uint8_t>(rng());
                }
            }
            for (int forward = 1; forward >= 0; forward--) {
                for (size_t i = 0; i < n; i += 3)
                    forward ? RGB2YUV(&line[i], &expect[i]) : YUV2RGB(&line[i], &expect[i]);
                memcpy(info->pixelLine, line.data(), n);
                info->curSlot = 0;
                forward ? DscrnRGB2YCC(job) : DscrnYCC2RGB(job);
                ASSERT_EQ(info->curSlot, 1);
                ASSERT_EQ(GetLine(n), expect) << (forward ? "RGB2YUV" : "YUV2RGB") << " width " << width << " line " << y;
            }
        }
    }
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
