// RGB to YCbCr, the JFIF equations in fixed point with eight fractional bits.
//
// This is the one definition of the conversion: the colour readers use it
// for every pixel, and faster variants are checked against it.
#pragma once

#include <cstdint>

struct JpegRgb {
    std::int32_t r;
    std::int32_t g;
    std::int32_t b;
};

struct JpegYcc {
    std::uint8_t y;
    std::uint8_t cb;
    std::uint8_t cr;
};

inline std::uint8_t Jpeg_ClampSample(std::int32_t v) {
    if (v < 0) return 0;
    if (v > 255) return 255;
    return static_cast<std::uint8_t>(v);
}

// Channels are 0-255. The shifts are arithmetic (C++20 defines >> of a
// negative value as rounding towards minus infinity), so -42 >> 8 is -1: a
// faint green such as (0, 2, 0) gives Cb and Cr of 127, not 128. Y cannot
// leave 0-255 because its weights add up to 256; Cb and Cr reach 256 for pure
// blue and pure red respectively, which the clamp turns into 255.
inline JpegYcc Jpeg_ConvertRgbToYcc(JpegRgb c) {
    const std::int32_t y = (77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8;
    const std::int32_t cb = ((-43 * c.r - 85 * c.g + 128 * c.b + 128) >> 8) + 128;
    const std::int32_t cr = ((128 * c.r - 107 * c.g - 21 * c.b + 128) >> 8) + 128;
    return JpegYcc{Jpeg_ClampSample(y), Jpeg_ClampSample(cb), Jpeg_ClampSample(cr)};
}
