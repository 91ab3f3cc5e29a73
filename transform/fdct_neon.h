// The forward DCT and quantiser with AArch64 Advanced SIMD.
//
// The DCT works in 16-bit lanes, eight to a register, so one register holds
// one input (or output) of all eight 8-point transforms of a pass, as in the
// x86 kernels. Sums and differences are 16-bit lane operations: every value
// the plain DCT keeps between its products (tmp0..tmp13 and tmp10 +- tmp11
// of both passes, the row-pass results, the descaled outputs) lies in
// -32768..32767, the range argument of the SSSE3 kernel, and where a sum is
// formed modulo 2^16 on the way (the column pass's differences below) the
// value it ends at is one of those, so it is exact. The products are exact:
// each output is one linear form of tmp4..tmp7 (or of tmp12 and tmp13) with
// the plain code's constants gathered per input (transform/fdct_constants.h),
// computed by widening 16 x 16 -> 32-bit multiply-accumulates by a lane of
// one constant register. Integer sums do not depend on their order, so the
// 32-bit form equals the plain code's sum of products, and the rounding
// narrow (x + 2^(n-1)) >> n of the result is its Descale: the rounding add
// happens before the narrowing, and every descaled output fits 16 bits.
//
// The row pass takes its butterflies straight from the sample bytes: one
// four-register table lookup gathers a column of the block into the low
// half of a register and another column into the high half, lane y from row
// y, and the widening adds and subtracts of two such registers give
// tmp0..tmp7 of every row. The rows sit in the lanes in the order
// 0, 1, 2, 3, 7, 6, 5, 4, which makes the transpose between the passes
// cheap: the row-pass results go to the stack as they are, and a
// de-interleaving load of four registers then pairs row y with row 7 - y,
// element by element, so that one pairwise add gives the column pass's sum
// tmp_y = row y + row 7 - y (for all eight columns at once) and one
// multiply-subtract of the second row's copy gives the difference. The
// level shift (s - 128 for every sample) changes only output 0 of the row
// pass, by -4 * 8 * 128 in every row, which is one subtraction there.
//
// The quantiser divides by a signed doubling high multiply and a shift,
// exact for the magnitudes this DCT gives (transform/quant_tables.h), and
// puts the sign back.
// Only the NEON level's translation unit (encoder/level_neon.cpp) includes
// this, with JPEG_TARGET_INLINE defined as JPEG_NEON_INLINE.
#pragma once

#include "simd/cpu_features.h"

#if JPEG_NEON_KERNELS

#include <arm_neon.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "simd/vector.h"
#include "transform/fdct_constants.h"
#include "transform/quant_tables.h"
#include "transform/transform_lanes.h"

