// The pixel readers: one MCU of bottom-up source rows into the sample buffer.
#pragma once

#include <cstdint>

#include "encoder/encoder.h"

// Grey: samples go straight into block 0.
std::uint32_t Jpeg_ReadMcuGray8(JpegEncoder *enc, JpegMcuBuffer *mcu);

// Colour: converted to YCbCr planes, edges replicated, then packMcu.
std::uint32_t Jpeg_ReadMcuRgb16(JpegEncoder *enc, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr16(JpegEncoder *enc, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb24(JpegEncoder *enc, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr24(JpegEncoder *enc, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb32(JpegEncoder *enc, JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr32(JpegEncoder *enc, JpegMcuBuffer *mcu);
