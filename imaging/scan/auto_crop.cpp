/*
 * Auto-crop of a prescan held by the host: one document region (RGB_Crop),
 * several documents side by side or one below the other, possibly skewed
 * (AutoCrop), a black/white threshold (withingroup) and the outline drawers.
 * Nothing is kept between calls; work buffers are freed before return.
 */
#include "scan/crop_image.h"

#include <algorithm>
#include <cmath>

using namespace kmv_scan;

namespace {

// The threshold of AutoCrop and RGB_Crop: the weight on the wider group grows in
// steps of 5 per cent while the split stays dark.
int ChooseThreshold(const int32_t* histogram)
{
    // At most ten weights are tried, 5 to 50. The first split of 128 or more ends the search, and
    // the one for weight 50 is returned even if it is still below 128.
    int k = 5;
    int t = WeightMinWithinGroup(histogram, 0, k);
    while (t < 128 && k < 50) {
        k += 5;
        t = WeightMinWithinGroup(histogram, 0, k);
    }
    return t;
}

// Both corners are inclusive, hence the extra -1: the last column searched is width - 1 -
// kMarginX. RGB_Crop and CropAreaCheck compare against these same values to tell that a region
// reaches the edge of the searched area.
CRect StartBounds(int32_t width, int32_t height)
{
    return CRect{kMarginX, kMarginY, width - 1 - kMarginX, height - 1 - kMarginY};
}

// A touch point of -1 means not known yet. CropAreaCheck relies on it being negative, as this
// makes a triangle leg negative and the region is then treated as upright.
CropCandidate StartCandidate(int32_t width, int32_t height)
{
    return CropCandidate{StartBounds(width, height), -1, -1, -1, -1};
}

// Converts the image into the work image and binarises and searches the start
// bounds; returns the threshold used.
int FirstCandidate(const uint8_t* image, uint8_t* work, int32_t width, int32_t height, int32_t type,
                   int32_t threshold, CropCandidate* candidate)
{
    int32_t histogram[256];
    HistogramConvert(image, work, width, height, type, histogram);
    // A host threshold of 0 asks for the automatic choice, so 0 itself can't be requested as a
    // threshold. The histogram must be filled by HistogramConvert before this line.
    const int t = threshold != 0 ? threshold : ChooseThreshold(histogram);
    *candidate = StartCandidate(width, height);
    BinaryImage(work, width, height, type, candidate->bounds, t);
    CropOneBoundary(work, width, height, candidate);
    return t;
}

// Measures between the inclusive edges without adding 1, so a region one pixel wide or high counts
// as 0, and so does an inverted one. The product is taken in 64 bits.
int64_t Area(const CRect& r)
{
    if (r.right < r.left || r.bottom < r.top)
        return 0;
    return static_cast<int64_t>(r.bottom - r.top) * (r.right - r.left);
}

// Whole pixels of a host coordinate; false for values that are no position in any image.
bool Pixel(double v, int64_t* out)
{
    // The bound of 1e9 keeps the cast to an integer defined and leaves ample room for the 64-bit
    // sums and products of the drawers. The fraction is cut towards zero, so 12.9 becomes 12 and
    // -0.5 becomes 0.
    if (!std::isfinite(v) || std::fabs(v) > 1e9)
        return false;
    *out = static_cast<int64_t>(v);
    return true;
}

// Inverts pixels (x, y) for x in x0..x1 of one row, as far as they lie in the image.
void InvertRow(uint8_t* image, int32_t width, int32_t height, size_t pixelBytes, int64_t y, int64_t x0, int64_t x1)
{
    // Clamping before the loop keeps the work within one image row even when the host passes
    // coordinates far outside. If nothing of the span is visible, x0 ends up above x1 and the loop
    // doesn't run.
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, width - 1);
    for (int64_t x = x0; x <= x1; x++)
        InvertPixel(image, width, height, pixelBytes, x, y);
}

void InvertColumn(uint8_t* image, int32_t width, int32_t height, size_t pixelBytes, int64_t x, int64_t y0, int64_t y1)
{
    y0 = std::max<int64_t>(y0, 0);
    y1 = std::min<int64_t>(y1, height - 1);
    for (int64_t y = y0; y <= y1; y++)
        InvertPixel(image, width, height, pixelBytes, x, y);
}

