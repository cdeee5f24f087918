/*
 * Generator of the driver's colour-table file, run by the build: writes the combined DLUT file
 * (the table-file prefix followed by "lut.dat") to every path named by its arguments, the same
 * bytes to each. (The .cc suffix keeps it out of the library's own sources.)
 *
 * File layout (little-endian words):
 *   - 24 header bytes the library does not read: "DLUT", then the words 1 (version), 17 (grid
 *     points), 4 (bytes per node), 1 (descending level order), 0;
 *   - the table count 17 and the 17 table end offsets; tables 0..16, 19652 bytes each (17^3
 *     nodes of C, M, Y, K with R the outermost and B the innermost index);
 *   - an empty screen directory: the screen entry count 0. The screen set-up reads that as "no
 *     screens in this file" and takes its built-in screens.
 *
 * Colour rule of a node (every ink a byte, 255 = full ink):
 *   - Descending order: grid node t of an axis stands for the level 255 - 16 t, clamped at 0,
 *     so node 0 is white and gets no ink at all (the library infers the order from it).
 *   - c, m, y = 255 - r, 255 - g, 255 - b; the neutral part n = min(c, m, y).
 *   - Grey-component replacement: K = n u(n), where u is 0 up to a light grey s, the smoothstep
 *     3x^2 - 2x^3 of x = (n - s) / (e - s) between s and e, and 1 from e on; so K rises smoothly
 *     from the light grey s and reaches 255 at black. Each of C, M, Y loses beta K (clamped at
 *     0): what K replaces.
 *   - Total ink C + M + Y + K is at most 714 (280%); a node over it has its C, M, Y scaled down.
 *   - Text rule: s = 10, e = 64, beta = 1: greys from 25% on and pure black are K alone,
 *     lighter greys have a little C, M, Y below their K; saturated colours keep their primaries
 *     (red = M + Y, cyan = C, blue = C + M) and dark colours take K for their neutral part.
 *   - Photo rule: s = 51, e = 255, beta = 3/5: less replacement, K only in the darker greys and
 *     a rich black of K 255 with C = M = Y = 102 (220%).
 *   - Toner save: a table of the rule with every ink scaled to 80%, 65% or 50% (rounded down, so
 *     every inked node takes less ink than in the normal table).
 *
 * The tables by index (image type: TextPhoto, Photo, WebPages, Graphics, POP):
 *   - Photo's image table 7 and the settings-file image table 1 (Photo and Graphics override):
 *     photo rule.
 *   - Every other image and graphic table (0, 2, 3, 4, 5, 6, 8, 9, 10): text rule. The filter
 *     hands the library no object tags, so every pixel of a driver page is an image pixel and
 *     TextPhoto's image table 6 prints the page's text: it keeps black text on K alone.
 *   - Toner save levels 1, 2, 3: image tables 14, 15, 16 and graphic tables 11, 12, 13, the text
 *     rule at 80%, 65% and 50%.
 */
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kGrid = 17;
constexpr int kTables = 17;
constexpr uint32_t kTableBytes = 4 * kGrid * kGrid * kGrid; // 19652
constexpr int kInkLimit = 714;                               // 280% of 255

struct Rule {
    int64_t start, end;        // the neutral part where K starts and where it replaces all of it
    int64_t betaNum, betaDen;  // share of K taken off C, M and Y
    int64_t scale;             // ink in percent (toner save)
};

constexpr Rule kText{10, 64, 1, 1, 100};
constexpr Rule kPhoto{51, 255, 3, 5, 100};

Rule Scaled(Rule r, int64_t percent)
{
    r.scale = percent;
    return r;
}

int Level(int t)
{
    const int v = 255 - 16 * t;
    return v < 0 ? 0 : v;
}

// K for the neutral part n: n u(n) with the smoothstep u from start to end, rounded.
int64_t Black(int64_t n, const Rule& rule)
{
    if (n <= rule.start)
        return 0;
    if (n >= rule.end)
        return n;
    const int64_t d = rule.end - rule.start, x = n - rule.start;
    const int64_t den = d * d * d;
    const int64_t num = n * (3 * x * x * d - 2 * x * x * x);
    return (num + den / 2) / den;
}

void Node(int r, int g, int b, const Rule& rule, uint8_t* out)
{
    int64_t ink[3] = {255 - r, 255 - g, 255 - b};
    int64_t n = ink[0];
    for (int64_t v : ink)
        n = v < n ? v : n;
    const int64_t k = Black(n, rule);
    const int64_t removed = (rule.betaNum * k + rule.betaDen / 2) / rule.betaDen;
    int64_t colour = 0;
    for (int64_t& v : ink) {
        v = v > removed ? v - removed : 0;
        colour += v;
    }
    if (colour + k > kInkLimit)
        for (int64_t& v : ink)
            v = v * (kInkLimit - k) / colour;
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uint8_t>(ink[c] * rule.scale / 100);
    out[3] = static_cast<uint8_t>(k * rule.scale / 100);
}

std::vector<uint8_t> Table(const Rule& rule)
{
    std::vector<uint8_t> t(kTableBytes);
    for (int i = 0; i < kGrid; ++i)
        for (int j = 0; j < kGrid; ++j)
            for (int k = 0; k < kGrid; ++k)
                Node(Level(i), Level(j), Level(k), rule, &t[4 * ((i * kGrid + j) * kGrid + k)]);
    return t;
}

Rule RuleOf(int index)
{
    switch (index) {
    case 1:
    case 7: return kPhoto;
    case 11:
    case 14: return Scaled(kText, 80);
    case 12:
    case 15: return Scaled(kText, 65);
    case 13:
    case 16: return Scaled(kText, 50);
    default: return kText;
    }
}

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> File()
{
    std::vector<uint8_t> f = {'D', 'L', 'U', 'T'};
    for (uint32_t w : {1u, uint32_t(kGrid), 4u, 1u, 0u})
        Put32(f, w);
    Put32(f, kTables);
    const uint32_t first = 28 + 4 * kTables;
    for (int i = 0; i < kTables; ++i)
        Put32(f, first + kTableBytes * (i + 1));
    for (int i = 0; i < kTables; ++i) {
        const std::vector<uint8_t> t = Table(RuleOf(i));
        f.insert(f.end(), t.begin(), t.end());
    }
    Put32(f, 0); // screen directory without entries
    return f;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const std::string tmp = path + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !ok)
        return false;
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> bytes = File();
    for (int i = 1; i < argc; ++i)
        if (!Write(argv[i], bytes)) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[i]);
            return 1;
        }
    return 0;
}
