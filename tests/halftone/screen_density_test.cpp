// Row phase, toner save and density correction of a job's screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "halftone_env.h"

using namespace jomvptest;

namespace {

// Checks how a job's screens change after creation: which matrix row the next line uses, the
// toner-save curve, and thresholds rewritten for density steps. UpdateScreenThread sets a row and
// a step, and pushed lines then advance the row. UpdateScreenTonerTRC rewrites the job's own
// matrices in place, so repeated calls build on each other. The helpers make a colour job, copy a
// matrix out of it and format the log lines to look for. Density steps and curves run yellow,
// magenta, cyan, black, while matrices run cyan, magenta, yellow, black.
std::string Trc4(const char* label, int a, int b, int c, int d)
{
    char buf[128];
    // The labels passed in are 16 characters long with their trailing blanks, so %-15s neither
    // pads nor cuts them and the equals sign falls in the same column as in Trc.
    snprintf(buf, sizeof buf, "%-15s = %4d,%4d,%4d,%4d\n", label, a, b, c, d);
    return buf;
}

std::string Trc(const char* label, const char* text)
{
    char buf[128];
    snprintf(buf, sizeof buf, "%-16s = %s\n", label, text);
    return buf;
}

std::string Str(const char* label, const char* text)
{
    return LogLabel(label) + " = " + text + "\n";
}

std::string SettingsPath() { return ProcessTree() + "/usr/lib/SolvaneTempSetting.txt"; }

// Keeps the settings file for the length of a scope and removes it even when an ASSERT returns
// early, so that later tests do not read it. It needs a named variable declared before the job: a
// temporary would delete the file at once.
struct SettingsFile {
    explicit SettingsFile(const std::string& text) { WriteText(SettingsPath(), text); }
    ~SettingsFile() { std::filesystem::remove(SettingsPath()); }
};

Job ColourJob(int screenType = 0, int width = 64)
{
    JobSpec recipe;
    recipe.width = width;
    recipe.mediaO = 1 | (screenType << 8);
    static const std::string dir = NewDir("density");
    recipe.path = dir + "jomvp3m";
    Job job;
    MakeJob(job, recipe);
    return job;
}

std::vector<uint8_t> Matrix(const Job& job, int c)
{
    const ScreenInfo* s = job.screen();
    // The tile's two sides are a pair of entries per matrix. The result is a copy, so one taken
    // before an update can be compared with one taken after it.
    return std::vector<uint8_t>(s->matrices[c], s->matrices[c] + s->tileGeometry[2 * c] * s->tileGeometry[2 * c + 1]);
}

// Share of a matrix's thresholds that a flat level v reaches (its mean output level).
double Coverage(const std::vector<uint8_t>& m, int v)
{
    // A threshold counts when the level is at least as large, so {1, 128, 255} at level 128 gives
    // 2/3. The matrix must not be empty.
    int n = 0;
    for (uint8_t t : m)
        n += v >= t;
    return static_cast<double>(n) / static_cast<double>(m.size());
}

TEST(ScreenDensity, RowPhaseIsStoredAndRefusedSteps)
{
    Job job = ColourJob();
    ASSERT_GE(job.created, 0);
    EXPECT_EQ(UpdateScreenThread(job.handle, 4, 2), 4);
    EXPECT_EQ(job.screen()->rowPhase, 2);
    EXPECT_EQ(job.screen()->rowStep, 4);
    char line[128];
    snprintf(line, sizeof line, "->%-15s = %4d,%4d,%4d,%4d\n", "UpdateScreenThread", job.handle, 4, 2, 4);
    EXPECT_NE(TimeLog().find(line), std::string::npos);

    // A step of 0 and a negative phase are refused, and the pair set before stays in force.
    EXPECT_EQ(UpdateScreenThread(job.handle, 0, 1), -1);
    EXPECT_EQ(UpdateScreenThread(job.handle, 4, -3), -1);
    snprintf(line, sizeof line, "->%-15s = %4d,%4d,%4d,%4d\n", "UpdateScreenFail", job.handle, 4, -3, 4);
    EXPECT_NE(TimeLog().find(line), std::string::npos);
    EXPECT_EQ(job.screen()->rowPhase, 2);
    EXPECT_EQ(job.screen()->rowStep, 4);

    // Lines then use rows 2, 6, 10, ...
    const std::vector<uint8_t> flat(64 * 4, 0);
    // A line is screened with the current phase, which then moves on by the step: 2 and 6 are
    // used, and 10 waits for the third line.
    job.Push(flat, 0);
    job.Push(flat, 1);
    EXPECT_EQ(job.screen()->rowPhase, 10);
    job.End();
}

TEST(ScreenDensity, RowPhaseWrapsAtTheLargestStep)
{
    Job job = ColourJob();
    ASSERT_GE(job.created, 0);
    // The next phase wraps modulo 2^32: 2147483646 + 2147483647 is 4294967293, which as a signed
    // value is -3.
    ASSERT_EQ(UpdateScreenThread(job.handle, INT32_MAX, INT32_MAX - 1), INT32_MAX);
    const std::vector<uint8_t> flat(64 * 4, 255);
    job.Push(flat, 0);
    EXPECT_EQ(job.screen()->rowPhase, INT32_MIN + INT32_MAX - 2);
    job.Push(flat, 1);
    EXPECT_EQ(job.screen()->rowPhase, INT32_MAX - 3);
    // A negative phase still picks a row inside the tile: full ink prints everywhere.
    ASSERT_EQ(Lines(0).size(), 2u);
    for (const auto& line : LineBytes(0))
        for (size_t i = 0; i < line.size(); ++i)
            ASSERT_EQ(line[i], 0xFF) << "byte " << i;
    job.End();
}

// Renders a page with one job, then with four line-phase jobs on four threads, as the
// driver does, and compares every output line.
void ComparePhases(JobSpec recipe, int channels)
{
    const int height = 60;
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> page(height, std::vector<uint8_t>(static_cast<size_t>(recipe.width) * channels));
    for (auto& line : page)
        for (auto& v : line)
            v = static_cast<uint8_t>(rng());
    // Four steps each for Mid, Low and High, in that order, and yellow to black within each group:
    // here Mid is untouched and Low yellow is 10.
    const signed char steps[12] = {0, 0, 0, 0, 10, -20, 30, -40, 0, 50, -60, 7};

    Job one;
    MakeJob(one, recipe);
    ASSERT_GE(one.created, 0);
    ASSERT_EQ(UpdateScreenThread(one.handle, 1, 0), 1);
    ASSERT_EQ(UpdateScreenTonerTRC(one.handle, 0, steps), one.handle);
    for (int i = 0; i < height; ++i)
        one.Push(page[i], i);
    // Copied out before the next jobs are made, because jobs[0] records its lines under the same
    // number 0.
    const std::vector<std::vector<uint8_t>> reference = LineBytes(0);
    one.End();
    ASSERT_EQ(reference.size(), static_cast<size_t>(height));

    Job jobs[4];
    for (int k = 0; k < 4; ++k) {
        MakeJob(jobs[k], recipe, k);
        ASSERT_GE(jobs[k].created, 0);
    }
    // Set-up is finished on this thread before the line threads start. Density is corrected in all
    // four jobs, since each has matrices of its own.
    for (int k = 0; k < 4; ++k)
        ASSERT_EQ(UpdateScreenThread(jobs[k].handle, 4, k), 4);
    for (int k = 0; k < 4; ++k)
        ASSERT_EQ(UpdateScreenTonerTRC(jobs[k].handle, 0, steps), jobs[k].handle);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            // k is captured by value, as the outer loop goes on changing it while threads run. A
            // job numbers its own lines without gaps, hence i / 4.
            for (int i = k; i < height; i += 4)
                jobs[k].Push(page[i], i / 4);
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < height; ++i) {
        const auto got = LineBytes(i % 4);
        ASSERT_GT(got.size(), static_cast<size_t>(i / 4));
        ASSERT_EQ(got[i / 4], reference[i]) << "line " << i;
    }
    for (auto& j : jobs)
        j.End();
}

