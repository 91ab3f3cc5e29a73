// Windows DIB files (BMP): the library's own layout when the rows are stored
// bottom-up with 24-bit or 32-bit pixels; everything else is converted once:
// palettes (and their run-length forms RLE8 and RLE4), bit fields, 16-bit
// pixels (whose 5-bit fields the library would only shift, leaving white at
// 248), top-down rows and, with --grey, colour.
//
// Every header field is checked against the file's length, in 64-bit
// arithmetic, before any pixel is touched: the file may be damaged or
// hostile. Rows are read a band at a time (a bottom-up file from its end);
// only the codes of a run-length file are held whole, never its picture.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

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
    std::uint32_t headerSize = 0;
};

std::string Dimensions(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

bool IsRunLength(const Layout &l) {
    return l.compression == kRle8 || l.compression == kRle4;
}

Layout ReadLayout(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    const Fields f(head);
    Layout l;
    l.pixelOffset = f.U32(10);
    const std::uint32_t headerSize = f.U32(14);
    l.headerSize = headerSize;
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
    if (kFileHeaderSize + std::uint64_t{headerSize} > fileSize) {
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
            if (l.bitsPerPixel != (l.compression == kRle8 ? 8u : 4u)) {
                throw InputError("run-length compression " +
                                 std::string(l.compression == kRle8 ? "RLE8" : "RLE4") + " on a " +
                                 std::to_string(l.bitsPerPixel) + "-bit BMP is not valid");
            }
            if (l.topDown) throw InputError("run-length compressed BMP cannot be stored top-down");
            break;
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
            if (l.compression == kBitFields || l.compression == kAlphaBitFields) {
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
        if (paletteEnd > fileSize) {
            throw InputError("truncated: the file ends inside the palette of " +
                             std::to_string(l.paletteEntries) + " colours");
        }
    }

    l.stride = RowStride(l.width, l.bitsPerPixel);
    if (IsRunLength(l)) {
        // The runs' length is known only by reading them.
        if (l.pixelOffset > fileSize) {
            throw InputError("truncated: the run-length data at offset " +
                             std::to_string(l.pixelOffset) + " lies beyond the file's " +
                             std::to_string(fileSize) + " bytes");
        }
        return l;
    }
    const std::uint64_t needed = PixelBytesNeeded(l.width, l.height, l.bitsPerPixel);
    if (l.pixelOffset > fileSize || needed > fileSize - l.pixelOffset) {
        throw InputError("truncated: " + Dimensions(width, height) + " pixels at " +
                         std::to_string(l.bitsPerPixel) + " bits need " + std::to_string(needed) +
                         " bytes from offset " + std::to_string(l.pixelOffset) +
                         ", but the file has " + std::to_string(fileSize) + " bytes");
    }
    if (needed > std::numeric_limits<std::uint32_t>::max()) {
        throw InputError("image of " + Dimensions(width, height) + " pixels needs " +
                         std::to_string(needed) +
                         " bytes of pixels, more than the encoder's 4 GiB limit");
    }
    return l;
}

// The library's colour order for pixels it reads as they are, or -1. 16-bit
// pixels are never among them: the library widens 5-bit fields by a shift.
int LibraryOrder(const Layout &l) {
    const std::uint32_t r = l.masks[0];
    const std::uint32_t g = l.masks[1];
    const std::uint32_t b = l.masks[2];
    if (l.bitsPerPixel == 24) return JPEG_COLOR_BGR;
    if (l.bitsPerPixel == 32 && g == 0x0000FF00) {
        if (r == 0x00FF0000 && b == 0x000000FF) return JPEG_COLOR_BGR;
        if (r == 0x000000FF && b == 0x00FF0000) return JPEG_COLOR_RGB;
    }
    return -1;
}

bool Is555(const Layout &l) {
    return l.bitsPerPixel == 16 && l.masks[1] == 0x03E0 &&
           ((l.masks[0] == 0x7C00 && l.masks[2] == 0x001F) ||
            (l.masks[0] == 0x001F && l.masks[2] == 0x7C00));
}

std::string FormatName(const Layout &l, bool greyOut) {
    std::string name = "BMP " + std::to_string(l.bitsPerPixel) + "-bit";
    if (l.bitsPerPixel <= 8) name += " palette";
    if (l.compression == kRle8) name += " RLE8";
    if (l.compression == kRle4) name += " RLE4";
    if (l.bitsPerPixel == 16) name += Is555(l) ? " 5-5-5" : l.masks[1] == 0x07E0 ? " 5-6-5" : "";
    if (l.topDown) name += " top-down";
    if (greyOut) name += " as grey";
    return name;
}

// The picture's density and embedded colour profile, when it has them.
void ReadMetadata(const InputSource &source, std::span<const std::uint8_t> head, const Layout &l,
                  SourceImage &image, MemoryBudget &budget) {
    if (l.headerSize < kInfoHeaderSize) return;
    const Fields f(head);
    // Signed fields: a negative density (-1 is common) means none.
    const std::int64_t x = f.S32(38);
    const std::int64_t y = f.S32(42);
    if (x > 0 && y > 0) {
        image.density =
            DensityFromPixelsPerMetre(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y));
    }
    constexpr std::uint32_t kEmbedded = 0x4D424544;  // 'MBED'
    if (l.headerSize < 124 || f.U32(kFileHeaderSize + 56) != kEmbedded) return;
    // The profile's offset counts from the start of the info header.
    const std::uint64_t offset = kFileHeaderSize + std::uint64_t{f.U32(kFileHeaderSize + 112)};
    const std::uint64_t size = f.U32(kFileHeaderSize + 116);
    if (size == 0) return;
    if (offset > source.size() || size > source.size() - offset) {
        throw InputError("truncated: the embedded ICC profile of " + std::to_string(size) +
                         " bytes at offset " + std::to_string(offset) + " ends beyond the file's " +
                         std::to_string(source.size()) + " bytes");
    }
    budget.Reserve(size, "the embedded ICC profile");
    image.iccProfile.resize(static_cast<std::size_t>(size));
    (void)source.ReadAt(offset, image.iccProfile.data(), image.iccProfile.size());
}

// The stored rows, top to bottom, a band at a time: where they lie when the
// file is in memory (all in one band), else read into a buffer of about
// 256 KiB. A bottom-up file's band is one read too, from the end of the
// file backwards: the rows of a band are next to each other, stored in
// reverse, so the band is handed over with a negative stride.
class StoredRows {
  public:
    struct Band {
        const std::uint8_t *top = nullptr;
        std::ptrdiff_t stride = 0;
        std::uint32_t first = 0;  // the band's top row, from the top
        std::uint32_t count = 0;
        [[nodiscard]] const std::uint8_t *Row(std::uint32_t i) const {
            return top + static_cast<std::ptrdiff_t>(i) * stride;
        }
    };

    StoredRows(const InputSource &source, const Layout &l, MemoryBudget &budget)
        : source_(source), l_(l) {
        const std::span<const std::uint8_t> memory = source.memory();
        const auto stride = static_cast<std::ptrdiff_t>(l.stride);
        if (!memory.empty()) {
            memory_ = memory.data() + l.pixelOffset;
            bandRows_ = l.height;
            return;
        }
        constexpr std::uint64_t kBandBytes = std::uint64_t{256} << 10;
        bandRows_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
            kBandBytes / static_cast<std::uint64_t>(stride), 1, l.height));
        hold_.emplace(budget, bandRows_ * l.stride, "a band of the file's rows");
        buffer_.resize(static_cast<std::size_t>(bandRows_ * l.stride));
    }

    [[nodiscard]] bool done() const { return next_ >= l_.height; }

    Band Next() {
        Band band;
        band.first = next_;
        band.count = std::min(bandRows_, l_.height - next_);
        const auto stride = static_cast<std::ptrdiff_t>(l_.stride);
        // The band's rows as stored: from its bottom row up for a
        // bottom-up file, from its top row down for a top-down one.
        const std::uint64_t firstStored =
            l_.topDown ? band.first : std::uint64_t{l_.height} - band.first - band.count;
        const std::uint8_t *start = nullptr;
        if (memory_ != nullptr) {
            start = memory_ + firstStored * l_.stride;
        } else {
            const std::uint64_t bytes = band.count * l_.stride;
            const std::size_t got = source_.ReadAt(l_.pixelOffset + firstStored * l_.stride,
                                                   buffer_.data(), static_cast<std::size_t>(bytes));
            // Only the top row, stored last, may lack its padding.
            if (got < bytes)
                std::memset(buffer_.data() + got, 0, static_cast<std::size_t>(bytes - got));
            start = buffer_.data();
        }
        if (l_.topDown) {
            band.top = start;
            band.stride = stride;
        } else {
            band.top = start + static_cast<std::ptrdiff_t>(band.count - 1) * stride;
            band.stride = -stride;
        }
        next_ += band.count;
        return band;
    }

  private:
    const InputSource &source_;
    const Layout &l_;
    const std::uint8_t *memory_ = nullptr;
    std::uint32_t bandRows_ = 1;
    std::uint32_t next_ = 0;
    std::optional<ScopedReservation> hold_;
    std::vector<std::uint8_t> buffer_;
};

