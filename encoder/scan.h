// The scan: SOS and the loop that codes every MCU of the plan's grid.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "stream/stream.h"

// SOS, then every MCU; returns 1 when the whole scan was written.
std::uint32_t Jpeg_EncodeScan(JpegEncoder *enc);

// Reads, transforms, quantises and codes every MCU, then flushes the last
// partial byte: the DC predictors and the pending bits start from 0 and
// the whole grid is one range of Jpeg_EncodeMcuRows. Returns 1 or 0.
std::uint32_t Jpeg_EncodeMcus(JpegEncoder *enc);

// Reads, transforms, quantises and codes the MCUs of MCU rows firstRow up to
// (not including) endRow of the plan's grid (clipped to it), left to right
// and top to bottom, continuing the caller's state: the components' DC
// predictors (lastDc) and the output stream's pending bits (bitAccum,
// bitCount) are taken as they stand and left as the last block leaves
// them, nothing is reset and the last partial byte stays pending. The rows
// are read through the input stream, where inputStart and rowStride place
// them; only the rows of the range are read. Ranges run one after the other
// with the state carried over give the bytes of one range over all of them.
// Returns 1, or 0 at the first failing read or coder call (the state then
// is that of the failure; a caller that needs it intact keeps a copy).
std::uint32_t Jpeg_EncodeMcuRows(JpegEncoder *enc, std::uint32_t firstRow, std::uint32_t endRow);
