// CIS chip layout and registration set-up through the host interface.
#include "scan/cis_regist.h"
#include "scan_env.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace jomvptest;

namespace {

// Drives the chip layout and registration set-up of a scan job and checks the records it leaves,
// the host tables it rewrites and the codes it refuses with. A test opens a job with Init, calls
// StartCisInfoJob, reads cisChipRec and registRec through KmvJob(job), and must do so before
// EndCisInfo or End releases them. A successful call returns the job handle, and EndCisInfo
// returns how many records it released. Taps serves the filter tests and widens the five int8_t
// taps to int, so that they compare and print as numbers.
std::array<int, 5> Taps(int16_t d)
{
    int8_t t[5];
    EXPECT_EQ(Distance2Filter(d, t), 5);
    return {t[0], t[1], t[2], t[3], t[4]};
}

// The offset counts 1/64 of a tap spacing and is shared linearly between two neighbouring taps; a
// positive one moves weight towards index 0. For 100, a whole step of 64 leaves 36, so tap 0 gets
// 36 and tap 1 gets 64 - 36 = 28. At -128 the weight has reached tap 4, and -200 stays there.
TEST(Distance2Filter, GivenOffsets)
{
    EXPECT_EQ(Taps(0), (std::array<int, 5>{0, 0, 64, 0, 0}));
    EXPECT_EQ(Taps(16), (std::array<int, 5>{0, 16, 48, 0, 0}));
    EXPECT_EQ(Taps(100), (std::array<int, 5>{36, 28, 0, 0, 0}));
    EXPECT_EQ(Taps(-200), (std::array<int, 5>{0, 0, 0, 0, 64}));
    EXPECT_EQ(Taps(-16), (std::array<int, 5>{0, 0, 48, 16, 0}));
    EXPECT_EQ(Taps(64), (std::array<int, 5>{0, 64, 0, 0, 0}));
    EXPECT_EQ(Taps(-128), (std::array<int, 5>{0, 0, 0, 0, 64}));
}

TEST(Distance2Filter, EveryOffsetGivesTapsOfSum64)
{
    // The counter is an int because an int16_t could never exceed 32767, and the loop would not
    // end.
    for (int d = -32768; d <= 32767; d++) {
        const auto t = Taps(static_cast<int16_t>(d));
        int sum = 0;
        for (int v : t) {
            ASSERT_GE(v, 0) << d;
            sum += v;
        }
        ASSERT_EQ(sum, 64) << d;
    }
}

class CisSetup : public ScanJob {
protected:
    // Counts occurrences of "->" followed by the label, so a label also matches longer entries
    // that begin with it. The log carries over from one Init to the next within a test, so callers
    // compare against a minimum or a difference.
    int Lines(const std::string& label) const
    {
        const std::string log = ReadFile(dir + "/TimeInfo.txt");
        int n = 0;
        for (size_t at = log.find("->" + label); at != std::string::npos; at = log.find("->" + label, at + 1))
            n++;
        return n;
    }
};

TEST_F(CisSetup, ChipLayoutFromOffsetAndWidth)
{
    struct Case {
        int offset, width, boundary, atStart;
    };
    // The boundary is width - offset % width and the starting chip is offset / width. Offset 100
    // leaves 116 pixels of chip 0, 432 skips two whole chips and leaves a full 216, and 215 leaves
    // a single pixel.
    for (const Case c : {Case{100, 216, 116, 0}, Case{432, 216, 216, 2}, Case{0, 216, 216, 0}, Case{215, 216, 1, 0}}) {
        Init(64);
        ASSERT_EQ(StartCisInfoJob(job, 3, 2, c.offset, c.width, 0, 0, nullptr), job);
        const CISChipSetting* chip = KmvJob(job)->cisChipRec;
        ASSERT_NE(chip, nullptr);
        EXPECT_EQ(chip->firstBoundary, c.boundary) << c.offset;
        EXPECT_EQ(chip->chipAtStart, c.atStart) << c.offset;
        EXPECT_EQ(chip->gapPixels, 2);
        EXPECT_EQ(chip->chipWidth, c.width);
        EXPECT_EQ(*chip->cisMode, 3);
        // Mode 0 asked for no registration, so the chip record is the one released.
        EXPECT_EQ(EndCisInfo(job), 1);
        EXPECT_EQ(KmvJob(job)->cisChipRec, nullptr);
        End();
    }
    EXPECT_GE(Lines("CISChipSetting"), 4);
    EXPECT_GE(Lines("StartCisInfoJob"), 4);
}

TEST_F(CisSetup, ChipTablesHoldTwelveOrFifteenChips)
{
    for (int chips : {12, 15}) {
        Init(64);
        // The table has room for fifteen chips of three offsets. Entry 40 is 13 * 3 + 1, beyond
        // the 36 entries of twelve chips, so one nonzero value there makes the set-up read
        // fifteen.
        std::vector<int16_t> table(45, 0);
        if (chips == 15)
            table[40] = 8;
        const int before = Lines("ChipInfo");
        ASSERT_EQ(StartCisInfoJob(job, 1, 0, 0, 216, 3, 5, table.data()), job);
        EXPECT_EQ(Lines("ChipInfo") - before, chips);
        EXPECT_EQ(EndCisInfo(job), 2);
        End();
    }
}

TEST_F(CisSetup, HostTableIsReversedOrMappedInPlace)
{
    // Distinct values 1 to 36 expose a misplaced entry, and the nine zeros after them keep the
    // table at twelve chips. The call rewrites the host's table, so each block passes a copy.
    std::vector<int16_t> base(45, 0);
    for (int i = 0; i < 36; i++)
        base[i] = static_cast<int16_t>(i + 1);
    {
        Init(64);
        std::vector<int16_t> t = base;
        ASSERT_EQ(StartCisInfoJob(job, 1, 0, 0, 216, 3, 5, t.data()), job);
        // Whole chips change places while the three colours keep their order: chip 0 receives 34,
        // 35, 36.
        for (int chip = 0; chip < 12; chip++)
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(t[chip * 3 + k], base[(11 - chip) * 3 + k]) << chip << ',' << k;
        End();
    }
    {
        Init(64);
        std::vector<int16_t> t = base;
        ASSERT_EQ(StartCisInfoJob(job, 2, 0, 0, 216, 3, 5, t.data()), job);
        // Red and blue use green's value from before its sign changes: chip 0 goes from (1, 2, 3)
        // to (-3, -2, -1).
        for (int chip = 0; chip < 12; chip++) {
            const int r = base[chip * 3], g = base[chip * 3 + 1], b = base[chip * 3 + 2];
            EXPECT_EQ(t[chip * 3], r - 2 * g);
            EXPECT_EQ(t[chip * 3 + 1], -g);
            EXPECT_EQ(t[chip * 3 + 2], b - 2 * g);
        }
        // The mode-3 taps are those of the rewritten offsets: chip 0's green is -2 -> 0,0,62,2,0.
        const RegistSetting* rec = KmvJob(job)->registRec;
        ASSERT_NE(rec, nullptr);
        // Taps are stored by chip, then colour, five at a time, so chip 0's green starts at index
        // 5.
        const int8_t* green0 = rec->taps + 1 * 5;
        EXPECT_EQ((std::array<int, 5>{green0[0], green0[1], green0[2], green0[3], green0[4]}),
                  (std::array<int, 5>{0, 0, 62, 2, 0}));
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(rec->tapSums[k], 64);
    }
}

TEST_F(CisSetup, ArrayTapsAndTheirSums)
{
    Init(16);
    // Each row of three sums to 64. Negative taps are accepted as long as the sum holds: -16 + 96
    // - 16.
    const int8_t taps[9] = {16, 32, 16, 0, 64, 0, -16, 96, -16};
    ASSERT_EQ(StartCisInfoJob(job, 0, 0, 0, 0, 2, 3, const_cast<int8_t*>(taps)), job);
    const RegistSetting* rec = KmvJob(job)->registRec;
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->window.k, 3);
    EXPECT_EQ(0, memcmp(rec->taps, taps, 9));
    EXPECT_EQ(rec->tapSums[0], 64);
    EXPECT_EQ(rec->tapSums[1], 64);
    EXPECT_EQ(rec->tapSums[2], 64);
    EXPECT_EQ(rec->registFilter, Regist24ArrayCCD);
    EXPECT_EQ(EndCisInfo(job), 1);
}

