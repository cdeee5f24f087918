// Crop primitives and auto-crop, called as a scanner host calls them on its
// prescan. Expected values are worked out by hand from the fixtures' geometry.
#include "kmv_analysis.h"
#include "scan_images.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

using jomvptest::Image;

namespace {

// Follows a prescan through the crop steps: gray histogram, threshold, binary work image, contour
// following, edge search, splitting into regions, and drawing of the outlines. Work images hold 0
// for object and 255 for background, and the contour follower leaves its marks in them, so a later
// search on the same buffer depends on earlier ones. Rectangles include their right and bottom
// pixels, while regions carry a width and height. Outputs are often filled with odd values first,
// as Garbage does with -5, so that a bin or field that was not written shows up.
std::array<int32_t, 256> Garbage()
{
    std::array<int32_t, 256> h;
    h.fill(-5);
    return h;
}

// --- gray conversion --------------------------------------------------------

TEST(HistogramConvert, AveragesTheChannelsOfEachInteriorPixel)
{
    // 21 x 11 has exactly one interior pixel, (10, 5).
    Image rgb(21, 11, 3, 0);
    // Margins of 10 columns and 5 rows on each side leave 21 - 20 = 1 column and 11 - 10 = 1 row.
    // The mean is truncated: 61 / 3 gives 20.
    rgb.At(10, 5)[0] = 10, rgb.At(10, 5)[1] = 20, rgb.At(10, 5)[2] = 31;
    std::vector<uint8_t> gray(21 * 11, 77);
    auto h = Garbage();
    EXPECT_EQ(HistogramConvert(rgb.data.data(), gray.data(), 21, 11, 2, h.data()), 1);
    EXPECT_EQ(gray[5 * 21 + 10], 20);
    EXPECT_EQ(h[20], 1);
    int others = 0;
    // The value 77 marks a gray pixel that was never written.
    for (size_t i = 0; i < gray.size(); i++)
        others += i != 5 * 21 + 10 && gray[i] != 77;
    EXPECT_EQ(others, 0) << "pixels outside the interior are not written";

    Image cmyk(21, 11, 4, 0);
    const uint8_t k[4] = {10, 20, 30, 43};
    memcpy(cmyk.At(10, 5), k, 4);
    // All four channels count equally, and 103 / 4 = 25.75 is truncated to 25.
    EXPECT_EQ(HistogramConvert(cmyk.data.data(), gray.data(), 21, 11, 4, h.data()), 1);
    EXPECT_EQ(gray[5 * 21 + 10], 25) << "(10 + 20 + 30 + 43) / 4";
}

TEST(HistogramConvert, SixteenBitSamplesGiveTheirHighByte)
{
    std::vector<uint16_t> samples(21 * 11, 0xFFFF);
    // The neighbours are 0xFFFF, so reading the buffer as 8-bit samples, or at a wrong offset,
    // would give 255 instead of 0x12.
    samples[5 * 21 + 10] = 0x1234;
    auto h = Garbage();
    std::vector<uint8_t> gray(21 * 11, 0);
    EXPECT_EQ(HistogramConvert(reinterpret_cast<uint8_t*>(samples.data()), gray.data(), 21, 11, 11, h.data()), 1);
    EXPECT_EQ(gray[5 * 21 + 10], 0x12);
    EXPECT_EQ(h[0x12], 1);
}

TEST(HistogramConvert, AnImageWithoutInteriorGivesZeroAndAnEmptyHistogram)
{
    // The first size has no interior column, the second no interior row, and the third falls short
    // both ways, so the differences go negative. The histogram must still be cleared, and the null
    // gray buffer is not needed.
    const std::pair<int, int> sizes[] = {{20, 30}, {40, 10}, {15, 8}};
    for (const auto& [w, h] : sizes) {
        Image image(w, h, 3, 0);
        auto hist = Garbage();
        EXPECT_EQ(HistogramConvert(image.data.data(), nullptr, w, h, 2, hist.data()), 0) << w << "x" << h;
        for (int32_t v : hist)
            EXPECT_EQ(v, 0);
    }
}

// --- binarisation -----------------------------------------------------------

TEST(BinaryImage, DarkObjectsForGrayAndRgbLightObjectsOtherwise)
{
    // A sample equal to the threshold becomes object in both polarities: for types 1, 2 and 12
    // values up to 100 turn 0, for type 4 values from 100 up do. The rectangle {0, 0, 3, 0} covers
    // four pixels because its edges are inclusive.
    const uint8_t row[4] = {99, 100, 101, 200};
    const struct {
        int type;
        uint8_t expected[4];
    } cases[] = {{1, {0, 0, 255, 255}}, {2, {0, 0, 255, 255}}, {12, {0, 0, 255, 255}}, {4, {255, 0, 0, 0}}};
    for (const auto& c : cases) {
        std::vector<uint8_t> work(row, row + 4);
        EXPECT_EQ(BinaryImage(work.data(), 4, 1, c.type, CRect{0, 0, 3, 0}, 100), 1);
        EXPECT_EQ(std::vector<uint8_t>(c.expected, c.expected + 4), work) << "type " << c.type;
    }
}

TEST(BinaryImage, ARectangleReachingOutsideTheImageIsClipped)
{
    std::vector<uint8_t> work(6 * 4, 50); // exactly the image: an overrun shows under ASan
    // Clipping leaves columns 0 to 5 of rows 2 and 3; the rows above the rectangle keep their 50.
    EXPECT_EQ(BinaryImage(work.data(), 6, 4, 1, CRect{-3, 2, 100, 1000}, 100), 1);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(work[y * 6 + x], y >= 2 ? 0 : 50) << x << "," << y;
    EXPECT_EQ(BinaryImage(nullptr, 6, 4, 1, CRect{0, 0, 5, 3}, 100), 0);
}

// --- contour follower -------------------------------------------------------

TEST(ObjectPoint, ALonePixelIsASpeckOfTwoSteps)
{
    std::vector<uint8_t> work(9 * 9, 255);
    work[4 * 9 + 4] = 0;
    // Marked 1, then three background turns and back onto it with direction 4.
    EXPECT_EQ(ObjectPoint(4, 4, 0, work.data(), 9, 9), 2);
    // A mark is the direction plus one, so a visited pixel never looks like an untouched object
    // pixel, which is 0.
    EXPECT_EQ(work[4 * 9 + 4], 4);
    // Its mark for direction 3 is 4: following it again in that direction gives 0.
    EXPECT_EQ(ObjectPoint(4, 4, 3, work.data(), 9, 9), 0);
}

TEST(ObjectPoint, ASolidAreaWithALongOutlineIsAnObject)
{
    std::vector<uint8_t> work(40 * 40, 255);
    for (int y = 10; y < 30; y++)
        for (int x = 10; x < 30; x++)
            work[y * 40 + x] = 0;
    // The walk is cut off once it has passed 30 steps, so a long outline returns 31 and not its
    // full length. A result from 1 to 30 therefore means a closed, short contour: a speck.
    EXPECT_EQ(ObjectPoint(10, 10, 0, work.data(), 40, 40), 31);
    // A small block's outline is short: a speck.
    std::vector<uint8_t> small(20 * 20, 255);
    for (int y = 8; y < 11; y++)
        for (int x = 8; x < 11; x++)
            small[y * 20 + x] = 0;
    const int steps = ObjectPoint(8, 8, 0, small.data(), 20, 20);
    EXPECT_GT(steps, 0);
    EXPECT_LE(steps, 30);
}

TEST(ObjectPoint, StartsOutsideTheImageOrInAnUnknownDirectionAreRefused)
{
    // The image is all object, so a start that was wrongly accepted would leave a mark behind and
    // fail the loop at the end.
    std::vector<uint8_t> work(10 * 10, 0);
    EXPECT_EQ(ObjectPoint(-1, 0, 0, work.data(), 10, 10), 0);
    EXPECT_EQ(ObjectPoint(0, 10, 0, work.data(), 10, 10), 0);
    EXPECT_EQ(ObjectPoint(0, 0, 4, work.data(), 10, 10), 0);
    EXPECT_EQ(ObjectPoint(0, 0, 0, nullptr, 10, 10), 0);
    for (uint8_t v : work)
        EXPECT_EQ(v, 0);
}

// --- edge search ------------------------------------------------------------

std::vector<uint8_t> WorkWithBlock(int w, int h, int left, int top, int right, int bottom)
{
    // The block includes its right and bottom lines, matching the bounds that the edge search
    // reports. Widening to size_t keeps the products out of int range trouble.
    std::vector<uint8_t> work(size_t(w) * h, 255);
    for (int y = top; y <= bottom; y++)
        for (int x = left; x <= right; x++)
            work[size_t(y) * w + x] = 0;
    return work;
}

TEST(CropOneBoundary, FindsTheEdgesOfABlockAndWhereItTouchesThem)
{
    auto work = WorkWithBlock(100, 80, 30, 20, 60, 40);
    // The bounds go in as the area to search and come out as the edges found. A touch of -1 means
    // that edge is still open. Touches follow the order left, top, right, bottom; those of the
    // left and right edges are rows, those of the top and bottom edges are columns.
    CropCandidate c{{10, 5, 89, 74}, -1, -1, -1, -1};
    EXPECT_EQ(CropOneBoundary(work.data(), 100, 80, &c), 1);
    EXPECT_EQ(c.bounds.left, 30);
    EXPECT_EQ(c.bounds.top, 20);
    EXPECT_EQ(c.bounds.right, 60);
    EXPECT_EQ(c.bounds.bottom, 40);
    EXPECT_EQ(c.touchTop, 30) << "first pixel of the top row";
    EXPECT_EQ(c.touchLeft, 20) << "first pixel of the left column";
    // The top edge's walk went down the left side and along the bottom row, leaving
    // the corner (30, 40) marked for direction 3: the bottom search starts one further.
    EXPECT_EQ(c.touchBottom, 31);
    EXPECT_EQ(c.touchRight, 20);
}

TEST(CropOneBoundary, SpecksAreNotEdges)
{
    auto work = WorkWithBlock(100, 80, 30, 20, 60, 40);
    // Both the search from the top and the one from the right meet this pixel at (80, 10) before
    // the block. Its contour is too short for an object, so they must go on to row 20 and column
    // 60.
    work[10 * 100 + 80] = 0; // a lone pixel above and right of the block
    CropCandidate c{{10, 5, 89, 74}, -1, -1, -1, -1};
    CropOneBoundary(work.data(), 100, 80, &c);
    EXPECT_EQ(c.bounds.top, 20);
    EXPECT_EQ(c.bounds.right, 60);
}

TEST(CropOneBoundary, KnownEdgesAndAnAllWhiteImageChangeNothing)
{
    auto work = WorkWithBlock(100, 80, 30, 20, 60, 40);
    // Touches other than -1 mark the four edges as settled, so the bounds stay as they are
    // although the block lies well inside them. Callers rely on this to search again for just the
    // open edges.
    const CropCandidate done{{10, 5, 89, 74}, 1, 2, 3, 4};
    CropCandidate c = done;
    CropOneBoundary(work.data(), 100, 80, &c);
    EXPECT_EQ(0, memcmp(&c, &done, sizeof c));

    std::vector<uint8_t> white(100 * 80, 255);
    const CropCandidate open{{10, 5, 89, 74}, -1, -1, -1, -1};
    // With nothing to find, the touches stay -1 and the bounds keep the search area, so the caller
    // can tell an open edge from a found one.
    c = open;
    CropOneBoundary(white.data(), 100, 80, &c);
    EXPECT_EQ(0, memcmp(&c, &open, sizeof c));
}

TEST(CropOneBoundary, BoundsOutsideTheImageAreSearchedInsideIt)
{
    auto work = WorkWithBlock(100, 80, 20, 10, 70, 60);
    CropCandidate c{{-50, -50, 500, 500}, -1, -1, -1, -1};
    EXPECT_EQ(CropOneBoundary(work.data(), 100, 80, &c), 1);
    EXPECT_EQ(c.bounds.left, 20);
    EXPECT_EQ(c.bounds.top, 10);
    EXPECT_EQ(c.bounds.right, 70);
    EXPECT_EQ(c.bounds.bottom, 60);
    // A contour that leaves the image is no object: an area filling the image has no edges.
    auto full = WorkWithBlock(100, 80, 0, 0, 99, 79);
    c = CropCandidate{{-50, -50, 500, 500}, -1, -1, -1, -1};
    CropOneBoundary(full.data(), 100, 80, &c);
    // An edge that is not found keeps the caller's own value, here -50, and not the clipped 0
    // where the search began.
    EXPECT_EQ(c.bounds.left, -50);
    EXPECT_EQ(c.touchTop, -1);
}

// --- thresholds -------------------------------------------------------------

// An independent reading of the weighted within-group rule, summed directly.
int WeightedModel(const std::array<int32_t, 256>& h, int k)
{
    // Gives the sample count of levels lo to hi and the sum of their squared distances from the
    // group's mean. An empty group returns early with 0, which avoids dividing by zero.
    auto group = [&](int lo, int hi, double* n, double* ss) {
        double s = 0;
        *n = 0;
        for (int j = lo; j <= hi; j++)
            *n += h[j], s += double(j) * h[j];
        *ss = 0;
        if (*n == 0)
            return;
        const double m = s / *n;
        for (int j = lo; j <= hi; j++)
            *ss += h[j] * (j - m) * (j - m);
    };
    double n, total;
    group(0, 255, &n, &total);
    const double a = k / 100.0;
    // The unsplit histogram, weighted by a, is the cost to beat. If no split is cheaper, t stays
    // -1.
    double best = a * total;
    int t = -1;
    // The last split is 254, because 255 would leave no level for the upper group.
    for (int s = 0; s < 255; s++) {
        double n1, v1, n2, v2;
        group(0, s, &n1, &v1);
        group(s + 1, 255, &n2, &v2);
        if (n1 == 0 || n2 == 0)
            continue;
        // The group with the larger variance gets weight a and the other 1 - a; equal variances
        // give a to the lower group. With k = 5 a wide group therefore costs little, and the
        // narrow one decides the split.
        const double upperWider = v2 / n2 > v1 / n1;
        const double cost = upperWider ? a * v2 + (1 - a) * v1 : a * v1 + (1 - a) * v2;
        // The small relative margin keeps rounding noise from replacing an earlier split of equal
        // cost, so the first of several equal splits wins.
        if (cost < best - 1e-9 * best)
            best = cost, t = s;
    }
    return t;
}

TEST(WeightMinWithinGroup, AgreesWithADirectReadingOfTheRule)
{
    std::srand(22);
    for (int trial = 0; trial < 30; trial++) {
        // Dark samples fall in 16 to 83 and light ones in 130 to 249, so the groups never overlap.
        // Each light sample counts three times.
        std::array<int32_t, 256> h{};
        // A narrow dark group and a wide light one, with noise.
        const int dark = 20 + std::rand() % 60, light = 150 + std::rand() % 80;
        for (int i = 0; i < 400; i++) {
            h[std::clamp(dark + std::rand() % 9 - 4, 0, 255)]++;
            h[std::clamp(light + std::rand() % 41 - 20, 0, 255)] += 3;
        }
        for (int k : {5, 50, 95}) {
            const int expected = WeightedModel(h, k);
            // Without a split the model returns -1, which would not be a meaningful threshold to
            // compare with.
            ASSERT_GE(expected, 0);
            EXPECT_EQ(WeightMinWithinGroup(h.data(), 0, k), expected) << "trial " << trial << " k " << k;
        }
    }
}

TEST(WeightMinWithinGroup, WithoutASplitGivesTheNoSplitValue)
{
    std::array<int32_t, 256> h{};
    EXPECT_EQ(WeightMinWithinGroup(h.data(), 0, 50), KMV_NO_SPLIT);
    h[128] = 1000;
    EXPECT_EQ(WeightMinWithinGroup(h.data(), 0, 5), KMV_NO_SPLIT);
    EXPECT_EQ(WeightMinWithinGroup(nullptr, 0, 5), KMV_NO_SPLIT);
    // A second level makes a split possible. Every threshold from 30 to 127 separates the two
    // levels at cost 0, and the first one is returned.
    h[30] = 10;
    EXPECT_EQ(WeightMinWithinGroup(h.data(), 0, 50), 30);
}

TEST(Withingroup, ExtremeThresholdsAreMovedInwardsBy30)
{
    // With weight 50 two pure levels split at the lower one.
    const struct {
        // The shift applies near the ends of the range: 240 - 30 = 210 and 10 + 30 = 40, while
        // splits at 30, 100 and 230 stay where they are.
        uint8_t dark, light;
        int expected;
    } cases[] = {{240, 250, 210}, {10, 100, 40}, {100, 200, 100}, {30, 200, 30}, {230, 250, 230}};
    for (const auto& c : cases) {
        Image image(60, 30, 3, c.light);
        // The dark area takes 21 of the 40 interior columns over the full interior height, so both
        // levels are well represented in the histogram.
        image.Fill(10, 5, 30, 24, c.dark);
        EXPECT_EQ(withingroup(image.data.data(), nullptr, 60, 30, 2), c.expected) << int(c.dark);
        EXPECT_EQ(withingroup(image.data.data(), nullptr, 60, 30, 3), c.expected) << "type 3 read as 2";
    }
}

// --- RGB_Crop and AutoCrop --------------------------------------------------

TEST(RgbCrop, AnAllWhitePrescanGivesTheWholeImage)
{
    Image image(120, 90, 3);
    CRect r{-9, -9, -9, -9};
    // The return value reports that there was no split, while the rectangle is still filled in
    // with the whole image, its last column and row being 119 and 89.
    EXPECT_EQ(RGB_Crop(image.data.data(), 120, 90, 2, &r, 0), KMV_NO_SPLIT);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 119);
    EXPECT_EQ(r.bottom, 89);
}

