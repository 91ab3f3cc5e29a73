#include "transform/fdct.h"

#include <cstdint>

#include "transform/fdct_constants.h"

namespace {

// Rounds x / 2^n to the nearest integer, halves towards plus infinity. The
// shift is arithmetic (defined for negative values since C++20).
template <int n>
constexpr std::int32_t Descale(std::int32_t x) {
    return (x + (std::int32_t{1} << (n - 1))) >> n;
}

// One 8-point pass over eight transforms at once: input k of transform i is
// in[8k + i], output k goes to out[8k + i]. Every statement works on the
// eight transforms side by side, so the compiler vectorises the loop (in
// the x86-64 baseline's SSE2 as in NEON), and each output is the same
// integer expression as in the one-transform form: int32 never overflows
// here, so the result does not depend on how the loop is scheduled. The
// even outputs 0 and 4 carry no constant, so the row pass scales them up by
// 2^kPass1Bits and the column pass removes those bits; the other outputs
// drop the constants' fraction bits as well.
template <bool kRowPass>
inline void Transform8(std::int32_t *out, const std::int32_t *in) {
    constexpr int kShift = kRowPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;

    for (int i = 0; i < 8; ++i) {
        const std::int32_t *d = in + i;
        std::int32_t *o = out + i;
        const std::int32_t tmp0 = d[0] + d[56];
        const std::int32_t tmp7 = d[0] - d[56];
        const std::int32_t tmp1 = d[8] + d[48];
        const std::int32_t tmp6 = d[8] - d[48];
        const std::int32_t tmp2 = d[16] + d[40];
        const std::int32_t tmp5 = d[16] - d[40];
        const std::int32_t tmp3 = d[24] + d[32];
        const std::int32_t tmp4 = d[24] - d[32];

        // Even part.
        const std::int32_t tmp10 = tmp0 + tmp3;
        const std::int32_t tmp13 = tmp0 - tmp3;
        const std::int32_t tmp11 = tmp1 + tmp2;
        const std::int32_t tmp12 = tmp1 - tmp2;

        if constexpr (kRowPass) {
            o[0] = (tmp10 + tmp11) * (1 << kPass1Bits);
            o[32] = (tmp10 - tmp11) * (1 << kPass1Bits);
        } else {
            o[0] = Descale<kPass1Bits>(tmp10 + tmp11);
            o[32] = Descale<kPass1Bits>(tmp10 - tmp11);
        }

        const std::int32_t e1 = (tmp12 + tmp13) * kFix0_541196100;
        o[16] = Descale<kShift>(e1 + tmp13 * kFix0_765366865);
        o[48] = Descale<kShift>(e1 - tmp12 * kFix1_847759065);

        // Odd part.
        std::int32_t z1 = tmp4 + tmp7;
        std::int32_t z2 = tmp5 + tmp6;
        std::int32_t z3 = tmp4 + tmp6;
        std::int32_t z4 = tmp5 + tmp7;
        const std::int32_t z5 = (z3 + z4) * kFix1_175875602;

        const std::int32_t p4 = tmp4 * kFix0_298631336;
        const std::int32_t p5 = tmp5 * kFix2_053119869;
        const std::int32_t p6 = tmp6 * kFix3_072711026;
        const std::int32_t p7 = tmp7 * kFix1_501321110;
        z1 *= -kFix0_899976223;
        z2 *= -kFix2_562915447;
        z3 *= -kFix1_961570560;
        z4 *= -kFix0_390180644;
        z3 += z5;
        z4 += z5;

        o[56] = Descale<kShift>(p4 + z1 + z3);
        o[40] = Descale<kShift>(p5 + z2 + z4);
        o[24] = Descale<kShift>(p6 + z2 + z3);
        o[8] = Descale<kShift>(p7 + z1 + z4);
    }
}

// out[8c + r] = in[8r + c].
inline void Transpose(std::int32_t *out, const std::int32_t *in) {
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            out[8 * c + r] = in[8 * r + c];
        }
    }
}

}  // namespace

void Jpeg_ForwardDct(std::int32_t coefficients[64], const std::uint8_t samples[64]) {
    // The row pass takes the rows as its eight transforms, so it reads the
    // samples transposed (level-shifted on the way) and leaves its results
    // transposed; one more transpose gives the column pass its inputs,
    // row k of the results holding input k of every column.
    alignas(32) std::int32_t a[64];
    alignas(32) std::int32_t b[64];
    for (int y = 0; y < 8; ++y) {
        for (int k = 0; k < 8; ++k) {
            a[8 * k + y] = static_cast<std::int32_t>(samples[8 * y + k]) - 128;
        }
    }
    Transform8<true>(b, a);  // b[8j + y]: output j of row y
    Transpose(a, b);         // a[8y + j]
    Transform8<false>(coefficients, a);
}
