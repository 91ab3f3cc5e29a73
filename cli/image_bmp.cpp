// Windows DIB files (BMP): the library's own layout when the rows are stored
// bottom-up with 16-bit 5-5-5, 24-bit or 32-bit pixels; everything else is
// converted once.
//
// Every header field is checked against the file's length, in 64-bit
// arithmetic, before any pixel is touched: the bytes come from a mapping of
// a file that may be damaged or hostile.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "image.h"
#include "rasterjpeg.h"

namespace rjtool {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;  // BITMAPCOREHEADER (16-bit sizes)
constexpr std::uint32_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kJpeg = 4;
constexpr std::uint32_t kPng = 5;
constexpr std::uint32_t kAlphaBitFields = 6;

// Little-endian fields at checked offsets.
class Fields {
  public:
    explicit Fields(std::span<const std::uint8_t> file) : file_(file) {}

    [[nodiscard]] std::uint32_t U16(std::uint64_t offset) const {
        Need(offset, 2);
        return static_cast<std::uint32_t>(file_[offset] | (file_[offset + 1] << 8));
    }
    [[nodiscard]] std::uint32_t U32(std::uint64_t offset) const {
        Need(offset, 4);
        return static_cast<std::uint32_t>(file_[offset]) |
               static_cast<std::uint32_t>(file_[offset + 1]) << 8 |
               static_cast<std::uint32_t>(file_[offset + 2]) << 16 |
               static_cast<std::uint32_t>(file_[offset + 3]) << 24;
    }
    [[nodiscard]] std::int64_t S32(std::uint64_t offset) const {
        const std::uint32_t raw = U32(offset);
        return raw < 0x80000000u ? std::int64_t{raw} : std::int64_t{raw} - 0x100000000LL;
    }

  private:
    void Need(std::uint64_t offset, std::uint64_t count) const {
        if (offset + count > file_.size()) {
            throw InputError("truncated: the file ends inside the BMP header (" +
                             std::to_string(file_.size()) + " bytes)");
        }
    }
    std::span<const std::uint8_t> file_;
};

// One colour channel of a bit-field pixel.
struct Channel {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    std::uint32_t max = 0;  // the largest field value, mask >> shift

    [[nodiscard]] std::uint8_t Expand(std::uint32_t pixel) const {
        const std::uint32_t value = (pixel & mask) >> shift;
        return static_cast<std::uint8_t>((std::uint64_t{value} * 255 + max / 2) / max);
    }
};

Channel MakeChannel(std::uint32_t mask, const char *name, unsigned bitsPerPixel) {
    if (mask == 0) throw InputError(std::string("the ") + name + " bit-field mask is empty");
    if (bitsPerPixel < 32 && (mask >> bitsPerPixel) != 0) {
        throw InputError(std::string("the ") + name + " bit-field mask has bits beyond the " +
                         std::to_string(bitsPerPixel) + "-bit pixel");
    }
    Channel channel;
    channel.mask = mask;
    while (((mask >> channel.shift) & 1u) == 0)
        ++channel.shift;
    channel.max = mask >> channel.shift;
    if ((channel.max & (channel.max + 1)) != 0) {
        throw InputError(std::string("the ") + name + " bit-field mask is not one run of bits");
    }
    return channel;
}

struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool topDown = false;
    unsigned bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue
    std::uint64_t paletteOffset = 0;
    std::uint32_t paletteEntries = 0;
    unsigned paletteEntrySize = 4;
    std::uint64_t pixelOffset = 0;
    std::uint64_t stride = 0;
};

