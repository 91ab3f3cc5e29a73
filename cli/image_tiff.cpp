// TIFF through libtiff, read from the file (or bytes in memory): bilevel, grey,
// palette and RGB pages (1 to 16 bits a sample, any compression libtiff was
// built with: LZW, Deflate, PackBits, CCITT G3/G4 among them), in strips or
// tiles, one page of a multi-page file at a time.
//
// Rows are decoded one at a time (a band of tiles at a time) and converted
// straight into the sink's rows, so the picture is never held whole. libtiff's
// messages are collected for the error text instead of going to stderr, and
// no single allocation of libtiff's may exceed what the budget has left.

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image.h"
#include "image_tiff_exif.h"
#include "rasterjpeg.h"

namespace rjtool {
namespace {

// The name libtiff is given for the file.
constexpr const char *kName = "input";

// The file's bytes as libtiff's client I/O, and the messages it reports.
struct TiffSource {
    const InputSource *input = nullptr;
    std::uint64_t position = 0;
    std::string readError;  // an error of the file's reads, not of libtiff
    std::string error;      // the first: later ones tend to be consequences
    std::string warning;    // the last
};

tmsize_t Read(thandle_t handle, void *out, tmsize_t count) {
    auto *source = static_cast<TiffSource *>(handle);
    if (count <= 0) return 0;
    // No exception may pass through libtiff's frames: a read error is a
    // short read here, and its reason is kept for the message.
    try {
        const std::size_t n = source->input->ReadAt(
            source->position, static_cast<std::uint8_t *>(out), static_cast<std::size_t>(count));
        source->position += n;
        return static_cast<tmsize_t>(n);
    } catch (const InputError &error) {
        if (source->readError.empty()) source->readError = error.what();
        return -1;
    }
}

tmsize_t Write(thandle_t /*handle*/, void * /*data*/, tmsize_t /*count*/) {
    return 0;
}

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    auto *source = static_cast<TiffSource *>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = source->position;
    if (whence == SEEK_END) base = source->input->size();
    if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
    source->position = base + offset;
    return source->position;
}

int Close(thandle_t /*handle*/) {
    return 0;
}

toff_t Size(thandle_t handle) {
    return static_cast<TiffSource *>(handle)->input->size();
}

// libtiff reads straight from bytes in memory rather than copying them; a
// file is read through Read, a strip or tile at a time.
int Map(thandle_t handle, void **base, toff_t *size) {
    auto *source = static_cast<TiffSource *>(handle);
    const std::span<const std::uint8_t> memory = source->input->memory();
    if (memory.empty()) return 0;
    // libtiff only reads through the mapping.
    *base =
        const_cast<std::uint8_t *>(memory.data());  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    *size = memory.size();
    return 1;
}

void Unmap(thandle_t /*handle*/, void * /*base*/, toff_t /*size*/) {}

// libtiff's printf-style messages.
[[gnu::format(printf, 2, 0)]] std::string Format(const char *module, const char *format,
                                                 va_list arguments) {
    char text[300];
    (void)std::vsnprintf(text, sizeof text, format, arguments);
    // Codecs name the file as their module; it is "input" here, and the
    // command names the file already.
    const bool named = module != nullptr && module[0] != '\0' && std::strcmp(module, kName) != 0;
    return named ? std::string(module) + ": " + text : text;
}

[[gnu::format(printf, 4, 0)]] int OnError(TIFF * /*tif*/, void *user, const char *module,
                                          const char *format, va_list arguments) {
    auto *source = static_cast<TiffSource *>(user);
    if (source->error.empty()) source->error = Format(module, format, arguments);
    return 1;  // handled: nothing reaches stderr
}

[[gnu::format(printf, 4, 0)]] int OnWarning(TIFF * /*tif*/, void *user, const char *module,
                                            const char *format, va_list arguments) {
    static_cast<TiffSource *>(user)->warning = Format(module, format, arguments);
    return 1;
}

// One page's layout, from its tags.
struct Page {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t photometric = 0;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    bool tiled = false;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    // The channel that carries alpha (-1 for none) and whether the colours
    // are premultiplied by it.
    int alpha = -1;
    bool premultiplied = false;
    unsigned colours = 1;               // 1 (grey, palette) or 3 (RGB)
    std::vector<std::uint8_t> palette;  // r, g, b per entry
    bool greyPalette = false;
    // Read through libtiff's RGBA interface (CMYK, YCbCr, Lab, planes
    // stored separately): rows of 8-bit RGBA, alpha premultiplied.
    bool rgba = false;
    std::string kind;  // for the description of an RGBA page
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
};

std::string CompressionName(std::uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return "uncompressed";
        case COMPRESSION_LZW:
            return "LZW";
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return "Deflate";
        case COMPRESSION_PACKBITS:
            return "PackBits";
        case COMPRESSION_CCITTRLE:
            return "CCITT RLE";
        case COMPRESSION_CCITTFAX3:
            return "CCITT G3";
        case COMPRESSION_CCITTFAX4:
            return "CCITT G4";
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG:
            return "JPEG";
        default: {
            const TIFFCodec *codec = TIFFFindCODEC(compression);
            return codec != nullptr ? codec->name : "compression " + std::to_string(compression);
        }
    }
}

