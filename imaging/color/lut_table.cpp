// The 3D colour table record: builder and the pixel-run interpolators.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "color/lut_interp.h"

namespace {

uint32_t ShiftFor(uint32_t step)
{
    uint32_t shift = 2;
    while (shift < 8 && step > (1u << shift))
        ++shift;
    return shift;
}

// The tetrahedron of one cell position and its weights: the path from the base
// node to the far corner takes the axes in order of decreasing fraction.
TetraWeights Weights(uint32_t fr, uint32_t fg, uint32_t fb, uint32_t step)
{
    uint8_t a, b;
    uint32_t x1, x2, x3;
    if (fg >= fb && fb >= fr) {
        a = 2, b = 3, x1 = fg, x2 = fb, x3 = fr;
    } else if (fb >= fr && fr >= fg) {
        a = 1, b = 5, x1 = fb, x2 = fr, x3 = fg;
    } else if (fg >= fr && fr >= fb) {
        a = 2, b = 6, x1 = fg, x2 = fr, x3 = fb;
    } else if (fr >= fg && fg >= fb) {
        a = 4, b = 6, x1 = fr, x2 = fg, x3 = fb;
    } else if (fb >= fg && fg >= fr) {
        a = 1, b = 3, x1 = fb, x2 = fg, x3 = fr;
    } else {
        a = 4, b = 5, x1 = fr, x2 = fb, x3 = fg;
    }
    const uint32_t k = 128 / step;
    TetraWeights w;
    w.w0 = static_cast<uint8_t>((step - x1) * k);
    w.wA = static_cast<uint8_t>((x1 - x2) * k);
    w.wB = static_cast<uint8_t>((x2 - x3) * k);
    w.w7 = static_cast<uint8_t>(x3 * k);
    w.cornerA = a;
    w.cornerB = b;
    return w;
}

// The weight records of every cell position of a grid step, in table order.
void FillWeights(TetraWeights* w, uint32_t step)
{
    for (uint32_t fr = 0; fr < step; ++fr)
        for (uint32_t fg = 0; fg < step; ++fg)
            for (uint32_t fb = 0; fb < step; ++fb)
                *w++ = Weights(fr, fg, fb, step);
}

// The weight records depend on the grid step alone: those of the steps of 9, 17 and 33
// points (32 Ki records at most) are built once a process and copied into each table;
// the coarser grids' (up to 2 Mi records) are built in the table.
constexpr uint32_t kKeptStepMax = 32;
const TetraWeights* KeptWeights(uint32_t step)
{
    static std::once_flag built[kKeptStepMax + 1];
    static std::vector<TetraWeights> kept[kKeptStepMax + 1];
    std::call_once(built[step], [step] {
        kept[step].resize(static_cast<size_t>(step) * step * step);
        FillWeights(kept[step].data(), step);
    });
    return kept[step].data();
}

} // namespace

LutTable* kmv::NewLutTable(int grid, int twoTables, int tetrahedral, int descending, bool clearTables)
{
    // The level and weight rules fit grids of 2^n + 1 points, 3 to 33.
    if (grid != 3 && grid != 5 && grid != 9 && grid != 17 && grid != 33)
        return nullptr;
    const uint32_t g = static_cast<uint32_t>(grid);
    const uint32_t step = 256 / (g - 1);
    const uint32_t shift = ShiftFor(step);
    const uint32_t nodes = g * g * g;
    size_t words = 1550 + nodes * (twoTables ? 2 : 1);
    if (tetrahedral)
        words += (6 * static_cast<size_t>(step) * step * step) / 4;
    // The block is the header, the weight records (all written below) and the tables.
    auto* t = static_cast<LutTable*>(std::malloc(words * 4));
    if (!t)
        return nullptr;
    std::memset(t, 0, KMV_LUT_WEIGHTS);
    const size_t tablesBytes = static_cast<size_t>(nodes) * 4 * (twoTables ? 2 : 1);
    if (clearTables)
        std::memset(reinterpret_cast<uint8_t*>(t) + words * 4 - tablesBytes, 0, tablesBytes);
    t->gridPoints = g;
    const uint32_t c[8] = {0, 4, 4 * g, 4 * g + 4, 4 * g * g, 4 * g * g + 4, 4 * g * (g + 1), 4 * g * (g + 1) + 4};
    for (int i = 1; i < 8; ++i)
        t->cornerOffset[i - 1] = c[i];
    t->tableBytes = 4 * nodes;
    t->gridStep = step;
    t->gridShift = shift;
    t->dataOffset = static_cast<uint32_t>(words * 4 - t->tableBytes * (twoTables ? 2 : 1));
    for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t u = descending ? 255 - v : v;
        const uint32_t q = u >> shift, f = u & (step - 1);
        LutLevel& l = t->level[v];
        l.rBase = q * c[4];
        l.gBase = q * c[2];
        l.bBase = q * c[1];
        l.rWeightPart = (f << (2 * shift)) * 6 + KMV_LUT_WEIGHTS;
        l.gWeightPart = (f << shift) * 6;
        l.bWeightPart = f * 6;
    }
    if (tetrahedral) {
        auto* w = reinterpret_cast<TetraWeights*>(reinterpret_cast<uint8_t*>(t) + KMV_LUT_WEIGHTS);
        if (step <= kKeptStepMax)
            std::memcpy(w, KeptWeights(step), sizeof(TetraWeights) * step * step * step);
        else
            FillWeights(w, step);
    }
    return t;
}

