// Joining raw bit runs into the stuffed entropy-coded data: each run is
// shifted to the bit offset that the runs before it leave and its bytes are
// stuffed where they fall, or only counted from its tallies.
//
// The partial byte between runs is the stream's bitAccum and bitCount
// (bits from bit 7 down, 0 below them), the form every stream holds between
// bit writes, so a join continues any stream and the last bits go out
// through the stream's own FlushBits.
#pragma once

#include <cstdint>

#include "rasterjpeg.h"
#include "stream/stream.h"

// The partial byte between runs: count (0 .. 7) bits from bit 7 of accum
// down, 0 below them.
struct JpegBitCarry {
    std::uint32_t accum;
    std::uint32_t count;
};

// The stuffed bytes that segment's bits complete after the carry (0xFF
// bytes counted twice), from its record alone (first and last bytes, bit
// count and onesAt tallies); the carry becomes the bits left over.
std::uint64_t Jpeg_StuffedLengthAfter(const JpegSegment *segment, JpegBitCarry *carry);

// Appends byteCount raw bytes and then bitCount bits (from bit 7 of
// pendingBits down) after the stream's partial byte, writing every byte
// they complete, stuffed, into the memory stream. Whole words go at once,
// shifted by the partial byte's bit count; a word without 0xFF is stored as
// it is. Returns false when the room ends: the bytes that fit are written
// (a 0xFF only together with its 0x00), nothing past the stream's size.
bool Jpeg_AppendRawBits(JpegStream *out, const std::uint8_t *bytes, std::uint32_t byteCount,
                        std::uint32_t pendingBits, std::uint32_t bitCount);

struct JpegHuffTable;

// How a segment's bits divide into the pieces that the block coder settles
// one by one: each block's DC part, then its AC part; the blocks of an MCU
// are blockCount blocks with the DC and AC tables of their components.
struct JpegPieceLayout {
    std::uint32_t blockCount;
    const JpegHuffTable *dc[6];
    const JpegHuffTable *ac[6];
};

// The bits of segment (its raw bytes at scratch) that whole pieces make
// while the bytes they complete after the carry, stuffed, fit in room: the
// bits the one call's coder has settled when the output ends inside the
// segment. Found by decoding the segment's codes from its start.
std::uint64_t Jpeg_WholePieceBits(const JpegSegment *segment, const JpegPieceLayout *layout,
                                  JpegBitCarry carry, std::uint64_t room);
