/*
 * Generator of the error-diffusion, ordered-dither and RET tables, run by the build: writes
 * their C++ source to the file named by its argument. (The .cc suffix keeps it out of the
 * library's own sources.)
 *
 * Error diffusion:
 *   - HalftoneTRC1 (rows cyan, magenta, yellow, black): 16 v for the three colours; black
 *     max(0, (v - 96) 4080 / 159), truncated, so black starts above 96.
 *   - HalftoneTRC2: 16 v^2 / 255 rounded half up for the three colours; black 16 v.
 *   - InitThres, by tone / 16: 4080 at 0 (the faintest tones fire only on accumulated error),
 *     0 at 255, the given 248, 269, 448, 413 at 1 to 4. From 4 to 254 the thresholds rise to
 *     3575 in uneven steps: the rise of 3575 - 413 is shared out in proportion to the repeating
 *     step weights 3, 1, 2, 1, 4, 1, 2, 1 (by index mod 8), truncated; it never falls there.
 *   - ErrWeight, by tone / 16: (right, below, below-behind) sixteenths from twelve bands, each
 *     row summing to 16: the lightest tones 12, 2, 2; the three widest bands 8, 4, 4 (24..87),
 *     7, 3, 6 (104..159) and 6, 3, 7 (176..223); see kBands.
 *   - RandNoise: the given 90, 130, 230, 66, 136, 205, then 1 + (x >> 16) mod 254 of the 31-bit
 *     sequence x' = (1103515245 x + 12345) mod 2^31 from x = 205: values 1..254, irregular.
 *   - The 128 x 128 noise pattern of DiffusionCMYK_D (row y, column x at y * 128 + x): bit 15 of
 *     the 32-bit mix h(y * 128 + x) (h: x ^= x >> 16; x *= 0x7feb352d; x ^= x >> 15;
 *     x *= 0x846ca68b; x ^= x >> 16): 0 or 1, about half of them set, without structure.
 *
 * Ordered dither:
 *   - StandardDitherInfo: (256, 256) for each of the four colours.
 *   - ScreenC (row y, column x at x * 256 + y): the 32 x 32 dispersed (recursive) dot order
 *     tiled over 256 x 256: bit pair b of (x, y), from the lowest, adds D[y_b][x_b] 4^(4 - b)
 *     with D = {{0, 2}, {3, 1}}; so every order 0..1023 occurs once per tile, 64 times in all.
 *   - CMYKTRC1 (rows cyan, magenta, yellow, black of 1024 orders): straight segments, truncated
 *     (so the lowest orders give 0), through (0, 0), the given values at 256, 512 and 768 and the given ends at 1023
 *     (254, 254, 254, 255). Cyan, magenta and black have falling segment slopes (concave);
 *     yellow's given values rise faster in the last segment than in the one before.
 *
 * RET: RETfilter4x, indexed by the nine dots of a 3 x 3 neighbourhood (256 top-left, 128 top,
 * 64 top-right, 32 left, 16 centre, 8 right, 4 bottom-left, 2 bottom, 1 bottom-right): 0 when
 * the centre is 0, 255 when it is 1, except for the 48 neighbourhoods listed in kRet.
 */
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void Write(FILE* out, const char* type, const char* name, const std::vector<long>& values)
{
    std::fprintf(out, "const %s %s[%zu] = {", type, name, values.size());
    for (size_t i = 0; i < values.size(); ++i)
        std::fprintf(out, "%s%ld,", i % 16 == 0 ? "\n    " : "", values[i]);
    std::fprintf(out, "\n};\n\n");
}

std::vector<long> Trc1()
{
    std::vector<long> t(1024);
    for (int v = 0; v < 256; ++v) {
        for (int k = 0; k < 3; ++k)
            t[k * 256 + v] = 16 * v;
        t[3 * 256 + v] = v > 96 ? (v - 96) * 4080 / 159 : 0;
    }
    return t;
}

std::vector<long> Trc2()
{
    std::vector<long> t(1024);
    for (int v = 0; v < 256; ++v) {
        for (int k = 0; k < 3; ++k)
            t[k * 256 + v] = (32 * v * v + 255) / 510;
        t[3 * 256 + v] = 16 * v;
    }
    return t;
}

std::vector<long> InitThres()
{
    const int weights[8] = {3, 1, 2, 1, 4, 1, 2, 1};
    std::vector<long> t(256);
    t[0] = 4080;
    t[1] = 248;
    t[2] = 269;
    t[3] = 448;
    t[4] = 413;
    long total = 0;
    for (int i = 5; i <= 254; ++i)
        total += weights[i % 8];
    long sum = 0;
    for (int i = 5; i <= 254; ++i) {
        sum += weights[i % 8];
        t[i] = 413 + (3575 - 413) * sum / total;
    }
    t[255] = 0;
    return t;
}

