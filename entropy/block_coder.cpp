// The block entropy coder: one quantised block into baseline Huffman bits.
//
// The coder never calls the stream operations. Each call takes the pending
// partial byte from the output stream's bitAccum/bitCount, packs its codes
// into a local 64-bit accumulator, collects the completed bytes (each 0xFF
// followed by a stuffed 0x00) in a scratch area on the stack, and settles
// with the stream once at the end: in measure mode it only advances position
// and raises size, in write mode it tests the room once and copies the bytes
// in one pass. Both modes run the same coding path; only the settling step
// looks at JPEG_FLAG_WRITE, so the measured length is by construction the
// length that encoding produces.

#include "entropy/block_coder.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "encoder/encoder.h"
#include "entropy/huffman_tables.h"
#include "stream/stream.h"
#include "transform/zigzag.h"

namespace {

// Largest Huffman code and largest magnitude-bit group the coding rules
// allow, and the bits one call can complete: 7 pending bits plus 63 AC
// symbols of 16 + 16 bits (a DC call carries far fewer). The scratch area
// holds that worst case with every byte stuffed, plus the pending byte, so
// it is never written past its end whatever coefficients and tables come in.
// (The encoder's own blocks stay far below: 8-bit samples keep DC categories
// up to 11 and AC sizes up to 10.)
constexpr std::uint32_t kMaxCodeBits = 16;
constexpr std::uint32_t kMaxMagnitudeBits = 16;
constexpr std::uint32_t kMaxPendingBits = 7;
constexpr std::uint32_t kMaxCallBits = kMaxPendingBits + 63 * (kMaxCodeBits + kMaxMagnitudeBits);
constexpr std::uint32_t kMaxCompleteBytes = kMaxCallBits / 8;
constexpr std::uint32_t kScratchBytes = 512;
static_assert(kScratchBytes >= 2 * kMaxCompleteBytes + 1,
              "scratch must hold a block's bytes with every byte stuffed");

// A category above 15 does not fit the four size bits of an AC symbol (a run
// of 15 would index past the 256 entries of a table) and has no DC code in
// any baseline table.
constexpr std::uint32_t kMaxCategory = 15;

constexpr std::uint32_t kSymbolEob = 0x00;
constexpr std::uint32_t kSymbolZrl = 0xF0;

// The call's bit writer. acc holds the bits not yet emitted as bytes,
// left-aligned: the oldest bit is bit 63 and the next bit goes to bit
// 63 - fill. New bits are ORed in, as the stream's own bit writer does.
// The scratch bytes live outside the record: byte stores may alias anything,
// and kept apart they do not force acc, fill and n out of registers.
struct BitSink {
    std::uint64_t acc;
    std::uint32_t fill;  // bits held in acc; below 32 between symbols
    std::uint32_t n;     // complete bytes in out, stuffed 0x00 bytes included
    std::uint8_t *out;   // kScratchBytes of scratch
};

struct Magnitude {
    std::uint32_t category;  // number of significant bits of |v|
    std::uint32_t bits;      // the low category bits of v, one's complement if negative
};

// Category and magnitude bits of v (ISO/IEC 10918-1 F.1.2.1). Computed in
// unsigned arithmetic so that no value, INT32_MIN included, overflows.
// Branch-free: the sign of a coefficient is as good as random.
inline Magnitude Classify(std::int32_t v) {
    const auto sign = static_cast<std::uint32_t>(v >> 31);  // all ones if negative
    const auto raw = static_cast<std::uint32_t>(v);
    const std::uint32_t magnitude = (raw ^ sign) - sign;
    const auto category = static_cast<std::uint32_t>(std::bit_width(magnitude));
    // raw + sign is v - 1 for a negative v; the mask keeps the low category
    // bits (0 to 32 of them, hence the 64-bit shift).
    const auto mask = static_cast<std::uint32_t>((std::uint64_t{1} << category) - 1U);
    return {category, (raw + sign) & mask};
}

// Takes the pending partial byte from the stream. Only the low 8 bits of
// bitAccum and bitCount are read. A count above 7 cannot come from a stream
// between bit writes; such a stream is refused rather than guessed at.
inline bool LoadSink(const JpegStream *stream, BitSink *sink, std::uint8_t *scratch) {
    const std::uint32_t count = stream->bitCount & 0xFFU;
    if (count > 7) return false;
    sink->acc = static_cast<std::uint64_t>(stream->bitAccum & 0xFFU) << 56;
    sink->fill = count;
    sink->n = 0;
    sink->out = scratch;
    return true;
}

// Emits the upper four bytes of acc. Most words hold no 0xFF byte and go out
// as one four-byte store; otherwise byte by byte with the stuffed 0x00.
inline void Emit32(BitSink *sink) {
    const auto word = static_cast<std::uint32_t>(sink->acc >> 32);
    std::uint8_t *dst = sink->out + sink->n;
    // Nonzero exactly when some byte of word is 0xFF (a zero byte of ~word).
    const std::uint32_t hasFF = (~word - 0x01010101U) & word & 0x80808080U;
    if (hasFF == 0) {
        dst[0] = static_cast<std::uint8_t>(word >> 24);
        dst[1] = static_cast<std::uint8_t>(word >> 16);
        dst[2] = static_cast<std::uint8_t>(word >> 8);
        dst[3] = static_cast<std::uint8_t>(word);
        sink->n += 4;
    } else {
        for (std::uint32_t shift = 32; shift != 0;) {
            shift -= 8;
            const auto byte = static_cast<std::uint8_t>(word >> shift);
            sink->out[sink->n++] = byte;
            if (byte == 0xFF) sink->out[sink->n++] = 0x00;
        }
    }
    sink->acc <<= 32;
    sink->fill -= 32;
}

// Appends the low len bits of value, most significant first.
// 1 <= len <= 32 and fill < 32 on entry, so acc never overflows.
inline void PutBits(BitSink *sink, std::uint32_t value, std::uint32_t len) {
    // Shifting to the top first drops any bits of value above len.
    sink->acc |= (static_cast<std::uint64_t>(value) << (64 - len)) >> sink->fill;
    sink->fill += len;
    if (sink->fill >= 32) Emit32(sink);
}

// Sends the code of symbol followed by magnitudeBits (category of them).
// A symbol with no code in the table, or a code longer than 16 bits, has no
// place in a baseline stream: the caller refuses the block.
inline bool PutSymbol(BitSink *sink, const JpegHuffTable *table, std::uint32_t symbol,
                      std::uint32_t magnitudeBits, std::uint32_t category) {
    const std::uint32_t len = table->codeSize[symbol];
    if (len - 1U >= kMaxCodeBits) return false;  // len 0 wraps around and is refused too
    PutBits(sink, (static_cast<std::uint32_t>(table->code[symbol]) << category) | magnitudeBits,
            len + category);
    return true;
}

// Completes the call: emits the remaining whole bytes, settles with the
// output stream and stores the pending partial byte back.
//
// Write mode tests the room once: position advances by n whatever happens,
// and when the new position (computed without wrap-around) passes size the
// call fails with nothing copied and the pending bits left as they were; no
// status code is set, the MCU loop's caller reports the scan as failed.
// Measure mode raises size as the counting stream's high-water mark. It
// fails the same way when position would pass JPEG_STREAM_LIMIT, as a
// memory stream of that capacity would, so a measured length is never
// wrapped: size stays, and only position holds the sum (modulo 2^32, in
// either mode) of a call that has failed.
inline std::uint32_t Finish(JpegEncoder *enc, BitSink *sink) {
    while (sink->fill >= 8) {
        const auto byte = static_cast<std::uint8_t>(sink->acc >> 56);
        sink->out[sink->n++] = byte;
        if (byte == 0xFF) sink->out[sink->n++] = 0x00;
        sink->acc <<= 8;
        sink->fill -= 8;
    }

    JpegStream *stream = enc->output;
    const std::uint32_t start = stream->position;
    const std::uint64_t end = static_cast<std::uint64_t>(start) + sink->n;
    if ((enc->flags & JPEG_FLAG_WRITE) != 0) {
        if (sink->n != 0) {
            stream->position = static_cast<std::uint32_t>(end);
            if (end > stream->size) return 0;
            std::memcpy(stream->buffer + start, sink->out, sink->n);
        }
    } else {
        stream->position = static_cast<std::uint32_t>(end);
        if (end > JPEG_STREAM_LIMIT) return 0;
        if (stream->size < stream->position) stream->size = stream->position;
    }
    stream->bitAccum = static_cast<std::uint32_t>(sink->acc >> 56);
    stream->bitCount = sink->fill;
    return 1;
}

}  // namespace

