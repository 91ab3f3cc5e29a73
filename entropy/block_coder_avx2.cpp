// The block entropy coder with AVX2 and BMI2: Jpeg_EncodeBlock's results,
// reached with fewer instructions.
//
// Where the time goes in the plain coder, and what this one does instead:
//  - finding the nonzero coefficients in zigzag order: the absolute values
//    of the 64 coefficients, packed to bytes with signed saturation and
//    gathered into zigzag order with eight in-lane byte shuffles, give a
//    64-bit mask; the loop then visits only the nonzero positions, taking
//    each run from the trailing zeros of the positions left. The same bytes
//    flag -32768, the one 16-bit value whose size (16) has no AC symbol: its
//    absolute value saturates to the only byte with the sign bit set, so the
//    loop needs no size test;
//  - category and magnitude bits: lzcnt and bzhi, no branches;
//  - the bits go into a right-aligned 64-bit accumulator with a count of
//    free bits: a symbol costs a shift, an OR and a subtraction whose sign
//    says when the word is full; full words leave eight bytes at a time,
//    after one test for a 0xFF byte among them;
//  - DC and AC in one pass, settled with the stream once;
//  - where the bytes go depends on the mode: measure mode only counts them
//    (stuffed bytes by a popcount), write mode with room for the largest
//    block stores them straight into the output, and only a block near the
//    end of the buffer is gathered on the stack and copied once it is known
//    to fit. Bytes past the block's last byte are never changed.
//
// The observable behaviour is that of the plain coder, step for step: when a
// block is refused in its AC part or does not fit, the DC part is settled on
// its own first (room test, copy, state), exactly as Jpeg_EncodeDC followed
// by a failing Jpeg_EncodeAC leaves the stream.
#include "entropy/block_coder_avx2.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "encoder/encoder.h"
#include "entropy/huffman_tables.h"
#include "stream/stream.h"
#include "transform/zigzag.h"

#define JPEG_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt")))
#define JPEG_INLINE_AVX2 JPEG_TARGET_AVX2 inline __attribute__((always_inline))