struct Colour {
    std::uint8_t b, g, r;
};

[[noreturn]] void BadIndex(std::uint32_t x, std::uint32_t y, unsigned index,
                           std::uint32_t entries) {
    throw InputError("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                     ") uses palette index " + std::to_string(index) +
                     ", but the palette has only " + std::to_string(entries) + " colours");
}

// Writes palette colours into the raster's rows: one grey byte or B, G, R.
class PaletteWriter {
  public:
    PaletteWriter(const Colour *palette, std::uint32_t entries, bool greyOut)
        : palette_(palette), entries_(entries), greyOut_(greyOut) {}
    void Check(std::uint32_t x, std::uint32_t y, unsigned index) const {
        if (index >= entries_) BadIndex(x, y, index, entries_);
    }
    void Put(std::uint8_t *row, std::uint32_t x, std::uint32_t y, unsigned index) const {
        if (index >= entries_) BadIndex(x, y, index, entries_);
        const Colour c = palette_[index];
        if (greyOut_) {
            row[x] = Luma(c.r, c.g, c.b);
        } else {
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
        }
    }

  private:
    const Colour *palette_;
    std::uint32_t entries_;
    bool greyOut_;
};

// RLE8 and RLE4: rows bottom-up, each a list of runs (a count and the index
// or two indices to repeat) and escapes (end of row, end of picture, a jump,
// a literal stretch). Every code is checked against the row, the picture
// and the data's end; pixels the codes skip keep palette colour 0.
//
// The walk starts at byte `from` of the data with the position (x, row,
// counted from the bottom). Pixels go to line(row) (they are checked but
// dropped when it gives null); enter(row, at, x) hears each row the walk
// enters, with where its codes begin. With oneRow the walk ends when it
// leaves its first row.
struct RunWalk {
    std::size_t from = 0;
    std::uint32_t x = 0;
    std::uint32_t row = 0;
    bool oneRow = false;
    std::function<std::uint8_t *(std::uint32_t row)> line;
    std::function<void(std::uint32_t row, std::size_t at, std::uint32_t x)> enter;
};

