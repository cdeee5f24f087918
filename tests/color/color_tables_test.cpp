// Built-in colour tables: every given value and the stated properties.
#include <gtest/gtest.h>

#include "kmv_color.h"

namespace {

// Compares the built-in colour tables with literal values and with rules that hold across whole
// tables. A curve has 256 entries but only 17 given values, so Index turns a point number into a
// table position, and further loops check the order of the entries in between. The 3D table is
// checked node by node against a formula. The tests only read the tables, so their order does not
// matter.
struct Curve {
    const char* name;
    const uint8_t* table;
    int given[17];
};

// Points lie 16 entries apart, so point 15 is entry 240. Point 16 would be entry 256, past the
// end, and is moved to 255.
int Index(int i) { return i < 16 ? 16 * i : 255; }

} // namespace

TEST(ColorTables, TonerAndGraySaveCurvesHoldEveryGivenPointAndRise)
{
    const Curve curves[] = {
        {"TONERSAVELIGHT", TONERSAVELIGHT, {39, 55, 71, 86, 100, 115, 129, 143, 156, 169, 181, 193, 205, 218, 230, 243, 255}},
        {"TONERSAVELIGHTER", TONERSAVELIGHTER, {57, 77, 95, 113, 129, 144, 159, 173, 187, 195, 203, 212, 220, 228, 237, 246, 255}},
        {"TONERSAVELIGHTEST", TONERSAVELIGHTEST, {93, 111, 128, 143, 158, 172, 186, 199, 211, 217, 222, 227, 232, 238, 243, 249, 255}},
        {"GRAYSAVELIGHT", GRAYSAVELIGHT, {68, 88, 103, 116, 129, 141, 153, 164, 175, 186, 196, 207, 217, 227, 236, 246, 255}},
        {"GRAYSAVELIGHTER", GRAYSAVELIGHTER, {90, 121, 137, 150, 161, 171, 181, 190, 198, 206, 214, 222, 229, 236, 243, 249, 255}},
        {"GRAYSAVELIGHTEST", GRAYSAVELIGHTEST, {140, 178, 190, 199, 206, 212, 218, 223, 227, 232, 235, 239, 243, 246, 249, 252, 255}},
    };
    for (const Curve& c : curves) {
        for (int i = 0; i < 17; ++i)
            EXPECT_EQ(c.table[Index(i)], c.given[i]) << c.name << " at " << Index(i);
        for (int i = 1; i < 256; ++i)
            ASSERT_GE(c.table[i], c.table[i - 1]) << c.name << " at " << i;
        // Between two given points the curve stays within their values.
        for (int i = 0; i < 16; ++i)
            for (int x = Index(i); x <= Index(i + 1); ++x) {
                ASSERT_GE(c.table[x], c.given[i]);
                ASSERT_LE(c.table[x], c.given[i + 1]);
            }
    }
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(TONERGRAY[i], i);
}

TEST(ColorTables, UcrKCurveFallsFromAFlatStart)
{
    const int given[17] = {255, 255, 251, 233, 215, 196, 176, 155, 136, 117, 101, 86, 73, 60, 45, 25, 0};
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(ucrKCurve[Index(i)], given[i]) << Index(i);
    // The given points at 16 and 32 (255 and 251) do not show where the fall starts, so the edge
    // between 28 and 29 is pinned here.
    for (int i = 0; i <= 28; ++i)
        EXPECT_EQ(ucrKCurve[i], 255) << i;
    EXPECT_LT(ucrKCurve[29], 255);
    for (int i = 1; i < 256; ++i)
        ASSERT_LE(ucrKCurve[i], ucrKCurve[i - 1]) << i;
}

TEST(ColorTables, Solvane3DTableIsTheDescendingRgbIdentity)
{
    ASSERT_EQ(sizeof(Solvane3DTable), 14739u);
    // Node 0 is 255, node 1 is 239 and node 15 is 15; 16 * 16 exceeds 255, so node 16 is 0.
    auto level = [](int t) { return 16 * t > 255 ? 0 : 255 - 16 * t; };
    for (int i = 0; i < 17; ++i)
        for (int j = 0; j < 17; ++j)
            for (int k = 0; k < 17; ++k) {
                const uint8_t* n = Solvane3DTable + 3 * ((i * 17 + j) * 17 + k);
                ASSERT_EQ(n[0], level(i));
                ASSERT_EQ(n[1], level(j));
                ASSERT_EQ(n[2], level(k));
            }
    // The first node is white, so the file rule reads such a table as descending.
    EXPECT_GT(Solvane3DTable[0] + Solvane3DTable[1] + Solvane3DTable[2], 128);
}