[[noreturn]] void Refuse(const std::string &text) {
    throw InputError("TIFF: " + text);
}

Page ReadPage(TIFF *tif) {
    Page p;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
    const std::string size = std::to_string(p.width) + " x " + std::to_string(p.height);
    if (p.width == 0 || p.height == 0) Refuse("image size " + size + " has no pixels");
    if (p.width > kMaxDimension || p.height > kMaxDimension) {
        Refuse("image size " + size + " is too large: the encoder takes 1 to 65535 pixels a side");
    }
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric) == 0) {
        // Bilevel and grey writers often leave it out.
        p.photometric = p.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    if (TIFFIsCODECConfigured(p.compression) == 0) {
        Refuse(CompressionName(p.compression) + " compression is not supported");
    }
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (sampleFormat == SAMPLEFORMAT_IEEEFP) {
        Refuse(
            "floating-point samples are not supported (only unsigned integers: save the page "
            "with 8 or 16 bits a sample)");
    }
    if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID) {
        Refuse("signed or complex samples are not supported (only unsigned integers)");
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &p.orientation);
    if (p.orientation < ORIENTATION_TOPLEFT || p.orientation > ORIENTATION_LEFTBOT) {
        p.orientation = ORIENTATION_TOPLEFT;
    }
    p.tiled = TIFFIsTiled(tif) != 0;
    const bool nativeKind =
        (p.photometric == PHOTOMETRIC_MINISWHITE || p.photometric == PHOTOMETRIC_MINISBLACK ||
         p.photometric == PHOTOMETRIC_PALETTE || p.photometric == PHOTOMETRIC_RGB) &&
        (p.samples == 1 || p.planar == PLANARCONFIG_CONTIG);
    if (!nativeKind) {
        // Every other kind libtiff converts itself, a band of rows at a time.
        switch (p.photometric) {
            case PHOTOMETRIC_SEPARATED:
                p.kind = "CMYK";
                break;
            case PHOTOMETRIC_YCBCR:
                p.kind = "YCbCr";
                break;
            case PHOTOMETRIC_CIELAB:
            case PHOTOMETRIC_ICCLAB:
            case PHOTOMETRIC_ITULAB:
                p.kind = "Lab";
                break;
            case PHOTOMETRIC_RGB:
                p.kind = "RGB";
                break;
            default:
                p.kind = "photometric " + std::to_string(p.photometric);
                break;
        }
        if (p.samples > 1 && p.planar != PLANARCONFIG_CONTIG) p.kind += " in separate planes";
        char why[1024] = {};
        if (TIFFRGBAImageOK(tif, why) == 0) Refuse(p.kind + " is not supported: " + why);
        p.rgba = true;
        p.colours = 3;
        p.bits = 8;
        if (p.tiled) {
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &p.tileWidth);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &p.tileHeight);
        }
        return p;
    }
    if (p.bits != 1 && p.bits != 2 && p.bits != 4 && p.bits != 8 && p.bits != 16) {
        Refuse(std::to_string(p.bits) + " bits per sample is not supported (1, 2, 4, 8 or 16)");
    }
    switch (p.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_PALETTE:
            p.colours = 1;
            break;
        default:
            p.colours = 3;
            break;
    }
    if (p.samples < p.colours || p.samples > 8) {
        Refuse(std::to_string(p.samples) + " samples per pixel do not fit a " +
               (p.colours == 3 ? "RGB" : "one-channel") + " image");
    }
    if (p.photometric == PHOTOMETRIC_PALETTE && p.bits > 8) {
        Refuse("a palette image of " + std::to_string(p.bits) +
               " bits per sample is not supported");
    }

    std::uint16_t extraCount = 0;
    std::uint16_t *extraTypes = nullptr;
    if (p.samples > p.colours &&
        TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) != 0 && extraCount > 0 &&
        extraTypes != nullptr &&
        (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
        p.alpha = static_cast<int>(p.colours);
        p.premultiplied = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    }

    if (p.photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *red = nullptr;
        std::uint16_t *green = nullptr;
        std::uint16_t *blue = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 0 || red == nullptr ||
            green == nullptr || blue == nullptr) {
            Refuse("the palette image has no colour map");
        }
        const std::size_t entries = std::size_t{1} << p.bits;
        // Colour maps hold 16-bit values; some writers put 8-bit ones there.
        bool eightBit = true;
        for (std::size_t i = 0; i < entries; ++i)
            eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
        const unsigned shift = eightBit ? 0 : 8;
        p.greyPalette = true;
        for (std::size_t i = 0; i < entries; ++i) {
            const auto r = static_cast<std::uint8_t>(red[i] >> shift);
            const auto g = static_cast<std::uint8_t>(green[i] >> shift);
            const auto b = static_cast<std::uint8_t>(blue[i] >> shift);
            p.palette.insert(p.palette.end(), {r, g, b});
            p.greyPalette = p.greyPalette && r == g && g == b;
        }
    }

    if (p.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &p.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &p.tileHeight);
        if (p.tileWidth == 0 || p.tileHeight == 0 || p.tileWidth > kMaxDimension * 2u ||
            p.tileHeight > kMaxDimension * 2u) {
            Refuse("tiles of " + std::to_string(p.tileWidth) + " x " +
                   std::to_string(p.tileHeight) + " pixels are not valid");
        }
    }
    return p;
}

