// The pull-style job interface: the same chains as the push-style one, lines taken one call
// at a time into the host's buffer, the held lines drained at the end with a phase variable.
#include "core_env.h"
#include "core/kmv_internal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace jomvptest;

namespace {

// Runs small random RGB pages through both job interfaces and compares the bytes. RunPush reads
// the lines that the chain delivers to the capture. RunPull feeds a line with KMVCMS_IN, calls
// KMVCMS_OUT until it stops returning 1, and after the last input releases the job with
// EndKMVCMS_IN and drains it with EndKMVCMS_OUT. That order is required, and the drain call that
// returns 0 after the release also tears the job down. Jobs share the table behind SOURCEINF,
// which is null once the last one is gone.
constexpr int kWidth = 6;

// scaleY counts in ten-thousandths: 10000 gives one line per input line, 20000 gives two. The name
// becomes part of the test name, so it must be letters, digits or underscores.
struct ChainCase {
    const char* name;
    uint32_t method;
    int scaleY;
};

// lines holds the output in order, first the lines pulled after each input, then the drained ones,
// so it compares directly with a push run.
struct PullRun {
    std::vector<std::vector<uint8_t>> lines;
    std::vector<int> perInput;    // returns of 1 after each KMVCMS_IN
    std::vector<int> drainPhases; // phase after each EndKMVCMS_OUT that returned 1
};

// The fixed seed gives the push and pull runs the same page, and makes a shorter page the
// beginning of a longer one.
std::vector<std::vector<uint8_t>> Page(int n)
{
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> page(static_cast<size_t>(n), std::vector<uint8_t>(kWidth * 3));
    for (auto& l : page)
        for (auto& b : l)
            b = static_cast<uint8_t>(rng());
    return page;
}

HTSettings Rgb(uint32_t method, int scaleY)
{
    HTSettings s = Settings(0, kWidth, KMV_COLOR_RGB, KMV_COLOR_RGB, method);
    s.HTScaleY = scaleY;
    return s;
}

std::vector<std::vector<uint8_t>> RunPush(const ChainCase& c, const std::vector<std::vector<uint8_t>>& page)
{
    HTSettings s = Rgb(c.method, c.scaleY);
    const int job = InitKMVCMS(&s);
    EXPECT_GE(job, 0);
    EXPECT_EQ(CreateKMVCMS(job), job);
    ResetCapture(0, kWidth * 3);
    for (size_t i = 0; i < page.size(); i++)
        KMVCMS(job, const_cast<uint8_t*>(page[i].data()), nullptr, 1, static_cast<int>(i));
    // Ending the job can still deliver held lines, so the capture is read only after this call.
    EndKMVCMS(job);
    std::vector<std::vector<uint8_t>> out;
    for (const OutLine& l : Captured(0).lines)
        out.push_back(l.data);
    return out;
}

int StartPull(const ChainCase& c)
{
    const int job = InitKMVCMS_A(Rgb(c.method, c.scaleY));
    EXPECT_GE(job, 0);
    EXPECT_EQ(CreateKMVCMS_A(job), job);
    return job;
}

PullRun RunPull(const ChainCase& c, const std::vector<std::vector<uint8_t>>& page)
{
    PullRun run;
    const int job = StartPull(c);
    std::vector<uint8_t> buffer(kWidth * 3 + 8);
    for (size_t i = 0; i < page.size(); i++) {
        EXPECT_EQ(KMVCMS_IN(job, const_cast<uint8_t*>(page[i].data()), nullptr, 1, static_cast<int>(i)), 1);
        int ones = 0;
        while (KMVCMS_OUT(job, buffer.data()) == 1) {
            run.lines.emplace_back(buffer.begin(), buffer.begin() + kWidth * 3);
            if (++ones > 100)
                break;
        }
        run.perInput.push_back(ones);
    }
    EXPECT_EQ(EndKMVCMS_IN(job), 1);
    int phase = 0;
    // The same phase variable goes back in on each call, since the drain keeps its position there;
    // it must start at 0. The guard stops a drain that never returns 0 from looping forever.
    for (int guard = 0; EndKMVCMS_OUT(job, buffer.data(), &phase) == 1 && guard < 100; guard++) {
        run.lines.emplace_back(buffer.begin(), buffer.begin() + kWidth * 3);
        run.drainPhases.push_back(phase);
    }
    EXPECT_EQ(EndKMVCMS_OUT(job, buffer.data(), &phase), 0) << "torn down";
    return run;
}

class Pull : public ::testing::Test {
protected:
    void SetUp() override { dir = FreshDir(); }
    std::string dir;
};

// Pull already derives from Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second Test base.
class PullChains : public Pull, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(PullChains, GiveTheBytesAndCountsOfThePushInterface)
{
    const std::vector<std::vector<uint8_t>> page = Page(5);
    const std::vector<std::vector<uint8_t>> push = RunPush(GetParam(), page);
    const PullRun pull = RunPull(GetParam(), page);
    // Without this, two empty results would compare equal and pass.
    ASSERT_FALSE(push.empty());
    EXPECT_EQ(pull.lines, push);
    EXPECT_EQ(KMVJOBCOUNTER, 0) << "the last job's teardown empties the table";
    EXPECT_EQ(SOURCEINF, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Chains, PullChains,
                         ::testing::Values(ChainCase{"Plain", 0, 10000}, ChainCase{"RepeatTwice", 0, 20000},
                                           ChainCase{"LinearTwice", KMV_METHOD_INTERP_SCALE, 20000},
                                           ChainCase{"AreaDownHalf", KMV_METHOD_INTERP_SCALE, 5000}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Pull, WithoutHeldLinesEachInputGivesOneLineAndTheDrainEndsAtOnce)
{
    const PullRun run = RunPull({"Plain", 0, 10000}, Page(3));
    EXPECT_EQ(run.perInput, (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(run.drainPhases.empty());
}

TEST_F(Pull, RepeatTwiceGivesTwoLinesPerInput)
{
    const PullRun run = RunPull({"RepeatTwice", 0, 20000}, Page(3));
    EXPECT_EQ(run.perInput, (std::vector<int>{2, 2, 2}));
    EXPECT_TRUE(run.drainPhases.empty());
}

// The first input gives one line and the next two give two each, which makes 5. The held sixth
// line comes from the drain, which leaves phase at 5, so the total is the expected 3 x 2.
TEST_F(Pull, TheLinearScalersFlushLineComesFromTheDrainInTheScalingPhase)
{
    const PullRun run = RunPull({"LinearTwice", KMV_METHOD_INTERP_SCALE, 20000}, Page(3));
    EXPECT_EQ(run.perInput, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(run.drainPhases, (std::vector<int>{5}));
    EXPECT_EQ(run.lines.size(), 6u);
}

TEST_F(Pull, InTakesOneLineWhateverTheCountAndDumpsOnlyThatLine)
{
    // The dump hooks are process-wide; a push-style job with the settings file's SaveFile sets them.
    WriteSettings(dir, "SaveFile:1\n");
    HTSettings s = Rgb(0, 10000);
    const int first = InitKMVCMS(&s);
    ASSERT_GE(first, 0);
    const int job = InitKMVCMS_A(Rgb(0, 10000));
    ASSERT_GE(job, 0);
    ASSERT_EQ(CreateKMVCMS_A(job), job);
    std::vector<uint8_t> line(kWidth * 3, 0x42), tags(kWidth, 2);
    // The count says 4 but line holds a single line of 18 bytes, so the call must not read
    // further. slotCount becomes 11, the index 10 plus one line, and the dumps hold exactly one
    // line of pixels and one of tags.
    EXPECT_EQ(KMVCMS_IN(job, line.data(), tags.data(), 4, 10), 1);
    EXPECT_EQ(KmvJob(job)->slotCount, 11);
    EXPECT_EQ(ReadFile(dir + "/TimeInfo0.raw"), std::string(line.begin(), line.end()));
    EXPECT_EQ(ReadFile(dir + "/TimeInfo1.raw"), std::string(tags.begin(), tags.end()));
    EXPECT_NE(ReadFile(dir + "/TimeInfo.txt").find("KMVCMS_IN"), std::string::npos);
    std::vector<uint8_t> buffer(kWidth * 3);
    EXPECT_EQ(KMVCMS_OUT(job, buffer.data()), 1);
    EXPECT_EQ(buffer, line);
    EndKMVCMS(first);
    EndKMVCMS(job);
}

TEST_F(Pull, CallsOutOfTurnDoNothing)
{
    const int job = StartPull({"Plain", 0, 10000});
    std::vector<uint8_t> buffer(kWidth * 3, 0xEE);
    int phase = 0;
    EXPECT_EQ(KMVCMS_OUT(job, buffer.data()), 0) << "no input yet";
    EXPECT_EQ(buffer, std::vector<uint8_t>(kWidth * 3, 0xEE));
    // A drain call before the release must return 0 without tearing the job down, unlike the same
    // call after it. The input accepted below proves the job is still there.
    EXPECT_EQ(EndKMVCMS_OUT(job, buffer.data(), &phase), 0) << "not released";
    EXPECT_EQ(phase, 0);
    std::vector<uint8_t> line(kWidth * 3, 9);
    ASSERT_EQ(KMVCMS_IN(job, line.data(), nullptr, 1, 0), 1) << "the job still runs";
    EXPECT_EQ(KMVCMS_OUT(job, buffer.data()), 1);
    EXPECT_EQ(EndKMVCMS_IN(job), 1);
    EXPECT_EQ(EndKMVCMS_IN(job), 0);
    EXPECT_EQ(KMVCMS_IN(job, line.data(), nullptr, 1, 1), 0) << "released";
    EXPECT_EQ(KMVCMS_OUT(job, buffer.data()), 0);
    // Nothing is held, so this first drain call after the release already returns 0 and ends the
    // job; the next one finds no job.
    EXPECT_EQ(EndKMVCMS_OUT(job, buffer.data(), &phase), 0);
    EXPECT_EQ(EndKMVCMS_OUT(job, buffer.data(), &phase), 0) << "torn down";
    EXPECT_EQ(KMVCMS_IN(1234, line.data(), nullptr, 1, 0), 0);
}

// A released job keeps its number and its record until its drain ends. The second job must
// therefore get another number, and running it must not disturb the line the first still holds;
// got has to equal the push result even with the other job's work in between.
TEST_F(Pull, AJobCreatedWhileAnotherDrainsGetsItsOwnRecord)
{
    const std::vector<std::vector<uint8_t>> page = Page(3);
    const ChainCase linear{"LinearTwice", KMV_METHOD_INTERP_SCALE, 20000};
    const std::vector<std::vector<uint8_t>> push = RunPush(linear, page);
    const int job = StartPull(linear);
    std::vector<uint8_t> buffer(kWidth * 3);
    std::vector<std::vector<uint8_t>> got;
    for (size_t i = 0; i < page.size(); i++) {
        KMVCMS_IN(job, const_cast<uint8_t*>(page[i].data()), nullptr, 1, static_cast<int>(i));
        while (KMVCMS_OUT(job, buffer.data()) == 1)
            got.emplace_back(buffer.begin(), buffer.end());
    }
    ASSERT_EQ(EndKMVCMS_IN(job), 1);
    // A second job, made and run before the first one's held line is taken.
    const int other = InitKMVCMS_A(Rgb(0, 10000));
    ASSERT_GE(other, 0);
    EXPECT_NE(other, job);
    ASSERT_EQ(CreateKMVCMS_A(other), other);
    std::vector<uint8_t> line(kWidth * 3, 0x11), otherOut(kWidth * 3);
    ASSERT_EQ(KMVCMS_IN(other, line.data(), nullptr, 1, 0), 1);
    ASSERT_EQ(KMVCMS_OUT(other, otherOut.data()), 1);
    EXPECT_EQ(otherOut, line);
    int phase = 0;
    while (EndKMVCMS_OUT(job, buffer.data(), &phase) == 1)
        got.emplace_back(buffer.begin(), buffer.end());
    EXPECT_EQ(got, push);
    EXPECT_NE(SOURCEINF, nullptr) << "the other job still holds the table";
    EXPECT_EQ(EndKMVCMS_IN(other), 1);
    int otherPhase = 0;
    EXPECT_EQ(EndKMVCMS_OUT(other, otherOut.data(), &otherPhase), 0);
    EXPECT_EQ(SOURCEINF, nullptr);
}

TEST_F(Pull, AnUnknownPhaseEndsTheDrain)
{
    // This chain has a line to drain when phase starts at 0, as the test of its flush line shows.
    // A phase the drain doesn't know gives no line, yet still tears the job down, so the table is
    // freed.
    for (int bad : {7, -1, 1000}) {
        const int job = StartPull({"LinearTwice", KMV_METHOD_INTERP_SCALE, 20000});
        std::vector<uint8_t> line(kWidth * 3, 5), buffer(kWidth * 3);
        KMVCMS_IN(job, line.data(), nullptr, 1, 0);
        while (KMVCMS_OUT(job, buffer.data()) == 1) {
        }
        EndKMVCMS_IN(job);
        int phase = bad;
        EXPECT_EQ(EndKMVCMS_OUT(job, buffer.data(), &phase), 0) << bad;
        EXPECT_EQ(SOURCEINF, nullptr) << "torn down";
    }
    const int job = StartPull({"Plain", 0, 10000});
    EndKMVCMS_IN(job);
    // A null phase pointer ends the job in the same way, and with no line given the null buffer is
    // not written.
    EXPECT_EQ(EndKMVCMS_OUT(job, nullptr, nullptr), 0) << "no phase variable";
    EXPECT_EQ(SOURCEINF, nullptr);
}

// This chain holds no lines, so its drain ends on the first call; the report must be in the log by
// the time RunPull returns.
TEST_F(Pull, TheTimingReportOfADrainedJobIsWritten)
{
    RunPull({"Plain", 0, 10000}, Page(2));
    const std::string log = ReadFile(dir + "/TimeInfo.txt");
    EXPECT_NE(log.find("Remain  Job=      0\n"), std::string::npos);
    EXPECT_NE(log.find("1.ByteToDevice_A"), std::string::npos);
}

} // namespace
