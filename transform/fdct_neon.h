// The block transform with AArch64 Advanced SIMD: the forward DCT and the
// quantiser, bit-identical to Jpeg_ForwardDct and Jpeg_Quantize.
#pragma once

#include <cstdint>

#include "encoder/cpu_features.h"

struct JpegQuantTable;

#if JPEG_NEON_KERNELS
// Jpeg_ForwardDct then Jpeg_Quantize in one pass, natural order out. The
// table's reciprocals must have been filled by Jpeg_PrepareQuantTable.
void Jpeg_TransformBlockNeon(const JpegQuantTable *table, const std::uint8_t samples[64],
                             std::int16_t quantised[64]);

// The two halves on their own, with the plain functions' contracts. The
// quantiser takes coefficients that the forward DCT can produce (magnitude
// at most 32767 - 1020, see Jpeg_PrepareQuantTable).
void Jpeg_ForwardDctNeon(std::int32_t coefficients[64], const std::uint8_t samples[64]);
void Jpeg_QuantizeNeon(const JpegQuantTable *table, const std::int32_t coefficients[64],
                       std::int16_t quantised[64]);
#endif
