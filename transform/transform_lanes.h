// The parts of the vector block transforms that are the same at every
// width: the descale that ends a DCT pass and the reciprocal quantiser.
// Written over a width S of simd/vector.h; a kernel source defines
// JPEG_TARGET_INLINE as its level's inline attribute before including this.
#pragma once

#include <cstdint>

#include "simd/vector.h"
#include "transform/quant_tables.h"

#if JPEG_X86_KERNELS || JPEG_NEON_KERNELS

#ifndef JPEG_TARGET_INLINE
#error "define JPEG_TARGET_INLINE as the including kernel's level attribute"
#endif

// (x + 2^(n-1)) >> n for the 32-bit lanes of lo and hi, as the plain
// Descale, packed into 16-bit lanes (lo's values, then hi's, in each block).
// The rounding is split: floor((floor(x / 2^(n-1)) + 1) / 2) is the same
// integer, and MulHiRound16 by 2^14 computes (a + 1) >> 1 of a 16-bit a
// exactly, so the shift by n - 1 runs before the pack and the last bit with
// its rounding after it. The packs do not saturate as long as the values
// x >> (n - 1) fit in 16 bits: the DCTs' pass sums stay within +-7539 in the
// row pass and +-15078 in the column pass (twice the outputs' ranges).
template <int n, typename S>
JPEG_TARGET_INLINE static typename S::V JpegDescalePack(typename S::V lo, typename S::V hi) {
    const typename S::V halved = S::PackSigned32(S::template ShiftRightArith32<n - 1>(lo),
                                                 S::template ShiftRightArith32<n - 1>(hi));
    return S::MulHiRound16(halved, S::template OpaqueSplat16<1 << 14>());
}

// Quantises the coefficients a (16-bit lanes) against table entries first,
// first + 1, ... (as many as S has 16-bit lanes), with the two multiplies of
// Jpeg_PrepareQuantTable in place of the division. Every coefficient the
// DCTs give lies within +-8192 plus rounding, so the rounded magnitude
// t = |a| + d / 2 stays below 2^15, where that division is exact (the
// argument is in transform/quant_tables.h; the kernel tests check every
// divisor against every such magnitude).
template <typename S>
JPEG_TARGET_INLINE static typename S::V JpegQuantizeLanes(const JpegQuantTable *table, int first,
                                                          typename S::V a) {
    // The table's rows are 16-byte aligned, and first is a multiple of 8.
    const typename S::V t = S::Add16(S::Abs16(a), S::LoadAligned(table->halves + first));
    // floor(t / d); 0 whenever t < d, as the plain quantiser's skip gives.
    const typename S::V q =
        S::MulHiUnsigned16(S::MulHiUnsigned16(t, S::LoadAligned(table->reciprocals + first)),
                           S::LoadAligned(table->scales + first));
    // The sign of a; for a = 0 the quotient is 0 already.
    return S::CopySign16(q, a);
}

// The quantiser on its own: 64 coefficients of 32 bits (natural order),
// narrowed to 16-bit lanes (they fit, see above) and quantised.
template <typename S>
JPEG_TARGET_INLINE static void JpegQuantizeBlock(const JpegQuantTable *table,
                                                 const std::int32_t coefficients[64],
                                                 std::int16_t quantised[64]) {
    constexpr int kLanes = S::kBytes / 2;
    for (int i = 0; i < 64; i += kLanes) {
        // The pack works within blocks, four values of each argument to a
        // block: block k must receive coefficients i + 8k .. i + 8k + 3 from
        // lo and the four after them from hi.
        const typename S::V lo = S::template LoadBlocks<32>(coefficients + i);
        const typename S::V hi = S::template LoadBlocks<32>(coefficients + i + 4);
        S::Store(quantised + i, JpegQuantizeLanes<S>(table, i, S::PackSigned32(lo, hi)));
    }
}

#endif
