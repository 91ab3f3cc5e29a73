// The block entropy coder with AVX2 and BMI2: Jpeg_EncodeBlock's results,
// reached with fewer instructions.
//
// Where the time goes in the plain coder, and what this one does instead:
//  - finding the nonzero coefficients in zigzag order: one compare of the 64
//    coefficients with zero, packed to bytes, permuted into zigzag order with
//    eight byte shuffles and read out as a 64-bit mask with two movemasks;
//    the loop then visits only the set bits (tzcnt, blsr);
//  - category and magnitude bits: lzcnt and bzhi, no branches;
//  - DC and AC in one pass over one local bit accumulator, instead of two
//    calls that each load and settle the stream state;
//  - complete bytes leave the accumulator four at a time when none is 0xFF,
//    and the call's bytes reach the output through a copy of exactly their
//    length (never beyond: bytes past position stay untouched).
//
// The observable behaviour is that of the plain coder, step for step: the DC
// part is settled with the stream (room test, copy, state) before the AC
// part is coded, so a block that runs out of room or is refused in its AC
// part leaves the stream exactly as Jpeg_EncodeDC followed by a failing
// Jpeg_EncodeAC would.
#include "entropy/block_coder_avx2.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "encoder/encoder.h"
#include "entropy/huffman_tables.h"
#include "stream/stream.h"
#include "transform/zigzag.h"

#define JPEG_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,lzcnt")))

namespace {

// Scratch for one call: the worst case of the plain coder (every byte of 63
// symbols of 32 bits and 7 pending bits stuffed) plus the DC part's bytes,
// plus the four-byte stores that may run three bytes past the count.
constexpr std::uint32_t kScratchBytes = 544;
constexpr std::uint32_t kMaxCodeBits = 16;
constexpr std::uint32_t kMaxCategory = 15;
constexpr std::uint32_t kSymbolEob = 0x00;
constexpr std::uint32_t kSymbolZrl = 0xF0;

// pshufb controls that gather the zero flags (one byte per coefficient, in
// natural order, four 16-byte chunks) into zigzag order: for the output half
// h (zigzag positions 32h .. 32h + 31) and the source chunk c, byte b picks
// natural index JpegZigzag[32h + b] when it lies in chunk c, and 0x80 (zero)
// otherwise. ORing the four shuffles of a half gives that half.
struct ZigzagShuffles {
    alignas(32) std::uint8_t control[2][4][32];
};

constexpr ZigzagShuffles MakeZigzagShuffles() {
    ZigzagShuffles s{};
    for (int h = 0; h < 2; ++h) {
        for (int c = 0; c < 4; ++c) {
            for (int b = 0; b < 32; ++b) {
                const int natural = JpegZigzag[32 * h + b];
                s.control[h][c][b] = natural / 16 == c ? static_cast<std::uint8_t>(natural % 16)
                                                       : std::uint8_t{0x80};
            }
        }
    }
    return s;
}

constexpr ZigzagShuffles kZigzagShuffles = MakeZigzagShuffles();

// Bit k set when the coefficient at zigzag position k is nonzero; bit 0 (DC)
// is cleared.
JPEG_TARGET_AVX2 inline std::uint64_t NonzeroZigzagMask(const std::int16_t *block) {
    const __m256i zero = _mm256_setzero_si256();
    const auto *src = reinterpret_cast<const __m256i *>(block);
    const __m256i z0 = _mm256_cmpeq_epi16(_mm256_loadu_si256(src + 0), zero);
    const __m256i z1 = _mm256_cmpeq_epi16(_mm256_loadu_si256(src + 1), zero);
    const __m256i z2 = _mm256_cmpeq_epi16(_mm256_loadu_si256(src + 2), zero);
    const __m256i z3 = _mm256_cmpeq_epi16(_mm256_loadu_si256(src + 3), zero);
    // packs works within 128-bit lanes; the permute restores natural order.
    const __m256i b01 = _mm256_permute4x64_epi64(_mm256_packs_epi16(z0, z1), 0xD8);
    const __m256i b23 = _mm256_permute4x64_epi64(_mm256_packs_epi16(z2, z3), 0xD8);
    const __m256i c0 = _mm256_permute2x128_si256(b01, b01, 0x00);
    const __m256i c1 = _mm256_permute2x128_si256(b01, b01, 0x11);
    const __m256i c2 = _mm256_permute2x128_si256(b23, b23, 0x00);
    const __m256i c3 = _mm256_permute2x128_si256(b23, b23, 0x11);
    std::uint64_t zeros = 0;
    for (int h = 0; h < 2; ++h) {
        const auto *ctl = reinterpret_cast<const __m256i *>(kZigzagShuffles.control[h]);
        const __m256i half =
            _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(c0, _mm256_load_si256(ctl + 0)),
                                            _mm256_shuffle_epi8(c1, _mm256_load_si256(ctl + 1))),
                            _mm256_or_si256(_mm256_shuffle_epi8(c2, _mm256_load_si256(ctl + 2)),
                                            _mm256_shuffle_epi8(c3, _mm256_load_si256(ctl + 3))));
        const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(half));
        zeros |= static_cast<std::uint64_t>(bits) << (32 * h);
    }
    return ~zeros & ~std::uint64_t{1};
}