TEST(RgbCrop, FindsTheDocumentAndSnapsEdgesInTheMargin)
{
    Image image(200, 150, 3);
    image.Fill(40, 30, 150, 100, 60);
    CRect r;
    const int t = RGB_Crop(image.data.data(), 200, 150, 2, &r, 0);
    // With levels 60 and 255, any threshold from 60 to 254 separates document from background, so
    // the test does not insist on one.
    EXPECT_GE(t, 60);
    EXPECT_LT(t, 255);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.right, 150);
    EXPECT_EQ(r.bottom, 100);
    // A document reaching into the margins snaps to the image edges.
    Image edge(200, 150, 1);
    // The interior of a 200 x 150 image is columns 10 to 189 and rows 5 to 144, and each of these
    // four edges lies outside it.
    edge.Fill(5, 3, 195, 146, 60);
    // A nonzero last argument is taken as the threshold and returned unchanged; 0 has it worked
    // out from the image.
    EXPECT_EQ(RGB_Crop(edge.data.data(), 200, 150, 1, &r, 128), 128);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 199);
    EXPECT_EQ(r.bottom, 149);
}

TEST(RgbCrop, SixteenBitImagesAreReadWithTheirSampleWidth)
{
    std::vector<uint16_t> samples(200 * 150 * 3, 0xFFFF);
    for (int y = 30; y <= 100; y++)
        for (int x = 40; x <= 150; x++)
            for (int c = 0; c < 3; c++)
                samples[(size_t(y) * 200 + x) * 3 + c] = 0x3000;
    // The document's high byte is 0x30 against 0xFF for the background. Taken as 8-bit samples,
    // the buffer would put the document at other coordinates.
    CRect r;
    RGB_Crop(reinterpret_cast<uint8_t*>(samples.data()), 200, 150, 12, &r, 0);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.right, 150);
    EXPECT_EQ(r.bottom, 100);
}

