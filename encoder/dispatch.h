// The choice of kernels for one call: for each slot of the job and encoder
// records, the fastest implementation the call's CPU level allows.
//
// Every kernel of a higher level produces exactly the bytes of the plain one;
// a slot without a kernel at the requested level falls back to the next
// lower level that has one, down to the plain function.
#pragma once

#include <cstdint>

#include "encoder/cpu_features.h"
#include "encoder/encoder.h"

// The pixel reader for bitsPerPixel (8, 16, 24, 32) and colour order
// (JPEG_COLOR_BGR or anything else for RGB); null for any other pixel size.
JpegReadMcuFn Jpeg_SelectReader(std::uint32_t bitsPerPixel, std::uint32_t colorOrder,
                                JpegCpuLevel level);

// The MCU packer for a subsampling (JPEG_SUBSAMPLE_*; anything else: 4:4:4).
JpegPackMcuFn Jpeg_SelectPacker(std::uint32_t subsampling, JpegCpuLevel level);

// The block transform: forward DCT and quantiser in one step.
JpegTransformBlockFn Jpeg_SelectTransform(JpegCpuLevel level);

// The block entropy coder for the mode in flags (JPEG_FLAG_WRITE: writing,
// else counting): the mode is the coder's, not a test per block.
JpegCodeBlockFn Jpeg_SelectBlockCoder(JpegCpuLevel level, std::uint16_t flags);

// The plain block transform: Jpeg_ForwardDct, then Jpeg_Quantize.
void Jpeg_TransformBlock(const JpegQuantTable *table, const std::uint8_t samples[64],
                         std::int16_t quantised[64]);