// The call's bit writer, as in the plain coder: acc holds the bits not yet
// emitted, left-aligned (the oldest is bit 63), fill counts them.
struct Sink {
    std::uint64_t acc;
    std::uint32_t fill;
    std::uint32_t n;  // bytes in out, stuffed 0x00 bytes included
};

struct Magnitude {
    std::uint32_t category;
    std::uint32_t bits;
};

// Category and magnitude bits of v; see Classify in block_coder.cpp.
JPEG_TARGET_AVX2 inline Magnitude Classify(std::int32_t v) {
    const auto sign = static_cast<std::uint32_t>(v >> 31);
    const auto raw = static_cast<std::uint32_t>(v);
    const std::uint32_t magnitude = (raw ^ sign) - sign;
    const std::uint32_t category = 32U - _lzcnt_u32(magnitude);
    // bzhi keeps all 32 bits for a category of 32 (v = INT32_MIN), as the
    // plain coder's 64-bit mask does; such a value is refused anyway.
    return {category, _bzhi_u32(raw + sign, category)};
}

// Emits the upper four bytes of acc into out.
JPEG_TARGET_AVX2 inline void Emit32(Sink *sink, std::uint8_t *out) {
    const auto word = static_cast<std::uint32_t>(sink->acc >> 32);
    const std::uint32_t hasFF = (~word - 0x01010101U) & word & 0x80808080U;
    if (hasFF == 0) {
        const std::uint32_t be = __builtin_bswap32(word);
        std::memcpy(out + sink->n, &be, 4);
        sink->n += 4;
    } else {
        for (std::uint32_t shift = 32; shift != 0;) {
            shift -= 8;
            const auto byte = static_cast<std::uint8_t>(word >> shift);
            out[sink->n++] = byte;
            if (byte == 0xFF) out[sink->n++] = 0x00;
        }
    }
    sink->acc <<= 32;
    sink->fill -= 32;
}

// Appends the low len bits of value; 1 <= len <= 32 and fill < 32.
JPEG_TARGET_AVX2 inline void PutBits(Sink *sink, std::uint8_t *out, std::uint32_t value,
                                     std::uint32_t len) {
    sink->acc |= (static_cast<std::uint64_t>(value) << (64 - len)) >> sink->fill;
    sink->fill += len;
    if (sink->fill >= 32) Emit32(sink, out);
}

