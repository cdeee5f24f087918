// Brightness, contrast and chroma adjusters. A sample becomes X, 600 times its
// new level (8-bit forms), the chroma step widens or narrows the spread of a
// pixel's three X values, and (X + 300) / 600 brings each back to a level.
//
// The arithmetic is 64-bit and the factors are limited to ranges where no
// product can overflow (contrast and chroma factors 0..65536, brightness terms
// +-2^24); every meaningful setting lies far inside them.
#include <algorithm>

#include "color/color_adjust.h"

namespace {

using kmv_adjust::ChromaFactor;
using kmv_adjust::ContrastFactor;
using kmv_adjust::Samples16;

constexpr int64_t kFactorMax = 65536;
constexpr int64_t kTermMax = int64_t{1} << 24;

struct Factors {
    int64_t b, k, s;
};

inline Factors MakeFactors(int64_t b, int64_t k, int64_t s)
{
    return {std::clamp(b, -kTermMax, kTermMax), std::clamp<int64_t>(k, 0, kFactorMax),
            std::clamp<int64_t>(s, 0, kFactorMax)};
}

// Per-object factors, one set per tag 0..3.
struct ObjectFactors {
    Factors f[4];
    ObjectFactors(const int32_t* brightness, const int32_t* contrast, const int32_t* chroma)
    {
        for (int t = 0; t < 4; ++t)
            f[t] = MakeFactors(brightness[t], contrast[t], chroma ? chroma[t] : 200);
    }
};

// The chroma step on the three X values; Bits fraction bits in the middle channel's scale.
// Roles: R on top when it is the largest (bottom G when G is the smallest, else B); else B
// on top when G is not the largest (bottom R when R is the smallest, else G); else G on top
// (bottom B when B is the smallest, else R). The third channel is the middle one.
template <int Bits>
inline void ChromaStep(int64_t& xr, int64_t& xg, int64_t& xb, int64_t s)
{
    if (s == 200) // the neutral factor keeps every value exactly
        return;
    const int64_t mx = std::max({xr, xg, xb});
    const int64_t mn = std::min({xr, xg, xb});
    const int64_t r = mx - mn;
    if (r == 0)
        return;
    const int64_t nr = s * r / 200;
    const int64_t d = (nr - r) / 2;
    // The ratio in Bits fraction bits; 32-bit division when it fits (the usual case).
    const int64_t scaled = nr << Bits;
    const int64_t ratio = ((scaled | r) >> 31) == 0
                              ? static_cast<int64_t>(static_cast<uint32_t>(scaled) / static_cast<uint32_t>(r))
                              : scaled / r;
    const int64_t top = mx + d, bottom = mn - d;
    auto middle = [&](int64_t m) { return bottom + ((ratio * (m - mn)) >> Bits); };
    if (xr == mx) {
        if (xg == mn) { xb = middle(xb); xg = bottom; } else { xg = middle(xg); xb = bottom; }
        xr = top;
    } else if (xg != mx) {
        if (xr == mn) { xg = middle(xg); xr = bottom; } else { xr = middle(xr); xg = bottom; }
        xb = top;
    } else {
        if (xb == mn) { xr = middle(xr); xb = bottom; } else { xb = middle(xb); xr = bottom; }
        xg = top;
    }
}

inline uint8_t Level8(int64_t x) { return static_cast<uint8_t>(std::clamp<int64_t>((x + 300) / 600, 0, 255)); }

inline uint16_t Level16(int64_t x)
{
    return static_cast<uint16_t>(std::clamp<int64_t>((x * 32 + 300) / 600, 0, 65535));
}

// Contrast pivoting at white: X = (2v + B) K + 153000.
inline int64_t StyleX(int v, const Factors& f) { return (2 * v + f.b) * f.k + 153000; }
// Contrast pivoting at mid level: X = (2v - 255) K + B + 76500.
inline int64_t ScanX(int v, const Factors& f) { return (2 * v - 255) * f.k + f.b + 76500; }
// 16-bit scanner style on the top 12 bits: X = (w - 2040) K + 8B + 612000.
inline int64_t Scan16X(int v, const Factors& f) { return ((v >> 4) - 2040) * f.k + 8 * f.b + 612000; }

// One pixel of three samples: X of each channel, the chroma step, back to levels.
template <int Bits, class S, class XFn, class LevelFn>
inline void AdjustPixel3(S* p, const Factors& f, XFn toX, LevelFn toLevel)
{
    int64_t xr = toX(p[0], f), xg = toX(p[1], f), xb = toX(p[2], f);
    ChromaStep<Bits>(xr, xg, xb, f.s);
    p[0] = toLevel(xr);
    p[1] = toLevel(xg);
    p[2] = toLevel(xb);
}

inline void StyleRGB(uint8_t* p, const Factors& f) { AdjustPixel3<10>(p, f, StyleX, Level8); }

} // namespace

