// Scan segments: runs of MCU rows coded apart (on any threads) into raw
// bits, and the join that makes of them the stream one call would write.
#pragma once

#include <cstdint>

#include "rasterjpeg.h"
#include "simd/cpu_features.h"

// Jpeg_EncodeSegment with the kernels of an explicit CPU level (one the
// CPU supports); every level records the same segment.
std::uint16_t Jpeg_EncodeSegmentAtLevel(const JpegEncodeParam *param, std::uint32_t firstMcuRow,
                                        std::uint32_t mcuRows, JpegSegment *segment,
                                        JpegCpuLevel level);
