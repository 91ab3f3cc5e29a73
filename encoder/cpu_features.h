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

// The highest level this CPU and operating system support. Cheap (a few
// cpuid instructions) but not free: call it once per encode.
JpegCpuLevel Jpeg_DetectCpuLevel();
