// Tetrahedral lookup in a LutTable, shared by the interpolators and the
// default-formula converters. Four channel bytes are worked on at once as
// 16-bit lanes of a 64-bit word: a weight is at most 128, so a lane never
// exceeds 255 * 128 and the lanes cannot carry into each other.
#ifndef JOMVP_LUT_INTERP_H
#define JOMVP_LUT_INTERP_H

#include <cstdint>
#include <cstring>

#include "kmv_color.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kmv {

// LutTableInfo's table; with clearTables false its sampled tables are left for the caller
// to write whole (the header and the weight records are set either way).
LutTable* NewLutTable(int grid, int twoTables, int tetrahedral, int descending, bool clearTables);

inline uint32_t LoadWord(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void StoreWord(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint64_t Spread(uint32_t v)
{
    return (v & 0xFFu) | (uint64_t(v & 0xFF00u) << 8) | (uint64_t(v & 0xFF0000u) << 16) |
           (uint64_t(v & 0xFF000000u) << 24);
}

inline uint32_t Pack(uint64_t lanes)
{
    lanes &= 0x00FF00FF00FF00FFull;
    lanes = (lanes | (lanes >> 8)) & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>(lanes | (lanes >> 16));
}

// One sampled table of a LutTable with its corner offsets at hand.
struct TetraTable {
    const uint8_t* base;
    const uint8_t* data;
    const LutLevel* level;
    uint32_t corner[8];

    TetraTable(LutTable* t, uint32_t tableOffset)
        : base(reinterpret_cast<const uint8_t*>(t)), data(LutData(t) + tableOffset), level(t->level)
    {
        corner[0] = 0;
        for (int i = 1; i < 8; ++i)
            corner[i] = LutCorner(t, i);
    }

    uint32_t NodeOffset(uint32_t r, uint32_t g, uint32_t b) const
    {
        return level[r].rBase + level[g].gBase + level[b].bBase;
    }
    uint32_t WeightOffset(uint32_t r, uint32_t g, uint32_t b) const
    {
        return level[r].rWeightPart + level[g].gWeightPart + level[b].bWeightPart;
    }

    // The four weighted channel sums (each at most 255 * 128) as 16-bit lanes. Inlined into
    // the converters' pixel loops: a call per pixel costs as much as the sums.
    [[gnu::always_inline]] uint64_t Lanes(uint32_t w, uint32_t n) const
    {
        const TetraWeights* tw = LutWeights(reinterpret_cast<const LutTable*>(base), w);
        const uint8_t* p0 = data + n;
        return Spread(LoadWord(p0)) * tw->w0 + Spread(LoadWord(p0 + corner[tw->cornerA])) * tw->wA +
               Spread(LoadWord(p0 + corner[tw->cornerB])) * tw->wB + Spread(LoadWord(p0 + corner[7])) * tw->w7;
    }

    // The interpolated entry: each byte (sum >> 7), in the table's byte order.
    // The interpolated entry by the 64-bit lanes; the reference and the fallback.
    [[gnu::always_inline]] uint32_t LookupPlain(uint32_t w, uint32_t n) const { return Pack(Lanes(w, n) >> 7); }

#if defined(__SSE2__)
    // The same with the four nodes as 16-bit lanes of one register pair: node bytes times
    // their weights, the two halves added, shifted and narrowed.
    [[gnu::always_inline]] uint32_t LookupVector(uint32_t w, uint32_t n) const
    {
        const TetraWeights* tw = LutWeights(reinterpret_cast<const LutTable*>(base), w);
        const uint8_t* p0 = data + n;
        const __m128i zero = _mm_setzero_si128();
        const __m128i a = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(LoadWord(p0))),
                                             _mm_cvtsi32_si128(static_cast<int>(LoadWord(p0 + corner[tw->cornerA]))));
        const __m128i b = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(LoadWord(p0 + corner[tw->cornerB]))),
                                             _mm_cvtsi32_si128(static_cast<int>(LoadWord(p0 + corner[7]))));
        const __m128i nodes = _mm_unpacklo_epi64(a, b); // P0, PA, PB, P7
        uint32_t weights;
        std::memcpy(&weights, &tw->w0, 4); // w0, wA, wB, w7
        __m128i wv = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(weights)), zero);
        wv = _mm_unpacklo_epi16(wv, wv);
        const __m128i w01 = _mm_unpacklo_epi32(wv, wv), w23 = _mm_unpackhi_epi32(wv, wv);
        __m128i sum = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(nodes, zero), w01),
                                    _mm_mullo_epi16(_mm_unpackhi_epi8(nodes, zero), w23));
        sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_srli_si128(sum, 8)), 7);
        return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
    }
