// Film-frame detection, called as a film-scanning host calls it on its prescan.
#include "kmv_analysis.h"
#include "scan_images.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

using jomvptest::Image;

namespace {

// Runs the film-frame detector on synthetic images and checks the exact rectangles, counts and
// in-out values it gives back. Some tests call Film_Crop as a whole, several of them on strips
// drawn by Strip; others call one stage: the margin type check, the thresholds from a histogram,
// the clip to 0 and 255, or the walk that collects frames. A film type given by the caller is
// kept, while 0 asks for detection. Found frames have inclusive right and bottom edges, but a
// whole-image result carries the plain width and height.
void ExpectFrame(const CRect& f, int left, int top, int right, int bottom, const char* what = "")
{
    EXPECT_EQ(f.left, left) << what;
    EXPECT_EQ(f.top, top) << what;
    EXPECT_EQ(f.right, right) << what;
    EXPECT_EQ(f.bottom, bottom) << what;
}

TEST(FilmCrop, ABlankImageIsOneFrameOfTheWholeImage)
{
    Image image(200, 300, 3);
    std::array<CRect, KMV_FILM_FRAMES> frames;
    // Type 0 asks for detection, so the call writes back the type it settled on; the frame count
    // is the return value.
    int32_t type = 0;
    EXPECT_EQ(Film_Crop(image.data.data(), 200, 300, 2, &type, frames.data(), 0), 1);
    ExpectFrame(frames[0], 0, 0, 200, 300);
    EXPECT_EQ(type, 1) << "white margins are bright";
}

// A strip of frames at level 150 on white, with 30-row gaps; frame k starts at
// row 20 + k * period.
Image Strip(int frames, int height, int period, int rows, uint8_t firstLevel = 150)
{
    Image image(400, height, 1);
    // Fill takes inclusive corners, hence the - 1: 70 rows from row 20 end at row 89. The gap is
    // period - rows, for example 260 - 230 = 30.
    for (int k = 0; k < frames; k++)
        image.Fill(60, 20 + k * period, 340, 20 + k * period + rows - 1, k == 0 ? firstLevel : 150);
    return image;
}

TEST(FilmCrop, FramesAreFoundFromTheTopWithTheirSides)
{
    // H / 10 = 100: a frame ends on the first blank row once it has run 101 rows.
    Image image = Strip(3, 1000, 200, 70);
    std::array<CRect, KMV_FILM_FRAMES> frames;
    int32_t type = 1;
    // The first frame is dark on rows 20..89 only. Its run goes on through blank rows until it is
    // long enough, which a period of 200 leaves room for, yet the reported bottom is the last dark
    // row, 89.
    ASSERT_EQ(Film_Crop(image.data.data(), 400, 1000, 1, &type, frames.data(), 100), 3);
    for (int k = 0; k < 3; k++)
        ExpectFrame(frames[k], 60, 20 + k * 200, 340, 20 + k * 200 + 69);
}

TEST(FilmCrop, SixFramesRetryWithAWiderRangeAndItsResultStands)
{
    // Seven frames; the first at level 90, below the given lower threshold 100. The
    // first pass finds frames 2..7, six: the retry lowers the threshold to 80 and
    // finds frames 1..6.
    Image image = Strip(7, 1000, 135, 70, 90);
    std::array<CRect, KMV_FILM_FRAMES> frames;
    int32_t type = 1;
    // Both passes count six, so the count cannot tell them apart. The first top edge does: 155
    // would be the first pass, 20 is the retry.
    ASSERT_EQ(Film_Crop(image.data.data(), 400, 1000, 1, &type, frames.data(), 100), 6);
    for (int k = 0; k < 6; k++)
        ExpectFrame(frames[k], 60, 20 + k * 135, 340, 20 + k * 135 + 69);
}

TEST(FilmCrop, FramesTallerThanAThirdGiveTheWholeImage)
{
    // Each frame is 230 rows high, above 600 / 3 = 200. The two are clearly separated, so height
    // alone decides the result.
    Image image = Strip(2, 600, 260, 230);
    std::array<CRect, KMV_FILM_FRAMES> frames;
    int32_t type = 1;
    ASSERT_EQ(Film_Crop(image.data.data(), 400, 600, 1, &type, frames.data(), 100), 1);
    ExpectFrame(frames[0], 0, 0, 400, 600);
}

TEST(FilmCrop, SixteenBitFilmTypesConvertWideSamples)
{
    std::vector<uint16_t> samples(400 * 1000, 0xFFFF);
    for (int k = 0; k < 3; k++)
        for (int y = 20 + k * 200; y < 20 + k * 200 + 70; y++)
            for (int x = 60; x <= 340; x++)
                samples[size_t(y) * 400 + x] = 150 << 8;
    std::array<CRect, KMV_FILM_FRAMES> frames;
    // With type 11 a sample of 150 << 8 is judged as level 150, so threshold 100 and the edges of
    // the 8-bit strip apply unchanged.
    int32_t type = 11;
    // Width and height stay counted in samples although the buffer is passed as bytes, two for
    // each sample.
    ASSERT_EQ(Film_Crop(reinterpret_cast<uint8_t*>(samples.data()), 400, 1000, 1, &type, frames.data(), 100), 3);
    ExpectFrame(frames[1], 60, 220, 340, 289);
}

TEST(FilmTypeCheck, BrightOrDarkSideMargins)
{
    // Bands of W / 20 = 10 columns at 10..19 and 190..199 (W 210, rows 5..94).
    std::vector<uint8_t> dark(210 * 100, 0);
    int32_t type = 0;
    EXPECT_EQ(FilmTypeCheck(dark.data(), 210, 100, &type), 0);
    EXPECT_EQ(type, 2);
    // 2 % of one band over all rows is 18 samples: a bright column in one band
    // passes it on its 19th row.
    std::vector<uint8_t> bright = dark;
    // Column 12 lies in the left band. The limit comes from 10 columns x 90 rows x 2 % = 18, and
    // each row adds one bright sample.
    for (int y = 0; y < 100; y++)
        bright[y * 210 + 12] = 200;
    // Type 10 counts as undecided just as 0 does, and bright margins settle it as 1.
    type = 10;
    EXPECT_EQ(FilmTypeCheck(bright.data(), 210, 100, &type), 19);
    EXPECT_EQ(type, 1);
    type = 2;
    EXPECT_EQ(FilmTypeCheck(bright.data(), 210, 100, &type), 0) << "a known type is kept";
    EXPECT_EQ(type, 2);
}

TEST(FilmThreshold, DarkMarginsTakeTheLowerLevelFromFortyPerCent)
{
    std::array<int32_t, 256> h{};
    // The bins hold 140 samples but the call passes 100, and the 40 per cent is taken of that: 40
    // is passed at level 20, whereas 40 per cent of 140, 56, would be passed only at level 200.
    h[10] = 30, h[20] = 20, h[200] = 25, h[220] = 25, h[255] = 40;
    int32_t lower = 0, upper = 0;
    EXPECT_EQ(FilmThreshold(h.data(), 100, 2, &lower, &upper), 1);
    EXPECT_EQ(lower, 20) << "30 + 20 passes 40";
    EXPECT_EQ(upper, 200) << "split of 200 and 220 once the dark bins and 255 are cleared";
    // The histogram is edited in place, so a caller that still needs the full distribution has to
    // keep a copy.
    EXPECT_EQ(h[10], 0);
    EXPECT_EQ(h[255], 0);

    // A given lower threshold clears the bins below it.
    std::array<int32_t, 256> g{};
    g[10] = 30, g[50] = 20, g[200] = 25, g[220] = 25;
    lower = 40;
    FilmThreshold(g.data(), 100, 2, &lower, &upper);
    EXPECT_EQ(lower, 40);
    EXPECT_EQ(upper, 50) << "with 10 cleared, 50 against 200 and 220";
}

TEST(FilmThreshold, OtherTypesTakeTheWeightedSplitAndUpper254)
{
    std::array<int32_t, 256> h{};
    h[40] = 50, h[200] = 50, h[254] = 1000;
    int32_t lower = 0, upper = 0;
    FilmThreshold(h.data(), 1100, 1, &lower, &upper);
    EXPECT_EQ(lower, 40);
    EXPECT_EQ(upper, 254);
    // A nonzero lower threshold is an input for these types too and stays as given.
    lower = 77;
    FilmThreshold(h.data(), 1100, 12, &lower, &upper);
    EXPECT_EQ(lower, 77);
    EXPECT_EQ(upper, 254);
}

TEST(FilmClip, RunsOfFiveVanishAndRunsOfSixStay)
{
    const int W = 80, H = 50;
    std::vector<uint8_t> work(W * H, 200);
    struct Block {
        int left, top, right, bottom;
        // Whether the block survives the clip: a side of five pixels in either direction removes
        // it.
        bool kept;
    };
    // Frame pixels (level 50, range 0..100): blocks 5 or 6 rows high and 8 columns
    // wide, and 8 rows high and 5 or 6 columns wide.
    const Block blocks[] = {
        {15, 10, 22, 14, false}, {30, 10, 37, 15, true}, {15, 25, 19, 32, false}, {30, 25, 35, 32, true}};
    for (const Block& b : blocks)
        for (int y = b.top; y <= b.bottom; y++)
            for (int x = b.left; x <= b.right; x++)
                work[y * W + x] = 50;
    work[2 * W + 50] = 50;  // in the top margin
    work[20 * W + 75] = 50; // in the right margin
    // The buffer is rewritten in place with two levels, 0 for surviving frame pixels and 255 for
    // the rest.
    EXPECT_EQ(FilmClip(work.data(), W, H, 1, 0, 100), 1);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            bool kept = false;
            for (const Block& b : blocks)
                kept |= b.kept && x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;
            EXPECT_EQ(work[y * W + x], kept ? 0 : 255) << x << "," << y;
        }
}