TEST(ScreenDensity, FourLinePhaseThreadsMatchOneJob)
{
    JobSpec colour;
    colour.width = 333;
    colour.path = NewDir("density") + "jomvp3m";
    ComparePhases(colour, 4);

    JobSpec gray = colour;
    gray.colorIn = gray.colorOut = KMV_COLOR_KEY;
    gray.levels = 2;
    gray.format = 0;
    ComparePhases(gray, 1);

    JobSpec noProduct = colour; // no HTPath: a monochrome set on every colour
    noProduct.path.clear();
    ComparePhases(noProduct, 4);
}

TEST(ScreenDensity, ZeroStepsLeaveTheScreens)
{
    Job job = ColourJob();
    ASSERT_GE(job.created, 0);
    const signed char steps[12] = {};
    EXPECT_EQ(UpdateScreenTonerTRC(job.handle, 0, steps), job.handle);
    // With zero steps the curve is the identity and 2 t - t gives back t, so the matrices equal
    // the built-in ones byte for byte.
    EXPECT_EQ(Matrix(job, 0), std::vector<uint8_t>(NormalScreenCyan, NormalScreenCyan + sizeof NormalScreenCyan));
    EXPECT_EQ(Matrix(job, 3), std::vector<uint8_t>(NormalScreenBlack, NormalScreenBlack + sizeof NormalScreenBlack));
    const std::string trc = TrcLog();
    EXPECT_NE(trc.find(Trc("Screen: Standard", "   Y,   M,   C,   K")), std::string::npos);
    EXPECT_NE(trc.find(Trc4("Mid: TRC_IN     ", 150, 156, 153, 135)), std::string::npos);
    EXPECT_NE(trc.find(Trc4("High:TRC_OUT    ", 194, 199, 199, 173)), std::string::npos);
    job.End();
}