namespace {

// The bytes one call can produce: 7 pending bits, a DC symbol of up to 31
// bits, 63 AC symbols of up to 31 bits (ZRLs only stand in for coefficients)
// and an EOB of 16 make 251 bytes, twice that with every byte stuffed. The
// stack area holds that plus the stores that run past the count (eight
// bytes, or sixteen saved ahead of a stuffed word); a direct write needs the
// same room in the output.
constexpr std::uint32_t kScratchBytes = 544;
constexpr std::uint32_t kMaxCodeBits = 16;
constexpr std::uint32_t kMaxCategory = 15;
constexpr std::uint32_t kSymbolEob = 0x00;
// Where the writer's state after the DC code keeps its bit count: above the
// at most 38 bits of the accumulator.
constexpr std::uint32_t kUsedShift = 56;
constexpr std::uint32_t kSymbolZrl = 0xF0;
constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kLow7Bits = 0x7F7F7F7F7F7F7F7FULL;

// Shifts by count modulo 64, as shlx and shrx do: no count is undefined.
JPEG_INLINE_AVX2 std::uint64_t Shl(std::uint64_t value, std::uint64_t count) {
    return value << (count & 63U);
}

JPEG_INLINE_AVX2 std::uint64_t Shr(std::uint64_t value, std::uint64_t count) {
    return value >> (count & 63U);
}

// True when some byte of word is 0xFF (a zero byte of ~word; the usual test,
// which may also flag the byte above a true one, never when there is none).
JPEG_INLINE_AVX2 bool HasFF(std::uint64_t word) {
    return ((~word - kLowBits) & word & kHighBits) != 0;
}

// The number of 0xFF bytes of word, exactly.
JPEG_INLINE_AVX2 std::uint32_t CountFF(std::uint64_t word) {
    // A byte of word & 0x7F.. plus 1 carries into bit 7 exactly when it is
    // 0x7F (never further); ANDed with word's own bit 7 that leaves bit 7 set
    // exactly for 0xFF.
    const std::uint64_t low = ((word & kLow7Bits) + kLowBits) & word & kHighBits;
    return static_cast<std::uint32_t>(_mm_popcnt_u64(low));
}

// pshufb controls that gather the packed bytes into zigzag order. The
// packed vectors hold, per 128-bit lane, two runs of eight coefficients:
// P01 = (0-7, 16-23 | 8-15, 24-31), P23 = (32-39, 48-55 | 40-47, 56-63), and
// Q01, Q23 the same with their lanes swapped. A shuffle only reads its own
// lane, so for the output half h (zigzag positions 32h .. 32h + 31) and the
// source s (P01, Q01, P23, Q23), byte b picks natural index JpegZigzag[32h +
// b] when s holds it in b's lane, and 0x80 (zero) otherwise. ORing the four
// shuffles of a half gives that half.
struct ZigzagShuffles {
    alignas(32) std::uint8_t control[2][4][32];
};

constexpr ZigzagShuffles MakeZigzagShuffles() {
    ZigzagShuffles s{};
    for (int h = 0; h < 2; ++h) {
        for (int b = 0; b < 32; ++b) {
            const int natural = JpegZigzag[32 * h + b];
            const int group = natural / 8;        // eight coefficients
            const int pair = group >= 4 ? 2 : 0;  // P01/Q01 or P23/Q23
            const int packedLane = group & 1;     // its lane in P
            const int outLane = b / 16;
            const int source = pair + (packedLane == outLane ? 0 : 1);
            const int byte = natural % 8 + 8 * ((group >> 1) & 1);
            for (int src = 0; src < 4; ++src) {
                s.control[h][src][b] =
                    src == source ? static_cast<std::uint8_t>(byte) : std::uint8_t{0x80};
            }
        }
    }
    return s;
}

constexpr ZigzagShuffles kZigzagShuffles = MakeZigzagShuffles();

struct Sevens {
    alignas(32) std::uint8_t bytes[32];
};

constexpr Sevens MakeSevens() {
    Sevens s{};
    for (std::uint8_t &b : s.bytes)
        b = 0x7F;
    return s;
}

constexpr Sevens kSevens = MakeSevens();

// Bit k set when the coefficient at zigzag position k (1..63) is nonzero.
// extreme is set when some coefficient, the DC one included, is -32768.
JPEG_INLINE_AVX2 std::uint64_t NonzeroZigzagMask(const std::int16_t *block, bool *extreme) {
    const auto *src = reinterpret_cast<const __m256i *>(block);
    // |v| in 0 .. 32767 packs to 0 .. 127; -32768 stays 0x8000 and packs to
    // 0x80, the only byte with its sign bit set.
    const __m256i p01 = _mm256_packs_epi16(_mm256_abs_epi16(_mm256_loadu_si256(src + 0)),
                                           _mm256_abs_epi16(_mm256_loadu_si256(src + 1)));
    const __m256i p23 = _mm256_packs_epi16(_mm256_abs_epi16(_mm256_loadu_si256(src + 2)),
                                           _mm256_abs_epi16(_mm256_loadu_si256(src + 3)));
    *extreme = _mm256_movemask_epi8(_mm256_or_si256(p01, p23)) != 0;
    const __m256i q01 = _mm256_permute2x128_si256(p01, p01, 0x01);
    const __m256i q23 = _mm256_permute2x128_si256(p23, p23, 0x01);
    // Adding 0x7F with unsigned saturation sets bit 7 of every nonzero byte.
    const __m256i seven = _mm256_load_si256(reinterpret_cast<const __m256i *>(kSevens.bytes));
    std::uint64_t nonzero = 0;
    for (int h = 0; h < 2; ++h) {
        const auto *ctl = reinterpret_cast<const __m256i *>(kZigzagShuffles.control[h]);
        const __m256i half =
            _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(p01, _mm256_load_si256(ctl + 0)),
                                            _mm256_shuffle_epi8(q01, _mm256_load_si256(ctl + 1))),
                            _mm256_or_si256(_mm256_shuffle_epi8(p23, _mm256_load_si256(ctl + 2)),
                                            _mm256_shuffle_epi8(q23, _mm256_load_si256(ctl + 3))));
        const auto nz =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_adds_epu8(half, seven)));
        nonzero |= static_cast<std::uint64_t>(nz) << (32 * h);
    }
    return nonzero & ~std::uint64_t{1};
}

// True when an AC coefficient is -32768: its size, 16, has no AC symbol.
JPEG_TARGET_AVX2 __attribute__((noinline)) bool HasUncodableAc(const std::int16_t *block) {
    for (int i = 1; i < 64; ++i) {
        if (block[i] == INT16_MIN) return true;
    }
    return false;
}