// A pixel aspect ratio x:y (no unit) in 16-bit whole numbers: scaled up
// to the largest that fits and reduced, so that 1.5:1 is 3:2 rather than
// the 2:1 of rounding each.
Density AspectRatio(double x, double y) {
    const double scale = 65535.0 / std::max(x, y);
    auto x16 = static_cast<std::uint32_t>(std::llround(x * scale));
    auto y16 = static_cast<std::uint32_t>(std::llround(y * scale));
    x16 = std::max<std::uint32_t>(x16, 1);
    y16 = std::max<std::uint32_t>(y16, 1);
    // Ratios that are near whole numbers reduce to them.
    const std::uint32_t common = std::gcd(x16, y16);
    x16 /= common;
    y16 /= common;
    if (std::abs(std::round(x) - x) < 1e-4 && std::abs(std::round(y) - y) < 1e-4) {
        const auto xr = static_cast<std::uint32_t>(std::llround(x));
        const auto yr = static_cast<std::uint32_t>(std::llround(y));
        if (xr <= 65535 && yr <= 65535) {
            x16 = xr;
            y16 = yr;
        }
    }
    return Density{static_cast<std::uint16_t>(x16), static_cast<std::uint16_t>(y16), 0};
}

// The page's density in JFIF's terms.
std::optional<Density> ReadDensity(TIFF *tif) {
    float x = 0;
    float y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) == 0 ||
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) == 0) {
        return std::nullopt;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (!(x >= 0.5F && y >= 0.5F && x < 1e7F && y < 1e7F)) return std::nullopt;
    auto clamp = [](double v) {
        const long long n = std::llround(v);
        return static_cast<std::uint16_t>(n < 1 ? 1 : n > 65535 ? 65535 : n);
    };
    if (unit == RESUNIT_CENTIMETER) {
        return DensityFromPixelsPerMetre(static_cast<std::uint64_t>(std::llround(x * 100.0)),
                                         static_cast<std::uint64_t>(std::llround(y * 100.0)));
    }
    if (unit == RESUNIT_INCH) return Density{clamp(x), clamp(y), 1};
    return AspectRatio(x, y);
}

