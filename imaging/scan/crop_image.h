/*
 * Helpers shared by the analysis, crop and film functions: image shapes,
 * size checks and the two-class histogram split. Not exported.
 */
#ifndef JOMVP_CROP_IMAGE_H
#define JOMVP_CROP_IMAGE_H

#include "kmv_analysis.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kmv_scan {

enum { kMarginX = 10, kMarginY = 5, kObjectSteps = 30, kWhite = 255 };

// Layout of a crop colour type.
struct Shape {
    int channels;
    int sampleBytes;
    size_t PixelBytes() const { return static_cast<size_t>(channels) * sampleBytes; }
};

inline Shape CropShape(int type)
{
    const int kind = type % 10;
    return Shape{kind == 1 ? 1 : kind == 4 ? 4 : 3, type > 9 ? 2 : 1};
}

// True when a W x H image of pixelBytes per pixel is addressable: positive sizes,
// a pixel count that fits in 32 bits and a byte size that fits in memory.
bool ImageFits(int32_t width, int32_t height, size_t pixelBytes);

inline uint16_t Sample16(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Count, mean and sum of squared deviations of the levels lo..hi of a histogram;
// the mean is sum((j + 1) h[j]) / n - 1. An empty or negative count gives n <= 0.
struct Group {
    double n;
    double mean;
    double ss;
};
Group HistogramGroup(const int32_t* histogram, int lo, int hi);

// The first split t (levels 0..t against t+1..255) whose cost is strictly below
// a times the total sum of squares. The cost of a split with both groups
// populated is a times the sum of squares of the group with the larger mean
// square deviation plus (1 - a) times the other's. -1 when none qualifies;
// the groups of the chosen split are returned through lower and upper.
int WeightedSplit(const int32_t* histogram, double a, Group* lower, Group* upper);

// The first object pixel, in row-major order over rows first..last (upwards when
// last < first), columns x0..x1, whose contour in direction dir has more than 30
// steps (ObjectPoint, which marks what it follows); false when there is none or
// the ranges leave the image.
bool RowContour(uint8_t* work, int32_t width, int32_t height, int first, int last, int x0, int x1, int dir,
                int* hitX, int* hitY);
// The same in column-major order over columns first..last (leftwards when
// last < first), rows y0..y1 of each.
bool ColumnContour(uint8_t* work, int32_t width, int32_t height, int first, int last, int y0, int y1, int dir,
                   int* hitX, int* hitY);

// Whole-row loops that the compiler vectorises (they run over every pixel of a prescan).
#define KMV_ROW_LOOP __attribute__((optimize("O3")))

// occupied[i] |= (row[i] is an object pixel) for i < n; whether any of them was.
bool MarkObjects(uint8_t* occupied, const uint8_t* row, int n);

// Buffers a call owns (malloc'ed: a failed allocation is a null buffer, never an exception).
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T[], FreeDeleter>;

template <typename T>
Buffer<T> Allocate(size_t n)
{
    return Buffer<T>(static_cast<T*>(malloc((n > 0 ? n : 1) * sizeof(T))));
}

// The work image of a call (W x H bytes, checked by ImageFits): every pixel starts as background.
inline Buffer<uint8_t> WorkImage(int32_t width, int32_t height)
{
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    Buffer<uint8_t> work = Allocate<uint8_t>(n);
    if (work)
        memset(work.get(), kWhite, n);
    return work;
}

// Inverts every sample of pixel (x, y) when it lies inside the image.
void InvertPixel(uint8_t* image, int32_t width, int32_t height, size_t pixelBytes, int64_t x, int64_t y);

} // namespace kmv_scan

#endif