std::string Dimensions(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

Layout ReadLayout(std::span<const std::uint8_t> file) {
    const Fields f(file);
    Layout l;
    l.pixelOffset = f.U32(10);
    const std::uint32_t headerSize = f.U32(14);
    switch (headerSize) {
        case kCoreHeaderSize:
        case kInfoHeaderSize:
        case 52:   // BITMAPV2INFOHEADER: masks in the header
        case 56:   // BITMAPV3INFOHEADER: and an alpha mask
        case 108:  // BITMAPV4HEADER
        case 124:  // BITMAPV5HEADER
            break;
        default:
            throw InputError("unsupported BMP header of " + std::to_string(headerSize) +
                             " bytes (expected 12, 40, 52, 56, 108 or 124)");
    }
    if (kFileHeaderSize + std::uint64_t{headerSize} > file.size()) {
        throw InputError("truncated: the file ends inside the " + std::to_string(headerSize) +
                         "-byte BMP header");
    }

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t colorsUsed = 0;
    if (headerSize == kCoreHeaderSize) {
        width = f.U16(18);
        height = f.U16(20);
        l.bitsPerPixel = f.U16(24);
        l.paletteEntrySize = 3;
    } else {
        width = f.S32(18);
        height = f.S32(22);
        l.bitsPerPixel = f.U16(28);
        l.compression = f.U32(30);
        colorsUsed = f.U32(46);
    }
    if (width <= 0 || height == 0) {
        throw InputError("image size " + Dimensions(width, height) + " has no pixels");
    }
    l.topDown = height < 0;
    if (l.topDown) height = -height;
    if (width > kMaxDimension || height > kMaxDimension) {
        throw InputError("image size " + Dimensions(width, height) +
                         " is too large: the encoder takes 1 to 65535 pixels a side");
    }
    l.width = static_cast<std::uint32_t>(width);
    l.height = static_cast<std::uint32_t>(height);

    switch (l.compression) {
        case kRgb:
        case kBitFields:
        case kAlphaBitFields:
            break;
        case kRle8:
        case kRle4:
            throw InputError("run-length compressed BMP is not supported");
        case kJpeg:
        case kPng:
            throw InputError("BMP with an embedded JPEG or PNG stream is not supported");
        default:
            throw InputError("unknown BMP compression " + std::to_string(l.compression));
    }
    switch (l.bitsPerPixel) {
        case 1:
        case 4:
        case 8:
        case 24:
            if (l.compression != kRgb) {
                throw InputError("bit-field masks on a " + std::to_string(l.bitsPerPixel) +
                                 "-bit BMP are not valid");
            }
            break;
        case 16:
        case 32:
            break;
        default:
            throw InputError(std::to_string(l.bitsPerPixel) +
                             " bits per pixel is not a BMP format (1, 4, 8, 16, 24 or 32)");
    }

    std::uint64_t afterHeader = kFileHeaderSize + std::uint64_t{headerSize};
    if (l.compression == kBitFields || l.compression == kAlphaBitFields) {
        // A 40-byte header is followed by the masks; later headers hold them.
        const std::uint64_t at = headerSize == kInfoHeaderSize ? afterHeader : 54;
        l.masks[0] = f.U32(at);
        l.masks[1] = f.U32(at + 4);
        l.masks[2] = f.U32(at + 8);
        if (headerSize == kInfoHeaderSize) afterHeader += l.compression == kBitFields ? 12 : 16;
    } else if (l.bitsPerPixel == 16) {
        l.masks[0] = 0x7C00;
        l.masks[1] = 0x03E0;
        l.masks[2] = 0x001F;
    } else if (l.bitsPerPixel == 32) {
        l.masks[0] = 0x00FF0000;
        l.masks[1] = 0x0000FF00;
        l.masks[2] = 0x000000FF;
    }

    if (l.bitsPerPixel <= 8) {
        const std::uint32_t most = 1u << l.bitsPerPixel;
        if (colorsUsed > most) {
            throw InputError("the palette claims " + std::to_string(colorsUsed) +
                             " colours, more than a " + std::to_string(l.bitsPerPixel) +
                             "-bit BMP can index");
        }
        l.paletteEntries = colorsUsed == 0 ? most : colorsUsed;
        l.paletteOffset = afterHeader;
        const std::uint64_t paletteEnd =
            l.paletteOffset + std::uint64_t{l.paletteEntries} * l.paletteEntrySize;
        if (paletteEnd > file.size()) {
            throw InputError("truncated: the file ends inside the palette of " +
                             std::to_string(l.paletteEntries) + " colours");
        }
    }

    l.stride = RowStride(l.width, l.bitsPerPixel);
    const std::uint64_t needed = PixelBytesNeeded(l.width, l.height, l.bitsPerPixel);
    if (l.pixelOffset > file.size() || needed > file.size() - l.pixelOffset) {
        throw InputError("truncated: " + Dimensions(width, height) + " pixels at " +
                         std::to_string(l.bitsPerPixel) + " bits need " + std::to_string(needed) +
                         " bytes from offset " + std::to_string(l.pixelOffset) +
                         ", but the file has " + std::to_string(file.size()) + " bytes");
    }
    if (needed > std::numeric_limits<std::uint32_t>::max()) {
        throw InputError("image of " + Dimensions(width, height) + " pixels needs " +
                         std::to_string(needed) +
                         " bytes of pixels, more than the encoder's 4 GiB limit");
    }
    return l;
}

// Image row y (from the top) as it lies in the file.
const std::uint8_t *FileRow(std::span<const std::uint8_t> file, const Layout &l, std::uint32_t y) {
    const std::uint32_t stored = l.topDown ? y : l.height - 1 - y;
    return file.data() + l.pixelOffset + stored * l.stride;
}

// The library's colour order for masks it reads itself, or -1.
int LibraryOrder(const Layout &l) {
    const std::uint32_t r = l.masks[0];
    const std::uint32_t g = l.masks[1];
    const std::uint32_t b = l.masks[2];
    if (l.bitsPerPixel == 24) return JPEG_COLOR_BGR;
    if (l.bitsPerPixel == 16 && g == 0x03E0) {
        if (r == 0x7C00 && b == 0x001F) return JPEG_COLOR_BGR;
        if (r == 0x001F && b == 0x7C00) return JPEG_COLOR_RGB;
    }
    if (l.bitsPerPixel == 32 && g == 0x0000FF00) {
        if (r == 0x00FF0000 && b == 0x000000FF) return JPEG_COLOR_BGR;
        if (r == 0x000000FF && b == 0x00FF0000) return JPEG_COLOR_RGB;
    }
    return -1;
}

// The library reads the rows where they lie in the file: no copy.
void UseFileRows(std::span<const std::uint8_t> file, const Layout &l, std::uint8_t colorOrder,
                 SourceImage &image) {
    image.pixels = file.data() + l.pixelOffset;
    image.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        file.size() - l.pixelOffset, std::numeric_limits<std::uint32_t>::max()));
    image.width = l.width;
    image.height = l.height;
    image.bitsPerPixel = static_cast<std::uint16_t>(l.bitsPerPixel);
    image.colorOrder = colorOrder;
    image.direct = true;
}