TEST(ScreenDensity, CyanLowStepMovesOnlyTheCyanScreen)
{
    for (int step : {40, -40}) {
        Job job = ColourJob();
        ASSERT_GE(job.created, 0);
        signed char steps[12] = {};
        steps[4 + 2] = static_cast<signed char>(step); // Low, cyan
        ASSERT_EQ(UpdateScreenTonerTRC(job.handle, 0, steps), job.handle);
        // A table has 255 entries per colour, with step 0 at index 127. Cyan is row 2, so step 40
        // reads entry 510 + 167 = 677 and step -40 entry 597.
        const int delta = NormalCMYKLow[2 * 255 + 127 + step];
        const std::string trc = TrcLog();
        EXPECT_NE(trc.find(Trc4("Low: Delta RADC ", 0, 0, step, 0)), std::string::npos);
        EXPECT_NE(trc.find(Trc4("Low: Delta TRC  ", 0, 0, delta, 0)), std::string::npos);
        EXPECT_NE(trc.find(Trc4("Low: TRC_OUT    ", 51, 51, 51 + delta, 51)), std::string::npos);
        EXPECT_NE(TimeLog().find(LogLabel("InputTRCLow") + " =    0,   0," + (step > 0 ? "  40" : " -40") + ",   0\n"),
                  std::string::npos);

        const std::vector<uint8_t> before(NormalScreenCyan, NormalScreenCyan + sizeof NormalScreenCyan);
        const std::vector<uint8_t> after = Matrix(job, 0);
        EXPECT_NE(after, before);
        EXPECT_EQ(Matrix(job, 1), std::vector<uint8_t>(NormalScreenMagenta, NormalScreenMagenta + sizeof NormalScreenMagenta));
        EXPECT_EQ(Matrix(job, 2), std::vector<uint8_t>(NormalScreenYellow, NormalScreenYellow + sizeof NormalScreenYellow));
        EXPECT_EQ(Matrix(job, 3), std::vector<uint8_t>(NormalScreenBlack, NormalScreenBlack + sizeof NormalScreenBlack));
        // A negative step gives a positive delta and darkens the low tones; a positive one lightens.
        EXPECT_EQ(delta > 0, step < 0);
        // These levels lie between the anchor at 5 and cyan's Mid point at 153, where moving Low
        // bends the curve. A curve above the identity lowers the thresholds, so the same level
        // reaches more of them.
        for (int v : {30, 51, 80}) {
            if (step < 0) {
                EXPECT_GT(Coverage(after, v), Coverage(before, v)) << v;
            } else {
                EXPECT_LT(Coverage(after, v), Coverage(before, v)) << v;
            }
        }
        EXPECT_EQ(Coverage(after, 0), 0.0);
        EXPECT_EQ(Coverage(after, 255), 1.0);
        job.End();
    }
}