TEST_F(CisSetup, QuickModeIgnoresTheSizeAndANullTableMeansQuick)
{
    Init(16);
    const int8_t taps[21] = {};
    // Size 7 still gives a window of 3, and the zero taps, whose sum array mode would refuse,
    // raise no error here.
    ASSERT_EQ(StartCisInfoJob(job, 0, 0, 0, 0, 1, 7, const_cast<int8_t*>(taps)), job);
    EXPECT_EQ(KmvJob(job)->registRec->window.k, 3);
    EXPECT_EQ(KmvJob(job)->registRec->registFilter, Regist24QuickCCD);
    // Mode 3 with a table needs a chip layout; without a table it becomes quick mode and succeeds
    // without one.
    ASSERT_EQ(StartCisInfoJob(job, 0, 0, 0, 0, 3, 5, nullptr), job);
    EXPECT_EQ(KmvJob(job)->registRec->registFilter, Regist24QuickCCD);
    EXPECT_EQ(Lines("Null RegistMode"), 1);
}

TEST_F(CisSetup, GrayJobKeepsTheChipLayoutButGetsNoRegistration)
{
    Init(16, KMV_COLOR_GRAY);
    const int8_t taps[9] = {0, 64, 0, 0, 64, 0, 0, 64, 0};
    // The call still succeeds on a gray job; the missing registration shows only in the null
    // record and the log.
    ASSERT_EQ(StartCisInfoJob(job, 1, 2, 0, 216, 2, 3, const_cast<int8_t*>(taps)), job);
    EXPECT_EQ(KmvJob(job)->registRec, nullptr);
    EXPECT_NE(KmvJob(job)->cisChipRec, nullptr);
    EXPECT_NE(ReadFile(dir + "/TimeInfo.txt").find("not RGB color"), std::string::npos);
}

