// Integer forward DCT (Loeffler-Ligtenberg-Moschytz, 13-bit constants).
#pragma once

#include <cstdint>

#include "simd/cpu_features.h"

struct JpegQuantTable;

// Transforms one 8x8 block of samples (row-major, level-shifted by 128 as
// they are read) into 64 coefficients in natural order, 8 times the
// orthonormal 2-D DCT-II within rounding. Rows are transformed first, keeping
// two extra fraction bits, then columns. The result is bit-identical to the
// classic accurate integer DCT of the IJG codec, which the quantiser's
// divisors (8 x table entry) are scaled for.
void Jpeg_ForwardDct(std::int32_t coefficients[64], const std::uint8_t samples[64]);

#if JPEG_X86_KERNELS
// The block transform at the vector levels: Jpeg_ForwardDct then
// Jpeg_Quantize in one pass, natural order out, bit-identical to them. The
// table's reciprocals must have been filled by Jpeg_PrepareQuantTable. Each
// function is compiled for its level's instruction set through its own
// target attribute, so only call it after checking that the CPU has it.
void Jpeg_TransformBlockSsse3(const JpegQuantTable *table, const std::uint8_t samples[64],
                              std::int16_t quantised[64]);
void Jpeg_TransformBlockAvx2(const JpegQuantTable *table, const std::uint8_t samples[64],
                             std::int16_t quantised[64]);

// Two blocks at once, as the single-block transform would give them: the
// 64 samples of block 0 at first and of block 1 at second, block k
// quantised against tables[k] into quantised + 64 k.
void Jpeg_TransformPairSsse3(const JpegQuantTable *const tables[2], const std::uint8_t *first,
                             const std::uint8_t *second, std::int16_t quantised[128]);
void Jpeg_TransformPairAvx2(const JpegQuantTable *const tables[2], const std::uint8_t *first,
                            const std::uint8_t *second, std::int16_t quantised[128]);

// The two halves on their own, with the plain functions' contracts. The
// quantisers take coefficients that the forward DCT can produce (magnitude
// at most 32767 - 1020, see Jpeg_PrepareQuantTable).
void Jpeg_ForwardDctSsse3(std::int32_t coefficients[64], const std::uint8_t samples[64]);
void Jpeg_QuantizeSsse3(const JpegQuantTable *table, const std::int32_t coefficients[64],
                        std::int16_t quantised[64]);
void Jpeg_ForwardDctAvx2(std::int32_t coefficients[64], const std::uint8_t samples[64]);
void Jpeg_QuantizeAvx2(const JpegQuantTable *table, const std::int32_t coefficients[64],
                       std::int16_t quantised[64]);
#endif

#if JPEG_NEON_KERNELS
// The same three at the NEON level.
void Jpeg_TransformBlockNeon(const JpegQuantTable *table, const std::uint8_t samples[64],
                             std::int16_t quantised[64]);
void Jpeg_TransformPairNeon(const JpegQuantTable *const tables[2], const std::uint8_t *first,
                            const std::uint8_t *second, std::int16_t quantised[128]);
void Jpeg_ForwardDctNeon(std::int32_t coefficients[64], const std::uint8_t samples[64]);
void Jpeg_QuantizeNeon(const JpegQuantTable *table, const std::int32_t coefficients[64],
                       std::int16_t quantised[64]);
#endif
