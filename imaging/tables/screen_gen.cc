/*
 * Generator of the built-in screening tables, run by the build: writes the C++ source of the
 * threshold matrices, the density delta tables and the toner-save curve to the file named by
 * its argument. (The .cc suffix keeps it out of the library's own sources.)
 *
 * Threshold matrices (geometry from KMV_SCREEN_MATRICES: width in bytes W, height H, tile
 * shift s, thresholds per pixel n, tone bow b):
 *   - A tile is P = W / n pixels by H rows. The line functions move the start column of every
 *     band of H rows by -s pixels, so the screen repeats on the lattice spanned by (P, 0) and
 *     (s, H); its points are the dot centres, one per tile, and the tiles of different shifts
 *     put the four colours at different screen angles.
 *   - Every pixel of the tile is ranked by the squared distance of its centre (x + 1/2, y + 1/2)
 *     to the nearest lattice point (ties: row, then column): a dot grows from its centre
 *     outwards and the pixels farthest from every centre fill last.
 *   - Pixel of rank k owns the sub-levels k n ... k n + n - 1 of S = P H n sub-levels, so a
 *     2-bit pixel runs through its three levels before the next pixel starts (its triple is
 *     ordered).
 *   - Sub-level j gets the threshold 1 + floor(255 h(j / S)) with h(u) = u + (b / 16) u (1 - u):
 *     always in 1..255, so white never prints and full ink always does; b = 0 spreads the
 *     thresholds evenly over the tone range (the Linear sets: mean output within 1/S of v/255),
 *     b > 0 holds the middle tones back to make up for dot gain.
 *
 * Density delta tables (4 rows yellow, magenta, cyan, black of 255 steps -127..127, the delta of
 * step a at index 127 + a): 0 for |a| <= 5; from there a straight line (truncated toward zero)
 * to the value V at |a| = E, and the tail value T beyond E, with (E, V, T) per side and row. The
 * rows through the given points: NormalCMYKLow yellow +25 up to -39, -22 at 39, -21 from 40;
 * NormalCMYKHigh black +34 up to -40, -36 from 40; every delta lies in -39..+41. A negative step
 * gives a positive delta. The Mid tables are all zero.
 *
 * Toner-save curve: entry v = (7 v + 5) / 10.
 */
#include "kmv_halftone.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> MakeMatrix(int width, int height, int shift, int perPixel, int bow)
{
    const int64_t period = width / perPixel;
    const int64_t pixels = period * height;
    struct Ranked {
        int64_t dist;
        int y, x;
    };
    std::vector<Ranked> order;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < period; ++x) {
            // Doubled coordinates keep the centres and the lattice on integers.
            int64_t best = INT64_MAX;
            for (int64_t b = -height - 2; b <= height + 2; ++b) {
                const int64_t dy = 2 * y + 1 - 2 * b * height;
                const int64_t rx = 2 * x + 1 - 2 * b * shift;
                const int64_t a0 = rx / (2 * period);
                for (int64_t a = a0 - 2; a <= a0 + 2; ++a) {
                    const int64_t dx = rx - 2 * a * period;
                    best = std::min(best, dx * dx + dy * dy);
                }
            }
            order.push_back({best, y, x});
        }
    }
    std::sort(order.begin(), order.end(), [](const Ranked& l, const Ranked& r) {
        if (l.dist != r.dist)
            return l.dist < r.dist;
        if (l.y != r.y)
            return l.y < r.y;
        return l.x < r.x;
    });
    const int64_t levels = pixels * perPixel;
    std::vector<uint8_t> m(static_cast<size_t>(width) * height, 0);
    for (int64_t k = 0; k < pixels; ++k) {
        for (int i = 0; i < perPixel; ++i) {
            const int64_t j = k * perPixel + i;
            const int64_t num = 255 * (j * levels * 16 + bow * j * (levels - j));
            const int64_t t = 1 + num / (16 * levels * levels);
            m[static_cast<size_t>(order[k].y) * width + order[k].x * perPixel + i] = static_cast<uint8_t>(t);
        }
    }
    return m;
}

