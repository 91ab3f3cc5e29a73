// Integer forward DCT (Loeffler-Ligtenberg-Moschytz, 13-bit constants).
#pragma once

#include <cstdint>

// 64 samples (row-major, level-shifted here) to 64 coefficients scaled by 8.
void Jpeg_ForwardDct(std::int32_t coefficients[64], const std::uint8_t samples[64]);
