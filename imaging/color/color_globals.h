// Access to the process-wide curve pointers and byte-order globals. They are
// plain exported objects; inside the library every read and write goes through
// an atomic reference, so jobs that convert while another job is being set up
// never race on them.
#ifndef JOMVP_COLOR_GLOBALS_H
#define JOMVP_COLOR_GLOBALS_H

#include <atomic>
#include <cstdint>

#include "kmv_color.h"

namespace kmv {

template <typename T>
inline T LoadShared(T& g)
{
    return std::atomic_ref<T>(g).load(std::memory_order_acquire);
}

template <typename T>
inline void StoreShared(T& g, T v)
{
    std::atomic_ref<T>(g).store(v, std::memory_order_release);
}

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
