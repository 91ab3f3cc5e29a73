// The block coder's algorithm, written once for every CPU level: the DC
// difference and the AC run/size symbols of one block packed by the shared
// bit packer. A level contributes only the 64-bit mask of the nonzero
// coefficients in zigzag order (scalar, SSE4.1 or AVX2 code); the shifts
// and bit scans here compile to BMI2/LZCNT instructions inside an AVX2
// kernel and to portable ones elsewhere.
//
// Two ways to use it:
//  - EncodeBlockExact: the reference behaviour, DC and AC settled with the
//    stream one after the other, so a failure leaves exactly the state the
//    coder's contract defines (entropy/block_coder.h);
//  - EncodeMcuAtOnce: all or nothing. It codes the blocks of an MCU in one
//    pass and settles once, and only while that cannot fail: room left for
//    the worst case, no pending-bit oddity, every symbol codable. It reads
//    the codes from the merged form of the standard tables (one word and
//    one length per symbol); a component with any other table, like any
//    block that cannot be coded so, goes untouched to the exact coder, which
//    reads any JpegHuffTable and alone defines what a failure leaves behind.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/encoder.h"
#include "core/zigzag.h"
#include "entropy/block_coder.h"
#include "entropy/huffman_tables.h"
#include "entropy/raw_bytes.h"
#include "stream/byte_writer.h"
#include "stream/stream.h"

namespace jpeg_block {

inline constexpr std::uint32_t kMaxCodeBits = 16;
// A category above 15 does not fit the four size bits of an AC symbol (a
// run of 15 would index past the 256 entries of a table) and has no DC code
// in any baseline table.
inline constexpr std::uint32_t kMaxCategory = 15;
// EOB is the symbol of run 0 and size 0, ZRL (sixteen zeros) of run 15 and
// size 0.
inline constexpr std::uint32_t kZrlRun = 15;

// The most bytes one block can produce: 7 pending bits, a DC symbol of up
// to 31 bits, 63 AC symbols of up to 31 bits (a ZRL only stands in for 16
// zeros, so symbols and ZRLs together are at most 63) and an EOB of 16 make
// 250 complete bytes, twice that with every byte stuffed.
inline constexpr std::uint32_t kWorstBlockBytes = 2 * ((7 + 31 + 63 * 31 + 16) / 8);
// Scratch for those bytes, plus the whole-word stores that run past the
// count (eight bytes, sixteen for a stuffed word).
inline constexpr std::uint32_t kScratchBytes = kWorstBlockBytes + 16;

#define JPEG_BLOCK_INLINE [[gnu::always_inline]] inline

struct Magnitude {
    std::uint32_t category;  // number of significant bits of |v|
    std::uint32_t bits;      // the low category bits of v, one's complement if negative
};

// Category and magnitude bits (ISO/IEC 10918-1 F.1.2.1), branch-free, in
// unsigned arithmetic so that no value, INT32_MIN included, overflows.
JPEG_BLOCK_INLINE Magnitude Classify(std::int32_t v) {
    const auto sign = static_cast<std::uint32_t>(v >> 31);
    const auto raw = static_cast<std::uint32_t>(v);
    const auto category = static_cast<std::uint32_t>(std::bit_width((raw ^ sign) - sign));
    const auto mask = static_cast<std::uint32_t>((std::uint64_t{1} << category) - 1U);
    return {category, (raw + sign) & mask};
}

// The same for |v| < 2^31 (a coefficient, or the difference of two), where
// the mask fits a 32-bit shift (one bzhi with BMI2).
JPEG_BLOCK_INLINE constexpr Magnitude ClassifySmall(std::int32_t v) {
    const auto sign = static_cast<std::uint32_t>(v >> 31);
    const auto raw = static_cast<std::uint32_t>(v);
    const auto category = static_cast<std::uint32_t>(std::bit_width((raw ^ sign) - sign));
    return {category, (raw + sign) & ((1U << category) - 1U)};
}

// A symbol's code and the magnitude bits that follow it, as one field:
// the code shifted left by the magnitude bit count, and the sum of the two
// lengths.
struct CodeField {
    std::uint64_t code;
    std::uint64_t length;
};

// The magnitude bits and category of every AC value a standard table has a
// code for (|v| <= 2^kJpegStandardAcMaxCategory - 1), indexed by the value:
// two loads per coefficient in place of the sign, absolute value, bit scan
// and masking shifts. The category is held as the row of the merged codes
// (category times kJpegMergedRuns), to which the run adds; for a DC difference (run 0)
// the row is the entry itself, so the DC differences in the same range are
// looked up too. Most values are small, so few of its lines are warm.
struct AcMagnitude {
    std::uint16_t bits;
    std::uint16_t row;
};

inline constexpr std::int32_t kLargestCodableAc = (1 << kJpegStandardAcMaxCategory) - 1;

struct AcMagnitudes {
    AcMagnitude byValue[2 * kLargestCodableAc + 1];  // value v at v + kLargestCodableAc
    // JpegZigzag again, beside the values: the coding loop reaches both
    // from one base register.
    std::uint8_t zigzag[64];
};

constexpr AcMagnitudes MakeAcMagnitudes() {
    AcMagnitudes table{};
    for (std::uint32_t k = 0; k < 64; ++k)
        table.zigzag[k] = JpegZigzag[k];
    for (std::int32_t v = -kLargestCodableAc; v <= kLargestCodableAc; ++v) {
        const Magnitude m = ClassifySmall(v);
        table.byValue[v + kLargestCodableAc] = {
            static_cast<std::uint16_t>(m.bits),
            static_cast<std::uint16_t>(m.category * kJpegMergedRuns)};
    }
    return table;
}

inline constexpr AcMagnitudes kAcMagnitudes = MakeAcMagnitudes();

// The entry of a nonzero AC value for the standard codes, or null for a
// value beyond them (it has no standard code); with kCodable the caller
// vouches that v lies within them, and nothing is tested.
template <bool kCodable>
JPEG_BLOCK_INLINE const AcMagnitude *StandardAcMagnitude(std::int64_t v) {
    if constexpr (!kCodable) {
        if (static_cast<std::uint64_t>(v + kLargestCodableAc) >
            std::uint64_t{2 * kLargestCodableAc}) [[unlikely]]
            return nullptr;
    }
    return &kAcMagnitudes.byValue[v + kLargestCodableAc];
}

// Codes from any JpegHuffTable: two loads and a test per symbol.
struct TableCodes {
    const JpegHuffTable *table;
    // Codes for categories up to 15: magnitudes are computed.
    static constexpr bool kStandardRange = false;