void WalkRunLength(std::span<const std::uint8_t> file, const Layout &l, const PaletteWriter &writer,
                   const RunWalk &walk) {
    const bool four = l.compression == kRle4;
    const std::uint8_t *data = file.data() + l.pixelOffset;
    const std::size_t size = file.size() - l.pixelOffset;
    std::size_t at = walk.from;
    std::uint32_t x = walk.x;
    std::uint32_t row = walk.row;  // from the bottom, as stored
    const std::uint32_t firstRow = row;
    // Codes may leave the position just past the last row (an end of row
    // there): that is no pixel of the picture, and is named as such.
    auto where = [&] {
        if (row >= l.height) return std::string("past the top row");
        return "pixel (" + std::to_string(x) + ", " + std::to_string(l.height - 1 - row) + ")";
    };
    auto fail = [&](const std::string &what) -> void {
        throw InputError("run-length data at byte " + std::to_string(at) + ", " + where() + ": " +
                         what);
    };
    auto need = [&](std::size_t count) {
        if (count > size - at) {
            throw InputError("truncated: the run-length data ends at " + where() +
                             " before its end-of-picture code");
        }
    };
    auto put = [&](unsigned count, auto indexOf) {
        if (row >= l.height) fail("pixels after the last row");
        if (count > l.width - x) {
            fail("a run of " + std::to_string(count) + " pixels passes the row's end");
        }
        std::uint8_t *line = walk.line ? walk.line(row) : nullptr;
        for (unsigned i = 0; i < count; ++i, ++x) {
            const unsigned index = indexOf(i);
            if (line != nullptr) {
                writer.Put(line, x, l.height - 1 - row, index);
            } else {
                writer.Check(x, l.height - 1 - row, index);
            }
        }
    };
    std::uint32_t entered = UINT32_MAX;
    for (;;) {
        if (walk.oneRow && row != firstRow) return;
        if (row != entered && row < l.height) {
            entered = row;
            if (walk.enter) walk.enter(row, at, x);
        }
        need(2);
        const unsigned first = data[at];
        const unsigned second = data[at + 1];
        if (first != 0) {
            at += 2;
            put(first, [&](unsigned i) {
                return four ? (i % 2 == 0 ? second >> 4 : second & 15) : second;
            });
            continue;
        }
        switch (second) {
            case 0:  // end of row
                at += 2;
                x = 0;
                ++row;
                break;
            case 1:  // end of picture
                return;
            case 2: {  // jump right and up
                need(4);
                const unsigned dx = data[at + 2];
                const unsigned dy = data[at + 3];
                if (dx > l.width - x || dy > l.height - row || (dy == l.height - row && dx != 0)) {
                    fail("a jump of (" + std::to_string(dx) + ", " + std::to_string(dy) +
                         ") leaves the picture");
                }
                at += 4;
                x += dx;
                row += dy;
                break;
            }
            default: {  // a literal stretch of `second` indices, padded to 16 bits
                const std::size_t bytes = four ? (second + 1) / 2 : second;
                need(2 + bytes + (bytes & 1));
                const std::uint8_t *literal = data + at + 2;
                put(second, [&](unsigned i) {
                    return four ? (i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 15)
                                : literal[i];
                });
                at += 2 + bytes + (bytes & 1);
                break;
            }
        }
    }
}