TEST(FilmMultyCrop, AtMostSixFramesAreWritten)
{
    // Eight separated frames; the walk stops after the sixth.
    Image image(300, 1400, 1, 255);
    for (int k = 0; k < 8; k++)
        image.Fill(40, 20 + k * 170, 260, 20 + k * 170 + 80, 0);
    // One slot more than the walk may fill; its filler bytes reveal a write past the sixth frame.
    std::array<CRect, KMV_FILM_FRAMES + 1> frames;
    memset(frames.data(), 0x55, sizeof frames);
    const CRect guard = frames[KMV_FILM_FRAMES];
    // This stage is given a picture that already has two levels. H / 10 = 140, so a run of 141
    // rows still ends before the next frame, 170 rows on.
    EXPECT_EQ(FilmMultyCrop(image.data.data(), 300, 1400, frames.data()), 6);
    EXPECT_EQ(0, memcmp(&frames[KMV_FILM_FRAMES], &guard, sizeof guard));
    ExpectFrame(frames[5], 40, 20 + 5 * 170, 260, 20 + 5 * 170 + 80);
}

TEST(FilmCrop, BadInputWritesNothing)
{
    Image image(200, 300, 3);
    std::array<CRect, KMV_FILM_FRAMES> frames;
    memset(frames.data(), 0x55, sizeof frames);
    const CRect before = frames[0];
    int32_t type = 0;
    EXPECT_EQ(Film_Crop(nullptr, 200, 300, 2, &type, frames.data(), 0), 0);
    EXPECT_EQ(Film_Crop(image.data.data(), -200, 300, 2, &type, frames.data(), 0), 0);
    // 70000 x 70000 is 4.9e9 pixels, beyond 32 bits, while the buffer holds 200 x 300. The refusal
    // has to come before a pixel is read.
    EXPECT_EQ(Film_Crop(image.data.data(), 70000, 70000, 2, &type, frames.data(), 0), 0);
    EXPECT_EQ(Film_Crop(image.data.data(), 200, 300, 2, nullptr, frames.data(), 0), 0);
    EXPECT_EQ(Film_Crop(image.data.data(), 200, 300, 2, &type, nullptr, 0), 0);
    // Detection on this white image would have written 1, so a 0 shows that each call gave up
    // before deciding the type.
    EXPECT_EQ(type, 0);
    EXPECT_EQ(0, memcmp(&frames[0], &before, sizeof before));
    EXPECT_EQ(FilmClip(nullptr, 10, 10, 1, 0, 100), 0);
    EXPECT_EQ(FilmMultyCrop(image.data.data(), 0, 10, frames.data()), 0);
    EXPECT_EQ(CropSideBoundary(image.data.data(), 10, 10, nullptr), 0);
    // One variable can stand for both thresholds because the missing histogram ends the call
    // before either is written.
    EXPECT_EQ(FilmThreshold(nullptr, 10, 1, &type, &type), 0);
}

TEST(FilmCrop, TinyImagesGiveTheWholeImage)
{
    // The margins of the type check are W / 20 and H / 20, both 0 for 5 x 3. With no margin left
    // to judge, the image must still come back whole.
    for (const auto& [w, h] : {std::pair{20, 40}, {50, 10}, {5, 3}}) {
        Image image(w, h, 3, 100);
        std::array<CRect, KMV_FILM_FRAMES> frames;
        int32_t type = 0;
        ASSERT_EQ(Film_Crop(image.data.data(), w, h, 2, &type, frames.data(), 0), 1);
        ExpectFrame(frames[0], 0, 0, w, h);
    }
}

} // namespace
