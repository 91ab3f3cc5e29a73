#include "transform/quantize.h"

#include <cstdint>

#include "transform/quant_tables.h"

namespace {

// Coefficients are taken apart into a sign mask (all ones for a negative
// value) and a magnitude, and put back together with the same mask, so that
// the loops carry no branch on the sign. The unsigned arithmetic is defined
// for every input, even the most negative one.
std::uint32_t SignMask(std::int32_t a) {
    return static_cast<std::uint32_t>(a >> 31);
}

// The rounded magnitude t = |a| + d / 2.
std::uint32_t RoundedMagnitude(std::int32_t a, std::uint32_t d) {
    const std::uint32_t mask = SignMask(a);
    return ((static_cast<std::uint32_t>(a) ^ mask) - mask) + (d >> 1);
}

// The low 16 bits of q with the sign of a, negated modulo 2^16.
std::int16_t Signed16(std::uint32_t q, std::int32_t a) {
    const std::uint32_t mask = SignMask(a);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(((q ^ mask) - mask) & 0xFFFFU));
}

// The definition itself, for blocks beyond the reach of the multiplies
// (never one the forward DCT gives).
void QuantizeByDivision(const JpegQuantTable *table, const std::int32_t coefficients[64],
                        std::int16_t quantised[64]) {
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t d = table->divisors[i];
        quantised[i] = Signed16(RoundedMagnitude(coefficients[i], d) / d, coefficients[i]);
    }
}

}  // namespace

void Jpeg_Quantize(const JpegQuantTable *table, const std::int32_t coefficients[64],
                   std::int16_t quantised[64]) {
    // floor(t / d) as floor(floor(t * reciprocal / 2^16) * scale / 2^16),
    // the vector quantisers' two high multiplies: with t < 2^15 both
    // products fit in 32 bits. No branch per coefficient, so the compiler
    // vectorises the loop (four lanes in the x86-64 baseline's SSE2);
    // t >= 2^15 anywhere in the block sends the
    // whole block to the division instead.
    std::uint32_t all = 0;
    for (int i = 0; i < 64; ++i) {
        const std::int32_t a = coefficients[i];
        const std::uint32_t t = RoundedMagnitude(a, table->divisors[i]);
        all |= t;
        const std::uint32_t q = (((t * table->reciprocals[i]) >> 16) * table->scales[i]) >> 16;
        quantised[i] = Signed16(q, a);
    }
    if (all >= 1U << 15) QuantizeByDivision(table, coefficients, quantised);
}
