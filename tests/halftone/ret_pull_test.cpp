// RET under the pull-style interface: the held line is drained in the last phase (6).
#include <gtest/gtest.h>

#include <vector>

#include "halftone_env.h"

using namespace jomvptest;

namespace {

TEST(RetPull, TheHeldLineLeavesInTheLastDrainPhase)
{
    HTSettings s{};
    s.HTMethod = 0x820; // ordered dither, one byte per pixel: RET
    s.HTWidth = 3;
    s.HTScaleX = s.HTScaleY = 10000;
    s.HTMediaI = 5; // with output media 0 and HTQualityY 128: samples from 128 print
    s.HTMediaO = 0;
    s.HTColorI = s.HTColorO = KMV_COLOR_KEY;
    s.HTQualityX = 1;
    s.HTQualityY = 128;
    s.HTLevels = 2;
    s.HTFormat = 0;
    const int job = InitKMVCMS_A(s);
    ASSERT_GE(job, 0);
    ASSERT_EQ(CreateKMVCMS_A(job), job);
    ASSERT_NE(KmvJob(job)->retRec, nullptr);
    const std::vector<std::vector<uint8_t>> page = {{10, 10, 10}, {10, 200, 200}, {10, 200, 200}};
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> buffer(64, 0xA5);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(KMVCMS_IN(job, const_cast<uint8_t*>(page[y].data()), nullptr, 1, y), 1);
        while (KMVCMS_OUT(job, buffer.data()) == 1)
            out.emplace_back(buffer.begin(), buffer.begin() + 3);
        // The first line is held; each later one lets the one before it out.
        EXPECT_EQ(out.size(), static_cast<size_t>(y)) << y;
    }
    EXPECT_EQ(EndKMVCMS_IN(job), 1);
    int phase = 0;
    std::vector<int> phases;
    while (EndKMVCMS_OUT(job, buffer.data(), &phase) == 1) {
        out.emplace_back(buffer.begin(), buffer.begin() + 3);
        phases.push_back(phase);
    }
    EXPECT_EQ(phases, std::vector<int>{6});
    ASSERT_EQ(out.size(), 3u);
    // Line 1: 000/011/011 gives 63 (x = 1); the last line, 011/011/011 below itself, 255.
    EXPECT_EQ(out[1], (std::vector<uint8_t>{0, 63, 255}));
    EXPECT_EQ(out[2], (std::vector<uint8_t>{0, 255, 255}));
}

} // namespace
