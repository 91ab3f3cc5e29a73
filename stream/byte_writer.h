// The one bit and byte writer behind every output the library produces.
//
// What a written byte means is the same everywhere: bits are packed from bit
// 7 down, every 0xFF made of bits is followed by a stuffed 0x00, whole bytes
// (markers, segment fields) are never stuffed, no position passes the
// destination's capacity, and the position is a 32-bit count that never
// passes JPEG_STREAM_LIMIT. Only where the bytes go differs, and that is a
// compile-time policy:
//  - JpegCountDest stores nothing; its capacity is JPEG_STREAM_LIMIT and the
//    stream's size is the high-water mark of the position (the counting
//    stream);
//  - JpegBufferDest stores into the stream's buffer, whose capacity is size
//    (the memory stream).
// The write slots of both streams (stream/stream_slots.h), Jpeg_PutBytes
// and every block coder (through its bit packer, entropy/bit_packer.h, and
// Settle) are thin users of JpegByteWriter<Dest>: the rule lives here and
// nowhere else.
//
// The operations work on the stream record's state fields and report
// failure by their result; the write slots decide which failures raise
// JPEG_ERR_OVERRUN.
#pragma once

#include <cstdint>
#include <cstring>

#include "stream/stream.h"

// The first and the last sizeof(Unit) bytes of n (sizeof(Unit) <= n <=
// 2 sizeof(Unit)), both loaded before either is stored: together they cover
// all n bytes, overlapping in the middle.
template <class Unit>
inline void Jpeg_CopyEnds(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t n) {
    Unit front;
    Unit back;
    std::memcpy(&front, src, sizeof(Unit));
    std::memcpy(&back, src + n - sizeof(Unit), sizeof(Unit));
    std::memcpy(dst, &front, sizeof(Unit));
    std::memcpy(dst + n - sizeof(Unit), &back, sizeof(Unit));
}

// Copies exactly n bytes, not one more: the bytes after them belong to the
// caller until written. Short runs (a block's bytes) by overlapping moves
// instead of a library call.
inline void Jpeg_CopyExact(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t n) {
    if (n >= 16U) {
        if (n > 64U) {
            std::memcpy(dst, src, n);
            return;
        }
        // 16 .. 64 bytes: 16-byte pieces from the front, the last one from
        // the end, overlapping where needed.
        std::uint8_t piece[16];
        for (std::uint32_t i = 0; i + 16U < n; i += 16U) {
            std::memcpy(piece, src + i, 16);
            std::memcpy(dst + i, piece, 16);
        }
        std::memcpy(piece, src + n - 16U, 16);
        std::memcpy(dst + n - 16U, piece, 16);
    } else if (n >= 8U) {
        Jpeg_CopyEnds<std::uint64_t>(dst, src, n);
    } else if (n >= 4U) {
        Jpeg_CopyEnds<std::uint32_t>(dst, src, n);
    } else if (n != 0U) {
        // 1 .. 3 bytes: first, middle and last cover them all.
        const std::uint8_t first = src[0];
        const std::uint8_t middle = src[n / 2U];
        const std::uint8_t last = src[n - 1U];
        dst[0] = first;
        dst[n / 2U] = middle;
        dst[n - 1U] = last;
    }
}

struct JpegCountDest {
    static constexpr bool kStores = false;
    static std::uint32_t Capacity(const JpegStream * /*s*/) { return JPEG_STREAM_LIMIT; }
    static void Store(JpegStream * /*s*/, std::uint32_t /*at*/, std::uint32_t /*byte*/) {}
    static void Copy(JpegStream * /*s*/, std::uint32_t /*at*/, const std::uint8_t * /*bytes*/,
                     std::uint32_t /*count*/) {}
    // The high-water mark follows every counted byte.
    static void Reached(JpegStream *s) {
        if (s->size < s->position) s->size = s->position;
    }
};

struct JpegBufferDest {
    static constexpr bool kStores = true;
    static std::uint32_t Capacity(const JpegStream *s) { return s->size; }
    static void Store(JpegStream *s, std::uint32_t at, std::uint32_t byte) {
        s->buffer[at] = static_cast<std::uint8_t>(byte & 0xFFU);
    }
    static void Copy(JpegStream *s, std::uint32_t at, const std::uint8_t *bytes,
                     std::uint32_t count) {
        Jpeg_CopyExact(s->buffer + at, bytes, count);
    }
    static void Reached(JpegStream * /*s*/) {}
};

template <class Dest>
struct JpegByteWriter {
    // Room for n more bytes. The sum is taken in 64 bits: a position near
    // 2^32 (or beyond a memory stream's size, where a failed block coder
    // leaves it) must not wrap round and pass.
    static bool HasRoom(const JpegStream *s, std::uint32_t n) {
        return static_cast<std::uint64_t>(s->position) + n <= Dest::Capacity(s);
    }

    static std::uint32_t Room(const JpegStream *s) {
        const std::uint32_t capacity = Dest::Capacity(s);
        return s->position < capacity ? capacity - s->position : 0U;
    }