TEST_F(CisSetup, RequestsOutsideTheLayoutLimitsAreRefusedBeforeAllocation)
{
    std::vector<int16_t> chips(45, 0);
    // One bad row is enough for a refusal: the other two rows sum to 64 here and in bigSum, whose
    // first row gives 127 + 1 = 128.
    const int8_t zeroSum[9] = {0, 0, 0, 0, 64, 0, 0, 64, 0};
    const int8_t bigSum[9] = {127, 1, 0, 0, 64, 0, 0, 64, 0};
    const int8_t five[15] = {0, 0, 64, 0, 0, 0, 0, 64, 0, 0, 0, 0, 64, 0, 0};
    struct Case {
        const char* what;
        int cisMode, gap, offset, width, mode, size;
        void* table;
        int code;
    };
    const Case cases[] = {
        {"mode 3 with size 3", 1, 0, 0, 216, 3, 3, chips.data(), KMV_CIS_ERR_WINDOW_SIZE},
        {"mode 3 with size 7", 1, 0, 0, 216, 3, 7, chips.data(), KMV_CIS_ERR_WINDOW_SIZE},
        {"mode 3 without a chip layout", 0, 0, 0, 0, 3, 5, chips.data(), KMV_CIS_ERR_CHIP_LAYOUT},
        {"chip width 0", 1, 0, 0, 0, 0, 0, nullptr, KMV_CIS_ERR_CHIP_LAYOUT},
        {"negative chip width", 1, 0, 0, -5, 0, 0, nullptr, KMV_CIS_ERR_CHIP_LAYOUT},
        {"negative chip offset", 1, 0, -1, 216, 0, 0, nullptr, KMV_CIS_ERR_CHIP_LAYOUT},
        {"line past the last chip", 1, 0, 11 * 216, 216, 3, 5, chips.data(), KMV_CIS_ERR_CHIP_COUNT},
        {"mode-2 sum 0", 0, 0, 0, 0, 2, 3, const_cast<int8_t*>(zeroSum), KMV_CIS_ERR_TAP_SUM},
        {"mode-2 sum 128", 0, 0, 0, 0, 2, 3, const_cast<int8_t*>(bigSum), KMV_CIS_ERR_TAP_SUM},
        {"mode-2 size 0", 0, 0, 0, 0, 2, 0, const_cast<int8_t*>(five), KMV_CIS_ERR_WINDOW_SIZE},
        {"mode-2 size too large", 0, 0, 0, 0, 2, 100000, const_cast<int8_t*>(five), KMV_CIS_ERR_WINDOW_SIZE},
        {"negative gap", 1, -1, 0, 216, 0, 0, nullptr, KMV_CIS_ERR_GAP},
        {"widened line beyond 32 bits", 1, 1 << 28, 0, 1, 0, 0, nullptr, KMV_CIS_ERR_GAP},
    };
    for (const Case& c : cases) {
        // A line of 432 pixels makes two cases fail: from offset 11 * 216 it runs past the twelfth
        // chip, and with chips one pixel wide its 431 gaps of 1 << 28 add up to about 1.16e11.
        Init(216 * 2);
        EXPECT_EQ(StartCisInfoJob(job, c.cisMode, c.gap, c.offset, c.width, c.mode, c.size, c.table), c.code)
            << c.what;
        EXPECT_EQ(KmvJob(job)->registRec, nullptr) << c.what;
        End();
    }
}

