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

// One 8-point pass. In[k] is read at in[k * inStride], out[k] is written at
// out[k * outStride]. The even outputs 0 and 4 carry no constant, so the row
// pass scales them up by 2^kPass1Bits and the column pass removes those
// bits; the other outputs drop the constants' fraction bits as well.
template <bool kRowPass>
inline void Transform8(std::int32_t *out, int outStride, const std::int32_t d[8]) {
    constexpr int kShift = kRowPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;

    const std::int32_t tmp0 = d[0] + d[7];
    const std::int32_t tmp7 = d[0] - d[7];
    const std::int32_t tmp1 = d[1] + d[6];
    const std::int32_t tmp6 = d[1] - d[6];
    const std::int32_t tmp2 = d[2] + d[5];
    const std::int32_t tmp5 = d[2] - d[5];
    const std::int32_t tmp3 = d[3] + d[4];
    const std::int32_t tmp4 = d[3] - d[4];

    // Even part.
    const std::int32_t tmp10 = tmp0 + tmp3;
    const std::int32_t tmp13 = tmp0 - tmp3;
    const std::int32_t tmp11 = tmp1 + tmp2;
    const std::int32_t tmp12 = tmp1 - tmp2;

    if constexpr (kRowPass) {
        out[0] = (tmp10 + tmp11) * (1 << kPass1Bits);
        out[4 * outStride] = (tmp10 - tmp11) * (1 << kPass1Bits);
    } else {
        out[0] = Descale<kPass1Bits>(tmp10 + tmp11);
        out[4 * outStride] = Descale<kPass1Bits>(tmp10 - tmp11);
    }

    const std::int32_t e1 = (tmp12 + tmp13) * kFix0_541196100;
    out[2 * outStride] = Descale<kShift>(e1 + tmp13 * kFix0_765366865);
    out[6 * outStride] = Descale<kShift>(e1 - tmp12 * kFix1_847759065);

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

    out[7 * outStride] = Descale<kShift>(p4 + z1 + z3);
    out[5 * outStride] = Descale<kShift>(p5 + z2 + z4);
    out[3 * outStride] = Descale<kShift>(p6 + z2 + z3);
    out[1 * outStride] = Descale<kShift>(p7 + z1 + z4);
}

}  // namespace

void Jpeg_ForwardDct(std::int32_t coefficients[64], const std::uint8_t samples[64]) {
    std::int32_t rows[64];
    std::int32_t d[8];

    // Rows, with the level shift applied as each sample is read.
    for (int y = 0; y < 8; ++y) {
        const std::uint8_t *row = samples + 8 * y;
        for (int k = 0; k < 8; ++k) {
            d[k] = static_cast<std::int32_t>(row[k]) - 128;
        }
        Transform8<true>(rows + 8 * y, 1, d);
    }

    // Columns.
    for (int x = 0; x < 8; ++x) {
        for (int k = 0; k < 8; ++k) {
            d[k] = rows[8 * k + x];
        }
        Transform8<false>(coefficients + x, 8, d);
    }
}
