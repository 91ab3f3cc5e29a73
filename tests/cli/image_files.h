// Image files for the command's tests, written byte by byte so that every
// header field can be set to anything, and the pictures they hold.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tool_test_support.h"

namespace rjtooltest {

// A Windows DIB. rows are each row's pixel bytes without padding, top row
// first; the writer stores them bottom-up (height > 0) or top-down
// (height < 0) and pads them to four bytes.
struct BmpLayout {
    std::uint32_t headerSize = 40;  // 12, 40, 52, 56, 108 or 124
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitsPerPixel = 24;
    std::uint32_t compression = 0;                   // 0 BI_RGB, 3 BI_BITFIELDS
    std::array<std::uint32_t, 3> masks = {0, 0, 0};  // red, green, blue
    std::vector<Rgb> palette;
    std::uint32_t colorsUsed = 0;
    std::vector<Bytes> rows;
};
Bytes MakeBmp(const BmpLayout &layout);

// Offsets of header fields, for tests that damage them.
inline constexpr std::size_t kBmpPixelOffset = 10;
inline constexpr std::size_t kBmpHeaderSize = 14;
inline constexpr std::size_t kBmpWidth = 18;
inline constexpr std::size_t kBmpHeight = 22;
inline constexpr std::size_t kBmpBitsPerPixel = 28;
inline constexpr std::size_t kBmpCompression = 30;
inline constexpr std::size_t kBmpColorsUsed = 46;

void Poke16(Bytes &file, std::size_t offset, std::uint32_t value);
void Poke32(Bytes &file, std::size_t offset, std::uint32_t value);

// Colourful pixels with every channel value distinct enough that a swapped
// channel, a wrong row order or a lost column shows.
Picture ColourPicture(std::uint32_t width, std::uint32_t height);
Picture GreyPicture(std::uint32_t width, std::uint32_t height);

// Binary PGM/PPM with the given header text ("P6\n# c\n3 2\n255\n").
Bytes MakePnm(const std::string &header, const Bytes &samples);

// The PNG with its IHDR width and height replaced and its CRC fixed.
Bytes WithPngSize(Bytes png, std::uint32_t width, std::uint32_t height);

}  // namespace rjtooltest
