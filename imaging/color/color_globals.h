// The byte-order globals of one line. They and the curve pointers are plain exported
// objects, read and written through kmv::LoadShared and kmv::StoreShared.
#ifndef JOMVP_COLOR_GLOBALS_H
#define JOMVP_COLOR_GLOBALS_H

#include <cstdint>

#include "core/kmv_internal.h"
#include "kmv_color.h"

namespace kmv {

// The byte-order values of one line.
struct ByteOrder {
    uint32_t white;
    uint32_t imageFlag;
    uint32_t shift;
    static ByteOrder Current()
    {
        return {LoadShared(BigEndianWhite), LoadShared(ImageObjectByteFlag),
                static_cast<uint32_t>(LoadShared(BigEndianEnptyCharShift))};
    }
};

} // namespace kmv

#endif
