// The scan: SOS and the loop that codes every MCU of the plan's grid.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "stream/stream.h"

// SOS, then every MCU; returns 1 when the whole scan was written.
std::uint32_t Jpeg_EncodeScan(JpegEncoder *enc);

// Reads, transforms, quantises and codes every MCU, then flushes the last
// partial byte. Returns 1 or 0.
std::uint32_t Jpeg_EncodeMcus(JpegEncoder *enc);
