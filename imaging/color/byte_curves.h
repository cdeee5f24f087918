// Byte curves of 256 entries applied to runs of bytes: the identity test (a curve
// that changes nothing need not be applied) and the mapping.
#ifndef JOMVP_BYTE_CURVES_H
#define JOMVP_BYTE_CURVES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kmv {

// True when curve[i] = i for every i.
inline bool IdentityCurve(const uint8_t* curve)
{
    static constexpr struct Ramp {
        uint8_t v[256];
        constexpr Ramp() : v()
        {
            for (int i = 0; i < 256; ++i)
                v[i] = static_cast<uint8_t>(i);
        }
    } kRamp;
    return std::memcmp(curve, kRamp.v, sizeof kRamp.v) == 0;
}

// Every byte of p through map. (A plain byte loop: gathering eight bytes into a word
// before storing measured slower.)
inline void MapBytes(uint8_t* p, size_t n, const uint8_t* map)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = map[p[i]];
}

} // namespace kmv

#endif