struct Band {
    int last; // last index of the band
    int w[3];
};
const Band kBands[12] = {
    {7, {12, 2, 2}},  {11, {11, 3, 2}}, {15, {10, 3, 3}}, {23, {9, 4, 3}},
    {87, {8, 4, 4}},  {103, {7, 4, 5}}, {159, {7, 3, 6}}, {175, {6, 4, 6}},
    {223, {6, 3, 7}}, {235, {7, 5, 4}}, {247, {8, 5, 3}}, {255, {9, 5, 2}},
};

std::vector<long> ErrWeight()
{
    std::vector<long> t(768);
    int band = 0;
    for (int i = 0; i < 256; ++i) {
        while (i > kBands[band].last)
            ++band;
        for (int k = 0; k < 3; ++k)
            t[3 * i + k] = kBands[band].w[k];
    }
    return t;
}

std::vector<long> RandNoise()
{
    std::vector<long> t = {90, 130, 230, 66, 136, 205};
    uint32_t x = 205;
    while (t.size() < 256) {
        x = (1103515245u * x + 12345u) & 0x7FFFFFFFu;
        t.push_back(1 + (x >> 16) % 254);
    }
    return t;
}

uint32_t Mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

std::vector<long> NoisePattern()
{
    std::vector<long> t(128 * 128);
    for (uint32_t i = 0; i < t.size(); ++i)
        t[i] = (Mix(i) >> 15) & 1;
    return t;
}

std::vector<long> ScreenC()
{
    const int d[2][2] = {{0, 2}, {3, 1}};
    std::vector<long> t(256 * 256);
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) {
            long v = 0;
            for (int b = 0; b < 5; ++b)
                v += d[(y >> b) & 1][(x >> b) & 1] << (2 * (4 - b));
            t[x * 256 + y] = v;
        }
    return t;
}

std::vector<long> Cmyktrc1()
{
    const int samples[4][5] = {
        {0, 119, 185, 227, 254}, // cyan
        {0, 140, 204, 237, 254}, // magenta
        {0, 106, 175, 214, 254}, // yellow
        {0, 165, 233, 250, 255}, // black
    };
    const int at[5] = {0, 256, 512, 768, 1023};
    std::vector<long> t(4096);
    for (int k = 0; k < 4; ++k)
        for (int s = 0; s < 4; ++s)
            for (int o = at[s]; o <= at[s + 1]; ++o) {
                const long span = at[s + 1] - at[s];
                const long rise = samples[k][s + 1] - samples[k][s];
                t[k * 1024 + o] = samples[k][s] + rise * (o - at[s]) / span;
            }
    return t;
}

// The 48 neighbourhoods with a dot in the centre that do not give 255 (top/middle/bottom row).
struct RetCase {
    int value;
    const char* rows[17];
};
const RetCase kRet[] = {
    {0, {"000010011", "000010110", "000011001", "000110100", "001011000", "011010000", "100110000",
         "110010000"}},
    {63, {"000011011", "000011110", "000011111", "001011001", "001011011", "011011000", "011011001",
          "011011101", "011111101", "100011111", "101011011", "101111011", "110011000", "110011111",
          "111011000", "111011100", "111011110"}},
    {126, {"000010111", "101111111", "111010000", "111011111", "111110111", "111111101"}},
    {252, {"000110110", "000110111", "001110111", "010110100", "011110111", "100110010", "100110100",
           "100110110", "101110110", "101111110", "110110000", "110110100", "110110101", "110111101",
           "111110000", "111110001", "111110011"}},
};

std::vector<long> RetFilter()
{
    std::vector<long> t(512);
    for (int i = 0; i < 512; ++i)
        t[i] = (i & 16) ? 255 : 0;
    for (const RetCase& c : kRet)
        for (const char* r : c.rows) {
            if (r == nullptr)
                break;
            int index = 0;
            for (int k = 0; k < 9; ++k)
                index = 2 * index + (r[k] == '1');
            t[index] = c.value;
        }
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: halftone_gen OUTPUT.cpp\n");
        return 2;
    }
    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "w");
    if (out == nullptr)
        return 1;
    std::fprintf(out, "/* Written by imaging/tables/halftone_gen.cc; do not edit. */\n"
                      "#include \"halftone/diffusion_internal.h\"\n\nextern \"C\" {\n\n");
    Write(out, "int32_t", "HalftoneTRC1", Trc1());
    Write(out, "int32_t", "HalftoneTRC2", Trc2());
    Write(out, "int32_t", "InitThres", InitThres());
    Write(out, "uint8_t", "ErrWeight", ErrWeight());
    Write(out, "uint32_t", "RandNoise", RandNoise());
    Write(out, "uint8_t", "KmvDiffusionPattern", NoisePattern());
    Write(out, "uint32_t", "StandardDitherInfo", std::vector<long>{256, 256, 256, 256, 256, 256, 256, 256});
    Write(out, "uint32_t", "ScreenC", ScreenC());
    Write(out, "uint8_t", "CMYKTRC1", Cmyktrc1());
    Write(out, "uint8_t", "RETfilter4x", RetFilter());
    std::fprintf(out, "}\n");
    if (std::fclose(out) != 0)
        return 1;
    return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}
