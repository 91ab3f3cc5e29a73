// What the block coders are built from, written once for every CPU level:
// a value's category and magnitude bits, the two views of a Huffman table
// (TableCodes reads any JpegHuffTable, MergedCodes the standard tables'
// merged form of one word and one length per symbol, with the magnitudes
// of every value they code looked up beside them), one symbol put into a
// bit packer, and the scalar mask of a block's nonzero coefficients in
// zigzag order (the plain level's; the vector levels bring their own).
//
// The coding of a block is in entropy/block_symbols.h, the two coders that
// use it in entropy/exact_coder.h and entropy/mcu_coder.h.
#pragma once

#include <bit>
#include <cstdint>

#include "core/zigzag.h"
#include "entropy/huffman_tables.h"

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
    // kJpegZigzag again, beside the values: the coding loop reaches both
    // from one base register.
    std::uint8_t zigzag[64];
};

constexpr AcMagnitudes MakeAcMagnitudes() {
    AcMagnitudes table{};
    for (std::uint32_t k = 0; k < 64; ++k)
        table.zigzag[k] = kJpegZigzag[k];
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
        const std::uint32_t natural = kJpegZigzag[k];
        for (std::uint32_t f = 0; f < 16; ++f) {
            if (((f >> (natural % 4)) & 1U) != 0) z.bits[natural / 4][f] |= std::uint64_t{1} << k;
        }
    }
    return z;
}

inline constexpr ZigzagBits kZigzagBits = MakeZigzagBits();

// Bit k set when the coefficient at zigzag position k is nonzero, in scalar
// code: four coefficients per 64-bit word, coefficient i of the four in
// bits 16i .. 16i + 15 whatever the byte order (little-endian compilers make
// the four loads one), a lane's top bit set when the lane is nonzero (its
// low 15 bits plus 0x7FFF carry into bit 15, or bit 15 is set already), the
// four top bits gathered into one nibble by a multiply (the four partial
// products land on bits 60..63, the others on distinct bits that cannot
// carry into them), and the nibble's zigzag bits taken from a table. Bit 0
// (the DC coefficient) is not used by the caller.
JPEG_BLOCK_INLINE std::uint64_t NonzeroMaskScalar(const std::int16_t *block) {
    constexpr std::uint64_t kLow15 = 0x7FFF7FFF7FFF7FFFULL;
    constexpr std::uint64_t kTop = 0x8000800080008000ULL;
    constexpr std::uint64_t kGather =
        (std::uint64_t{1} << 45) | (std::uint64_t{1} << 30) | (std::uint64_t{1} << 15) | 1U;
    std::uint64_t nonzero = 0;
    for (std::uint32_t c = 0; c < 16; ++c) {
        const std::int16_t *four = block + 4 * c;
        const auto lane = [four](std::uint32_t i) {
            return std::uint64_t{static_cast<std::uint16_t>(four[i])} << (16U * i);
        };
        const std::uint64_t word = lane(0) | lane(1) | lane(2) | lane(3);
        const std::uint64_t top = (((word & kLow15) + kLow15) | word) & kTop;
        nonzero |= kZigzagBits.bits[c][(top * kGather) >> 60];
    }
    return nonzero;
}

// The scalar mask as a mask form (entropy/level_coder.h): the plain level's.
// It leaves the coefficients' sizes to the coding loop, which tests them.
struct MaskScalar {
    struct Any {};
    static constexpr bool kBitClear = false;
    static constexpr bool kSizeTested = false;
    static void Start(Any * /*any*/) {}
    JPEG_BLOCK_INLINE static std::uint64_t Nonzero(const std::int16_t *block, Any * /*any*/) {
        return NonzeroMaskScalar(block);
    }
    static bool Oversized(const Any * /*any*/) { return false; }
};

}  // namespace jpeg_block
