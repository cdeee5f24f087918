// The 3D table record: header words, level records, weight records and the
// tetrahedral interpolators against lcms2's evaluation of the same table.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "color_test_util.h"
#include "lcms_oracle.h"

using namespace jomvptest;

namespace {

// The block goes back through std::free because LutTableInfo hands out one raw allocation holding
// the header, the records and the node data together. unique_ptr skips the deleter for null, so a
// refused table can be wrapped and tested like any other.
struct FreeTable {
    void operator()(LutTable* t) const { std::free(t); }
};
using TablePtr = std::unique_ptr<LutTable, FreeTable>;

// Tables lie back to back, tableBytes apart, from the address LutData gives. An index of 1 is
// valid only for a table built with the two-table argument set; otherwise it points past the
// block.
uint8_t* Data(LutTable* t, int which = 0) { return LutData(t) + which * t->tableBytes; }

// Copies b.size() bytes without checking them against tableBytes, so b must come from a grid with
// the same number of points as t.
void Fill(LutTable* t, const Bytes& b, int which = 0) { std::memcpy(Data(t, which), b.data(), b.size()); }

// Builds node data in which the four output bytes follow different curves and mix the axes
// differently, so a swapped channel or axis changes the result. The node order must match the desc
// argument of the table it is copied into.
Bytes SmoothTable(int g, bool descending)
{
    return Table3D(g, descending, [](int r, int gg, int b, uint8_t* o) {
        o[0] = static_cast<uint8_t>(255 - r);
        o[1] = static_cast<uint8_t>((gg * gg) / 255);
        o[2] = static_cast<uint8_t>(127 + 127 * std::sin(b / 40.0 + r / 90.0));
        // Division binds tighter than the exclusive or, so this is the average of the three inputs
        // with some bits flipped. The flips make the channel jump between neighbouring nodes
        // instead of rising evenly.
        o[3] = static_cast<uint8_t>((r + gg + b) / 3 ^ 0x55);
    });
}

} // namespace

TEST(LutTableInfo, HeaderWordsFor17And9PointGrids)
{
    struct Case {
        int g, two, tetra, desc;
        // Block size in 4-byte words: 1550 for the fixed part, then the weight records, then one
        // word per node and table. With step 16 there are 16 * 16 * 16 records of 6 bytes, or 6144
        // words; with step 32 there are 49152. A row with tetra 0 has no weight records.
        uint32_t step, shift, words;
    } cases[] = {
        {17, 1, 1, 0, 16, 4, 1550 + 6144 + 2 * 4913},
        {17, 0, 1, 1, 16, 4, 1550 + 6144 + 4913},
        {9, 0, 0, 1, 32, 5, 1550 + 729},
        {9, 1, 1, 0, 32, 5, 1550 + 49152 + 2 * 729},
    };
    for (const Case& c : cases) {
        TablePtr t(LutTableInfo(c.g, c.two, c.tetra, c.desc));
        ASSERT_TRUE(t);
        const uint32_t g = c.g;
        EXPECT_EQ(t->gridPoints, g);
        // Byte offsets from a cell's lowest node to its other corners. In the corner number, bit 4
        // moves along r, bit 2 along g and bit 1 along b. For 17 points, corner 5 is one step in r
        // and one in b: 4 * 289 + 4 = 1160.
        const uint32_t corners[7] = {4, 4 * g, 4 * g + 4, 4 * g * g, 4 * g * g + 4, 4 * g * (g + 1), 4 * g * (g + 1) + 4};
        for (int i = 1; i <= 7; ++i)
            EXPECT_EQ(LutCorner(t.get(), i), corners[i - 1]) << "corner " << i;
        EXPECT_EQ(t->tableBytes, 4 * g * g * g);
        EXPECT_EQ(t->gridStep, c.step);
        EXPECT_EQ(t->gridShift, c.shift);
        // Node data ends the block, so its offset is the total size less one or two tables. The
        // first row gives 4 * (1550 + 6144) = 30776 bytes.
        EXPECT_EQ(t->dataOffset, 4 * c.words - t->tableBytes * (c.two ? 2 : 1));
        // The last byte of the last table is inside the block (ASan checks it).
        Data(t.get(), c.two)[t->tableBytes - 1] = 1;
        EXPECT_EQ(t->imageBlack[0] | t->graphicBlack[0], 0);
    }
    EXPECT_EQ(TablePtr(LutTableInfo(17, 1, 1, 0))->dataOffset, 4u * (1550 + 6144));
    EXPECT_EQ(TablePtr(LutTableInfo(9, 0, 0, 1))->dataOffset, 6200u);
    // Refused grid sizes come back as null. Sixteen points leave 15 intervals, which do not divide
    // 256 into a whole step.
    EXPECT_FALSE(TablePtr(LutTableInfo(16, 0, 1, 0)));
    EXPECT_FALSE(TablePtr(LutTableInfo(0, 0, 1, 0)));
}