struct Side {
    int end, value, tail;
};
struct DeltaRow {
    Side neg, pos;
};

int Delta(const DeltaRow& row, int a)
{
    const int mag = a < 0 ? -a : a;
    const Side& s = a < 0 ? row.neg : row.pos;
    if (mag <= 5)
        return 0;
    if (mag < s.end)
        return s.value * (mag - 5) / (s.end - 5);
    if (mag == s.end)
        return s.value;
    return s.tail;
}

void WriteBytes(FILE* out, const char* type, const char* name, const std::vector<int>& values)
{
    std::fprintf(out, "const %s %s[%zu] = {", type, name, values.size());
    for (size_t i = 0; i < values.size(); ++i)
        std::fprintf(out, "%s%d,", i % 24 == 0 ? "\n    " : "", values[i]);
    std::fprintf(out, "\n};\n\n");
}

void WriteDelta(FILE* out, const char* name, const DeltaRow (&rows)[4])
{
    std::vector<int> v;
    for (const DeltaRow& row : rows)
        for (int a = -127; a <= 127; ++a)
            v.push_back(Delta(row, a));
    WriteBytes(out, "int8_t", name, v);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: screen_gen OUTPUT.cpp\n");
        return 2;
    }
    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "w");
    if (out == nullptr)
        return 1;
    std::fprintf(out, "/* Written by imaging/tables/screen_gen.cc; do not edit. */\n"
                      "#include \"kmv_halftone.h\"\n\nextern \"C\" {\n\n");

#define KMV_GEN_MATRIX(name, w, h, s, n, bow)                                   \
    {                                                                           \
        const std::vector<uint8_t> m = MakeMatrix(w, h, s, n, bow);             \
        WriteBytes(out, "uint8_t", #name, std::vector<int>(m.begin(), m.end())); \
    }
    KMV_SCREEN_MATRICES(KMV_GEN_MATRIX)
#undef KMV_GEN_MATRIX

    std::vector<int> curve;
    for (int v = 0; v < 256; ++v)
        curve.push_back((7 * v + 5) / 10);
    WriteBytes(out, "uint8_t", "TONERSAVECURVE", curve);

    const DeltaRow normalLow[4] = {{{39, 25, 25}, {39, -22, -21}},
                                   {{40, 24, 24}, {40, -21, -21}},
                                   {{40, 26, 26}, {40, -23, -23}},
                                   {{40, 28, 28}, {40, -25, -25}}};
    const DeltaRow normalHigh[4] = {{{40, 30, 30}, {40, -31, -31}},
                                    {{40, 32, 32}, {40, -33, -33}},
                                    {{40, 33, 33}, {40, -34, -34}},
                                    {{40, 34, 34}, {40, -36, -36}}};
    const DeltaRow finenessLow[4] = {{{40, 27, 27}, {40, -24, -24}},
                                     {{40, 26, 26}, {40, -23, -23}},
                                     {{40, 28, 28}, {40, -25, -25}},
                                     {{40, 30, 30}, {40, -27, -27}}};
    const DeltaRow finenessHigh[4] = {{{40, 36, 36}, {40, -35, -35}},
                                      {{40, 38, 38}, {40, -37, -37}},
                                      {{40, 39, 39}, {40, -38, -38}},
                                      {{40, 41, 41}, {40, -39, -39}}};
    const DeltaRow zero[4] = {};
    WriteDelta(out, "NormalCMYKLow", normalLow);
    WriteDelta(out, "NormalCMYKMid", zero);
    WriteDelta(out, "NormalCMYKHigh", normalHigh);
    WriteDelta(out, "FinenessCMYKLow", finenessLow);
    WriteDelta(out, "FinenessCMYKMid", zero);
    WriteDelta(out, "FinenessCMYKHigh", finenessHigh);

    std::fprintf(out, "}\n");
    if (std::fclose(out) != 0)
        return 1;
    return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}
