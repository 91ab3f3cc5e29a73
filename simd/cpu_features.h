// The instruction-set level a call runs its kernels at.
//
// The library ships as one binary for every x86-64 CPU. The first call asks
// the CPU (cpuid, and xgetbv for the operating system's register state) which
// level it supports and keeps the answer in one process-wide word, which
// later calls read: cpuid traps to the hypervisor in a virtual machine and
// would otherwise cost microseconds per call. Every call then plans its
// kernels for that level.
#pragma once

#include <atomic>
#include <cstdint>

// The x86-64 kernels need GCC's or clang's target attributes and intrinsics;
// elsewhere only the portable code is built.
#ifndef JPEG_X86_KERNELS
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define JPEG_X86_KERNELS 1
#else
#define JPEG_X86_KERNELS 0
#endif
#endif

// AArch64 has its own levels: NEON is part of every ARMv8-A CPU.
#ifndef JPEG_ARM64_LEVELS
#if defined(__aarch64__) || defined(_M_ARM64)
#define JPEG_ARM64_LEVELS 1
#else
#define JPEG_ARM64_LEVELS 0
#endif
#endif

// The NEON kernels use GCC's and clang's forms of <arm_neon.h> (vector
// initialisers, lane types usable as values), as the x86 ones use their
// target attributes. Advanced SIMD is in every AArch64 compiler's base
// target, so the kernels carry no target attribute.
#ifndef JPEG_NEON_KERNELS
#if JPEG_ARM64_LEVELS && (defined(__GNUC__) || defined(__clang__))
#define JPEG_NEON_KERNELS 1
#else
#define JPEG_NEON_KERNELS 0
#endif
#endif

// Each level includes the ones below it; each architecture numbers its own.
#if JPEG_X86_KERNELS
enum JpegCpuLevel : std::uint8_t {
    JPEG_CPU_PLAIN = 0,  // portable C++ only
    JPEG_CPU_SSSE3 = 1,  // SSSE3, SSE4.1 and POPCNT
    JPEG_CPU_AVX2 = 2,   // AVX2, BMI1, BMI2 and LZCNT, with YMM state enabled by the OS
};
inline constexpr std::uint8_t JPEG_CPU_LEVEL_COUNT = 3;
#elif JPEG_ARM64_LEVELS
enum JpegCpuLevel : std::uint8_t {
    JPEG_CPU_PLAIN = 0,  // portable C++ only
    JPEG_CPU_NEON = 1,   // Advanced SIMD
};
inline constexpr std::uint8_t JPEG_CPU_LEVEL_COUNT = 2;
#else
enum JpegCpuLevel : std::uint8_t {
    JPEG_CPU_PLAIN = 0,  // portable C++ only
};
inline constexpr std::uint8_t JPEG_CPU_LEVEL_COUNT = 1;
#endif

// Kernel functions carry their instruction set themselves, so no file needs
// compiler flags of its own and nothing compiled for a wider set can be picked
// by the linker for portable callers. Each level has one target naming its
// whole feature set, the one Jpeg_DetectCpuLevel checks: the compiler may
// use any of those instructions in a kernel of that level (AVX2 without
// FMA, which detection does not ask for and no kernel needs). Optimised
// builds inline the helpers into the kernels; unoptimised ones keep them
// apart, so that their many vector locals do not pile up in one frame.
#define JPEG_SSSE3_TARGET "ssse3,sse4.1,popcnt"
#define JPEG_AVX2_TARGET "avx2,bmi,bmi2,lzcnt,popcnt"
#define JPEG_AVX2 __attribute__((target(JPEG_AVX2_TARGET)))
#define JPEG_SSSE3 __attribute__((target(JPEG_SSSE3_TARGET)))
#if defined(__OPTIMIZE__)
#define JPEG_AVX2_INLINE __attribute__((target(JPEG_AVX2_TARGET), always_inline)) inline
#define JPEG_SSSE3_INLINE __attribute__((target(JPEG_SSSE3_TARGET), always_inline)) inline
#else
#define JPEG_AVX2_INLINE __attribute__((target(JPEG_AVX2_TARGET))) inline
#define JPEG_SSSE3_INLINE __attribute__((target(JPEG_SSSE3_TARGET))) inline
#endif

// The highest level this CPU and operating system support, asked afresh. A
// few cpuid instructions, each a trap in a virtual machine: the entry point
// asks Jpeg_HostCpuLevel instead.
JpegCpuLevel Jpeg_DetectCpuLevel();

// What a level word holds before its first use.
inline constexpr std::uint8_t JPEG_CPU_LEVEL_UNKNOWN = 0xFF;

// The level kept in *word: while the word is JPEG_CPU_LEVEL_UNKNOWN, detects
// the level and stores it; afterwards returns what it holds. Calls racing
// on a fresh word each detect the same level and store the same value, so
// every interleaving gives every caller the same answer and leaves the word
// holding it; relaxed ordering suffices, since nothing else is published
// through the word.
JpegCpuLevel Jpeg_CachedCpuLevel(std::atomic<std::uint8_t> *word);

// Jpeg_CachedCpuLevel over the process-wide level word: the level of every
// Jpeg_EncodeStart call.
JpegCpuLevel Jpeg_HostCpuLevel();
