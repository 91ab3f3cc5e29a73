// The plan of one call: everything that follows from the parameter block and
// the CPU level alone, worked out once before any byte is written.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "rasterjpeg.h"
#include "simd/cpu_features.h"
#include "stream/stream.h"

// Checks the parameter block in its fixed order (size, quality, subsampling,
// pixel size) and, when it passes, fills *plan with the call's plan: image and
// frame size, source row stride, component count, MCU size and grid, each
// component's id, sampling factors, table id and Huffman tables, and the
// kernels of level for the pixel format and layout, from kJpegLevelKernels.
// The streams, the flags, the input start, the DC predictors and the
// quantisation table pointers stay clear: they belong to the set-up and the
// scan. Returns 0, or the code of the first failing check (JPEG_ERR_SIZE,
// JPEG_ERR_PARAM, JPEG_ERR_BITCOUNT) with *plan untouched. A pure function:
// it reads nothing else and writes nothing but *plan; level must be below
// JPEG_CPU_LEVEL_COUNT.
std::uint16_t Jpeg_PlanEncoder(const JpegEncodeParam *param, JpegCpuLevel level, JpegEncoder *plan);
