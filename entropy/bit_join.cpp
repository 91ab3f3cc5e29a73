// Shifting and stuffing raw bit runs into a stream (entropy/bit_join.h).
#include "entropy/bit_join.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "entropy/bit_packer.h"
#include "entropy/huffman_tables.h"

namespace {

constexpr std::uint32_t LowMask(std::uint32_t bits) {
    return bits >= 32U ? 0xFFFFFFFFU : (1U << bits) - 1U;
}

std::uint64_t ToBigEndian(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
    return word;
}

// The eight bytes of word (the first in the top byte) with a 0x00 after
// each 0xFF, at out: each of the first seven bytes is stored with a 0x00
// after it, and the position steps over that 0x00 only behind a 0xFF, so
// that no branch depends on the data (a fifth of the words of coded data
// hold a 0xFF); the next byte overwrites a 0x00 not kept. Nothing is
// written past the bytes kept (up to 16). Returns their count.
std::uint32_t StoreStuffedWord(std::uint8_t *out, std::uint64_t word) {
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < 7U; ++i) {
        const auto byte = static_cast<std::uint8_t>(word >> (56U - 8U * i));
        out[n] = byte;
        out[n + 1U] = 0;
        n += byte == 0xFFU ? 2U : 1U;
    }
    const auto last = static_cast<std::uint8_t>(word);
    out[n++] = last;
    if (last == 0xFFU) out[n++] = 0;
    return n;
}

// The output, held in locals while a run is appended.
struct Writer {
    std::uint8_t *buffer;
    std::uint32_t position;
    std::uint32_t size;

    // One completed byte and its stuffing as one unit.
    bool Byte(std::uint32_t byte) {
        const std::uint32_t need = byte == 0xFFU ? 2U : 1U;
        if (std::uint64_t{position} + need > size) return false;
        buffer[position++] = static_cast<std::uint8_t>(byte);
        if (byte == 0xFFU) buffer[position++] = 0x00;
        return true;
    }

    // Eight completed bytes, the first in the top byte of word.
    bool Word(std::uint64_t word) {
        if (std::uint64_t{position} + 16U <= size) [[likely]] {
            if (!Jpeg_HasFF(word)) [[likely]] {
                const std::uint64_t be = ToBigEndian(word);
                std::memcpy(buffer + position, &be, 8);
                position += 8U;
            } else {
                position += StoreStuffedWord(buffer + position, word);
            }
            return true;
        }
        for (std::uint32_t i = 0; i < 8U; ++i) {
            if (!Byte(static_cast<std::uint32_t>(word >> (56U - 8U * i)) & 0xFFU)) return false;
        }
        return true;
    }
};

}  // namespace

std::uint64_t Jpeg_StuffedLengthAfter(const JpegSegment *segment, JpegBitCarry *carry) {
    const std::uint32_t wholeBytes = segment->byteCount;
    const std::uint32_t tailBits = segment->bitCount & 7U;
    const std::uint64_t length = std::uint64_t{wholeBytes} * 8U + tailBits;
    const std::uint32_t c = carry->count & 7U;
    // need: the segment's bits that complete the carry's byte.
    const std::uint32_t need = (8U - c) & 7U;
    const std::uint32_t head = wholeBytes != 0 ? segment->firstByte : segment->pendingBits;
    if (length < need) {
        // Too few to complete it: they all join the carry.
        const auto bits = static_cast<std::uint32_t>(length);
        carry->accum |= (head & (0xFF00U >> bits) & 0xFFU) >> c;
        carry->count = c + bits;
        return 0;
    }
    std::uint64_t bytes = 0;
    if (need != 0) {
        const std::uint32_t byte = (carry->accum | ((head & 0xFFU) >> c)) & 0xFFU;
        bytes += byte == 0xFFU ? 2U : 1U;
    }
    // The bytes wholly inside the segment start at its bit need, and the
    // tallies count the 0xFF ones among them.
    bytes += (length - need) / 8U + segment->onesAt[need];
    const auto left = static_cast<std::uint32_t>((length - need) % 8U);
    // The last 8 + tailBits bits of the segment (tailBits when it has no
    // whole byte), right-aligned, hold the bits left over.
    const std::uint32_t pending = (segment->pendingBits & 0xFFU) >> (8U - tailBits);
    const std::uint32_t last =
        wholeBytes != 0 ? (std::uint32_t{segment->lastByte} << tailBits) | pending : pending;
    carry->accum = left == 0 ? 0U : ((last & LowMask(left)) << (8U - left)) & 0xFFU;
    carry->count = left;
    return bytes;
}

