/*
 * Helpers shared by the analysis, crop and film functions: size checks, pixel
 * inversion for the outline drawers and the two-class histogram split that the
 * threshold functions share.
 */
#include "scan/crop_image.h"

#include <climits>
#include <cstdint>

namespace kmv_scan {

bool ImageFits(int32_t width, int32_t height, size_t pixelBytes)
{
    if (width <= 0 || height <= 0 || pixelBytes == 0)
        return false;
    // The product is formed in 64 bits so that it cannot wrap before the test: 65536 x 32768 gives
    // 2147483648, one above INT32_MAX, and is refused.
    if (static_cast<int64_t>(width) * height > INT32_MAX)
        return false;
    size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    size_t bytes;
    return !__builtin_mul_overflow(pixels, pixelBytes, &bytes) && bytes <= static_cast<size_t>(PTRDIFF_MAX);
}

Group HistogramGroup(const int32_t* h, int lo, int hi)
{
    double n = 0, s = 0;
    for (int j = lo; j <= hi; j++) {
        n += h[j];
        s += static_cast<double>(j + 1) * h[j];
    }
    Group g{n, 0, 0};
    if (n <= 0)
        return g;
    // Takes back the 1 added to each level in the sum: two pixels each at levels 10 and 20 give s
    // = 64, n = 4 and a mean of 15.
    g.mean = s / n - 1;
    for (int j = lo; j <= hi; j++) {
        const double d = j - g.mean;
        g.ss += h[j] * d * d;
    }
    return g;
}

int WeightedSplit(const int32_t* h, double a, Group* lower, Group* upper)
{
    const Group all = HistogramGroup(h, 0, 255);
    // Starting from the unsplit cost with a strict comparison below keeps the lowest t on ties,
    // and leaves lower and upper unwritten when -1 is returned.
    double best = a * all.ss;
    int found = -1;
    for (int t = 0; t < 255; t++) {
        const Group g1 = HistogramGroup(h, 0, t);
        const Group g2 = HistogramGroup(h, t + 1, 255);
        if (g1.n <= 0 || g2.n <= 0)
            continue; // an empty group costs a x total, never below the start
        // Cross-multiplying compares ss / n without dividing: with ss 10, n 5 against ss 12, n 3,
        // 30 < 60 gives the second group the weight a.
        const double cost = g1.ss * g2.n < g2.ss * g1.n ? a * g2.ss + (1 - a) * g1.ss : (1 - a) * g2.ss + a * g1.ss;
        if (cost < best) {
            best = cost;
            found = t;
            if (lower != nullptr)
                *lower = g1;
            if (upper != nullptr)
                *upper = g2;
        }
    }
    return found;
}

// Flags accumulate over calls, so the caller clears occupied before the first row of a block, as
// ColumnSearch does.
KMV_ROW_LOOP bool MarkObjects(uint8_t* __restrict occupied, const uint8_t* __restrict row, int n)
{
    uint8_t any = 0;
    for (int i = 0; i < n; i++) {
        const uint8_t o = row[i] != kWhite;
        occupied[i] |= o;
        any |= o;
    }
    return any != 0;
}

// Points off the image are skipped, and inverting the same pixel twice restores it.
void InvertPixel(uint8_t* image, int32_t width, int32_t height, size_t pixelBytes, int64_t x, int64_t y)
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return;
    uint8_t* p = image + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * pixelBytes;
    for (size_t i = 0; i < pixelBytes; i++)
        p[i] = static_cast<uint8_t>(~p[i]);
}

} // namespace kmv_scan