TEST(LutTableInfo, LevelRecordsInBothOrders)
{
    for (int desc = 0; desc < 2; ++desc) {
        TablePtr t(LutTableInfo(17, 0, 1, desc));
        for (int v = 0; v < 256; ++v) {
            // A descending table mirrors the level first; the upper four bits then select the cell
            // and the lower four the position inside it. Ascending level 200 gives cell 12 and
            // fraction 8.
            const uint32_t u = desc ? 255 - v : v, q = u >> 4, f = u & 15;
            const LutLevel& l = t->level[v];
            EXPECT_EQ(l.rBase, q * 4 * 289);
            EXPECT_EQ(l.gBase, q * 4 * 17);
            EXPECT_EQ(l.bBase, q * 4);
            // The start of the weight records, byte 6200, is added in the r part alone, so adding
            // the three parts gives a record's byte offset directly. With fraction 8 on each axis
            // that is 18488 + 768 + 48 = 19304, which is 6200 + 6 * 2184.
            EXPECT_EQ(l.rWeightPart, (f << 8) * 6 + 6200);
            EXPECT_EQ(l.gWeightPart, (f << 4) * 6);
            EXPECT_EQ(l.bWeightPart, f * 6);
        }
    }
    // The ascending level 255 sits in cell 15 at fraction 15/16.
    TablePtr a(LutTableInfo(17, 0, 1, 0));
    EXPECT_EQ(a->level[255].bBase, 15u * 4);
    EXPECT_EQ(a->level[255].bWeightPart, 15u * 6);
}

