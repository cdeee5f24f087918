/*
 * Builds colour table and screen files in memory, byte by byte, so that tests know each offset and
 * value. Dlut lays out header, offset list and tables; CombinedFile appends a screen directory and
 * its planes to that. Table3D, MarkedCmyk, FlatEntry and TwoBitEntry supply the contents.
 */
#include "table_files.h"

#include <cstring>

namespace jomvptest {

// Little-endian; b must already reach to at + 4.
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const Bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

Bytes Dlut(const std::vector<Bytes>& tables, const Bytes& trailer)
{
    const size_t n = tables.size();
    Bytes out(28 + 4 * n, 0);
    std::memcpy(out.data(), "DLUT test file\0\0\0\0\0\0\0\0\0\0", 24);
    Put32(out, 24, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        out.insert(out.end(), tables[i].begin(), tables[i].end());
        // Stores where the table ends, not where it starts. Two 8-byte tables begin at 28 + 8 = 36
        // and give the entries 44 and 52.
        Put32(out, 28 + 4 * i, static_cast<uint32_t>(out.size()));
    }
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

int NodeLevel(int t, int g, bool descending)
{
    // g must be at least 2. For g = 17 the step is 16 and the last node, 256, is clamped to 255;
    // descending, it is -1 and becomes 0.
    const int step = 256 / (g - 1);
    const int v = descending ? 255 - t * step : t * step;
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

Bytes Table3D(int g, bool descending, const NodeFn& f)
{
    Bytes t(4 * g * g * g);
    for (int i = 0; i < g; ++i)
        for (int j = 0; j < g; ++j)
            for (int k = 0; k < g; ++k)
                f(NodeLevel(i, g, descending), NodeLevel(j, g, descending), NodeLevel(k, g, descending),
                  &t[4 * ((i * g + j) * g + k)]);
    // The first input varies slowest, the third fastest, with four output bytes per node.
    return t;
}

Bytes MarkedCmyk(int g, bool descending, uint8_t marker)
{
    return Table3D(g, descending, [&](int r, int gg, int b, uint8_t* o) {
        o[0] = static_cast<uint8_t>(255 - r), o[1] = static_cast<uint8_t>(255 - gg);
        o[2] = static_cast<uint8_t>(255 - b), o[3] = marker;
    });
}

ScreenEntry FlatEntry(uint32_t w, uint32_t h, uint8_t v)
{
    ScreenEntry e{};
    for (int k = 0; k < 4; ++k) {
        e.w[k] = w;
        e.h[k] = h;
        e.m[k].assign(static_cast<size_t>(w) * h, v);
    }
    return e;
}

ScreenEntry TwoBitEntry(uint8_t base)
{
    ScreenEntry e{};
    for (int k = 0; k < 4; ++k) {
        e.w[k] = 6;
        // Heights alternate between 2 and 3, so plane 1 has 18 cells with values base + 16 to base
        // + 33.
        e.h[k] = 2 + k % 2;
        for (uint32_t i = 0; i < e.w[k] * e.h[k]; ++i)
            e.m[k].push_back(static_cast<uint8_t>(base + 16 * k + i));
    }
    return e;
}

Bytes CombinedFile(const std::vector<Bytes>& tables, const std::vector<ScreenEntry>& entries)
{
    // The screen directory starts where the last colour table ends.
    Bytes f = Dlut(tables);
    const size_t dir = f.size();
    // Each 40-byte entry holds four width and height pairs, the planes' offset and their total
    // size. The directory is reserved first so that f.size() below is the true offset: one 8-byte
    // table puts it at 40 and the first planes at 84.
    f.resize(dir + 4 + 40 * entries.size(), 0);
    Put32(f, dir, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const ScreenEntry& e = entries[i];
        const size_t at = dir + 4 + 40 * i;
        uint32_t total = 0;
        for (int k = 0; k < 4; ++k) {
            Put32(f, at + 8 * k, e.w[k]);
            Put32(f, at + 8 * k + 4, e.h[k]);
            total += e.w[k] * e.h[k];
        }
        Put32(f, at + 32, static_cast<uint32_t>(f.size()));
        Put32(f, at + 36, total);
        for (int k = 0; k < 4; ++k)
            f.insert(f.end(), e.m[k].begin(), e.m[k].end());
    }
    return f;
}

Bytes ScreenFileBytes(const std::vector<ScreenEntry>& entries, uint32_t tables)
{
    return CombinedFile(std::vector<Bytes>(tables, Bytes(8, 0)), entries);
}

} // namespace jomvptest
