// Registration: installation, the filters on hand-made windows, and whole jobs through KMVCMS.
#include "python_oracle.h"
#include "scan/cis_regist.h"
#include "scan_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace jomvptest;

namespace {

class Regist : public ScanJob {
protected:
    // The filter of the job on a window of rows (each one line of RGB samples).
    template <typename T>
    std::vector<T> Filter(KMVRegistFilterFn f, const std::vector<std::vector<T>>& rows)
    {
        // The width comes from the job, so Init must have run, and each row must hold width * 3
        // samples because rowBytes are copied from it unchecked.
        const int width = KmvJob(job)->pixelsPerLine;
        const size_t rowBytes = static_cast<size_t>(width) * 3 * sizeof(T);
        // Rows are packed without padding, row 0 first, so the stride handed to the filter equals
        // rowBytes.
        std::vector<uint8_t> window(rows.size() * rowBytes);
        for (size_t r = 0; r < rows.size(); r++)
            memcpy(window.data() + r * rowBytes, rows[r].data(), rowBytes);
        // The filter is called directly, without the line buffering of KMVCMS, and leaves its
        // result in the job's pixelLine. That buffer is copied out below because the next filter
        // call on the job writes to it again.
        f(width, static_cast<int>(rows.size()), static_cast<int>(rowBytes), window.data(), job);
        std::vector<T> out(static_cast<size_t>(width) * 3);
        memcpy(out.data(), KmvJob(job)->pixelLine, rowBytes);
        return out;
    }
};

template <typename T>
std::vector<T> Rgb(int width, T r, T g, T b)
{
    std::vector<T> v;
    for (int x = 0; x < width; x++)
        v.insert(v.end(), {r, g, b});
    return v;
}

TEST_F(Regist, InstallationByModeAndDepth)
{
    // Fifteen chips with three channel offsets each, indexed chip * 3 + channel; all zero means
    // every chip keeps its centre row.
    std::vector<int16_t> chips(45, 0);
    // Three taps per channel, in R, G, B order. Sums are divided by 64, so a lone 64 in the middle
    // passes the centre row unchanged.
    const int8_t taps[9] = {0, 64, 0, 0, 64, 0, 0, 64, 0};
    struct Case {
        int code, cisMode, gap, mode, size;
        void* table;
        std::vector<std::string> slots; // leading slots
        // Lines of delay that registration adds: half the window, so 2 for five rows and 1 for
        // three. The quick filters add 1 whatever size is given, and a job with only gap
        // correction adds 0.
        int delay;
    };
    const Case cases[] = {
        {KMV_COLOR_RGB, 1, 0, 3, 5, chips.data(), {"Regist24DefaultCIS"}, 2},
        {KMV_COLOR_RGB16, 1, 0, 3, 5, chips.data(), {"Regist48ArrayCIS"}, 2},
        {KMV_COLOR_RGB, 0, 0, 1, 0, nullptr, {"Regist24QuickCCD"}, 1},
        {KMV_COLOR_RGB16, 0, 0, 1, 9, nullptr, {"Regist48QuickCCD"}, 1},
        {KMV_COLOR_RGB, 0, 0, 2, 3, const_cast<int8_t*>(taps), {"Regist24ArrayCCD"}, 1},
        {KMV_COLOR_RGB16, 0, 0, 2, 3, const_cast<int8_t*>(taps), {"Regist48ArrayCCD"}, 1},
        {KMV_COLOR_GRAY, 1, 1, 2, 3, const_cast<int8_t*>(taps), {"CisGap24Normal"}, 0},
        {KMV_COLOR_RGB, 1, 2, 1, 0, nullptr, {"Regist24QuickCCD", "CisGap24NormalN"}, 1},
        {KMV_COLOR_RGB, 11, 2, 0, 0, nullptr, {"CisGap24QuickN"}, 0},
    };
    for (const Case& c : cases) {
        Init(64, c.code);
        // Taken after Init and before registration starts, so the difference checked below holds
        // just what StartCisInfoJob and Create add.
        const int before = KmvJob(job)->lineDelay;
        ASSERT_EQ(StartCisInfoJob(job, c.cisMode, c.gap, 0, 216, c.mode, c.size, c.table), job);
        Create();
        const std::vector<std::string> names = SlotNames(job);
        ASSERT_GE(names.size(), c.slots.size());
        // Only the leading slots are compared, since a job may have further ones behind them; the
        // size assertion above keeps the index in range.
        for (size_t i = 0; i < c.slots.size(); i++)
            EXPECT_EQ(names[i], c.slots[i]) << c.slots[0];
        EXPECT_EQ(KmvJob(job)->lineDelay - before, c.delay) << c.slots[0];
        End();
    }
    // Read once after the loop, so the entries may come from any of the cases; the check is only
    // that both kinds were written.
    const std::string log = ReadFile(dir + "/TimeInfo.txt");
    EXPECT_NE(log.find("->RegistSize"), std::string::npos);
    EXPECT_NE(log.find("->ChipInfo"), std::string::npos);
}

TEST_F(Regist, WideningGapLineIsEnlarged)
{
    Init(100);
    ASSERT_EQ(StartCisInfoJob(job, 1, 2, 0, 216, 0, 0, nullptr), job);
    Create();
    EXPECT_EQ(SlotNames(job).front(), "CisGap24NormalN");
    // A constant line makes the result independent of where pixels are inserted: whatever the
    // interpolation, the output must still be 300 bytes of 77.
    std::vector<uint8_t> line(300, 77);
    EXPECT_EQ(KMVCMS(job, line.data(), nullptr, 1, 0), 1);
    ASSERT_EQ(Captured(0).lines.size(), 1u);
    EXPECT_EQ(Captured(0).lines[0].data, line);
}

TEST_F(Regist, QuickCcdWeighsTheCentreRowTwice)
{
    Init(2);
    ASSERT_EQ(StartCisInfoJob(job, 0, 0, 0, 0, 1, 0, nullptr), job);
    // Three equal rows must come back unchanged, which shows that the weights add up to the
    // divisor.
    const auto flat = Filter<uint8_t>(Regist24QuickCCD, {Rgb<uint8_t>(2, 90, 90, 90), Rgb<uint8_t>(2, 90, 90, 90),
                                                         Rgb<uint8_t>(2, 90, 90, 90)});
    EXPECT_EQ(flat, Rgb<uint8_t>(2, 90, 90, 90));
    // R from rows 1 and 2, G from row 1, B from rows 0 and 1.
    const auto out = Filter<uint8_t>(Regist24QuickCCD, {Rgb<uint8_t>(2, 0, 10, 30), Rgb<uint8_t>(2, 30, 20, 60),
                                                        Rgb<uint8_t>(2, 90, 30, 90)});
    // R = (2 * 30 + 90) / 3 = 50 and B = (30 + 2 * 60) / 3 = 50, while G is the centre row's 20 as
    // it stands. Swapping the outer rows would give R = 20 and B = 70.
    EXPECT_EQ(out, Rgb<uint8_t>(2, 50, 20, 50));
    End();
    Init(2, KMV_COLOR_RGB16);
    ASSERT_EQ(StartCisInfoJob(job, 0, 0, 0, 0, 1, 0, nullptr), job);
    const auto wide = Filter<uint16_t>(Regist48QuickCCD, {Rgb<uint16_t>(2, 0, 10, 30), Rgb<uint16_t>(2, 30, 20, 60),
                                                          Rgb<uint16_t>(2, 90, 30, 90)});
    EXPECT_EQ(wide, Rgb<uint16_t>(2, 50, 20, 50));
}

TEST_F(Regist, ArrayCcdTapsAndClamping)
{
    Init(3);
    const int8_t identity[9] = {0, 64, 0, 0, 64, 0, 0, 64, 0};
    ASSERT_EQ(StartCisInfoJob(job, 0, 0, 0, 0, 2, 3, const_cast<int8_t*>(identity)), job);
    // The samples include 0 and 255, so the identity taps are also checked at both ends of the
    // range; the differing outer rows must have no influence.
    const std::vector<uint8_t> centre{1, 2, 3, 250, 128, 7, 0, 255, 9};
    EXPECT_EQ(Filter<uint8_t>(Regist24ArrayCCD, {Rgb<uint8_t>(3, 9, 9, 9), centre, Rgb<uint8_t>(3, 200, 1, 5)}), centre);

    // The taps of each channel add up to -16 + 96 - 16 = 64, so flat areas keep their level and
    // only differences between rows are amplified.
    const int8_t sharpen[9] = {-16, 96, -16, -16, 96, -16, -16, 96, -16};
    // Registration is started again on the same job without End, so the new taps must replace the
    // identity ones.
    ASSERT_EQ(StartCisInfoJob(job, 0, 0, 0, 0, 2, 3, const_cast<int8_t*>(sharpen)), job);
    // Pixel 0: bright between dark (clamped at 255); pixel 1: dark between bright (clamped at 0);
    // pixel 2: (-16*100 + 96*120 - 16*140) / 64 = 7680 / 64 = 120.
    const std::vector<uint8_t> above{0, 0, 0, 255, 255, 255, 100, 100, 100};
    const std::vector<uint8_t> mid{250, 250, 250, 5, 5, 5, 120, 120, 120};
    const std::vector<uint8_t> below{0, 0, 0, 255, 255, 255, 140, 140, 140};
    // Before clamping, pixel 0 is 96 * 250 / 64 = 375 and pixel 1 is (96 * 5 - 2 * 16 * 255) / 64
    // = -120.
    EXPECT_EQ(Filter<uint8_t>(Regist24ArrayCCD, {above, mid, below}),
              (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 120, 120, 120}));
    // The 16-bit twin on the same samples, limited to 0..65535.
    End();
    Init(3, KMV_COLOR_RGB16);
    ASSERT_EQ(StartCisInfoJob(job, 0, 0, 0, 0, 2, 3, const_cast<int8_t*>(sharpen)), job);
    // Values are widened without scaling, so the 375 that was cut to 255 in 8 bits now fits and
    // must appear in full, while -120 is still limited to 0.
    auto widen = [](const std::vector<uint8_t>& v) { return std::vector<uint16_t>(v.begin(), v.end()); };
    EXPECT_EQ(Filter<uint16_t>(Regist48ArrayCCD, {widen(above), widen(mid), widen(below)}),
              (std::vector<uint16_t>{375, 375, 375, 0, 0, 0, 120, 120, 120}));
}

