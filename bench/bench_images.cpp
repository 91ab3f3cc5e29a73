/*
 * Produces the pictures the encoders are timed on: it decodes a PNG, draws a synthetic page, and
 * derives grey, cropped and widened copies. Each result is a Raster with its bottom row first, so
 * code that counts from the top reaches row y as height - 1 - y. The page is drawn top-down on a
 * Canvas and flipped once at the end. Output buffers start as zeros, which gives the row padding a
 * fixed value. The page's drawing helpers share one generator, so its content depends on the order
 * and number of draws as well as on the seed.
 */
#include "bench_images.h"

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace rjbench {
namespace {

std::uint32_t StrideOf(std::uint32_t width, std::uint32_t bitsPerPixel) {
    // Rounds the row up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, rounded to 128,
    // so 16 bytes; at 8 bits they are 40 bits, rounded to 64, so 8 bytes.
    return ((width * bitsPerPixel + 31U) & ~31U) / 8U;
}

// Small deterministic generator: the page must be the same in every run so
// that figures from different runs compare.
class Lcg {
  public:
    explicit Lcg(std::uint32_t seed) : state_(seed) {}
    std::uint32_t Next() {
        state_ = state_ * 1664525U + 1013904223U;
        // With a power-of-two modulus the low bits of the state repeat quickly (the lowest just
        // alternates), so they are dropped; callers test single low bits of this result.
        return state_ >> 8;
    }
    // Gives 0 to n - 1; n must not be zero.
    std::uint32_t Below(std::uint32_t n) { return Next() % n; }

  private:
    std::uint32_t state_;
};

// Top-down canvas with BGR pixels, written into bottom-up rows at the end.
struct Canvas {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> bgr;  // top row first, 3 bytes per pixel, no padding

    Canvas(std::uint32_t w, std::uint32_t h)
        : width(w), height(h), bgr(std::size_t{w} * h * 3, 255) {}

    void Set(std::int64_t x, std::int64_t y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        // Clipping here lets the drawing code pass shapes that run over an edge. The coordinates
        // are signed so that positions left of or above the canvas arrive as negatives.
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        std::uint8_t *p =
            &bgr[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3];
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }
    // Covers x0 to x0 + w - 1 and y0 to y0 + h - 1; a zero or negative size draws nothing.
    void Fill(std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h, std::uint8_t b,
              std::uint8_t g, std::uint8_t r) {
        for (std::int64_t y = y0; y < y0 + h; ++y) {
            for (std::int64_t x = x0; x < x0 + w; ++x)
                Set(x, y, b, g, r);
        }
    }
};

Raster FromCanvas(const Canvas &canvas) {
    Raster out;
    out.width = canvas.width;
    out.height = canvas.height;
    out.bitsPerPixel = 24;
    out.stride = StrideOf(out.width, 24);
    out.pixels.assign(std::size_t{out.stride} * out.height, 0);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const std::uint8_t *src = &canvas.bgr[std::size_t{y} * canvas.width * 3];
        std::uint8_t *dst = &out.pixels[std::size_t{out.height - 1 - y} * out.stride];
        std::memcpy(dst, src, std::size_t{canvas.width} * 3);
    }
    return out;
}

// One line of "text": words of glyphs, each glyph a few vertical and
// horizontal strokes with antialiased-looking grey edges.
void DrawTextLine(Canvas &c, Lcg &rng, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                  std::int64_t glyphHeight) {
    std::int64_t x = x0;
    while (x < x1) {
        // 2 to 10 glyphs. The end of the line is checked only where a glyph starts, so the last
        // one may reach a little past x1.
        const std::int64_t word = 2 + rng.Below(9);
        for (std::int64_t g = 0; g < word && x < x1; ++g) {
            // At a glyph height of 28 this gives widths of 14 to 23 pixels, and the stroke below
            // comes to 2.
            const std::int64_t gw =
                glyphHeight / 2 + rng.Below(static_cast<std::uint32_t>(glyphHeight / 3 + 1));
            const std::int64_t stroke = std::max<std::int64_t>(2, glyphHeight / 10);
            // The five low bits switch strokes on independently; when none is set, just the grey
            // edge columns are drawn.
            const std::uint32_t shape = rng.Next();
            // Stems, bowls and bars, chosen by the bits of shape.
            if ((shape & 1U) != 0) c.Fill(x, y0, stroke, glyphHeight, 20, 20, 20);
            if ((shape & 2U) != 0) {
                c.Fill(x + gw - stroke, y0 + glyphHeight / 3, stroke, glyphHeight * 2 / 3, 20, 20,
                       20);
            }
            if ((shape & 4U) != 0) c.Fill(x, y0 + glyphHeight / 3, gw, stroke, 20, 20, 20);
            if ((shape & 8U) != 0) c.Fill(x, y0 + glyphHeight - stroke, gw, stroke, 20, 20, 20);
            if ((shape & 16U) != 0) {
                // A middle stem that rises above the line: at height 28 it starts 7 pixels above
                // y0 and is 35 tall, so it still ends at the glyph's foot.
                c.Fill(x + gw / 2 - stroke / 2, y0 - glyphHeight / 4, stroke, glyphHeight * 5 / 4,
                       20, 20, 20);
            }
            // Edge softening: a grey column either side, as a rasteriser leaves.
            c.Fill(x - 1, y0, 1, glyphHeight, 160, 160, 160);
            c.Fill(x + gw, y0, 1, glyphHeight, 200, 200, 200);
            x += gw + stroke + 2;
        }
        x += glyphHeight;  // word space
    }
}

// Later shapes paint over earlier ones, so the order below is part of the picture. The grid steps
// w / 10 and h / 8 must not be zero or their loops would not advance, and h must exceed 20 for the
// polyline's random range.
void DrawLineArt(Canvas &c, Lcg &rng, std::int64_t x0, std::int64_t y0, std::int64_t w,
                 std::int64_t h) {
    // Frame and grid of a chart.
    c.Fill(x0, y0, w, 4, 0, 0, 0);
    c.Fill(x0, y0 + h - 4, w, 4, 0, 0, 0);
    c.Fill(x0, y0, 4, h, 0, 0, 0);
    c.Fill(x0 + w - 4, y0, 4, h, 0, 0, 0);
    for (std::int64_t gx = x0 + w / 10; gx < x0 + w; gx += w / 10)
        c.Fill(gx, y0, 1, h, 180, 180, 180);
    for (std::int64_t gy = y0 + h / 8; gy < y0 + h; gy += h / 8)
        c.Fill(x0, gy, w, 1, 180, 180, 180);
    // Bars in a few flat colours.
    const std::uint8_t colours[4][3] = {{200, 80, 30}, {40, 160, 40}, {30, 60, 200}, {0, 170, 230}};
    for (int i = 0; i < 12; ++i) {
        // For h = 700 the bars are 116 to 581 pixels tall, so they stay inside the frame.
        const std::int64_t bh = h / 6 + rng.Below(static_cast<std::uint32_t>(h * 2 / 3));
        const std::uint8_t *col = colours[i % 4];
        c.Fill(x0 + 20 + i * (w - 40) / 12, y0 + h - 4 - bh, (w - 40) / 16, bh, col[0], col[1],
               col[2]);
    }
    // Circles and a diagonal polyline, two pixels thick.
    for (int k = 0; k < 3; ++k) {
        const std::int64_t cx = x0 + w / 4 + k * w / 4;
        const std::int64_t cy = y0 + h / 3;
        const std::int64_t r = h / 6 + k * 10;
        for (std::int64_t y = cy - r - 2; y <= cy + r + 2; ++y) {
            for (std::int64_t x = cx - r - 2; x <= cx + r + 2; ++x) {
                const std::int64_t d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                // Compares squared distances, which avoids a square root: a pixel is on the ring
                // when it lies within one pixel of radius r.
                if (d >= (r - 1) * (r - 1) && d <= (r + 1) * (r + 1)) c.Set(x, y, 0, 0, 160);
            }
        }
    }
    std::int64_t px = x0;
    std::int64_t py = y0 + h / 2;
    for (int seg = 0; seg < 20; ++seg) {
        const std::int64_t nx = px + w / 20;
        const std::int64_t ny = y0 + 10 + rng.Below(static_cast<std::uint32_t>(h - 20));
        // Stamps 401 overlapping 2 x 2 dots along the segment. At h = 700 a segment climbs at most
        // 679 pixels, under 2 per step, so no gap opens; a much taller chart would need more
        // steps.
        for (std::int64_t s = 0; s <= 400; ++s) {
            const std::int64_t x = px + (nx - px) * s / 400;
            const std::int64_t y = py + (ny - py) * s / 400;
            c.Fill(x, y, 2, 2, 0, 0, 0);
        }
        px = nx;
        py = ny;
    }
}

}  // namespace

