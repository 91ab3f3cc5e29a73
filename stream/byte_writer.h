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
// and every block coder (through JpegBitPacker and Settle) are thin users of
// JpegByteWriter<Dest>: the rule lives here and nowhere else.
//
// The operations work on the stream record's state fields and report
// failure by their result; the write slots decide which failures raise
// JPEG_ERR_OVERRUN.
#pragma once

#include <bit>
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

// --- Block coders' bit packing ----------------------------------------------
//
// A block coder packs its codes into a 64-bit accumulator, right-aligned:
// the newest bit is bit 0 and free counts the unused bits (bits above the
// used ones are stale and leave by the shifts). A full word leaves as eight
// bytes after one branch-free test for a 0xFF byte among them. The bytes
// go to a scratch area (JpegStoreBytes) or are only counted (JpegCountBytes)
// and reach the stream through Settle, so the coder itself never tests the
// mode.

inline constexpr std::uint64_t kJpegLowBytes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kJpegHighBits = 0x8080808080808080ULL;
inline constexpr std::uint64_t kJpegLow7Bits = 0x7F7F7F7F7F7F7F7FULL;

// True when some byte of word is 0xFF (a zero byte of ~word; the usual
// test, which may also flag the byte above a true one, never when there is
// none, so it only picks the slow path).
inline bool Jpeg_HasFF(std::uint64_t word) {
    return ((~word - kJpegLowBytes) & word & kJpegHighBits) != 0;
}

// The number of 0xFF bytes of word, exactly: a byte of word & 0x7F.. plus 1
// carries into bit 7 exactly when it is 0x7F; ANDed with the byte's own bit
// 7 that leaves bit 7 set exactly for 0xFF.
inline std::uint32_t Jpeg_CountFF(std::uint64_t word) {
    const std::uint64_t ff = ((word & kJpegLow7Bits) + kJpegLowBytes) & word & kJpegHighBits;
    return static_cast<std::uint32_t>(std::popcount(ff));
}

// The first bytes of word (most significant first) with a stuffed 0x00
// after each 0xFF; returns the new count. Rare, so out of line.
[[gnu::noinline]] inline std::uint32_t Jpeg_StoreStuffed(std::uint8_t *out, std::uint32_t n,
                                                         std::uint64_t word, std::uint32_t bytes) {
    for (std::uint32_t i = 0; i < bytes; ++i) {
        const auto byte = static_cast<std::uint8_t>(word >> (56U - 8U * i));
        out[n++] = byte;
        if (byte == 0xFFU) out[n++] = 0x00;
    }
    return n;
}

// Scratch output: the area must have eight bytes of room past the last
// byte counted, for the last word's whole store.
struct JpegStoreBytes {
    std::uint8_t *out;

    static JpegStoreBytes Over(std::uint8_t *scratch) { return {scratch}; }

    void Word(std::uint32_t *n, std::uint64_t word) const {
        if (!Jpeg_HasFF(word)) {
            const std::uint64_t be = BigEndian(word);
            std::memcpy(out + *n, &be, 8);
            *n += 8U;
        } else {
            *n = Jpeg_StoreStuffed(out, *n, word, 8U);
        }
    }
    // The first bytes of word. The whole word is tested: a 0xFF past them
    // (a pending byte with stray bits) only takes the slow path.
    void Last(std::uint32_t *n, std::uint64_t word, std::uint32_t bytes) const {
        if (!Jpeg_HasFF(word)) {
            const std::uint64_t be = BigEndian(word);
            std::memcpy(out + *n, &be, 8);
            *n += bytes;
        } else {
            *n = Jpeg_StoreStuffed(out, *n, word, bytes);
        }
    }

    static std::uint64_t BigEndian(std::uint64_t word) {
        if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
        return word;
    }
};

// Measure mode: the same count, nothing stored.
struct JpegCountBytes {
    static JpegCountBytes Over(std::uint8_t * /*scratch*/) { return {}; }
    void Word(std::uint32_t *n, std::uint64_t word) const { Last(n, word, 8U); }
    // Only the first bytes count: the next one may be a pending 0xFF.
    void Last(std::uint32_t *n, std::uint64_t word, std::uint32_t bytes) const {
        const std::uint64_t whole =
            bytes >= 8U ? word : word & ~(~std::uint64_t{0} >> (8U * bytes));
        *n += bytes;
        if (Jpeg_HasFF(whole)) *n += Jpeg_CountFF(whole);
    }
};

// The store and count forms that match each stream destination.
template <class Dest>
struct JpegBytesFor;
template <>
struct JpegBytesFor<JpegBufferDest> {
    using Type = JpegStoreBytes;
};
template <>
struct JpegBytesFor<JpegCountDest> {
    using Type = JpegCountBytes;
};

// kStray: whether the pending byte may hold stray bits below its count; a
// coder that has checked there are none packs without them.
template <class Out, bool kStray = true>
struct JpegBitPacker {
    std::uint64_t acc;
    std::int64_t free;    // 0 .. 64 between codes
    std::uint64_t stray;  // bits to OR into the first byte, at bits 56 .. 63
    std::uint32_t n;      // complete bytes so far, stuffed 0x00 bytes included
    Out out;

    // Starts from the stream's pending partial byte: count (0 .. 7) bits
    // from bit 7 of accum down. Bits of accum below them (none between the
    // stream's own bit writes) are ORed into the bits that follow, as the
    // stream's bit writer ORs new bits in; only the low byte is read.
    static JpegBitPacker Start(std::uint32_t accum, std::uint32_t count, Out out) {
        const std::uint32_t byte = accum & 0xFFU;
        return {std::uint64_t{byte} >> (8U - count), static_cast<std::int64_t>(64U - count),
                std::uint64_t{byte & (0xFFU >> count)} << 56U, 0, out};
    }

    // Appends the low len bits of value (1 <= len <= 63, no bits above len).
    [[gnu::always_inline]] void Put(std::uint64_t value, std::uint64_t len) {
        PutSigned(value, static_cast<std::int64_t>(len));
    }

    // The same with the length as a signed count, the form the room is
    // counted in: the room is counted down first, so that the
    // subtraction's own sign is the test (one subtraction and a branch per
    // code instead of a compare, a branch and a subtraction); free is
    // negative exactly when the word fills up.
    [[gnu::always_inline]] void PutSigned(std::uint64_t value, std::int64_t len) {
        const std::int64_t room = free - len;
        if (room < 0) [[unlikely]] {
            // The word fills up: its free bits take the top of value, the
            // other -room bits start the next word.
            std::uint64_t word = (acc << free) | (value >> -room);
            if constexpr (kStray) {
                word |= stray;
                stray = 0;
            }
            out.Word(&n, word);
            acc = value;
            free = room + 64;
            return;
        }
        free = room;
        acc = (acc << len) | value;
    }

    // Moves the complete bytes out; returns the partial byte left, in the
    // stream's form (bits from bit 7 down, 0 below them) and its bit count.
    void Finish(std::uint32_t *accum, std::uint32_t *count) {
        const auto used = static_cast<std::uint32_t>(64 - free);
        // With no bit used acc is 0 and free 64, so the masked shift
        // needs no test.
        std::uint64_t top = acc << (static_cast<std::uint64_t>(free) & 63U);
        if constexpr (kStray) top |= stray;
        const std::uint32_t whole = used >> 3U;
        out.Last(&n, top, whole);
        *accum = whole < 8U ? static_cast<std::uint32_t>(top >> (56U - 8U * whole)) & 0xFFU : 0U;
        *count = used & 7U;
    }
};
