// Filter stage: installation from the global or per-job request, defaults, slot names,
// windows through whole jobs, and the exact arithmetic of the line functions.
#include "filter_env.h"
#include "python_oracle.h"

#include <algorithm>
#include <random>

using namespace jomvptest;

namespace {

using Stage = FilterJob;

std::vector<std::vector<uint8_t>> RandomLines(int n, size_t bytes, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::vector<uint8_t>> v(static_cast<size_t>(n), std::vector<uint8_t>(bytes));
    for (auto& l : v)
        for (auto& b : l)
            b = static_cast<uint8_t>(rng());
    return v;
}

template <typename T>
std::vector<std::vector<T>> Flat(int rows, size_t samples, T v)
{
    return std::vector<std::vector<T>>(static_cast<size_t>(rows), std::vector<T>(samples, v));
}

TEST_F(Stage, NextChainTakesAndClearsTheGlobalRequest)
{
    ASSERT_EQ(StartFilter(1), 0);
    Init(8);
    const int before = KmvJob(job)->lineDelay;
    Create();
    EXPECT_EQ(SlotNames(job).front(), "Sharpen24Mirel");
    EXPECT_EQ(KmvJob(job)->lineDelay - before, 1);
    const struct FilterSet zero = {};
    EXPECT_EQ(memcmp(&FilterSet, &zero, sizeof zero), 0);
    // The next job gets nothing from it: no slot, no delay.
    const int first = job;
    job = -1;
    Init(8);
    const int plain = KmvJob(job)->lineDelay;
    Create();
    EXPECT_EQ(Rec(), nullptr);
    EXPECT_EQ(KmvJob(job)->lineDelay, plain);
    const std::vector<std::string> names = SlotNames(job);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Sharpen24Mirel"), 0);
    EXPECT_EQ(UpdataFilterStatus(-3, job), KmvJob(job)->endSlot);
    EndKMVCMS(first);
}

TEST_F(Stage, GlobalRequestReplacesTheJobsOwn)
{
    Init(8);
    ASSERT_EQ(StartFilterJob(job, 4, 1, 255, 5, 5, K(KmvSmoothKernel)), job);
    ASSERT_EQ(StartFilter(2), 0);
    Create();
    EXPECT_EQ(SlotNames(job).front(), "Sharpen24Mirel");
    EXPECT_EQ(Rec()->set.FilterClamp, 50);
    EXPECT_EQ(Rec()->set.FilterKernel, nullptr);
    EXPECT_EQ(FilterSet.FilterFunc, nullptr);
}

TEST_F(Stage, InstallationByRequestResolutionAndDepth)
{
    struct Case {
        const char* what;
        int code, resolute;
        int (*request)();
        const char* slot; // null: CreateKMVCMS refuses with code
        int gain, delay, refusal;
    };
    const Case cases[] = {
        {"adjust 3x3 smoothing", KMV_COLOR_RGB, 3, [] { return StartFilterSetting(0, 0, -100, 0, 0, nullptr); },
         "Filter 24Adjust3x3", 900, 1, 0},
        {"adjust 3x3 sharpening", KMV_COLOR_RGB, 2, [] { return StartFilterSetting(0, 0, 30, 0, 0, nullptr); },
         "Filter 24Adjust3x3", 100, 1, 0},
        {"adjust 5x5 smoothing", KMV_COLOR_RGB, 4, [] { return StartFilterSetting(0, 0, -100, 0, 0, nullptr); },
         "Filter 24Adjust5x5", 6400, 2, 0},
        {"adjust 5x5 sharpening", KMV_COLOR_RGB, 12, [] { return StartFilterSetting(0, 5, 0, 3, 3, nullptr); },
         "Filter 24Adjust5x5", 800, 2, 0},
        {"Mirel without sizes", KMV_COLOR_RGB, 3, [] { return StartFilterSetting(0, 1, 20, 0, 0, nullptr); },
         "Filter 24Adjust3x3", 100, 1, 0},
        {"convolution", KMV_COLOR_RGB, 12, [] { return StartFilter(3); }, "Filter 24Convolute", 0, 2, 0},
        {"standard", KMV_COLOR_GRAY, 12, [] { return StartFilter(5); }, "Filter 24Standard", 1, 2, 0},
        {"unsharp", KMV_COLOR_RGB, 12, [] { return StartFilterQuick(3, 2, 30); }, "Filter 24StdClamp", 2, 2, 0},
        {"one layer", KMV_COLOR_RGB, 12, [] { return StartFilterSetting(4, 1, 0, 3, 3, K(KmvBoxKernel)); },
         "Filter 24Std1Layer", 1, 1, 0},
        {"Brennic", KMV_COLOR_RGB, 12, [] { return StartFilterQuick(2, 0, 40); }, "Sharpen24Brennic", 0, 1, 0},
        {"16-bit Mirel", KMV_COLOR_RGB16, 12, [] { return StartFilter(1); }, "Sharpen48Mirel", 0, 1, 0},
        {"16-bit Brennic", KMV_COLOR_RGB16, 12, [] { return StartFilterQuick(2, 0, 40); }, "Sharpen48Brennic", 0, 1, 0},
        {"16-bit standard", KMV_COLOR_RGB16, 12, [] { return StartFilter(4); }, "Filter 48Standard", 1, 2, 0},
        {"16-bit one layer", KMV_COLOR_RGB16, 12, [] { return StartFilterSetting(4, 1, 0, 3, 3, K(KmvBoxKernel)); },
         "Filter 48Standard", 1, 1, 0},
        {"16-bit unsharp", KMV_COLOR_RGB16, 12, [] { return StartFilterQuick(3, 2, 30); }, "Filter 48StdClamp", 2, 2, 0},
        {"16-bit convolution", KMV_COLOR_RGB16, 12, [] { return StartFilter(3); }, nullptr, 0, 0,
         KMV_FILTER_ERR_NO_16BIT},
        {"16-bit adjust", KMV_COLOR_RGB16, 3, [] { return StartFilterSetting(0, 0, -100, 0, 0, nullptr); }, nullptr, 0,
         0, KMV_FILTER_ERR_NO_16BIT},
    };
    for (const Case& c : cases) {
        Init(16, c.code, c.resolute);
        const int before = KmvJob(job)->lineDelay;
        ASSERT_GE(c.request(), 0) << c.what;
        if (c.slot == nullptr) {
            EXPECT_EQ(CreateKMVCMS(job), c.refusal) << c.what;
            EXPECT_EQ(EndFilter(job), 1) << c.what; // the record stays with the job
            continue;
        }
        Create();
        const int slot = Rec()->set.FilterSlot;
        ASSERT_LT(static_cast<size_t>(slot), SlotNames(job).size()) << c.what;
        EXPECT_EQ(SlotNames(job)[static_cast<size_t>(slot)], c.slot) << c.what;
        EXPECT_EQ(Rec()->set.FilterGain, c.gain) << c.what;
        EXPECT_EQ(KmvJob(job)->lineDelay - before, c.delay) << c.what;
        EXPECT_EQ(Rec()->set.FilterSavedResume, -1) << c.what;
        EXPECT_EQ(KmvJob(job)->slotFn[slot], FilterFirstLoop) << c.what;
        EXPECT_EQ(UpdataFilterStatus(-2, job), slot) << c.what;
        EXPECT_EQ(KmvJob(job)->slotFn[slot], FilterMiddleLoop) << c.what;
        EXPECT_EQ(UpdataFilterStatus(-3, job), slot) << c.what;
        EXPECT_EQ(KmvJob(job)->slotFn[slot], FilterLastLoop) << c.what;
        EXPECT_EQ(UpdataFilterStatus(-1, job), slot) << c.what;
        EXPECT_EQ(UpdataFilterStatus(0, job), KmvJob(job)->endSlot) << c.what;
    }
}

TEST_F(Stage, InstallationLogsTheRecord)
{
    Init(8, KMV_COLOR_RGB, 3);
    ASSERT_EQ(StartFilterQuick(3, 6, 44), 3);
    Create();
    EXPECT_EQ(Logged("FilterXSize"), (std::vector<int>{5}));
    EXPECT_EQ(Logged("FilterYSize"), (std::vector<int>{5}));
    EXPECT_EQ(Logged("FilterXYSum"), (std::vector<int>{512}));
    EXPECT_EQ(Logged("FilterGain"), (std::vector<int>{6}));
    EXPECT_EQ(Logged("FilterClamp"), (std::vector<int>{44}));
}

// Identity kernels that read the row above or below the centre show which lines the
// window holds: 3 rows hold 1 line, 5 rows hold 2; the flush emits exactly those, with
// the first line repeated above and the last below.
TEST_F(Stage, WindowsHoldFlushAndRepeatTheEnds)
{
    struct Case {
        int k, row; // coefficient 1 at window row `row` of the centre column
    };
    for (const Case c : {Case{3, 1}, Case{3, 0}, Case{3, 2}, Case{5, 2}, Case{5, 0}, Case{5, 4}, Case{1, 0}}) {
        Init(4);
        std::vector<int8_t> kernel(static_cast<size_t>(c.k) * 3, 0);
        kernel[static_cast<size_t>(1) * c.k + c.row] = 1; // column 1 (centre), row c.row
        ASSERT_EQ(StartFilterArray(3, c.k, K(kernel.data())), 2);
        const int before = KmvJob(job)->lineDelay;
        Create();
        const int hold = (c.k - 1) / 2;
        EXPECT_EQ(KmvJob(job)->lineDelay - before, hold);
        const auto lines = RandomLines(6, 12, 10 + c.k + c.row);
        std::vector<size_t> seen;
        const auto out = Page(lines, &seen);
        for (size_t n = 0; n < lines.size(); n++)
            EXPECT_EQ(seen[n], n + 1 > static_cast<size_t>(hold) ? n + 1 - hold : 0u) << c.k << " line " << n;
        ASSERT_EQ(out.size(), lines.size()) << c.k;
        for (int n = 0; n < static_cast<int>(lines.size()); n++) {
            const int src = std::clamp(n + c.row - hold, 0, static_cast<int>(lines.size()) - 1);
            EXPECT_EQ(out[n], lines[src]) << "k " << c.k << " row " << c.row << " line " << n;
        }
        // A second page starts afresh.
        Captured(0).lines.clear();
        const auto again = Page({lines[5], lines[4]});
        ASSERT_EQ(again.size(), 2u);
        EXPECT_EQ(again[0], lines[std::clamp(0 + c.row - hold, 0, 1) == 0 ? 5 : 4]);
    }
}

TEST_F(Stage, OneLinePagesComeOutOnce)
{
    for (int mode : {1, 3, 5}) {
        Init(3);
        ASSERT_GE(StartFilter(mode), 0);
        Create();
        const std::vector<uint8_t> l(9, 77);
        const auto out = Page({l});
        ASSERT_EQ(out.size(), 1u) << mode;
        EXPECT_EQ(out[0], l) << mode; // a flat page stays flat
        CloseKMVCMS(0, job);
        EXPECT_EQ(Captured(0).lines.size(), 1u) << mode;
    }
}

TEST_F(Stage, CopyFilterRowTwoPassesTheImage)
{
    ASSERT_EQ(StartFilter(3), 1);
    Init(23);
    Create();
    const auto lines = RandomLines(9, 69, 3);
    EXPECT_EQ(Page(lines), lines);
}

// ---- line functions on hand-made windows ----

// The C++-named direct 5x5 adjust in the form of the other line functions.
void Adjust5x5a(uint32_t w, uint32_t k, uint32_t b, uint8_t* win, int job)
{
    Filter24Adjust5x5a(w, k, b, win, job);
}

class Lines : public FilterJob {};

TEST_F(Lines, FlatAreasStayFlat)
{
    struct Case {
        const char* what;
        int code, resolute;
        int (*request)();
        KMVFilterLineFn fn;
        int k;
    };
    const Case cases[] = {
        {"Mirel", KMV_COLOR_RGB, 12, [] { return StartFilter(1); }, Sharpen24Mirel, 3},
        {"Brennic", KMV_COLOR_RGB, 12, [] { return StartFilterQuick(2, 0, 40); }, Sharpen24Brennic, 3},
        {"standard", KMV_COLOR_RGB, 12, [] { return StartFilter(4); }, Filter24Standard, 5},
        {"unsharp", KMV_COLOR_RGB, 12, [] { return StartFilterQuick(3, 3, 255); }, Filter24StdClamp, 5},
        {"convolution", KMV_COLOR_RGB, 12, [] { return StartConvolution(5, 5, K(KMVCopyFilter[4])); },
         Filter24Convolute, 5},
        {"one layer", KMV_COLOR_RGB, 12, [] { return StartFilterSetting(4, 1, 0, 5, 5, K(KmvSmoothKernel)); },
         Filter24Std1Layer, 5},
        {"adjust 3x3", KMV_COLOR_RGB, 3, [] { return StartFilterSetting(0, 0, 100, 0, 0, nullptr); }, Filter24Adjust3x3,
         3},
        {"adjust 5x5", KMV_COLOR_RGB, 12, [] { return StartFilterSetting(0, 0, 100, 0, 0, nullptr); },
         Filter24Adjust5x5, 5},
    };
    for (const Case& c : cases) {
        for (int v : {0, 1, 100, 254, 255}) {
            Init(7, c.code, c.resolute);
            ASSERT_GE(c.request(), 0);
            Create();
            const auto out = Run<uint8_t>(c.fn, Flat<uint8_t>(c.k, 21, static_cast<uint8_t>(v)));
            EXPECT_EQ(out, std::vector<uint8_t>(21, static_cast<uint8_t>(v))) << c.what << " " << v;
        }
    }
    // 16-bit twins.
    const struct {
        int (*request)();
        KMVFilterLineFn fn;
        int k;
    } wide[] = {{[] { return StartFilter(1); }, Sharpen48Mirel, 3},
                {[] { return StartFilterQuick(2, 0, 40); }, Sharpen48Brennic, 3},
                {[] { return StartFilter(4); }, Filter48Standard, 5},
                {[] { return StartFilterQuick(3, 3, 255); }, Filter48StdClamp, 5}};
    for (const auto& c : wide)
        for (int v : {0, 1, 40000, 65535}) {
            Init(7, KMV_COLOR_RGB16);
            ASSERT_GE(c.request(), 0);
            Create();
            const auto out = Run<uint16_t>(c.fn, Flat<uint16_t>(c.k, 21, static_cast<uint16_t>(v)));
            EXPECT_EQ(out, std::vector<uint16_t>(21, static_cast<uint16_t>(v))) << v;
        }
}

TEST_F(Lines, MirelMovesNoSampleBeyondItsLimit)
{
    Init(40, KMV_COLOR_RGB);
    ASSERT_EQ(StartFilter(1), 0);
    Create();
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> rows(3, std::vector<uint8_t>(120));
    for (auto& r : rows)
        for (auto& b : r)
            b = static_cast<uint8_t>(rng());
    const auto out = Run<uint8_t>(Sharpen24Mirel, rows);
    int most = 0;
    for (size_t i = 0; i < out.size(); i++)
        most = std::max(most, std::abs(out[i] - rows[1][i]));
    EXPECT_EQ(most, 20); // random data reaches the limit, and nothing passes it
    // A bright sample amid dark ones: raised by 20, then clipped at 255.
    Init(3, KMV_COLOR_GRAY);
    ASSERT_EQ(StartFilter(1), 0);
    Create();
    EXPECT_EQ(Run<uint8_t>(Sharpen24Mirel, {{0, 0, 0}, {0, 200, 0}, {0, 0, 0}})[1], 220);
    EXPECT_EQ(Run<uint8_t>(Sharpen24Mirel, {{0, 0, 0}, {0, 250, 0}, {0, 0, 0}})[1], 255);
    // Small differences: m 100, all neighbours 96: S = 16 x 96 + 4 x 4 = 1552, S >> 4 = 97,
    // d = 3 x 3 = 9.
    EXPECT_EQ(Run<uint8_t>(Sharpen24Mirel, {{96, 96, 96}, {96, 100, 96}, {96, 96, 96}})[1], 109);
    // 16-bit: limit 20 x 256.
    Init(3, KMV_COLOR_GRAY16);
    ASSERT_EQ(StartFilter(1), 0);
    Create();
    EXPECT_EQ(Run<uint16_t>(Sharpen48Mirel, {{0, 0, 0}, {0, 40000, 0}, {0, 0, 0}})[1], 40000 + 5120);
}

TEST_F(Lines, BrennicLevel40)
{
    Init(3, KMV_COLOR_GRAY);
    ASSERT_EQ(StartFilterQuick(2, 0, 40), 0);
    Create();
    EXPECT_EQ(Run<uint8_t>(Sharpen24Brennic, {{255, 255, 255}, {255, 0, 255}, {255, 255, 255}})[1], 0);
    EXPECT_EQ(Run<uint8_t>(Sharpen24Brennic, {{0, 0, 0}, {0, 255, 0}, {0, 0, 0}})[1], 255);
    // m 100 amid 90: S9 = 820, q = (6 + 4000 - 2460) / 13 = 118 (1546 / 13 = 118.9).
    EXPECT_EQ(Run<uint8_t>(Sharpen24Brennic, {{90, 90, 90}, {90, 100, 90}, {90, 90, 90}})[1], 118);
    // m 100 amid 110: q = (6 + 4000 - 2940) / 13 = 82 (1066 / 13 = 82.0).
    EXPECT_EQ(Run<uint8_t>(Sharpen24Brennic, {{110, 110, 110}, {110, 100, 110}, {110, 110, 110}})[1], 82);
}

TEST_F(Lines, SmoothingKernelRoundsHalfUp)
{
    Init(5, KMV_COLOR_GRAY);
    ASSERT_EQ(StartFilter(4), 2);
    Create();
    std::vector<std::vector<uint8_t>> rows(5, std::vector<uint8_t>(5, 0));
    // Only the centre (weight 40): 40 x 16 = 640 = 2 x 256 + 128 -> 3; 40 x 15 = 600 -> 2.
    rows[2][2] = 16;
    EXPECT_EQ(Run<uint8_t>(Filter24Standard, rows)[2], 3);
    rows[2][2] = 15;
    EXPECT_EQ(Run<uint8_t>(Filter24Standard, rows)[2], 2);
    // 20 x 19 + 20 x 1 (two weight-20 neighbours) = 400 = 256 + 144 -> 2; and 20 x 6 + 10 x 1 = 130 -> 1.
    rows[2][2] = 0;
    rows[2][1] = 19;
    rows[2][3] = 1;
    EXPECT_EQ(Run<uint8_t>(Filter24Standard, rows)[2], 2);
}

TEST_F(Lines, UnsharpGainAndLimit)
{
    // 3x3 box (N 9), gain 2: m 100 amid 90, Sum0 820, d = (80 x 2 + 4) / 9 = 18.
    Init(3, KMV_COLOR_GRAY);
    ASSERT_EQ(StartFilterSetting(3, 2, 30, 3, 3, K(KmvBoxKernel)), 3);
    Create();
    const std::vector<std::vector<uint8_t>> rows = {{90, 90, 90}, {90, 100, 90}, {90, 90, 90}};
    EXPECT_EQ(Run<uint8_t>(Filter24StdClamp, rows)[1], 118);
    Init(3, KMV_COLOR_GRAY);
    ASSERT_EQ(StartFilterSetting(3, 2, 10, 3, 3, K(KmvBoxKernel)), 3);
    Create();
    EXPECT_EQ(Run<uint8_t>(Filter24StdClamp, rows)[1], 110);
    EXPECT_EQ(Run<uint8_t>(Filter24StdClamp, {{110, 110, 110}, {110, 100, 110}, {110, 110, 110}})[1], 90);
    // A 255 x 255 kernel of 127 with the largest gain on 16-bit samples: the product passes
    // 64 bits (1000 x (255 x 255 - 255) x 127 x (2^31 - 1)); the correction is the limit.
    Init(1, KMV_COLOR_GRAY16);
    std::vector<int8_t> wide(255 * 255, 127);
    ASSERT_EQ(StartFilterSetting(3, INT32_MAX, 500, 255, 255, K(wide.data())), 3);
    Create();
    std::vector<std::vector<uint16_t>> tall(255, std::vector<uint16_t>{0});
    tall[127][0] = 1000;
    EXPECT_EQ(Run<uint16_t>(Filter48StdClamp, tall)[0], 1500);
    tall[127][0] = 0;
    for (int y = 0; y < 255; y++)
        if (y != 127)
            tall[y][0] = 1000;
    EXPECT_EQ(Run<uint16_t>(Filter48StdClamp, tall)[0], 0);
}

// A single dot of 128 spreads with 16, 16, 64, 16, 16 / 128 along each axis: 32 at the
// dot, 8 beside it, 2 on the diagonals (the products, each sum truncated after adding 64).
TEST_F(Lines, ConvolutionRowZeroSpreadsADot)
{
    ASSERT_EQ(StartFilter(3), 1);
    ASSERT_EQ(StartConvolution(5, 5, K(KMVCopyFilter[0])), 1);
    Init(9, KMV_COLOR_GRAY);
    Create();
    std::vector<std::vector<uint8_t>> lines(9, std::vector<uint8_t>(9, 0));
    lines[4][4] = 128;
    for (size_t n = 0; n < lines.size(); n++) {
        std::vector<uint8_t> l = lines[n];
        KMVCMS(job, l.data(), nullptr, 1, static_cast<int>(n));
    }
    CloseKMVCMS(0, job);
    ASSERT_EQ(Captured(0).lines.size(), 9u);
    const int axis[9] = {0, 0, 16, 16, 64, 16, 16, 0, 0};
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 9; x++)
            EXPECT_EQ(Captured(0).lines[y].data[x], 128 * axis[x] * axis[y] / (128 * 128)) << y << "," << x;
}

