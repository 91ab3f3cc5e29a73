// Raw coded bits: the destination of a segment of the scan coded on its own.
//
// A segment's bits are kept unstuffed, because where its bytes fall in the
// finished stream (and so which of them are 0xFF) depends on how many bits
// the segments before it made. The stream record of a segment is a
// JpegRawStream: the ordinary JpegStream (whose position counts the raw
// bytes, whose bitAccum/bitCount hold the partial byte) followed by a ones
// counter that sees every raw byte once, as it is settled. From the
// counter's tallies the stuffed length of the segment at any of the eight
// bit offsets follows without the bits (JpegOnesTally, entropy/bit_join.h).
//
// JpegRawDest is the byte writer's destination policy for such a stream:
// the capacity is the scratch's size (or JPEG_STREAM_LIMIT when only
// counting), and every settled run of bytes is copied into the scratch (if
// there is one) and fed to the counter. Block coders store unstuffed words
// for it (entropy/raw_bytes.h). Only the block coders' Settle path writes to
// such a stream; it has no operation slots.
#pragma once

#include <cstdint>

#include "stream/stream.h"

// The eight-ones windows of a run of raw bits: ones[s] counts the bit
// positions p = s, s + 8, s + 16, ... (from the first bit of the run, most
// significant bit of each byte first) at which eight 1-bits start, all of
// them inside the run. When the run is placed so that its bit s starts an
// output byte, ones[s] is exactly the number of 0xFF bytes the output takes
// wholly from it.
struct JpegOnesCounter {
    std::uint64_t ones[8];
    std::uint64_t previous;  // the last whole word fed, not yet counted
    std::uint64_t partial;   // bytes since then, from the top down
    std::uint32_t partialBytes;
    bool havePrevious;
    bool fedAny;
    std::uint8_t firstByte;  // the first byte fed (0 before any)
    std::uint8_t lastByte;   // the last byte fed (0 before any)
};

void Jpeg_StartOnesCounter(JpegOnesCounter *counter);

// The next count bytes of the run.
void Jpeg_FeedOnes(JpegOnesCounter *counter, const std::uint8_t *bytes, std::uint32_t count);

// The run's last bits: the top bitCount (0 .. 7) bits of lastByte (0 below
// them). Every window is counted afterwards.
void Jpeg_FinishOnes(JpegOnesCounter *counter, std::uint32_t lastByte, std::uint32_t bitCount);

// The eight-ones windows of the word x followed by the top bits of next:
// bit 63 - p set when bits p .. p + 7 of the pair are all ones (p 0 .. 63).
// Ones are ANDed with their neighbours 1, 2 and 4 places on, so that a bit
// stays set only where eight in a row do; the pair is one 128-bit value so
// that the shifts carry the bits of next in.
__extension__ using JpegU128 = unsigned __int128;
inline std::uint64_t Jpeg_OnesRunStarts(std::uint64_t x, std::uint64_t next) {
    const JpegU128 z = (static_cast<JpegU128>(x) << 64U) | next;
    const JpegU128 z2 = z & (z << 1U);
    const JpegU128 z4 = z2 & (z2 << 2U);
    const JpegU128 z8 = z4 & (z4 << 4U);
    return static_cast<std::uint64_t>(z8 >> 64U);
}

struct JpegRawStream {
    JpegStream stream;  // first, so that the byte writer's stream is this record
    JpegOnesCounter ones;
};

// A raw stream over capacity bytes at scratch, or (scratch null) one that
// only counts, with room for JPEG_STREAM_LIMIT bytes.
void Jpeg_InitRawStream(JpegRawStream *raw, std::uint8_t *scratch, std::uint32_t capacity);

struct JpegRawDest {
    static constexpr bool kStores = true;
    static constexpr bool kStuffs = false;
    static std::uint32_t Capacity(const JpegStream *s) { return s->size; }
    static void Store(JpegStream *s, std::uint32_t at, std::uint32_t byte) {
        const auto b = static_cast<std::uint8_t>(byte & 0xFFU);
        Copy(s, at, &b, 1);
    }
    static void Copy(JpegStream *s, std::uint32_t at, const std::uint8_t *bytes,
                     std::uint32_t count);
    static void Reached(JpegStream * /*s*/) {}
};
