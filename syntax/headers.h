// APP0 (JFIF 1.01), SOF0 and SOS segment writers.
#pragma once

#include <cstdint>

struct JpegEncoder;

// Each writes its segment from the encoder record and changes nothing but
// the output stream; 1, or 0 when the output runs out.
std::uint32_t Jpeg_WriteApp0(JpegEncoder *enc);
std::uint32_t Jpeg_WriteFrameHeader(JpegEncoder *enc);
std::uint32_t Jpeg_WriteScanHeader(JpegEncoder *enc);