// The call's bit writer: the newest bit is bit 0 of acc, free counts the
// unused bits of its 64 (0 .. 63 between symbols; bits above the used ones
// are stale and leave by the shifts). n counts the bytes produced, stuffed
// 0x00 bytes included.
struct Sink {
    std::uint64_t acc;
    std::int64_t free;
    std::uint32_t n;
};

// The pending partial byte in the stream's form: bits from bit 7 down.
struct Pending {
    std::uint32_t accum;
    std::uint32_t count;
};

// What CodeAc hands back: the writer after the last whole bytes, and
// whether the block was coded (false: refused; n then counts the bytes moved
// out before the refusal).
struct AcResult {
    std::uint64_t acc;
    std::int64_t free;
    std::uint32_t n;
    bool coded;
};

JPEG_INLINE_AVX2 AcResult MakeResult(const Sink &sink, bool coded) {
    return {sink.acc, sink.free, sink.n, coded};
}

// Stores the bytes of word (most significant first) that hold a 0xFF, each
// followed by a stuffed 0x00; returns the new count. Rare, so out of line.
JPEG_TARGET_AVX2 __attribute__((noinline)) std::uint32_t EmitStuffed(std::uint8_t *out,
                                                                     std::uint32_t n,
                                                                     std::uint64_t word,
                                                                     std::uint32_t bytes) {
    for (std::uint32_t i = 0; i < bytes; ++i) {
        const auto byte = static_cast<std::uint8_t>(word >> (56 - 8 * i));
        out[n++] = byte;
        if (byte == 0xFF) out[n++] = 0x00;
    }
    return n;
}

// Copies exactly n bytes.
JPEG_TARGET_AVX2 void CopyExact(std::uint8_t *dst, const std::uint8_t *src, std::uint32_t n) {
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
    } else if (n != 0) {
        // 1 .. 3 bytes: first, middle and last cover them all.
        const std::uint8_t first = src[0];
        const std::uint8_t middle = src[n / 2];
        const std::uint8_t last = src[n - 1];
        dst[0] = first;
        dst[n / 2] = middle;
        dst[n - 1] = last;
    }
}

// Where the bytes go. Each policy takes full words (Put) and the last,
// partial word with its count of complete bytes (Last); Refuse undoes what a
// refused block did to the output and says so.
//
// Scratch: a stack area of the caller's, copied to the output once the
// block is known to fit.
struct ScratchOut {
    struct Area {};
    std::uint8_t *out;

    JPEG_INLINE_AVX2 static ScratchOut Make(std::uint8_t *dst, Area * /*area*/) { return {dst}; }
    JPEG_INLINE_AVX2 void Put(Sink *sink, std::uint64_t word) const {
        if (!HasFF(word)) {
            const std::uint64_t be = __builtin_bswap64(word);
            std::memcpy(out + sink->n, &be, 8);
            sink->n += 8;
        } else {
            sink->n = EmitStuffed(out, sink->n, word, 8);
        }
    }
    // Bytes past the complete ones hold the pending bits and zeros, never
    // 0xFF, so the whole word can be tested; the area has room past n.
    JPEG_INLINE_AVX2 void Last(Sink *sink, std::uint64_t word, std::uint32_t bytes) const {
        if (!HasFF(word)) {
            const std::uint64_t be = __builtin_bswap64(word);
            std::memcpy(out + sink->n, &be, 8);
            sink->n += bytes;
        } else {
            sink->n = EmitStuffed(out, sink->n, word, bytes);
        }
    }
    JPEG_INLINE_AVX2 AcResult Refuse(const Sink &sink) const { return MakeResult(sink, false); }
};

// Direct: straight into the output, which has kScratchBytes of room. Before
// a word is stored, the sixteen output bytes it may cover are saved in the
// shadow area, so that a block refused later on can put back what it
// changed. The last word keeps the output's own bytes past its complete ones.
struct DirectOut {
    struct Area {
        std::uint8_t bytes[kScratchBytes];
    };
    std::uint8_t *out;
    std::uint8_t *shadow;

    JPEG_INLINE_AVX2 static DirectOut Make(std::uint8_t *dst, Area *area) {
        return {dst, area->bytes};
    }
    JPEG_INLINE_AVX2 void Put(Sink *sink, std::uint64_t word) const {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(shadow + sink->n),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(out + sink->n)));
        ScratchOut{out}.Put(sink, word);
    }
    JPEG_INLINE_AVX2 void Last(Sink *sink, std::uint64_t word, std::uint32_t bytes) const {
        if (!HasFF(word)) {
            std::uint64_t old = 0;
            std::memcpy(&old, out + sink->n, 8);
            const std::uint64_t keep = _bzhi_u64(~std::uint64_t{0}, 8 * bytes);
            const std::uint64_t be = (__builtin_bswap64(word) & keep) | (old & ~keep);
            std::memcpy(out + sink->n, &be, 8);
            sink->n += bytes;
        } else {
            sink->n = EmitStuffed(out, sink->n, word, bytes);
        }
    }
    JPEG_INLINE_AVX2 AcResult Refuse(const Sink &sink) const {
        CopyExact(out, shadow, sink.n);
        return MakeResult(sink, false);
    }
};

