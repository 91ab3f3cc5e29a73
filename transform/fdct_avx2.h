// The forward DCT and quantiser with AVX2.
//
// The DCT works in 16-bit lanes: a register holds two vectors of eight
// values, one per 128-bit half, so a whole pass over the block (eight
// 8-point transforms) runs on four registers. Additions and subtractions are
// 16-bit lane operations; every product goes through pmaddwd, which
// multiplies pairs of interleaved 16-bit values by pairs of 16-bit constants
// and adds each pair into a 32-bit lane, where the descale runs before the
// results are packed back to 16 bits.
//
// Why this is the plain DCT bit for bit. The plain code computes in int32
// and never overflows, so each of its outputs before the descale is one
// exact integer linear form of the pass's inputs. Here the same forms are
// summed in a different grouping (each odd output straight from tmp4..tmp7,
// see kOdd1 etc.), which gives the same integer in 32-bit lanes: no weight
// exceeds 11363 in magnitude and no sum of products 2^28. The 16-bit
// additions wrap modulo 2^16, a ring operation, so a 16-bit lane is exact
// as long as the value that leaves the 16-bit domain (as a pmaddwd operand,
// through an arithmetic shift, or as a result) lies in -32768..32767. Those
// are:
// - Row pass, from samples 0..255 (the level shift is applied in the column
//   pass, see Pass): tmp0..tmp7 need at most 9 bits plus sign,
//   tmp10..tmp13 11 bits, 4 * (tmp10 + tmp11) at most 8160.
// - Row-pass results M[y][k]: k = 0 lies in -4096..4064 (held 4096 higher,
//   0..8160), k = 4 in -4080..4080, every other k within +-3769 (the largest
//   weighted sums of -128..127 with each form's weights, which the tests
//   recompute). So every M[y][k] is within +-4096.
// - Column pass: each value it hands on from 16 bits is a signed sum of n of
//   the eight M[y][x] of one column (n = 2 for tmp4..tmp7, 4 for tmp12 and
//   tmp13, 8 for tmp10 +- tmp11), so it lies within n * 4096; for n = 8 the
//   sum of column 0 lies in -32768..32512 (-32768 exactly for a flat block
//   of 0), and every other sum of eight within -32640..32640, so
//   tmp10 +- tmp11 + 2 (the descale's rounding) fits as well.
// - The descaled outputs, see Jpeg_DescalePack in transform/transform_lanes.h.
// The tests compare with the plain DCT at the blocks where each of these
// sums is largest and smallest, as well as on random blocks.
//
// Data layout. The row pass takes its butterflies straight from the sample
// bytes (see RowButterflies), each half one butterfly of every row (lane =
// row, in natural order), and leaves output pairs (0|4), (1|5), (2|6),
// (3|7) (half = output). The transpose turns these into rows of row-pass
// results with columns in natural order, paired (0|1), (3|2), (4|5), (7|6),
// which the column pass takes as the row pass takes columns. It gives
// coefficient rows paired (0|4), (1|5), (2|6), (3|7).
//
// The descale and the quantiser are written once over the register width
// (transform/transform_lanes.h); the quantiser takes 16 coefficients at once.
//
// The pair transform (transform/level_transform.h) costs fewer instructions
// per block; this one serves the blocks without a partner, the last of an
// odd count (one of every three in 4:4:4). Measured on the flower
// photograph at 4:4:4 q75, an encode takes 69.9M instructions with it
// against 75.1M with the lane DCT of one block (the SSSE3 level's) and
// 74.8M with the pair transform and a dummy partner, and 8.3 ms against
// 8.7 ms for either. Only the AVX2 level's translation unit includes it.
#pragma once

#include "simd/cpu_features.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

#include <cstdint>

#include "simd/cpu_features.h"
#include "simd/vector.h"
#include "transform/fdct_constants.h"
#include "transform/quant_tables.h"
#include "transform/transform_lanes.h"

