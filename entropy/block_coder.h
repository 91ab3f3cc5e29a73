// The block entropy coder: one quantised block into baseline Huffman bits.
//
// The coder works on the encoder's output stream through its state fields,
// not its operations: it continues the partial byte in bitAccum/bitCount and
// once per call either counts its complete bytes (measure mode: position
// advances, size is raised as a high-water mark) or copies them to buffer at
// position after one room test (write mode). Every 0xFF made of bits is
// followed by a stuffed 0x00 in both modes. The mode is the coder's: each
// level has one coder per mode, chosen once per call (Jpeg_SelectBlockCoder);
// Jpeg_EncodeBlock, Jpeg_EncodeDC and Jpeg_EncodeAC read JPEG_FLAG_WRITE for
// callers that hold only the encoder record.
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

#include "encoder/cpu_features.h"
#include "encoder/encoder.h"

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

// The coders per mode. The Exact pair settles DC and AC one after the other
// (Jpeg_EncodeBlock's behaviour, step by step). The others code a block in
// one pass when its worst case fits and hand it to the Exact coder
// otherwise; their results are Jpeg_EncodeBlock's in every case.
std::uint32_t Jpeg_EncodeBlockExactWrite(JpegEncoder *enc, JpegComponent *comp,
                                         const std::int16_t *block);
std::uint32_t Jpeg_EncodeBlockExactCount(JpegEncoder *enc, JpegComponent *comp,
                                         const std::int16_t *block);
std::uint32_t Jpeg_EncodeBlockWrite(JpegEncoder *enc, JpegComponent *comp,
                                    const std::int16_t *block);
std::uint32_t Jpeg_EncodeBlockCount(JpegEncoder *enc, JpegComponent *comp,
                                    const std::int16_t *block);
#if JPEG_X86_KERNELS
// SSSE3/SSE4.1/POPCNT level; call only on such a CPU.
std::uint32_t Jpeg_EncodeBlockSse41Write(JpegEncoder *enc, JpegComponent *comp,
                                         const std::int16_t *block);
std::uint32_t Jpeg_EncodeBlockSse41Count(JpegEncoder *enc, JpegComponent *comp,
                                         const std::int16_t *block);
// AVX2 level (AVX2, BMI1, BMI2, LZCNT); call only on such a CPU.
std::uint32_t Jpeg_EncodeBlockAvx2Write(JpegEncoder *enc, JpegComponent *comp,
                                        const std::int16_t *block);
std::uint32_t Jpeg_EncodeBlockAvx2Count(JpegEncoder *enc, JpegComponent *comp,
                                        const std::int16_t *block);
#endif

// The block coder of a level and mode: [level][1 for write, 0 for measure].
// A level without a coder of its own holds the one below it.
extern const JpegCodeBlockFn kJpegBlockCoders[JPEG_CPU_LEVEL_COUNT][2];

// Codes the count (1 .. 6) quantised blocks of one MCU, block b (64
// coefficients at blocks + 64 b, natural order) belonging to component
// componentOf[b], with the coder state kept in registers from block to
// block. Every result (return value, stream, predictors, buffer) is that of
// the level's block coder called for each block in turn, stopping at the
// first failure.
using JpegCodeMcuFn = std::uint32_t (*)(JpegEncoder *enc, const std::int16_t *blocks,
                                        const std::uint8_t *componentOf, std::uint32_t count);

std::uint32_t Jpeg_EncodeMcuWrite(JpegEncoder *enc, const std::int16_t *blocks,
                                  const std::uint8_t *componentOf, std::uint32_t count);
std::uint32_t Jpeg_EncodeMcuCount(JpegEncoder *enc, const std::int16_t *blocks,
                                  const std::uint8_t *componentOf, std::uint32_t count);
#if JPEG_X86_KERNELS
std::uint32_t Jpeg_EncodeMcuSse41Write(JpegEncoder *enc, const std::int16_t *blocks,
                                       const std::uint8_t *componentOf, std::uint32_t count);
std::uint32_t Jpeg_EncodeMcuSse41Count(JpegEncoder *enc, const std::int16_t *blocks,
                                       const std::uint8_t *componentOf, std::uint32_t count);
std::uint32_t Jpeg_EncodeMcuAvx2Write(JpegEncoder *enc, const std::int16_t *blocks,
                                      const std::uint8_t *componentOf, std::uint32_t count);
std::uint32_t Jpeg_EncodeMcuAvx2Count(JpegEncoder *enc, const std::int16_t *blocks,
                                      const std::uint8_t *componentOf, std::uint32_t count);
#endif

// The MCU coder of a level and mode, indexed as kJpegBlockCoders.
extern const JpegCodeMcuFn kJpegMcuCoders[JPEG_CPU_LEVEL_COUNT][2];
