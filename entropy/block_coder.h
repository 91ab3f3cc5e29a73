// The block entropy coder: one quantised block into baseline Huffman bits.
//
// The coder works on the encoder's output stream through its state fields,
// not its operations: it continues the partial byte in bitAccum/bitCount and
// once per call either counts its complete bytes (measure mode: position
// advances, size is raised as a high-water mark) or copies them to buffer at
// position after one room test (write mode). Every 0xFF made of bits is
// followed by a stuffed 0x00 in both modes. The mode is the coder's: each
// level has one MCU coder per mode, chosen once per call through the kernel
// tables; Jpeg_EncodeBlock, Jpeg_EncodeDC and Jpeg_EncodeAC read
// JPEG_FLAG_WRITE for callers that hold only the encoder record.
//
// Each function returns 1 on success and 0 on failure, and never sets a
// status code; the scan's caller reports the failure. A call fails when
//  - the output has no room (write mode) or position would pass
//    JPEG_STREAM_LIMIT (measure mode): position is left advanced by the
//    call's byte count, nothing is copied, bitAccum/bitCount are unchanged;
//  - a value has no baseline code (a category above 15 or a symbol whose
//    codeSize is 0), or bitCount holds more than 7 bits: the stream is left
//    exactly as it was.
// Jpeg_EncodeBlock settles the DC part before it codes the AC part, so a
// block that fails in its AC part leaves the DC part's bytes written. Every
// coder of every level leaves exactly what Jpeg_EncodeBlock leaves.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "stream/stream.h"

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

// Jpeg_EncodeBlock in the mode of Dest (JpegCountDest or JpegBufferDest,
// stream/byte_writer.h, or JpegRawDest, stream/raw_bits.h, a segment's
// bytes unstuffed), settling DC and AC one after the other: the coder
// that every faster coder hands the blocks it does not code, compiled once
// for each (entropy/block_coder.cpp).
template <class Dest>
std::uint32_t Jpeg_EncodeBlockExact(JpegEncoder *enc, JpegComponent *comp,
                                    const std::int16_t *block);

// The most blocks an MCU coder codes in one pass: the scan hands it as many
// whole MCUs as fit (four of H2V2, six of H2V1, eight of H1V1, twenty-four
// grey), so that its fixed cost per call (about 260 instructions) is shared;
// a longer run of blocks goes to the exact coder whole.
inline constexpr std::uint32_t kJpegMcuCoderBlocks = 24;

// Every level's MCU coders (JpegCodeMcuFn, one per mode) are the one MCU
// coder of entropy/level_coder.h with the level's nonzero mask, one for
// counting, one for writing and one for a segment's raw bits: the count
// quantised blocks of one or more MCUs, block b (64 coefficients at
// blocks + 64 b, natural order) of component componentOf[b] (0 .. 2), with
// the coder state kept in registers from block to block. Every result
// (return value, stream, predictors, buffer) is that of Jpeg_EncodeBlock
// called for each block in turn, stopping at the first failure.