TEST_F(CisSetup, HandlesWithoutAJob)
{
    Init(16);
    EXPECT_EQ(StartCisInfoJob(job + 1, 1, 1, 0, 216, 0, 0, nullptr), KMV_CIS_ERR_NO_JOB);
    End();
    // With no job left the table is gone.
    if (KMVJOBCOUNTER == 0) {
        // Another open job would keep the table alive and change the code returned, hence the
        // check of the counter.
        EXPECT_EQ(StartCisInfoJob(0, 1, 1, 0, 216, 0, 0, nullptr), KMV_CIS_ERR_NO_JOB_TABLE);
    }
    EXPECT_EQ(EndCisInfo(12345), 0);
}

TEST_F(CisSetup, ASecondSetUpReplacesTheRecords)
{
    Init(16);
    const int8_t taps[9] = {0, 64, 0, 0, 64, 0, 0, 64, 0};
    ASSERT_EQ(StartCisInfoJob(job, 1, 1, 0, 216, 2, 3, const_cast<int8_t*>(taps)), job);
    // Every setting differs from the first call, so a value left over from it would show.
    ASSERT_EQ(StartCisInfoJob(job, 11, 3, 100, 216, 1, 0, nullptr), job);
    EXPECT_EQ(KmvJob(job)->cisChipRec->gapPixels, 3);
    EXPECT_EQ(*KmvJob(job)->cisChipRec->cisMode, 11);
    EXPECT_EQ(KmvJob(job)->registRec->registFilter, Regist24QuickCCD);
    EXPECT_EQ(EndCisInfo(job), 2); // the leak checker sees whether the first records went
}

TEST(CisGapSet, IsThirtyTwoZeroBytes)
{
    EXPECT_EQ(sizeof CisGapSet, 32u);
    for (uint8_t b : CisGapSet)
        EXPECT_EQ(b, 0);
}

} // namespace
