// The block coders' bit packer: codes go into a 64-bit accumulator and
// leave it eight bytes at a time, stuffed, into a scratch area that the
// stream's byte writer then takes in one piece (JpegByteWriter<Dest>::Settle,
// stream/byte_writer.h). Only the coders in this folder use it.
//
// A coder packs its codes into the accumulator from the top down: the
// oldest bit is bit 63, free counts the unused bits below the newest, and
// a code is shifted left by the count left after it and ORed in. A full
// word leaves as eight bytes after one branch-free test for a 0xFF byte
// among them.
//
// Where a full word goes is the packer's Out policy, chosen at compile time
// so that the coder never tests a mode:
//  - JpegStoreBytes stores the stuffed bytes into the scratch area;
//  - JpegCountBytes only counts them (the measuring stream).
// JpegBytesFor<Dest> names the Out of each stream destination. An Out is a
// small value type with
//     static Out Over(std::uint8_t *scratch);     // the policy over a scratch area
//     void Word(std::uint32_t *n, std::uint64_t word) const;
//         // a full word, most significant byte first; *n counts the bytes
//     void Last(std::uint32_t *n, std::uint64_t word, std::uint32_t bytes) const;
//         // the first `bytes` bytes of word (0 .. 8), at the end of a piece
// and decides by itself whether and how the bytes are stuffed, so another
// sink (one that keeps the bits unstuffed, say) is one more struct of these
// three members and, if a stream destination goes with it, one more
// JpegBytesFor entry; the packer and the coders stay as they are.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "stream/byte_writer.h"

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
// coder that has checked there are none says so (the packer treats both
// alike: stray bits sit in the accumulator's top byte, where the codes that
// follow are ORed over them).
template <class Out, bool kStray = true>
struct JpegBitPacker {
    std::uint64_t acc;  // the used bits from bit 63 down, 0 below them
    std::int64_t free;  // 0 .. 64 between codes: the unused low bits
    std::uint32_t n;    // complete bytes so far, stuffed 0x00 bytes included
    Out out;

    // Starts from the stream's pending partial byte: count (0 .. 7) bits
    // from bit 7 of accum down. Bits of accum below them (none between the
    // stream's own bit writes) are ORed into the bits that follow, as the
    // stream's bit writer ORs new bits in: the whole byte goes to the top,
    // and the codes are ORed in below the count. Only the low byte is read.
    static JpegBitPacker Start(std::uint32_t accum, std::uint32_t count, Out out) {
        return {std::uint64_t{accum & 0xFFU} << 56U, static_cast<std::int64_t>(64U - count), 0,
                out};
    }

    // Appends the low len bits of value (1 <= len <= 63, no bits above len).
    [[gnu::always_inline]] void Put(std::uint64_t value, std::uint64_t len) {
        PutSigned(value, static_cast<std::int64_t>(len));
    }

    // The same with the length as a signed count, the form the room is
    // counted in: the room is counted down first, so that the
    // subtraction's own sign is the test (one subtraction and a branch per
    // code instead of a compare, a branch and a subtraction); free is
    // negative exactly when the word fills up. With the bits kept from the
    // top down, the code is shifted by the room left and ORed in: the
    // length is read once, by the subtraction, and the full word needs
    // only the new count, so neither keeps a copy of the length or of the
    // count before it.
    [[gnu::always_inline]] void PutSigned(std::uint64_t value, std::int64_t len) {
        free -= len;
        if (free < 0) [[unlikely]] {
            // The word fills up: its free bits take the top of value, the
            // other -free bits start the next word.
            out.Word(&n, acc | (value >> -free));
            free += 64;
            acc = value << free;
            return;
        }
        acc |= value << free;
    }

    // Moves the complete bytes out; returns the partial byte left, in the
    // stream's form (bits from bit 7 down) and its bit count.
    void Finish(std::uint32_t *accum, std::uint32_t *count) {
        const auto used = static_cast<std::uint32_t>(64 - free);
        const std::uint32_t whole = used >> 3U;
        out.Last(&n, acc, whole);
        *accum = whole < 8U ? static_cast<std::uint32_t>(acc >> (56U - 8U * whole)) & 0xFFU : 0U;
        *count = used & 7U;
    }
};
