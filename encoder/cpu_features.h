// The instruction-set level a call runs its kernels at.
//
// The library ships as one binary for every x86-64 CPU. Each call asks the
// CPU (cpuid, and xgetbv for the operating system's register state) which
// level it supports and stores the matching kernels in its records' slots;
// nothing is cached between calls, so there is no global state to guard.
// On AArch64 the vector unit (Advanced SIMD) is part of the architecture
// that Linux and Windows require, so the NEON level needs no question.
#pragma once

#include <cstdint>

// Each x86 level includes the ones below it; the AArch64 level stands on
// the plain one alone.
enum JpegCpuLevel : std::uint8_t {
    JPEG_CPU_PLAIN = 0,  // portable C++ only
    JPEG_CPU_SSSE3 = 1,  // x86-64: SSSE3, SSE4.1 and POPCNT
    JPEG_CPU_AVX2 = 2,   // x86-64: AVX2, BMI1, BMI2 and LZCNT, with YMM state enabled by the OS
    JPEG_CPU_NEON = 3,   // AArch64: Advanced SIMD
};

inline constexpr std::uint8_t JPEG_CPU_LEVEL_COUNT = 4;

// The x86-64 kernels need GCC's or clang's target attributes and intrinsics;
// elsewhere only the portable code is built.
#ifndef JPEG_X86_KERNELS
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define JPEG_X86_KERNELS 1
#else
#define JPEG_X86_KERNELS 0
#endif
#endif

// The AArch64 kernels need only <arm_neon.h>: Advanced SIMD is in every
// AArch64 compiler's base target, so they carry no target attribute.
#ifndef JPEG_NEON_KERNELS
#if defined(__aarch64__) || defined(_M_ARM64)
#define JPEG_NEON_KERNELS 1
#else
#define JPEG_NEON_KERNELS 0
#endif
#endif

// Kernel functions carry their instruction set themselves, so no file needs
// special compiler flags and nothing compiled for a wider set can be picked
// by the linker for portable callers. Optimised builds inline the helpers
// into the kernels; unoptimised ones keep them apart, so that their many
// vector locals do not pile up in one frame.
#define JPEG_AVX2 __attribute__((target("avx2")))
#define JPEG_SSSE3 __attribute__((target("ssse3,sse4.1")))
#if defined(__OPTIMIZE__)
#define JPEG_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define JPEG_SSSE3_INLINE __attribute__((target("ssse3,sse4.1"), always_inline)) inline
#else
#define JPEG_AVX2_INLINE __attribute__((target("avx2"))) inline
#define JPEG_SSSE3_INLINE __attribute__((target("ssse3,sse4.1"))) inline
#endif

// The highest level this CPU and operating system support. Cheap (a few
// cpuid instructions) but not free: call it once per encode.
JpegCpuLevel Jpeg_DetectCpuLevel();

// Whether level belongs to the architecture this library was built for
// (the plain level belongs to every one). A call may run at such a level
// when it does not exceed Jpeg_DetectCpuLevel(); the others would only
// repeat the plain kernels.
constexpr bool Jpeg_IsLevelOfThisBuild(JpegCpuLevel level) {
#if JPEG_X86_KERNELS
    return level <= JPEG_CPU_AVX2;
#elif JPEG_NEON_KERNELS
    return level == JPEG_CPU_PLAIN || level == JPEG_CPU_NEON;
#else
    return level == JPEG_CPU_PLAIN;
#endif
}
