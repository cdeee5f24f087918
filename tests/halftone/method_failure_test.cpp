// Installers that fail after they have allocated (here: a full slot table) leave what they
// made on the job, and the job's end frees it (the sanitizer run checks the leaks).
#include <gtest/gtest.h>

#include "halftone_env.h"

using namespace jomvptest;

namespace {

struct FullCase {
    const char* name;
    uint32_t method;
    int qualityX;
    int code;
};

TEST(MethodFailure, AFullSlotTableIsReportedAndTheJobsEndFreesTheRecords)
{
    const FullCase cases[] = {{"diffusion", 0x10, 1, KMV_DIFFUSION_ERR_SLOTS},
                              {"dither", 0x20, 1, KMV_DITHER_ERR_SLOTS},
                              {"ret", 0x820, 1, KMV_RET_ERR_SLOTS}};
    for (const FullCase& c : cases) {
        HTSettings s{};
        s.HTMethod = c.method;
        s.HTWidth = 24;
        s.HTScaleX = s.HTScaleY = 10000;
        s.HTMediaO = 1;
        s.HTColorI = s.HTColorO = KMV_COLOR_CMYK;
        s.HTQualityX = static_cast<uint8_t>(c.qualityX);
        s.HTLevels = 2222;
        s.HTFormat = 2;
        const int job = InitKMVCMS(&s);
        ASSERT_GE(job, 0) << c.name;
        SourceInfo* info = KmvJob(job);
        if (c.code == KMV_RET_ERR_SLOTS) {
            ASSERT_GT(StartHalftone(job), 0) << c.name;
            info->slotCount = KMV_SLOTS;
            EXPECT_EQ(StartRET(job), c.code);
            EXPECT_NE(info->retRec, nullptr);
            EXPECT_EQ(info->lineDelay, 0);
        } else {
            info->slotCount = KMV_SLOTS;
            EXPECT_EQ(StartHalftone(job), c.code) << c.name;
            EXPECT_NE(info->halftoneRec, nullptr) << c.name;
            EXPECT_TRUE(info->diffusionRec != nullptr || info->ditherRec != nullptr) << c.name;
        }
        info->slotCount = 0;
        EXPECT_GT(EndKMVCMS(job), 0) << c.name;
    }
}

} // namespace