// Convolutions on random lines against a model of the separable steps: each row's
// horizontal sum (half the tap sum added, shifted by 7 - s, plus the X offset, limited to
// 0..255; taps off the centre read the centre within R pixels of an end), then the same
// vertically with the Y offset.
TEST_F(Lines, ConvolutionMatchesTheSeparableModel)
{
    const std::vector<int8_t> three = {-16, 96, -16, 10, 44, 10, 3, -2, 1}; // X taps sum 64, shift 1
    struct Case {
        const char* what;
        const int8_t* kernel;
        int xs, ys;
    };
    const Case cases[] = {
        {"ADF row 4", KMVADFCopyFilter[4], 5, 5},      // wide sums
        {"copy row 14", KMVCopyFilter[14], 5, 5},      // small sums
        {"colour fax row 4", KMVColorFaxFilter[4], 5, 5},
        {"three taps with offsets", three.data(), 3, 3},
    };
    const int width = 37;
    std::mt19937 rng(21);
    for (const Case& c : cases) {
        Init(width, KMV_COLOR_RGB);
        ASSERT_EQ(StartConvolution(c.xs, c.ys, K(c.kernel)), 1) << c.what;
        Create();
        std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(c.ys), std::vector<uint8_t>(width * 3));
        for (auto& r : rows)
            for (auto& b : r)
                b = static_cast<uint8_t>(rng());
        const auto out = Run<uint8_t>(Filter24Convolute, rows);
        const int8_t* k = c.kernel;
        const int R = c.xs / 2, shift = 7 - k[c.xs + c.ys + 2];
        int sum = 0;
        for (int j = 0; j < c.xs; j++)
            sum += k[j];
        const int half = sum / 2;
        for (int x = 0; x < width; x++)
            for (int ch = 0; ch < 3; ch++) {
                int v = half;
                for (int y = 0; y < c.ys; y++) {
                    int h = half;
                    for (int d = -R; d <= R; d++) {
                        const bool centre = (d < 0 && x < R) || (d > 0 && x >= width - R);
                        h += rows[y][(x + (centre ? 0 : d)) * 3 + ch] * k[d + R];
                    }
                    h = std::clamp((h >> shift) + k[c.xs + c.ys], 0, 255);
                    v += h * k[c.xs + y];
                }
                const int expected = std::clamp((v >> shift) + k[c.xs + c.ys + 1], 0, 255);
                ASSERT_EQ(out[x * 3 + ch], expected) << c.what << " pixel " << x << " channel " << ch;
            }
    }
}