#endif

    [[gnu::always_inline]] uint32_t Lookup(uint32_t w, uint32_t n) const
    {
#if defined(__SSE2__)
        return LookupVector(w, n);
#else
        return LookupPlain(w, n);
#endif
    }

    [[gnu::always_inline]] uint32_t Lookup(uint32_t r, uint32_t g, uint32_t b) const
    {
        return Lookup(WeightOffset(r, g, b), NodeOffset(r, g, b));
    }

    // The weighted sums by channel, in the byte order of an entry.
    void Sums(uint32_t w, uint32_t n, uint32_t s[4]) const
    {
        uint64_t l = Lanes(w, n);
        uint8_t order[4] = {0, 1, 2, 3};
        const uint32_t probe = 0x03020100u;
        std::memcpy(order, &probe, 4); // order[m] = lane of memory byte m
        for (int m = 0; m < 4; ++m)
            s[m] = static_cast<uint32_t>((l >> (16 * order[m])) & 0xFFFF);
    }
};

// The cell fraction of a level along one axis, in the table's own level order
// (bWeightPart is 6 times the fraction).
inline uint32_t CellFraction(const LutTable* t, uint32_t v) { return t->level[v].bWeightPart / 6; }

// Trilinear lookup in one sampled table of a LutTable: each of the cell's
// eight corners weighs the product of its three axis factors (the fraction f
// toward the next node, gridStep - f toward the base node; they sum to
// gridStep^3), and each channel sum is shifted by 3 * gridShift. The sum is
// taken axis by axis, which gives the same integer: along B in 16-bit lanes
// (at most 255 * 32), then along G and R in 32-bit lanes of two words (at
// most 255 * 32^3), so no lane carries into the next.
struct TrilinearTable {
    const uint8_t* data;
    const LutLevel* level;
    uint32_t corner[8];
    uint32_t step, shift;

    TrilinearTable(LutTable* t, uint32_t tableOffset)
        : data(LutData(t) + tableOffset), level(t->level), step(t->gridStep), shift(3 * t->gridShift)
    {
        corner[0] = 0;
        for (int i = 1; i < 8; ++i)
            corner[i] = LutCorner(t, i);
    }

    // The cell fraction of a level (bWeightPart is 6 times it).
    uint32_t Fraction(uint32_t v) const { return level[v].bWeightPart / 6; }

    uint32_t Lookup(uint32_t r, uint32_t g, uint32_t b) const
    {
        return Lookup(r, g, b, Fraction(r), Fraction(g), Fraction(b));
    }

    uint32_t Lookup(uint32_t r, uint32_t g, uint32_t b, uint32_t fr, uint32_t fg, uint32_t fb) const
    {
        const uint8_t* p0 = data + level[r].rBase + level[g].gBase + level[b].bBase;
        const uint64_t b0 = step - fb, b1 = fb;
        // Along B: corners 0-1, 2-3, 4-5, 6-7.
        auto alongB = [&](int c) {
            return Spread(LoadWord(p0 + corner[c])) * b0 + Spread(LoadWord(p0 + corner[c + 1])) * b1;
        };
        const uint64_t x00 = alongB(0), x01 = alongB(2), x10 = alongB(4), x11 = alongB(6);
        constexpr uint64_t kLow = 0x0000FFFF0000FFFFull;
        const uint64_t g0 = step - fg, g1 = fg, r0 = step - fr, r1 = fr;
        // Along G and R in 32-bit lanes: channels 0 and 2, then 1 and 3.
        const uint64_t even0 = (x00 & kLow) * g0 + (x01 & kLow) * g1, even1 = (x10 & kLow) * g0 + (x11 & kLow) * g1;
        const uint64_t odd0 = ((x00 >> 16) & kLow) * g0 + ((x01 >> 16) & kLow) * g1;
        const uint64_t odd1 = ((x10 >> 16) & kLow) * g0 + ((x11 >> 16) & kLow) * g1;
        const uint64_t even = even0 * r0 + even1 * r1, odd = odd0 * r0 + odd1 * r1;
        const uint32_t m = 0xFFFFFFFFu;
        return (uint32_t(even & m) >> shift) | ((uint32_t(odd & m) >> shift) << 8) |
               ((uint32_t(even >> 32) >> shift) << 16) | ((uint32_t(odd >> 32) >> shift) << 24);
    }
};

} // namespace kmv

#endif