std::uint32_t Jpeg_EncodeBlock(JpegEncoder *enc, JpegComponent *comp, const std::int16_t *block) {
    const std::int32_t diff = static_cast<std::int32_t>(block[0]) - comp->lastDc;
    // The predictor moves on before any coding, so a block that fails still
    // counts as coded for the next one; the scan stops at the failure anyway.
    comp->lastDc = block[0];
    if (Jpeg_EncodeDC(enc, comp->dcTable, diff) == 0) return 0;
    return Jpeg_EncodeAC(enc, comp->acTable, block) != 0 ? 1 : 0;
}

// A refused difference (category above 15, or no code for it) returns 0
// before anything reaches the stream: position, size, buffer, bitAccum and
// bitCount stay exactly as they were, and no status code is set, so the scan
// fails as it does on a full buffer instead of writing a corrupt stream.
std::uint32_t Jpeg_EncodeDC(JpegEncoder *enc, const JpegHuffTable *dcTable, std::int32_t diff) {
    const Magnitude m = Classify(diff);
    if (m.category > kMaxCategory) return 0;

    BitSink sink;
    std::uint8_t scratch[kScratchBytes];
    if (!LoadSink(enc->output, &sink, scratch)) return 0;
    if (!PutSymbol(&sink, dcTable, m.category, m.bits, m.category)) return 0;
    return Finish(enc, &sink);
}

