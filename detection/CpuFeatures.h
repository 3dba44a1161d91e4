#pragma once

// Internal: what the processor offers, for the loops that choose their vector instructions when
// they run (the library is built for the baseline x86-64).

namespace OpenCVVelmora {

#if defined(__x86_64__) && defined(__GNUC__)
/// Whether the processor has AVX2; asked once.
inline bool hasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

/// Whether the processor counts bits in one instruction (the baseline build calls a library
/// routine instead); asked once.
inline bool hasPopcnt() {
    static const bool popcnt = __builtin_cpu_supports("popcnt");
    return popcnt;
}
#endif

}  // namespace OpenCVVelmora
