// Small prescan fixtures for the crop and film suites: gray or RGB images on a
// white ground with filled rectangles and polygons.
#ifndef SCAN_IMAGES_H
#define SCAN_IMAGES_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace jomvptest {

struct Image {
    int width, height, channels;
    std::vector<uint8_t> data;

    Image(int w, int h, int c, uint8_t ground = 255) : width(w), height(h), channels(c), data(size_t(w) * h * c, ground) {}
    uint8_t* At(int x, int y) { return &data[(size_t(y) * width + x) * channels]; }
    void Set(int x, int y, uint8_t v)
    {
        for (int c = 0; c < channels; c++)
            At(x, y)[c] = v;
    }
    // Fills the inclusive rectangle.
    void Fill(int left, int top, int right, int bottom, uint8_t v)
    {
        for (int y = top; y <= bottom; y++)
            for (int x = left; x <= right; x++)
                Set(x, y, v);
    }
};

// Pixel centres inside the rectangle of w x h whose top corner lies at (cx, cy),
// turned clockwise by deg degrees (its long side runs down to the right).
inline bool InTurnedRect(double x, double y, double cx, double cy, double w, double h, double deg)
{
    const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
    // Coordinates along the two sides from the top corner.
    const double dx = x - cx, dy = y - cy;
    const double u = dx * c + dy * s;  // along the long side
    const double v = -dx * s + dy * c; // along the short side, leftwards-down
    return u >= 0 && u <= w && v >= 0 && v <= h;
}

} // namespace jomvptest

#endif
