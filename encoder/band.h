// The band encoder's internals: its entry points at an explicit CPU level,
// for the tests and the benchmark (the exported ones take the host's).
#pragma once

#include <cstdint>

#include "rasterjpeg.h"
#include "simd/cpu_features.h"

// Jpeg_BandBegin with the kernels of level, which must not exceed the level
// this CPU supports; every band write of the record then uses them.
std::uint16_t Jpeg_BandBeginAtLevel(JpegBandEncoder *enc, JpegEncodeParam *param, std::uint8_t mode,
                                    JpegCpuLevel level);
