// APP0 (JFIF 1.01), SOF0 and SOS segment writers.
#pragma once

#include <cstdint>

struct JpegEncoder;

std::uint32_t Jpeg_WriteApp0(JpegEncoder *enc);
// Also stores frameWidth, frameHeight and the component ids 1, 2, 3.
std::uint32_t Jpeg_WriteFrameHeader(JpegEncoder *enc);
std::uint32_t Jpeg_WriteScanHeader(JpegEncoder *enc);
