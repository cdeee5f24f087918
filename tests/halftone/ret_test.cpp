// RET edge smoothing: its table from the listed neighbourhoods, and the stage on one-byte
// one-bit halftone lines (dots placed by a fixed-threshold dither: samples from 128 print),
// through the chain as a host drives it: held first line, flush, planes, switch.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "halftone_env.h"

using namespace jomvptest;

namespace {

int Index(const std::string& rows) // "top/mid/bot", each three of 0 and 1
{
    int index = 0;
    for (char ch : rows)
        if (ch == '0' || ch == '1')
            index = 2 * index + (ch == '1');
    return index;
}

// The listed neighbourhoods with a dot in the centre that do not give 255.
const std::map<std::string, int>& Listed()
{
    static const std::map<std::string, int> listed = [] {
        std::map<std::string, int> m;
        for (const char* r : {"000/010/011", "000/010/110", "000/011/001", "000/110/100", "001/011/000", "011/010/000",
                              "100/110/000", "110/010/000"})
            m[r] = 0;
        for (const char* r : {"000/011/011", "000/011/110", "000/011/111", "001/011/001", "001/011/011", "011/011/000",
                              "011/011/001", "011/011/101", "011/111/101", "100/011/111", "101/011/011", "101/111/011",
                              "110/011/000", "110/011/111", "111/011/000", "111/011/100", "111/011/110"})
            m[r] = 63;
        for (const char* r : {"000/010/111", "101/111/111", "111/010/000", "111/011/111", "111/110/111", "111/111/101"})
            m[r] = 126;
        for (const char* r : {"000/110/110", "000/110/111", "001/110/111", "010/110/100", "011/110/111", "100/110/010",
                              "100/110/100", "100/110/110", "101/110/110", "101/111/110", "110/110/000", "110/110/100",
                              "110/110/101", "110/111/101", "111/110/000", "111/110/001", "111/110/011"})
            m[r] = 252;
        return m;
    }();
    return listed;
}

TEST(RetTable, CentreRuleAndTheListedNeighbourhoods)
{
    ASSERT_EQ(Listed().size(), 48u);
    std::map<int, int> special;
    for (const auto& [rows, value] : Listed())
        special[Index(rows)] = value;
    for (int i = 0; i < 512; ++i) {
        const int want = (i & 16) == 0 ? 0 : (special.count(i) ? special[i] : 255);
        EXPECT_EQ(RETfilter4x[i], want) << i;
    }
}

JobSpec RetSpec(int colour, int format, int width, int bits = 1)
{
    JobSpec s;
    s.colorIn = s.colorOut = colour;
    s.levels = 2;
    s.format = format;
    s.qualityX = bits;
    s.method = 0x820; // ordered dither, one byte per pixel
    s.mediaI = 5;     // with these three: a fixed threshold of 128
    s.mediaO = 0;
    s.qualityY = 128;
    s.width = width;
    return s;
}

// A line of samples from dots written as '0' and '1'.
std::vector<uint8_t> Dots(const std::string& row)
{
    std::vector<uint8_t> v;
    for (char ch : row)
        v.push_back(ch == '1' ? 200 : 10);
    return v;
}

std::vector<uint8_t> PlaneOf(const Job& job, const std::vector<uint8_t>& line, int plane)
{
    const int stride = job.ht()->planeStride;
    return std::vector<uint8_t>(line.begin() + plane * stride, line.begin() + (plane + 1) * stride);
}

TEST(Ret, InstalledForOneBitBytesOnly)
{
    Job job;
    MakeJob(job, RetSpec(KMV_COLOR_KEY, 0, 8));
    ASSERT_GE(job.created, 0);
    ASSERT_NE(job.info()->retRec, nullptr);
    const std::vector<std::string> names = SlotNames(job.handle);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[names.size() - 2], "RETFirstLoop");
    EXPECT_EQ(names[names.size() - 3], "OrderDither");
    EXPECT_EQ(job.info()->lineDelay, 1);
    EXPECT_EQ(job.info()->retRec->width, 8);
    EXPECT_EQ(job.info()->retRec->started, 0);
    job.End();
    // Two bits a pixel, or packed bits: no stage.
    for (const JobSpec& s : {RetSpec(KMV_COLOR_KEY, 0, 8, 2), [] {
             JobSpec p = RetSpec(KMV_COLOR_KEY, 0, 8);
             p.method = 0x20;
             return p;
         }()}) {
        MakeJob(job, s);
        ASSERT_GE(job.created, 0);
        EXPECT_EQ(job.info()->retRec, nullptr);
        EXPECT_EQ(job.info()->lineDelay, 0);
        EXPECT_EQ(UpdataRETStatus(-3, job.handle), job.info()->endSlot);
        EXPECT_EQ(EndRET(job.handle), 0);
        job.End();
    }
}

struct Case {
    const char* rows; // top/mid/bot of a three-pixel neighbourhood
    int centre;
};