extern "C" LutTable* LutTableInfo(int grid, int twoTables, int tetrahedral, int descending)
{
    return kmv::NewLutTable(grid, twoTables, tetrahedral, descending, true);
}

namespace {

// The run loop shared by the three interpolators: white and black shortcuts,
// then the repeat cache keyed by (weight record, node).
template <typename Px, typename White, typename Black, typename Interp>
void RunTri(const kmv::TetraTable& tt, int count, Px px, White white, Black black, Interp interp)
{
    uint32_t lastW = 0, lastN = 0;
    int lastX = -1;
    for (int x = 0; x < count; ++x) {
        uint32_t r, g, b;
        px(x, r, g, b);
        const uint32_t s = r + g + b;
        if (s == 765) {
            white(x);
            continue;
        }
        if (s == 0) {
            black(x);
            continue;
        }
        const uint32_t w = tt.WeightOffset(r, g, b);
        const uint32_t n = tt.NodeOffset(r, g, b);
        interp(x, w, n, (w == lastW && n == lastN) ? lastX : -1);
        lastW = w, lastN = n, lastX = x;
    }
}

} // namespace

extern "C" void TriRGB2CMYK8(LutTable* t, const uint8_t* in, uint8_t* out, int count)
{
    if (!t || count <= 0)
        return;
    const kmv::TetraTable tt(t, 0);
    RunTri(
        tt, count, [&](int x, uint32_t& r, uint32_t& g, uint32_t& b) { r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2]; },
        [&](int x) { std::memset(out + 4 * x, 0, 4); }, [&](int x) { std::memcpy(out + 4 * x, t->imageBlack, 4); },
        [&](int x, uint32_t w, uint32_t n, int same) {
            if (same >= 0)
                std::memmove(out + 4 * x, out + 4 * same, 4);
            else
                kmv::StoreWord(out + 4 * x, tt.Lookup(w, n));
        });
}

extern "C" void TriRGB2RGB8(LutTable* t, const uint8_t* in, uint8_t* out, int count)
{
    if (!t || count <= 0)
        return;
    const kmv::TetraTable tt(t, 0);
    uint8_t last[3] = {0, 0, 0};
    RunTri(
        tt, count, [&](int x, uint32_t& r, uint32_t& g, uint32_t& b) { r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2]; },
        [&](int x) { std::memset(out + 3 * x, 255, 3); }, [&](int x) { std::memset(out + 3 * x, 0, 3); },
        [&](int x, uint32_t w, uint32_t n, int same) {
            if (same < 0) {
                uint8_t v[4];
                kmv::StoreWord(v, tt.Lookup(w, n));
                std::memcpy(last, v, 3);
            }
            std::memcpy(out + 3 * x, last, 3);
        });
}

extern "C" void TriRGB2RGB16(LutTable* t, const uint16_t* in, uint16_t* out, int count)
{
    if (!t || count <= 0)
        return;
    const kmv::TetraTable tt(t, 0);
    uint16_t last[3] = {0, 0, 0};
    RunTri(
        tt, count,
        [&](int x, uint32_t& r, uint32_t& g, uint32_t& b) { r = in[3 * x] >> 8, g = in[3 * x + 1] >> 8, b = in[3 * x + 2] >> 8; },
        [&](int x) { out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = 65535; },
        [&](int x) { out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = 0; },
        [&](int x, uint32_t w, uint32_t n, int same) {
            if (same < 0) {
                uint32_t s[4];
                tt.Sums(w, n, s);
                for (int c = 0; c < 3; ++c)
                    last[c] = static_cast<uint16_t>(s[c] * 2);
            }
            std::memcpy(out + 3 * x, last, 6);
        });
}
