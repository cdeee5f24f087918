/*
 * Crop primitives on a prescan held by the host: gray conversion of the
 * interior with its histogram, binarisation of a rectangle, the square-tracing
 * contour follower that tells objects from specks, and the search for the four
 * edges of an object area with the points where the object touches them.
 *
 * Work images hold one byte per pixel: 255 is background, any other value an
 * object pixel (0 as binarised, 1 to 4 once the contour follower marked it).
 */
#include "scan/crop_image.h"

#include <algorithm>

using namespace kmv_scan;

namespace {

enum { kLeft = 1, kDown = 2, kRight = 3, kUp = 4 };

// Gray values of n pixels: the mean of their samples (of the 16-bit samples'
// high bytes' worth for wide ones).
template <int N, bool Wide>
KMV_ROW_LOOP void GrayRun(const uint8_t* __restrict p, uint8_t* __restrict g, int n)
{
    for (int i = 0; i < n; i++) {
        unsigned sum = 0;
        if constexpr (Wide) {
            for (int c = 0; c < N; c++)
                sum += Sample16(p + (i * N + c) * 2);
            g[i] = static_cast<uint8_t>((sum / N) >> 8);
        } else {
            for (int c = 0; c < N; c++)
                sum += p[i * N + c];
            g[i] = static_cast<uint8_t>(sum / N);
        }
    }
}

template <int N, bool Wide>
void ConvertInterior(const uint8_t* image, uint8_t* gray, int32_t width, int32_t height, int32_t* histogram)
{
    // Four partial histograms keep runs of one level from chaining on one counter.
    uint32_t counts[4][256] = {};
    enum { kRun = 1024 };
    uint8_t scratch[kRun];
    const size_t pixelBytes = static_cast<size_t>(N) * (Wide ? 2 : 1);
    for (int y = kMarginY; y < height - kMarginY; y++) {
        const size_t rowStart = static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = kMarginX; x < width - kMarginX; x += kRun) {
            const int n = std::min<int>(kRun, width - kMarginX - x);
            uint8_t* g = gray != nullptr ? gray + rowStart + x : scratch;
            GrayRun<N, Wide>(image + (rowStart + x) * pixelBytes, g, n);
            int i = 0;
            for (; i + 4 <= n; i += 4) {
                counts[0][g[i]]++;
                counts[1][g[i + 1]]++;
                counts[2][g[i + 2]]++;
                counts[3][g[i + 3]]++;
            }
            for (; i < n; i++)
                counts[0][g[i]]++;
        }
    }
    for (int i = 0; i < 256; i++)
        histogram[i] = static_cast<int32_t>(counts[0][i] + counts[1][i] + counts[2][i] + counts[3][i]);
}

template <int N>
void ConvertAny(bool wide, const uint8_t* image, uint8_t* gray, int32_t width, int32_t height, int32_t* histogram)
{
    if (wide)
        ConvertInterior<N, true>(image, gray, width, height, histogram);
    else
        ConvertInterior<N, false>(image, gray, width, height, histogram);
}

// Binarises n values against a threshold within 0..255 (objects 0, background 255).
template <bool DarkObjects>
KMV_ROW_LOOP void BinariseRow(uint8_t* p, int n, uint8_t threshold)
{
    for (int i = 0; i < n; i++)
        p[i] = (DarkObjects ? p[i] > threshold : p[i] < threshold) ? kWhite : 0;
}

// The rectangle clipped to the image; false when nothing of it is left.
bool Clip(CRect& r, int32_t width, int32_t height)
{
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, width - 1);
    r.bottom = std::min(r.bottom, height - 1);
    return r.left <= r.right && r.top <= r.bottom;
}

bool IsObject(uint8_t v)
{
    return v != kWhite;
}

// The first object pixel of p[0..n), or n.
int FirstObject(const uint8_t* p, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, sizeof w);
        if (w != ~uint64_t{0})
            break;
    }
    for (; i < n; i++)
        if (IsObject(p[i]))
            return i;
    return n;
}

