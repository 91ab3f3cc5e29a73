// The parts of the vector block transforms that are the same at every
// width: the descale that ends a DCT pass, the reciprocal quantiser, and the
// DCT of one block per 128-bit block of the register (Jpeg_ForwardDctLanes).
// Written over a width S of simd/vector.h; a kernel source defines
// JPEG_TARGET_INLINE as its level's inline attribute before including this.
#pragma once

#include <cstdint>

#include "simd/vector.h"
#include "transform/fdct_constants.h"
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
JPEG_TARGET_INLINE static typename S::V Jpeg_DescalePack(typename S::V lo, typename S::V hi) {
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
JPEG_TARGET_INLINE static typename S::V Jpeg_QuantizeLanes(const JpegQuantTable *table, int first,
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
JPEG_TARGET_INLINE static void Jpeg_QuantizeBlock(const JpegQuantTable *table,
                                                  const std::int32_t coefficients[64],
                                                  std::int16_t quantised[64]) {
    constexpr int kLanes = S::kBytes / 2;
    for (int i = 0; i < 64; i += kLanes) {
        // The pack works within blocks, four values of each argument to a
        // block: block k must receive coefficients i + 8k .. i + 8k + 3 from
        // lo and the four after them from hi.
        const typename S::V lo = S::template LoadBlocks<32>(coefficients + i);
        const typename S::V hi = S::template LoadBlocks<32>(coefficients + i + 4);
        S::Store(quantised + i, Jpeg_QuantizeLanes<S>(table, i, S::PackSigned32(lo, hi)));
    }
}

#if JPEG_X86_KERNELS

// The DCT with one whole block in each 128-bit block of the register: eight
// 16-bit lanes, so a register holds one input (or output) of all eight
// 8-point transforms of a pass, of one block (SSSE3) or of two (AVX2, block
// k of the register from the samples at at[k]). Additions and subtractions
// are 16-bit lane operations; every product goes through pmaddwd, which
// multiplies pairs of interleaved 16-bit values by pairs of 16-bit constants
// and adds each pair into a 32-bit lane, where the descale runs before the
// results are packed back to 16 bits. Every operation stays within its
// 128-bit block, so the blocks of a register never mix.
//
// The arithmetic is that of the AVX2 single-block kernel
// (transform/fdct_avx2.h), only with one vector per 128 bits instead of
// two, and its argument for why the results are the plain DCT's bit for bit
// holds unchanged: the same linear forms with the same weights, the same
// values kept in 16 bits (tmp0..tmp13 and tmp10 +- tmp11 of both passes, the
// row-pass results, the descaled outputs), which all lie in -32768..32767,
// and the same level shift folded into the rounding of the DC sum.
//
// The row pass takes its butterflies straight from the sample bytes (see
// Jpeg_RowButterflies), with lane y = row y, and leaves register k holding
// output k of every row; one transpose then makes register k row k of the
// row-pass results, the inputs of the column pass, which leaves the
// coefficients in natural order, one row per register.

// pmaddwd weights (p, q) against each pair.
template <typename S>
JPEG_TARGET_INLINE static typename S::V Jpeg_DctWeights(std::int32_t p, std::int32_t q) {
    const auto w = [](std::int32_t v) { return static_cast<std::uint32_t>(v) & 0xFFFFU; };
    return S::Splat32(static_cast<std::int32_t>(w(p) | w(q) << 16));
}

// The form with weights w[0] for a, w[1] for b of the pairs (a, b) in lo
// (values 0..3) and hi (values 4..7), descaled and packed.
template <int n, typename S>
JPEG_TARGET_INLINE static typename S::V Jpeg_DctForm2(typename S::V lo, typename S::V hi,
                                                      const std::int32_t (&w)[2]) {
    const typename S::V k = Jpeg_DctWeights<S>(w[0], w[1]);
    return Jpeg_DescalePack<n, S>(S::MulAddPairs16(lo, k), S::MulAddPairs16(hi, k));
}

// An odd output from the pairs (tmp4, tmp7) and (tmp5, tmp6) of the values
// 0..3 (lo) and 4..7 (hi), descaled and packed.
template <int n, typename S>
JPEG_TARGET_INLINE static typename S::V Jpeg_DctForm4(const typename S::V (&p47)[2],
                                                      const typename S::V (&p56)[2],
                                                      const std::int32_t (&w)[4]) {
    const typename S::V k47 = Jpeg_DctWeights<S>(w[0], w[3]);
    const typename S::V k56 = Jpeg_DctWeights<S>(w[1], w[2]);
    typename S::V sums[2];
    for (int h = 0; h < 2; ++h) {
        sums[h] = S::Add32(S::MulAddPairs16(p47[h], k47), S::MulAddPairs16(p56[h], k56));
    }
    return Jpeg_DescalePack<n, S>(sums[0], sums[1]);
}

// Transposes the 8x8 matrix of 16-bit lanes m[0..7] (m[i] is row i) of each
// block, in three rounds of interleaves: 16-bit lanes of row pairs, then
// 32-bit pairs of those, then 64-bit halves.
template <typename S>
JPEG_TARGET_INLINE static void Jpeg_DctTranspose(typename S::V m[8]) {
    typename S::V t[8];
    for (int i = 0; i < 4; ++i) {
        t[i] = S::InterleaveLow16(m[2 * i], m[2 * i + 1]);
        t[i + 4] = S::InterleaveHigh16(m[2 * i], m[2 * i + 1]);
    }
    // t[i] holds columns 0-3 of rows 2i and 2i + 1, pixel by pixel, t[4 + i]
    // columns 4-7. Then u[4j + r] holds columns 4j and 4j + 1 of rows
    // 4r .. 4r + 3, u[4j + r + 2] columns 4j + 2 and 4j + 3.
    typename S::V u[8];
    for (int j = 0; j < 2; ++j) {
        for (int r = 0; r < 2; ++r) {
            const typename S::V a = t[4 * j + 2 * r];
            const typename S::V b = t[4 * j + 2 * r + 1];
            u[4 * j + r] = S::InterleaveLow32(a, b);
            u[4 * j + r + 2] = S::InterleaveHigh32(a, b);
        }
    }
    for (int c = 0; c < 4; ++c) {
        m[2 * c] = S::InterleaveLow64(u[2 * c], u[2 * c + 1]);
        m[2 * c + 1] = S::InterleaveHigh64(u[2 * c], u[2 * c + 1]);
    }
}

// The first butterflies of a pass, tmp[k] = d[k] + d[7 - k] and
// tmp[7 - k] = d[k] - d[7 - k] for k < 4, from its inputs d[k].
template <typename S>
JPEG_TARGET_INLINE static void Jpeg_DctButterflies(typename S::V tmp[8], const typename S::V d[8]) {
    for (int k = 0; k < 4; ++k) {
        tmp[k] = S::Add16(d[k], d[7 - k]);
        tmp[7 - k] = S::Sub16(d[k], d[7 - k]);
    }
}

// Per-block constants of the lane DCT, one copy per 128-bit block.
// For rows y (bytes 0-7) and y + 1 (8-15): 32-bit lane k receives samples k
// and 7 - k of row y, then the same of row y + 1.
alignas(32) inline constexpr std::int8_t kJpegDctRowPairs[32] = {
    0, 7, 8, 15, 1, 6, 9, 14, 2, 5, 10, 13, 3, 4, 11, 12,
    0, 7, 8, 15, 1, 6, 9, 14, 2, 5, 10, 13, 3, 4, 11, 12};
// The column pass's rounding of tmp10 + tmp11, with the level shift in
// column 0 (see Jpeg_DctPass).
alignas(32) inline constexpr std::int16_t kJpegDctDcRounding[16] = {2 - 32768, 2, 2, 2, 2, 2, 2, 2,
                                                                    2 - 32768, 2, 2, 2, 2, 2, 2, 2};

// The row pass's butterflies straight from the samples, lane y = row y: a
// byte shuffle puts the two samples of each butterfly side by side, and
// pmaddubsw with the weights (1, 1) or (1, -1) widens them to 16 bits and
// adds or subtracts them in one step (at most 4 * 510 in magnitude with the
// weights 4 and -4, so it never saturates). This takes the place of widening
// the rows, transposing them and adding: the pairs need a transpose of 32-bit
// lanes only.
template <typename S>
JPEG_TARGET_INLINE static void Jpeg_RowButterflies(typename S::V tmp[8],
                                                   const std::uint8_t *const at[S::kBlocks]) {
    using V = typename S::V;
    const V order = S::LoadAligned(kJpegDctRowPairs);
    V r[4];
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t *rows[S::kBlocks];
        for (int k = 0; k < S::kBlocks; ++k) {
            rows[k] = at[k] + 16 * i;
        }
        r[i] = S::ShuffleBytes(S::LoadBlocksFrom(rows), order);
    }
    // Pairs 0 and 1 (lo) or 2 and 3 (hi) of rows 0-3 and of rows 4-7.
    const V lo0 = S::InterleaveLow32(r[0], r[1]);
    const V hi0 = S::InterleaveHigh32(r[0], r[1]);
    const V lo4 = S::InterleaveLow32(r[2], r[3]);
    const V hi4 = S::InterleaveHigh32(r[2], r[3]);
    // pairs[k]: samples k and 7 - k of rows 0..7.
    const V pairs[4] = {S::InterleaveLow64(lo0, lo4), S::InterleaveHigh64(lo0, lo4),
                        S::InterleaveLow64(hi0, hi4), S::InterleaveHigh64(hi0, hi4)};
    // The weights are 4 and -4, not 1 and -1: the row pass's outputs 0 and 4
    // are tmp10 +- tmp11 shifted left by kPass1Bits, which the weights give
    // with no shift, and every other output's descale takes the factor back
    // (see Jpeg_DctPass).
    static_assert(kPass1Bits == 2);
    const V sum = S::template OpaqueSplat8<4>();
    const V difference = S::Splat16(static_cast<std::int16_t>(0xFC04));  // bytes (4, -4)
    for (int k = 0; k < 4; ++k) {
        tmp[k] = S::MulAddUnsignedSigned8(pairs[k], sum);
        tmp[7 - k] = S::MulAddUnsignedSigned8(pairs[k], difference);
    }
}

// One 8-point pass over eight transforms at once, from the butterflies
// tmp[0..7] of its inputs: output k goes to d[k].
template <bool kRowPass, typename S>
JPEG_TARGET_INLINE static void Jpeg_DctPass(typename S::V d[8], const typename S::V tmp[8]) {
    using V = typename S::V;
    // The row pass's butterflies come 2^kPass1Bits times their values (see
    // Jpeg_RowButterflies), so its descales shift kPass1Bits further: the
    // same integers, as (2^p x + 2^(n+p-1)) >> (n + p) = (x + 2^(n-1)) >> n.
    // The larger values stay in range: tmp10 +- tmp11 within +-8160 (the
    // outputs 0 and 4 as before) and tmp12, tmp13 within +-4080, and no sum
    // of products near 2^31.
    constexpr int kShift = kRowPass ? kConstBits : kConstBits + kPass1Bits;

    const V tmp10 = S::Add16(tmp[0], tmp[3]);
    const V tmp13 = S::Sub16(tmp[0], tmp[3]);
    const V tmp11 = S::Add16(tmp[1], tmp[2]);
    const V tmp12 = S::Sub16(tmp[1], tmp[2]);

    if constexpr (kRowPass) {
        d[0] = S::Add16(tmp10, tmp11);
        d[4] = S::Sub16(tmp10, tmp11);
    } else {
        // The level shift: the row pass took the samples as 0..255, as if
        // each were 128 higher, which left column 0 of its results 4096 too
        // high in every row (the weights of every other output add up to
        // zero); that cancels everywhere but in tmp10 + tmp11 of column 0,
        // 32768 too high (modulo 2^16), which its rounding term 2 - 32768
        // takes back.
        d[0] = S::template ShiftRightArith16<kPass1Bits>(
            S::Add16(S::Add16(tmp10, tmp11), S::LoadAligned(kJpegDctDcRounding)));
        // (x + 2) >> 2 as one rounding multiply by 2^13: (2^13 x + 2^14) >>
        // 15 is the same integer for every 16-bit x, and the one constant
        // costs less to make than the rounding term and the shift.
        static_assert(kPass1Bits == 2);
        d[4] = S::MulHiRound16(S::Sub16(tmp10, tmp11), S::Splat16(1 << 13));
    }

    const V e[2] = {S::InterleaveLow16(tmp13, tmp12), S::InterleaveHigh16(tmp13, tmp12)};
    d[2] = Jpeg_DctForm2<kShift, S>(e[0], e[1], kEven2);
    d[6] = Jpeg_DctForm2<kShift, S>(e[0], e[1], kEven6);

    const V p47[2] = {S::InterleaveLow16(tmp[4], tmp[7]), S::InterleaveHigh16(tmp[4], tmp[7])};
    const V p56[2] = {S::InterleaveLow16(tmp[5], tmp[6]), S::InterleaveHigh16(tmp[5], tmp[6])};
    d[1] = Jpeg_DctForm4<kShift, S>(p47, p56, kOdd1);
    d[3] = Jpeg_DctForm4<kShift, S>(p47, p56, kOdd3);
    d[5] = Jpeg_DctForm4<kShift, S>(p47, p56, kOdd5);
    d[7] = Jpeg_DctForm4<kShift, S>(p47, p56, kOdd7);
}

// The whole DCT of S::kBlocks blocks, block k's 64 samples from at[k]:
// block k of m[v] receives coefficients 8v .. 8v + 7 of block k.
template <typename S>
JPEG_TARGET_INLINE static void Jpeg_ForwardDctLanes(typename S::V m[8],
                                                    const std::uint8_t *const at[S::kBlocks]) {
    typename S::V tmp[8];
    Jpeg_RowButterflies<S>(tmp, at);
    Jpeg_DctPass<true, S>(m, tmp);  // m[k] = output k of every row, lane y = row y
    Jpeg_DctTranspose<S>(m);        // m[k] = row k of the row-pass results
    Jpeg_DctButterflies<S>(tmp, m);
    Jpeg_DctPass<false, S>(m, tmp);
}

#endif

#endif
