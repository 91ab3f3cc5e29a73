// Encoder set-up and the fixed order of the JPEG segments.
#pragma once

#include <cstdint>

#include "encoder/encoder.h"
#include "rasterjpeg.h"

// Fills the encoder record from the parameter block and the job (whose
// version must be 1.0), then writes the whole stream. enc holds only its
// two fresh streams on entry. Returns 1 when the stream was written.
std::uint32_t Jpeg_SetupEncoder(const JpegEncodeParam *param, const JpegJob *job, JpegEncoder *enc);

// SOI, APP0, DHT, DQT, SOF0, the scan and EOI, each failing step ORing its
// code into the status word. Returns 1 or 0.
std::uint32_t Jpeg_WriteSegments(JpegEncoder *enc);
