// The block entropy coder with AArch64 Advanced SIMD.
//
// Same contract and same results as Jpeg_EncodeBlock in every case: the bytes
// written or counted, position, size, bitAccum, bitCount, lastDc, the return
// value, and what a refused or full-buffer block leaves behind. It is
// all-or-nothing: a block it codes is coded whole, and every block it cannot
// finish (no room for all its bytes, a value or symbol without a baseline
// code, a stream it would refuse) goes to Jpeg_EncodeBlock from the start,
// which alone defines what such a failure leaves.
#pragma once

#include <cstdint>

#include "encoder/cpu_features.h"

struct JpegEncoder;
struct JpegComponent;

#if JPEG_NEON_KERNELS
std::uint32_t Jpeg_EncodeBlockNeon(JpegEncoder *enc, JpegComponent *comp,
                                   const std::int16_t *block);
#endif
