/*
 * Film-frame detection on the prescan of a film strip (frames one below the
 * other): bright or dark side margins, two gray thresholds for the frame
 * content, speck removal, then up to six frames from the top down, each with
 * its own left and right edge. When nothing sensible is found the whole image
 * is one frame.
 */
#include "scan/crop_image.h"

#include <algorithm>

using namespace kmv_scan;

namespace {

uint8_t* Pixel(uint8_t* work, int32_t width, int x, int y)
{
    return work + static_cast<size_t>(y) * static_cast<size_t>(width) + x;
}

// Whether columns x0..x1 of row y hold an object pixel.
bool RowHasObject(const uint8_t* work, int32_t width, int y, int x0, int x1)
{
    const uint8_t* row = work + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int x = x0; x <= x1; x++)
        if (row[x] != kWhite)
            return true;
    return false;
}

// Erases a run of 1 to 5 frame pixels that starts after background at p and
// ends in background within 6 steps of stride bytes.
void EraseSpeck(uint8_t* p, ptrdiff_t stride)
{
    if (p[0] != kWhite || p[stride] == kWhite)
        return;
    for (int d = 2; d <= 6; d++) {
        if (p[d * stride] == kWhite) {
            for (int i = 1; i < d; i++)
                p[i * stride] = kWhite;
            return;
        }
    }
}

} // namespace

extern "C" {

int FilmTypeCheck(const uint8_t* work, int32_t width, int32_t height, int32_t* filmType)
{
    if (work == nullptr || filmType == nullptr || !ImageFits(width, height, 1))
        return 0;
    if (*filmType != 0 && *filmType != 10)
        return 0;
    const int band = width > 2 * kMarginX ? width / 20 : 0;
    const int64_t bound = static_cast<int64_t>(height - 2 * kMarginY) * band;
    int64_t count = 0;
    for (int y = kMarginY; y <= height - 1 - kMarginY; y++) {
        const uint8_t* row = work + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int i = 0; i < band; i++) {
            count += row[kMarginX + i] > 128;
            count += row[width - 1 - kMarginX - i] > 128;
        }
        if (count * 50 > bound) {
            *filmType = 1;
            return static_cast<int>(count);
        }
    }
    *filmType = 2;
    return static_cast<int>(count);
}

int FilmThreshold(int32_t* histogram, int32_t samples, int32_t filmType, int32_t* lower, int32_t* upper)
{
    if (histogram == nullptr || lower == nullptr || upper == nullptr)
        return 0;
    if (filmType == 2) {
        if (*lower == 0) {
            // The level below which 40 % of the samples lie; the highest level
            // when the histogram never gets there (no samples).
            int64_t sum = 0;
            int level = 0;
            for (; level < 256; level++) {
                sum += histogram[level];
                histogram[level] = 0;
                if (sum > 0.4 * samples)
                    break;
            }
            *lower = std::min(level, 255);
        } else {
            for (int i = 0; i < std::min(*lower, 256); i++)
                histogram[i] = 0;
        }
        histogram[254] = histogram[255] = 0;
        *upper = WeightMinWithinGroup(histogram, 0, 50);
    } else {
        histogram[254] = histogram[255] = 0;
        if (*lower == 0)
            *lower = WeightMinWithinGroup(histogram, 0, 5);
        *upper = 254;
    }
    return 1;
}

int FilmClip(uint8_t* work, int32_t width, int32_t height, int32_t filmType, int32_t lower, int32_t upper)
{
    (void)filmType;
    if (work == nullptr || !ImageFits(width, height, 1))
        return 0;
    for (int y = 0; y < height; y++) {
        uint8_t* row = Pixel(work, width, 0, y);
        if (y < kMarginY || y > height - 1 - kMarginY) {
            memset(row, kWhite, width);
            continue;
        }
        for (int x = 0; x < width; x++)
            row[x] = x < kMarginX || x > width - 1 - kMarginX ? kWhite
                     : lower <= row[x] && row[x] <= upper     ? 0
                                                              : kWhite;
    }
    // Vertical specks. Columns are independent, so the rows can be walked in
    // memory order while each column still sees its rows from the top down.
    const ptrdiff_t stride = width;
    for (int y = kMarginY; y <= height - 12; y++)
        for (int x = kMarginX; x <= width - 1 - kMarginX; x++)
            EraseSpeck(Pixel(work, width, x, y), stride);
    // Horizontal specks.
    for (int y = kMarginY; y <= height - 1 - kMarginY; y++)
        for (int x = kMarginX; x <= width - 17; x++)
            EraseSpeck(Pixel(work, width, x, y), 1);
    return 1;
}