// A sample of the decoded row, widened or narrowed to 8 bits. libtiff
// hands 16-bit samples over in the machine's byte order.
std::uint8_t SampleAt(const std::uint8_t *row, std::uint64_t index, unsigned bits) {
    switch (bits) {
        case 8:
            return row[index];
        case 16: {
            std::uint16_t v = 0;
            std::memcpy(&v, row + 2 * index, 2);
            return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
        }
        default: {
            const std::uint64_t bit = index * bits;
            const unsigned v = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            return static_cast<std::uint8_t>(v * 255u / ((1u << bits) - 1));
        }
    }
}

unsigned IndexAt(const std::uint8_t *row, std::uint64_t index, unsigned bits) {
    if (bits == 8) return row[index];
    const std::uint64_t bit = index * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

std::uint8_t OnWhite(unsigned value, unsigned alpha, bool premultiplied) {
    if (premultiplied) return static_cast<std::uint8_t>(std::min(255u, value + (255 - alpha)));
    return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

// One decoded row of the file into one raster row.
void ConvertRow(const Page &p, const std::uint8_t *in, std::uint8_t *out, bool greyOut) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
        const std::uint64_t first = std::uint64_t{x} * p.samples;
        unsigned rgb[3] = {0, 0, 0};
        if (p.photometric == PHOTOMETRIC_PALETTE) {
            const unsigned index = IndexAt(in, first, p.bits);
            for (unsigned c = 0; c < 3; ++c)
                rgb[c] = p.palette[3 * index + c];
        } else {
            for (unsigned c = 0; c < p.colours; ++c)
                rgb[c] = SampleAt(in, first + c, p.bits);
            if (p.photometric == PHOTOMETRIC_MINISWHITE) rgb[0] = 255 - rgb[0];
            if (p.colours == 1) rgb[1] = rgb[2] = rgb[0];
        }
        if (p.alpha >= 0) {
            const unsigned a = SampleAt(in, first + static_cast<unsigned>(p.alpha), p.bits);
            for (unsigned &v : rgb)
                v = OnWhite(v, a, p.premultiplied);
        }
        if (greyOut) {
            *out++ = p.colours == 1 && (p.photometric != PHOTOMETRIC_PALETTE || p.greyPalette)
                         ? static_cast<std::uint8_t>(rgb[0])
                         : Luma(rgb[0], rgb[1], rgb[2]);
        } else {
            for (const unsigned v : rgb)
                *out++ = static_cast<std::uint8_t>(v);
        }
    }
}

std::string Describe(const Page &p, std::uint32_t page, std::uint32_t pages) {
    std::string name = "TIFF " + CompressionName(p.compression) + " ";
    if (p.rgba) {
        name += p.kind;
    } else if (p.photometric == PHOTOMETRIC_PALETTE) {
        name += std::to_string(p.bits) + "-bit palette";
    } else if (p.colours == 3) {
        name += std::to_string(p.bits) + "-bit RGB" + (p.alpha >= 0 ? "A" : "");
    } else if (p.bits == 1) {
        name += "bilevel";
    } else {
        name += std::to_string(p.bits) + "-bit grey";
    }
    if (p.tiled) name += " tiled";
    if (pages > 1) name += " page " + std::to_string(page + 1) + " of " + std::to_string(pages);
    return name;
}

// Codecs that decode row by row into libtiff's own (capped) buffers:
// LZW, Deflate, PackBits and the fax codes. Others (JPEG, LERC, WebP, ...)
// decode a whole strip or tile at once with memory of their own, which no
// cap of libtiff's reaches: it is counted here, a few times the decoded
// strip or tile, and a page whose codec would need more than the budget is
// refused before it starts.
bool DecodesRowByRow(std::uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
        case COMPRESSION_LZW:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_PACKBITS:
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTRLEW:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
            return true;
        default:
            return false;
    }
}