    // Where the table holds the symbol of a run and a size.
    static std::uint64_t Index(std::uint64_t run, std::uint64_t size) { return (run << 4) + size; }

    // False when the table has no baseline code for symbol.
    template <bool kKnownCodable>
    JPEG_BLOCK_INLINE bool Find(std::uint64_t symbol, std::uint64_t category,
                                CodeField *field) const {
        const std::uint64_t len = table->codeSize[symbol];
        if (len - 1U >= kMaxCodeBits) [[unlikely]]
            return false;  // len 0 wraps round and is refused too
        const std::uint64_t code = table->code[symbol] & ((std::uint64_t{1} << len) - 1U);
        *field = {code << category, len + category};
        return true;
    }
};

// Codes from a standard table's merged form: two loads per symbol, and no
// test where the caller knows the symbol has a code.
struct MergedCodes {
    const JpegMergedCodes *merged;
    // A standard table: codes exactly for the values of kAcMagnitudes.
    static constexpr bool kStandardRange = true;

    // The merged tables are size-major (entropy/huffman_tables.h).
    static std::uint64_t Index(std::uint64_t run, std::uint64_t size) {
        return size * kJpegMergedRuns + run;
    }

    template <bool kKnownCodable>
    JPEG_BLOCK_INLINE bool Find(std::uint64_t index, std::uint64_t /*category*/,
                                CodeField *field) const {
        const std::uint64_t length = merged->length[index];
        if constexpr (!kKnownCodable) {
            if (length == 0) [[unlikely]]
                return false;
        }
        *field = {merged->code[index], length};
        return true;
    }
};

// The code of the symbol at index (Codes::Index) followed by category
// magnitude bits (no bits above category). False when the symbol has no
// code.
template <bool kKnownCodable = false, class Codes, class Packer>
JPEG_BLOCK_INLINE bool PutSymbol(Packer *packer, const Codes &codes, std::uint64_t index,
                                 std::uint64_t magnitudeBits, std::uint64_t category) {
    CodeField field{};
    if (!codes.template Find<kKnownCodable>(index, category, &field)) return false;
    packer->Put(field.code | magnitudeBits, field.length);
    return true;
}

// The zigzag bits of four coefficients: kZigzagBits[c][f] has bit k set for
// each zigzag position k whose natural index is 4c + i with bit i of f set.
struct ZigzagBits {
    std::uint64_t bits[16][16];
};

constexpr ZigzagBits MakeZigzagBits() {
    ZigzagBits z{};
    for (std::uint32_t k = 0; k < 64; ++k) {
        const std::uint32_t natural = JpegZigzag[k];
        for (std::uint32_t f = 0; f < 16; ++f) {
            if (((f >> (natural % 4)) & 1U) != 0) z.bits[natural / 4][f] |= std::uint64_t{1} << k;
        }
    }
    return z;
}

inline constexpr ZigzagBits kZigzagBits = MakeZigzagBits();

// Bit k set when the coefficient at zigzag position k is nonzero, in scalar
// code: four coefficients per 64-bit word, a lane's top bit set when the
// lane is nonzero (its low 15 bits plus 0x7FFF carry into bit 15, or bit 15
// is set already), the four top bits gathered into one nibble by a multiply
// (the four partial products land on bits 60..63, the others on distinct
// bits that cannot carry into them), and the nibble's zigzag bits taken
// from a table. Bit 0 (the DC coefficient) is not used by the caller.
JPEG_BLOCK_INLINE std::uint64_t NonzeroMaskScalar(const std::int16_t *block) {
    static_assert(std::endian::native == std::endian::little,
                  "the lanes of a word are taken in little-endian order");
    constexpr std::uint64_t kLow15 = 0x7FFF7FFF7FFF7FFFULL;
    constexpr std::uint64_t kTop = 0x8000800080008000ULL;
    constexpr std::uint64_t kGather =
        (std::uint64_t{1} << 45) | (std::uint64_t{1} << 30) | (std::uint64_t{1} << 15) | 1U;
    std::uint64_t nonzero = 0;
    for (std::uint32_t c = 0; c < 16; ++c) {
        std::uint64_t word = 0;
        std::memcpy(&word, block + 4 * c, 8);
        const std::uint64_t top = (((word & kLow15) + kLow15) | word) & kTop;
        nonzero |= kZigzagBits.bits[c][(top * kGather) >> 60];
    }
    return nonzero;
}

// The AC part: run/size symbols for the nonzero positions of mask, ZRL for
// runs above 15 in front of a coefficient, one EOB for trailing zeros. With
// kCodable the caller vouches that every symbol of the block has a code
// (standard merged codes and no AC coefficient beyond +-1023). With
// kBitClear (a level whose lowest-bit clear is one instruction, BMI's BLSR)
// the standard codes' loop walks the mask by clearing bits instead of
// shifting it. False when a symbol has no code.
template <bool kCodable, bool kBitClear = false, class Codes, class Packer>
JPEG_BLOCK_INLINE bool CodeAc(Packer *packer, const Codes ac, const std::int16_t *block,
                              std::uint64_t mask) {
    // With standard codes every symbol of a value within kAcMagnitudes has
    // a code, so only that range is tested, and not even that with kCodable.
    constexpr bool kKnown = kCodable || Codes::kStandardRange;
    if constexpr (Codes::kStandardRange && kBitClear) {
        // left: the nonzero positions not visited yet (bit k for zigzag
        // position k, DC cleared). Each step takes the lowest one and
        // clears it, so the loop carries only that one-cycle step and the
        // position after the last one coded (start), which the next run
        // counts from; the bit scan and the run hang off it instead of
        // lying on the chain from one coefficient to the next.
        std::uint64_t left = mask & ~std::uint64_t{1};
        std::uint64_t start = 1;
        while (left != 0) {
            const auto pos =
                static_cast<std::uint64_t>(static_cast<unsigned>(__builtin_ctzll(left)));
            left &= left - 1U;
            const std::int64_t v = block[kAcMagnitudes.zigzag[pos]];
            const std::uint64_t run = pos - start;
            start = pos + 1U;
            const AcMagnitude *m = StandardAcMagnitude<kCodable>(v);
            if (m == nullptr) [[unlikely]]
                return false;
            // The merged codes need no category, and hold the ZRLs of a
            // long run in front of the symbol.
            const std::uint64_t index = m->row + run;
            const std::int64_t len = ac.merged->length[index];
            packer->PutSigned(ac.merged->code[index] | m->bits, len);
        }
        // Trailing zeros unless the last position was coded (start is
        // past it then); the mask need not live across the loop.
        if (start != 64U) PutSymbol<true>(packer, ac, ac.Index(0, 0), 0, 0);
        return true;
    }
    // left: the nonzero positions not visited yet, shifted so that bit 0
    // stands for the position after the last one coded, which next points
    // at in the zigzag order. The lowest set bit's index is then the run
    // itself, and next addresses the zigzag entry with it. The arithmetic
    // is 64-bit throughout, so that nothing is widened per coefficient.
    std::uint64_t left = mask >> 1U;
    const std::uint8_t *next = JpegZigzag + 1;
    while (left != 0) {
        std::uint64_t run = static_cast<unsigned>(__builtin_ctzll(left));
        const std::int64_t v = block[next[run]];
        next += run + 1U;
        // Two shifts: run + 1 may be 64. The shift by one first does not
        // wait for the bit scan, and lets the compiler shift left in its
        // own register instead of copying it there.
        left = (left >> 1U) >> run;
        // The merged codes hold the ZRLs of a long run in front of the
        // symbol; other tables take them one by one.
        if constexpr (!Codes::kStandardRange) {
            if (run > 15U) [[unlikely]] {
                for (; run > 15U; run -= 16U) {
                    if (!PutSymbol<kKnown>(packer, ac, ac.Index(kZrlRun, 0), 0, 0)) return false;
                }
            }
        }
        std::uint64_t index = 0;
        std::uint64_t category = 0;
        std::uint64_t magnitude = 0;
        if constexpr (Codes::kStandardRange) {
            const AcMagnitude *m = StandardAcMagnitude<kCodable>(v);
            if (m == nullptr) [[unlikely]]
                return false;
            index = m->row + run;  // the merged codes need no category
            magnitude = m->bits;
        } else {
            const auto sign = static_cast<std::uint64_t>(v >> 63);
            const std::uint64_t bits = static_cast<std::uint64_t>(v) + sign;
            // v is not zero, so |v| = bits ^ sign has 63 leading zeros at
            // most (the builtin's one undefined case cannot occur). The
            // magnitude bits are bits with those zeros shifted out at the
            // top and back.
            const auto zeros =
                static_cast<std::uint64_t>(static_cast<unsigned>(__builtin_clzll(bits ^ sign)));
            category = 64U - zeros;
            if constexpr (!kCodable) {
                if (category > kMaxCategory) [[unlikely]]
                    return false;
            }
            magnitude = (bits << zeros) >> zeros;
            index = ac.Index(run, category);
        }
        if (!PutSymbol<kKnown>(packer, ac, index, magnitude, category)) return false;
    }
    // Trailing zeros unless the last position is set.
    if ((mask >> 63U) == 0) return PutSymbol<kKnown>(packer, ac, ac.Index(0, 0), 0, 0);
    return true;
}

// The DC difference; false when it has no code. kSmall: |diff| < 2^31 (the
// difference of two coefficients).
template <bool kSmall, class Codes, class Packer>
JPEG_BLOCK_INLINE bool CodeDc(Packer *packer, const Codes dc, std::int32_t diff) {
    if constexpr (Codes::kStandardRange) {
        // A difference within the table has a standard DC code (checked
        // where the merged codes are built).
        // Indexed by the unsigned biased difference, which needs no sign
        // extension.
        const std::uint32_t biased = static_cast<std::uint32_t>(diff) + kLargestCodableAc;
        if (biased <= std::uint32_t{2 * kLargestCodableAc}) [[likely]] {
            const AcMagnitude &e = kAcMagnitudes.byValue[biased];
            return PutSymbol<true>(packer, dc, e.row, e.bits, 0);
        }
    }
    const Magnitude m = kSmall ? ClassifySmall(diff) : Classify(diff);
    if (m.category > kMaxCategory) [[unlikely]]
        return false;
    return PutSymbol(packer, dc, dc.Index(0, m.category), m.bits, m.category);
}

// A pending count above 7 cannot come from a stream between bit writes;
// such a stream is refused rather than guessed at.
JPEG_BLOCK_INLINE bool PendingIsSound(const JpegStream *s) {
    return (s->bitCount & 0xFFU) <= 7U;
}

template <class Dest, bool kStray = true>
JPEG_BLOCK_INLINE JpegBitPacker<typename JpegBytesFor<Dest>::Type, kStray> StartPacker(
    const JpegStream *s, std::uint8_t *scratch) {
    using Out = typename JpegBytesFor<Dest>::Type;
    return JpegBitPacker<Out, kStray>::Start(s->bitAccum, s->bitCount & 0xFFU, Out::Over(scratch));
}

// Emits what the packer holds and settles with the stream (Settle); with
// kFits the caller has tested the room (SettleFitting) and it cannot fail.
template <class Dest, bool kFits = false, class Packer>
JPEG_BLOCK_INLINE bool SettlePacker(JpegStream *s, Packer *packer, const std::uint8_t *scratch) {
    std::uint32_t accum = 0;
    std::uint32_t count = 0;
    packer->Finish(&accum, &count);
    if constexpr (kFits) {
        JpegByteWriter<Dest>::SettleFitting(s, scratch, packer->n, accum, count);
        return true;
    } else {
        return JpegByteWriter<Dest>::Settle(s, scratch, packer->n, accum, count);
    }
}

// One settled piece of the exact coder: code(&packer) packs it and says
// whether everything had a code. A refusal returns 0 with the stream
// untouched.
template <class Dest, class Code>
JPEG_BLOCK_INLINE std::uint32_t CodeSettled(JpegEncoder *enc, Code code) {
    JpegStream *s = enc->output;
    if (!PendingIsSound(s)) return 0;
    std::uint8_t scratch[kScratchBytes];
    auto packer = StartPacker<Dest>(s, scratch);
    if (!code(&packer)) return 0;
    return SettlePacker<Dest>(s, &packer, scratch) ? 1U : 0U;
}

// Jpeg_EncodeDC.
template <class Dest>
std::uint32_t EncodeDcExact(JpegEncoder *enc, const JpegHuffTable *dc, std::int32_t diff) {
    return CodeSettled<Dest>(
        enc, [dc, diff](auto *packer) { return CodeDc<false>(packer, TableCodes{dc}, diff); });
}

// Jpeg_EncodeAC.
template <class Dest>
std::uint32_t EncodeAcExact(JpegEncoder *enc, const JpegHuffTable *ac, const std::int16_t *block) {
    return CodeSettled<Dest>(enc, [ac, block](auto *packer) {
        return CodeAc<false>(packer, TableCodes{ac}, block, NonzeroMaskScalar(block));
    });
}

// The exact block coder: the predictor moves on first, then the DC part is
// settled on its own, then the AC part.
template <class Dest>
std::uint32_t EncodeBlockExact(JpegEncoder *enc, JpegComponent *comp, const std::int16_t *block) {
    const std::int32_t diff = static_cast<std::int32_t>(block[0]) - comp->lastDc;
    comp->lastDc = block[0];
    if (EncodeDcExact<Dest>(enc, comp->dcTable, diff) == 0) return 0;
    return EncodeAcExact<Dest>(enc, comp->acTable, block);
}

// Whether Dest's bytes are stuffed (every destination but the raw one).
template <class Dest>
constexpr bool JpegStuffs() {
    if constexpr (requires { Dest::kStuffs; }) {
        return Dest::kStuffs;
    } else {
        return true;
    }
}

// The exact block coder of Dest, compiled once (entropy/block_coder.cpp)
// and called out of line by every MCU coder for the blocks it hands over.
template <class Dest>
JPEG_BLOCK_INLINE std::uint32_t CallExact(JpegEncoder *enc, JpegComponent *comp,
                                          const std::int16_t *block) {
    if constexpr (!JpegStuffs<Dest>()) {
        return Jpeg_EncodeBlockExactRaw(enc, comp, block);
    } else if constexpr (Dest::kStores) {
        return Jpeg_EncodeBlockExactWrite(enc, comp, block);
    } else {
        return Jpeg_EncodeBlockExactCount(enc, comp, block);
    }
}

// The most blocks coded in one pass (entropy/block_coder.h).
inline constexpr std::uint32_t kMaxMcuBlocks = kJpegMcuCoderBlocks;
// The MCU coder's scratch: two worst blocks. Before a block is coded with
// less than a worst block of room left in it, the blocks so far are
// settled with the stream and the scratch starts again.
inline constexpr std::uint32_t kMcuScratchBytes = 2 * kWorstBlockBytes + 16;

// The merged codes of a standard DC (even index) or AC (odd index) table,
// or null for any other table.
JPEG_BLOCK_INLINE const JpegMergedCodes *MergedFor(const JpegHuffTable *table, std::uint32_t ac) {
    if (table == &kJpegStandardHuffTables[ac]) return &kJpegStandardMergedCodes[ac];
    if (table == &kJpegStandardHuffTables[2 + ac]) return &kJpegStandardMergedCodes[2 + ac];
    return nullptr;
}

// All or nothing per block, with the coder state kept in registers across
// the blocks of an MCU: blocks is count blocks of 64 coefficients, block b
// of component componentOf[b]; masks[b] its nonzero mask; with kCodable,
// codable tells whether every AC coefficient lies within
// +-(2^kJpegStandardAcMaxCategory - 1), so that no symbol of a standard
// table needs a test (a component with other tables goes to the exact
// coder). masks hold the first kMaxMcuBlocks blocks; a longer MCU goes to
// the exact coder whole. The results are those of the exact coder called
// for each block in turn, stopping at the first 0: blocks are coded in one
// pass while nothing can fail; when a block cannot be coded so, the blocks
// since the last settling (the start, unless the scratch filled up) are
// dropped unsettled, their predictors put back, and they and the rest go to
// the exact coder.
template <class Dest, bool kCodable, bool kBitClear = false>
JPEG_BLOCK_INLINE std::uint32_t EncodeMcuAtOnce(JpegEncoder *enc, const std::int16_t *blocks,
                                                const std::uint8_t *componentOf,
                                                std::uint32_t count, const std::uint64_t *masks,
                                                bool codable) {
    JpegStream *s = enc->output;
    std::uint32_t done = 0;
    const std::uint32_t pendingCount = s->bitCount;
    const bool plainPending = pendingCount <= 7U && (s->bitAccum & (0xFFU >> pendingCount)) == 0U;
    // Raw bits take half the stuffed worst case.
    constexpr std::uint64_t kWorst = JpegStuffs<Dest>() ? kWorstBlockBytes : kWorstBlockBytes / 2;
    const bool roomy =
        std::uint64_t{s->position} + std::uint64_t{count} * kWorst <= Dest::Capacity(s);
    if (plainPending && codable && roomy && count <= kMaxMcuBlocks) {
        // A refused block sends the blocks since the last settling back to
        // exact, so the predictors are kept as they stood then.
        std::int16_t lastDc[3] = {enc->components[0].lastDc, enc->components[1].lastDc,
                                  enc->components[2].lastDc};
        std::uint32_t settled = 0;
        std::uint8_t scratch[kMcuScratchBytes];
        auto packer = StartPacker<Dest, false>(s, scratch);
        bool refused = false;
        // Each component's merged codes, looked up once for the call
        // instead of whenever the component changes (three times in every
        // 4:2:0 MCU). A component without the standard tables has none
        // (dcOf null when either is missing): its first block is refused
        // like a symbol without a code, and exact codes it. The table
        // pointers of components no block uses (null in a value-initialised
        // encoder) are only compared, never read through.
        const JpegMergedCodes *dcOf[3];
        const JpegMergedCodes *acOf[3];
        for (std::uint32_t c = 0; c < 3; ++c) {
            dcOf[c] = MergedFor(enc->components[c].dcTable, 0);
            acOf[c] = MergedFor(enc->components[c].acTable, 1);
            if (acOf[c] == nullptr) dcOf[c] = nullptr;
        }
        for (; done < count; ++done) {
            if (packer.n > kMcuScratchBytes - kWorstBlockBytes - 16) [[unlikely]] {
                SettlePacker<Dest, true>(s, &packer, scratch);
                packer = StartPacker<Dest, false>(s, scratch);
                settled = done;
                for (std::uint32_t c = 0; c < 3; ++c)
                    lastDc[c] = enc->components[c].lastDc;
            }
            const std::uint32_t c = componentOf[done];
            const MergedCodes dc{dcOf[c]};
            const MergedCodes ac{acOf[c]};
            if (dc.merged == nullptr) [[unlikely]] {
                refused = true;
                break;
            }
            JpegComponent *comp = &enc->components[c];
            const std::int16_t *block = blocks + 64 * done;
            const std::int32_t diff = static_cast<std::int32_t>(block[0]) - comp->lastDc;
            // The predictor moves on at once (a refusal puts it back with
            // the others), so that comp need not live across the AC part.
            comp->lastDc = block[0];
            if (!CodeDc<true>(&packer, dc, diff) ||
                !CodeAc<kCodable, kBitClear>(&packer, ac, block, masks[done])) [[unlikely]] {
                refused = true;
                break;
            }
        }
        if (refused) {
            for (std::uint32_t c = 0; c < 3; ++c)
                enc->components[c].lastDc = lastDc[c];
            done = settled;
        } else {
            SettlePacker<Dest, true>(s, &packer, scratch);
        }
    }
    for (; done < count; ++done) {
        if (CallExact<Dest>(enc, &enc->components[componentOf[done]], blocks + 64 * done) == 0)
            return 0;
    }
    return 1;
}

}  // namespace jpeg_block