// The code of symbol, then category magnitude bits. False when the table has
// no baseline code for symbol.
JPEG_TARGET_AVX2 inline bool PutSymbol(Sink *sink, std::uint8_t *out, const JpegHuffTable *table,
                                       std::uint32_t symbol, std::uint32_t magnitudeBits,
                                       std::uint32_t category) {
    const std::uint32_t len = table->codeSize[symbol];
    if (len - 1U >= kMaxCodeBits) return false;
    PutBits(sink, out,
            (static_cast<std::uint32_t>(table->code[symbol]) << category) | magnitudeBits,
            len + category);
    return true;
}

// Moves the complete bytes of acc (fewer than four, fill < 32) into out.
JPEG_TARGET_AVX2 inline void FlushWholeBytes(Sink *sink, std::uint8_t *out) {
    const std::uint32_t bytes = sink->fill >> 3;
    if (bytes == 0) return;
    const auto word = static_cast<std::uint32_t>(sink->acc >> 32);
    // Bytes past the complete ones hold the pending bits and zeros, never
    // 0xFF, so the whole word can be tested.
    const std::uint32_t hasFF = (~word - 0x01010101U) & word & 0x80808080U;
    if (hasFF == 0) {
        const std::uint32_t be = __builtin_bswap32(word);
        std::memcpy(out + sink->n, &be, 4);  // scratch has room past n
        sink->n += bytes;
    } else {
        for (std::uint32_t i = 0; i < bytes; ++i) {
            const auto byte = static_cast<std::uint8_t>(word >> (24 - 8 * i));
            out[sink->n++] = byte;
            if (byte == 0xFF) out[sink->n++] = 0x00;
        }
    }
    sink->acc <<= 8 * bytes;
    sink->fill -= 8 * bytes;
}

// Copies exactly n bytes.
JPEG_TARGET_AVX2 inline void CopyExact(std::uint8_t *dst, const std::uint8_t *src,
                                       std::uint32_t n) {
    if (n >= 16) {
        std::uint32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
        }
        if (i != n) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + n - 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + n - 16)));
        }
    } else if (n >= 8) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else {
        for (std::uint32_t i = 0; i < n; ++i)
            dst[i] = src[i];
    }
}

// The plain coder's settling step for n bytes (its room test or limit test,
// the high-water mark and the pending bits) without the copy: the caller
// copies the bytes once it knows that it will not fail later on. Returns 0
// exactly when the plain coder's Finish does, with the same fields changed.
JPEG_TARGET_AVX2 inline std::uint32_t SettleCounts(JpegStream *stream, bool write, std::uint32_t n,
                                                   const Sink &sink) {
    const std::uint64_t end = static_cast<std::uint64_t>(stream->position) + n;
    if (write) {
        if (n != 0) {
            stream->position = static_cast<std::uint32_t>(end);
            if (end > stream->size) return 0;
        }
    } else {
        stream->position = static_cast<std::uint32_t>(end);
        if (end > JPEG_STREAM_LIMIT) return 0;
        if (stream->size < stream->position) stream->size = stream->position;
    }
    stream->bitAccum = static_cast<std::uint32_t>(sink.acc >> 56);
    stream->bitCount = sink.fill;
    return 1;
}

// The slow way out, taken only when the block fails or does not fit: the
// plain coder settles the DC part on its own first, then the AC part. The
// DC part's bytes are worked out again from the state saved after its code
// (bytes it completed then, and the whole bytes still in its accumulator);
// the same bits make the same bytes, so they are also the first bytes of the
// whole block. totalBytes is the block's byte count (unused when refused).
// Returns 0, as the plain coder does in every such case.
JPEG_TARGET_AVX2 __attribute__((noinline)) std::uint32_t FailAfterDc(JpegStream *stream, bool write,
                                                                     const std::uint8_t *scratch,
                                                                     Sink dcSink,
                                                                     std::uint32_t totalBytes,
                                                                     bool refused) {
    // At most 7 + 16 + 11 bits: four complete bytes, twice that stuffed, and
    // FlushWholeBytes' four-byte store.
    std::uint8_t dcOut[20];
    std::memcpy(dcOut, scratch, dcSink.n);
    FlushWholeBytes(&dcSink, dcOut);
    const std::uint32_t dcBytes = dcSink.n;
    std::uint8_t *const dst = write ? stream->buffer + stream->position : nullptr;
    if (SettleCounts(stream, write, dcBytes, dcSink) == 0) return 0;
    if (write) CopyExact(dst, dcOut, dcBytes);
    if (!refused) SettleCounts(stream, write, totalBytes - dcBytes, dcSink);
    return 0;
}

}  // namespace

