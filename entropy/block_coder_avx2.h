// The block entropy coder for CPUs with AVX2, BMI1, BMI2, LZCNT and POPCNT
// (every CPU of the AVX2 level).
//
// Same contract and same results as Jpeg_EncodeBlock in every case: the bytes
// written or counted, position, size, bitAccum, bitCount, lastDc, the return
// value, and what a refused or full-buffer block leaves behind. The function
// carries its own target attribute, so the file needs no special compiler
// flags; call it only when the CPU has those extensions.
#pragma once

#include <cstdint>

#include "encoder/cpu_features.h"

struct JpegEncoder;
struct JpegComponent;

#if JPEG_X86_KERNELS
std::uint32_t Jpeg_EncodeBlockAvx2(JpegEncoder *enc, JpegComponent *comp,
                                   const std::int16_t *block);
#endif
