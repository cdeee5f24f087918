// The arithmetic of the brightness, contrast and chroma adjusters and their
// line loops. A sample becomes X, 600 times its new level (8-bit forms), the
// chroma step widens or narrows the spread of a pixel's three X values, and
// (X + 300) / 600 brings each back to a level.
//
// Two forms of the 8-bit line loops: the direct one computes every sample;
// the table one computes the 256 values of each factor set once a line (the
// level when the chroma factor is neutral, else X and the chroma step's values
// for each of the 256 spreads) and looks the samples up.
// Both give the same bytes; the adjusters take the table form for lines long
// enough to pay for the tables, and the tests compare the two.
//
// The arithmetic is 64-bit and the factors are limited to ranges where no
// product can overflow (contrast and chroma factors 0..65536, brightness terms
// +-2^24); every meaningful setting lies far inside them.
#ifndef JOMVP_ADJUST_LINES_H
#define JOMVP_ADJUST_LINES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "color/byte_curves.h"

namespace kmv_adjust {

constexpr int64_t kFactorMax = 65536;
constexpr int64_t kTermMax = int64_t{1} << 24;
constexpr int64_t kNeutralChroma = 200;

struct Factors {
    int64_t b, k, s;
    bool operator==(const Factors&) const = default;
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
            f[t] = MakeFactors(brightness[t], contrast[t], chroma ? chroma[t] : kNeutralChroma);
    }
};

// What the chroma step takes from the spread r of a pixel's X values: the new spread nr,
// the shift d of the top and bottom values and the ratio of the middle one, with Bits
// fraction bits.
struct SpreadStep {
    int64_t r, nr, d, ratio;
};

template <int Bits>
inline SpreadStep SpreadOf(int64_t r, int64_t s)
{
    const int64_t nr = s * r / 200;
    const int64_t d = (nr - r) / 2;
    // 32-bit division when it fits (the usual case).
    const int64_t scaled = nr << Bits;
    const int64_t ratio = ((scaled | r) >> 31) == 0
                              ? static_cast<int64_t>(static_cast<uint32_t>(scaled) / static_cast<uint32_t>(r))
                              : scaled / r;
    return {r, nr, d, ratio};
}

