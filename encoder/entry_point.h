// Entry point internals: the job, the two mode runners and the entry at an
// explicit CPU level.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "rasterjpeg.h"
#include "simd/cpu_features.h"
#include "stream/stream.h"

// Plans the call (Jpeg_PlanEncoder: the parameter checks in their fixed
// order, then geometry and kernels for level) into *plan and fills the job
// with version 1.0. Returns 1, or 0 after ORing the failing check's code.
std::uint32_t Jpeg_PrepareJob(const JpegEncodeParam *param, JpegJob *job, JpegEncoder *plan,
                              JpegCpuLevel level);

// Run the whole encoder on the plan against a counting stream (measure) or a
// memory stream over dstData (encode). Return the stream length, or 0 on
// failure.
std::uint32_t Jpeg_RunMeasure(const JpegEncodeParam *param, JpegJob *job, const JpegEncoder *plan);
std::uint32_t Jpeg_RunEncode(const JpegEncodeParam *param, JpegJob *job, const JpegEncoder *plan);

// Jpeg_EncodeStart with the kernels of an explicit CPU level; the exported
// function passes the level this CPU supports. The level must not exceed
// that. Checks, status words and dstSize are those of Jpeg_EncodeStart, and
// every level produces the same bytes.
std::uint16_t Jpeg_EncodeAtLevel(JpegEncodeParam *param, std::uint8_t mode, JpegCpuLevel level);