TEST_F(Lines, Adjust3x3SmoothingIsTheMeanRoundedTowardTheCentre)
{
    Init(3, KMV_COLOR_GRAY, 3);
    ASSERT_EQ(StartFilterSetting(0, 0, -100, 0, 0, nullptr), 0);
    Create();
    const auto ring = [](int m, int v) {
        return std::vector<std::vector<uint8_t>>{{uint8_t(v), uint8_t(v), uint8_t(v)},
                                                 {uint8_t(v), uint8_t(m), uint8_t(v)},
                                                 {uint8_t(v), uint8_t(v), uint8_t(v)}};
    };
    EXPECT_EQ(Run<uint8_t>(Filter24Adjust3x3, ring(0, 10))[1], 8);    // 80 / 9 = 8.9 toward 0
    EXPECT_EQ(Run<uint8_t>(Filter24Adjust3x3, ring(20, 10))[1], 12);  // 100 / 9 = 11.1 toward 20
    EXPECT_EQ(Run<uint8_t>(Filter24Adjust3x3, ring(255, 0))[1], 29);  // 255 / 9 = 28.3 toward 255
    // Level 100 (gain 100): 9m - S8, clamped.
    Init(3, KMV_COLOR_GRAY, 3);
    ASSERT_EQ(StartFilterSetting(0, 0, 100, 0, 0, nullptr), 0);
    Create();
    EXPECT_EQ(Run<uint8_t>(Filter24Adjust3x3, ring(20, 10))[1], 100);
    EXPECT_EQ(Run<uint8_t>(Filter24Adjust3x3, ring(10, 20))[1], 0);
    // Level 50: half the correction, truncated: (80 x 50) / 100 = 40 -> 60.
    Init(3, KMV_COLOR_GRAY, 3);
    ASSERT_EQ(StartFilterSetting(0, 0, 50, 0, 0, nullptr), 0);
    Create();
    EXPECT_EQ(Run<uint8_t>(Filter24Adjust3x3, ring(20, 10))[1], 60);
}