// Visits the object pixels of columns x = first, first + step, ... up to last
// (inclusive), each from row y0 down to row y1, in that column-major order, until
// visit returns true; returns whether it did. Empty columns are found by row-major
// passes over blocks of columns, so that skipping them reads memory in order.
template <typename Visit>
bool ColumnSearch(const uint8_t* work, int32_t width, int first, int last, int step, int y0, int y1, Visit visit)
{
    enum { kBlock = 512 };
    uint8_t occupied[kBlock];
    const int columns = (last - first) * step + 1;
    for (int done = 0; done < columns; done += kBlock) {
        const int n = std::min<int>(kBlock, columns - done);
        const int b0 = first + done * step;          // first column of the block in search order
        const int lo = step > 0 ? b0 : b0 - (n - 1); // lowest column of the block
        memset(occupied, 0, sizeof occupied);
        for (int y = y0; y <= y1; y++)
            MarkObjects(occupied, work + static_cast<size_t>(y) * static_cast<size_t>(width) + lo, n);
        for (int i = 0; i < n; i++) {
            const int x = b0 + i * step;
            if (!occupied[x - lo])
                continue;
            for (int y = y0; y <= y1; y++)
                if (IsObject(work[static_cast<size_t>(y) * static_cast<size_t>(width) + x]) && visit(x, y))
                    return true;
        }
    }
    return false;
}

// Visits the object pixels of rows y = first, first + step, ... up to last, each
// from column x0 to x1, until visit returns true.
template <typename Visit>
bool RowSearch(const uint8_t* work, int32_t width, int first, int last, int step, int x0, int x1, Visit visit)
{
    for (int y = first;; y += step) {
        const uint8_t* row = work + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = x0; x <= x1;) {
            x += FirstObject(row + x, x1 - x + 1);
            if (x > x1)
                break;
            if (visit(x, y))
                return true;
            x++;
        }
        if (y == last)
            return false;
    }
}

} // namespace

namespace kmv_scan {

namespace {

// The first object pixel with a contour of more than 30 steps in direction dir:
// rows (or columns) first..last, each over lo..hi.
template <bool Rows>
bool Contour(uint8_t* work, int32_t width, int32_t height, int first, int last, int lo, int hi, int dir, int* hitX,
             int* hitY)
{
    const int along = Rows ? height : width, across = Rows ? width : height;
    if (first < 0 || last < 0 || first >= along || last >= along || lo < 0 || hi >= across || lo > hi)
        return false;
    auto hit = [&](int x, int y) {
        if (ObjectPoint(x, y, dir, work, width, height) <= kObjectSteps)
            return false;
        *hitX = x, *hitY = y;
        return true;
    };
    const int step = first <= last ? 1 : -1;
    if constexpr (Rows)
        return RowSearch(work, width, first, last, step, lo, hi, hit);
    else
        return ColumnSearch(work, width, first, last, step, lo, hi, hit);
}

} // namespace

bool RowContour(uint8_t* work, int32_t width, int32_t height, int first, int last, int x0, int x1, int dir,
                int* hitX, int* hitY)
{
    return Contour<true>(work, width, height, first, last, x0, x1, dir, hitX, hitY);
}

bool ColumnContour(uint8_t* work, int32_t width, int32_t height, int first, int last, int y0, int y1, int dir,
                   int* hitX, int* hitY)
{
    return Contour<false>(work, width, height, first, last, y0, y1, dir, hitX, hitY);
}

} // namespace kmv_scan

