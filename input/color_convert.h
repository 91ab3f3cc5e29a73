// RGB to YCbCr, the JFIF equations in fixed point with eight fractional bits.
//
// This is the one definition of the conversion, in two arithmetic forms that
// give the same bytes for every colour (the tests check all of them): the
// plain readers use whichever suits their pixel loop, and the vector
// readers are checked against them.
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

// Channels are 0-255. The shifts are arithmetic (C++20 defines >> of a
// negative value as rounding towards minus infinity), so -42 >> 8 is -1: a
// faint green such as (0, 2, 0) gives Cb and Cr of 127, not 128. Y cannot
// leave 0-255 because its weights add up to 256; pure blue's Cb and pure
// red's Cr reach 256, which the clamp turns into 255:
//
//   Y  = (77 R + 150 G + 29 B + 128) >> 8
//   Cb = min(255, ((-43 R - 85 G + 128 B + 128) >> 8) + 128)
//   Cr = min(255, ((128 R - 107 G - 21 B + 128) >> 8) + 128)
//
// Computed as three multiply-adds on one 64-bit word that holds the three
// sums in fields of 21 bits. Adding 128 after the shift is adding 32768
// before it, so Cb's field is F = 32896 - 43 R - 85 G + 128 B and Cb =
// min(255, F >> 8), likewise Cr's; Y's field is its sum itself. Each field
// lies in 0 .. 65536 for every colour (Cb's and Cr's are smallest, 256, at
// full red and green, largest at pure blue or red), so the word is exactly
// F_Y + F_Cb 2^21 + F_Cr 2^42, below 2^59, whatever the signs of the
// weights: the arithmetic modulo 2^64 cannot differ from the integer sum,
// and no field spills into the next. Cb and Cr need no lower clamp: the
// smallest is 256 >> 8 = 1.
inline JpegYcc Jpeg_ConvertRgbToYcc(JpegRgb c) {
    constexpr auto kWeights = [](std::int64_t y, std::int64_t cb, std::int64_t cr) {
        return static_cast<std::uint64_t>(y + cb * (std::int64_t{1} << 21) +
                                          cr * (std::int64_t{1} << 42));
    };
    constexpr std::uint64_t kRed = kWeights(77, -43, 128);
    constexpr std::uint64_t kGreen = kWeights(150, -85, -107);
    constexpr std::uint64_t kBlue = kWeights(29, 128, -21);
    constexpr std::uint64_t kBias = kWeights(128, 32896, 32896);
    const std::uint64_t word = static_cast<std::uint64_t>(c.r) * kRed +
                               static_cast<std::uint64_t>(c.g) * kGreen +
                               static_cast<std::uint64_t>(c.b) * kBlue + kBias;
    const auto chroma = [](std::uint64_t v) {
        const auto s = static_cast<std::uint32_t>(v & 0x1FFU);  // 1 .. 256
        return static_cast<std::uint8_t>(s - (s >> 8));         // 256 -> 255
    };
    return JpegYcc{static_cast<std::uint8_t>(word >> 8), chroma(word >> 29), chroma(word >> 50)};
}

// The same conversion in 32-bit arithmetic: Cb's and Cr's fields F above
// computed on their own, each clamped by F - (F >> 8) on its 1 .. 256 after
// the shift. No branch and no 64-bit product, so a loop over pixels whose
// unpacking vectorises (the 16-bit words) vectorises with it.
inline JpegYcc Jpeg_ConvertRgbToYcc32(JpegRgb c) {
    const auto y = static_cast<std::uint32_t>(77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8;
    const auto cb = static_cast<std::uint32_t>(32896 - 43 * c.r - 85 * c.g + 128 * c.b) >> 8;
    const auto cr = static_cast<std::uint32_t>(32896 + 128 * c.r - 107 * c.g - 21 * c.b) >> 8;
    return JpegYcc{static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(cb - (cb >> 8)),
                   static_cast<std::uint8_t>(cr - (cr >> 8))};
}