TEST_F(Regist, DefaultCisRedOffsetAndChipSegments)
{
    // Chip joints at 116 and 332 (offset 100, width 216); chip 0 red offset 32 draws half
    // from the row above the centre; chip 1 keeps the centre.
    Init(400);
    std::vector<int16_t> chips(45, 0);
    // Offsets count 64 to a row, and positive ones reach towards earlier rows, so 32 is half a row
    // up and -64 a whole row down.
    chips[0] = 32;
    chips[3 + 2] = -64; // chip 1 blue: the row below
    ASSERT_EQ(StartCisInfoJob(job, 3, 0, 100, 216, 3, 5, chips.data()), job);
    Create();
    EXPECT_EQ(SlotNames(job).front(), "Regist24DefaultCIS");
    // Each channel climbs by its own step per row (R 10, 30, 50, 70, 90; G 100 to 104; B 200 to
    // 240), so an output value tells which rows it was made from.
    std::vector<std::vector<uint8_t>> rows;
    for (int r = 0; r < 5; r++)
        rows.push_back(Rgb<uint8_t>(400, static_cast<uint8_t>(10 + 20 * r), static_cast<uint8_t>(100 + r),
                                    static_cast<uint8_t>(200 + 10 * r)));
    const auto out = Filter<uint8_t>(Regist24DefaultCIS, rows);
    // The first and last pixel of each segment, so a joint that is off by one pixel shows up.
    for (int x : {0, 115, 116, 331, 332, 399}) {
        const int chip = x < 116 ? 0 : x < 332 ? 1 : 2;
        // Chip 0 red is (30 + 50) / 2 = 40 and the other chips keep row 2's 50. Blue is row 3's
        // 230 in chip 1 and row 2's 220 elsewhere; green has no offset and stays at 102.
        EXPECT_EQ(out[x * 3], chip == 0 ? (30 + 50) / 2 : 50) << x;
        EXPECT_EQ(out[x * 3 + 1], 102) << x;
        EXPECT_EQ(out[x * 3 + 2], chip == 1 ? 230 : 220) << x;
    }
}