// The chroma step on the three X values, mx and mn their largest and smallest (r > 0).
// Roles: R on top when it is the largest (bottom G when G is the smallest, else B); else B
// on top when G is not the largest (bottom R when R is the smallest, else G); else G on top
// (bottom B when B is the smallest, else R). The third channel is the middle one.
template <int Bits>
inline void ChromaApply(int64_t& xr, int64_t& xg, int64_t& xb, int64_t mx, int64_t mn, const SpreadStep& sp)
{
    const int64_t top = mx + sp.d, bottom = mn - sp.d;
    auto middle = [&](int64_t m) { return bottom + ((sp.ratio * (m - mn)) >> Bits); };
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

// The chroma step with chroma factor s; the neutral factor keeps every value exactly.
template <int Bits>
inline void ChromaStep(int64_t& xr, int64_t& xg, int64_t& xb, int64_t s)
{
    if (s == kNeutralChroma)
        return;
    const int64_t mx = std::max({xr, xg, xb});
    const int64_t mn = std::min({xr, xg, xb});
    if (mx == mn)
        return;
    ChromaApply<Bits>(xr, xg, xb, mx, mn, SpreadOf<Bits>(mx - mn, s));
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

// An 8-bit X rule: StyleX or ScanX.
using XRule = int64_t (*)(int, const Factors&);

// The factor set of pixel x: its tag modulo 4 (TagMask 3), or set 0 for every pixel
// (TagMask 0; tags may then be null).
template <int TagMask>
inline int SetOf(const uint8_t* tags, int32_t x)
{
    if constexpr (TagMask == 0)
        return 0;
    else
        return tags[x] & TagMask;
}

// ---- Direct forms ----

template <XRule X, int TagMask>
inline void ColorLineDirect(uint8_t* line, const uint8_t* tags, int32_t count, const Factors* byTag)
{
    for (int32_t x = 0; x < count; ++x)
        AdjustPixel3<10>(line + 3 * x, byTag[SetOf<TagMask>(tags, x)], X, Level8);
}

template <XRule X, int TagMask>
inline void GrayLineDirect(uint8_t* line, const uint8_t* tags, int32_t count, const Factors* byTag)
{
    for (int32_t x = 0; x < count; ++x)
        line[x] = Level8(X(line[x], byTag[SetOf<TagMask>(tags, x)]));
}

// ---- Table forms ----

// The tables of the factor sets that a line uses. Sets with equal factors share one table;
// when all four are equal the tags are not read.
template <XRule X, int TagMask>
struct LineTables {
    uint8_t level[4][256];
    int64_t xs[4][256];
    // X is linear in the level (slope 2K), so the spread of a pixel is that of its largest
    // minus its smallest level, and everything the chroma step derives from the spread
    // is taken once per level difference.
    SpreadStep spread[4][256];
    bool neutral[4] = {true, true, true, true};
    int only = -1; // the one table every pixel uses, else -1
    bool anyChroma = false;

    LineTables(const uint8_t* tags, int32_t count, const Factors* byTag)
    {
        int sets = 1;
        if constexpr (TagMask != 0) {
            if (byTag[1] == byTag[0] && byTag[2] == byTag[0] && byTag[3] == byTag[0]) {
                sets = 1;
            } else {
                sets = 0;
                for (int32_t x = 0; x < count; ++x)
                    sets |= 1 << (tags[x] & TagMask);
            }
        }
        int first = -1;
        bool equal = true;
        for (int t = 0; t < 4; ++t) {
            if (!(sets & (1 << t)))
                continue;
            if (first < 0)
                first = t;
            else
                equal = equal && byTag[t] == byTag[first];
            neutral[t] = byTag[t].s == kNeutralChroma;
            anyChroma = anyChroma || !neutral[t];
            int same = -1; // an earlier set with the same factors
            for (int u = 0; u < t && same < 0; ++u)
                if ((sets & (1 << u)) && byTag[u] == byTag[t])
                    same = u;
            if (same >= 0) {
                if (neutral[t]) {
                    std::memcpy(level[t], level[same], sizeof level[t]);
                } else {
                    std::memcpy(xs[t], xs[same], sizeof xs[t]);
                    std::memcpy(spread[t], spread[same], sizeof spread[t]);
                }
                continue;
            }
            for (int v = 0; v < 256; ++v) {
                const int64_t xv = X(v, byTag[t]);
                if (neutral[t])
                    level[t][v] = Level8(xv);
                else
                    xs[t][v] = xv;
            }
            if (!neutral[t])
                for (int d = 0; d < 256; ++d) {
                    const int64_t r = xs[t][d] - xs[t][0];
                    spread[t][d] = r > 0 ? SpreadOf<10>(r, byTag[t].s) : SpreadStep{0, 0, 0, 0};
                }
        }
        only = equal ? first : -1;
    }
};

// One pixel of a set with a chroma factor, through its X and spread tables.
inline void ChromaPixel(uint8_t* p, const int64_t* xs, const SpreadStep* spread)
{
    const int a = p[0], b = p[1], c = p[2];
    const int hi = std::max({a, b, c}), lo = std::min({a, b, c});
    int64_t xr = xs[a], xg = xs[b], xb = xs[c];
    const SpreadStep& sp = spread[hi - lo];
    if (sp.r > 0)
        ChromaApply<10>(xr, xg, xb, xs[hi], xs[lo], sp);
    p[0] = Level8(xr);
    p[1] = Level8(xg);
    p[2] = Level8(xb);
}

template <XRule X, int TagMask>
inline void ColorLineTables(uint8_t* line, const uint8_t* tags, int32_t count, const Factors* byTag)
{
    const LineTables<X, TagMask> t(tags, count, byTag);
    if (t.only >= 0) {
        // One set for every pixel; neutral: every sample through one table.
        if (t.neutral[t.only]) {
            kmv::ApplyCurve(line, 3 * static_cast<size_t>(count), t.level[t.only]);
            return;
        }
        for (int32_t x = 0; x < count; ++x)
            ChromaPixel(line + 3 * x, t.xs[t.only], t.spread[t.only]);
        return;
    }
    // Sets by tag: every set that a pixel uses has its table.
    if (!t.anyChroma) {
        for (int32_t x = 0; x < count; ++x) {
            uint8_t* p = line + 3 * x;
            const uint8_t* map = t.level[SetOf<TagMask>(tags, x)];
            p[0] = map[p[0]];
            p[1] = map[p[1]];
            p[2] = map[p[2]];
        }
        return;
    }
    for (int32_t x = 0; x < count; ++x) {
        uint8_t* p = line + 3 * x;
        const int s = SetOf<TagMask>(tags, x);
        if (t.neutral[s]) {
            const uint8_t* map = t.level[s];
            p[0] = map[p[0]];
            p[1] = map[p[1]];
            p[2] = map[p[2]];
        } else {
            ChromaPixel(p, t.xs[s], t.spread[s]);
        }
    }
}

template <XRule X, int TagMask>
inline void GrayLineTables(uint8_t* line, const uint8_t* tags, int32_t count, const Factors* byTag)
{
    Factors neutralSets[4] = {};
    for (int t = 0; t < (TagMask == 0 ? 1 : 4); ++t) // one set without tags
        neutralSets[t] = {byTag[t].b, byTag[t].k, kNeutralChroma}; // gray has no chroma step
    const LineTables<X, TagMask> t(tags, count, neutralSets);
    if (t.only >= 0) {
        kmv::ApplyCurve(line, static_cast<size_t>(count), t.level[t.only]);
        return;
    }
    for (int32_t x = 0; x < count; ++x)
        line[x] = t.level[SetOf<TagMask>(tags, x)][line[x]];
}

// Lines from this many pixels on take the table form.
constexpr int32_t kTableLine = 256;

} // namespace kmv_adjust

#endif