bool Jpeg_AppendRawBits(JpegStream *out, const std::uint8_t *bytes, std::uint32_t byteCount,
                        std::uint32_t pendingBits, std::uint32_t bitCount) {
    Writer w{out->buffer, out->position, out->size};
    const std::uint32_t c = out->bitCount & 7U;
    // The carry's bits, right-aligned.
    std::uint64_t acc = c == 0 ? 0U : (out->bitAccum & 0xFFU) >> (8U - c);
    bool ok = true;
    std::uint32_t i = 0;
    if (c == 0) {
        for (; i + 8U <= byteCount; i += 8U) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + i, 8);
            if (!w.Word(ToBigEndian(word))) {
                ok = false;
                break;
            }
        }
    } else {
        // Each word's low c bits wait for the next word.
        const std::uint64_t keep = (std::uint64_t{1} << c) - 1U;
        for (; i + 8U <= byteCount; i += 8U) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + i, 8);
            word = ToBigEndian(word);
            if (!w.Word((acc << (64U - c)) | (word >> c))) {
                ok = false;
                break;
            }
            acc = word & keep;
        }
    }
    for (; ok && i < byteCount; ++i) {
        const std::uint32_t byte = bytes[i];
        ok = w.Byte(static_cast<std::uint32_t>(((acc << (8U - c)) | (byte >> c)) & 0xFFU));
        acc = byte & LowMask(c);
    }
    if (!ok) {
        out->position = w.position;
        return false;
    }
    // The pending bits, after the carry.
    const std::uint32_t r = bitCount & 7U;
    std::uint32_t count = c;
    if (r != 0) {
        acc = (acc << r) | ((pendingBits & 0xFFU) >> (8U - r));
        count = c + r;
        if (count >= 8U) {
            count -= 8U;
            if (!w.Byte(static_cast<std::uint32_t>(acc >> count) & 0xFFU)) {
                out->position = w.position;
                return false;
            }
            acc &= LowMask(count);
        }
    }
    out->position = w.position;
    out->bitCount = count;
    out->bitAccum = count == 0 ? 0U : static_cast<std::uint32_t>(acc << (8U - count)) & 0xFFU;
    return true;
}

namespace {

// A canonical decoder for one table: per code length, the first code and
// where its symbols start in the list ordered by length and code (the
// standard tables' codes are canonical: consecutive within a length).
struct Decoder {
    std::int32_t first[17] = {};
    std::int32_t count[17] = {};
    std::int32_t start[17] = {};
    std::uint8_t symbols[256] = {};

    void Build(const JpegHuffTable *table) {
        std::int32_t n = 0;
        for (std::uint32_t len = 1; len <= 16; ++len) {
            start[len] = n;
            for (std::uint32_t s = 0; s < 256; ++s) {
                if (table->codeSize[s] != len) continue;
                // Insertion by code among this length's symbols.
                std::int32_t at = n++;
                while (at > start[len] && table->code[symbols[at - 1]] > table->code[s]) {
                    symbols[at] = symbols[at - 1];
                    --at;
                }
                symbols[at] = static_cast<std::uint8_t>(s);
            }
            count[len] = n - start[len];
            first[len] = count[len] != 0 ? table->code[symbols[start[len]]] : 0;
        }
    }
};

// Reads the segment's bits and counts the stuffed bytes they complete
// after the carry, as the output would take them.
class PieceReader {
  public:
    PieceReader(const JpegSegment *segment, JpegBitCarry carry)
        : segment_(segment),
          length_(std::uint64_t{segment->byteCount} * 8U + (segment->bitCount & 7U)),
          byte_(carry.accum & 0xFFU),
          filled_(carry.count & 7U) {}

