// The forward DCT and quantiser with AArch64 Advanced SIMD.
//
// The DCT works in 16-bit lanes, eight to a register, so one register holds
// one input (or output) of all eight 8-point transforms of a pass, as in the
// x86 kernels. Sums and differences are 16-bit lane operations: every value
// the plain DCT keeps between its products (tmp0..tmp13 and tmp10 +- tmp11
// of both passes, the row-pass results, the descaled outputs) lies in
// -32768..32767, the range argument of the SSSE3 kernel. The products are
// exact: each output is one linear form of tmp4..tmp7 (or of tmp12 and
// tmp13) with the plain code's constants gathered per input
// (transform/fdct_constants.h), computed by widening 16 x 16 -> 32-bit
// multiply-accumulates. Integer sums do not depend on their order, so the
// 32-bit form equals the plain code's sum of products, and the rounding
// narrow (x + 2^(n-1)) >> n of the result is its Descale: the rounding add
// happens before the narrowing, and every descaled output fits 16 bits.
//
// The samples are level-shifted as they are widened (s - 128 in a 16-bit
// lane), so no correction is needed later. The block is transposed before
// each pass: first so that register k holds column k of the samples, the
// inputs of the row pass, then back so that register k holds row k of the
// row-pass results, the inputs of the column pass, which leaves the
// coefficients in natural order, one row per register.
//
// The quantiser is the x86 levels' own (transform/transform_lanes.h), in
// the vocabulary's NEON registers: the reciprocal and scale multiplies of
// Jpeg_PrepareQuantTable, whose 16-bit high products are the upper halves
// of exact 32-bit products.
// Only the NEON level's translation unit (encoder/level_neon.cpp) includes
// this, with JPEG_TARGET_INLINE defined as JPEG_NEON_INLINE.
#pragma once

#include "simd/cpu_features.h"

#if JPEG_NEON_KERNELS

#include <arm_neon.h>

#include <cstdint>

#include "simd/vector.h"
#include "transform/fdct_constants.h"
#include "transform/quant_tables.h"
#include "transform/transform_lanes.h"