// The corrected thresholds of each colour for a table of density steps, worked
// out from the control points: the curve of each colour is the identity with
// straight segments anchor-Low-Mid-High-end drawn over it, and every threshold t
// of the colour's matrix becomes 2 t - curve[t] (kept within 1..255: a threshold
// of 0 would print on white).
TEST(ScreenDensity, ThresholdsFollowTheCurvesOfTheControlPoints)
{
    struct Case {
        int screenType;
        signed char steps[12];
        // Repeats the same steps, to show that a further call starts from the already corrected
        // matrices.
        int calls;
    };
    const Case cases[] = {
        {0, {-128, 127, 40, -40, 39, -39, 6, -6, 5, -5, 100, -100}, 1},
        {2, {-128, 127, 40, -40, 39, -39, 6, -6, 5, -5, 100, -100}, 1},
        {1, {0, 0, 0, 0, -127, 60, -20, 12, 70, -70, 127, -9}, 1},
        {0, {0, 0, 0, 0, -60, -60, -60, -60, 90, 90, 90, 90}, 2}, // cumulative
        {2, {0, 0, 0, 0, 127, 127, 127, 127, -128, -128, -128, -128}, 1},
    };
    // Control-point inputs of yellow, magenta, cyan, black.
    const int midIn[4] = {150, 156, 153, 135}, highIn[4] = {194, 199, 199, 173};
    // Matrices are cyan, magenta, yellow, black; curves yellow, magenta, cyan, black.
    const int curveOfMatrix[4] = {2, 1, 0, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "screen type " << c.screenType << ", " << c.calls << " call(s)");
        Job job = ColourJob(c.screenType);
        ASSERT_GE(job.created, 0);
        std::vector<uint8_t> expect[4];
        for (int m = 0; m < 4; ++m)
            expect[m] = Matrix(job, m);
        const bool fine = c.screenType == 2;
        const int8_t* low = fine ? FinenessCMYKLow : NormalCMYKLow;
        const int8_t* mid = fine ? FinenessCMYKMid : NormalCMYKMid;
        const int8_t* high = fine ? FinenessCMYKHigh : NormalCMYKHigh;
        int curves[4][256];
        for (int i = 0; i < 4; ++i) {
            // A row covers steps -127 to 127, so -128 is treated as -127. Its own index would fall
            // one before the row: into the colour ahead of it or, for yellow, before the table.
            auto delta = [&](const int8_t* table, int step) { return table[i * 255 + 127 + std::max(-127, step)]; };
            const int in[5] = {5, 51, midIn[i], highIn[i], 255};
            const int out[5] = {5, 51 + delta(low, c.steps[4 + i]), midIn[i] + delta(mid, c.steps[i]),
                                highIn[i] + delta(high, c.steps[8 + i]), 255};
            for (int v = 0; v < 256; ++v)
                curves[i][v] = v;
            // The multiplication comes before the truncating division, as rounding decides the
            // exact threshold. With Low moved from 51 to 61, level 28 gives 5 + 23 * 56 / 46 = 33.
            // Neighbouring segments both write their shared point and agree on it.
            for (int seg = 0; seg < 4; ++seg)
                for (int v = in[seg]; v <= in[seg + 1]; ++v)
                    curves[i][v] = std::clamp(out[seg] + (v - in[seg]) * (out[seg + 1] - out[seg]) / (in[seg + 1] - in[seg]), 0, 255);
        }
        // The expectation is updated once per call from its own last result. 2 * t is an int, so a
        // negative difference reaches the clamp instead of wrapping.
        for (int call = 0; call < c.calls; ++call) {
            ASSERT_EQ(UpdateScreenTonerTRC(job.handle, 0, c.steps), job.handle);
            for (int m = 0; m < 4; ++m)
                for (uint8_t& t : expect[m])
                    t = static_cast<uint8_t>(std::clamp(2 * t - curves[curveOfMatrix[m]][t], 1, 255));
        }
        for (int m = 0; m < 4; ++m)
            EXPECT_EQ(Matrix(job, m), expect[m]) << "matrix " << m;
        job.End();
    }
}

