// The line-window protocol, shown with a probe stage put in front of a plain RGB chain and
// drained as the end of a page drains a windowed stage.
#include "core_env.h"
#include "core/kmv_core.h"
#include "core/line_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace jomvptest;

namespace {

constexpr int kWidth = 4; // RGB: 12 bytes a line, room for the ids of up to 12 rows
constexpr int kAlloc = -3901;
constexpr int kBad = -3902;

KmvLineWindow probe;

// Writes the first byte of every window row over the current line: each line the
// test sends is filled with its own number, so the output names the rows it was made of.
void ProbeLine(int, int k, int rowBytes, uint8_t* window, int job)
{
    SourceInfo* info = KmvJob(job);
    std::fill(info->pixelLine, info->pixelLine + rowBytes, 0);
    for (int r = 0; r < k; r++)
        info->pixelLine[r] = window[static_cast<size_t>(r) * rowBytes];
}

void ProbeFirst(int job) { KmvWindowFirst(job, &probe); }
void ProbeMiddle(int job) { KmvWindowMiddle(job, &probe); }
void ProbeLast(int job) { KmvWindowLast(job, &probe); }
int ProbeSwitch(int mode, int job) { return KmvWindowSwitch(mode, job, &probe); }

const KmvWindowLoops kLoops = {ProbeFirst, ProbeMiddle, ProbeLast};

// A flush loop with a stage's own step: the step notes what it was told and writes the
// count of lines still held over the current line.
struct StepCall {
    int first, held;
};
std::vector<StepCall> steps;
int lastRuns = 0;
int flushMode = KMV_FLUSH_COME_BACK;

void RecordStep(int job, KmvLineWindow* w, int first)
{
    steps.push_back({first, w->held});
    SourceInfo* info = KmvJob(job);
    std::fill(info->pixelLine, info->pixelLine + w->rowBytes, static_cast<uint8_t>(w->held));
}

void ProbeStepLast(int job)
{
    lastRuns++;
    KmvWindowFlush(job, &probe, RecordStep, flushMode);
}

const KmvWindowLoops kStepLoops = {ProbeFirst, ProbeMiddle, ProbeStepLast};

// The rows a centred window over lines 1..n holds for line i (1-based), the page's first
// line repeated above it and its last line below.
std::vector<uint8_t> Expected(int k, int n, int i)
{
    std::vector<uint8_t> rows(kWidth * 3, 0);
    const int c = (k - 1) / 2;
    for (int r = 0; r < k; r++)
        rows[r] = static_cast<uint8_t>(std::clamp(i - c + r, 1, n));
    return rows;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override { dir = FreshDir(); }
    void TearDown() override
    {
        if (job >= 0)
            EndKMVCMS(job);
        KmvWindowFree(&probe);
    }
    // A job whose first slot is the probe with a k-line window.
    int Start(int k, const KmvWindowLoops& loops = kLoops)
    {
        HTSettings s = Settings(0, kWidth, KMV_COLOR_RGB, KMV_COLOR_RGB);
        job = InitKMVCMS(&s);
        EXPECT_GE(job, 0);
        SourceInfo* info = KmvJob(job);
        const int before = info->lineDelay;
        const int r = KmvWindowInstall(info, &probe, k, info->lineBytes, ProbeLine, nullptr, &loops, "Probe",
                                       kAlloc, kBad);
        if (r < 0)
            return r;
        EXPECT_EQ(r, 1);
        EXPECT_EQ(info->lineDelay - before, (k - 1) / 2);
        EXPECT_EQ(CreateKMVCMS(job), job);
        ResetCapture(0, kWidth * 3);
        return r;
    }
    void Send(int number, int firstLine)
    {
        std::vector<uint8_t> line(kWidth * 3, static_cast<uint8_t>(number));
        ASSERT_EQ(KMVCMS(job, line.data(), nullptr, 1, firstLine), 1);
    }
    // Drains the probe the way the end of a page drains a windowed stage.
    void Flush()
    {
        SourceInfo* info = KmvJob(job);
        KmvStartDrain(job, info, ProbeSwitch);
        KmvRunDrain(job, info, 0);
        ProbeSwitch(-1, job);
    }
    std::string dir;
    int job = -1;
};

struct Page {
    int k, n;
};

class WindowPage : public Window, public ::testing::WithParamInterface<Page> {};

TEST_P(WindowPage, EveryLineLeavesOnceWithItsOwnCentredWindow)
{
    const auto [k, n] = GetParam();
    ASSERT_EQ(Start(k), 1);
    const int hold = (k - 1) / 2;
    for (int i = 1; i <= n; i++)
        Send(i, i - 1);
    const Capture& c = Captured(0);
    EXPECT_EQ(c.lines.size(), static_cast<size_t>(std::max(0, n - hold))) << "lines out before the flush";
    Flush();
    ASSERT_EQ(c.lines.size(), static_cast<size_t>(n));
    for (int i = 1; i <= n; i++)
        EXPECT_EQ(c.lines[i - 1].data, Expected(k, n, i)) << "k " << k << " page of " << n << ", line " << i;
}

INSTANTIATE_TEST_SUITE_P(Pages, WindowPage,
                         ::testing::Values(Page{1, 1}, Page{1, 3}, Page{3, 1}, Page{3, 2}, Page{3, 6}, Page{5, 1},
                                           Page{5, 2}, Page{5, 7}, Page{7, 1}, Page{7, 2}, Page{7, 3},
                                           Page{9, 3}, Page{9, 12}, Page{11, 4}),
                         [](const ::testing::TestParamInfo<Page>& p) {
                             return "k" + std::to_string(p.param.k) + "_lines" + std::to_string(p.param.n);
                         });

TEST_F(Window, FiveLinesFirstComputeOnRowsOneOneOneTwoThreeWhenLineThreeArrives)
{
    ASSERT_EQ(Start(5), 1);
    Send(1, 0);
    Send(2, 1);
    EXPECT_TRUE(Captured(0).lines.empty());
    Send(3, 2);
    ASSERT_EQ(Captured(0).lines.size(), 1u);
    const std::vector<uint8_t> rows(Captured(0).lines[0].data.begin(), Captured(0).lines[0].data.begin() + 5);
    EXPECT_EQ(rows, (std::vector<uint8_t>{1, 1, 1, 2, 3}));
}

TEST_F(Window, ThreeLinesFlushOnRowsOfTheLastTwo)
{
    ASSERT_EQ(Start(3), 1);
    for (int i = 1; i <= 4; i++)
        Send(i, i - 1);
    Flush();
    const Capture& c = Captured(0);
    ASSERT_EQ(c.lines.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(c.lines[3].data.begin(), c.lines[3].data.begin() + 3),
              (std::vector<uint8_t>{3, 4, 4}));
}

TEST_F(Window, AFlushRestartsTheWindowWithTheNextPage)
{
    ASSERT_EQ(Start(3), 1);
    Send(1, 0);
    Send(2, 1);
    Flush();
    Send(7, 2);
    Send(8, 3);
    Flush();
    const Capture& c = Captured(0);
    ASSERT_EQ(c.lines.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(c.lines[2].data.begin(), c.lines[2].data.begin() + 3),
              (std::vector<uint8_t>{7, 7, 8}));
    EXPECT_EQ(std::vector<uint8_t>(c.lines[3].data.begin(), c.lines[3].data.begin() + 3),
              (std::vector<uint8_t>{7, 8, 8}));
}

TEST_F(Window, AFlushWithNothingHeldRunsNothing)
{
    ASSERT_EQ(Start(5), 1);
    Flush();
    EXPECT_TRUE(Captured(0).lines.empty());
    Send(4, 0);
    Flush();
    ASSERT_EQ(Captured(0).lines.size(), 1u);
    EXPECT_EQ(Captured(0).lines[0].data, (std::vector<uint8_t>{4, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0}));
}

// The flush with a stage's own step: one step per held line, told "first" once with every
// held line still counted; each line leaves through the chain; the loop comes back after the
// last line only when asked to, and the drain ends where it began either way.
TEST_F(Window, FlushWithAStepRunsItOncePerHeldLine)
{
    struct Case {
        int k, n, mode;
    };
    for (const Case c : {Case{5, 7, KMV_FLUSH_COME_BACK}, Case{5, 1, KMV_FLUSH_COME_BACK}, Case{3, 4, KMV_FLUSH_LEAVE},
                         Case{7, 9, KMV_FLUSH_LEAVE}, Case{7, 2, KMV_FLUSH_LEAVE}}) {
        SCOPED_TRACE("k " + std::to_string(c.k) + ", page of " + std::to_string(c.n) + ", mode " +
                     std::to_string(c.mode));
        ASSERT_EQ(Start(c.k, kStepLoops), 1);
        flushMode = c.mode;
        for (int i = 1; i <= c.n; i++)
            Send(i, i - 1);
        const int held = std::min(c.n, (c.k - 1) / 2);
        const size_t before = Captured(0).lines.size();
        steps.clear();
        lastRuns = 0;
        Flush();
        const SourceInfo* info = KmvJob(job);
        EXPECT_EQ(info->resumeSlot, info->endSlot);
        ASSERT_EQ(steps.size(), static_cast<size_t>(held));
        for (int s = 0; s < held; s++) {
            EXPECT_EQ(steps[s].first, s == 0) << "step " << s;
            EXPECT_EQ(steps[s].held, held - s) << "step " << s;
        }
        EXPECT_EQ(lastRuns, c.mode == KMV_FLUSH_LEAVE ? held : held + 1);
        const Capture& out = Captured(0);
        ASSERT_EQ(out.lines.size(), before + held);
        for (int s = 0; s < held; s++)
            EXPECT_EQ(out.lines[before + s].data, std::vector<uint8_t>(kWidth * 3, static_cast<uint8_t>(held - s)));
        // A second flush with no new line has nothing to emit.
        steps.clear();
        Flush();
        EXPECT_TRUE(steps.empty());
        EXPECT_EQ(out.lines.size(), before + held);
        EndKMVCMS(job);
        job = -1;
        KmvWindowFree(&probe);
    }
}

TEST_F(Window, SwitchWithoutTheStageOrWithModeZeroReturnsEndSlot)
{
    ASSERT_EQ(Start(3), 1);
    const SourceInfo* info = KmvJob(job);
    KmvLineWindow absent{};
    EXPECT_EQ(KmvWindowSwitch(-3, job, &absent), info->endSlot);
    EXPECT_EQ(KmvWindowSwitch(-3, job, nullptr), info->endSlot);
    EXPECT_EQ(KmvWindowSwitch(0, job, &probe), info->endSlot);
    EXPECT_EQ(info->slotFn[0], &ProbeFirst);
    EXPECT_EQ(KmvWindowSwitch(-2, job, &probe), 0);
    EXPECT_EQ(info->slotFn[0], &ProbeMiddle);
    EXPECT_EQ(KmvWindowSwitch(-3, job, &probe), 0);
    EXPECT_EQ(info->slotFn[0], &ProbeLast);
    EXPECT_EQ(KmvWindowSwitch(-1, job, &probe), 0);
    EXPECT_EQ(info->slotFn[0], &ProbeFirst);
    EXPECT_EQ(KmvWindowSwitch(-3, 9999, &probe), 0) << "inactive handle";
}

TEST_F(Window, AnEvenOrEmptyWindowIsRefusedAndAddsNothing)
{
    for (int k : {0, 2, 4, -1, KMV_WINDOW_MAX_LINES + 2}) {
        HTSettings s = Settings(0, kWidth, KMV_COLOR_RGB, KMV_COLOR_RGB);
        job = InitKMVCMS(&s);
        ASSERT_GE(job, 0);
        SourceInfo* info = KmvJob(job);
        EXPECT_EQ(KmvWindowInstall(info, &probe, k, info->lineBytes, ProbeLine, nullptr, &kLoops, "Probe", kAlloc,
                                   kBad),
                  kBad)
            << k;
        EXPECT_EQ(info->lineDelay, 0);
        EXPECT_EQ(info->slotCount, 0);
        EndKMVCMS(job);
        job = -1;
    }
}

} // namespace
