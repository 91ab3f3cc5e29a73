// Encoder set-up and the fixed order of the JPEG segments.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "stream/stream.h"
#include "transform/quant_tables.h"

// Completes an encoder record that holds the call's plan (Jpeg_PlanEncoder)
// and its two fresh streams: checks the job's version (1.0), takes its
// flags, sets the streams' byte orders and the input start, then writes the
// whole stream. Returns 1 when the stream was written.
std::uint32_t Jpeg_SetupEncoder(const JpegJob *job, JpegEncoder *enc);

// Scales the quantisation tables for the call's quality and points the
// components at them, then writes SOI, APP0, DHT, DQT, SOF0, the scan and
// EOI, each failing step ORing its code into the status word. Returns 1 or 0.
std::uint32_t Jpeg_WriteSegments(JpegEncoder *enc);

// The quantisation tables for the call's quality into tables (one for grey,
// two for colour), and each component pointed at its own: the tables must
// outlive every use of the components.
void Jpeg_ScaleQuantTables(JpegEncoder *enc, JpegQuantTable tables[2]);

// SOI, APP0, DHT, DQT (from tables) and SOF0: everything before the scan.
// A failing segment ORs its step code (none for SOI). Returns 1 or 0.
std::uint32_t Jpeg_WriteHeaders(JpegEncoder *enc, const JpegQuantTable tables[2]);

// EOI, after the scan's last byte. Returns 1 or 0 (the stream's overrun
// code only).
std::uint32_t Jpeg_WriteEndOfImage(JpegEncoder *enc);
