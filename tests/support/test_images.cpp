/*
 * Supplies synthetic pictures, packs them into bottom-up source rasters, and works out from those
 * rasters the component planes a JPEG coder would be fed. The pictures are closures that compute a
 * colour from the coordinates alone, so pixels may be asked for in any order. MakeSource samples a
 * picture into bytes, SourceColours reads those bytes back, and LibraryPlanes pads, converts and
 * reduces the colours read back, so precision lost in the raster is also lost in the planes.
 * RowStride and MinimumSourceSize fix the layout that the writer and the reader share. Psnr then
 * scores how close two sample sequences are.
 */
#include "test_images.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "rasterjpeg.h"

namespace rjtest {
namespace {

// Rounds before clamping, with halves going away from zero: 254.5 gives 255 and -0.4 gives 0. The
// bounds are long because std::clamp needs one common type and std::lround returns long.
std::uint8_t ClampToByte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

std::uint8_t ClampToByte(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// A small integer hash (the finaliser of MurmurHash3): deterministic noise
// without a generator whose state depends on the visiting order.
std::uint32_t Mix(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// The sum wraps modulo 2^32. Mix maps 0 to 0, so the added constant keeps the pair (0, 0) from
// yielding plain zero, which would be useless as junk.
std::uint32_t Junk(std::uint32_t a, std::uint32_t b) {
    return Mix(a * 0x9E3779B9u + b + 0x7F4A7C15u);
}

}  // namespace

Picture SmoothPicture(std::uint32_t width, std::uint32_t height) {
    // Dividing by width - 1 makes the last column reach exactly 1.0. A one-pixel side uses 1.0
    // instead, which avoids 0 / 0 and leaves the gradient at its start.
    const double w = width > 1 ? static_cast<double>(width - 1) : 1.0;
    const double h = height > 1 ? static_cast<double>(height - 1) : 1.0;
    return [w, h](std::uint32_t x, std::uint32_t y) {
        const double fx = static_cast<double>(x) / w;
        const double fy = static_cast<double>(y) / h;
        const double px = static_cast<double>(x);
        const double py = static_cast<double>(y);
        constexpr double kTau = 2.0 * std::numbers::pi;
        Rgb c;
        // The ranges leave headroom, so the clamp never flattens the waves inside the image: red
        // stays within 22..218, green within 28..212 and blue within 44..226.
        c.r = ClampToByte(40.0 + 160.0 * fx + 18.0 * std::sin(kTau * (px / 41.0 + py / 67.0)));
        c.g = ClampToByte(50.0 + 140.0 * fy + 22.0 * std::sin(kTau * (px / 53.0 - py / 37.0)));
        c.b = ClampToByte(210.0 - 80.0 * fx - 70.0 * fy + 16.0 * std::cos(kTau * (px + py) / 47.0));
        return c;
    };
}

Picture NoisyPicture(std::uint32_t seed) {
    return [seed](std::uint32_t x, std::uint32_t y) {
        // Hashing x before y is folded in keeps the two coordinates from cancelling each other, as
        // they could in a single xor. The three channels then take separate bytes of one hash.
        const std::uint32_t v = Mix(Mix(seed ^ (x * 0x27D4EB2Du)) ^ (y * 0x165667B1u));
        Rgb c;
        c.r = static_cast<std::uint8_t>(v);
        c.g = static_cast<std::uint8_t>(v >> 8);
        c.b = static_cast<std::uint8_t>(v >> 16);
        return c;
    };
}

Picture BarsPicture() {
    return [](std::uint32_t x, std::uint32_t) {
        // Bits 0, 1 and 2 of the bar number switch red, green and blue. For x = 17 the bar is 3,
        // so red and green are on and the pixel is yellow; the sequence repeats every 40 pixels.
        const std::uint32_t bar = (x / 5) % 8;
        Rgb c;
        c.r = (bar & 1u) != 0 ? 255 : 0;
        c.g = (bar & 2u) != 0 ? 255 : 0;
        c.b = (bar & 4u) != 0 ? 255 : 0;
        return c;
    };
}

Picture FlatPicture(Rgb colour) {
    return [colour](std::uint32_t, std::uint32_t) { return colour; };
}

std::uint32_t RowStride(std::uint32_t width, std::uint16_t bitsPerPixel) {
    // At 35 pixels of 24 bits, (840 + 31) / 32 = 27 words, so the stride is 108 bytes: 105 of
    // pixels and 3 of padding. The product is 32-bit and must not wrap.
    return ((width * bitsPerPixel + 31u) / 32u) * 4u;
}

std::uint32_t MinimumSourceSize(std::uint32_t width, std::uint32_t height,
                                std::uint16_t bitsPerPixel) {
    // Needs height >= 1, since the subtraction is unsigned. For 35 x 70 at 24 bits it gives 69 *
    // 108 + 105 = 7557 bytes.
    return (height - 1u) * RowStride(width, bitsPerPixel) + width * (bitsPerPixel / 8u);
}

Ycc RgbToYcc(Rgb rgb) {
    const int r = rgb.r;
    const int g = rgb.g;
    const int b = rgb.b;
    // >> on a negative int is an arithmetic shift (C++20): it rounds toward
    // minus infinity, which is what the library does.
    Ycc out;
    // The weights add up to 256, so a grey level maps to itself; adding 128 before the shift
    // rounds to nearest.
    out.y = ClampToByte((77 * r + 150 * g + 29 * b + 128) >> 8);
    // The chroma weights add up to 0, so greys give exactly 128. Pure blue gives (32640 + 128) >>
    // 8 = 128, then 256 after the offset, which the clamp brings down to 255.
    out.cb = ClampToByte(((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128);
    out.cr = ClampToByte(((128 * r - 107 * g - 21 * b + 128) >> 8) + 128);
    return out;
}

JpegEncodeParam ParamFor(const SourceImage &src, std::uint8_t subsampling, std::uint8_t quality) {
    JpegEncodeParam p{};
    // The block borrows the raster's memory: src must outlive it, and src.bytes must not be
    // resized while it is in use.
    p.srcData = src.bytes.data();
    p.srcSize = static_cast<std::uint32_t>(src.bytes.size());
    p.width = src.width;
    p.height = src.height;
    p.bitsPerPixel = src.bitsPerPixel;
    p.colorOrder = src.colorOrder;
    p.quality = quality;
    p.subsampling = subsampling;
    return p;
}

SourceImage MakeSource(std::uint32_t width, std::uint32_t height, std::uint16_t bitsPerPixel,
                       std::uint8_t colorOrder, const Picture &picture) {
    SourceImage s;
    s.width = width;
    s.height = height;
    s.bitsPerPixel = bitsPerPixel;
    s.colorOrder = colorOrder;
    s.stride = RowStride(width, bitsPerPixel);
    const std::uint32_t bpp = bitsPerPixel / 8u;
    s.bytes.resize(MinimumSourceSize(width, height, bitsPerPixel));
    // Junk everywhere first, so the row padding holds no zeros that a
    // reader could read by mistake and get away with.
    for (std::size_t i = 0; i < s.bytes.size(); ++i) {
        s.bytes[i] = static_cast<std::uint8_t>(Junk(static_cast<std::uint32_t>(i), 1));
    }
    const bool bgr = colorOrder == JPEG_COLOR_BGR;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Flips the rows: picture row 0 lands at the highest offset. That row has no padding after
        // it, so its last pixel ends exactly at the end of the buffer.
        std::uint8_t *row = s.bytes.data() + static_cast<std::size_t>(height - 1 - y) * s.stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            const Rgb c = picture(x, y);
            std::uint8_t *p = row + static_cast<std::size_t>(x) * bpp;
            // The colour order only decides whether red or blue comes first in memory, or in the
            // low bits of a 16-bit pixel; green stays in the middle.
            const std::uint8_t first = bgr ? c.b : c.r;
            const std::uint8_t last = bgr ? c.r : c.b;
            switch (bitsPerPixel) {
                case 8:
                    p[0] = RgbToYcc(c).y;
                    break;
                case 16: {
                    const std::uint32_t junkBit = Junk(x, y) & 0x8000u;
                    // Packs five bits per channel, first channel lowest, and stores the low byte
                    // first. Pure red in RGB order gives 0x001F, plus the junk in bit 15.
                    const std::uint32_t word = static_cast<std::uint32_t>(first >> 3) |
                                               (static_cast<std::uint32_t>(c.g >> 3) << 5) |
                                               (static_cast<std::uint32_t>(last >> 3) << 10) |
                                               junkBit;
                    p[0] = static_cast<std::uint8_t>(word);
                    p[1] = static_cast<std::uint8_t>(word >> 8);
                    break;
                }
                default:  // 24 and 32; the fourth byte keeps its junk
                    p[0] = first;
                    p[1] = c.g;
                    p[2] = last;
                    break;
            }
        }
    }
    return s;
}

std::vector<Rgb> SourceColours(const SourceImage &source) {
    std::vector<Rgb> out(static_cast<std::size_t>(source.width) * source.height);
    const std::uint32_t bpp = source.bitsPerPixel / 8u;
    const bool bgr = source.colorOrder == JPEG_COLOR_BGR;
    for (std::uint32_t y = 0; y < source.height; ++y) {
        const std::uint8_t *row =
            source.bytes.data() + static_cast<std::size_t>(source.height - 1 - y) * source.stride;
        for (std::uint32_t x = 0; x < source.width; ++x) {
            const std::uint8_t *p = row + static_cast<std::size_t>(x) * bpp;
            std::uint8_t first = 0;
            std::uint8_t green = 0;
            std::uint8_t last = 0;
            switch (source.bitsPerPixel) {
                case 8:
                    // All three get the same value, so the red and blue swap below has no effect
                    // on grey.
                    first = green = last = p[0];
                    break;
                case 16: {
                    const std::uint32_t word = p[0] | (static_cast<std::uint32_t>(p[1]) << 8);
                    first = static_cast<std::uint8_t>((word & 31u) * 8u);
                    green = static_cast<std::uint8_t>(((word >> 5) & 31u) * 8u);
                    // The mask drops bit 15, where MakeSource puts junk. A channel of 255 was
                    // stored as 31 and comes back as 248, not 255.
                    last = static_cast<std::uint8_t>(((word >> 10) & 31u) * 8u);
                    break;
                }
                default:
                    first = p[0];
                    green = p[1];
                    last = p[2];
                    break;
            }
            Rgb &c = out[static_cast<std::size_t>(y) * source.width + x];
            c.r = bgr ? last : first;
            c.g = green;
            c.b = bgr ? first : last;
        }
    }
    return out;
}

CodedPlanes LibraryPlanes(const SourceImage &source, std::uint8_t subsampling) {
    CodedPlanes planes;
    const bool grey = source.bitsPerPixel == 8;
    planes.components = grey ? 1 : 3;
    // Grey ignores the subsampling argument and keeps 8 x 8 units. Colour is 16 wide for anything
    // but H1V1, and 16 high only for H2V2.
    planes.mcuWidth = (!grey && subsampling != JPEG_SUBSAMPLE_H1V1) ? 16 : 8;
    planes.mcuHeight = (!grey && subsampling == JPEG_SUBSAMPLE_H2V2) ? 16 : 8;
    // Rounds up to whole MCUs: 35 x 70 at 4:2:0 becomes 48 x 80, and as grey 40 x 72.
    const std::uint32_t pw =
        (source.width + planes.mcuWidth - 1) / planes.mcuWidth * planes.mcuWidth;
    const std::uint32_t ph =
        (source.height + planes.mcuHeight - 1) / planes.mcuHeight * planes.mcuHeight;

    // Repeating the last column and then the last row is the same as
    // clamping both coordinates into the image.
    const std::vector<Rgb> colours = SourceColours(source);
    Plane fullCb;
    Plane fullCr;
    for (Plane *p : {&planes.y, &fullCb, &fullCr}) {
        p->width = pw;
        p->height = ph;
        p->samples.resize(static_cast<std::size_t>(pw) * ph);
    }
    for (std::uint32_t y = 0; y < ph; ++y) {
        const std::uint32_t sy = std::min(y, source.height - 1);
        for (std::uint32_t x = 0; x < pw; ++x) {
            const std::uint32_t sx = std::min(x, source.width - 1);
            const Rgb c = colours[static_cast<std::size_t>(sy) * source.width + sx];
            const std::size_t i = static_cast<std::size_t>(y) * pw + x;
            if (grey) {
                // SourceColours gave all three channels the stored level, so any of them is the
                // luminance and no conversion is needed.
                planes.y.samples[i] = c.g;
                continue;
            }
            const Ycc ycc = RgbToYcc(c);
            planes.y.samples[i] = ycc.y;
            fullCb.samples[i] = ycc.cb;
            fullCr.samples[i] = ycc.cr;
        }
    }
    if (grey) return planes;

    const std::uint32_t fx = planes.mcuWidth / 8;   // chroma reduction across
    const std::uint32_t fy = planes.mcuHeight / 8;  // and down
    // Both factors are 1 or 2, so this is log2(fx * fy): 0 copies the plane, 1 halves pair sums
    // and 2 quarters sums of four. Samples 10, 11, 11, 11 sum to 43, and 43 >> 2 gives 10, with no
    // rounding up.
    const std::uint32_t shift = (fx - 1) + (fy - 1);
    auto reduce = [&](const Plane &full, Plane &out) {
        out.width = pw / fx;
        out.height = ph / fy;
        out.samples.resize(static_cast<std::size_t>(out.width) * out.height);
        for (std::uint32_t y = 0; y < out.height; ++y) {
            for (std::uint32_t x = 0; x < out.width; ++x) {
                std::uint32_t sum = 0;
                for (std::uint32_t dy = 0; dy < fy; ++dy) {
                    for (std::uint32_t dx = 0; dx < fx; ++dx) {
                        sum += full.At(x * fx + dx, y * fy + dy);
                    }
                }
                out.samples[static_cast<std::size_t>(y) * out.width + x] =
                    static_cast<std::uint8_t>(sum >> shift);
            }
        }
    };
    reduce(fullCb, planes.cb);
    reduce(fullCr, planes.cr);
    return planes;
}

double Psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Mismatched or empty input scores 0, so a check for a minimum quality fails instead of
    // passing on nothing.
    if (a.size() != b.size() || a.empty()) return 0.0;
    double sse = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sse += d * d;
    }
    // Equal input would divide by zero below. For scale, an error of 1 in every sample gives about
    // 48.1 dB.
    if (sse == 0.0) return 200.0;
    const double mse = sse / static_cast<double>(a.size());
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace rjtest
