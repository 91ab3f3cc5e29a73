// The raw stream of a segment and its ones counter (stream/raw_bits.h).
#include "stream/raw_bits.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "stream/byte_writer.h"

namespace {

// Counts the windows that start in word x (next holds the bits after it):
// bit 63 - p stands for window p, which counts towards ones[p % 8]. Most
// words have none and the rest one or two, so the set bits are walked (a
// bit scan, where a population count would be a library call below the
// CPU levels that have the instruction).
void CountWord(JpegOnesCounter *c, std::uint64_t x, std::uint64_t next) {
    std::uint64_t starts = Jpeg_OnesRunStarts(x, next);
    while (starts != 0) {
        const auto bit = static_cast<std::uint32_t>(__builtin_ctzll(starts));
        c->ones[7U - (bit & 7U)] += 1U;
        starts &= starts - 1U;
    }
}

// A whole word of the run: the one before it can now be counted.
void TakeWord(JpegOnesCounter *c, std::uint64_t word) {
    if (c->havePrevious) CountWord(c, c->previous, word);
    c->previous = word;
    c->havePrevious = true;
}

std::uint64_t LoadBigEndian(const std::uint8_t *bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

}  // namespace

void Jpeg_StartOnesCounter(JpegOnesCounter *counter) {
    *counter = JpegOnesCounter{};
}

void Jpeg_FeedOnes(JpegOnesCounter *c, const std::uint8_t *bytes, std::uint32_t count) {
    if (count == 0) return;
    if (!c->fedAny) c->firstByte = bytes[0];
    c->fedAny = true;
    c->lastByte = bytes[count - 1U];
    std::uint32_t i = 0;
    // Complete the word begun by the last run.
    while (c->partialBytes != 0 && i < count) {
        c->partial |= std::uint64_t{bytes[i++]} << (56U - 8U * c->partialBytes);
        if (++c->partialBytes == 8) {
            TakeWord(c, c->partial);
            c->partial = 0;
            c->partialBytes = 0;
        }
    }
    for (; i + 8U <= count; i += 8U)
        TakeWord(c, LoadBigEndian(bytes + i));
    for (; i < count; ++i)
        c->partial |= std::uint64_t{bytes[i]} << (56U - 8U * c->partialBytes++);
}

void Jpeg_FinishOnes(JpegOnesCounter *c, std::uint32_t lastByte, std::uint32_t bitCount) {
    // The last word: the partial bytes, then the pending bits, 0 after them,
    // so that no window runs past the end of the run.
    std::uint64_t last = c->partial;
    if (bitCount != 0) {
        const std::uint32_t bits = lastByte & (0xFF00U >> bitCount) & 0xFFU;
        last |= std::uint64_t{bits} << (56U - 8U * c->partialBytes);
    }
    if (c->havePrevious) CountWord(c, c->previous, last);
    CountWord(c, last, 0);
    c->previous = 0;
    c->partial = 0;
    c->partialBytes = 0;
    c->havePrevious = false;
}

void Jpeg_InitRawStream(JpegRawStream *raw, std::uint8_t *scratch, std::uint32_t capacity) {
    raw->stream = JpegStream{};
    raw->stream.kind = JPEG_STREAM_MEMORY;
    raw->stream.buffer = scratch;
    raw->stream.size = scratch == nullptr ? JPEG_STREAM_LIMIT : capacity;
    Jpeg_StartOnesCounter(&raw->ones);
}

void JpegRawDest::Copy(JpegStream *s, std::uint32_t at, const std::uint8_t *bytes,
                       std::uint32_t count) {
    // The stream is the first member of its raw record.
    auto *raw = reinterpret_cast<JpegRawStream *>(s);  // NOLINT(*-reinterpret-cast)
    if (s->buffer != nullptr) Jpeg_CopyExact(s->buffer + at, bytes, count);
    Jpeg_FeedOnes(&raw->ones, bytes, count);
}
