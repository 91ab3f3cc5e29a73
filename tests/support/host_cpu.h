// What the host CPU offers, asked independently of the library's own
// detection so that tests can check it.
#pragma once

#include <vector>

#include "encoder/cpu_features.h"

namespace rjtest {

// Every kernel level a call can run at on this machine, the plain one first:
// the levels of the build's architecture up to the detected one.
inline std::vector<JpegCpuLevel> RunnableLevels() {
    std::vector<JpegCpuLevel> levels;
    for (int l = 0; l < JPEG_CPU_LEVEL_COUNT; ++l) {
        const auto level = static_cast<JpegCpuLevel>(l);
        if (Jpeg_IsLevelOfThisBuild(level) && level <= Jpeg_DetectCpuLevel()) {
            levels.push_back(level);
        }
    }
    return levels;
}

}  // namespace rjtest

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace rjtest {

// LZCNT (AMD's "ABM" bit, CPUID 0x80000001 ECX bit 5). GCC calls it "abm" or
// "lzcnt" in __builtin_cpu_supports but clang 14 knows neither name, so ask
// cpuid directly.
inline bool HostHasLzcnt() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    return __get_cpuid(0x80000001U, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_LZCNT) != 0;
}

}  // namespace rjtest
#endif
