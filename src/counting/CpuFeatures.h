#pragma once

// What the processor offers the vector paths, asked once each: every file that picks a vector
// path at run time asks here, so they all agree on what "AVX2" or "AVX-512" means.

#include <atomic>
#include <cstdint>

namespace tallyfold {

enum class VectorLevel : std::uint8_t { None, Avx2, Avx512 };

// The widest vectors any path may use, below what the processor has when lowered. Every level
// gives the same counts; tests lower it before the first count to prove the narrower paths on a
// processor with wider ones, since many desktops have no AVX-512.
inline std::atomic<VectorLevel>& vectorLimit()
{
    static std::atomic<VectorLevel> limit{VectorLevel::Avx512};
    return limit;
}

inline void limitVectors(VectorLevel level)
{
    vectorLimit().store(level, std::memory_order_relaxed);
}

inline bool vectorsAllowed(VectorLevel level)
{
    return vectorLimit().load(std::memory_order_relaxed) >= level;
}

} // namespace tallyfold

#if defined(__x86_64__) || defined(__i386__)

namespace tallyfold {

// AVX2 with POPCNT (every processor with AVX2 has both; the AVX2 paths count bits too).
inline bool cpuHasAvx2()
{
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    }();
    return avx2 && vectorsAllowed(VectorLevel::Avx2);
}

// AVX-512 with byte and word lanes.
inline bool cpuHasAvx512Bw()
{
    static const bool avx512 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }();
    return avx512 && vectorsAllowed(VectorLevel::Avx512);
}

// AVX-512 with the byte permutes and compression (VBMI, VBMI2) and BMI2, which UTF-16 decoding
// uses 32 units at a time.
inline bool cpuHasAvx512Vbmi2()
{
    static const bool vbmi2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
               __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
               __builtin_cpu_supports("popcnt");
    }();
    return vbmi2 && vectorsAllowed(VectorLevel::Avx512);
}

} // namespace tallyfold

#endif
