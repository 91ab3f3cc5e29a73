// The quantiser: coefficients divided by the table's divisors, rounded half
// away from zero.
#pragma once

#include <cstdint>

struct JpegQuantTable;

void Jpeg_Quantize(const JpegQuantTable *table, const std::int32_t coefficients[64],
                   std::int16_t quantised[64]);
