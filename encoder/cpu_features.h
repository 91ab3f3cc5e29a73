// The instruction-set level a call runs its kernels at.
//
// The library ships as one binary for every x86-64 CPU. Each call asks the
// CPU (cpuid, and xgetbv for the operating system's register state) which
// level it supports and stores the matching kernels in its records' slots;
// nothing is cached between calls, so there is no global state to guard.
#pragma once

#include <cstdint>

// Each level includes the ones below it.
enum JpegCpuLevel : std::uint8_t {
    JPEG_CPU_PLAIN = 0,  // portable C++ only
    JPEG_CPU_SSSE3 = 1,  // SSSE3, SSE4.1 and POPCNT
    JPEG_CPU_AVX2 = 2,   // AVX2, BMI1, BMI2 and LZCNT, with YMM state enabled by the OS
};

inline constexpr std::uint8_t JPEG_CPU_LEVEL_COUNT = 3;

// The x86-64 kernels need GCC's or clang's target attributes and intrinsics;
// elsewhere only the portable code is built.
#ifndef JPEG_X86_KERNELS
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define JPEG_X86_KERNELS 1
#else
#define JPEG_X86_KERNELS 0
#endif
#endif

// Kernel functions carry their instruction set themselves, so no file needs
// special compiler flags and nothing compiled for a wider set can be picked
// by the linker for portable callers. Optimised builds inline the helpers
// into the kernels; unoptimised ones keep them apart, so that their many
// vector locals do not pile up in one frame. Each macro names its level's
// whole feature set, so that portable code inlined into a kernel (bit scans,
// shifts, popcounts) compiles to that level's instructions too.
#define JPEG_AVX2_FEATURES "avx2,bmi,bmi2,lzcnt,popcnt"
#define JPEG_SSSE3_FEATURES "ssse3,sse4.1,popcnt"
#define JPEG_AVX2 __attribute__((target(JPEG_AVX2_FEATURES)))
#define JPEG_SSSE3 __attribute__((target(JPEG_SSSE3_FEATURES)))
#if defined(__OPTIMIZE__)
#define JPEG_AVX2_INLINE __attribute__((target(JPEG_AVX2_FEATURES), always_inline)) inline
#define JPEG_SSSE3_INLINE __attribute__((target(JPEG_SSSE3_FEATURES), always_inline)) inline
#else
#define JPEG_AVX2_INLINE __attribute__((target(JPEG_AVX2_FEATURES))) inline
#define JPEG_SSSE3_INLINE __attribute__((target(JPEG_SSSE3_FEATURES))) inline
#endif

// The highest level this CPU and operating system support. Cheap (a few
// cpuid instructions) but not free: call it once per encode.
JpegCpuLevel Jpeg_DetectCpuLevel();