Raster LoadPngAsBgr(const std::string &path) {
    png_image image;
    // libpng's simplified reader needs the structure cleared and its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        throw std::runtime_error("cannot read " + path + ": " + image.message);
    }
    // Must be set after the header is read and before PNG_IMAGE_SIZE, which computes the buffer
    // size from the format.
    image.format = PNG_FORMAT_BGR;
    std::vector<std::uint8_t> topDown(PNG_IMAGE_SIZE(image));
    // Row stride 0 means tightly packed rows, top first. With no background given, libpng
    // composites any transparency onto the buffer, which is zeroed and so black.
    if (png_image_finish_read(&image, nullptr, topDown.data(), 0, nullptr) == 0) {
        throw std::runtime_error("cannot decode " + path + ": " + image.message);
    }
    Raster out;
    out.width = image.width;
    out.height = image.height;
    out.bitsPerPixel = 24;
    out.stride = StrideOf(out.width, 24);
    out.pixels.assign(std::size_t{out.stride} * out.height, 0);
    const std::size_t rowBytes = std::size_t{out.width} * 3;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        std::memcpy(&out.pixels[std::size_t{out.height - 1 - y} * out.stride],
                    &topDown[y * rowBytes], rowBytes);
    }
    return out;
}

Raster MakeA4Page(const Raster &photo) {
    constexpr std::uint32_t kWidth = 2480;   // 210 mm at 300 dpi
    constexpr std::uint32_t kHeight = 3508;  // 297 mm at 300 dpi
    constexpr std::int64_t kMargin = 236;    // 20 mm
    Canvas c(kWidth, kHeight);
    // A single generator runs through the whole page: one extra or missing draw changes everything
    // drawn after it.
    Lcg rng(20240601U);

    const std::int64_t textWidth = kWidth - 2 * kMargin;
    std::int64_t y = kMargin;
    // Heading in large type, then body text in 10 pt (about 42 px a line).
    DrawTextLine(c, rng, kMargin, y, kMargin + textWidth * 2 / 3, 70);
    y += 140;
    auto paragraph = [&](int lines) {
        for (int i = 0; i < lines; ++i) {
            // The last line of a paragraph stops at half the text width.
            const std::int64_t end = i + 1 == lines ? kMargin + textWidth / 2 : kMargin + textWidth;
            DrawTextLine(c, rng, kMargin, y, end, 28);
            y += 44;
        }
        y += 30;
    };
    paragraph(9);
    paragraph(7);

    // Photo region: the middle of the photograph, 1400 x 930, with a caption
    // column of text beside it.
    const std::int64_t photoW = std::min<std::int64_t>(1400, photo.width);
    const std::int64_t photoH = std::min<std::int64_t>(930, photo.height);
    const std::int64_t sx = (photo.width - photoW) / 2;
    const std::int64_t sy = (photo.height - photoH) / 2;
    for (std::int64_t py = 0; py < photoH; ++py) {
        // Photo rows are stored bottom-up; sy counts from the top.
        const std::uint8_t *row =
            &photo.pixels[std::size_t(photo.height - 1 - (sy + py)) * photo.stride];
        for (std::int64_t px = 0; px < photoW; ++px) {
            // Three bytes per pixel, so the photograph must be a 24-bit raster.
            const std::uint8_t *p = row + (sx + px) * 3;
            c.Set(kMargin + px, y + py, p[0], p[1], p[2]);
        }
    }
    // For a 930-pixel photograph this makes 22 lines; the last starts 924 down and ends 22 pixels
    // below the picture, within the 60-pixel gap added next.
    for (std::int64_t cy = y; cy < y + photoH; cy += 44) {
        DrawTextLine(c, rng, kMargin + photoW + 40, cy, kMargin + textWidth, 28);
    }
    y += photoH + 60;

    paragraph(6);
    DrawLineArt(c, rng, kMargin, y, textWidth, 700);
    y += 760;
    // The condition leaves room for at least one line, so each pass advances y. With a full-size
    // photograph y is 3184 here, 88 above the bottom margin, giving one paragraph of two lines.
    while (y + 44 < static_cast<std::int64_t>(kHeight) - kMargin)
        paragraph(std::min<int>(5, static_cast<int>((kHeight - kMargin - y) / 44)));
    return FromCanvas(c);
}