int CropSideBoundary(uint8_t* work, int32_t width, int32_t height, CRect* frame)
{
    if (work == nullptr || frame == nullptr || !ImageFits(width, height, 1))
        return 0;
    const int y0 = std::max(frame->top, 0), y1 = std::min(frame->bottom - 1, height - 1);
    const int x0 = kMarginX, x1 = width - 1 - kMarginX;
    int hx = 0, hy = 0;
    frame->left = ColumnContour(work, width, height, x0, x1, y0, y1, 1, &hx, &hy) ? hx : 0;
    frame->right = ColumnContour(work, width, height, x1, x0, y0, y1, 3, &hx, &hy) ? hx : width - 1;
    if (frame->left < kMarginX + 1)
        frame->left = 0;
    if (frame->right >= width - 1 - kMarginX)
        frame->right = width - 1;
    return 1;
}

int FilmMultyCrop(uint8_t* work, int32_t width, int32_t height, CRect* frames)
{
    if (work == nullptr || frames == nullptr || !ImageFits(width, height, 1))
        return 0;
    const int x0 = kMarginX, x1 = width - 1 - kMarginX, last = height - 1 - kMarginY;
    int count = 0, run = 0, blank = 0;
    bool inFrame = false;
    CRect frame{};
    for (int y = kMarginY; y <= last; y++) {
        bool objects;
        if (!inFrame) {
            int hx, hy;
            objects = RowContour(work, width, height, y, y, x0, x1, 0, &hx, &hy);
            if (objects) {
                inFrame = true;
                frame.top = y;
                run = 0;
                blank = 0;
            }
        } else {
            objects = x0 <= x1 && RowHasObject(work, width, y, x0, x1);
        }
        bool endDue = false;
        if (!objects) {
            blank++;
            if (run > height / 10 && blank > 3) {
                endDue = true;
                run = 0;
            } else if (inFrame) {
                run++;
            }
        } else {
            run++;
        }
        if (inFrame && (endDue || y == last)) {
            int hx, hy;
            frame.bottom = RowContour(work, width, height, y, kMarginY + 1, x0, x1, 2, &hx, &hy) ? hy : frame.top;
            if (frame.bottom - frame.top > height / 3)
                return 0; // a frame this tall is no frame of a strip
            CropSideBoundary(work, width, height, &frame);
            frames[count++] = frame;
            inFrame = false;
            if (count == KMV_FILM_FRAMES)
                return count;
        }
    }
    return count;
}

int Film_Crop(const uint8_t* image, int32_t width, int32_t height, int32_t type, int32_t* filmType, CRect* frames,
              int32_t lower)
{
    if (image == nullptr || filmType == nullptr || frames == nullptr)
        return 0;
    const int convert = (type % 10 == 1 ? 1 : 2) + (*filmType > 9 ? 10 : 0);
    if (!ImageFits(width, height, CropShape(convert).PixelBytes()))
        return 0;
    Buffer<uint8_t> work = WorkImage(width, height);
    if (!work)
        return 0;
    int32_t histogram[256];
    const int samples = HistogramConvert(image, work.get(), width, height, convert, histogram);
    FilmTypeCheck(work.get(), width, height, filmType);
    int32_t upper = 0;
    FilmThreshold(histogram, samples, *filmType, &lower, &upper);
    FilmClip(work.get(), width, height, *filmType, lower, upper);
    int count = FilmMultyCrop(work.get(), width, height, frames);
    if (count == 0 || count == KMV_FILM_FRAMES) {
        // Nothing (or a frame too tall): narrow the content range; six frames
        // (perhaps more): widen it.
        const int move = count == 0 ? 20 : -20;
        if (*filmType == 1)
            lower += move;
        else
            upper -= move;
        lower = std::max(lower, 0);
        upper = std::min(upper, 255);
        HistogramConvert(image, work.get(), width, height, convert, histogram);
        FilmClip(work.get(), width, height, *filmType, lower, upper);
        count = FilmMultyCrop(work.get(), width, height, frames);
    }
    if (count == 0) {
        frames[0] = CRect{0, 0, width, height};
        count = 1;
    }
    return count;
}

} // extern "C"