extern "C" {

int HistogramConvert(const uint8_t* image, uint8_t* gray, int32_t width, int32_t height, int32_t type,
                     int32_t* histogram)
{
    const Shape shape = CropShape(type);
    if (image == nullptr || histogram == nullptr || !ImageFits(width, height, shape.PixelBytes()))
        return 0;
    memset(histogram, 0, 256 * sizeof *histogram);
    if (width <= 2 * kMarginX || height <= 2 * kMarginY)
        return 0; // no interior
    const bool wide = shape.sampleBytes == 2;
    switch (shape.channels) {
    case 1:
        ConvertAny<1>(wide, image, gray, width, height, histogram);
        break;
    case 4:
        ConvertAny<4>(wide, image, gray, width, height, histogram);
        break;
    default:
        ConvertAny<3>(wide, image, gray, width, height, histogram);
        break;
    }
    return (width - 2 * kMarginX) * (height - 2 * kMarginY);
}

int BinaryImage(uint8_t* work, int32_t width, int32_t height, int32_t type, CRect rect, int32_t threshold)
{
    if (work == nullptr || !ImageFits(width, height, 1))
        return 0;
    if (!Clip(rect, width, height))
        return 1;
    // Gray and RGB: dark objects on a light ground; other types the other way round.
    // A threshold outside the levels makes every pixel one or the other.
    const bool darkObjects = type % 10 < 3;
    const int n = rect.right - rect.left + 1;
    for (int y = rect.top; y <= rect.bottom; y++) {
        uint8_t* p = work + static_cast<size_t>(y) * static_cast<size_t>(width) + rect.left;
        if (threshold < 0 || threshold > 255) {
            const bool white = darkObjects == (threshold < 0);
            memset(p, white ? kWhite : 0, n);
        } else if (darkObjects) {
            BinariseRow<true>(p, n, static_cast<uint8_t>(threshold));
        } else {
            BinariseRow<false>(p, n, static_cast<uint8_t>(threshold));
        }
    }
    return 1;
}

int ObjectPoint(int32_t x, int32_t y, int32_t direction, uint8_t* work, int32_t width, int32_t height)
{
    if (work == nullptr || !ImageFits(width, height, 1) || x < 0 || y < 0 || x >= width || y >= height ||
        direction < 0 || direction > 3)
        return 0;
    const size_t stride = static_cast<size_t>(width);
    uint8_t* start = work + static_cast<size_t>(y) * stride + x;
    int m = direction + 1;
    if (*start == m)
        return 0;
    *start = static_cast<uint8_t>(m);
    int steps = 1;
    int cx = x, cy = y;
    // The walk is a bijection on (position, direction), so it comes back to its
    // start or leaves the image.
    for (;;) {
        switch (m) {
        case kLeft: cx--; break;
        case kDown: cy++; break;
        case kRight: cx++; break;
        default: cy--; break;
        }
        if (cx < 0 || cy > height - 1 || cx > width - 1 || cy < 0)
            return steps;
        uint8_t& p = work[static_cast<size_t>(cy) * stride + cx];
        if (!IsObject(p)) {
            m = m == kUp ? kLeft : m + 1;
        } else {
            if (p != m)
                steps++;
            p = static_cast<uint8_t>(m);
            m = m == kLeft ? kUp : m - 1;
        }
        if (steps >= kObjectSteps + 1 || (cx == x && cy == y))
            return steps;
    }
}

int CropOneBoundary(uint8_t* work, int32_t width, int32_t height, CropCandidate* c)
{
    if (work == nullptr || c == nullptr || !ImageFits(width, height, 1))
        return 0;
    CRect r = c->bounds;
    if (!Clip(r, width, height))
        return 1;
    int hx = 0, hy = 0;
    if (c->touchTop == -1 && RowContour(work, width, height, r.top, r.bottom, r.left, r.right, 0, &hx, &hy)) {
        r.top = c->bounds.top = hy;
        c->touchTop = hx;
    }
    if (c->touchLeft == -1 && ColumnContour(work, width, height, r.left, r.right, r.top, r.bottom, 1, &hx, &hy)) {
        r.left = c->bounds.left = hx;
        c->touchLeft = hy;
    }
    if (c->touchBottom == -1 && RowContour(work, width, height, r.bottom, r.top, r.left, r.right, 2, &hx, &hy)) {
        r.bottom = c->bounds.bottom = hy;
        c->touchBottom = hx;
    }
    if (c->touchRight == -1 && ColumnContour(work, width, height, r.right, r.left, r.top, r.bottom, 3, &hx, &hy)) {
        r.right = c->bounds.right = hx;
        c->touchRight = hy;
    }
    return 1;
}

} // extern "C"