// Each weight is the absolute determinant of the vectors from the point to the
// other three vertices of its tetrahedron, shifted by 3 * gridShift - 7.
TEST(LutTableInfo, WeightRecordsAreTheBarycentricDeterminants)
{
    // 9, 17 and 33 points: the records kept for the process; 5: built in the table.
    for (int g : {9, 17, 33, 5}) {
        TablePtr t(LutTableInfo(g, 0, 1, 0));
        const int step = t->gridStep, shift = t->gridShift;
        auto vertex = [&](int corner, long v[3]) {
            v[0] = (corner & 4) ? step : 0, v[1] = (corner & 2) ? step : 0, v[2] = (corner & 1) ? step : 0;
        };
        for (int fr = 0; fr < step; ++fr)
            for (int fg = 0; fg < step; ++fg)
                for (int fb = 0; fb < step; ++fb) {
                    // Records are ordered with r slowest and b fastest, 6 bytes each, and each
                    // position in the cell has its own.
                    const TetraWeights* w = LutWeights(t.get(), 6200 + 6 * (fr * step * step + fg * step + fb));
                    // A total of 128 lets interpolation divide by a shift of 7, and even a lone
                    // full weight still fits in a byte.
                    ASSERT_EQ(w->w0 + w->wA + w->wB + w->w7, 128);
                    int expectA, expectB;
                    // The cases overlap when fractions are equal, so their order is part of the
                    // expected result. Corner A moves along the axis with the largest fraction and
                    // corner B adds the second largest. For fr = fg > fb the third case wins,
                    // giving 2 and 6 rather than 4 and 6.
                    if (fg >= fb && fb >= fr) expectA = 2, expectB = 3;
                    else if (fb >= fr && fr >= fg) expectA = 1, expectB = 5;
                    else if (fg >= fr && fr >= fb) expectA = 2, expectB = 6;
                    else if (fr >= fg && fg >= fb) expectA = 4, expectB = 6;
                    else if (fb >= fg && fg >= fr) expectA = 1, expectB = 3;
                    else expectA = 4, expectB = 5;
                    ASSERT_EQ(w->cornerA, expectA);
                    ASSERT_EQ(w->cornerB, expectB);
                    // The vertices must stand in the same order as the weights in got, because
                    // index i pairs them below.
                    const int verts[4] = {0, w->cornerA, w->cornerB, 7};
                    const uint8_t got[4] = {w->w0, w->wA, w->wB, w->w7};
                    for (int i = 0; i < 4; ++i) {
                        long m[3][3];
                        int row = 0;
                        for (int j = 0; j < 4; ++j) {
                            // A vertex's weight is the volume spanned by the point and the other
                            // three vertices, so its own row is left out.
                            if (j == i)
                                continue;
                            long v[3];
                            vertex(verts[j], v);
                            m[row][0] = v[0] - fr, m[row][1] = v[1] - fg, m[row][2] = v[2] - fb;
                            ++row;
                        }
                        const long det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                                         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                                         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
                        // The absolute value removes the sign that depends on vertex order. The
                        // shift scales the full volume, step cubed, to 128. With step 16 and
                        // fractions 12, 5, 2 the weights are 32, 56, 24 and 16.
                        ASSERT_EQ(got[i], std::labs(det) >> (3 * shift - 7)) << fr << "," << fg << "," << fb;
                    }
                    if (fr == fg && fg == fb) {
                        ASSERT_EQ(w->cornerA, 2);
                        ASSERT_EQ(w->wA + w->wB, 0);
                    }
                }
    }
}

// Tables built at once on several threads (the filter sets its page's jobs up
// so) get whole weight records, the same as a table built alone afterwards.
TEST(LutTableInfo, TablesBuiltAtOnceOnThreadsGetTheSameWeightRecords)
{
    for (int g : {17, 9, 33}) {
        constexpr int kThreads = 8;
        // Sized before the threads start, so each one writes its own element and the vector never
        // reallocates under them.
        std::vector<TablePtr> tables(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&tables, i, g] { tables[i].reset(LutTableInfo(g, i & 1, 1, i & 2)); });
        // All threads must be joined before the tables are read and before the comparison table is
        // built.
        for (std::thread& t : threads)
            t.join();
        TablePtr alone(LutTableInfo(g, 0, 1, 0));
        ASSERT_TRUE(alone);
        const size_t step = alone->gridStep;
        // Only the weight records are compared, since the threads vary the table count and the
        // direction, which change other parts of the block. For 17 points this is 24576 bytes.
        const size_t bytes = 6 * step * step * step;
        for (const TablePtr& t : tables) {
            ASSERT_TRUE(t);
            EXPECT_EQ(0, std::memcmp(reinterpret_cast<const uint8_t*>(t.get()) + 6200,
                                     reinterpret_cast<const uint8_t*>(alone.get()) + 6200, bytes))
                << g << " points";
        }
    }
}