// The picture's description for the sink: everything but its pixels.
SourceImage Describe(const Layout &l, std::uint16_t bitsPerPixel, std::uint8_t colorOrder,
                     bool greyOut, SourceImage &&metadata) {
    SourceImage info = std::move(metadata);
    info.width = l.width;
    info.height = l.height;
    info.bitsPerPixel = bitsPerPixel;
    info.colorOrder = colorOrder;
    info.format = FormatName(l, greyOut);
    return info;
}

void DecodePalette(InputSource &source, std::span<const std::uint8_t> head, const Layout &l,
                   SourceImage &&metadata, const DecodeContext &context, RowSink &sink) {
    Colour palette[256] = {};
    bool grey = true;
    bool ramp = true;
    for (std::uint32_t i = 0; i < l.paletteEntries; ++i) {
        const std::uint8_t *entry = head.data() + l.paletteOffset + i * l.paletteEntrySize;
        palette[i] = {entry[0], entry[1], entry[2]};
        grey = grey && entry[0] == entry[1] && entry[1] == entry[2];
        ramp = ramp && grey && entry[0] == i;
    }
    // A palette of greys stays grey whatever --grey says; any colour in it
    // makes the image colour.
    const bool greyOut = grey || context.grey;
    const PaletteWriter writer(palette, l.paletteEntries, greyOut);
    const auto bitsOut = static_cast<std::uint16_t>(greyOut ? 8 : 24);

    // Indices are checked on every path, the direct one included.
    const unsigned bits = l.bitsPerPixel;
    const unsigned perByte = 8 / bits;
    const unsigned indexMask = (1u << bits) - 1;
    auto indexAt = [&](const std::uint8_t *row, std::uint32_t x) {
        const unsigned shift = 8 - bits - (x % perByte) * bits;
        return (row[x / perByte] >> shift) & indexMask;
    };

    if (IsRunLength(l)) {
        // Runs may jump anywhere in the picture, and the rows are stored
        // bottom-up. A first walk checks every code and notes where each
        // row's codes begin; then each row, from the top, is decoded on its
        // own from there, over a row of colour 0 (what the codes skip
        // shows). Only the codes are held whole, never the picture.
        const std::span<const std::uint8_t> file = source.Whole(context.budget);
        const ScopedReservation hold(context.budget, std::uint64_t{l.height} * 16,
                                     "the index of the run-length rows");
        std::vector<std::size_t> starts(l.height, SIZE_MAX);
        std::vector<std::uint32_t> startX(l.height, 0);
        RunWalk check;
        check.enter = [&](std::uint32_t row, std::size_t at, std::uint32_t x) {
            starts[row] = at;
            startX[row] = x;
        };
        WalkRunLength(file, l, writer, check);
        sink.Begin(
            Describe(l, bitsOut, JPEG_COLOR_BGR, context.grey && greyOut, std::move(metadata)));
        const auto rowBytes = static_cast<std::size_t>(RowStride(l.width, bitsOut));
        std::vector<std::uint8_t> background(rowBytes, 0);
        for (std::uint32_t x = 0; x < l.width; ++x)
            writer.Put(background.data(), x, 0, 0);
        for (std::uint32_t y = 0; y < l.height; ++y) {
            const std::uint32_t row = l.height - 1 - y;
            std::uint8_t *out = sink.NextRow();
            std::memcpy(out, background.data(), rowBytes);
            if (starts[row] == SIZE_MAX) continue;
            RunWalk one;
            one.from = starts[row];
            one.x = startX[row];
            one.row = row;
            one.oneRow = true;
            one.line = [out](std::uint32_t) { return out; };
            WalkRunLength(file, l, writer, one);
        }
        sink.Finish();
        return;
    }

    const bool direct = ramp && bits == 8;
    SourceImage info =
        Describe(l, bitsOut, JPEG_COLOR_BGR, context.grey && greyOut, std::move(metadata));
    info.direct = direct;
    sink.Begin(std::move(info));
    StoredRows rows(source, l, context.budget);
    while (!rows.done()) {
        const StoredRows::Band band = rows.Next();
        for (std::uint32_t i = 0; i < band.count; ++i) {
            const std::uint8_t *row = band.Row(i);
            const std::uint32_t y = band.first + i;
            if (direct) {
                for (std::uint32_t x = 0; x < l.width; ++x) {
                    if (row[x] >= l.paletteEntries) BadIndex(x, y, row[x], l.paletteEntries);
                }
                continue;
            }
            std::uint8_t *out = sink.NextRow();
            for (std::uint32_t x = 0; x < l.width; ++x)
                writer.Put(out, x, y, indexAt(row, x));
        }
        if (direct) sink.PutRows(band.top, band.stride, band.count);
    }
    sink.Finish();
}