namespace jpeg_neon_dct {

// The rows of the block in the order they take the lanes of a pass.
constexpr std::array<int, 8> kLaneRow = {0, 1, 2, 3, 7, 6, 5, 4};

// Lookup indices into the 64 sample bytes (byte 8y + x is row y, column x):
// column a into lanes 0-7 and column b into lanes 8-15, rows in lane order.
constexpr std::array<std::uint8_t, 16> Gather(int a, int b) {
    std::array<std::uint8_t, 16> idx{};
    for (std::size_t i = 0; i < 8; ++i) {
        idx[i] = static_cast<std::uint8_t>(8 * kLaneRow[i] + a);
        idx[i + 8] = static_cast<std::uint8_t>(8 * kLaneRow[i] + b);
    }
    return idx;
}

// Columns 0 | 3, 7 | 4, 1 | 2 and 6 | 5: the first and the third against the
// second and the fourth are the butterflies k, 7 - k.
struct alignas(16) GatherIndices {
    std::array<std::uint8_t, 16> rows[4];
};
constexpr GatherIndices kGather = {{Gather(0, 3), Gather(7, 4), Gather(1, 2), Gather(6, 5)}};

// The weights as lanes of three registers: kEven2, kEven6 (lanes 0-3),
// kOdd1, kOdd3, kOdd5, kOdd7 (lanes 4-19) and 2, the multiplier of the
// transpose's differences (lane 20).
constexpr int kWeightEven2 = 0;
constexpr int kWeightEven6 = 2;
constexpr int kWeightOdd1 = 4;
constexpr int kWeightOdd3 = 8;
constexpr int kWeightOdd5 = 12;
constexpr int kWeightOdd7 = 16;
constexpr int kWeightTwo = 20;

struct alignas(16) Weights {
    std::int16_t w[24];
};
constexpr Weights MakeWeights() {
    Weights k{};
    const auto put = [&k](int at, const std::int32_t *w, int n) {
        for (int i = 0; i < n; ++i)
            k.w[at + i] = static_cast<std::int16_t>(w[i]);
    };
    put(kWeightEven2, kEven2, 2);
    put(kWeightEven6, kEven6, 2);
    put(kWeightOdd1, kOdd1, 4);
    put(kWeightOdd3, kOdd3, 4);
    put(kWeightOdd5, kOdd5, 4);
    put(kWeightOdd7, kOdd7, 4);
    k.w[kWeightTwo] = 2;
    return k;
}
constexpr Weights kWeights = MakeWeights();

using WeightRegs = int16x8x3_t;

// Adds w[0] in[0] + w[1] in[1] + ... (count terms, weights from lane w on)
// to the 32-bit sums of lanes 0-3 (lo) and 4-7 (hi).
template <int w, int count>
JPEG_NEON_INLINE void Accumulate(int32x4_t &lo, int32x4_t &hi, const int16x8_t *in,
                                 const WeightRegs &k) {
    lo = vmlal_laneq_s16(lo, vget_low_s16(in[0]), k.val[w / 8], w % 8);
    hi = vmlal_high_laneq_s16(hi, in[0], k.val[w / 8], w % 8);
    if constexpr (count > 1) Accumulate<w + 1, count - 1>(lo, hi, in + 1, k);
}

// The form with count terms from weight lane w on, descaled by 2^n into 16
// bits.
template <int n, int w, int count>
JPEG_NEON_INLINE int16x8_t Form(const int16x8_t *in, const WeightRegs &k) {
    int32x4_t lo = vmull_laneq_s16(vget_low_s16(in[0]), k.val[w / 8], w % 8);
    int32x4_t hi = vmull_high_laneq_s16(in[0], k.val[w / 8], w % 8);
    if constexpr (count > 1) Accumulate<w + 1, count - 1>(lo, hi, in + 1, k);
    return vrshrn_high_n_s32(vrshrn_n_s32(lo, n), hi, n);
}

// One 8-point pass over eight transforms at once, from its butterflies
// tmp[k] = d[k] + d[7 - k], tmp[7 - k] = d[k] - d[7 - k] (k < 4); output k
// goes to out(k, value). (A sink rather than an array: GCC keeps arrays of
// vectors that are passed around in memory.)
template <bool kRowPass, class Out>
JPEG_NEON_INLINE void Pass(const int16x8_t tmp[8], Out out, const WeightRegs &k) {
    constexpr int kShift = kRowPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;

    const int16x8_t tmp10 = vaddq_s16(tmp[0], tmp[3]);
    const int16x8_t tmp13 = vsubq_s16(tmp[0], tmp[3]);
    const int16x8_t tmp11 = vaddq_s16(tmp[1], tmp[2]);
    const int16x8_t tmp12 = vsubq_s16(tmp[1], tmp[2]);

    if constexpr (kRowPass) {
        // The samples were not level-shifted: their sum is 8 * 128 too large.
        const int16x8_t dc = vshlq_n_s16(vaddq_s16(tmp10, tmp11), kPass1Bits);
        out(0, vsubq_s16(dc, vdupq_n_s16(8 * 128 << kPass1Bits)));
        out(4, vshlq_n_s16(vsubq_s16(tmp10, tmp11), kPass1Bits));
    } else {
        out(0, vrshrq_n_s16(vaddq_s16(tmp10, tmp11), kPass1Bits));
        out(4, vrshrq_n_s16(vsubq_s16(tmp10, tmp11), kPass1Bits));
    }

    const int16x8_t even[2] = {tmp13, tmp12};
    out(2, Form<kShift, kWeightEven2, 2>(even, k));
    out(6, Form<kShift, kWeightEven6, 2>(even, k));

    const int16x8_t odd[4] = {tmp[4], tmp[5], tmp[6], tmp[7]};
    out(1, Form<kShift, kWeightOdd1, 4>(odd, k));
    out(3, Form<kShift, kWeightOdd3, 4>(odd, k));
    out(5, Form<kShift, kWeightOdd5, 4>(odd, k));
    out(7, Form<kShift, kWeightOdd7, 4>(odd, k));
}

// The whole DCT: out(v, row) receives coefficients 8v .. 8v + 7.
template <class Out>
JPEG_NEON_INLINE void ForwardDct(const std::uint8_t *samples, Out out) {
    const WeightRegs k = vld1q_s16_x3(kWeights.w);
    const uint8x16x4_t block = vld1q_u8_x4(samples);
    const uint8x16x4_t gather = vld1q_u8_x4(kGather.rows[0].data());
    uint8x16_t c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = vqtbl4q_u8(block, gather.val[i]);
    // Sample differences modulo 2^16 are the signed differences.
    int16x8_t tmp[8];
    for (int i = 0; i < 2; ++i) {
        // c[2i] holds columns i | 3 - i, c[2i + 1] columns 7 - i | 4 + i.
        tmp[i] = vreinterpretq_s16_u16(vaddl_u8(vget_low_u8(c[2 * i]), vget_low_u8(c[2 * i + 1])));
        tmp[7 - i] =
            vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(c[2 * i]), vget_low_u8(c[2 * i + 1])));
        tmp[3 - i] = vreinterpretq_s16_u16(vaddl_high_u8(c[2 * i], c[2 * i + 1]));
        tmp[4 + i] = vreinterpretq_s16_u16(vsubl_high_u8(c[2 * i], c[2 * i + 1]));
    }
    // stage[8k .. 8k + 7]: output k of the row pass, rows in lane order.
    alignas(16) std::int16_t stage[64];
    Pass<true>(
        tmp, [&stage](int i, int16x8_t v) { vst1q_s16(stage + 8 * i, v); }, k);

    // Element 2k of pairs.val[y] (k < 4) is output k of row y, element
    // 2k + 1 that of row 7 - y; outputs 4-7 in the second half.
    const int16x8x4_t pairs03 = vld4q_s16(stage);
    const int16x8x4_t pairs47 = vld4q_s16(stage + 32);
    for (int y = 0; y < 4; ++y) {
        const int16x8_t sum = vpaddq_s16(pairs03.val[y], pairs47.val[y]);
        const int16x8_t other = vuzp2q_s16(pairs03.val[y], pairs47.val[y]);  // row 7 - y
        tmp[y] = sum;
        tmp[7 - y] = vmlsq_laneq_s16(sum, other, k.val[kWeightTwo / 8], kWeightTwo % 8);
    }
    Pass<false>(tmp, out, k);
}

