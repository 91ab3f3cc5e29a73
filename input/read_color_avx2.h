// The six colour readers for CPUs with AVX2, with the plain readers'
// results: the same samples handed to the packer, the same return values,
// stream positions and status codes. Only call them after checking that the
// CPU has AVX2.
#pragma once

#include <cstdint>

#include "encoder/cpu_features.h"
#include "encoder/encoder.h"

#if JPEG_X86_KERNELS
std::uint32_t Jpeg_ReadMcuRgb16Avx2(JpegEncoder *enc, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr16Avx2(JpegEncoder *enc, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb24Avx2(JpegEncoder *enc, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr24Avx2(JpegEncoder *enc, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb32Avx2(JpegEncoder *enc, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr32Avx2(JpegEncoder *enc, JpegMcuBuffer *mcu);
#endif
