// Four jobs created one after another, then driven on four threads at once.
#include "core_env.h"
#include "core/kmv_internal.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace jomvptest;

namespace {

// 333 RGB pixels make a line of 999 bytes, an odd length that is no multiple of 4 or 32, so the
// buffers below are not aligned by accident.
constexpr int kWidth = 333;
constexpr int kLines = 200;

uint8_t Sample(int job, int line, size_t i)
{
    return static_cast<uint8_t>(job * 61 + line * 7 + i * 3);
}

// Creation stays on the calling thread; endOnThreads decides whether EndKMVCMS runs on the worker
// or after the join. The table must be empty on entry, because handles 0 to 3 are expected. The
// ASSERT macros return from this helper only, which is why it returns void.
void RunJobs(bool endOnThreads, bool withTags)
{
    int jobs[4];
    for (int k = 0; k < 4; k++) {
        HTSettings s = Settings(k, kWidth, KMV_COLOR_RGB, KMV_COLOR_RGB);
        jobs[k] = InitKMVCMS(&s);
        ASSERT_EQ(jobs[k], k);
    }
    for (int k = 0; k < 4; k++) {
        ASSERT_EQ(CreateKMVCMS(jobs[k]), jobs[k]);
        ResetCapture(k, kWidth * 3);
    }
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the elements are read after the join, so no
    // lock is needed.
    int ended[4] = {};
    for (int k = 0; k < 4; k++) {
        // k is captured by value because the loop changes it while earlier threads run; jobs and
        // ended are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([k, &jobs, &ended, endOnThreads, withTags] {
            std::vector<uint8_t> line(kWidth * 3);
            std::vector<uint8_t> tags(kWidth, 2);
            for (int i = 0; i < kLines; i++) {
                for (size_t b = 0; b < line.size(); b++)
                    line[b] = Sample(k, i, b);
                KMVCMS(jobs[k], line.data(), withTags ? tags.data() : nullptr, 1, i);
            }
            if (endOnThreads)
                ended[k] = EndKMVCMS(jobs[k]);
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int k = 0; k < 4; k++) {
        if (!endOnThreads)
            ended[k] = EndKMVCMS(jobs[k]);
        EXPECT_GT(ended[k], 0);
        const Capture& c = Captured(k);
        // The count is asserted first because the loop below indexes kLines entries.
        ASSERT_EQ(c.lines.size(), static_cast<size_t>(kLines)) << "job " << k;
        for (int i = 0; i < kLines; i++) {
            const std::vector<uint8_t>& got = c.lines[i].data;
            // One flag per line keeps a damaged line to a single failure message instead of up to
            // 999.
            bool intact = true;
            for (size_t b = 0; b < got.size(); b++)
                intact = intact && got[b] == Sample(k, i, b);
            EXPECT_TRUE(intact) << "job " << k << " line " << i;
        }
    }
    EXPECT_EQ(KMVJOBCOUNTER, 0);
    EXPECT_EQ(SOURCEINF, nullptr);
}

TEST(ConcurrentJobs, FourThreadsEachDeliverTheirLinesInOrder)
{
    FreshDir();
    RunJobs(false, false);
}

TEST(ConcurrentJobs, FourThreadsWithTagsEndingOnTheirThreads)
{
    FreshDir();
    RunJobs(true, true);
}

} // namespace

namespace {

// The table does not move when jobs are created and released while another job runs.
TEST(ConcurrentJobs, CreationWhileAJobRunsOnItsThread)
{
    FreshDir();
    HTSettings s = Settings(0, kWidth, KMV_COLOR_RGB, KMV_COLOR_RGB);
    const int job = InitKMVCMS(&s);
    ASSERT_EQ(job, 0);
    ASSERT_EQ(CreateKMVCMS(job), job);
    ResetCapture(0, kWidth * 3);
    std::thread runner([job] {
        std::vector<uint8_t> line(kWidth * 3);
        for (int i = 0; i < kLines; i++) {
            for (size_t b = 0; b < line.size(); b++)
                line[b] = Sample(0, i, b);
            KMVCMS(job, line.data(), nullptr, 1, i);
        }
    });
    // Job 0 stays held through all rounds, so the table never empties here and both new handles
    // are above 0. Widths run from 64 to 93. Job b is released without ever passing through
    // CreateKMVCMS, which EndKMVCMS must accept as well.
    for (int round = 0; round < 30; round++) {
        HTSettings other = Settings(1, 64 + round, KMV_COLOR_RGB, KMV_COLOR_RGB);
        const int a = InitKMVCMS(&other);
        const int b = InitKMVCMS(&other);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, a);
        EXPECT_EQ(CreateKMVCMS(a), a);
        EXPECT_GT(EndKMVCMS(a), 0);
        EXPECT_GT(EndKMVCMS(b), 0);
    }
    // The join comes before EndKMVCMS, since the runner uses the job up to its last line.
    runner.join();
    EXPECT_GT(EndKMVCMS(job), 0);
    const Capture& c = Captured(0);
    ASSERT_EQ(c.lines.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; i++) {
        bool intact = true;
        for (size_t b = 0; b < c.lines[i].data.size(); b++)
            intact = intact && c.lines[i].data[b] == Sample(0, i, b);
        EXPECT_TRUE(intact) << "line " << i;
    }
    EXPECT_EQ(SOURCEINF, nullptr);
}

} // namespace