TEST(ScreenDensity, FinenessScreensUseTheirTables)
{
    Job job = ColourJob(2);
    ASSERT_GE(job.created, 0);
    signed char steps[12] = {};
    steps[8 + 3] = -50; // High, black
    ASSERT_EQ(UpdateScreenTonerTRC(job.handle, 0, steps), job.handle);
    // Black is row 3, so step -50 reads entry 765 + 77 = 842.
    const int delta = FinenessCMYKHigh[3 * 255 + 127 - 50];
    EXPECT_NE(TrcLog().find(Trc("Screen: Fineness", "   Y,   M,   C,   K")), std::string::npos);
    EXPECT_NE(TrcLog().find(Trc4("High:TRC_OUT    ", 194, 199, 199, 173 + delta)), std::string::npos);
    EXPECT_NE(Matrix(job, 3), std::vector<uint8_t>(FinenessScreenBlack, FinenessScreenBlack + sizeof FinenessScreenBlack));
    EXPECT_EQ(Matrix(job, 0), std::vector<uint8_t>(FinenessScreenCyan, FinenessScreenCyan + sizeof FinenessScreenCyan));
    job.End();
}

TEST(ScreenDensity, GradationAndDisabledTrcKeepTheScreens)
{
    signed char steps[12];
    // Runs 60, 49, 38 and so on down to -61 without hitting 0, so the steps ask for a change at
    // every control point and an applied correction would show.
    for (int i = 0; i < 12; ++i)
        steps[i] = static_cast<signed char>(60 - 11 * i);
    {
        Job job = ColourJob(3);
        ASSERT_GE(job.created, 0);
        ASSERT_EQ(UpdateScreenTonerTRC(job.handle, 0, steps), job.handle);
        EXPECT_EQ(Matrix(job, 0), std::vector<uint8_t>(GradationScreenCyan, GradationScreenCyan + sizeof GradationScreenCyan));
        EXPECT_NE(TimeLog().find(Str("UpdateScreenTRC", "Screen Default")), std::string::npos);
        EXPECT_NE(TrcLog().find(Trc("TRC: Disable", "   Y,   M,   C,   K")), std::string::npos);
        job.End();
    }
    {
        // TrcType:1 turns the correction off for a screen type that otherwise gets it.
        SettingsFile settings("TrcType:1\n");
        Job job = ColourJob(0);
        ASSERT_GE(job.created, 0);
        ASSERT_EQ(UpdateScreenTonerTRC(job.handle, 0, steps), job.handle);
        EXPECT_EQ(Matrix(job, 2), std::vector<uint8_t>(NormalScreenYellow, NormalScreenYellow + sizeof NormalScreenYellow));
        job.End();
    }
}

TEST(ScreenDensity, UserCurveFromTheSettingsFile)
{
    // The points are shared by the four colours and the values are added to them: Low becomes 51 +
    // 10 = 61. Mid and High have no value here and stay where they are.
    SettingsFile settings(
        "TrcType:2\nLow_Y:10\nLow_M:10\nLow_C:10\nLow_K:10\nLowerPoint:5\nLowPoint:51\nMidPoint:150\nHighPoint:200\n");
    Job job = ColourJob();
    ASSERT_GE(job.created, 0);
    const signed char steps[12] = {0, 0, 0, 0, 90, 90, 90, 90, 0, 0, 0, 0}; // ignored
    ASSERT_EQ(UpdateScreenTonerTRC(job.handle, 0, steps), job.handle);
    const std::string trc = TrcLog();
    EXPECT_NE(trc.find(Trc("TRC: User Define", "   Y,   M,   C,   K")), std::string::npos);
    EXPECT_NE(trc.find(Trc4("Low: TRC_OUT    ", 61, 61, 61, 61)), std::string::npos);
    EXPECT_NE(trc.find(Trc4("High:TRC_IN     ", 200, 200, 200, 200)), std::string::npos);
    // Every threshold of 51 becomes 2 * 51 - 61 = 41, in every colour.
    const uint8_t* builtin[4] = {NormalScreenCyan, NormalScreenMagenta, NormalScreenYellow, NormalScreenBlack};
    for (int c = 0; c < 4; ++c) {
        const std::vector<uint8_t> m = Matrix(job, c);
        // Counts the matches, so that the test cannot pass on a matrix without a threshold of 51.
        int seen = 0;
        for (size_t k = 0; k < m.size(); ++k)
            if (builtin[c][k] == 51) {
                EXPECT_EQ(m[k], 41);
                ++seen;
            }
        EXPECT_GT(seen, 0) << c;
    }
    job.End();
}