namespace jpeg_neon_dct {

inline std::int16_t Weight(std::int32_t w) {
    return static_cast<std::int16_t>(w);
}

// The form w[0] a + w[1] b of eight lanes, descaled by 2^n into 16 bits.
template <int n>
JPEG_NEON_INLINE int16x8_t Form2(int16x8_t a, int16x8_t b, const std::int32_t (&w)[2]) {
    int32x4_t lo = vmull_n_s16(vget_low_s16(a), Weight(w[0]));
    int32x4_t hi = vmull_high_n_s16(a, Weight(w[0]));
    lo = vmlal_n_s16(lo, vget_low_s16(b), Weight(w[1]));
    hi = vmlal_high_n_s16(hi, b, Weight(w[1]));
    return vrshrn_high_n_s32(vrshrn_n_s32(lo, n), hi, n);
}

// An odd output: w[0] tmp4 + w[1] tmp5 + w[2] tmp6 + w[3] tmp7, descaled.
template <int n>
JPEG_NEON_INLINE int16x8_t Form4(const int16x8_t (&t)[4], const std::int32_t (&w)[4]) {
    int32x4_t lo = vmull_n_s16(vget_low_s16(t[0]), Weight(w[0]));
    int32x4_t hi = vmull_high_n_s16(t[0], Weight(w[0]));
    for (int i = 1; i < 4; ++i) {
        lo = vmlal_n_s16(lo, vget_low_s16(t[i]), Weight(w[i]));
        hi = vmlal_high_n_s16(hi, t[i], Weight(w[i]));
    }
    return vrshrn_high_n_s32(vrshrn_n_s32(lo, n), hi, n);
}

// Transposes the 8x8 matrix of 16-bit lanes m[0..7] (m[i] is row i): pairs
// of lanes, then of 32-bit and of 64-bit groups change places.
JPEG_NEON_INLINE void Transpose8x8(int16x8_t m[8]) {
    int16x8_t a[8];
    for (int i = 0; i < 8; i += 2) {
        a[i] = vtrn1q_s16(m[i], m[i + 1]);
        a[i + 1] = vtrn2q_s16(m[i], m[i + 1]);
    }
    int32x4_t b[8];
    for (int i = 0; i < 8; i += 4) {
        for (int j = 0; j < 2; ++j) {
            const int32x4_t x = vreinterpretq_s32_s16(a[i + j]);
            const int32x4_t y = vreinterpretq_s32_s16(a[i + j + 2]);
            b[i + j] = vtrn1q_s32(x, y);
            b[i + j + 2] = vtrn2q_s32(x, y);
        }
    }
    // b[k] holds columns k and k + 4 of rows 0-3, b[k + 4] the same of rows 4-7.
    for (int k = 0; k < 4; ++k) {
        const int64x2_t x = vreinterpretq_s64_s32(b[k]);
        const int64x2_t y = vreinterpretq_s64_s32(b[k + 4]);
        m[k] = vreinterpretq_s16_s64(vtrn1q_s64(x, y));
        m[k + 4] = vreinterpretq_s16_s64(vtrn2q_s64(x, y));
    }
}

// One 8-point pass over eight transforms at once: d[k] holds input k of
// every transform, and output k replaces it.
template <bool kRowPass>
JPEG_NEON_INLINE void Pass(int16x8_t d[8]) {
    constexpr int kShift = kRowPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;

    const int16x8_t tmp0 = vaddq_s16(d[0], d[7]);
    const int16x8_t tmp7 = vsubq_s16(d[0], d[7]);
    const int16x8_t tmp1 = vaddq_s16(d[1], d[6]);
    const int16x8_t tmp6 = vsubq_s16(d[1], d[6]);
    const int16x8_t tmp2 = vaddq_s16(d[2], d[5]);
    const int16x8_t tmp5 = vsubq_s16(d[2], d[5]);
    const int16x8_t tmp3 = vaddq_s16(d[3], d[4]);
    const int16x8_t tmp4 = vsubq_s16(d[3], d[4]);

    const int16x8_t tmp10 = vaddq_s16(tmp0, tmp3);
    const int16x8_t tmp13 = vsubq_s16(tmp0, tmp3);
    const int16x8_t tmp11 = vaddq_s16(tmp1, tmp2);
    const int16x8_t tmp12 = vsubq_s16(tmp1, tmp2);

    if constexpr (kRowPass) {
        d[0] = vshlq_n_s16(vaddq_s16(tmp10, tmp11), kPass1Bits);
        d[4] = vshlq_n_s16(vsubq_s16(tmp10, tmp11), kPass1Bits);
    } else {
        d[0] = vrshrq_n_s16(vaddq_s16(tmp10, tmp11), kPass1Bits);
        d[4] = vrshrq_n_s16(vsubq_s16(tmp10, tmp11), kPass1Bits);
    }

    d[2] = Form2<kShift>(tmp13, tmp12, kEven2);
    d[6] = Form2<kShift>(tmp13, tmp12, kEven6);

    const int16x8_t odd[4] = {tmp4, tmp5, tmp6, tmp7};
    d[1] = Form4<kShift>(odd, kOdd1);
    d[3] = Form4<kShift>(odd, kOdd3);
    d[5] = Form4<kShift>(odd, kOdd5);
    d[7] = Form4<kShift>(odd, kOdd7);
}

// The whole DCT: m[v] receives coefficients 8v .. 8v + 7.
JPEG_NEON_INLINE void ForwardDct(int16x8_t m[8], const std::uint8_t *samples) {
    const uint8x8_t shift = vdup_n_u8(128);
    for (int y = 0; y < 8; ++y) {
        // s - 128 modulo 2^16 is the signed level-shifted sample.
        m[y] = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(samples + 8 * y), shift));
    }
    Transpose8x8(m);  // m[k] = column k, lane y = row y
    Pass<true>(m);
    Transpose8x8(m);  // m[k] = row k of the row-pass results
    Pass<false>(m);
}

}  // namespace jpeg_neon_dct

// The NEON level's block transform and its halves; the pair is the single
// transform twice.
struct JpegNeonTransform {
    static void Block(const JpegQuantTable *table, const std::uint8_t *samples,
                      std::int16_t *quantised) {
        int16x8_t m[8];
        jpeg_neon_dct::ForwardDct(m, samples);
        using S = JpegVecNeon;
        for (int v = 0; v < 8; ++v) {
            S::Store(quantised + 8 * v,
                     Jpeg_QuantizeLanes<S>(table, 8 * v, vreinterpretq_u8_s16(m[v])));
        }
    }

    static void ForwardDct(std::int32_t *coefficients, const std::uint8_t *samples) {
        int16x8_t m[8];
        jpeg_neon_dct::ForwardDct(m, samples);
        for (int v = 0; v < 8; ++v) {
            vst1q_s32(coefficients + 8 * v, vmovl_s16(vget_low_s16(m[v])));
            vst1q_s32(coefficients + 8 * v + 4, vmovl_high_s16(m[v]));
        }
    }

    static void Quantize(const JpegQuantTable *table, const std::int32_t *coefficients,
                         std::int16_t *quantised) {
        Jpeg_QuantizeBlock<JpegVecNeon>(table, coefficients, quantised);
    }
};

#endif