TEST(Ret, SmoothsTheMiddleLineOfThree)
{
    const Case cases[] = {{"000/010/000", 255}, {"000/010/011", 0}, {"000/011/011", 63}, {"000/110/110", 252},
                          {"011/011/011", 255}, {"000/010/111", 126}, {"000/000/000", 0}, {"111/111/111", 255}};
    for (const Case& c : cases) {
        const std::string rows = c.rows;
        Job job;
        MakeJob(job, RetSpec(KMV_COLOR_KEY, 0, 3));
        ASSERT_GE(job.created, 0);
        job.Push(Dots(rows.substr(0, 3)), 0);
        EXPECT_TRUE(Lines(0).empty()) << "the first line is held";
        job.Push(Dots(rows.substr(4, 3)), 1);
        job.Push(Dots(rows.substr(8, 3)), 2);
        ASSERT_EQ(Lines(0).size(), 2u);
        const std::vector<uint8_t>& out = Lines(0)[1].data;
        EXPECT_EQ(out[1], c.centre) << c.rows;
        // The edge bytes are the negation of the dot bytes (1 gives 255).
        EXPECT_EQ(out[0], rows[4] == '1' ? 255 : 0) << c.rows;
        EXPECT_EQ(out[2], rows[6] == '1' ? 255 : 0) << c.rows;
        // The first line was smoothed with itself above: top/top/mid.
        const std::string first = rows.substr(0, 3) + "/" + rows.substr(0, 3) + "/" + rows.substr(4, 3);
        EXPECT_EQ(Lines(0)[0].data[1], RETfilter4x[Index(first)]) << c.rows;
        // The flush lets the last line out with itself below: mid/bot/bot.
        job.End();
        ASSERT_EQ(Lines(0).size(), 3u);
        const std::string last = rows.substr(4, 3) + "/" + rows.substr(8, 3) + "/" + rows.substr(8, 3);
        EXPECT_EQ(Lines(0)[2].data[1], RETfilter4x[Index(last)]) << c.rows;
    }
}

TEST(Ret, WideLinesFollowTheNeighbourhoodRule)
{
    constexpr int kWidth = 101;
    std::vector<std::string> rows(4, std::string(kWidth, '0'));
    uint32_t seed = 77;
    for (auto& r : rows)
        for (char& ch : r) {
            seed = seed * 1103515245u + 12345u;
            ch = (seed >> 16) % 3 == 0 ? '0' : '1';
        }
    Job job;
    MakeJob(job, RetSpec(KMV_COLOR_KEY, 0, kWidth));
    ASSERT_GE(job.created, 0);
    for (int y = 0; y < 4; ++y)
        job.Push(Dots(rows[y]), y);
    job.End();
    ASSERT_EQ(Lines(0).size(), 4u);
    for (int y = 0; y < 4; ++y) {
        const std::string& top = rows[y == 0 ? 0 : y - 1];
        const std::string& mid = rows[y];
        const std::string& bot = rows[y == 3 ? 3 : y + 1];
        EXPECT_EQ(Lines(0)[y].data[0], mid[0] == '1' ? 255 : 0);
        EXPECT_EQ(Lines(0)[y].data[kWidth - 1], mid[kWidth - 1] == '1' ? 255 : 0);
        for (int x = 1; x < kWidth - 1; ++x) {
            const std::string n = top.substr(x - 1, 3) + "/" + mid.substr(x - 1, 3) + "/" + bot.substr(x - 1, 3);
            const auto listed = Listed().find(n);
            const int want = mid[x] == '0' ? 0 : (listed != Listed().end() ? listed->second : 255);
            ASSERT_EQ(Lines(0)[y].data[x], want) << y << " " << x << " " << n;
        }
    }
}

TEST(Ret, OneLinePageLeavesAtTheFlushSmoothedWithItself)
{
    Job job;
    MakeJob(job, RetSpec(KMV_COLOR_KEY, 0, 4));
    ASSERT_GE(job.created, 0);
    job.Push(Dots("0110"), 0);
    EXPECT_TRUE(Lines(0).empty());
    job.End();
    ASSERT_EQ(Lines(0).size(), 1u);
    // 011/011/011 and 110/110/110 are straight edges: 255 (with white above they would be
    // 63 and 252).
    EXPECT_EQ(Lines(0)[0].data, (std::vector<uint8_t>{0, 255, 255, 0}));
}

TEST(Ret, ASecondFlushWithoutANewLineEmitsNothing)
{
    Job job;
    MakeJob(job, RetSpec(KMV_COLOR_KEY, 0, 5));
    ASSERT_GE(job.created, 0);
    // Nor does a flush before the first line.
    CloseKMVCMS(0, job.handle);
    EXPECT_TRUE(Lines(0).empty());
    job.Push(Dots("01110"), 0);
    job.Push(Dots("01110"), 1);
    ASSERT_EQ(Lines(0).size(), 1u);
    CloseKMVCMS(0, job.handle);
    EXPECT_EQ(Lines(0).size(), 2u);
    CloseKMVCMS(0, job.handle);
    EXPECT_EQ(Lines(0).size(), 2u);
    // A new page after the flush starts held again.
    job.Push(Dots("11111"), 2);
    EXPECT_EQ(Lines(0).size(), 2u);
    job.End();
    ASSERT_EQ(Lines(0).size(), 3u);
    EXPECT_EQ(Lines(0)[2].data, (std::vector<uint8_t>(5, 255)));
}