TEST(ScreenDensity, UserCurveValuesNearTheIntLimits)
{
    // The points are bytes: point plus value is taken modulo 256, also for
    // values whose sum with the point no int holds. 200 + 2147483600 gives
    // (200 + 208) mod 256 = 152; 51 + 2147483647 gives (51 + 255) mod 256 = 50;
    // a value beyond the int range reads as 2147483647: 150 + 255 gives 149.
    SettingsFile settings("TrcType:2\nLow_Y:2147483647\nMid_K:99999999999\nHigh_C:2147483600\n"
                          "LowerPoint:5\nLowPoint:51\nMidPoint:150\nHighPoint:200\n");
    Job job = ColourJob();
    ASSERT_GE(job.created, 0);
    const signed char steps[12] = {};
    ASSERT_EQ(UpdateScreenTonerTRC(job.handle, 0, steps), job.handle);
    const std::string trc = TrcLog();
    EXPECT_NE(trc.find(Trc4("Low: TRC_OUT    ", 50, 51, 51, 51)), std::string::npos) << trc;
    EXPECT_NE(trc.find(Trc4("Mid: TRC_OUT    ", 150, 150, 150, 149)), std::string::npos) << trc;
    EXPECT_NE(trc.find(Trc4("High:TRC_OUT    ", 200, 200, 152, 200)), std::string::npos) << trc;
    job.End();
}

TEST(ScreenDensity, CorrectedThresholdsNeverReachZero)
{
    // A steep user curve would push the lowest thresholds to 0 or below.
    SettingsFile settings("TrcType:2\nLow_C:100\nLowerPoint:0\nLowPoint:10\nMidPoint:150\nHighPoint:200\n");
    // A directory of its own, because the Screen.dat written here supplies the screens of a job
    // with this path in place of the built-in ones.
    const std::string dir = NewDir("floor");
    Entry e = FlatEntry(6, 1, 1);
    // Low maps 10 to 110, so the curve is 11 v at the bottom: threshold 1 becomes 2 - 11 = -9 and
    // 6 becomes 12 - 66 = -54, and both are raised to 1.
    e.m[0] = {1, 2, 3, 4, 5, 6};
    WriteFile(dir + "Screen.dat", ScreenFileBytes({e}));
    JobSpec recipe;
    recipe.width = 8;
    recipe.path = dir + "jomvp3m";
    Job job;
    MakeJob(job, recipe);
    ASSERT_GE(job.created, 0);
    const signed char steps[12] = {};
    ASSERT_EQ(UpdateScreenTonerTRC(job.handle, 0, steps), job.handle);
    const std::vector<uint8_t> cyan = Matrix(job, 0);
    for (uint8_t t : cyan)
        EXPECT_EQ(t, 1);
    // White stays white.
    job.Push(std::vector<uint8_t>(8 * 4, 0), 0);
    ASSERT_EQ(Lines(0).size(), 1u);
    for (uint8_t b : Lines(0)[0].data)
        EXPECT_EQ(b, 0);
    job.End();
}

