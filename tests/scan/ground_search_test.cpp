// Ground search through a job: the active span follows the non-background pixels.
#include "kmv_cis.h"
#include "scan_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace jomvptest;

namespace {

// Both ends are inclusive pixel indices, so a single content pixel gives left == right, and a full
// 8-pixel line is 0..7.
struct Span {
    int left, right;
};

class GroundSearch : public ScanJob {
protected:
    void Start(int width, int code)
    {
        Init(width, code, KMV_METHOD_GROUND_SEARCH);
        Create();
    }
    Span Push(std::vector<uint8_t> line, int number)
    {
        // The line is taken by value, so the caller's copy stays available for comparing with the
        // captured output. The span is read from the job's record only after the call, because it
        // is updated per line.
        EXPECT_EQ(KMVCMS(job, line.data(), nullptr, 1, number), 1);
        const SourceInfo* info = KmvJob(job);
        return {info->leftPixel, info->rightPixel};
    }
};

TEST_F(GroundSearch, RgbSpanFollowsContentAndSurvivesAWhiteLine)
{
    Start(32, KMV_COLOR_RGB);
    EXPECT_EQ(SlotNames(job).front(), "InputBoundary8");
    std::vector<uint8_t> line(32 * 3, 255);
    // One sample a single step below 255, here the green of pixel 10, is enough to count as
    // content.
    line[10 * 3 + 1] = 254;
    line[20 * 3] = 0;
    const Span s = Push(line, 0);
    EXPECT_EQ(s.left, 10);
    EXPECT_EQ(s.right, 20);
    // A line with no content must leave the earlier span alone rather than reset or empty it.
    const Span w = Push(std::vector<uint8_t>(32 * 3, 255), 1);
    EXPECT_EQ(w.left, 10);
    EXPECT_EQ(w.right, 20);
    // No sample changes, and the range reported to the host stays the chain's whole line.
    ASSERT_EQ(Captured(0).lines.size(), 2u);
    EXPECT_EQ(0, memcmp(Captured(0).lines[0].data.data(), line.data(), line.size()));
    EXPECT_EQ(Captured(0).lines[0].left, 0);
    EXPECT_EQ(Captured(0).lines[0].right, 32); // right exclusive
}

TEST_F(GroundSearch, WhitePageKeepsTheWholeLine)
{
    Start(8, KMV_COLOR_GRAY);
    // With no content seen yet there is no span to narrow to, so it stays at 0..7.
    const Span s = Push(std::vector<uint8_t>(8, 255), 0);
    EXPECT_EQ(s.left, 0);
    EXPECT_EQ(s.right, 7);
}

TEST_F(GroundSearch, CmykBackgroundIsZero)
{
    Start(8, KMV_COLOR_CMYK);
    std::vector<uint8_t> line(8 * 4, 0);
    line[3] = 1; // K of pixel 0
    const Span s = Push(line, 0);
    EXPECT_EQ(s.left, 0);
    EXPECT_EQ(s.right, 0);
}

TEST_F(GroundSearch, SixteenBitGrayBackgroundIsOnly65535)
{
    Start(8, KMV_COLOR_GRAY16);
    EXPECT_EQ(SlotNames(job).front(), "InputBoundary16");
    std::vector<uint16_t> px(8, 65535);
    // Both 255 and 65534 have to count as content, which fails if only one byte of the sample is
    // compared.
    px[2] = 255;   // would be background in 8-bit terms
    px[5] = 65534;
    std::vector<uint8_t> line(16);
    memcpy(line.data(), px.data(), 16);
    const Span s = Push(line, 0);
    EXPECT_EQ(s.left, 2);
    EXPECT_EQ(s.right, 5);
}

TEST_F(GroundSearch, NotAskedForInstallsNothing)
{
    Init(8);
    Create();
    EXPECT_EQ(KmvJob(job)->groundSearchRec, nullptr);
    // rfind with position 0 can match only at the start, so a result of 0 means the name begins
    // with the prefix.
    for (const std::string& n : SlotNames(job))
        EXPECT_NE(n.rfind("InputBoundary", 0), 0u) << n;
    EXPECT_EQ(EndGroundSearch(job), 0);
}

} // namespace
