// Test pictures, source rasters in the library's input layout, and the
// library's own YCbCr planes computed independently of the library, so that
// tests can feed a reference encoder exactly the samples the library codes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "rasterjpeg.h"

namespace rjtest {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

// A picture: the colour of pixel (x, y), y counted from the top row.
using Picture = std::function<Rgb(std::uint32_t x, std::uint32_t y)>;

// Gradients across the whole image plus gentle sinusoids with periods of a
// few dozen pixels: what photographs mostly look like to a DCT.
Picture SmoothPicture(std::uint32_t width, std::uint32_t height);

// Independent uniform bytes per channel: the worst case for the coder, with
// large AC coefficients and many 0xFF bytes to stuff.
Picture NoisyPicture(std::uint32_t seed);

// Vertical bars, 5 pixels wide, of black, the primaries, the secondaries and
// white: hard edges and the saturated colours whose Cb or Cr must be clamped.
Picture BarsPicture();

// A single colour everywhere.
Picture FlatPicture(Rgb colour);

// Bytes per source row: the row's bits rounded up to a multiple of 32.
std::uint32_t RowStride(std::uint32_t width, std::uint16_t bitsPerPixel);

// The fewest source bytes that hold the image: the top row (stored last)
// needs no alignment bytes after it.
std::uint32_t MinimumSourceSize(std::uint32_t width, std::uint32_t height,
                                std::uint16_t bitsPerPixel);

// A source raster in the layout Jpeg_EncodeStart reads: rows bottom-up,
// each padded to four bytes, the buffer exactly MinimumSourceSize long.
struct SourceImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bitsPerPixel = 0;
    std::uint8_t colorOrder = 0;  // JPEG_COLOR_RGB or JPEG_COLOR_BGR
    std::uint32_t stride = 0;
    std::vector<std::uint8_t> bytes;
};

// A parameter block over the whole source (srcSize = its bytes) at the
// given sampling and quality, with no output buffer.
JpegEncodeParam ParamFor(const SourceImage &src, std::uint8_t subsampling, std::uint8_t quality);

// Builds the raster of a picture. 8 bits per pixel stores the picture's
// luma (the library's Y of its colour); 16 bits keeps the top five bits of
// each channel. Bytes the library must ignore (row padding, the fourth byte
// of 32-bit pixels, bit 15 of 16-bit pixels) are filled with junk so that a
// reader that looks at them gives itself away.
SourceImage MakeSource(std::uint32_t width, std::uint32_t height, std::uint16_t bitsPerPixel,
                       std::uint8_t colorOrder, const Picture &picture);

// The colours the library actually sees in a source, top row first:
// 5-bit channels come back as v * 8; a grey level g as (g, g, g).
std::vector<Rgb> SourceColours(const SourceImage &source);

struct Ycc {
    std::uint8_t y = 0;
    std::uint8_t cb = 0;
    std::uint8_t cr = 0;
};

// The library's fixed-point JFIF conversion (eight fraction bits, arithmetic
// shifts, clamped to 0..255).
Ycc RgbToYcc(Rgb rgb);

// One component's samples, row-major, pitch = width.
struct Plane {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> samples;

    std::uint8_t At(std::uint32_t x, std::uint32_t y) const { return samples[y * width + x]; }
    const std::uint8_t *Row(std::uint32_t y) const { return samples.data() + y * width; }
};

// The component planes the library codes for a source: the image padded on
// the right and at the bottom to whole MCUs by repeating the last column and
// row, converted to YCbCr, with the chroma reduced by truncated means
// (2 x 2 for 4:2:0, horizontal pairs for 4:2:2). Grey sources give the
// luminance plane only, padded to whole 8 x 8 blocks.
struct CodedPlanes {
    int components = 0;  // 1 or 3
    std::uint32_t mcuWidth = 0;
    std::uint32_t mcuHeight = 0;
    Plane y;
    Plane cb;
    Plane cr;
};

CodedPlanes LibraryPlanes(const SourceImage &source, std::uint8_t subsampling);

// Peak signal-to-noise ratio in dB of two equally long sample sequences;
// a large finite value (200) when they are equal.
double Psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace rjtest