std::uint64_t CodecWorkingBytes(TIFF *tif, const Page &p) {
    if (DecodesRowByRow(p.compression)) return 0;
    const auto piece =
        static_cast<std::uint64_t>(p.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
    return 3 * piece;
}

// The stored rows put the way the Orientation tag says the picture is
// seen. Row by row into the sink when the rows keep their order (a mirror
// at most); otherwise into a picture of the seen size, held under the
// budget and handed over when the last row is in.
class Oriented {
  public:
    Oriented(RowSink &sink, std::uint16_t orientation, std::uint32_t width, std::uint32_t height,
             unsigned bytesPerPixel, MemoryBudget &budget)
        : sink_(sink),
          orientation_(orientation),
          width_(width),
          height_(height),
          bytes_(bytesPerPixel) {
        const bool turned = orientation >= ORIENTATION_LEFTTOP;
        seenWidth_ = turned ? height : width;
        seenHeight_ = turned ? width : height;
        if (orientation_ == ORIENTATION_TOPLEFT) return;
        row_.resize(std::size_t{width} * bytes_);
        if (orientation_ == ORIENTATION_TOPRIGHT) return;
        seenStride_ = RowStride(seenWidth_, 8 * bytes_);
        const std::uint64_t bytes = seenStride_ * seenHeight_;
        reservation_.emplace(budget, bytes,
                             "the " + std::to_string(seenWidth_) + " x " +
                                 std::to_string(seenHeight_) +
                                 " page, turned as its orientation says,");
        whole_.resize(static_cast<std::size_t>(bytes));
    }

    [[nodiscard]] std::uint32_t seenWidth() const { return seenWidth_; }
    [[nodiscard]] std::uint32_t seenHeight() const { return seenHeight_; }
    [[nodiscard]] bool turned() const { return orientation_ >= ORIENTATION_LEFTTOP; }

    // Where stored row y (they come in order) goes.
    std::uint8_t *Row() {
        Place();
        if (orientation_ == ORIENTATION_TOPLEFT) return sink_.NextRow();
        pending_ = true;
        return row_.data();
    }

    void Finish() {
        Place();
        if (!whole_.empty()) {
            sink_.PutRows(whole_.data(), static_cast<std::ptrdiff_t>(seenStride_), seenHeight_);
        }
        sink_.Finish();
    }

  private:
    // The last stored row, put where it is seen.
    void Place() {
        if (!pending_) return;
        pending_ = false;
        const std::uint32_t y = next_++;
        if (orientation_ == ORIENTATION_TOPRIGHT) {
            std::uint8_t *out = sink_.NextRow();
            for (std::uint32_t x = 0; x < width_; ++x) {
                std::memcpy(out + std::size_t{width_ - 1 - x} * bytes_,
                            row_.data() + std::size_t{x} * bytes_, bytes_);
            }
            return;
        }
        for (std::uint32_t x = 0; x < width_; ++x) {
            std::uint32_t u = x;
            std::uint32_t v = 0;
            switch (orientation_) {
                case ORIENTATION_BOTRIGHT:
                    u = width_ - 1 - x;
                    v = height_ - 1 - y;
                    break;
                case ORIENTATION_BOTLEFT:
                    v = height_ - 1 - y;
                    break;
                case ORIENTATION_LEFTTOP:
                    u = y;
                    v = x;
                    break;
                case ORIENTATION_RIGHTTOP:
                    u = height_ - 1 - y;
                    v = x;
                    break;
                case ORIENTATION_RIGHTBOT:
                    u = height_ - 1 - y;
                    v = width_ - 1 - x;
                    break;
                default:  // ORIENTATION_LEFTBOT
                    u = y;
                    v = width_ - 1 - x;
                    break;
            }
            std::memcpy(whole_.data() + v * seenStride_ + std::size_t{u} * bytes_,
                        row_.data() + std::size_t{x} * bytes_, bytes_);
        }
    }

    RowSink &sink_;
    std::uint16_t orientation_;
    std::uint32_t width_;
    std::uint32_t height_;
    unsigned bytes_;
    std::uint32_t seenWidth_ = 0;
    std::uint32_t seenHeight_ = 0;
    std::uint64_t seenStride_ = 0;
    std::vector<std::uint8_t> row_;
    std::optional<ScopedReservation> reservation_;
    std::vector<std::uint8_t> whole_;
    bool pending_ = false;
    std::uint32_t next_ = 0;
};

// A page through libtiff's RGBA interface, a band of rows at a time: a
// strip's or a tile row's worth, so that each is decoded once. Alpha comes
// premultiplied, and is composited onto white.
void DecodeRgba(TIFF *tif, const Page &p, const std::string &size, const DecodeContext &context,
                bool greyOut, Oriented &out) {
    char why[1024] = {};
    TIFFRGBAImage rgba{};
    if (TIFFRGBAImageBegin(&rgba, tif, 0, why) == 0) Refuse(std::string("cannot read: ") + why);
    struct End {
        explicit End(TIFFRGBAImage *begun) : image(begun) {}
        TIFFRGBAImage *image;
        ~End() { TIFFRGBAImageEnd(image); }
        End(const End &) = delete;
        End &operator=(const End &) = delete;
        End(End &&) = delete;
        End &operator=(End &&) = delete;
    } end(&rgba);
    // The rows as stored: the orientation is applied by Oriented.
    rgba.req_orientation = rgba.orientation;
    std::uint32_t band = p.tileHeight;
    if (!p.tiled) {
        std::uint32_t rowsPerStrip = p.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        band = rowsPerStrip;
    }
    band = std::clamp<std::uint32_t>(band, 1, p.height);
    const std::uint64_t bytes = std::uint64_t{p.width} * band * 4;
    const ScopedReservation hold(
        context.budget, bytes,
        "a band of " + std::to_string(band) + " RGBA rows of the " + size + " page");
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(std::uint64_t{p.width} * band));
    for (std::uint32_t y = 0; y < p.height; y += band) {
        const std::uint32_t rows = std::min(band, p.height - y);
        rgba.row_offset = static_cast<int>(y);
        rgba.col_offset = 0;
        if (TIFFRGBAImageGet(&rgba, pixels.data(), p.width, rows) == 0) {
            Refuse("cannot decode rows " + std::to_string(y) + " to " +
                   std::to_string(y + rows - 1) + " of " + std::to_string(p.height));
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t *in = pixels.data() + std::size_t{r} * p.width;
            std::uint8_t *row = out.Row();
            for (std::uint32_t x = 0; x < p.width; ++x) {
                const std::uint32_t v = in[x];
                const unsigned white = 255 - TIFFGetA(v);
                const auto r8 = static_cast<std::uint8_t>(std::min(255u, TIFFGetR(v) + white));
                const auto g8 = static_cast<std::uint8_t>(std::min(255u, TIFFGetG(v) + white));
                const auto b8 = static_cast<std::uint8_t>(std::min(255u, TIFFGetB(v) + white));
                if (greyOut) {
                    *row++ = Luma(r8, g8, b8);
                } else {
                    *row++ = r8;
                    *row++ = g8;
                    *row++ = b8;
                }
            }
        }
    }
}