TEST(AutoCrop, AnAllWhitePrescanGivesOneRegionOfTheWholeImage)
{
    Image image(120, 90, 3);
    _FILTER_IMAGE out[3];
    memset(out, 0x55, sizeof out);
    EXPECT_EQ(AutoCrop(image.data.data(), 120, 90, 2, 3, out, 0), 1);
    EXPECT_EQ(out[0].x, 0);
    EXPECT_EQ(out[0].y, 0);
    // The width is a pixel count, 120, where the rectangle from RGB_Crop would end at column 119.
    EXPECT_EQ(out[0].width, 120);
    EXPECT_EQ(out[0].height, 90);
    EXPECT_EQ(out[0].offsetX, 0);
    EXPECT_EQ(out[0].offsetY, 0);
}

Image SideBySide()
{
    Image image(300, 160, 3);
    // The documents cover 91 x 111 and 101 x 101 pixels, with columns 121 to 169 empty between
    // them.
    image.Fill(30, 20, 120, 130, 40);
    image.Fill(170, 40, 270, 140, 40);
    return image;
}

void ExpectRegion(const _FILTER_IMAGE& r, double x, double y, double w, double h)
{
    // Exact comparison of doubles works because upright regions have whole-number bounds. Zero
    // offsets are what marks a region as upright.
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.width, w);
    EXPECT_EQ(r.height, h);
    EXPECT_EQ(r.offsetX, 0);
    EXPECT_EQ(r.offsetY, 0);
}

