// Job table: handles, counter, table lifetime, per-job geometry and engine type.
#include "core_env.h"
#include "core/kmv_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace jomvptest;

namespace {

// The job table is global to the process, so a handle left open would shift the numbers the next
// test expects. The fixture therefore records each handle it gets and releases the rest in
// TearDown, even after an ASSERT has left a test early.
class JobTable : public ::testing::Test {
protected:
    void SetUp() override { dir = FreshDir(); }
    void TearDown() override
    {
        for (int j : open)
            EndKMVCMS(j);
    }
    // Settings are taken by value, so that const settings and temporaries can be passed while
    // InitKMVCMS gets a pointer to a private copy. Error codes are negative; they are returned but
    // not recorded, since there is nothing to release.
    int Init(HTSettings s)
    {
        const int j = InitKMVCMS(&s);
        if (j >= 0)
            open.push_back(j);
        return j;
    }
    void End(int j)
    {
        EXPECT_GT(EndKMVCMS(j), 0);
        // Without this, TearDown would release the handle a second time, or release a later job
        // that was given the same number.
        std::erase(open, j);
    }
    std::string dir;
    std::vector<int> open;
};

TEST_F(JobTable, ReleasedHandlesAreReusedLowestFirst)
{
    const HTSettings s = Settings(0, 64, KMV_COLOR_RGB, KMV_COLOR_RGB);
    ASSERT_EQ(Init(s), 0);
    ASSERT_EQ(Init(s), 1);
    ASSERT_EQ(Init(s), 2);
    End(1);
    // A released record is marked with jobIndex -1 but keeps its place. The counter therefore
    // tells how far the table is filled, not how many jobs are alive: it stays at 3 with two jobs
    // left, and also when handle 1 is handed out again.
    EXPECT_EQ(SOURCEINF[1].jobIndex, -1);
    EXPECT_EQ(KMVJOBCOUNTER, 3);
    EXPECT_EQ(Init(s), 1);
    EXPECT_EQ(KMVJOBCOUNTER, 3);
    End(0);
    End(2);
    EXPECT_EQ(KMVJOBCOUNTER, 3);
    EXPECT_EQ(Init(s), 0);
}

TEST_F(JobTable, LastReleaseEmptiesTableAndStridesManyTimes)
{
    const HTSettings s = Settings(0, 100, KMV_COLOR_RGB, KMV_COLOR_RGB);
    // Each cycle starts from an empty table and must get handles 0 and 1 again, so anything left
    // over from one cycle breaks the next.
    for (int cycle = 0; cycle < 50; cycle++) {
        const int a = Init(s);
        const int b = Init(s);
        ASSERT_EQ(a, 0);
        ASSERT_EQ(b, 1);
        ASSERT_EQ(CreateKMVCMS(a), a);
        ASSERT_EQ(CreateKMVCMS(b), b);
        EXPECT_EQ(KMVJOBCOUNTER, 2);
        // Releasing one of two jobs leaves the counter at 2 and the table in place; only the last
        // release clears both.
        End(a);
        EXPECT_EQ(KMVJOBCOUNTER, 2);
        EXPECT_NE(SOURCEINF, nullptr);
        End(b);
        EXPECT_EQ(KMVJOBCOUNTER, 0);
        EXPECT_EQ(SOURCEINF, nullptr);
        // The strides are forgotten with the table, so no later job reads freed memory.
        EXPECT_EQ(LineInAlign, nullptr);
    }
}

TEST_F(JobTable, RecordsDoNotMoveWhileMoreJobsAreCreated)
{
    const HTSettings s = Settings(0, 32, KMV_COLOR_GRAY, KMV_COLOR_GRAY);
    const int first = Init(s);
    ASSERT_EQ(first, 0);
    // Both addresses are taken while the table holds one job and compared after 39 more creations.
    // Code that holds a SourceInfo pointer across InitKMVCMS depends on this.
    SourceInfo* before = KmvJob(first);
    const LineAlign* align = LineInAlign;
    for (int i = 1; i < 40; i++)
        ASSERT_EQ(Init(s), i);
    EXPECT_EQ(KmvJob(first), before);
    EXPECT_EQ(LineInAlign, align);
    EXPECT_EQ(before->jobIndex, 0);
}

TEST_F(JobTable, FullTableIsRefusedWithItsOwnCode)
{
    const HTSettings s = Settings(0, 8, KMV_COLOR_GRAY, KMV_COLOR_GRAY);
    for (int i = 0; i < KMV_MAX_JOBS; i++)
        ASSERT_EQ(Init(s), i);
    // The refused job must not raise the counter. Once handle 7 is released there is exactly one
    // free record, and the next job has to land there.
    EXPECT_EQ(Init(s), KMV_ERR_TABLE_FULL);
    EXPECT_EQ(KMVJOBCOUNTER, KMV_MAX_JOBS);
    End(7);
    EXPECT_EQ(Init(s), 7);
}

TEST_F(JobTable, FailedCreationLeavesNoRecordClaimed)
{
    const HTSettings good = Settings(0, 16, KMV_COLOR_RGB, KMV_COLOR_RGB);
    HTSettings bad = good;
    bad.HTWidth = 0;
    // Into an empty table: nothing remains.
    EXPECT_EQ(Init(bad), KMV_ERR_PIXEL_LINE);
    EXPECT_EQ(KMVJOBCOUNTER, 0);
    EXPECT_EQ(SOURCEINF, nullptr);
    EXPECT_EQ(LineInAlign, nullptr);
    // Into a released record: the record is free again for the next job.
    ASSERT_EQ(Init(good), 0);
    ASSERT_EQ(Init(good), 1);
    End(0);
    EXPECT_EQ(Init(bad), KMV_ERR_PIXEL_LINE);
    // The refused job had been directed at the free record 0, which must be marked free again, or
    // the next good job would get 2 instead of 0.
    EXPECT_EQ(SOURCEINF[0].jobIndex, -1);
    EXPECT_EQ(Init(good), 0);
    // At the end of the table: the counter is not raised for it.
    EXPECT_EQ(Init(bad), KMV_ERR_PIXEL_LINE);
    // Both records are in use here, so the refused job would have been number 2. The counter stays
    // at 2 and the next good job gets that number.
    EXPECT_EQ(KMVJOBCOUNTER, 2);
    EXPECT_EQ(Init(good), 2);
}

TEST_F(JobTable, WidthsThatMakeNoSenseAreRefused)
{
    // The list covers zero, negatives, the first width past the limit and the largest int.
    // KMV_COLOR_RGB16 takes 6 bytes per pixel, so a line size worked out from 0x7fffffff would
    // overflow an int before any later check could see it.
    for (int width : {0, -1, -100000, KMV_MAX_WIDTH + 1, 0x7fffffff}) {
        HTSettings s = Settings(0, width, KMV_COLOR_RGB16, KMV_COLOR_CMYKCMY);
        EXPECT_EQ(Init(s), KMV_ERR_PIXEL_LINE) << width;
    }
    EXPECT_EQ(InitKMVCMS(nullptr), KMV_ERR_PIXEL_LINE);
    EXPECT_EQ(KMVJOBCOUNTER, 0);
}

// The first four fields are the settings, the rest the expected record. lineBytes is the packed
// length of an input line, the two strides are the distances after alignment, and planeBytes is
// the distance between two output planes.
struct Geometry {
    int colorI, colorO;
    uint32_t method;
    int width;
    int storedI, channelsIn, white, lineBytes, tagStride, pixelStride, planeBytes;
};

TEST_F(JobTable, GeometryFollowsTheColourCodes)
{
    // With KMV_METHOD_ALIGN32 the pixel count is rounded up, not the byte count: 1000 pixels
    // become 1024 tags and 3 * 1024 = 3072 bytes, whereas rounding 3000 bytes would give 3008.
    // lineBytes stays 3000. BGRA is stored as code 2 with three channels, just like RGB.
    const Geometry cases[] = {
        {KMV_COLOR_RGB, KMV_COLOR_CMYK, 0, 1000, 2, 3, 255, 3000, 1000, 3000, 1000},
        {KMV_COLOR_RGB, KMV_COLOR_CMYK, KMV_METHOD_ALIGN32, 1000, 2, 3, 255, 3000, 1024, 3072, 1000},
        {KMV_COLOR_BGRA, KMV_COLOR_CMYK, 0, 10, 2, 3, 255, 30, 10, 30, 10},
        {KMV_COLOR_RGB16, KMV_COLOR_RGB16, 0, 10, 12, 3, 255, 60, 10, 60, 20},
        {KMV_COLOR_GRAY, KMV_COLOR_CMYK, 0, 10, 1, 1, 255, 10, 10, 10, 10},
        {KMV_COLOR_CMYK, KMV_COLOR_CMYK, 0, 10, 4, 4, 0, 40, 10, 40, 10},
        {KMV_COLOR_KEY, KMV_COLOR_KEY, 0, 10, 9, 1, 0, 10, 10, 10, 10},
        // 16-bit output from 8-bit input gets planes wide enough for 16-bit samples.
        {KMV_COLOR_RGB, KMV_COLOR_RGB16, 0, 10, 2, 3, 255, 30, 10, 30, 20},
    };
    for (const Geometry& g : cases) {
        const int j = Init(Settings(0, g.width, g.colorI, g.colorO, g.method));
        ASSERT_GE(j, 0);
        const SourceInfo* info = KmvJob(j);
        SCOPED_TRACE(testing::Message() << "codes " << g.colorI << "->" << g.colorO);
        EXPECT_EQ(info->HTColorI, g.storedI);
        EXPECT_EQ(info->channelsIn, g.channelsIn);
        EXPECT_EQ(info->whiteByte, g.white);
        EXPECT_EQ(info->lineBytes, g.lineBytes);
        EXPECT_EQ(LineInAlign[j].tagStride, g.tagStride);
        EXPECT_EQ(LineInAlign[j].pixelStride, g.pixelStride);
        // The distance needs a second plane, which output with one channel does not have.
        if (ChannelNumber(g.colorO) > 1) {
            EXPECT_EQ(info->outPlanes[1] - info->outPlanes[0], g.planeBytes);
        }
        EXPECT_EQ(info->leftPixel, 0);
        // rightPixel is inclusive: a width of 10 gives 0 to 9.
        EXPECT_EQ(info->rightPixel, g.width - 1);
        End(j);
    }
}

TEST_F(JobTable, MediaAndGrayGuarantee)
{
    HTSettings s = Settings(0, 8, KMV_COLOR_RGB, KMV_COLOR_CMYK, KMV_METHOD_GRAY_GUARANTEE);
    // One setting carries two values: the low byte 0x01 becomes outputMedia and the 3 above it
    // becomes mediaQ.
    s.HTMediaO = 0x301;
    const int j = Init(s);
    ASSERT_GE(j, 0);
    EXPECT_EQ(KmvJob(j)->outputMedia, 1);
    EXPECT_EQ(KmvJob(j)->mediaQ, 3);
    EXPECT_EQ(KmvJob(j)->grayGuarantee, 1);
    EXPECT_NE(ReadFile(dir + "/TimeInfo.txt").find("->GrayGuarantee   =      1\n"), std::string::npos);
}

TEST_F(JobTable, EngineTypeFromTheDataPath)
{
    struct Case {
        const char* path;
        int type;
        const char* label;
    };
    // The label is the text after the last slash or backslash, with a default name when nothing
    // follows it and another for a null path. In these rows the third character from the end goes
    // with the type, in either case: k gives 1, r or f gives 2, p gives 3, n or m gives 0. DLNAx
    // and dlna9 get 1 although that character is an n.
    const Case cases[] = {
        {"/usr/share/cups/Velmora/dlut/jomvp3m", 3, "jomvp3m"},
        {"/usr/share/cups/Velmora/dlut/jomvp1m", 3, "jomvp1m"},
        {"/data/", 0, "DefaultEngine"},
        {"C:\\data\\", 0, "DefaultEngine"},
        {"/x/DLNAx", 1, "DLNAx"},
        {"/x/dlna9", 1, "dlna9"},
        {"/x/abcdKfg", 1, "abcdKfg"},
        {"/x/abcdRfg", 2, "abcdRfg"},
        {"/x/abcdNfg", 0, "abcdNfg"},
        {"/x/abcFef", 2, "abcFef"},
        {"/x/abckef", 1, "abckef"},
        {"/x/abcmef", 0, "abcmef"},
        {"C:\\dir\\xxxxPxx", 3, "xxxxPxx"},
        {"plainname", 0, "plainname"},
        {nullptr, 0, "DefaultEngine0"},
    };
    for (const Case& c : cases) {
        const std::string log = dir + "/TimeInfo.txt";
        // The log is emptied for every row, because some rows share a label and type and would
        // otherwise find the entry of an earlier row.
        WriteFile(log, "");
        HTSettings s = Settings(0, 8, KMV_COLOR_RGB, KMV_COLOR_RGB);
        s.HTPath = c.path;
        const int j = Init(s);
        ASSERT_GE(j, 0);
        EXPECT_EQ(KmvJob(j)->engineType, c.type) << (c.path ? c.path : "null");
        char line[128];
        // The label is padded to 15 characters and the number to 6, so a change in the layout of
        // the log fails here too.
        snprintf(line, sizeof line, "->%-15s = %6d\n", c.label, c.type);
        EXPECT_NE(ReadFile(log).find(line), std::string::npos) << line;
        End(j);
    }
}

} // namespace