// Random offsets per chip and a random window: each output is the tap sum of its chip
// segment (scipy's correlate1d over the rows at the centre), divided by 64.
TEST_F(Regist, CisFiltersMatchScipyPerChipSegment)
{
    if (!jomvptest::Available())
        GTEST_SKIP() << "python3-scipy is not installed";
    // The first segment is 216 - 100 = 116 pixels wide, so the joints fall at 116, 332 and 548,
    // and the line ends inside the fourth segment.
    const int width = 700, chipWidth = 216, offset = 100;
    std::mt19937 rng(7);
    std::vector<int16_t> chips(45, 0);
    // Offsets run from -150 to 150, past the 128 that already reaches the outermost row of a
    // five-row window, so the limits are exercised too.
    for (int i = 0; i < 45; i++)
        chips[i] = static_cast<int16_t>(static_cast<int>(rng() % 301) - 150);
    const std::vector<int16_t> original = chips;
    for (int wide = 0; wide < 2; wide++) {
        Init(width, wide ? KMV_COLOR_RGB16 : KMV_COLOR_RGB);
        // A fresh copy for each pass keeps both depths on the same offsets, whatever the call does
        // to the table it is given.
        std::vector<int16_t> table = original;
        ASSERT_EQ(StartCisInfoJob(job, 3, 0, offset, chipWidth, 3, 5, table.data()), job);
        Create();
        std::vector<uint8_t> input;
        std::vector<std::vector<uint8_t>> rows8;
        std::vector<std::vector<uint16_t>> rows16;
        for (int r = 0; r < 5; r++) {
            std::vector<uint8_t> row8(width * 3);
            std::vector<uint16_t> row16(width * 3);
            for (int i = 0; i < width * 3; i++) {
                // For the 8-bit pass the value is drawn below 256, so the cast to row8 loses
                // nothing.
                row16[i] = static_cast<uint16_t>(rng() % (wide ? 65536 : 256));
                row8[i] = static_cast<uint8_t>(row16[i]);
            }
            rows8.push_back(row8);
            rows16.push_back(row16);
        }
        for (int r = 0; r < 5; r++)
            for (int i = 0; i < width * 3; i++) {
                const int64_t v = wide ? rows16[r][i] : rows8[r][i];
                // Each sample is sent as four bytes, lowest first, to match the script's '<i4';
                // the loop order of row, pixel, channel matches its reshape(5, width, 3).
                for (int b = 0; b < 4; b++)
                    input.push_back(static_cast<uint8_t>(v >> (8 * b)));
            }
        // The taps are read back from the job, so this test covers how they are applied to each
        // segment, not how they are derived from the offsets.
        const RegistSetting* rec = KmvJob(job)->registRec;
        std::ostringstream taps;
        // Laid out as 15 chips by 3 channels by 5 rows, as the script reshapes them. The cast
        // keeps a char-sized tap from being printed as a character.
        for (int i = 0; i < 15 * 15; i++)
            taps << (i ? "," : "") << static_cast<int>(rec->taps[i]);
        std::ostringstream script;
        // The script rebuilds the joints itself: bounds become 0, 116, 332, 548, 700, and segment
        // s uses chip 100 / 216 + s = s. With five taps on five rows, element 2 of the correlation
        // is the full tap sum, so the 'nearest' edge mode has no effect on it.
        script << "w = np.fromfile(IN, dtype='<i4').reshape(5, " << width << ", 3).astype(np.int64)\n"
               << "taps = np.array([" << taps.str() << "]).reshape(15, 3, 5)\n"
               << "out = []\n"
               << "bounds = [0, " << chipWidth - offset % chipWidth << "]\n"
               << "while bounds[-1] < " << width << ": bounds.append(min(" << width << ", bounds[-1] + "
               << chipWidth << "))\n"
               << "for s in range(len(bounds) - 1):\n"
               << "    q = " << offset / chipWidth << " + s\n"
               << "    seg = w[:, bounds[s]:bounds[s + 1], :]\n"
               << "    for x in range(seg.shape[1]):\n"
               << "        for k in range(3):\n"
               << "            col = seg[:, x, k]\n"
               << "            out.append(int(ndi.correlate1d(col, taps[q, k], mode='nearest')[2]))\n"
               << "print(' '.join(map(str, out)))\n";
        const std::vector<int64_t> sums = jomvptest::Run(script.str(), input);
        // Stops here if the script returned too little, before the sums are used as expected
        // values for all 2100 samples.
        ASSERT_EQ(sums.size(), static_cast<size_t>(width) * 3);
        if (wide) {
            const auto out = Filter<uint16_t>(Regist48ArrayCIS, rows16);
            for (size_t i = 0; i < sums.size(); i++)
                ASSERT_EQ(out[i], sums[i] / 64) << i;
        } else {
            const auto out = Filter<uint8_t>(Regist24DefaultCIS, rows8);
            const auto div = Filter<uint8_t>(Regist24ArrayCIS, rows8);
            // Shift and division agree for sums of zero or more, for example 6463 gives 100 both
            // ways, and part only below zero, where -1 >> 6 is -1 but -1 / 64 is 0. The expected
            // values are not clamped, so the sums must stay within the sample range.
            for (size_t i = 0; i < sums.size(); i++) {
                ASSERT_EQ(out[i], sums[i] >> 6) << i;
                ASSERT_EQ(div[i], sums[i] / 64) << i;
            }
        }
        End();
    }
}

