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
// in[kStep k + kNext i], and output k goes to the same place of out. The
// row pass (kStep 1, kNext 8) and the column pass (8, 1) thus both work on
// the block in natural order, with no transposes. The loop over the
// transforms has no dependences between iterations, so the compiler may
// vectorise it (the column pass's contiguous lanes in the x86-64 baseline's
// SSE2 as in NEON); each output is the same integer expression whatever the
// schedule, since int32 never overflows here. The even outputs 0 and 4
// carry no constant, so the row pass scales them up by 2^kPass1Bits and the
// column pass removes those bits; the other outputs drop the constants'
// fraction bits as well.
template <bool kRowPass, int kStep, int kNext>
inline void Transform8(std::int32_t *out, const std::int32_t *in) {
    constexpr int kShift = kRowPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;

    for (int i = 0; i < 8; ++i) {
        const std::int32_t *d = in + kNext * i;
        std::int32_t *o = out + kNext * i;
        const std::int32_t tmp0 = d[0 * kStep] + d[7 * kStep];
        const std::int32_t tmp7 = d[0 * kStep] - d[7 * kStep];
        const std::int32_t tmp1 = d[1 * kStep] + d[6 * kStep];
        const std::int32_t tmp6 = d[1 * kStep] - d[6 * kStep];
        const std::int32_t tmp2 = d[2 * kStep] + d[5 * kStep];
        const std::int32_t tmp5 = d[2 * kStep] - d[5 * kStep];
        const std::int32_t tmp3 = d[3 * kStep] + d[4 * kStep];
        const std::int32_t tmp4 = d[3 * kStep] - d[4 * kStep];

        // Even part.
        const std::int32_t tmp10 = tmp0 + tmp3;
        const std::int32_t tmp13 = tmp0 - tmp3;
        const std::int32_t tmp11 = tmp1 + tmp2;
        const std::int32_t tmp12 = tmp1 - tmp2;

        if constexpr (kRowPass) {
            o[0 * kStep] = (tmp10 + tmp11) * (1 << kPass1Bits);
            o[4 * kStep] = (tmp10 - tmp11) * (1 << kPass1Bits);
        } else {
            o[0 * kStep] = Descale<kPass1Bits>(tmp10 + tmp11);
            o[4 * kStep] = Descale<kPass1Bits>(tmp10 - tmp11);
        }

        const std::int32_t e1 = (tmp12 + tmp13) * kFix0_541196100;
        o[2 * kStep] = Descale<kShift>(e1 + tmp13 * kFix0_765366865);
        o[6 * kStep] = Descale<kShift>(e1 - tmp12 * kFix1_847759065);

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

        o[7 * kStep] = Descale<kShift>(p4 + z1 + z3);
        o[5 * kStep] = Descale<kShift>(p5 + z2 + z4);
        o[3 * kStep] = Descale<kShift>(p6 + z2 + z3);
        o[1 * kStep] = Descale<kShift>(p7 + z1 + z4);
    }
}

}  // namespace

void Jpeg_ForwardDct(std::int32_t coefficients[64], const std::uint8_t samples[64]) {
    // The samples level-shifted, then rows, then columns.
    alignas(32) std::int32_t a[64];
    alignas(32) std::int32_t b[64];
    for (int i = 0; i < 64; ++i) {
        a[i] = static_cast<std::int32_t>(samples[i]) - 128;
    }
    Transform8<true, 1, 8>(b, a);
    Transform8<false, 8, 1>(coefficients, b);
}
