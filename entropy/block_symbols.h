// One block's symbols, written once for every CPU level: the DC
// difference and the AC run/size symbols of a block, packed by the bit
// packer (entropy/bit_packer.h) with either view of its tables
// (entropy/block_codes.h). A level contributes only the 64-bit mask of the
// nonzero coefficients in zigzag order (scalar, SSE4.1, AVX2 or NEON code);
// the shifts and bit scans here compile to BMI2/LZCNT instructions inside
// an AVX2 coder and to portable ones elsewhere.
#pragma once

#include <cstdint>

#include "core/zigzag.h"
#include "entropy/block_codes.h"

namespace jpeg_block {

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
            const AcMagnitude *m = StandardAcMagnitude<kCodable>(v);
            if (m == nullptr) [[unlikely]]
                return false;
            // The merged codes need no category, and hold the ZRLs of a
            // long run in front of the symbol.
            const std::uint64_t index = m->row + (pos - start);
            const std::int64_t len = ac.merged->length[index];
            packer->PutSigned(ac.merged->code[index] | m->bits, len);
            start = pos + 1U;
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
    const std::uint8_t *next = kJpegZigzag + 1;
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

}  // namespace jpeg_block