TEST(AutoCrop, SideBySideDocumentsAreSplitAtTheColumnGap)
{
    Image image = SideBySide();
    _FILTER_IMAGE out[4];
    // A split needs parts wider than 300 / (4 + 1) = 60 columns, which both documents are.
    ASSERT_EQ(AutoCrop(image.data.data(), 300, 160, 2, 4, out, 0), 2);
    // Upright documents: bounds as drawn, offsets 0, not grown. Regions come out as
    // they are finished, the largest candidate first (area 100 x 100 against 110 x 90).
    ExpectRegion(out[0], 170, 40, 101, 101);
    ExpectRegion(out[1], 30, 20, 91, 111);
}

TEST(AutoCrop, MaxCountOneNeverSplits)
{
    Image image = SideBySide();
    // The array has room for one region only, so a second one would be written past its end. The
    // single region spans both documents: columns 30 to 270 and rows 20 to 140.
    _FILTER_IMAGE out[1];
    ASSERT_EQ(AutoCrop(image.data.data(), 300, 160, 2, 1, out, 0), 1);
    ExpectRegion(out[0], 30, 20, 241, 121);
}

TEST(AutoCrop, ASkewedDocumentGetsOffsetsAndBoundsGrownByFive)
{
    // A 300 x 200 document turned by 10 degrees; its top corner at (120, 40).
    const double w = 300, h = 200, deg = 10, cx = 120, cy = 40;
    Image image(600, 450, 3);
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
    // The expected bounds are taken from the pixels actually drawn, so the rounding of the turned
    // outline cannot disturb the exact checks below.
    for (int y = 0; y < 450; y++)
        for (int x = 0; x < 600; x++)
            if (jomvptest::InTurnedRect(x, y, cx, cy, w, h, deg)) {
                image.Set(x, y, 30);
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    _FILTER_IMAGE out[2];
    ASSERT_EQ(AutoCrop(image.data.data(), 600, 450, 2, 2, out, 0), 1);
    EXPECT_EQ(out[0].x, minX - 5);
    EXPECT_EQ(out[0].y, minY - 5);
    // One is added because both end columns belong to the document, and ten for the growth of five
    // on each side.
    EXPECT_EQ(out[0].width, maxX - minX + 1 + 10);
    EXPECT_EQ(out[0].height, maxY - minY + 1 + 10);
    // The top corner lies h sin 10 = 34.7 right of the left edge, the left corner
    // h cos 10 = 197 below the top (plus the 5 pixels of growth, within a few pixels).
    const double a = deg * M_PI / 180;
    // The tolerance is needed because a slightly sloping edge meets its outermost line in a run of
    // pixels, and the touch point may be any of them.
    EXPECT_NEAR(out[0].offsetX, h * std::sin(a) + 5, 4);
    EXPECT_NEAR(out[0].offsetY, h * std::cos(a) + 5, 4);
}

TEST(AutoCrop, BadInputWritesNothing)
{
    Image image = SideBySide();
    _FILTER_IMAGE out[2];
    memset(out, 0x55, sizeof out);
    const _FILTER_IMAGE before = out[0];
    EXPECT_EQ(AutoCrop(image.data.data(), 300, 160, 2, 0, out, 0), 0) << "maxCount 0";
    EXPECT_EQ(AutoCrop(image.data.data(), 300, 160, 2, -3, out, 0), 0);
    EXPECT_EQ(AutoCrop(nullptr, 300, 160, 2, 2, out, 0), 0);
    EXPECT_EQ(AutoCrop(image.data.data(), 0, 160, 2, 2, out, 0), 0);
    // 70000 x 70000 is 4.9e9. The call has to refuse from the sizes alone, since the buffer holds
    // just 300 x 160 pixels.
    EXPECT_EQ(AutoCrop(image.data.data(), 70000, 70000, 2, 2, out, 0), 0) << "W x H beyond 32 bits";
    EXPECT_EQ(AutoCrop(image.data.data(), 300, 160, 2, 2, nullptr, 0), 0);
    EXPECT_EQ(0, memcmp(&out[0], &before, sizeof before));
    CRect r{-9, -9, -9, -9};
    EXPECT_EQ(RGB_Crop(nullptr, 300, 160, 2, &r, 0), 0);
    EXPECT_EQ(RGB_Crop(image.data.data(), 300, -1, 2, &r, 0), 0);
    EXPECT_EQ(r.left, -9);
    EXPECT_EQ(withingroup(nullptr, nullptr, 300, 160, 2), 0);
    EXPECT_EQ(HistogramConvert(image.data.data(), nullptr, 70000, 70000, 2, nullptr), 0);
}

TEST(AutoCrop, TinyImagesGiveTheWholeImage)
{
    // These sizes have no interior to analyse, so even an all-black image comes back whole instead
    // of being searched.
    for (const auto& [w, h] : {std::pair{20, 40}, {50, 10}, {15, 8}}) {
        Image image(w, h, 3, 0);
        _FILTER_IMAGE out[2];
        ASSERT_EQ(AutoCrop(image.data.data(), w, h, 2, 2, out, 0), 1) << w << "x" << h;
        ExpectRegion(out[0], 0, 0, w, h);
        CRect r;
        RGB_Crop(image.data.data(), w, h, 2, &r, 0);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.right, w - 1);
        EXPECT_EQ(r.bottom, h - 1);
    }
}