// Count: measure mode stores nothing.
struct CountOut {
    struct Area {};

    JPEG_INLINE_AVX2 static CountOut Make(std::uint8_t * /*dst*/, Area * /*area*/) { return {}; }
    JPEG_INLINE_AVX2 void Put(Sink *sink, std::uint64_t word) const {
        sink->n += 8;
        if (HasFF(word)) sink->n += CountFF(word);
    }
    JPEG_INLINE_AVX2 void Last(Sink *sink, std::uint64_t word, std::uint32_t bytes) const {
        sink->n += bytes;
        if (HasFF(word)) sink->n += CountFF(word);
    }
    JPEG_INLINE_AVX2 AcResult Refuse(const Sink &sink) const { return MakeResult(sink, false); }
};

// Appends the low len bits of value (1 <= len <= 31, no bits above len).
template <class Out>
JPEG_INLINE_AVX2 void PutBits(Sink *sink, const Out &out, std::uint64_t value, std::uint64_t len) {
    const std::int64_t free = sink->free - static_cast<std::int64_t>(len);
    sink->free = free;
    if (__builtin_expect(free >= 0, 1)) {
        sink->acc = Shl(sink->acc, len) | value;
        return;
    }
    // The word fills up: its len + free free bits take the top of value,
    // the other -free bits start the next word.
    const auto rest = static_cast<std::uint64_t>(-free);
    out.Put(sink, Shl(sink->acc, len - rest) | Shr(value, rest));
    sink->acc = value;
    sink->free = free + 64;
}

// The code of symbol (its bits above the code length dropped, as the plain
// coder's shifts drop them), then category magnitude bits, already masked.
// False when the table has no baseline code for symbol.
template <class Out>
JPEG_INLINE_AVX2 bool PutSymbol(Sink *sink, const Out &out, const JpegHuffTable *table,
                                std::uint64_t symbol, std::uint64_t magnitudeBits,
                                std::uint64_t category) {
    const std::uint64_t len = table->codeSize[symbol];
    if (__builtin_expect(len - 1U >= kMaxCodeBits, 0)) return false;
    const std::uint64_t code = _bzhi_u64(table->code[symbol], len);
    PutBits(sink, out, Shl(code, category) | magnitudeBits, len + category);
    return true;
}

// Moves the complete bytes of acc out and returns the partial byte left.
template <class Out>
JPEG_INLINE_AVX2 Pending FlushWholeBytes(Sink *sink, const Out &out) {
    const auto used = static_cast<std::uint32_t>(64 - sink->free);  // 1 .. 64
    const std::uint32_t rest = used & 7U;
    out.Last(sink, Shl(sink->acc, static_cast<std::uint64_t>(sink->free)), used >> 3);
    return {static_cast<std::uint32_t>(Shl(sink->acc, 8 - rest) & 0xFFU), rest};
}

// The plain coder's settling step for n bytes (its room test or limit test,
// the high-water mark and the pending bits) without the copy: the caller
// copies the bytes once it knows that it will not fail later on. Returns 0
// exactly when the plain coder's Finish does, with the same fields changed.
JPEG_TARGET_AVX2 std::uint32_t SettleCounts(JpegStream *stream, bool write, std::uint32_t n,
                                            Pending pending) {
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
    stream->bitAccum = pending.accum;
    stream->bitCount = pending.count;
    return 1;
}

// The writer after the DC code, from its packed form.
JPEG_INLINE_AVX2 Sink DcSinkOf(std::uint64_t dcState) {
    const auto used = static_cast<std::int64_t>(dcState >> kUsedShift);
    return {_bzhi_u64(dcState, kUsedShift), 64 - used, 0};
}