TEST(Ret, SmoothsEachPlaneWhereTheHalftonePutIt)
{
    // A gray job on four planes is plane 3; on seven planes it is plane 6.
    for (int format : {2, 1}) {
        Job job;
        MakeJob(job, RetSpec(KMV_COLOR_KEY, format, 3));
        ASSERT_GE(job.created, 0);
        const int plane = job.ht()->firstPlane[0];
        EXPECT_EQ(plane, format == 2 ? 3 : 6);
        job.Push(Dots("000"), 0);
        job.Push(Dots("011"), 1);
        job.Push(Dots("011"), 2);
        ASSERT_EQ(Lines(0).size(), 2u);
        EXPECT_EQ(PlaneOf(job, Lines(0)[1].data, plane), (std::vector<uint8_t>{0, 63, 255}));
        for (int p = 0; p < job.ht()->planes; ++p) {
            if (p != plane) {
                EXPECT_EQ(PlaneOf(job, Lines(0)[1].data, p), std::vector<uint8_t>(3, 0)) << format << " " << p;
            }
        }
        job.End();
    }
    // CMYK: every channel in its own plane.
    Job job;
    JobSpec s = RetSpec(KMV_COLOR_CMYK, 2, 3);
    s.levels = 2222;
    MakeJob(job, s);
    ASSERT_GE(job.created, 0);
    // Channel c has its dot pattern 000/010/011 (c even) or 000/011/011 (c odd).
    auto line = [](const char* even, const char* odd) {
        std::vector<uint8_t> v;
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 4; ++c)
                v.push_back(((c % 2 ? odd : even)[x]) == '1' ? 255 : 0); // full ink always prints, white never
        return v;
    };
    job.Push(line("000", "000"), 0);
    job.Push(line("010", "011"), 1);
    job.Push(line("011", "011"), 2);
    ASSERT_EQ(Lines(0).size(), 2u);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(PlaneOf(job, Lines(0)[1].data, c), c % 2 ? (std::vector<uint8_t>{0, 63, 255}) : (std::vector<uint8_t>{0, 0, 0}))
            << c;
    job.End();
}

TEST(Ret, SwitchAndEdges)
{
    Job job;
    MakeJob(job, RetSpec(KMV_COLOR_KEY, 0, 1));
    ASSERT_GE(job.created, 0);
    SourceInfo* info = job.info();
    const int slot = info->retRec->slot;
    EXPECT_EQ(UpdataRETStatus(-2, job.handle), slot);
    EXPECT_EQ(info->slotFn[slot], RETMiddleLoop);
    EXPECT_EQ(UpdataRETStatus(0, job.handle), slot); // 0 is a flush too
    EXPECT_EQ(info->slotFn[slot], RETLastLoop);
    EXPECT_EQ(UpdataRETStatus(-1, job.handle), slot);
    EXPECT_EQ(info->slotFn[slot], RETFirstLoop);
    // Width 1: only the edge rule.
    job.Push(Dots("1"), 0);
    job.Push(Dots("0"), 1);
    job.End();
    ASSERT_EQ(Lines(0).size(), 2u);
    EXPECT_EQ(Lines(0)[0].data, std::vector<uint8_t>{255});
    EXPECT_EQ(Lines(0)[1].data, std::vector<uint8_t>{0});
    EXPECT_EQ(UpdataRETStatus(-1, 7777), 0);
    EXPECT_EQ(EndRET(7777), 0);
}

TEST(Ret, RETechWritesOnlyWhatItIsGiven)
{
    Job job;
    MakeJob(job, RetSpec(KMV_COLOR_KEY, 0, 4));
    ASSERT_GE(job.created, 0);
    job.Push(Dots("0110"), 0);
    // The first-line loop put the held line into rows 1 and 2; row 0 is still white:
    // 000/011/011 gives 63, 000/110/110 252. Channel 0 goes to out.
    std::vector<uint8_t> out(16, 0xA5);
    EXPECT_EQ(RETech(4, 1, out.data(), job.handle), 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0, 63, 252, 0}));
    EXPECT_EQ(out[4], 0xA5);
    // Width 0 writes nothing; a width or channel count beyond the record reads no further.
    std::fill(out.begin(), out.end(), 0xA5);
    EXPECT_EQ(RETech(0, 1, out.data(), job.handle), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0xA5));
    EXPECT_EQ(RETech(16, 4, out.data(), job.handle), 0);
    EXPECT_EQ(out[4], 0xA5);
    EXPECT_EQ(RETech(4, 1, nullptr, job.handle), 0);
    job.End();
}

} // namespace
