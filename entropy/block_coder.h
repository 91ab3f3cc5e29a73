// The block entropy coder: one quantised block into baseline Huffman bits.
//
// The coder works on the encoder's output stream through its state fields,
// not its operations: it continues the partial byte in bitAccum/bitCount,
// and once per call either counts its complete bytes (JPEG_FLAG_WRITE clear:
// position advances, size is raised as a high-water mark) or copies them to
// buffer at position after one room test (JPEG_FLAG_WRITE set). Every 0xFF
// made of bits is followed by a stuffed 0x00 in both modes.
//
// Each function returns 1 on success and 0 on failure, and never sets a
// status code; the scan's caller reports the failure. A call fails when
//  - the output has no room (write mode) or position would pass
//    JPEG_STREAM_LIMIT (measure mode): position is left advanced by the
//    call's byte count, nothing is copied, bitAccum/bitCount are unchanged;
//  - a value has no baseline code (a category above 15 or a symbol whose
//    codeSize is 0), or bitCount holds more than 7 bits: the stream is left
//    exactly as it was.
#pragma once

#include <cstdint>

struct JpegEncoder;
struct JpegComponent;
struct JpegHuffTable;

// DC difference against the component's predictor, then the AC run/size
// symbols in zigzag order. block is in natural (row-major) order. The
// predictor lastDc takes block[0] before anything is coded, so it holds the
// new value even when the call fails.
std::uint32_t Jpeg_EncodeBlock(JpegEncoder *enc, JpegComponent *comp, const std::int16_t *block);

// The category code of diff from dcTable, then its magnitude bits.
std::uint32_t Jpeg_EncodeDC(JpegEncoder *enc, const JpegHuffTable *dcTable, std::int32_t diff);

// Coefficients 1..63 of block in zigzag order as run/size symbols of
// acTable, with ZRL for runs above 15 and EOB when the block ends in zeros.
std::uint32_t Jpeg_EncodeAC(JpegEncoder *enc, const JpegHuffTable *acTable,
                            const std::int16_t *block);