TEST(ScreenDensity, MonoJobsAndMissingInputs)
{
    JobSpec gray;
    gray.colorIn = gray.colorOut = KMV_COLOR_KEY;
    gray.levels = 2;
    gray.format = 0;
    gray.path = NewDir("density") + "jomvp3m";
    Job mono;
    MakeJob(mono, gray);
    ASSERT_GE(mono.created, 0);
    // A monochrome screen gets no density correction, so the null table is no error here; toner
    // save is still set.
    EXPECT_EQ(UpdateScreenTonerTRC(mono.handle, 1, nullptr), mono.handle);
    EXPECT_EQ(mono.screen()->tonerSave, 1);
    EXPECT_NE(TimeLog().find(Str("UpdateScreenTRC", "Screen Mono")), std::string::npos);
    EXPECT_NE(TimeLog().find(Str("TonerSaveMode", "Enable")), std::string::npos);
    EXPECT_NE(TrcLog().find(Trc("TonerSaveMode", "Enable")), std::string::npos);
    mono.End();

    Job colour = ColourJob();
    ASSERT_GE(colour.created, 0);
    // A colour job needs the table, so the call fails with -1, yet toner save is switched on all
    // the same.
    EXPECT_EQ(UpdateScreenTonerTRC(colour.handle, 1, nullptr), -1);
    EXPECT_EQ(colour.screen()->tonerSave, 1);
    EXPECT_NE(TimeLog().find(Str("UpdateScreenTRC", "TRC NULL")), std::string::npos);
    colour.End();

    JobSpec plain;
    // Without a method the job has no screen record. The density call answers -2, while the row
    // call still returns the step and so does not tell whether a screen exists.
    plain.method = 0;
    Job noScreen;
    MakeJob(noScreen, plain);
    ASSERT_GE(noScreen.created, 0);
    const signed char steps[12] = {};
    EXPECT_EQ(UpdateScreenTonerTRC(noScreen.handle, 0, steps), -2);
    EXPECT_NE(TimeLog().find(Str("UpdateScreenTRC", "Screen NULL")), std::string::npos);
    EXPECT_EQ(UpdateScreenThread(noScreen.handle, 4, 1), 4);
    noScreen.End();
}

TEST(ScreenDensity, TonerSaveLightens)
{
    // 288 pixels at two bits fill 72 bytes with nothing left over, so the four planes follow each
    // other without gaps and the sum below can run through 4 * width pixels as one row.
    const int width = 288, rows = 6;
    double ink[2] = {};
    for (int save = 0; save < 2; ++save) {
        Job job = ColourJob(0, width);
        ASSERT_GE(job.created, 0);
        const signed char steps[12] = {};
        ASSERT_EQ(UpdateScreenTonerTRC(job.handle, save, steps), job.handle);
        // Rows alternate between 255 and 200, and the sixth and last is 200, which is why the
        // plane checked below holds the curve's value for 200.
        for (int r = 0; r < rows; ++r)
            job.Push(std::vector<uint8_t>(width * 4, r % 2 ? 200 : 255), r);
        if (save) {
            EXPECT_EQ(job.info()->outPlanes[0][0], TONERSAVECURVE[200]);
        }
        for (const auto& line : LineBytes(0))
            for (int x = 0; x < 4 * width; ++x)
                ink[save] += Pixel2(line.data(), x);
        job.End();
    }
    EXPECT_LT(ink[1], ink[0]);
    EXPECT_GT(ink[1], 0);
}

TEST(ScreenDensity, TonerSaveScreensFullInkAs179)
{
    Job job = ColourJob(0, 288);
    ASSERT_GE(job.created, 0);
    const signed char steps[12] = {};
    ASSERT_EQ(UpdateScreenTonerTRC(job.handle, 1, steps), job.handle);
    job.Push(std::vector<uint8_t>(288 * 4, 255), 0);
    // outPlanes holds the levels after the toner-save curve and before screening. The line is
    // flat, so one column stands for the rest.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(job.info()->outPlanes[c][100], 179);
    // Pixel x of cyan: thresholds at column 3x of row 0.
    for (int x = 0; x < 32; ++x) {
        // Three thresholds decide one two-bit pixel, level 0 to 3, so pixel 31 uses columns 93 to
        // 95. Row 0 applies because this is the job's first line and no phase was set.
        const uint8_t* t = NormalScreenCyan + 3 * x;
        const int v = 179;
        const int level = TwoBitLevel(v, t);
        EXPECT_EQ(Pixel2(Lines(0)[0].data.data(), x), level) << x;
    }
    job.End();
}

} // namespace