    // One byte at position; the caller has tested the room.
    static void Put(JpegStream *s, std::uint32_t byte) {
        Dest::Store(s, s->position, byte);
        s->position += 1U;
        Dest::Reached(s);
    }

    // The completed byte in bitAccum, for which the caller has tested the
    // room, then the 0x00 that follows a 0xFF when there is room for it.
    // bitCount becomes 0 in either case; bitAccum keeps the byte.
    static bool PutCompleted(JpegStream *s) {
        const std::uint32_t byte = s->bitAccum & 0xFFU;
        Put(s, byte);
        s->bitCount = 0;
        if (byte != 0xFFU) return true;
        if (!HasRoom(s, 1U)) return false;
        Put(s, 0U);
        return true;
    }

    // A pending partial byte goes out as it stands: 0-bits below its bits
    // and no stuffing. bitAccum keeps its value.
    static bool PutPending(JpegStream *s) {
        if (s->bitCount == 0U) return true;
        if (!HasRoom(s, 1U)) return false;
        Put(s, s->bitAccum);
        s->bitCount = 0;
        return true;
    }

    // A marker or segment byte: never stuffed.
    static bool PutByte(JpegStream *s, std::uint32_t byte) {
        if (!PutPending(s)) return false;
        if (!HasRoom(s, 1U)) return false;
        Put(s, byte);
        return true;
    }

    // count PutByte calls that stop at the first failure, in one copy: the
    // bytes that fit are written, and the result says whether all did.
    static bool PutBytes(JpegStream *s, const std::uint8_t *bytes, std::uint32_t count) {
        if (count == 0U) return true;
        if (!PutPending(s)) return false;
        const std::uint32_t room = Room(s);
        const std::uint32_t fit = count <= room ? count : room;
        if (fit != 0U) {
            Dest::Copy(s, s->position, bytes, fit);
            s->position += fit;
            Dest::Reached(s);
        }
        return fit == count;
    }

    // Places one bit and writes the byte it completes, stuffed. Fails when
    // the completed byte or its stuffing has no room, or when more than a
    // byte is pending (a byte that failed before): a failed byte stays in
    // the accumulator with bitCount 8; after a failed stuffing the 0xFF is
    // written, bitCount is 0 and bitAccum keeps 0xFF.
    static bool PutBit(JpegStream *s, std::uint32_t bit) {
        if (s->bitCount < 8U) s->bitAccum |= (bit & 1U) << (7U - s->bitCount);
        s->bitCount += 1U;
        if (s->bitCount < 8U) return true;
        if (s->bitCount != 8U || !HasRoom(s, 1U)) return false;
        if (!PutCompleted(s)) return false;
        s->bitAccum = 0;
        return true;
    }

    // The count low bits of value, most significant first; bits above the
    // 16 of value read as 0. Bits placed before a failure stay placed.
    static bool PutBits(JpegStream *s, std::uint32_t count, std::uint32_t value) {
        for (std::uint32_t k = count; k > 0U; --k) {
            const std::uint32_t index = k - 1U;
            const std::uint32_t bit = index < 16U ? (value >> index) & 1U : 0U;
            if (!PutBit(s, bit)) return false;
        }
        return true;
    }

    // Completes the pending byte with 1-bits, which a decoder reads as
    // padding, and stuffs it if that makes 0xFF. bitAccum keeps the byte.
    static bool Flush(JpegStream *s) {
        if (s->bitCount == 0U) return true;
        if (!HasRoom(s, 1U)) return false;
        if (s->bitCount < 8U) s->bitAccum |= 0xFFU >> s->bitCount;
        return PutCompleted(s);
    }

    // A block coder's settling step: the n stuffed bytes it gathered, after
    // one room test, then its partial byte. position advances by n whatever
    // happens (modulo 2^32); when the new position passes the capacity the
    // call fails with nothing copied, size and the pending bits left as they
    // were. A storing destination does nothing at all for n = 0.
    static bool Settle(JpegStream *s, const std::uint8_t *bytes, std::uint32_t n,
                       std::uint32_t accum, std::uint32_t count) {
        if (n != 0U || !Dest::kStores) {
            const std::uint32_t start = s->position;
            const std::uint64_t end = static_cast<std::uint64_t>(start) + n;
            s->position = static_cast<std::uint32_t>(end);
            if (end > Dest::Capacity(s)) return false;
            Dest::Copy(s, start, bytes, n);
            Dest::Reached(s);
        }
        s->bitAccum = accum;
        s->bitCount = count;
        return true;
    }

    // Settle for n bytes that are known to fit (the caller has tested the
    // room): the same changes, without the test.
    static void SettleFitting(JpegStream *s, const std::uint8_t *bytes, std::uint32_t n,
                              std::uint32_t accum, std::uint32_t count) {
        const std::uint32_t start = s->position;
        s->position = start + n;
        Dest::Copy(s, start, bytes, n);
        Dest::Reached(s);
        s->bitAccum = accum;
        s->bitCount = count;
    }
};
