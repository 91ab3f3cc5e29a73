// Entry point internals: parameter checks and the two mode runners.
#pragma once

#include <cstdint>

#include "encoder/encoder.h"
#include "rasterjpeg.h"

// Checks the parameter block in its fixed order and fills the job: version
// 1.0, quality, the pixel reader for bitsPerPixel and colorOrder, and the
// block coder. Returns 1, or 0 after ORing the failing check's code.
std::uint32_t Jpeg_PrepareJob(const JpegEncodeParam *param, JpegJob *job);

// Run the whole encoder against a counting stream (measure) or a memory
// stream over dstData (encode). Return the stream length, or 0 on failure.
std::uint32_t Jpeg_RunMeasure(const JpegEncodeParam *param, JpegJob *job);
std::uint32_t Jpeg_RunEncode(const JpegEncodeParam *param, JpegJob *job);