// Run/size symbols in zigzag order (ISO/IEC 10918-1 F.1.2.2). A run longer
// than 15 is broken up by ZRL codes only in front of a nonzero coefficient;
// trailing zeros, however many, are covered by one EOB. A refused
// coefficient (size above 15, or a symbol without a code, ZRL and EOB
// included) returns 0 with the stream untouched, as in Jpeg_EncodeDC.
//
// Which coefficients are zero is data-dependent and close to random in
// the middle frequencies, so instead of branching on each of the 63 the
// coder first gathers a mask of the nonzero ones (branch-free) and then
// visits only those, taking each run from the distance between set bits.
std::uint32_t Jpeg_EncodeAC(JpegEncoder *enc, const JpegHuffTable *acTable,
                            const std::int16_t *block) {
    BitSink sink;
    std::uint8_t scratch[kScratchBytes];
    if (!LoadSink(enc->output, &sink, scratch)) return 0;

    // Bit k set when the coefficient at zigzag position k (1..63) is nonzero.
    std::uint64_t nonzero = 0;
    for (std::uint32_t k = 1; k < 64; ++k) {
        nonzero |= static_cast<std::uint64_t>(block[JpegZigzag[k]] != 0) << k;
    }

    std::uint32_t last = 0;  // zigzag position of the previous nonzero coefficient
    while (nonzero != 0) {
        const auto k = static_cast<std::uint32_t>(std::countr_zero(nonzero));
        nonzero &= nonzero - 1;
        std::uint32_t run = k - last - 1;
        for (; run > 15; run -= 16) {
            if (!PutSymbol(&sink, acTable, kSymbolZrl, 0, 0)) return 0;
        }
        const Magnitude m = Classify(block[JpegZigzag[k]]);
        if (m.category > kMaxCategory) return 0;
        if (!PutSymbol(&sink, acTable, (run << 4) + m.category, m.bits, m.category)) return 0;
        last = k;
    }
    // Zeros after the last nonzero coefficient (or an all-zero block).
    if (last != 63 && !PutSymbol(&sink, acTable, kSymbolEob, 0, 0)) return 0;
    return Finish(enc, &sink);
}