void Decode(TIFF *tif, TiffSource &source, const DecodeContext &context, SourceImage &&image,
            RowSink &sink) {
    const Page p = ReadPage(tif);
    const std::string size = std::to_string(p.width) + " x " + std::to_string(p.height);
    const ScopedReservation codec(context.budget, CodecWorkingBytes(tif, p),
                                  "the " + CompressionName(p.compression) + " codec's memory for " +
                                      (p.tiled ? "a tile" : "a strip") + " of the " + size +
                                      " page");
    const bool greySource =
        p.colours == 1 && (p.photometric != PHOTOMETRIC_PALETTE || p.greyPalette);
    const bool greyOut = greySource || context.grey;
    image.format = Describe(p, context.page, image.pageCount);
    if (context.grey && !greySource) image.format += " as grey";
    image.density = ReadDensity(tif);
    std::uint32_t iccBytes = 0;
    void *icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccBytes, &icc) != 0 && icc != nullptr &&
        iccBytes > 0) {
        context.budget.Reserve(iccBytes, "the ICC profile");
        const auto *bytes = static_cast<const std::uint8_t *>(icc);
        image.iccProfile.assign(bytes, bytes + iccBytes);
    }

    Oriented out(sink, context.orient ? p.orientation : std::uint16_t{ORIENTATION_TOPLEFT}, p.width,
                 p.height, greyOut ? 1 : 3, context.budget);
    if (out.turned() && image.density) std::swap(image.density->x, image.density->y);
    image.width = out.seenWidth();
    image.height = out.seenHeight();
    image.bitsPerPixel = greyOut ? 8 : 24;
    image.colorOrder = JPEG_COLOR_RGB;
    if (p.rgba) {
        sink.Begin(std::move(image));
        DecodeRgba(tif, p, size, context, greyOut, out);
        out.Finish();
        return;
    }

    // One decoded row, or for tiles a band of one tile row across the page
    // and the row put together from it.
    const std::uint64_t scanline = static_cast<std::uint64_t>(TIFFScanlineSize64(tif));
    const std::uint64_t rowBits = std::uint64_t{p.width} * p.samples * p.bits;
    if (scanline == 0 || scanline < (rowBits + 7) / 8) Refuse("the page's rows have no size");
    std::uint64_t tileBytes = 0;
    std::uint64_t tileRowBytes = 0;
    std::uint64_t tilesAcross = 0;
    if (p.tiled) {
        tileBytes = static_cast<std::uint64_t>(TIFFTileSize64(tif));
        tileRowBytes = static_cast<std::uint64_t>(TIFFTileRowSize64(tif));
        tilesAcross = (p.width + std::uint64_t{p.tileWidth} - 1) / p.tileWidth;
        if (tileBytes == 0 || tileRowBytes == 0 || tileRowBytes * p.tileHeight > tileBytes ||
            (std::uint64_t{p.tileWidth} * p.samples * p.bits) % 8 != 0) {
            Refuse("the tiles' sizes are not valid");
        }
    }
    const std::uint64_t scratch = scanline + tileBytes * tilesAcross;
    const ScopedReservation hold(context.budget, scratch,
                                 "the TIFF decoder's row buffers for the " + size + " page");
    sink.Begin(std::move(image));
    // libtiff's own buffers (a strip or tile of compressed data, a codec's
    // state) may each be at most what the budget still allows; the open
    // options set that limit before the tags were read.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(scanline));
    std::vector<std::uint8_t> band(static_cast<std::size_t>(tileBytes * tilesAcross));

    auto failed = [&](std::uint32_t y) {
        Refuse("cannot decode row " + std::to_string(y) + " of " + std::to_string(p.height) +
               (!source.readError.empty() ? ": " + source.readError
                : source.error.empty()    ? std::string(": the data is damaged or cut short")
                                          : ": " + source.error));
    };
    for (std::uint32_t y = 0; y < p.height; ++y) {
        if (!p.tiled) {
            if (TIFFReadScanline(tif, row.data(), y, 0) < 0) failed(y);
        } else {
            const std::uint32_t inTile = y % p.tileHeight;
            if (inTile == 0) {
                for (std::uint64_t t = 0; t < tilesAcross; ++t) {
                    const auto x = static_cast<std::uint32_t>(t * p.tileWidth);
                    if (TIFFReadTile(tif, band.data() + t * tileBytes, x, y, 0, 0) < 0) failed(y);
                }
            }
            for (std::uint64_t t = 0, at = 0; t < tilesAcross && at < scanline; ++t) {
                const std::uint64_t n = std::min(tileRowBytes, scanline - at);
                std::memcpy(row.data() + at, band.data() + t * tileBytes + inTile * tileRowBytes,
                            static_cast<std::size_t>(n));
                at += n;
            }
        }
        ConvertRow(p, row.data(), out.Row(), greyOut);
    }
    out.Finish();
}

}  // namespace