// --- region helpers ---------------------------------------------------------

TEST(CheckCropSize, TakesTheFirstLargestAreaAtLeastTheMinimum)
{
    const CropCandidate list[] = {
        {{0, 0, 10, 10}, -1, -1, -1, -1},   // 100
        {{0, 0, 20, 10}, -1, -1, -1, -1},   // 200
        {{5, 5, 25, 15}, -1, -1, -1, -1},   // 200, later
        {{50, 50, 10, 10}, -1, -1, -1, -1}, // inverted: no area
    };
    // Areas are plain differences of the bounds, 20 x 10 = 200 and not 21 x 11 = 231, which is why
    // a minimum of 201 already rejects the whole list.
    EXPECT_EQ(CheckCropSize(list, 4, 150), 1);
    EXPECT_EQ(CheckCropSize(list, 4, 201), -1);
    EXPECT_EQ(CheckCropSize(list + 3, 1, 0), -1) << "an inverted candidate has no area";
    EXPECT_EQ(CheckCropSize(list, 0, 0), -1);
}

TEST(SeparateBoundary, AColumnGapSplitsVerticallyAndMovesTheRightTouches)
{
    // Blocks at columns 20..80 and 100..150: empty columns 81..99; both parts are
    // wider than W / (maxCount + 1) = 40.
    auto work = WorkWithBlock(200, 100, 20, 10, 80, 80);
    for (int y = 30; y <= 90; y++)
        for (int x = 100; x <= 150; x++)
            work[y * 200 + x] = 0;
    // The four touches are left 10, top 20, right 30 and bottom 120. Where they lie relative to
    // the gap decides which part keeps them.
    CropCandidate c{{20, 10, 150, 90}, 10, 20, 30, 120}, n;
    ASSERT_EQ(SeparateBoundary(work.data(), 200, 100, 4, &c, &n), 1);
    EXPECT_EQ(c.bounds.left, 20);
    EXPECT_EQ(c.bounds.right, 80);
    EXPECT_EQ(n.bounds.left, 100);
    EXPECT_EQ(n.bounds.right, 150);
    // The new part takes over the full height 10 to 90, although its block begins at row 30; the
    // bounds are not tightened here.
    EXPECT_EQ(n.bounds.top, 10);
    EXPECT_EQ(n.bounds.bottom, 90);
    EXPECT_EQ(c.touchLeft, 10);
    EXPECT_EQ(c.touchTop, 20) << "left of the new right edge: stays";
    EXPECT_EQ(c.touchBottom, -1) << "right of it: moves";
    EXPECT_EQ(n.touchBottom, 120);
    // The cut creates a new right edge for the first part and a new left edge for the second. They
    // are set to -1, which CropOneBoundary reads as edges still to be found.
    EXPECT_EQ(c.touchRight, -1);
    EXPECT_EQ(n.touchRight, 30);
    EXPECT_EQ(n.touchLeft, -1);
    EXPECT_EQ(n.touchTop, -1);
}

