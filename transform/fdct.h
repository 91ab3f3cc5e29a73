// Integer forward DCT (Loeffler-Ligtenberg-Moschytz, 13-bit constants).
#pragma once

#include <cstdint>

// Transforms one 8x8 block of samples (row-major, level-shifted by 128 as
// they are read) into 64 coefficients in natural order, 8 times the
// orthonormal 2-D DCT-II within rounding. Rows are transformed first, keeping
// two extra fraction bits, then columns. The result is bit-identical to the
// classic accurate integer DCT of the IJG codec, which the quantiser's
// divisors (8 x table entry) are scaled for.
void Jpeg_ForwardDct(std::int32_t coefficients[64], const std::uint8_t samples[64]);