// Line ends: a 5x5 box (sum 25) reads the centre for every left tap at pixel 1, so a bright
// pixel 0 does not reach it; the 5x5 adjust repeats pixel 0 for its left taps instead.
TEST_F(Lines, CentreRuleAndEdgeRuleDiffer)
{
    std::vector<std::vector<uint8_t>> rows(5, std::vector<uint8_t>{250, 0, 0, 0, 0});
    Init(5, KMV_COLOR_GRAY);
    ASSERT_EQ(StartFilter(5), 2);
    Create();
    const auto box = Run<uint8_t>(Filter24Standard, rows);
    EXPECT_EQ(box[0], 150); // (12 + 3 x 5 x 250) / 25: taps -2, -1 and 0 read pixel 0
    EXPECT_EQ(box[1], 0);   // taps -2 and -1 read pixel 1
    EXPECT_EQ(box[2], 50);  // (12 + 5 x 250) / 25
    Init(5, KMV_COLOR_GRAY);
    ASSERT_EQ(StartFilterSetting(0, 0, -100, 0, 0, nullptr), 0);
    Create();
    const auto adjust = Run<uint8_t>(Filter24Adjust5x5, rows);
    // Column sums 2000 at pixel 0; pixel 1: T = 2000 + 2 x 2000 = 6000, mean 93.75 toward 0;
    // pixel 0: T = 10000, mean 156.25 toward 250.
    EXPECT_EQ(adjust[1], 93);
    EXPECT_EQ(adjust[0], 157);
    EXPECT_EQ(adjust[2], 31); // T = 2000, 31.25 toward 0
    // The 3x3 sharpen at pixel 0 sees its left column equal to its centre column.
    Init(3, KMV_COLOR_GRAY);
    ASSERT_EQ(StartFilter(1), 0);
    Create();
    const auto edge = Run<uint8_t>(Sharpen24Mirel, {{100, 100, 0}, {100, 100, 0}, {100, 100, 0}});
    EXPECT_EQ(edge[0], 100); // S = 16 x 100: no correction from outside the line
    EXPECT_EQ(edge[1], 120); // S = 1200 (75), d = 75 limited to 20
}