    bool Bit(std::uint32_t *bit) {
        if (read_ >= length_) return false;
        const std::uint64_t index = read_ >> 3U;
        const std::uint32_t byte =
            index < segment_->byteCount ? segment_->scratch[index] : segment_->pendingBits;
        *bit = (byte >> (7U - (read_ & 7U))) & 1U;
        ++read_;
        byte_ |= *bit << (7U - filled_);
        if (++filled_ == 8U) {
            stuffed_ += byte_ == 0xFFU ? 2U : 1U;
            byte_ = 0;
            filled_ = 0;
        }
        return true;
    }

    bool Skip(std::uint32_t n) {
        std::uint32_t bit = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!Bit(&bit)) return false;
        }
        return true;
    }

    bool Symbol(const Decoder &d, std::uint32_t *symbol) {
        std::int32_t code = 0;
        for (std::uint32_t len = 1; len <= 16; ++len) {
            std::uint32_t bit = 0;
            if (!Bit(&bit)) return false;
            code = (code << 1) | static_cast<std::int32_t>(bit);
            if (d.count[len] != 0 && code >= d.first[len] && code - d.first[len] < d.count[len]) {
                *symbol = d.symbols[d.start[len] + code - d.first[len]];
                return true;
            }
        }
        return false;
    }

    std::uint64_t read() const { return read_; }
    std::uint64_t stuffed() const { return stuffed_; }
    bool done() const { return read_ >= length_; }

  private:
    const JpegSegment *segment_;
    std::uint64_t length_;
    std::uint64_t read_ = 0;
    std::uint32_t byte_;
    std::uint32_t filled_;
    std::uint64_t stuffed_ = 0;
};

}  // namespace

std::uint64_t Jpeg_WholePieceBits(const JpegSegment *segment, const JpegPieceLayout *layout,
                                  JpegBitCarry carry, std::uint64_t room) {
    const std::uint32_t blocks = layout->blockCount < 6U ? layout->blockCount : 6U;
    if (blocks == 0) return 0;  // no layout, no pieces
    // One decoder per distinct table (two components' pairs at most).
    Decoder decoders[4];
    const JpegHuffTable *built[4] = {};
    std::uint32_t builtCount = 0;
    auto decoderOf = [&](const JpegHuffTable *table) -> const Decoder * {
        for (std::uint32_t i = 0; i < builtCount; ++i) {
            if (built[i] == table) return &decoders[i];
        }
        if (builtCount == 4) return nullptr;
        built[builtCount] = table;
        decoders[builtCount].Build(table);
        return &decoders[builtCount++];
    };
    const Decoder *dc[6] = {};
    const Decoder *ac[6] = {};
    for (std::uint32_t b = 0; b < blocks; ++b) {
        dc[b] = decoderOf(layout->dc[b]);
        ac[b] = decoderOf(layout->ac[b]);
        if (dc[b] == nullptr || ac[b] == nullptr) return 0;
    }
    PieceReader in(segment, carry);
    std::uint64_t settled = 0;
    // A piece ends where its bits do; it is settled when its bytes fit.
    auto pieceEnds = [&]() {
        if (in.stuffed() > room) return false;
        settled = in.read();
        return true;
    };
    for (std::uint32_t b = 0; !in.done(); b = b + 1U == blocks ? 0U : b + 1U) {
        std::uint32_t symbol = 0;
        if (!in.Symbol(*dc[b], &symbol) || !in.Skip(symbol & 15U) || !pieceEnds()) break;
        for (std::uint32_t k = 1; k < 64;) {
            if (!in.Symbol(*ac[b], &symbol)) return settled;
            if (symbol == 0) break;  // end of block
            k += (symbol >> 4U) + 1U;
            if (!in.Skip(symbol & 15U)) return settled;
        }
        if (!pieceEnds()) break;
    }
    return settled;
}