// The slow way out, taken only when the block is refused or does not fit:
// the plain coder settles the DC part on its own first, then the AC part.
// The DC part's bytes are worked out again from the writer as it stood
// after the DC code; the same bits make the same bytes, so they are also the
// first bytes of the whole block. totalBytes is the block's byte count
// (unused when refused). Returns 0, as the plain coder does in every such
// case.
JPEG_TARGET_AVX2 __attribute__((noinline)) std::uint32_t FailAfterDc(JpegStream *stream, bool write,
                                                                     std::uint64_t dcState,
                                                                     std::uint32_t totalBytes,
                                                                     bool refused) {
    Sink dcSink = DcSinkOf(dcState);
    // At most 7 + 31 bits: four complete bytes, twice that stuffed, and the
    // eight-byte store of the last word.
    std::uint8_t dcOut[16];
    const Pending pending = FlushWholeBytes(&dcSink, ScratchOut{dcOut});
    const std::uint32_t dcBytes = dcSink.n;
    std::uint8_t *const dst = write ? stream->buffer + stream->position : nullptr;
    if (SettleCounts(stream, write, dcBytes, pending) == 0) return 0;
    if (write) CopyExact(dst, dcOut, dcBytes);
    if (!refused) SettleCounts(stream, write, totalBytes - dcBytes, pending);
    return 0;
}

// The AC part, as Jpeg_EncodeAC, then the last whole bytes; one copy per
// output policy. Out is built here from dst, so that the direct policy's
// shadow area is a local of the frame and costs no register in the loop.
template <class Out>
JPEG_INLINE_AVX2 AcResult CodeAc(std::uint64_t acc, std::int64_t free, std::uint8_t *dst,
                                 const JpegHuffTable *ac, const std::int16_t *block,
                                 std::uint64_t nonzero) {
    typename Out::Area area;
    const Out out = Out::Make(dst, &area);
    Sink sink{acc, free, 0};
    // Bit i of left stands for zigzag position (zz - JpegZigzag) + i: the
    // positions not visited yet. Its trailing zeros are the next run.
    const std::uint8_t *zz = JpegZigzag + 1;
    std::uint64_t left = nonzero >> 1;
    while (left != 0) {
        const std::uint64_t skip = _tzcnt_u64(left);
        const std::int64_t v = block[zz[skip]];
        zz += skip + 1;
        left = Shr(left, skip) >> 1;
        std::uint64_t run = skip;
        for (; __builtin_expect(run > 15, 0); run -= 16) {
            if (!PutSymbol(&sink, out, ac, kSymbolZrl, 0, 0)) return out.Refuse(sink);
        }
        const auto sign = static_cast<std::uint64_t>(v >> 63);
        const std::uint64_t bits = static_cast<std::uint64_t>(v) + sign;
        // 1 .. 15. |v| is not zero, so its leading zeros are 63 at most and
        // 63 - lz is lz ^ 63: written so, the width needs no register
        // holding 64 through the loop.
        const std::uint64_t category = (_lzcnt_u64(bits ^ sign) ^ 63U) + 1U;
        if (!PutSymbol(&sink, out, ac, (run << 4) + category, _bzhi_u64(bits, category),
                       category)) {
            return out.Refuse(sink);
        }
    }
    // Zeros after the last nonzero coefficient (or an all-zero block).
    if (zz != JpegZigzag + 64 && !PutSymbol(&sink, out, ac, kSymbolEob, 0, 0)) {
        return out.Refuse(sink);
    }
    FlushWholeBytes(&sink, out);
    return MakeResult(sink, true);
}

// The partial byte left after a coded block.
JPEG_INLINE_AVX2 Pending PendingOf(const AcResult &r) {
    const auto used = static_cast<std::uint32_t>(64 - r.free);
    const std::uint32_t rest = used & 7U;
    return {static_cast<std::uint32_t>(Shl(r.acc, 8 - rest) & 0xFFU), rest};
}

// Write mode with less room than the largest block: the bytes are gathered
// on the stack and copied once the block is known to fit. Rare (the last
// blocks before a full buffer), so out of line.
JPEG_TARGET_AVX2 __attribute__((noinline)) std::uint32_t CodeNearTheEnd(JpegStream *stream,
                                                                        std::uint64_t dcState,
                                                                        const JpegHuffTable *ac,
                                                                        const std::int16_t *block,
                                                                        std::uint64_t nonzero) {
    std::uint8_t scratch[kScratchBytes];
    const Sink sink = DcSinkOf(dcState);
    const AcResult r = CodeAc<ScratchOut>(sink.acc, sink.free, scratch, ac, block, nonzero);
    if (!r.coded) return FailAfterDc(stream, true, dcState, 0, true);
    const std::uint32_t start = stream->position;
    const std::uint64_t end = std::uint64_t{start} + r.n;
    if (end > stream->size) return FailAfterDc(stream, true, dcState, r.n, false);
    stream->position = static_cast<std::uint32_t>(end);
    CopyExact(stream->buffer + start, scratch, r.n);
    const Pending pending = PendingOf(r);
    stream->bitAccum = pending.accum;
    stream->bitCount = pending.count;
    return 1;
}

}  // namespace