// Widths 1 and 2 under 5-wide kernels: all taps stay inside the line.
TEST_F(Lines, NarrowLinesUnderWideKernels)
{
    for (int w : {1, 2}) {
        std::vector<std::vector<uint8_t>> rows;
        for (int y = 0; y < 5; y++)
            rows.push_back(std::vector<uint8_t>(static_cast<size_t>(w), static_cast<uint8_t>(10 * (y + 1))));
        Init(w, KMV_COLOR_GRAY);
        ASSERT_EQ(StartFilter(5), 2);
        Create();
        // Every tap reads the pixel's own column: (12 + 5 x 150) / 25 = 30.
        EXPECT_EQ(Run<uint8_t>(Filter24Standard, rows), std::vector<uint8_t>(static_cast<size_t>(w), 30)) << w;
        Init(w, KMV_COLOR_GRAY);
        ASSERT_EQ(StartFilter(3), 1);
        Create();
        EXPECT_EQ(Run<uint8_t>(Filter24Convolute, rows), std::vector<uint8_t>(static_cast<size_t>(w), 30)) << w;
        Init(w, KMV_COLOR_GRAY);
        ASSERT_EQ(StartFilterSetting(0, 0, -100, 0, 0, nullptr), 0);
        Create();
        // Column sum 10 + 2 x (20 + 30 + 40) + 50 = 240, T = 8 x 240 = 1920 = 64 x 30.
        EXPECT_EQ(Run<uint8_t>(Filter24Adjust5x5, rows), std::vector<uint8_t>(static_cast<size_t>(w), 30)) << w;
        EXPECT_EQ(Run<uint8_t>(Adjust5x5a, rows), std::vector<uint8_t>(static_cast<size_t>(w), 30)) << w;
    }
}