extern "C" {

int AdjustSkip(uint8_t*, uint8_t*, int32_t count, int32_t*, int32_t*, int32_t*) { return count; }

// Per-object forms: the factors of the pixel's tag; tags are taken modulo 4.
int ColorAdjustmentStyle(uint8_t* line, uint8_t* tags, int32_t count, int32_t* brightness, int32_t* contrast,
                         int32_t* chroma)
{
    const ObjectFactors of(brightness, contrast, chroma);
    for (int32_t x = 0; x < count; ++x)
        StyleRGB(line + 3 * x, of.f[tags[x] & 3]);
    return count;
}

int GrayAdjustmentStyle(uint8_t* line, uint8_t* tags, int32_t count, int32_t* brightness, int32_t* contrast,
                        int32_t*)
{
    const ObjectFactors of(brightness, contrast, nullptr);
    for (int32_t x = 0; x < count; ++x)
        line[x] = Level8(StyleX(line[x], of.f[tags[x] & 3]));
    return count;
}

// Scanner-style forms: element 0 for every pixel, tags not read.
int ColorAdjustmentScan(uint8_t* line, uint8_t*, int32_t count, int32_t* brightness, int32_t* contrast,
                        int32_t* chroma)
{
    const Factors f = MakeFactors(brightness[0], contrast[0], chroma[0]);
    for (int32_t x = 0; x < count; ++x, line += 3)
        AdjustPixel3<10>(line, f, ScanX, Level8);
    return count;
}

int GrayAdjustmentScan(uint8_t* line, uint8_t*, int32_t count, int32_t* brightness, int32_t* contrast, int32_t*)
{
    const Factors f = MakeFactors(brightness[0], contrast[0], 200);
    for (int32_t x = 0; x < count; ++x)
        line[x] = Level8(ScanX(line[x], f));
    return count;
}

int ColorAdjustmentScan48(uint8_t* line, uint8_t*, int32_t count, int32_t* brightness, int32_t* contrast,
                          int32_t* chroma)
{
    const Factors f = MakeFactors(brightness[0], contrast[0], chroma[0]);
    uint16_t* s = Samples16(line);
    for (int32_t x = 0; x < count; ++x, s += 3)
        AdjustPixel3<7>(s, f, Scan16X, Level16);
    return count;
}

int GrayAdjustmentScan16(uint8_t* line, uint8_t*, int32_t count, int32_t* brightness, int32_t* contrast,
                         int32_t*)
{
    const Factors f = MakeFactors(brightness[0], contrast[0], 200);
    uint16_t* s = Samples16(line);
    for (int32_t x = 0; x < count; ++x)
        s[x] = Level16(Scan16X(s[x], f));
    return count;
}

// Single-setting forms: B = b - 510, K and S from the settings.
int GrayAdjustmentN(uint8_t* line, int32_t count, int8_t brightness, int8_t contrast, int8_t)
{
    const Factors f = MakeFactors(brightness - 510, ContrastFactor(contrast), 200);
    for (int32_t x = 0; x < count; ++x)
        line[x] = Level8(StyleX(line[x], f));
    return count;
}

// Black-ink samples: the gray rule on the paper level 255 - v, inverted back.
int KeyAdjustmentN(uint8_t* line, int32_t count, int8_t brightness, int8_t contrast, int8_t)
{
    const Factors f = MakeFactors(brightness - 510, ContrastFactor(contrast), 200);
    for (int32_t x = 0; x < count; ++x)
        line[x] = static_cast<uint8_t>(255 - Level8(StyleX(255 - line[x], f)));
    return count;
}

int ColorAdjustmentN(uint8_t* line, int32_t count, int8_t brightness, int8_t contrast, int8_t chroma)
{
    const Factors f = MakeFactors(brightness - 510, ContrastFactor(contrast), ChromaFactor(chroma));
    for (int32_t x = 0; x < count; ++x)
        StyleRGB(line + 3 * x, f);
    return count;
}

int ColorAdjustment(uint8_t* r, uint8_t* g, uint8_t* b, uint8_t brightness, uint8_t contrast, uint8_t chroma)
{
    uint8_t pixel[3] = {*r, *g, *b};
    const int n = ColorAdjustmentN(pixel, 1, static_cast<int8_t>(brightness), static_cast<int8_t>(contrast),
                                   static_cast<int8_t>(chroma));
    *r = pixel[0];
    *g = pixel[1];
    *b = pixel[2];
    return n;
}

} // extern "C"
