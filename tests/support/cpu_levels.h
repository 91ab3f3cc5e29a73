// The CPU levels for tests that run something once per level: the levels
// the library's kernel tables list, and which of them this host runs (the
// library's own detection decides, as it does for every call). Kernel tests
// take their levels from here instead of listing them again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encoder/kernel_tables.h"
#include "simd/cpu_features.h"

namespace rjtest {

// Every level of this build, lowest (plain) first.
inline std::vector<JpegCpuLevel> AllCpuLevels() {
    std::vector<JpegCpuLevel> levels;
    for (std::uint8_t l = 0; l < JPEG_CPU_LEVEL_COUNT; ++l)
        levels.push_back(static_cast<JpegCpuLevel>(l));
    return levels;
}

inline bool HostRunsLevel(JpegCpuLevel level) {
    return level <= Jpeg_DetectCpuLevel();
}

// The levels this host runs, plain first.
inline std::vector<JpegCpuLevel> HostCpuLevels() {
    std::vector<JpegCpuLevel> levels;
    for (const JpegCpuLevel level : AllCpuLevels()) {
        if (HostRunsLevel(level)) levels.push_back(level);
    }
    return levels;
}

// The levels above plain this host runs: what a comparison with the plain
// kernels has to cover.
inline std::vector<JpegCpuLevel> HostVectorLevels() {
    std::vector<JpegCpuLevel> levels = HostCpuLevels();
    levels.erase(levels.begin());
    return levels;
}

// The level's name in the kernel table (letters and digits, usable as a
// test name).
inline std::string CpuLevelName(JpegCpuLevel level) {
    return kJpegLevelKernels[level]->name;
}

}  // namespace rjtest