// One layer: the first sample of middle pixels filtered, the others copied; every sample
// of the R pixels at each end filtered.
TEST_F(Lines, OneLayerFiltersTheFirstSampleInTheMiddle)
{
    Init(5, KMV_COLOR_RGB);
    ASSERT_EQ(StartFilterSetting(4, 1, 0, 3, 3, K(KmvBoxKernel)), 4);
    Create();
    std::vector<std::vector<uint8_t>> rows = {std::vector<uint8_t>(15, 0), std::vector<uint8_t>(15, 0),
                                              std::vector<uint8_t>(15, 0)};
    for (int i = 0; i < 15; i++)
        rows[1][i] = static_cast<uint8_t>(9 * i);
    rows[0] = rows[2] = rows[1];
    const auto out = Run<uint8_t>(Filter24Std1Layer, rows);
    // Box 3x3 (sum 9): sample c of pixel x is (4 + 3 x (left + centre + right)) / 9.
    for (int x = 0; x < 5; x++)
        for (int c = 0; c < 3; c++) {
            const int at = x * 3 + c;
            const int left = x == 0 ? at : at - 3, right = x == 4 ? at : at + 3;
            const int filtered = (4 + 3 * 9 * (left + at + right)) / 9;
            const bool end = x == 0 || x == 4;
            EXPECT_EQ(out[at], end || c == 0 ? filtered : 9 * at) << x << "," << c;
        }
}

