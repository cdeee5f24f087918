/*
 * Which planes of the halftone line a method's line function writes, and whether the job's
 * layout gives every one of them a plane of its own inside the line.
 */
#ifndef JOMVP_PLANE_LAYOUT_H
#define JOMVP_PLANE_LAYOUT_H

#include "kmvcms.h"

// Which planes of outData a line function writes for each channel.
enum class Writes { Cmyk, CmykFirst, PlaneN, FirstAll, PlaneAll, Key };

// True when every plane the function writes lies inside outData and no two channels write
// the same plane.
inline bool LayoutFits(const HalftoneInfo* ht, Writes writes)
{
    bool used[256] = {};
    auto take = [&](int plane) {
        if (plane < 0 || plane >= ht->planes || used[plane])
            return false;
        used[plane] = true;
        return true;
    };
    switch (writes) {
    case Writes::Cmyk:
        if (ht->channels < 4)
            return false;
        for (int c = 0; c < 4; ++c)
            if (!take(c))
                return false;
        return true;
    case Writes::CmykFirst:
        if (ht->channels < 4)
            return false;
        for (int c = 0; c < 4; ++c)
            if (!take(ht->firstPlane[c]))
                return false;
        return true;
    case Writes::PlaneN:
        for (int c = 0; c < ht->channels; ++c)
            for (int j = 0; j < ht->planeBits[c]; ++j)
                if (!take(ht->firstPlane[c] + j))
                    return false;
        return true;
    case Writes::FirstAll:
        for (int c = 0; c < ht->channels; ++c)
            if (!take(ht->firstPlane[c]))
                return false;
        return true;
    case Writes::PlaneAll:
        for (int c = 0; c < ht->channels; ++c)
            if (!take(c))
                return false;
        return true;
    case Writes::Key:
        return take(ht->firstPlane[0]);
    }
    return false;
}

// Code of bit j (left to right) of a one-byte pixel of `bits` bits: the byte is shared out in
// equal groups of 8 / bits bits from the top; a one-bit pixel is the byte 0x01.
inline uint8_t BytePixelCode(int bits, int j)
{
    if (bits == 1)
        return j == 0 ? 0x01 : 0;
    const int n = bits > 0 && bits <= 8 ? 8 / bits : 0;
    int code = 0;
    for (int k = n * j; k < n * j + n && k < 8; ++k)
        code |= 0x80 >> k;
    return static_cast<uint8_t>(code);
}

#endif