namespace jpeg_avx2_dct {

using S = JpegVec256;

// The two halves exchanged.
JPEG_AVX2_INLINE __m256i SwapHalves(__m256i a) {
    return _mm256_permute2x128_si256(a, a, 0x01);
}

// pmaddwd weights: (p, q) against each pair of the low half, (r, s) of the
// high half.
JPEG_AVX2_INLINE __m256i Weights(std::int32_t p, std::int32_t q, std::int32_t r, std::int32_t s) {
    const auto w = [](std::int32_t v) { return static_cast<std::int16_t>(v); };
    return _mm256_setr_epi16(w(p), w(q), w(p), w(q), w(p), w(q), w(p), w(q), w(r), w(s), w(r), w(s),
                             w(r), w(s), w(r), w(s));
}

// Transposes the 8x8 matrix of 16-bit lanes held in q[0..3], where the low
// half of q[i] is row a_i and the high half row b_i. Afterwards q[m] holds
// column 2m in its low half and column 2m + 1 in its high half, both in the
// row order a0 a1 a2 a3 b0 b1 b2 b3; with kSwap[m] the halves of q[m] come
// the other way round.
template <bool kSwap0, bool kSwap1, bool kSwap2, bool kSwap3>
JPEG_AVX2_INLINE void Transpose8x8(__m256i q[4]) {
    const __m256i t0 = _mm256_unpacklo_epi16(q[0], q[1]);
    const __m256i t1 = _mm256_unpackhi_epi16(q[0], q[1]);
    const __m256i t2 = _mm256_unpacklo_epi16(q[2], q[3]);
    const __m256i t3 = _mm256_unpackhi_epi16(q[2], q[3]);
    // Quarter (64 bits) j of u[m], j = 0..3: column 2m (j even) or 2m + 1
    // (j odd) of rows a (j < 2) or b (j >= 2).
    const __m256i u0 = _mm256_unpacklo_epi32(t0, t2);
    const __m256i u1 = _mm256_unpackhi_epi32(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi32(t1, t3);
    const __m256i u3 = _mm256_unpackhi_epi32(t1, t3);
    constexpr int kKeep = 0xD8;  // quarters 0 2 1 3
    constexpr int kSwap = 0x8D;  // quarters 1 3 0 2
    q[0] = _mm256_permute4x64_epi64(u0, kSwap0 ? kSwap : kKeep);
    q[1] = _mm256_permute4x64_epi64(u1, kSwap1 ? kSwap : kKeep);
    q[2] = _mm256_permute4x64_epi64(u2, kSwap2 ? kSwap : kKeep);
    q[3] = _mm256_permute4x64_epi64(u3, kSwap3 ? kSwap : kKeep);
}

// Two odd outputs a (low half) and b (high half) from x, whose pairs are
// (tmp4, tmp7) in the low half and (tmp[g], tmp[f]) in the high half,
// g, f = 5, 6 or 6, 5, and xs = x with its halves swapped; before the
// descale.
template <int g, int f>
JPEG_AVX2_INLINE __m256i OddPair(__m256i x, __m256i xs, const std::int32_t (&a)[4],
                                 const std::int32_t (&b)[4]) {
    const __m256i p = _mm256_madd_epi16(x, Weights(a[0], a[3], b[g - 4], b[f - 4]));
    const __m256i q = _mm256_madd_epi16(xs, Weights(a[g - 4], a[f - 4], b[0], b[3]));
    return S::Add32(p, q);
}

// The first butterflies of a pass, b = (tmp0|tmp1), (tmp7|tmp6),
// (tmp3|tmp2), (tmp4|tmp5), from its inputs v = (d0|d1), (d7|d6), (d3|d2),
// (d4|d5).
JPEG_AVX2_INLINE void Butterflies(__m256i b[4], const __m256i v[4]) {
    b[0] = S::Add16(v[0], v[1]);
    b[1] = S::Sub16(v[0], v[1]);
    b[2] = S::Add16(v[2], v[3]);
    b[3] = S::Sub16(v[2], v[3]);
}

// The row pass's butterflies, as Butterflies gives them, straight from the
// samples (lane = row): a byte shuffle puts the two samples of each
// butterfly side by side, a 32-bit permute and two interleaves gather each
// butterfly's pairs of all eight rows into one half, and pmaddubsw with the
// weights (1, 1) or (1, -1) widens them to 16 bits and adds or subtracts
// them in one step (at most 510 in magnitude, so it never saturates). This
// takes the place of widening the rows, transposing them and adding.
JPEG_AVX2_INLINE void RowButterflies(__m256i b[4], const std::uint8_t *samples) {
    // For rows y (bytes 0-7 of a half) and y + 1 (8-15): 32-bit lane k of
    // the half receives samples k and 7 - k of row y, then the same of row
    // y + 1.
    const __m256i order = _mm256_setr_epi8(0, 7, 8, 15, 1, 6, 9, 14, 2, 5, 10, 13, 3, 4, 11, 12, 0,
                                           7, 8, 15, 1, 6, 9, 14, 2, 5, 10, 13, 3, 4, 11, 12);
    // Pairs 0 and 3 of the four rows in the low half, 1 and 2 in the high.
    const __m256i gather = _mm256_setr_epi32(0, 4, 3, 7, 1, 5, 2, 6);
    __m256i r[2];
    for (int i = 0; i < 2; ++i) {
        const __m256i rows =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(samples + 32 * i));
        r[i] = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(rows, order), gather);
    }
    // Pairs (0|1) and (3|2) of rows 0..7.
    const __m256i x = S::InterleaveLow64(r[0], r[1]);
    const __m256i y = S::InterleaveHigh64(r[0], r[1]);
    const __m256i sum = S::OpaqueSplat8<1>();
    const __m256i difference = _mm256_set1_epi16(static_cast<std::int16_t>(0xFF01));  // (1, -1)
    b[0] = _mm256_maddubs_epi16(x, sum);
    b[1] = _mm256_maddubs_epi16(x, difference);
    b[2] = _mm256_maddubs_epi16(y, sum);
    b[3] = _mm256_maddubs_epi16(y, difference);
}