JPEG_TARGET_AVX2 std::uint32_t Jpeg_EncodeBlockAvx2(JpegEncoder *enc, JpegComponent *comp,
                                                    const std::int16_t *block) {
    const std::int32_t diff = static_cast<std::int32_t>(block[0]) - comp->lastDc;
    comp->lastDc = block[0];

    // DC part, as Jpeg_EncodeDC: refusals leave the stream untouched.
    const Magnitude dc = Classify(diff);
    if (dc.category > kMaxCategory) return 0;
    JpegStream *stream = enc->output;
    const std::uint32_t count = stream->bitCount & 0xFFU;
    if (count > 7) return 0;

    alignas(32) std::uint8_t scratch[kScratchBytes];
    Sink sink{static_cast<std::uint64_t>(stream->bitAccum & 0xFFU) << 56, count, 0};
    if (!PutSymbol(&sink, scratch, comp->dcTable, dc.category, dc.bits, dc.category)) return 0;
    // The plain coder settles the DC part here. When the whole block fits,
    // settling once at the end changes the same fields the same way; the
    // state after the DC code is kept for the cases where it does not.
    const Sink dcSink = sink;

    // AC part, as Jpeg_EncodeAC.
    const bool write = (enc->flags & JPEG_FLAG_WRITE) != 0;
    const JpegHuffTable *ac = comp->acTable;
    std::uint64_t nonzero = NonzeroZigzagMask(block);
    std::uint32_t last = 0;
    while (nonzero != 0) {
        const auto k = static_cast<std::uint32_t>(_tzcnt_u64(nonzero));
        nonzero = _blsr_u64(nonzero);
        std::uint32_t run = k - last - 1;
        for (; run > 15; run -= 16) {
            if (!PutSymbol(&sink, scratch, ac, kSymbolZrl, 0, 0)) {
                return FailAfterDc(stream, write, scratch, dcSink, 0, true);
            }
        }
        const Magnitude m = Classify(block[JpegZigzag[k]]);
        if (m.category > kMaxCategory ||
            !PutSymbol(&sink, scratch, ac, (run << 4) + m.category, m.bits, m.category)) {
            return FailAfterDc(stream, write, scratch, dcSink, 0, true);
        }
        last = k;
    }
    if (last != 63 && !PutSymbol(&sink, scratch, ac, kSymbolEob, 0, 0)) {
        return FailAfterDc(stream, write, scratch, dcSink, 0, true);
    }
    FlushWholeBytes(&sink, scratch);

    const std::uint32_t start = stream->position;
    const std::uint64_t end = static_cast<std::uint64_t>(start) + sink.n;
    if (end > (write ? std::uint64_t{stream->size} : std::uint64_t{JPEG_STREAM_LIMIT})) {
        return FailAfterDc(stream, write, scratch, dcSink, sink.n, false);
    }
    stream->position = static_cast<std::uint32_t>(end);
    if (write) {
        CopyExact(stream->buffer + start, scratch, sink.n);
    } else if (stream->size < stream->position) {
        stream->size = stream->position;
    }
    stream->bitAccum = static_cast<std::uint32_t>(sink.acc >> 56);
    stream->bitCount = sink.fill;
    return 1;
}

#endif  // JPEG_X86_KERNELS