// Pixels of 16, 24 or 32 bits, each channel widened to 8 bits: 5-bit fields
// by repeating their top bits (31 becomes 255), other widths by rounding.
void DecodeBitFields(InputSource &source, const Layout &l, SourceImage &&metadata,
                     const DecodeContext &context, RowSink &sink) {
    const std::uint32_t m24[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    const std::uint32_t *masks = l.bitsPerPixel == 24 ? m24 : l.masks;
    const Channel red = MakeChannel(masks[0], "red", l.bitsPerPixel);
    const Channel green = MakeChannel(masks[1], "green", l.bitsPerPixel);
    const Channel blue = MakeChannel(masks[2], "blue", l.bitsPerPixel);
    const bool five = Is555(l);
    auto expand = [five](const Channel &c, std::uint32_t pixel) {
        if (!five) return c.Expand(pixel);
        const std::uint32_t v = (pixel & c.mask) >> c.shift;
        return static_cast<std::uint8_t>(v << 3 | v >> 2);
    };
    const bool greyOut = context.grey;
    sink.Begin(Describe(l, greyOut ? 8 : 24, JPEG_COLOR_BGR, greyOut, std::move(metadata)));
    const unsigned bytes = l.bitsPerPixel / 8;
    StoredRows rows(source, l, context.budget);
    while (!rows.done()) {
        const StoredRows::Band band = rows.Next();
        for (std::uint32_t i = 0; i < band.count; ++i) {
            const std::uint8_t *in = band.Row(i);
            std::uint8_t *out = sink.NextRow();
            for (std::uint32_t x = 0; x < l.width; ++x, in += bytes) {
                std::uint32_t pixel = in[0] | static_cast<std::uint32_t>(in[1]) << 8;
                if (bytes >= 3) pixel |= static_cast<std::uint32_t>(in[2]) << 16;
                if (bytes == 4) pixel |= static_cast<std::uint32_t>(in[3]) << 24;
                const std::uint8_t r = expand(red, pixel);
                const std::uint8_t g = expand(green, pixel);
                const std::uint8_t b = expand(blue, pixel);
                if (greyOut) {
                    *out++ = Luma(r, g, b);
                } else {
                    *out++ = b;
                    *out++ = g;
                    *out++ = r;
                }
            }
        }
    }
    sink.Finish();
}

}  // namespace

void StreamBmp(InputSource &source, const DecodeContext &context, RowSink &sink) {
    // The headers and the palette lie in the first 1,178 bytes.
    std::uint8_t headBytes[1280];
    const std::span<const std::uint8_t> head(headBytes,
                                             source.ReadAt(0, headBytes, sizeof headBytes));
    const Layout l = ReadLayout(head, source.size());
    SourceImage metadata;
    ReadMetadata(source, head, l, metadata, context.budget);
    if (l.bitsPerPixel <= 8) {
        DecodePalette(source, head, l, std::move(metadata), context, sink);
        return;
    }
    const int order = LibraryOrder(l);
    if (order < 0 || context.grey) {
        DecodeBitFields(source, l, std::move(metadata), context, sink);
        return;
    }
    // Rows in a format the library takes: handed over as they are stored,
    // bottom-up or top-down.
    SourceImage info = Describe(l, static_cast<std::uint16_t>(l.bitsPerPixel),
                                static_cast<std::uint8_t>(order), false, std::move(metadata));
    info.direct = true;
    sink.Begin(std::move(info));
    StoredRows rows(source, l, context.budget);
    while (!rows.done()) {
        const StoredRows::Band band = rows.Next();
        sink.PutRows(band.top, band.stride, band.count);
    }
    sink.Finish();
}

}  // namespace rjtool
