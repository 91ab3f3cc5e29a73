// The quantiser: coefficients divided by the table's divisors, rounded half
// away from zero.
#pragma once

#include <cstdint>

struct JpegQuantTable;

// Divides each of the 64 coefficients (natural order) by the divisor at the
// same index and stores the low 16 bits of the rounded quotient. Magnitudes
// that round below one divisor give 0 without a division, which is the
// common case for the high frequencies.
void Jpeg_Quantize(const JpegQuantTable *table, const std::int32_t coefficients[64],
                   std::int16_t quantised[64]);