// One 8-point pass over eight transforms at once, from the butterflies b of
// its inputs (see Butterflies). Out: v = outputs (0|4), (1|5), (2|6), (3|7).
template <bool kRowPass>
JPEG_AVX2_INLINE void Pass(__m256i v[4], const __m256i b[4]) {
    constexpr int kShift = kRowPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
    // Where tmp5 and tmp6 sit: high halves of (tmp7|f) and (tmp4|g).
    constexpr int f = 6;
    constexpr int g = 5;

    const __m256i s70 = b[0];  // (tmp0|tmp1)
    const __m256i d70 = b[1];  // (tmp7|tmp6)
    const __m256i s43 = b[2];  // (tmp3|tmp2)
    const __m256i d43 = b[3];  // (tmp4|tmp5)

    // Even part: (tmp10|tmp11) and (tmp13|tmp12).
    const __m256i t1011 = S::Add16(s70, s43);
    const __m256i t1312 = S::Sub16(s70, s43);

    // (tmp10 + tmp11 | tmp10 - tmp11).
    const __m256i plusMinus =
        _mm256_setr_epi16(1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i sum04 = S::Add16(_mm256_sign_epi16(t1011, plusMinus), SwapHalves(t1011));
    __m256i out04;
    if constexpr (kRowPass) {
        out04 = _mm256_slli_epi16(sum04, kPass1Bits);
    } else {
        // The level shift: the row pass took the samples as 0..255, as if
        // each were 128 higher, which raised the row sum by 1024 and output
        // 0 of every row by 4096, and nothing else (the weights of every
        // other output add up to zero). So column 0 of the row-pass results
        // is 4096 too high in each row, which cancels in every column-pass
        // value but tmp10 + tmp11 of column 0, which is 8 * 4096 = 32768 too
        // high (modulo 2^16): its rounding term is 2 - 32768 where the
        // others' is 2, so the sum that reaches the shift is the exact one.
        const __m256i rounding =
            _mm256_setr_epi16(2 - 32768, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2);
        out04 = _mm256_srai_epi16(S::Add16(sum04, rounding), kPass1Bits);
    }

    // Pairs (tmp13, tmp12) in the low half, (tmp12, tmp13) in the high.
    const __m256i e = SwapHalves(t1312);
    const __m256i eWeights = Weights(kEven2[0], kEven2[1], kEven6[1], kEven6[0]);
    const __m256i out26 =
        Jpeg_DescalePack<kShift, S>(_mm256_madd_epi16(_mm256_unpacklo_epi16(t1312, e), eWeights),
                                    _mm256_madd_epi16(_mm256_unpackhi_epi16(t1312, e), eWeights));

    // Odd part: pairs (tmp4, tmp7) in the low half, (g, f) in the high.
    const __m256i xLo = _mm256_unpacklo_epi16(d43, d70);
    const __m256i xHi = _mm256_unpackhi_epi16(d43, d70);
    const __m256i xsLo = SwapHalves(xLo);
    const __m256i xsHi = SwapHalves(xHi);
    const __m256i out15 = Jpeg_DescalePack<kShift, S>(OddPair<g, f>(xLo, xsLo, kOdd1, kOdd5),
                                                      OddPair<g, f>(xHi, xsHi, kOdd1, kOdd5));
    const __m256i out37 = Jpeg_DescalePack<kShift, S>(OddPair<g, f>(xLo, xsLo, kOdd3, kOdd7),
                                                      OddPair<g, f>(xHi, xsHi, kOdd3, kOdd7));

    v[0] = out04;
    v[1] = out15;
    v[2] = out26;
    v[3] = out37;
}

// dst[k] = src[from[k]]: the registers in the order the next step takes.
JPEG_AVX2_INLINE void Reorder(__m256i dst[4], const __m256i src[4], const int (&from)[4]) {
    for (int k = 0; k < 4; ++k) {
        dst[k] = src[from[k]];
    }
}

// The whole DCT: c = coefficient rows (0|4), (1|5), (2|6), (3|7).
JPEG_AVX2_INLINE void ForwardDct(__m256i c[4], const std::uint8_t *samples) {
    __m256i b[4];
    RowButterflies(b, samples);
    __m256i q[4];
    Pass<true>(q, b);
    // Rows (0|1), (3|2), (4|5), (7|6) of row-pass results, columns in
    // natural order.
    Transpose8x8<false, true, false, true>(q);
    Reorder(c, q, {0, 3, 1, 2});  // the column pass's (d0|d1), (d7|d6), (d3|d2), (d4|d5)
    Butterflies(b, c);
    Pass<false>(c, b);
}

// The whole DCT in natural order: rows[i] = coefficient rows 2i and 2i + 1
// (the pairs (0|4), (1|5), (2|6), (3|7) of ForwardDct regrouped).
JPEG_AVX2_INLINE void ForwardDctRows(__m256i rows[4], const std::uint8_t *samples) {
    __m256i c[4];
    ForwardDct(c, samples);
    rows[0] = _mm256_permute2x128_si256(c[0], c[1], 0x20);
    rows[1] = _mm256_permute2x128_si256(c[2], c[3], 0x20);
    rows[2] = _mm256_permute2x128_si256(c[0], c[1], 0x31);
    rows[3] = _mm256_permute2x128_si256(c[2], c[3], 0x31);
}

}  // namespace jpeg_avx2_dct

// The AVX2 level's single-block transform and its DCT half.
struct JpegAvx2Dct {
    JPEG_AVX2 static void Block(const JpegQuantTable *table, const std::uint8_t *samples,
                                std::int16_t *quantised) {
        using S = JpegVec256;
        __m256i rows[4];
        jpeg_avx2_dct::ForwardDctRows(rows, samples);
        for (int i = 0; i < 4; ++i) {
            S::Store(quantised + 16 * i, Jpeg_QuantizeLanes<S>(table, 16 * i, rows[i]));
        }
    }

    JPEG_AVX2 static void ForwardDct(std::int32_t *coefficients, const std::uint8_t *samples) {
        using S = JpegVec256;
        __m256i rows[4];
        jpeg_avx2_dct::ForwardDctRows(rows, samples);
        for (int i = 0; i < 8; ++i) {
            const __m128i row = i % 2 == 0 ? _mm256_castsi256_si128(rows[i / 2])
                                           : _mm256_extracti128_si256(rows[i / 2], 1);
            S::Store(coefficients + 8 * i, _mm256_cvtepi16_epi32(row));
        }
    }
};

#endif