TEST(SeparateBoundary, ARowGapWinsOnlyWhenWiderThanTheColumnGap)
{
    // Two blocks on a diagonal: a column gap of cw and a row gap of rw empty lines.
    auto diagonal = [](int cw, int rw) {
        // The second block starts after both gaps, so an empty column band and an empty row band
        // exist together and the two compete.
        auto work = WorkWithBlock(300, 300, 20, 20, 100, 100);
        for (int y = 101 + rw; y <= 250; y++)
            for (int x = 101 + cw; x <= 250; x++)
                work[y * 300 + x] = 0;
        return work;
    };
    const struct {
        // Kind 1 is a cut between columns and kind 2 one between rows; the equal gaps of 25 go to
        // the columns.
        int cw, rw, kind;
    } cases[] = {{30, 20, 1}, {20, 30, 2}, {25, 25, 1}};
    for (const auto& k : cases) {
        auto work = diagonal(k.cw, k.rw);
        CropCandidate c{{20, 20, 250, 250}, -1, -1, -1, -1}, n;
        ASSERT_EQ(SeparateBoundary(work.data(), 300, 300, 4, &c, &n), 1);
        if (k.kind == 1) {
            EXPECT_EQ(c.bounds.right, 100) << k.cw << "/" << k.rw;
            EXPECT_EQ(n.bounds.left, 101 + k.cw);
            // A cut between columns leaves the row range of the first part alone, and a cut
            // between rows leaves its column range alone.
            EXPECT_EQ(c.bounds.bottom, 250);
        } else {
            EXPECT_EQ(c.bounds.bottom, 100) << k.cw << "/" << k.rw;
            EXPECT_EQ(n.bounds.top, 101 + k.rw);
            EXPECT_EQ(c.bounds.right, 250);
        }
    }
}

