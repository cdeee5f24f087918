// Pixel-to-line: the choice of the per-line function and what each writes.
#include "core_env.h"
#include "core/kmv_internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace jomvptest;

namespace {

// Checks the stage that moves one line of pixels to the output, either interleaved in outBuffer or
// split into one plane per channel. A test makes a job, and StartPixelToLine picks a function and
// puts it in slot 0, with its name in slotNames. Most of the checks then fill convLine or
// pixelLine with known bytes, call the function directly and compare the output with worked-out
// values. The input and the active range must be set before the function runs.
constexpr uint32_t kPlanar = 0x40;

class PixelToLine : public ::testing::Test {
protected:
    void SetUp() override { dir = FreshDir(); }
    void TearDown() override
    {
        // A test that ends its own job sets job back to -1, so that it isn't ended a second time
        // here.
        if (job >= 0)
            EndKMVCMS(job);
    }
    // A job whose conversion line is provided by the test (as a converter would).
    SourceInfo* Make(int colorI, int colorO, uint32_t method, int width = 8, const std::string& path = "")
    {
        HTSettings s = Settings(0, width, colorI, colorO, method);
        // HTPath is a bare pointer into this string, so the string is a member and outlives the
        // call.
        dataPath = path;
        s.HTPath = path.empty() ? nullptr : dataPath.c_str();
        job = InitKMVCMS(&s);
        if (job < 0)
            return nullptr;
        SourceInfo* info = KmvJob(job);
        // Eight bytes a pixel covers the widest layouts used here: four 8-bit channels take 4
        // bytes, three 16-bit ones take 6.
        const size_t size = static_cast<size_t>(std::max(width, 256)) * 8;
        info->convLine = static_cast<uint8_t*>(calloc(size, 1));
        return info;
    }
    // Installs the stage and runs its function on the current line.
    std::string InstallAndRun(SourceInfo* info)
    {
        const int r = StartPixelToLine(job);
        EXPECT_EQ(r, 1);
        // A slot function moves curSlot on by one when it is done. Starting from 0 lets the check
        // below see exactly one step.
        info->curSlot = 0;
        info->slotFn[0](job);
        EXPECT_EQ(info->curSlot, 1);
        return info->slotNames;
    }
    std::string dir;
    std::string dataPath;
    int job = -1;
};

// The code pair, the sample depth and the planar bits decide together. 2 to 2 and 2 to 10 share
// Color2Color when interleaved, but with kPlanar they part into Color2LineColor and
// Buffer2LineColor. Bits 0x10 and 0x20 select Line functions too.
TEST_F(PixelToLine, ChoiceByCodesAndLayout)
{
    struct Case {
        int in, out;
        uint32_t method;
        const char* name;
    };
    const Case cases[] = {
        {2, 2, 0, "Color2Color"},         {2, 10, 0, "Color2Color"},          {10, 2, 0, "Color2Color"},
        {2, 9, 0, "Buffer2Key"},          {2, 5, 0, "Buffer2CMYcm"},          {2, 6, 0, "Buffer2CMYKcm"},
        {2, 7, 0, "Buffer2CMYKcmy"},      {2, 4, 0, "Buffer2Color"},          {2, 8, 0, "Buffer2Color"},
        {2, 3, 0, "Buffer2Color"},        {2, 12, 0, "Buffer2Color16"},       {1, 11, 0, "Buffer2Color16"},
        {2, 2, kPlanar, "Color2LineColor"}, {12, 12, 0x10, "Color2LineColor16"}, {1, 9, 0x20, "Buffer2LineKey"},
        {2, 3, kPlanar, "Buffer2LineCMY"}, {2, 4, kPlanar, "Buffer2LineCMYK"}, {2, 5, kPlanar, "Buffer2LineCMYcm"},
        {2, 6, kPlanar, "Buffer2LineCMYKcm"}, {2, 7, kPlanar, "Buffer2LineCMYKcmy"},
        {2, 8, kPlanar, "Buffer2LineColor"}, {2, 10, kPlanar, "Buffer2LineColor"},
        {2, 12, kPlanar, "Buffer2LineColor16"}, {22, 4, kPlanar, "Buffer2LineCMYK"},
    };
    for (const Case& c : cases) {
        SourceInfo* info = Make(c.in, c.out, c.method);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(StartPixelToLine(job), 1);
        EXPECT_STREQ(info->slotNames, c.name) << c.in << "->" << c.out << " method " << c.method;
        EXPECT_EQ(EndKMVCMS(job), 2);
        job = -1;
    }
}

// The range includes both ends, so pixels 10 to 20 are written. Plane 2 at x 10 must be 10 + 80 =
// 90, while x 9 and x 21 keep the filler 0xEE.
TEST_F(PixelToLine, PlanarCmykSplitsChannelsOverTheActivePixels)
{
    SourceInfo* info = Make(2, 4, kPlanar, 30);
    for (int x = 0; x < 30; x++)
        for (int c = 0; c < 4; c++)
            info->convLine[x * 4 + c] = static_cast<uint8_t>(x + 40 * c);
    for (int c = 0; c < 4; c++)
        memset(info->outPlanes[c], 0xEE, 30);
    info->leftPixel = 10;
    info->rightPixel = 20;
    ASSERT_EQ(InstallAndRun(info), "Buffer2LineCMYK");
    for (int c = 0; c < 4; c++)
        for (int x = 0; x < 30; x++) {
            const int want = (x >= 10 && x <= 20) ? x + 40 * c : 0xEE;
            EXPECT_EQ(info->outPlanes[c][x], want) << "plane " << c << " x " << x;
        }
}

TEST_F(PixelToLine, PlanarKeyTakesTheFourthByte)
{
    SourceInfo* info = Make(1, 9, kPlanar, 4);
    const uint8_t conv[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    memcpy(info->convLine, conv, sizeof conv);
    ASSERT_EQ(InstallAndRun(info), "Buffer2LineKey");
    EXPECT_EQ(std::vector<uint8_t>(info->outPlanes[0], info->outPlanes[0] + 4), (std::vector<uint8_t>{4, 8, 12, 16}));
}

// With no table file, the dark and light ink each get half the value, rounded down: cyan 200 gives
// 100 and 100, yellow 7 gives 3 and 3. Black has no light partner and passes whole into plane 6.
TEST_F(PixelToLine, LightInkWithoutTableFileHalvesTheValue)
{
    SourceInfo* info = Make(2, 7, kPlanar, 2, dir + "/missing/");
    const uint8_t conv[] = {200, 50, 7, 99, 0, 255, 1, 3};
    memcpy(info->convLine, conv, sizeof conv);
    ASSERT_EQ(InstallAndRun(info), "Buffer2LineCMYKcmy");
    const uint8_t want[7][2] = {{100, 0}, {100, 0}, {25, 127}, {25, 127}, {3, 0}, {3, 0}, {99, 3}};
    for (int p = 0; p < 7; p++)
        for (int x = 0; x < 2; x++)
            EXPECT_EQ(info->outPlanes[p][x], want[p][x]) << "plane " << p;
}

TEST_F(PixelToLine, LightInkTableFileIsRead)
{
    // Entry v: dark cyan v, light cyan 255 - v, dark magenta v / 4, light magenta 1, yellow 2, 3.
    std::string table(2048, '\0');
    for (int v = 0; v < 256; v++) {
        table[v * 8 + 0] = static_cast<char>(v);
        table[v * 8 + 1] = static_cast<char>(255 - v);
        table[v * 8 + 2] = static_cast<char>(v / 4);
        table[v * 8 + 3] = 1;
        table[v * 8 + 4] = 2;
        table[v * 8 + 5] = 3;
    }
    const std::string base = dir + "/prefix";
    // The path is joined to the file name with no separator added, so its last part becomes the
    // start of the name.
    WriteFile(base + "L_cm257.LUT", table);
    SourceInfo* info = Make(2, 5, 0, 2, base);
    const uint8_t conv[] = {10, 40, 77, 0, 20, 80, 88, 0};
    memcpy(info->convLine, conv, sizeof conv);
    ASSERT_EQ(InstallAndRun(info), "Buffer2CMYcm");
    EXPECT_EQ(readresult, 2048);
    // Cyan 10 takes bytes 0 and 1 of entry 10 (10, 245); magenta 40 takes bytes 2 and 3 of entry
    // 40 (10, 1). Yellow 77 is copied straight, not read from the table, and the fourth converted
    // byte is dropped, so a pixel is 5 bytes.
    EXPECT_EQ(std::vector<uint8_t>(info->outBuffer, info->outBuffer + 10),
              (std::vector<uint8_t>{10, 245, 10, 1, 77, 20, 235, 20, 1, 88}));
}

// Sixteen bytes fill entries 0 and 1. Cyan 100 reads from offset 800 and must give 0, not the
// halved 50: a short file still counts as a table.
TEST_F(PixelToLine, ShortTableFileLeavesTheRestZero)
{
    const std::string base = dir + "/short";
    WriteFile(base + "L_cm257.LUT", std::string(16, '\x09'));
    SourceInfo* info = Make(2, 6, kPlanar, 2, base);
    const uint8_t conv[] = {1, 1, 5, 6, 100, 100, 7, 8};
    memcpy(info->convLine, conv, sizeof conv);
    ASSERT_EQ(InstallAndRun(info), "Buffer2LineCMYKcm");
    EXPECT_EQ(readresult, 16);
    EXPECT_EQ(info->outPlanes[0][0], 9);   // entry 1 from the file
    EXPECT_EQ(info->outPlanes[0][1], 0);   // entry 100 beyond it
    EXPECT_EQ(info->outPlanes[4][1], 7);   // yellow straight
    EXPECT_EQ(info->outPlanes[5][1], 8);   // black straight
}

TEST_F(PixelToLine, InterleavedCmyTakesThreeOfFourConvertedBytes)
{
    SourceInfo* info = Make(2, 3, 0, 3);
    const uint8_t conv[] = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99};
    memcpy(info->convLine, conv, sizeof conv);
    ASSERT_EQ(InstallAndRun(info), "Buffer2Color");
    EXPECT_EQ(std::vector<uint8_t>(info->outBuffer, info->outBuffer + 9),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The 16-bit converted pixels lie three samples apart, not four: pixel 1 holds 1001, 2001 and
// 3001. Values above 255 make a lost high byte show.
TEST_F(PixelToLine, PlanarSixteenBitOutputFromEightBitInputKeepsPlanesApart)
{
    SourceInfo* info = Make(2, 12, kPlanar, 4);
    uint16_t* conv = reinterpret_cast<uint16_t*>(info->convLine);
    for (int x = 0; x < 4; x++)
        for (int c = 0; c < 3; c++)
            conv[x * 3 + c] = static_cast<uint16_t>(1000 * (c + 1) + x);
    ASSERT_EQ(InstallAndRun(info), "Buffer2LineColor16");
    for (int c = 0; c < 3; c++)
        for (int x = 0; x < 4; x++) {
            uint16_t v;
            memcpy(&v, info->outPlanes[c] + 2 * x, 2);
            EXPECT_EQ(v, 1000 * (c + 1) + x) << "plane " << c << " x " << x;
        }
}

// With equal codes the source is pixelLine, three bytes a pixel. convLine is still all zero from
// calloc, so reading it instead would give 0, 0, 0.
TEST_F(PixelToLine, PlanarSameCodesReadTheInputLine)
{
    SourceInfo* info = Make(2, 2, kPlanar, 3);
    const uint8_t px[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    memcpy(info->pixelLine, px, sizeof px);
    ASSERT_EQ(InstallAndRun(info), "Color2LineColor");
    EXPECT_EQ(std::vector<uint8_t>(info->outPlanes[1], info->outPlanes[1] + 3), (std::vector<uint8_t>{2, 5, 8}));
}

} // namespace

namespace {

// Random converted pixels, every plane prefilled with its own marker.
void RandomConverted(SourceInfo* info, int width, int planes, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int i = 0; i < 4 * width; i++)
        info->convLine[i] = static_cast<uint8_t>(rng());
    for (int c = 0; c < planes; c++)
        memset(info->outPlanes[c], 0xE0 + c, width);
}

} // namespace

// The planar packers of straight channels over whole lines: every active range, long
// and short, at every start, gives plane c sample x = byte First + c of pixel x, and
// leaves the samples outside the range.
TEST_F(PixelToLine, StraightPlanarPackersOverEveryRange)
{
    struct Case {
        int in, out;
        const char* name;
        int first, planes;
    };
    const Case cases[] = {
        {2, 4, "Buffer2LineCMYK", 0, 4},
        {2, 3, "Buffer2LineCMY", 0, 3},
        {1, 9, "Buffer2LineKey", 3, 1},
    };
    constexpr int kWidth = 120;
    for (const Case& c : cases) {
        SourceInfo* info = Make(c.in, c.out, kPlanar, kWidth);
        ASSERT_NE(info, nullptr);
        ASSERT_EQ(StartPixelToLine(job), 1);
        ASSERT_STREQ(info->slotNames, c.name);
        std::mt19937 rng(11);
        for (int n = 0; n < 300; n++) {
            // The first 40 runs use long ranges, such as 0..119 at n = 0 and 19..100 at n = 39.
            // Later ones take a random start and an end between it and 119, so a range holds at
            // least one pixel and the modulus is never zero.
            const int left = n < 40 ? n % 20 : static_cast<int>(rng() % kWidth);
            const int right = n < 40 ? kWidth - 1 - n / 2 : left + static_cast<int>(rng() % (kWidth - left));
            RandomConverted(info, kWidth, c.planes, n);
            info->leftPixel = left;
            info->rightPixel = right;
            info->curSlot = 0;
            info->slotFn[0](job);
            ASSERT_EQ(info->curSlot, 1);
            for (int p = 0; p < c.planes; p++)
                for (int x = 0; x < kWidth; x++) {
                    const int want = (x >= left && x <= right) ? info->convLine[4 * x + c.first + p] : 0xE0 + p;
                    ASSERT_EQ(info->outPlanes[p][x], want)
                        << c.name << " plane " << p << " x " << x << " range " << left << ".." << right;
                }
        }
        EXPECT_EQ(EndKMVCMS(job), 2);
        job = -1;
    }
}
