// The quantiser: coefficients divided by the table's divisors, rounded half
// away from zero.
#pragma once

#include <cstdint>

struct JpegQuantTable;

// Divides each of the 64 coefficients (natural order) by the divisor at the
// same index and stores the low 16 bits of the rounded quotient. The
// divisors must lie in 8..2040 and the table must have been prepared by
// Jpeg_PrepareQuantTable: the division is the two multiplies of the vector
// quantisers, whose exactness for every rounded magnitude below 2^15 is
// argued there, and that covers every coefficient the forward DCT gives.
// A block with a larger magnitude is divided outright, so the rule holds for
// every input.
void Jpeg_Quantize(const JpegQuantTable *table, const std::int32_t coefficients[64],
                   std::int16_t quantised[64]);