// The 5x5 adjusts against scipy: T from ndimage.correlate (mode 'nearest') with the
// weights (1 2 2 2 1) x (1 2 2 2 1); output m + trunc((64 m - T) L / G), clamped.
TEST_F(Lines, Adjust5x5MatchesScipy)
{
    if (!jomvptest::Available())
        GTEST_SKIP() << "python3-scipy is not installed";
    const int width = 61;
    std::mt19937 rng(11);
    std::vector<std::vector<uint8_t>> rows(5, std::vector<uint8_t>(width * 3));
    std::vector<uint8_t> input;
    for (auto& r : rows)
        for (auto& b : r) {
            b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 100 + rng() % 40);
            input.push_back(b);
        }
    const std::string script = "w = np.fromfile(IN, dtype=np.uint8).reshape(5, " + std::to_string(width) +
                               ", 3).astype(np.int64)\n"
                               "k = np.outer([1, 2, 2, 2, 1], [1, 2, 2, 2, 1])\n"
                               "out = []\n"
                               "for c in range(3):\n"
                               "    t = ndi.correlate(w[:, :, c], k, mode='nearest')[2]\n"
                               "    out.append(t)\n"
                               "print(' '.join(str(int(out[c][x])) for x in range(" +
                               std::to_string(width) + ") for c in range(3)))\n";
    const std::vector<int64_t> t = jomvptest::Run(script, input);
    ASSERT_EQ(t.size(), static_cast<size_t>(width) * 3);
    for (int level : {-100, 100, 37, -250, 0, 1000}) {
        Init(width, KMV_COLOR_RGB, 12);
        ASSERT_EQ(StartFilterSetting(0, 0, level, 0, 0, nullptr), 0);
        Create();
        const int64_t gain = level < 0 ? 6400 : 800;
        const auto out = Run<uint8_t>(Filter24Adjust5x5, rows);
        const auto direct = Run<uint8_t>(Adjust5x5a, rows);
        for (size_t i = 0; i < t.size(); i++) {
            const int64_t m = rows[2][i];
            const int64_t d = (64 * m - t[i]) * level / gain; // C++ division truncates toward zero
            const int64_t expected = std::clamp<int64_t>(m + d, 0, 255);
            ASSERT_EQ(out[i], expected) << "level " << level << " sample " << i;
            ASSERT_EQ(direct[i], expected) << "level " << level << " sample " << i;
        }
    }
}