TEST(SeparateBoundary, NoGapOrANarrowPartIsNoSplit)
{
    auto solid = WorkWithBlock(100, 100, 10, 10, 90, 90);
    CropCandidate c{{10, 10, 90, 90}, -1, -1, -1, -1}, n;
    EXPECT_EQ(SeparateBoundary(solid.data(), 100, 100, 2, &c, &n), 0);
    // A part of W / (maxCount + 1) columns or less does not count.
    auto narrow = WorkWithBlock(100, 100, 10, 10, 30, 90);
    for (int y = 10; y <= 90; y++)
        for (int x = 60; x <= 90; x++)
            narrow[y * 100 + x] = 0;
    c = CropCandidate{{10, 10, 90, 90}, -1, -1, -1, -1};
    EXPECT_EQ(SeparateBoundary(narrow.data(), 100, 100, 2, &c, &n), 0) << "left part 21 columns, W / 3 = 33";
    // The part's extent is measured as 30 - 10 = 20, one less than its 21 columns, so it does not
    // exceed the limit of 20.
    EXPECT_EQ(SeparateBoundary(narrow.data(), 100, 100, 4, &c, &n), 0) << "W / 5 = 20: not more than 20";
    EXPECT_EQ(SeparateBoundary(narrow.data(), 100, 100, 5, &c, &n), 1) << "W / 6 = 16";
    // A negative count does not divide by zero; bounds outside the image are refused.
    c = CropCandidate{{10, 10, 90, 90}, -1, -1, -1, -1};
    // With -1 the divisor maxCount + 1 would be 0. The result is left open; the call just has to
    // return.
    SeparateBoundary(narrow.data(), 100, 100, -1, &c, &n);
    c = CropCandidate{{-10, 10, 190, 90}, -1, -1, -1, -1};
    EXPECT_EQ(SeparateBoundary(narrow.data(), 100, 100, 2, &c, &n), 0);
}

_FILTER_IMAGE Check(CRect b, std::array<int32_t, 4> touch)
{
    // Runs the check on a 1000 x 1000 image, with touches in the order left, top, right, bottom.
    // The fill of 0x55 makes a field that was not written differ from the expected values.
    _FILTER_IMAGE out;
    memset(&out, 0x55, sizeof out);
    CropAreaCheck(1000, 1000, &out, &b, touch.data());
    return out;
}

TEST(CropAreaCheck, SkewedCornerTrianglesGiveOffsetsFromTheirLegRatio)
{
    // Corner triangles with legs 250 and 50 on every side: ratio 5, bounds grown to
    // 95, 45 .. 405, 355: 311 x 311; offsets (311 x 5 - 311) / 24 = 51.8 and
    // 51.8 x 5 = 259.2, truncated.
    const _FILTER_IMAGE a = Check({100, 50, 400, 350}, {300, 150, 100, 350});
    EXPECT_EQ(a.x, 95);
    EXPECT_EQ(a.y, 45);
    // 400 - 100 + 1 = 301 columns, plus five on each side.
    EXPECT_EQ(a.width, 311);
    EXPECT_EQ(a.height, 311);
    EXPECT_EQ(a.offsetX, 51);
    EXPECT_EQ(a.offsetY, 259);
    // Ratio 1 (45 degrees): the offsets are the touch points from the grown corner.
    const _FILTER_IMAGE b = Check({100, 50, 300, 250}, {150, 200, 150, 200});
    // The formula used for ratio 5 divides by the squared ratio less one, which is 0 here. The
    // offsets are instead 200 - 95 = 105 across and 150 - 45 = 105 down.
    EXPECT_EQ(b.width, 211);
    EXPECT_EQ(b.offsetX, 105);
    EXPECT_EQ(b.offsetY, 105);
}

TEST(CropAreaCheck, UprightOrInconsistentTrianglesKeepTheBounds)
{
    // Touches at the corners: a segment of 0, upright.
    const _FILTER_IMAGE a = Check({100, 50, 400, 350}, {50, 100, 50, 100});
    EXPECT_EQ(a.x, 100);
    EXPECT_EQ(a.y, 50);
    EXPECT_EQ(a.width, 301);
    EXPECT_EQ(a.height, 301);
    EXPECT_EQ(a.offsetX, 0);
    EXPECT_EQ(a.offsetY, 0);
    // Ratios 5, 5, 5 and 1: no common angle.
    const _FILTER_IMAGE b = Check({100, 50, 400, 350}, {300, 150, 100, 350 - 200});
    // Moving the bottom touch alone from 350 to 150 breaks the agreement between the corners, so
    // the bounds are not grown by five either.
    EXPECT_EQ(b.x, 100);
    EXPECT_EQ(b.offsetX, 0);
    // Edges in the margins snap to the image.
    const _FILTER_IMAGE c = Check({10, 5, 989, 994}, {-1, -1, -1, -1});
    // The limits themselves still snap: column 10 and row 5 on one side, 989 = 1000 - 11 and 994 =
    // 1000 - 6 on the other.
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, 0);
    EXPECT_EQ(c.width, 1000);
    EXPECT_EQ(c.height, 1000);
}

// --- outline drawers --------------------------------------------------------

std::set<std::pair<int, int>> Changed(const Image& before, const Image& after)
{
    // Holds the (x, y) of each pixel in which any channel differs. Both images must have the same
    // size and channel count, since the loops run over the first one's dimensions.
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < before.height; y++)
        for (int x = 0; x < before.width; x++)
            if (memcmp(&before.data[(size_t(y) * before.width + x) * before.channels],
                       &after.data[(size_t(y) * after.width + x) * after.channels], before.channels) != 0)
                out.insert({x, y});
    return out;
}