TEST(TriRGB2CMYK8, ExactAtNodesAndTheFloorOfLcmsElsewhere)
{
    std::mt19937 rng(7);
    for (int g : {9, 17})
        for (int desc = 0; desc < 2; ++desc) {
            TablePtr t(LutTableInfo(g, 0, 1, desc));
            const Bytes nodes = SmoothTable(g, desc);
            Fill(t.get(), nodes);
            // Grid nodes (level 255 - t*step or t*step, within 0..254 so no shortcut applies).
            Bytes in, expect;
            for (int i = 0; i < g; ++i)
                for (int j = 0; j < g; ++j)
                    for (int k = 0; k < g; k += 3) {
                        const int lv[3] = {NodeLevel(i, g, desc), NodeLevel(j, g, desc), NodeLevel(k, g, desc)};
                        const int step = 256 / (g - 1);
                        // The last node stands at (g - 1) * step = 256, one past the largest byte.
                        if (!desc && (i == g - 1 || j == g - 1 || k == g - 1))
                            continue; // level 256 is not an input
                        // Descending, the last node would need level 255 - 256 = -1, so it is left
                        // out too.
                        if (desc && (i * step > 255 || j * step > 255 || k * step > 255))
                            continue;
                        const int s = lv[0] + lv[1] + lv[2];
                        // Sums of 0 and 765 occur only for pure black and pure white, which are
                        // answered without the node data.
                        if (s == 0 || s == 765)
                            continue;
                        in.insert(in.end(), {uint8_t(lv[0]), uint8_t(lv[1]), uint8_t(lv[2])});
                        const uint8_t* n = &nodes[4 * ((i * g + j) * g + k)];
                        expect.insert(expect.end(), n, n + 4);
                    }
            Bytes out(expect.size());
            // At a node all three fractions are 0, so the first weight is 128 and the stored bytes
            // must come back unchanged.
            TriRGB2CMYK8(t.get(), in.data(), out.data(), static_cast<int>(in.size() / 3));
            ASSERT_EQ(out, expect) << "grid " << g << " desc " << desc;

            // Anywhere else: the floor of lcms2's value.
            const LcmsTetra lcms(nodes.data(), g);
            Bytes rnd(3 * 4000);
            for (auto& b : rnd)
                b = static_cast<uint8_t>(rng());
            Bytes o(4 * 4000);
            TriRGB2CMYK8(t.get(), rnd.data(), o.data(), 4000);
            for (int x = 0; x < 4000; ++x) {
                const int r = rnd[3 * x], gg = rnd[3 * x + 1], b = rnd[3 * x + 2];
                if (r + gg + b == 0 || r + gg + b == 765)
                    continue;
                const std::array<int, 4> e = lcms.Truncated(r, gg, b, desc);
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(o[4 * x + c], e[c]) << "grid " << g << " desc " << desc << " pixel " << r << ","
                                                  << gg << "," << b << " c" << c;
            }
        }
}

TEST(TriRGB2CMYK8, WhiteBlackAndTheRepeatCache)
{
    TablePtr t(LutTableInfo(17, 0, 1, 0));
    const Bytes nodes = SmoothTable(17, false);
    Fill(t.get(), nodes);
    const uint8_t black[4] = {9, 8, 7, 6};
    std::memcpy(t->imageBlack, black, 4);
    // The grey 17, 17, 17 returns after a white pixel, so a remembered result must survive the
    // shortcut or be computed again to the same value.
    const Bytes in = {255, 255, 255, 0, 0, 0, 17, 17, 17, 255, 255, 255, 17, 17, 17, 255, 255, 254};
    // The 0xAA fill keeps unwritten bytes from passing as the zeros expected for white.
    Bytes out(4 * 6, 0xAA);
    TriRGB2CMYK8(t.get(), in.data(), out.data(), 6);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes(4, 0));
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 8), Bytes(black, black + 4));
    EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 12), Bytes(out.begin() + 16, out.begin() + 20));
    EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 16), Bytes(4, 0));
    // (255, 255, 254): between nodes 15 and 16, not node 16 itself.
    const std::array<int, 4> e = LcmsTetra(nodes.data(), 17).Truncated(255, 255, 254, false);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(out[20 + c], e[c]) << c;
    // The node at r 16, g 16, b 15. Level 255 has cell 15 and fraction 15, so it must not be
    // rounded up to node 16.
    const uint8_t* node16 = &nodes[4 * ((16 * 17 + 16) * 17 + 15)];
    EXPECT_NE(Bytes(out.begin() + 20, out.end()), Bytes(node16, node16 + 4));
}