// Width and height count pixels, so the last column is x + w - 1: x = 10 and w = 5 cover columns
// 10 to 14. Inverting instead of painting lets the host remove the outline by drawing it a second
// time.
void DrawUpright(uint8_t* image, int32_t width, int32_t height, size_t pixelBytes, int64_t x, int64_t y, int64_t w,
                 int64_t h)
{
    InvertRow(image, width, height, pixelBytes, y, x, x + w - 1);
    InvertRow(image, width, height, pixelBytes, y + h - 1, x, x + w - 1);
    InvertColumn(image, width, height, pixelBytes, x, y, y + h - 1);
    InvertColumn(image, width, height, pixelBytes, x + w - 1, y, y + h - 1);
}

} // namespace

extern "C" {

// The weight is a percentage, 50 becoming 0.5. Any negative result of WeightedSplit is folded into
// the single value KMV_NO_SPLIT, as is a null histogram.
int WeightMinWithinGroup(const int32_t* histogram, int32_t unused, int32_t weight)
{
    (void)unused;
    if (histogram == nullptr)
        return KMV_NO_SPLIT;
    const int t = WeightedSplit(histogram, weight / 100.0, nullptr, nullptr);
    return t >= 0 ? t : KMV_NO_SPLIT;
}

int withingroup(const uint8_t* image, const void* unused, int32_t width, int32_t height, int32_t type)
{
    (void)unused;
    if (image == nullptr || !ImageFits(width, height, CropShape(type).PixelBytes()))
        return 0;
    int32_t histogram[256];
    // The null work image means that only the histogram is wanted here. Type 3 is read as type 2,
    // while the size check above uses the type as passed.
    HistogramConvert(image, nullptr, width, height, type == 3 ? 2 : type, histogram);
    // Splits near either end of the grey range are pulled inwards by 30: 240 becomes 210 and 10
    // becomes 40, while 30 to 230 stay as they are.
    int t = WeightMinWithinGroup(histogram, 0, 50);
    if (t >= 231)
        t -= 30;
    else if (t < 30)
        t += 30;
    return t;
}

// Returns the threshold used, or 0 on bad arguments or lack of memory, in which case the output
// rectangle is left untouched.
int RGB_Crop(const uint8_t* image, int32_t width, int32_t height, int32_t type, CRect* out, int32_t threshold)
{
    // One channel stays one channel; every other type is read as three channels,
    // keeping its sample width.
    const int convert = (type % 10 == 1 ? 1 : 2) + (type > 9 ? 10 : 0);
    if (image == nullptr || out == nullptr || !ImageFits(width, height, CropShape(convert).PixelBytes()))
        return 0;
    Buffer<uint8_t> work = WorkImage(width, height);
    if (!work)
        return 0;
    CropCandidate c;
    const int t = FirstCandidate(image, work.get(), width, height, convert, threshold, &c);
    // The search started inside the margins, so an edge still lying on its start bound says
    // nothing about where the document ends. Such an edge is moved out to the image border; the
    // four sides are decided independently.
    CRect r = c.bounds;
    if (r.top < kMarginY + 1)
        r.top = 0;
    if (r.bottom >= height - 1 - kMarginY)
        r.bottom = height - 1;
    if (r.left < kMarginX + 1)
        r.left = 0;
    if (r.right >= width - 1 - kMarginX)
        r.right = width - 1;
    *out = r;
    return t;
}

// Splits the largest region again and again until nothing large enough is left or maxCount regions
// exist. The output array must have room for maxCount entries; the return value says how many were
// filled, 0 meaning failure.
int AutoCrop(const uint8_t* image, int32_t width, int32_t height, int32_t type, int32_t maxCount,
             _FILTER_IMAGE* out, int32_t threshold)
{
    if (image == nullptr || out == nullptr || maxCount <= 0 ||
        !ImageFits(width, height, CropShape(type).PixelBytes()))
        return 0;
    // The share one region must reach to be worth splitting: 1000 x 800 pixels with maxCount 3
    // give 800000 / 4 = 200000. At least a division by 2 takes place, as maxCount is positive
    // here.
    const int32_t minArea = static_cast<int32_t>(static_cast<int64_t>(width) * height / (int64_t{maxCount} + 1));
    Buffer<uint8_t> work = WorkImage(width, height);
    // The candidate list grows with the regions found (up to maxCount).
    int capacity = std::min(maxCount, 16);
    Buffer<CropCandidate> list = Allocate<CropCandidate>(capacity);
    if (!work || !list)
        return 0;
    FirstCandidate(image, work.get(), width, height, type, threshold, &list[0]);
    // The regions still open are list[0] to list[regions - finished - 1], and the settled ones are
    // already in the first entries of the output. Each pass raises one of the two counters, so the
    // loop ends.
    int regions = 1, finished = 0;
    int i = CheckCropSize(list.get(), regions - finished, minArea);
    while (i >= 0 && regions < maxCount) {
        const int live = regions - finished;
        // A split writes its new part to list[live], so that entry must exist first. Doubling is
        // capped without overflow: for maxCount 40 the capacity goes 16, 32, 40.
        if (live == capacity) {
            const int grown = capacity > maxCount / 2 ? maxCount : capacity * 2;
            auto* p = static_cast<CropCandidate*>(realloc(list.get(), static_cast<size_t>(grown) * sizeof(CropCandidate)));
            if (p == nullptr)
                break; // no room for a further split: what was found stands
            (void)list.release();
            // After a successful realloc the old block is gone, so the buffer has to let go of the
            // old pointer before taking the new one; a plain reset would free it twice.
            list.reset(p);
            capacity = grown;
        }
        if (SeparateBoundary(work.get(), width, height, maxCount, &list[i], &list[live])) {
            CropOneBoundary(work.get(), width, height, &list[i]);
            CropOneBoundary(work.get(), width, height, &list[live]);
            regions++;
        } else {
            // A region without a usable gap is final. It must be written out before the memmove,
            // because c refers to the entry that gets overwritten. Removing it keeps CheckCropSize
            // from choosing it again.
            const CropCandidate& c = list[i];
            CropAreaCheck(width, height, &out[finished], &c.bounds, &c.touchLeft);
            memmove(&list[i], &list[i + 1], static_cast<size_t>(live - i - 1) * sizeof(CropCandidate));
            finished++;
        }
        i = CheckCropSize(list.get(), regions - finished, minArea);
    }
    // What is left was too small to split or was still open when maxCount was reached or memory
    // ran out. It follows the settled regions, so the output order isn't the order on the page.
    for (int j = 0; j < regions - finished; j++)
        CropAreaCheck(width, height, &out[finished + j], &list[j].bounds, &list[j].touchLeft);
    return regions;
}

// Returns the index of the largest region, the first one on a tie, or -1 if even that one is below
// minArea. Since best starts at 0 and the comparison is strict, a region of area 0 is not chosen
// even with minArea 0.
int CheckCropSize(const CropCandidate* candidates, int32_t count, int32_t minArea)
{
    if (candidates == nullptr)
        return -1;
    int found = -1;
    int64_t best = 0;
    for (int i = 0; i < count; i++) {
        const int64_t area = Area(candidates[i].bounds);
        if (area > best) {
            best = area;
            found = i;
        }
    }
    return found >= 0 && best >= minArea ? found : -1;
}

// Returns 1 after cutting the region in two, the left or upper part staying in cand and the other
// going to next. On 0 neither is changed, as both are written only at the end.
int SeparateBoundary(const uint8_t* work, int32_t width, int32_t height, int32_t maxCount, CropCandidate* cand,
                     CropCandidate* next)
{
    if (work == nullptr || cand == nullptr || next == nullptr || !ImageFits(width, height, 1))
        return 0;
    const CRect b = cand->bounds;
    if (b.left < 0 || b.top < 0 || b.right >= width || b.bottom >= height || b.right <= b.left || b.bottom <= b.top)
        return 0;
    // Without a maximum count the divisor is the longer image side, which lowers the required
    // share to 1 pixel or less.
    const int64_t div = maxCount > 0 ? int64_t{maxCount} + 1 : std::max(width, height);
    const int cols = b.right - b.left + 1, rows = b.bottom - b.top + 1;
    Buffer<uint8_t> colHas = Allocate<uint8_t>(cols), rowHas = Allocate<uint8_t>(rows);
    if (!colHas || !rowHas)
        return 0;
    memset(colHas.get(), 0, cols);
    for (int y = 0; y < rows; y++)
        rowHas[y] = MarkObjects(colHas.get(), work + static_cast<size_t>(b.top + y) * static_cast<size_t>(width) + b.left, cols);
    // The widest gap of empty columns (then rows, which must be wider still) that
    // leaves more than a 1/div share of the image on both sides.
    int best = 0, kind = 0, keep = 0, restart = 0;
    // With a share of 200 and 600 columns, of which 250 to 279 are empty, last is 249 and the gap
    // closes at j = 279. It is 30 wide, 249 and 321 both exceed 200, so keep becomes 249 and
    // restart 280. Empty runs at either end don't count: the first fails last > share, the second
    // has no object after it.
    auto gaps = [&](const uint8_t* has, int n, int64_t share, int k) {
        int last = 0;
        for (int j = 0; j < n - 1; j++) {
            if (has[j] && !has[j + 1]) {
                last = j;
            } else if (!has[j] && has[j + 1]) {
                if (j - last > best && last > share && n - j > share) {
                    best = j - last;
                    kind = k;
                    keep = last;
                    restart = j + 1;
                }
            }
        }
    };
    // Both calls share best, so the order matters: a row gap replaces a column gap only if it is
    // strictly wider.
    gaps(colHas.get(), cols, width / div, 1);
    gaps(rowHas.get(), rows, height / div, 2);
    if (kind == 0)
        return 0;
    // The parts keep the touch points on their side of the cut; the new part
    // searches the rest.
    CropCandidate a = *cand, n = *cand;
    n.touchLeft = n.touchTop = n.touchRight = n.touchBottom = -1;
    // An unknown point of -1 is below any edge and therefore stays -1 in both parts.
    auto handOver = [](int32_t& kept, int32_t& moved, int32_t edge) {
        if (kept >= edge) {
            moved = kept;
            kept = -1;
        }
    };
    // touchTop and touchBottom are columns, so a vertical cut assigns them by position. touchRight
    // belongs to the right edge, which goes to the new part whole; the swap also leaves -1 behind
    // for a new search.
    if (kind == 1) {
        a.bounds.right = b.left + keep;
        n.bounds.left = b.left + restart;
        handOver(a.touchTop, n.touchTop, a.bounds.right);
        handOver(a.touchBottom, n.touchBottom, a.bounds.right);
        std::swap(a.touchRight, n.touchRight);
    } else {
        a.bounds.bottom = b.top + keep;
        n.bounds.top = b.top + restart;
        handOver(a.touchLeft, n.touchLeft, a.bounds.bottom);
        handOver(a.touchRight, n.touchRight, a.bounds.bottom);
        std::swap(a.touchBottom, n.touchBottom);
    }
    *cand = a;
    *next = n;
    return 1;
}

// The touch argument is read as four consecutive values: the row touched on the left edge, the
// column on the top edge, the row on the right and the column on the bottom. The fields from
// touchLeft on must keep this order.
void CropAreaCheck(int32_t width, int32_t height, _FILTER_IMAGE* out, const CRect* bounds, const int32_t* touch)
{
    if (out == nullptr || bounds == nullptr || touch == nullptr)
        return;
    int64_t L = bounds->left, T = bounds->top, R = bounds->right, B = bounds->bottom;
    const int64_t tl = touch[0], tt = touch[1], tr = touch[2], tb = touch[3];
    // The legs of the four corner triangles that the touch points cut off.
    const int64_t s[8] = {R - tt, tr - T, B - tr, R - tb, tb - L, B - tl, tl - T, tt - L};
    const int64_t m = *std::min_element(s, s + 8);
    double r = 0;
    // A positive minimum rules out unknown touch points and division by zero. The shortest leg
    // must also exceed a tenth of the shorter side, or the region counts as upright.
    if (m > 0 && 10 * m > std::min(R - L, B - T)) {
        // In a rotated rectangle the four triangles are similar, so their leg ratios agree. Bounds
        // 100, 100, 350, 300 with touch points 200, 150, 200, 300 give legs 200/100, 100/50,
        // 200/100 and 100/50, so r = 2.
        r = (static_cast<double>(s[0]) / s[1] + static_cast<double>(s[2]) / s[3] + static_cast<double>(s[4]) / s[5] +
             static_cast<double>(s[6]) / s[7]) /
            4;
        // Each ratio must lie within 20 per cent of the mean, or the shape is no rectangle. Once r
        // is 0 it stays 0, since all legs are positive.
        for (int k = 0; k < 4; k++) {
            const double legs = s[2 * k + 1] * r;
            if (!(0.8 * s[2 * k] <= legs && legs <= 1.2 * s[2 * k]))
                r = 0;
        }
        if (r != 0) {
            L -= 5, T -= 5, R += 5, B += 5;
        }
    }
    const int64_t x = L < kMarginX + 1 ? 0 : L;
    const int64_t y = T < kMarginY + 1 ? 0 : T;
    const double w = static_cast<double>(R < width - 1 - kMarginX ? R - x + 1 : width - x);
    const double h = static_cast<double>(B < height - 1 - kMarginY ? B - y + 1 : height - y);
    double ox = 0, oy = 0;
    // Solves for the rectangle that touches all four sides of the box. The example above, grown to
    // w = 261 and h = 211, gives 161 / 3, cut to 53, and 322 / 3, cut to 107. Near r = 1 the
    // divisor approaches 0, so the measured touch points are used instead.
    if (r > 1.2 || (r != 0 && r < 0.8)) {
        ox = std::trunc((h * r - w) / (r * r - 1));
        oy = std::trunc((h * r - w) * r / (r * r - 1));
    } else if (r != 0) {
        ox = static_cast<double>(tt - x);
        oy = static_cast<double>(tl - y);
    }
    *out = _FILTER_IMAGE{static_cast<double>(x), static_cast<double>(y), w, h, ox, oy};
}

// Here right and bottom name the lines that are drawn, unlike the width and height of
// Draw_CropArea. The subtraction is done in 64 bits because the host's rectangle isn't
// range-checked.
int Draw_CropLine(uint8_t* image, int32_t width, int32_t height, int32_t type, CRect rect)
{
    const size_t pixelBytes = CropShape(type).PixelBytes();
    if (image == nullptr || !ImageFits(width, height, pixelBytes))
        return 0;
    InvertRow(image, width, height, pixelBytes, rect.top, rect.left, int64_t{rect.right} - 1);
    InvertRow(image, width, height, pixelBytes, rect.bottom, rect.left, int64_t{rect.right} - 1);
    InvertColumn(image, width, height, pixelBytes, rect.left, rect.top, int64_t{rect.bottom} - 1);
    InvertColumn(image, width, height, pixelBytes, rect.right, rect.top, int64_t{rect.bottom} - 1);
    return 1;
}

// Takes the six values CropAreaCheck produces: ox is the top corner's distance from the left of
// the box, oy the left corner's distance from its top. Zero offsets mean an upright box.
int Draw_CropArea(uint8_t* image, int32_t width, int32_t height, int32_t type, double px, double py, double pw,
                  double ph, double pox, double poy)
{
    const size_t pixelBytes = CropShape(type).PixelBytes();
    int64_t x, y, w, h, ox, oy;
    if (image == nullptr || !ImageFits(width, height, pixelBytes) || !Pixel(px, &x) || !Pixel(py, &y) ||
        !Pixel(pw, &w) || !Pixel(ph, &h) || !Pixel(pox, &ox) || !Pixel(poy, &oy))
        return 0;
    if (ox == 0 || oy == 0) {
        // Upright; a skew without a vertical leg has no slope to follow either.
        DrawUpright(image, width, height, pixelBytes, x, y, w, h);
        return 1;
    }
    const double dx = static_cast<double>(ox), dy = static_cast<double>(oy);
    // Row of the right corner, counted from the top of the box: w = 250, dx = 50 and dy = 100 give
    // 200 * 50 / 100 = 100.
    const double d = (w - dx) * dx / dy;
    const int64_t cx = x + ox; // column of the top corner
    const int64_t r0 = std::max<int64_t>(0, -y), r1 = std::min<int64_t>(h - 1, height - 1 - y);
    for (int64_t r = r0; r <= r1; r++) {
        // a is the distance of the right outline from the top corner's column, b that of the left
        // outline, counted leftwards. With the numbers above, row 50 gives 100 and 25; row 150
        // gives 175 and -50, the left outline having passed under the top corner.
        const double a = r <= d ? r * dy / dx : (w - dx) - (r - d) * dx / dy;
        const double b = r <= dy ? r * dx / dy : dx - (r - dy) * dy / dx;
        const int64_t ar = static_cast<int64_t>(a + 0.5), br = static_cast<int64_t>(b + 0.5);
        InvertPixel(image, width, height, pixelBytes, cx + ar, y + r);
        // Where both outlines fall on the top corner's own column they are one pixel, and a second
        // inversion would undo the first.
        if (ar != 0 || br != 0)
            InvertPixel(image, width, height, pixelBytes, cx - br, y + r);
    }
    return 1;
}

} // extern "C"