namespace {

// An open file and where its chain of pages stands, kept from one page to
// the next: each page is then one step along the chain, and reading every
// page of a file is linear in the pages (opening it again for each page,
// and walking the chain to it, was quadratic).
struct TiffState final : DecoderState {
    TiffSource source;
    TIFF *tif = nullptr;
    tdir_t pages = 0;
    tdir_t current = 0;
    std::string chainWarning;  // the chain ends in damage after the last page
    TiffState() = default;
    TiffState(const TiffState &) = delete;
    TiffState &operator=(const TiffState &) = delete;
    TiffState(TiffState &&) = delete;
    TiffState &operator=(TiffState &&) = delete;
    ~TiffState() override {
        if (tif != nullptr) TIFFClose(tif);
    }
};

std::unique_ptr<TiffState> OpenTiff(InputSource &input, const DecodeContext &context) {
    auto state = std::make_unique<TiffState>();
    TiffSource &source = state->source;
    source.input = &input;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options == nullptr) throw InputError("TIFF: cannot start libtiff");
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &source);
    // Zero would mean no limit at all.
    const std::uint64_t left =
        std::max<std::uint64_t>(1, context.budget.limit() - context.budget.used());
    // libtiff's buffers hold a strip or a tile of compressed data (never
    // more than the file), a codec's state or a decoded tile: beyond 256 MiB
    // only a hostile file asks for one.
    const std::uint64_t most = std::max<std::uint64_t>(std::uint64_t{256} << 20, 2 * input.size());
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, static_cast<tmsize_t>(std::min<std::uint64_t>({left, most, INT64_MAX})));
    // Reading, with the strips and tiles taken straight from the bytes
    // through Map when they are in memory.
    state->tif =
        TIFFClientOpenExt(kName, "r", &source, Read, Write, Seek, Close, Size, Map, Unmap, options);
    TIFFOpenOptionsFree(options);
    if (state->tif == nullptr) {
        Refuse(source.error.empty() ? "the file is not a TIFF libtiff can read" : source.error);
    }
    // Errors while reading the first page's tags leave defaults behind;
    // they are fatal.
    if (!source.error.empty()) Refuse(source.error);
    state->pages = TIFFNumberOfDirectories(state->tif);
    if (!source.error.empty()) {
        // The chain of pages leads into damage (a next page past the end,
        // say) after the pages counted: those are read, with a warning.
        state->chainWarning = "the chain of pages is damaged after page " +
                              std::to_string(state->pages) + " (" + source.error +
                              "): those pages are read";
        source.error.clear();
    }
    return state;
}

}  // namespace

