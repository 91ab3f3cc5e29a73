#include "transform/quantize.h"

#include <cstdint>

#include "transform/quant_tables.h"

void Jpeg_Quantize(const JpegQuantTable *table, const std::int32_t coefficients[64],
                   std::int16_t quantised[64]) {
    for (int i = 0; i < 64; ++i) {
        const std::int32_t a = coefficients[i];
        const std::uint32_t d = table->divisors[i];
        // Work on the magnitude so that both signs round the same way. The
        // unsigned negation is defined for every input, even the most
        // negative one.
        const bool negative = a < 0;
        const std::uint32_t magnitude =
            negative ? 0U - static_cast<std::uint32_t>(a) : static_cast<std::uint32_t>(a);
        const std::uint32_t t = magnitude + (d >> 1);
        std::uint32_t q = 0;
        if (t >= d) {
            q = t / d;
        }
        // Low 16 bits, negated modulo 2^16 for negative coefficients.
        const std::uint32_t stored = negative ? 0U - q : q;
        quantised[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(stored & 0xFFFFU));
    }
}
