// Loops that have an AVX2 form beside the plain and SSE2 ones compile it by function
// attribute (the build targets plain x86-64) and run it only where the processor has AVX2,
// which is asked once a process. The 32-bit build has no SSE2 and keeps the plain loops.
#ifndef JOMVP_CPU_AVX2_H
#define JOMVP_CPU_AVX2_H

#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define JOMVP_HAS_AVX2_FORMS 1
#include <immintrin.h>
#define JOMVP_AVX2 __attribute__((target("avx2")))
#else
#define JOMVP_HAS_AVX2_FORMS 0
#endif

namespace kmv {

// Whether this processor (and its system) runs AVX2.
inline bool CpuHasAvx2()
{
#if JOMVP_HAS_AVX2_FORMS
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

} // namespace kmv

#endif