std::string FormatName(const Layout &l) {
    std::string name = "BMP " + std::to_string(l.bitsPerPixel) + "-bit";
    if (l.bitsPerPixel <= 8) name += " palette";
    if (l.bitsPerPixel == 16 && l.masks[1] == 0x07E0) name += " 5-6-5";
    if (l.topDown) name += " top-down";
    return name;
}

void DecodePalette(std::span<const std::uint8_t> file, const Layout &l, SourceImage &image,
                   MemoryBudget &budget) {
    struct Colour {
        std::uint8_t b, g, r;
    };
    Colour palette[256] = {};
    bool grey = true;
    bool ramp = true;
    for (std::uint32_t i = 0; i < l.paletteEntries; ++i) {
        const std::uint8_t *entry = file.data() + l.paletteOffset + i * l.paletteEntrySize;
        palette[i] = {entry[0], entry[1], entry[2]};
        grey = grey && entry[0] == entry[1] && entry[1] == entry[2];
        ramp = ramp && grey && entry[0] == i;
    }

    // Indices are checked on every path, the direct one included.
    const unsigned bits = l.bitsPerPixel;
    const unsigned perByte = 8 / bits;
    const unsigned indexMask = (1u << bits) - 1;
    auto indexAt = [&](const std::uint8_t *row, std::uint32_t x, std::uint32_t y) {
        const unsigned shift = 8 - bits - (x % perByte) * bits;
        const unsigned index = (row[x / perByte] >> shift) & indexMask;
        if (index >= l.paletteEntries) {
            throw InputError("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                             ") uses palette index " + std::to_string(index) +
                             ", but the palette has only " + std::to_string(l.paletteEntries) +
                             " colours");
        }
        return index;
    };

    if (ramp && bits == 8 && !l.topDown) {
        for (std::uint32_t y = 0; y < l.height; ++y) {
            const std::uint8_t *row = FileRow(file, l, y);
            for (std::uint32_t x = 0; x < l.width; ++x)
                static_cast<void>(indexAt(row, x, y));
        }
        UseFileRows(file, l, JPEG_COLOR_BGR, image);
        return;
    }

    // A palette of greys stays grey; any colour in it makes the image colour.
    AllocateRaster(image, l.width, l.height, grey ? 8 : 24, JPEG_COLOR_BGR, budget);
    for (std::uint32_t y = 0; y < l.height; ++y) {
        const std::uint8_t *row = FileRow(file, l, y);
        std::uint8_t *out = RowAddress(image, y);
        for (std::uint32_t x = 0; x < l.width; ++x) {
            const Colour c = palette[indexAt(row, x, y)];
            if (grey) {
                *out++ = c.g;
            } else {
                *out++ = c.b;
                *out++ = c.g;
                *out++ = c.r;
            }
        }
    }
}

