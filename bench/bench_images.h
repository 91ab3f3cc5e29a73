// The benchmark's pictures, as a printer driver hands them over: rows stored
// bottom row first, each padded to four bytes, blue-green-red (or 8-bit grey).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rjbench {

struct Raster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitsPerPixel = 0;  // 24 (BGR) or 8 (grey)
    std::uint32_t stride = 0;        // bytes per stored row, a multiple of 4
    std::vector<std::uint8_t> pixels;
};

// A photograph from a PNG file (libpng), as 24-bit BGR. Throws on failure.
Raster LoadPngAsBgr(const std::string &path);

// A synthetic A4 page at 300 dpi (2480 x 3508): paragraphs of text-like
// glyph strokes, line art (rules, boxes, circles, diagonals) and a photo
// region cut from the photograph, on white paper. Deterministic.
Raster MakeA4Page(const Raster &photo);

// The same picture as 8-bit grey, each pixel through the library's own
// luminance weights so both codecs see one grey image.
Raster ToGrey(const Raster &bgr);

// The width x height window of a 24-bit picture whose top-left pixel is
// (x, y), counted from the top. Throws when the window leaves the picture.
Raster Crop(const Raster &bgr, std::uint32_t x, std::uint32_t y, std::uint32_t width,
            std::uint32_t height);

// The same 24-bit picture twice as wide, every pixel doubled across.
Raster DoubleWidth(const Raster &bgr);

}  // namespace rjbench
