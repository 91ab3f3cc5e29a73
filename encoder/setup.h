// Encoder set-up and the fixed order of the JPEG segments.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "stream/stream.h"

// Completes an encoder record that holds the call's plan (Jpeg_PlanEncoder)
// and its two fresh streams: checks the job's version (1.0), takes its
// flags, sets the streams' byte orders and the input start, then writes the
// whole stream. Returns 1 when the stream was written.
std::uint32_t Jpeg_SetupEncoder(const JpegJob *job, JpegEncoder *enc);

// Scales the quantisation tables for the call's quality and points the
// components at them, then writes SOI, APP0, DHT, DQT, SOF0, the scan and
// EOI, each failing step ORing its code into the status word. Returns 1 or 0.
std::uint32_t Jpeg_WriteSegments(JpegEncoder *enc);