void DecodeBitFields(std::span<const std::uint8_t> file, const Layout &l, SourceImage &image,
                     MemoryBudget &budget) {
    const Channel red = MakeChannel(l.masks[0], "red", l.bitsPerPixel);
    const Channel green = MakeChannel(l.masks[1], "green", l.bitsPerPixel);
    const Channel blue = MakeChannel(l.masks[2], "blue", l.bitsPerPixel);
    AllocateRaster(image, l.width, l.height, 24, JPEG_COLOR_BGR, budget);
    const unsigned bytes = l.bitsPerPixel / 8;
    for (std::uint32_t y = 0; y < l.height; ++y) {
        const std::uint8_t *in = FileRow(file, l, y);
        std::uint8_t *out = RowAddress(image, y);
        for (std::uint32_t x = 0; x < l.width; ++x, in += bytes) {
            std::uint32_t pixel = in[0] | static_cast<std::uint32_t>(in[1]) << 8;
            if (bytes == 4) {
                pixel |= static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3])
                                                                       << 24;
            }
            *out++ = blue.Expand(pixel);
            *out++ = green.Expand(pixel);
            *out++ = red.Expand(pixel);
        }
    }
}

}  // namespace

SourceImage DecodeBmp(std::span<const std::uint8_t> file, const DecodeContext &context) {
    const Layout l = ReadLayout(file);
    SourceImage image;
    image.format = FormatName(l);
    if (l.bitsPerPixel <= 8) {
        DecodePalette(file, l, image, context.budget);
        return image;
    }
    const int order = LibraryOrder(l);
    if (order < 0) {
        DecodeBitFields(file, l, image, context.budget);
        return image;
    }
    const auto bitsPerPixel = static_cast<std::uint16_t>(l.bitsPerPixel);
    if (!l.topDown) {
        UseFileRows(file, l, static_cast<std::uint8_t>(order), image);
        return image;
    }
    // Top-down rows in a format the library takes: only the row order changes.
    AllocateRaster(image, l.width, l.height, bitsPerPixel, static_cast<std::uint8_t>(order),
                   context.budget);
    const std::size_t rowBytes = std::size_t{l.width} * (l.bitsPerPixel / 8);
    for (std::uint32_t y = 0; y < l.height; ++y) {
        std::memcpy(RowAddress(image, y), FileRow(file, l, y), rowBytes);
    }
    return image;
}

}  // namespace rjtool