Raster ToGrey(const Raster &bgr) {
    Raster out;
    out.width = bgr.width;
    out.height = bgr.height;
    out.bitsPerPixel = 8;
    out.stride = StrideOf(out.width, 8);
    out.pixels.assign(std::size_t{out.stride} * out.height, 0);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const std::uint8_t *src = &bgr.pixels[std::size_t{y} * bgr.stride];
        std::uint8_t *dst = &out.pixels[std::size_t{y} * out.stride];
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const std::uint8_t *p = src + x * 3;
            // The weights add up to 256 and 128 rounds to nearest, so white stays 255 and the sum
            // cannot exceed a byte after the shift. p[2] is red: pure red gives 19763 >> 8 = 77.
            dst[x] = static_cast<std::uint8_t>((77 * p[2] + 150 * p[1] + 29 * p[0] + 128) >> 8);
        }
    }
    return out;
}

Raster Crop(const Raster &bgr, std::uint32_t x, std::uint32_t y, std::uint32_t width,
            std::uint32_t height) {
    if (bgr.bitsPerPixel != 24 || x + width > bgr.width || y + height > bgr.height)
        throw std::runtime_error("crop outside the picture");
    Raster out;
    out.width = width;
    out.height = height;
    out.bitsPerPixel = 24;
    out.stride = StrideOf(width, 24);
    out.pixels.assign(std::size_t{out.stride} * height, 0);
    // Image row r is stored row height - 1 - r in both pictures.
    for (std::uint32_t r = 0; r < height; ++r) {
        // For a 16-row crop at y = 700 of a 1512-row picture, r = 0 reads stored row 811 and
        // writes stored row 15.
        const std::uint8_t *from =
            &bgr.pixels[std::size_t{bgr.height - 1 - (y + r)} * bgr.stride + std::size_t{x} * 3];
        std::memcpy(&out.pixels[std::size_t{height - 1 - r} * out.stride], from,
                    std::size_t{width} * 3);
    }
    return out;
}

Raster DoubleWidth(const Raster &bgr) {
    if (bgr.bitsPerPixel != 24) throw std::runtime_error("a 24-bit picture is needed");
    Raster out;
    out.width = 2 * bgr.width;
    out.height = bgr.height;
    out.bitsPerPixel = 24;
    out.stride = StrideOf(out.width, 24);
    out.pixels.assign(std::size_t{out.stride} * out.height, 0);
    for (std::uint32_t r = 0; r < bgr.height; ++r) {
        const std::uint8_t *from = &bgr.pixels[std::size_t{r} * bgr.stride];
        std::uint8_t *to = &out.pixels[std::size_t{r} * out.stride];
        for (std::uint32_t x = 0; x < bgr.width; ++x) {
            // Pixel x lands in columns 2x and 2x + 1: x = 3 fills bytes 18 to 23. Rows keep their
            // stored order, so no flip is needed.
            for (int copy = 0; copy < 2; ++copy)
                std::memcpy(to + (2 * std::size_t{x} + copy) * 3, from + std::size_t{x} * 3, 3);
        }
    }
    return out;
}

}  // namespace rjbench