// Calls that do not fit the job write nothing.
TEST_F(Lines, MisfitCallsLeaveTheLine)
{
    Init(4, KMV_COLOR_RGB);
    ASSERT_EQ(StartFilter(4), 2);
    Create();
    const auto rows = Flat<uint8_t>(5, 12, 9);
    const std::vector<uint8_t> untouched(12, 0xA5);
    EXPECT_EQ(Run<uint8_t>(Filter24Standard, Flat<uint8_t>(3, 12, 9)), untouched); // window of 3, kernel of 5
    EXPECT_EQ(Run<uint8_t>(Sharpen24Mirel, rows), untouched);                      // Mirel needs 3 rows
    EXPECT_EQ(Run<uint8_t>(Filter24Standard, rows, 4), std::vector<uint8_t>(12, 9));
    SourceInfo* info = KmvJob(job);
    std::vector<uint8_t> window(static_cast<size_t>(info->lineBytes) * 5, 9);
    memset(info->pixelLine, 0xA5, 12);
    Filter24Standard(5, 5, static_cast<uint32_t>(info->lineBytes), window.data(), job); // wider than the job
    Filter24Standard(4, 5, 11, window.data(), job);                                      // stride below the line
    Filter24Standard(4, 5, static_cast<uint32_t>(info->lineBytes), window.data(), job + 1);
    Filter48Standard(4, 5, static_cast<uint32_t>(info->lineBytes), window.data(), job); // 16-bit on 8-bit
    EXPECT_EQ(std::vector<uint8_t>(info->pixelLine, info->pixelLine + 12), untouched);
}

} // namespace
