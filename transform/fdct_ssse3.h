// The block transform for CPUs with SSSE3 and SSE4.1: the forward DCT and
// the quantiser, bit-identical to Jpeg_ForwardDct and Jpeg_Quantize.
//
// Each function is compiled for those instruction sets through its own
// target attribute, so the file needs no special flags and the rest of the
// library still runs on any x86-64; only call these after checking that the
// CPU has SSSE3 and SSE4.1.
#pragma once

#include <cstdint>

#include "encoder/cpu_features.h"

struct JpegQuantTable;

#if JPEG_X86_KERNELS
// Jpeg_ForwardDct then Jpeg_Quantize in one pass, natural order out. The
// table's reciprocals must have been filled by Jpeg_PrepareQuantTable.
void Jpeg_TransformBlockSsse3(const JpegQuantTable *table, const std::uint8_t samples[64],
                              std::int16_t quantised[64]);

// The two halves on their own, with the plain functions' contracts. The
// quantiser takes coefficients that the forward DCT can produce (magnitude
// at most 32767 - 1020, see Jpeg_PrepareQuantTable).
void Jpeg_ForwardDctSsse3(std::int32_t coefficients[64], const std::uint8_t samples[64]);
void Jpeg_QuantizeSsse3(const JpegQuantTable *table, const std::int32_t coefficients[64],
                        std::int16_t quantised[64]);
#endif
