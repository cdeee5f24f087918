// The line view that every per-line function starts with.
#include "core_env.h"
#include "core/line_view.h"

#include <gtest/gtest.h>

using namespace jomvptest;

namespace {

// Checks how a line view turns a job's active pixel range into bounds for one line and moves the
// job's slot cursor. Each test starts a fresh ten-pixel RGB job, sets fields of its SourceInfo
// directly, builds a view and compares the result, without sending a line.
class LineViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = FreshDir();
        HTSettings s = Settings(0, 10, KMV_COLOR_RGB, KMV_COLOR_RGB);
        job = InitKMVCMS(&s);
        ASSERT_GE(job, 0);
        info = KmvJob(job);
        ASSERT_NE(info, nullptr);
    }
    void TearDown() override { EndKMVCMS(job); }
    std::string dir;
    int job = -1;
    SourceInfo* info = nullptr;
};

TEST_F(LineViewTest, RangeIsTheActivePartClampedToTheLine)
{
    struct Case {
        int leftPixel, rightPixel, left, right;
    };
    // Ten pixels put the last index at 9, so {-1, 1000} becomes 0..9. The inverted {5, 4} stays as
    // given: an empty range.
    const Case cases[] = {
        {0, 9, 0, 9}, {2, 7, 2, 7}, {-4, 9, 0, 9}, {0, 10, 0, 9}, {-1, 1000, 0, 9}, {5, 4, 5, 4},
    };
    for (const Case& c : cases) {
        info->leftPixel = c.leftPixel;
        info->rightPixel = c.rightPixel;
        const kmv::LineView line(job);
        ASSERT_TRUE(line);
        EXPECT_EQ(line.left, c.left) << c.leftPixel;
        EXPECT_EQ(line.right, c.right) << c.rightPixel;
    }
}

TEST_F(LineViewTest, PassAndWithholdFollowTheChainProtocol)
{
    info->curSlot = 3;
    info->resumeSlot = 7;
    const kmv::LineView line(job);
    line.Pass();
    EXPECT_EQ(info->curSlot, 4);
    line.Withhold();
    EXPECT_EQ(info->curSlot, 7);
}

TEST_F(LineViewTest, AMissingStageRecordPassesTheLineOn)
{
    info->curSlot = 2;
    // This job has no such record, so the constructor itself advances the slot from 2 to 3.
    const kmv::LineView line(job, &SourceInfo::pixelToLineRec);
    EXPECT_FALSE(line);
    EXPECT_EQ(info->curSlot, 3);
}

TEST_F(LineViewTest, AnInactiveJobIsLeftAlone)
{
    EXPECT_FALSE(kmv::LineView(-1));
    EXPECT_FALSE(kmv::LineView(job + 1, &SourceInfo::halftoneRec));
    EXPECT_EQ(info->curSlot, 0);
}

} // namespace