TEST(DrawCropLine, InvertsTheOutlineExceptTheCornerItReachesTwice)
{
    Image before(6, 5, 3, 100), image = before;
    EXPECT_EQ(Draw_CropLine(image.data.data(), 6, 5, 2, CRect{1, 1, 4, 3}), 1);
    // Each side stops one short of its end, so (4, 3) is never reached. The corner (1, 1) starts
    // both the top and the left side, and inverting it twice restores 100.
    const std::set<std::pair<int, int>> expected = {{2, 1}, {3, 1}, {1, 3}, {2, 3}, {3, 3}, {1, 2}, {4, 1}, {4, 2}};
    EXPECT_EQ(Changed(before, image), expected);
    EXPECT_EQ(image.At(2, 1)[0], 155);
}

TEST(DrawCropLine, ARectangleBeyondTheImageIsClipped)
{
    // The film fallback frame ends at W and H, one past the last pixel.
    Image before(8, 6, 1, 10), image = before;
    EXPECT_EQ(Draw_CropLine(image.data.data(), 8, 6, 1, CRect{0, 0, 8, 6}), 1);
    // The right side at column 8 and the bottom side at row 6 lie outside the image and vanish.
    // What remains is row 0 and column 0 without (0, 0), which is inverted twice.
    std::set<std::pair<int, int>> expected;
    for (int x = 1; x < 8; x++)
        expected.insert({x, 0});
    for (int y = 1; y < 6; y++)
        expected.insert({0, y});
    EXPECT_EQ(Changed(before, image), expected);
    Image far = before;
    // All four sides lie far outside the image; only the return value is checked.
    EXPECT_EQ(Draw_CropLine(far.data.data(), 8, 6, 1, CRect{-100, -100, 1 << 30, 1 << 30}), 1);
    EXPECT_EQ(Draw_CropLine(nullptr, 8, 6, 1, CRect{0, 0, 3, 3}), 0);
}

TEST(DrawCropArea, UprightAreaInvertsItsFourSidesAndClips)
{
    std::vector<uint16_t> samples(8 * 6, 1000);
    Draw_CropArea(reinterpret_cast<uint8_t*>(samples.data()), 8, 6, 11, 1, 1, 4, 3, 0, 0);
    // Rows 1 and 3 over columns 1..4, columns 1 and 4 over rows 1..3; the four
    // corners are reached twice.
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 8; x++) {
            const bool side = ((y == 1 || y == 3) && x >= 1 && x <= 4) || ((x == 1 || x == 4) && y >= 1 && y <= 3);
            const bool corner = (x == 1 || x == 4) && (y == 1 || y == 3);
            // Samples of 16 bits are inverted against 65535, giving 64535. Here each side includes
            // both ends, so all four corners are inverted twice and keep 1000, unlike the outline
            // from Draw_CropLine.
            EXPECT_EQ(samples[y * 8 + x], side && !corner ? 65535 - 1000 : 1000) << x << "," << y;
        }
    Image image(8, 6, 3, 10);
    EXPECT_EQ(Draw_CropArea(image.data.data(), 8, 6, 2, -5, -5, 100, 100, 0, 0), 1);
    // Not-a-number and values too large for an int are refused before drawing, since converting
    // them to an integer is undefined in C++.
    EXPECT_EQ(Draw_CropArea(image.data.data(), 8, 6, 2, NAN, 0, 4, 4, 0, 0), 0);
    EXPECT_EQ(Draw_CropArea(image.data.data(), 8, 6, 2, 1e300, 0, 4, 4, 0, 0), 0);
}

TEST(DrawCropArea, SkewedAreaFollowsBothSidesFromTheTopCorner)
{
    // 45 degrees: offsets 2, 2 on a 4 x 4 box: a diamond around column 2.
    Image before(6, 6, 1, 10), image = before;
    EXPECT_EQ(Draw_CropArea(image.data.data(), 6, 6, 1, 0, 0, 4, 4, 2, 2), 1);
    // The top corner (2, 0) appears in the set while the bottom corner (2, 4) comes out unchanged.
    const std::set<std::pair<int, int>> expected = {{2, 0}, {3, 1}, {1, 1}, {4, 2}, {0, 2}, {3, 3}, {1, 3}};
    EXPECT_EQ(Changed(before, image), expected);
}

TEST(DrawCropArea, ASkewWithoutAVerticalOffsetDrawsTheBox)
{
    Image before(8, 6, 1, 10), image = before, box = before;
    EXPECT_EQ(Draw_CropArea(image.data.data(), 8, 6, 1, 1, 1, 4, 3, 2, 0), 1);
    Draw_CropArea(box.data.data(), 8, 6, 1, 1, 1, 4, 3, 0, 0);
    // A vertical offset of 0 gives the skewed sides no slope to follow, so the result has to equal
    // the box drawn with both offsets 0.
    EXPECT_EQ(image.data, box.data);
    // Near the image edge the skewed sides are clipped.
    Image edge = before;
    EXPECT_EQ(Draw_CropArea(edge.data.data(), 8, 6, 1, 5, 3, 40, 40, 20, 20), 1);
}

} // namespace
