// The six colour readers with AArch64 Advanced SIMD, with the plain readers'
// results: the same samples handed to the packer slot, the same return
// values, stream positions and status codes.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "simd/cpu_features.h"
#include "stream/stream.h"

#if JPEG_NEON_KERNELS
std::uint32_t Jpeg_ReadMcuRgb16Neon(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr16Neon(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb24Neon(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr24Neon(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb32Neon(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr32Neon(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu);
#endif