// Quantises coefficients 8v .. 8v + 7 (a) against table (see
// JpegQuantTable's neonRows): t = |a| + d / 2 is below 2^14 for every
// coefficient this DCT gives (+-8192 at most), floor(t / d) comes from the
// high multiply and the shift, then a's sign.
JPEG_NEON_INLINE int16x8_t QuantizeRow(const JpegQuantTable *table, int v, int16x8_t a) {
    const int16x8x3_t forms = vld1q_s16_x3(table->neonRows[v][0]);  // halves, multipliers, shifts
    const int16x8_t t = vabaq_s16(forms.val[0], a, vdupq_n_s16(0));
    const int16x8_t magnitude = vshlq_s16(vqdmulhq_s16(t, forms.val[1]), forms.val[2]);
    return vbslq_s16(vcltzq_s16(a), vnegq_s16(magnitude), magnitude);
}

JPEG_NEON_INLINE void Transform(const JpegQuantTable *table, const std::uint8_t *samples,
                                std::int16_t *quantised) {
    ForwardDct(samples, [table, quantised](int v, int16x8_t a) {
        vst1q_s16(quantised + 8 * v, QuantizeRow(table, v, a));
    });
}

}  // namespace jpeg_neon_dct

// The NEON level's block transforms and the halves.
struct JpegNeonTransform {
    static void Block(const JpegQuantTable *table, const std::uint8_t *samples,
                      std::int16_t *quantised) {
        jpeg_neon_dct::Transform(table, samples, quantised);
    }

    static void Pair(const JpegQuantTable *const *tables, const std::uint8_t *first,
                     const std::uint8_t *second, std::int16_t *quantised) {
        jpeg_neon_dct::Transform(tables[0], first, quantised);
        jpeg_neon_dct::Transform(tables[1], second, quantised + 64);
    }

    static void ForwardDct(std::int32_t *coefficients, const std::uint8_t *samples) {
        jpeg_neon_dct::ForwardDct(samples, [coefficients](int v, int16x8_t a) {
            vst1q_s32(coefficients + 8 * v, vmovl_s16(vget_low_s16(a)));
            vst1q_s32(coefficients + 8 * v + 4, vmovl_high_s16(a));
        });
    }

    static void Quantize(const JpegQuantTable *table, const std::int32_t *coefficients,
                         std::int16_t *quantised) {
        Jpeg_QuantizeBlock<JpegVecNeon>(table, coefficients, quantised);
    }
};

#endif