JPEG_TARGET_AVX2 std::uint32_t Jpeg_EncodeBlockAvx2(JpegEncoder *enc, JpegComponent *comp,
                                                    const std::int16_t *block) {
    const std::int32_t diff = static_cast<std::int32_t>(block[0]) - comp->lastDc;
    comp->lastDc = block[0];

    // DC part, as Jpeg_EncodeDC: refusals leave the stream untouched.
    const auto dcSign = static_cast<std::uint32_t>(diff >> 31);
    const std::uint32_t dcBits = static_cast<std::uint32_t>(diff) + dcSign;
    const std::uint32_t dcCategory = 32U - _lzcnt_u32(dcBits ^ dcSign);
    if (dcCategory > kMaxCategory) return 0;
    JpegStream *stream = enc->output;
    const std::uint32_t count = stream->bitCount & 0xFFU;
    if (count > 7) return 0;
    const JpegHuffTable *dcTable = comp->dcTable;
    const std::uint32_t dcLen = dcTable->codeSize[dcCategory];
    if (dcLen - 1U >= kMaxCodeBits) return 0;

    // The pending byte and the DC code, placed as the plain coder places
    // them (ORed below the pending byte's top count bits, which also keeps
    // any stray bits below them), then moved to the right-aligned form.
    // In the right-aligned form the pending byte's top bit is bit used - 1
    // and the code's last bit is bit 0; bits of the byte that would fall
    // below bit 0 are dropped, as the shifts of the top-aligned form did.
    const std::uint32_t dcTotal = dcLen + dcCategory;
    const std::uint64_t dcValue = _bzhi_u64(
        Shl(dcTable->code[dcCategory], dcCategory) | _bzhi_u32(dcBits, dcCategory), dcTotal);
    const std::uint32_t used = count + dcTotal;  // 1 .. 38
    const std::uint64_t pendingByte = stream->bitAccum & 0xFFU;
    const std::uint64_t acc0 = (Shl(pendingByte, used) >> 8) | dcValue;
    const Sink sink{acc0, static_cast<std::int64_t>(64 - used), 0};
    // The plain coder settles the DC part here. When the whole block fits,
    // settling once at the end changes the same fields the same way; the
    // state after the DC code is kept, packed in one word, for the cases
    // where it does not.
    const std::uint64_t dcState = acc0 | (std::uint64_t{used} << kUsedShift);

    const bool write = (enc->flags & JPEG_FLAG_WRITE) != 0;
    const JpegHuffTable *ac = comp->acTable;
    bool extreme = false;
    const std::uint64_t nonzero = NonzeroZigzagMask(block, &extreme);
    if (extreme && HasUncodableAc(block)) return FailAfterDc(stream, write, dcState, 0, true);

    const std::uint32_t start = stream->position;
    AcResult r{};
    if (!write) {
        r = CodeAc<CountOut>(sink.acc, sink.free, nullptr, ac, block, nonzero);
        if (!r.coded) return FailAfterDc(stream, write, dcState, 0, true);
        const std::uint64_t end = std::uint64_t{start} + r.n;
        if (end > JPEG_STREAM_LIMIT) return FailAfterDc(stream, write, dcState, r.n, false);
        stream->position = static_cast<std::uint32_t>(end);
        if (stream->size < stream->position) stream->size = stream->position;
    } else if (std::uint64_t{start} + kScratchBytes <= stream->size) {
        r = CodeAc<DirectOut>(sink.acc, sink.free, stream->buffer + start, ac, block, nonzero);
        if (!r.coded) return FailAfterDc(stream, write, dcState, 0, true);
        // The output never overlaps the stream record: reading the position
        // again keeps start out of the registers the loop needs.
        stream->position += r.n;
    } else {
        return CodeNearTheEnd(stream, dcState, ac, block, nonzero);
    }
    const Pending pending = PendingOf(r);
    stream->bitAccum = pending.accum;
    stream->bitCount = pending.count;
    return 1;
}

#endif  // JPEG_X86_KERNELS