// A five-row window through KMVCMS: the first result leaves with line 3, computed on rows
// (1, 1, 1, 2, 3); the flush gives exactly the held lines, the last line repeated downwards.
TEST_F(Regist, FiveRowWindowThroughJobs)
{
    Init(1);
    std::vector<int16_t> chips(45, 0);
    chips[0] = 128; // red of chip 0 from row 0 only (taps 64, 0, 0, 0, 0)
    chips[2] = -128; // blue from row 4 only
    ASSERT_EQ(StartCisInfoJob(job, 3, 0, 0, 216, 3, 5, chips.data()), job);
    Create();
    // Red is ten times the line number and blue the number itself, so each output byte names the
    // input line it came from.
    auto line = [](int n) { return std::vector<uint8_t>{static_cast<uint8_t>(n * 10), 7, static_cast<uint8_t>(n)}; };
    for (int n = 1; n <= 4; n++) {
        std::vector<uint8_t> l = line(n);
        EXPECT_EQ(KMVCMS(job, l.data(), nullptr, 1, n - 1), 1);
    }
    // Lines 1, 2 are held; line 3 gives the result for line 1 (rows 1 1 1 2 3): R from row 0
    // = line 1, B from row 4 = line 3. Line 4 gives line 2 (rows 1 1 2 3 4).
    ASSERT_EQ(Captured(0).lines.size(), 2u);
    EXPECT_EQ(Captured(0).lines[0].data, (std::vector<uint8_t>{10, 7, 3}));
    EXPECT_EQ(Captured(0).lines[1].data, (std::vector<uint8_t>{10, 7, 4}));
    // Closing the job pushes out the two lines still held by the window's delay.
    CloseKMVCMS(0, job);
    // Flush: line 3 on rows (1 2 3 4 4), line 4 on rows (2 3 4 4 4).
    ASSERT_EQ(Captured(0).lines.size(), 4u);
    EXPECT_EQ(Captured(0).lines[2].data, (std::vector<uint8_t>{10, 7, 4}));
    EXPECT_EQ(Captured(0).lines[3].data, (std::vector<uint8_t>{20, 7, 4}));
}