TEST(TriRGB2RGB8, InPlaceMatchesSeparateAndShortcuts)
{
    TablePtr t(LutTableInfo(17, 0, 1, 1));
    const Bytes nodes = SmoothTable(17, true);
    Fill(t.get(), nodes);
    // Set to 77 to show that this routine ignores imageBlack: black must still come out as 0, 0,
    // 0.
    std::memset(t->imageBlack, 77, 4);
    Bytes in(3 * 300);
    std::mt19937 rng(3);
    for (auto& b : in)
        b = static_cast<uint8_t>(rng());
    in[0] = in[1] = in[2] = 255;
    in[3] = in[4] = in[5] = 0;
    Bytes sep(in.size());
    TriRGB2RGB8(t.get(), in.data(), sep.data(), 300);
    Bytes inplace = in;
    // Input and output share one buffer, so each pixel must be read in full before its result is
    // stored.
    TriRGB2RGB8(t.get(), inplace.data(), inplace.data(), 300);
    EXPECT_EQ(sep, inplace);
    EXPECT_EQ(Bytes(sep.begin(), sep.begin() + 6), Bytes({255, 255, 255, 0, 0, 0}));
    // Three channels of the entry, each the floor of lcms2's value.
    const LcmsTetra lcms(nodes.data(), 17);
    for (int x = 2; x < 300; ++x) {
        const int r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
        const std::array<int, 4> e = lcms.Truncated(r, g, b, true);
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(sep[3 * x + c], e[c]) << r << "," << g << "," << b << " c" << c;
    }
}

// Weights total 128, so twice the weighted sum is 256 times the interpolated value and keeps the
// fraction that the 8-bit routines drop.
TEST(TriRGB2RGB16, TwiceTheWeightedSumOfTheHighBytesMatchesLcms)
{
    for (int desc = 0; desc < 2; ++desc) {
        TablePtr t(LutTableInfo(17, 0, 1, desc));
        const Bytes nodes = SmoothTable(17, desc);
        Fill(t.get(), nodes);
        const LcmsTetra lcms(nodes.data(), 17);
        std::mt19937 rng(11);
        std::vector<uint16_t> in(3 * 2000), out(3 * 2000);
        for (auto& v : in)
            v = static_cast<uint16_t>(rng());
        TriRGB2RGB16(t.get(), in.data(), out.data(), 2000);
        for (int x = 0; x < 2000; ++x) {
            // Low bytes play no part in the lookup, so the reference is asked with the high bytes
            // alone.
            const int r = in[3 * x] >> 8, g = in[3 * x + 1] >> 8, b = in[3 * x + 2] >> 8;
            if (r + g + b == 0 || r + g + b == 765)
                continue;
            // 256 times the exact value is a whole number.
            const std::array<double, 4> v = lcms.At(r, g, b, desc);
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(out[3 * x + c], std::lround(v[c] * 256)) << r << "," << g << "," << b << " c" << c;
        }
    }
}

TEST(TriRGB2RGB16, HighBytesInTwiceTheSumOut)
{
    TablePtr t(LutTableInfo(17, 0, 1, 0));
    // Every node holds the same entry, so the result does not depend on the position in the cell
    // and the scaling can be checked by hand.
    const Bytes nodes = Table3D(17, false, [](int, int, int, uint8_t* o) { o[0] = 255, o[1] = 100, o[2] = 1, o[3] = 0; });
    Fill(t.get(), nodes);
    const uint16_t in[12] = {65535, 65535, 65535, 0, 0, 0, 0x4000, 0x40FF, 0x4080, 0xFFFF, 0xFFFF, 0xFF00};
    uint16_t out[12] = {};
    TriRGB2RGB16(t.get(), in, out, 4);
    // Interpolation reaches at most 255 * 256 = 65280, so 65535 can only come from the white
    // shortcut.
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[3] + out[4] + out[5], 0);
    EXPECT_EQ(out[6], 65280); // entry 255 gives 255 * 256
    EXPECT_EQ(out[7], 100 * 256);
    EXPECT_EQ(out[8], 256);
    EXPECT_EQ(out[9], 65535) << "the high bytes decide white";
}
