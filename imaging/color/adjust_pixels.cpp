// Brightness, contrast and chroma adjusters: the exported line functions over
// the arithmetic and line loops of adjust_lines.h.
#include <algorithm>

#include "color/adjust_lines.h"
#include "color/color_adjust.h"

namespace {

using namespace kmv_adjust;

inline void StyleRGB(uint8_t* p, const Factors& f) { AdjustPixel3<10>(p, f, StyleX, Level8); }

// The 8-bit lines of both families: the table form for long lines.
using LineFn = void (*)(uint8_t*, const uint8_t*, int32_t, const Factors*);
// Both routes are template arguments, so a line costs one comparison with kTableLine and one call.
// They must give the same bytes for the same input; otherwise the result for a colour would change
// with the width of the line.
template <LineFn Tables, LineFn Direct>
void ByLength(uint8_t* line, const uint8_t* tags, int32_t count, const Factors* byTag)
{
    (count >= kTableLine ? Tables : Direct)(line, tags, count, byTag);
}

// X is the tone rule and TagMask limits the index into byTag: mask 3 reaches four Factors, mask 0
// stays at the first. The Scan forms rely on mask 0, since they pass null tags and the address of
// one Factors.
template <XRule X, int TagMask>
constexpr LineFn ColorLine = ByLength<ColorLineTables<X, TagMask>, ColorLineDirect<X, TagMask>>;
template <XRule X, int TagMask>
constexpr LineFn GrayLine = ByLength<GrayLineTables<X, TagMask>, GrayLineDirect<X, TagMask>>;

} // namespace

extern "C" {

int AdjustSkip(uint8_t*, uint8_t*, int32_t count, int32_t*, int32_t*, int32_t*) { return count; }

// Per-object forms: the factors of the pixel's tag; tags are taken modulo 4.
int ColorAdjustmentStyle(uint8_t* line, uint8_t* tags, int32_t count, int32_t* brightness, int32_t* contrast,
                         int32_t* chroma)
{
    // The arrays hold finished factors, not settings: StartAdjustCurveJob has already taken 510
    // from the brightness and run the others through ContrastFactor and ChromaFactor. Four entries
    // are needed, because a tag can select 0 to 3.
    const ObjectFactors of(brightness, contrast, chroma);
    ColorLine<StyleX, 3>(line, tags, count, of.f);
    return count;
}

int GrayAdjustmentStyle(uint8_t* line, uint8_t* tags, int32_t count, int32_t* brightness, int32_t* contrast,
                        int32_t*)
{
    const ObjectFactors of(brightness, contrast, nullptr);
    GrayLine<StyleX, 3>(line, tags, count, of.f);
    return count;
}

// Scanner-style forms: element 0 for every pixel, tags not read.
int ColorAdjustmentScan(uint8_t* line, uint8_t*, int32_t count, int32_t* brightness, int32_t* contrast,
                        int32_t* chroma)
{
    // The job set-up fills element 0 with the scan scaling, so a brightness setting of 10 arrives
    // here as 6000.
    const Factors f = MakeFactors(brightness[0], contrast[0], chroma[0]);
    ColorLine<ScanX, 0>(line, nullptr, count, &f);
    return count;
}

int GrayAdjustmentScan(uint8_t* line, uint8_t*, int32_t count, int32_t* brightness, int32_t* contrast, int32_t*)
{
    const Factors f = MakeFactors(brightness[0], contrast[0], kNeutralChroma);
    GrayLine<ScanX, 0>(line, nullptr, count, &f);
    return count;
}

int ColorAdjustmentScan48(uint8_t* line, uint8_t*, int32_t count, int32_t* brightness, int32_t* contrast,
                          int32_t* chroma)
{
    const Factors f = MakeFactors(brightness[0], contrast[0], chroma[0]);
    // count is in pixels, so the line holds 6 * count bytes; the pointer moves three samples, one
    // pixel, each turn.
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
    // The signed byte widens to int before the subtraction, so the term runs from -638 to -383
    // without wrapping; a brightness of 20 gives -490.
    const Factors f = MakeFactors(brightness - 510, ContrastFactor(contrast), 200);
    for (int32_t x = 0; x < count; ++x)
        line[x] = Level8(StyleX(line[x], f));
    return count;
}

// Black-ink samples: the gray rule on the paper level 255 - v, inverted back.
int KeyAdjustmentN(uint8_t* line, int32_t count, int8_t brightness, int8_t contrast, int8_t)
{
    const Factors f = MakeFactors(brightness - 510, ContrastFactor(contrast), 200);
    // An ink value of 40 is paper level 215; if the rule lifts that to 225, the stored ink becomes
    // 30, so lightening removes ink.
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
    // The three samples may lie in separate planes, while ColorAdjustmentN needs them side by
    // side, hence the copy in and out.
    uint8_t pixel[3] = {*r, *g, *b};
    // The settings arrive as unsigned bytes but carry signed values: 246 is read as -10.
    const int n = ColorAdjustmentN(pixel, 1, static_cast<int8_t>(brightness), static_cast<int8_t>(contrast),
                                   static_cast<int8_t>(chroma));
    *r = pixel[0];
    *g = pixel[1];
    *b = pixel[2];
    return n;
}

} // extern "C"