TEST_F(Regist, OneLinePageComesOutOnce)
{
    Init(2);
    ASSERT_EQ(StartCisInfoJob(job, 0, 0, 0, 0, 1, 0, nullptr), job);
    Create();
    std::vector<uint8_t> l = Rgb<uint8_t>(2, 40, 50, 60);
    EXPECT_EQ(KMVCMS(job, l.data(), nullptr, 1, 0), 1);
    // A three-row window needs the next line before it can give a result, so nothing may leave
    // yet.
    EXPECT_TRUE(Captured(0).lines.empty());
    CloseKMVCMS(0, job);
    ASSERT_EQ(Captured(0).lines.size(), 1u);
    // The single line stands in for both missing neighbours, so red is (2 * 40 + 40) / 3 = 40 and
    // the line comes out unchanged.
    EXPECT_EQ(Captured(0).lines[0].data, l);
    // A second close must find nothing left to flush, or the page would gain a duplicate line.
    CloseKMVCMS(0, job);
    EXPECT_EQ(Captured(0).lines.size(), 1u);
}

TEST_F(Regist, OneRowWindowPassesEveryLineOnce)
{
    Init(1);
    // One tap of 64 per channel is a weight of one, so the filter copies the line.
    const int8_t taps[3] = {64, 64, 64};
    ASSERT_EQ(StartCisInfoJob(job, 0, 0, 0, 0, 2, 1, const_cast<int8_t*>(taps)), job);
    Create();
    for (int n = 0; n < 3; n++) {
        std::vector<uint8_t> l{static_cast<uint8_t>(n + 1), static_cast<uint8_t>(n + 2), static_cast<uint8_t>(n + 3)};
        EXPECT_EQ(KMVCMS(job, l.data(), nullptr, 1, n), 1);
    }
    // A one-row window has no delay and holds nothing back, so closing must not add a fourth line.
    CloseKMVCMS(0, job);
    ASSERT_EQ(Captured(0).lines.size(), 3u);
    for (int n = 0; n < 3; n++)
        EXPECT_EQ(Captured(0).lines[n].data[0], n + 1);
}

TEST_F(Regist, SwitchWithoutRegistrationReturnsTheEndSlot)
{
    Init(4);
    Create();
    // Without a StartCisInfoJob call there is no registration stage to switch, so the call has to
    // fall back to the job's end slot.
    EXPECT_EQ(UpdataCisInfoStatus(-3, job), KmvJob(job)->endSlot);
}

} // namespace