void StreamTiff(InputSource &input, const DecodeContext &context, RowSink &sink) {
    std::unique_ptr<TiffState> own;
    TiffState *state = nullptr;
    if (context.state != nullptr && *context.state != nullptr) {
        // Only the TIFF reader keeps a state with the source.
        state = static_cast<TiffState *>(context.state->get());
    } else {
        own = OpenTiff(input, context);
        state = own.get();
        if (context.state != nullptr) *context.state = std::move(own);
    }
    TiffSource &source = state->source;
    source.error.clear();
    source.readError.clear();
    source.warning.clear();
    if (context.page >= state->pages) {
        Refuse("there is no page " + std::to_string(context.page + 1) + ": the file has " +
               std::to_string(state->pages));
    }
    if (context.page != state->current) {
        const bool next = context.page == state->current + 1;
        const int read = next ? TIFFReadDirectory(state->tif)
                              : TIFFSetDirectory(state->tif, static_cast<tdir_t>(context.page));
        if (read == 0) {
            Refuse("cannot read page " + std::to_string(context.page + 1) +
                   (source.error.empty() ? "" : ": " + source.error));
        }
        state->current = static_cast<tdir_t>(context.page);
    }
    // Errors while reading tags leave defaults behind; they are fatal here.
    if (!source.error.empty()) Refuse(source.error);
    SourceImage image;
    image.pageCount = state->pages;
    // The EXIF is read first: libtiff leaves the page's directory for it,
    // and reads the page's again before its pixels.
    TiffExif exif =
        ReadTiffExif(state->tif, *source.input, context.orient, context.budget, source.error);
    if (exif.moved) {
        source.error.clear();
        if (TIFFSetSubDirectory(state->tif, exif.pageOffset) == 0 || !source.error.empty()) {
            Refuse("cannot read page " + std::to_string(context.page + 1) +
                   " again after its EXIF" + (source.error.empty() ? "" : ": " + source.error));
        }
    }
    if (!exif.bytes.empty()) {
        context.budget.Reserve(exif.bytes.size(), "the EXIF data");
        image.exif = std::move(exif.bytes);
    }
    image.exifProblem = std::move(exif.dropped);
    image.exifTooLarge = exif.tooLarge;
    if (context.page == 0 && !state->chainWarning.empty()) {
        image.warnings.push_back("TIFF: " + state->chainWarning);
    }
    Decode(state->tif, source, context, std::move(image), sink);
}

}  // namespace rjtool
