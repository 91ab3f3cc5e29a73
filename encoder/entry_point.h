// Entry point internals: parameter checks and the two mode runners.
#pragma once

#include <cstdint>

#include "encoder/cpu_features.h"
#include "encoder/encoder.h"
#include "rasterjpeg.h"

// Checks the parameter block in its fixed order and fills the job: version
// 1.0, quality, the pixel reader for bitsPerPixel and colorOrder, and the
// block coder, both for the given CPU level. Returns 1, or 0 after ORing the
// failing check's code.
std::uint32_t Jpeg_PrepareJob(const JpegEncodeParam *param, JpegJob *job,
                              JpegCpuLevel level = JPEG_CPU_PLAIN);

// Run the whole encoder against a counting stream (measure) or a memory
// stream over dstData (encode), with the encoder's block transform and
// packer chosen for level. Return the stream length, or 0 on failure.
std::uint32_t Jpeg_RunMeasure(const JpegEncodeParam *param, JpegJob *job,
                              JpegCpuLevel level = JPEG_CPU_PLAIN);
std::uint32_t Jpeg_RunEncode(const JpegEncodeParam *param, JpegJob *job,
                             JpegCpuLevel level = JPEG_CPU_PLAIN);

// Jpeg_EncodeStart with the kernels of an explicit CPU level; the exported
// function passes Jpeg_DetectCpuLevel(). The level must not exceed what the
// CPU supports. Checks, status words and dstSize are those of
// Jpeg_EncodeStart, and every level produces the same bytes.
std::uint16_t Jpeg_EncodeAtLevel(JpegEncodeParam *param, std::uint8_t mode, JpegCpuLevel level);
