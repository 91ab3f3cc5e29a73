// The six colour readers for CPUs with SSSE3 and SSE4.1, with the plain
// readers' results: the same samples handed to the packer, the same return
// values, stream positions and status codes. Only call them after checking
// that the CPU has SSSE3 and SSE4.1.
#pragma once

#include <cstdint>

#include "encoder/cpu_features.h"
#include "encoder/encoder.h"

#if JPEG_X86_KERNELS
std::uint32_t Jpeg_ReadMcuRgb16Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr16Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb24Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr24Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb32Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr32Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu);
#endif
