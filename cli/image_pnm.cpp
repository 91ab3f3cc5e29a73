// Netpbm files: PBM (P1 plain, P4 binary), PGM (P2, P5) and PPM (P3, P6).
// Their rows run top-down without padding, so they are always converted
// once into the library's bottom-up, padded layout: bilevel and grey to 8-bit
// grey, colour to 24-bit RGB (or to grey with --grey).

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "image.h"
#include "rasterjpeg.h"

namespace rjtool {
namespace {

bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads whitespace-separated decimal fields, skipping comments that run
// from '#' to the end of the line, from the header and from the samples of
// the plain formats.
class TextReader {
  public:
    explicit TextReader(std::span<const std::uint8_t> file) : file_(file) {}

    std::uint32_t Number(const char *what) {
        SkipSpaceAndComments();
        if (pos_ >= file_.size()) {
            throw InputError(std::string("truncated: the file ends before the ") + what);
        }
        if (file_[pos_] < '0' || file_[pos_] > '9') {
            throw InputError(std::string("the ") + what + " is not a decimal number");
        }
        std::uint64_t value = 0;
        while (pos_ < file_.size() && file_[pos_] >= '0' && file_[pos_] <= '9') {
            value = value * 10 + (file_[pos_] - '0');
            if (value > 0xFFFFFFFFu) throw InputError(std::string("the ") + what + " is too large");
            ++pos_;
        }
        return static_cast<std::uint32_t>(value);
    }

    // One pixel of plain PBM: '0' or '1', with or without space between.
    bool Bit(std::uint32_t x, std::uint32_t y) {
        SkipSpaceAndComments();
        if (pos_ >= file_.size()) throw Truncated(x, y);
        const std::uint8_t c = file_[pos_++];
        if (c != '0' && c != '1') {
            throw InputError("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                             ") of the plain PBM is not 0 or 1");
        }
        return c == '1';
    }

    // A sample of plain PGM/PPM.
    std::uint32_t Sample(std::uint32_t x, std::uint32_t y) {
        SkipSpaceAndComments();
        if (pos_ >= file_.size()) throw Truncated(x, y);
        return Number("sample");
    }

    // The end of the header: comments may follow the last field (as in
    // "255#c"), then the single whitespace byte before the samples.
    std::size_t EndOfHeader() {
        while (pos_ < file_.size() && file_[pos_] == '#')
            SkipComment();
        if (pos_ >= file_.size()) throw InputError("truncated: the file ends after the header");
        if (!IsSpace(file_[pos_])) throw InputError("the header is not followed by whitespace");
        return ++pos_;
    }

    [[nodiscard]] std::size_t left() const { return file_.size() - pos_; }

  private:
    static InputError Truncated(std::uint32_t x, std::uint32_t y) {
        return InputError("truncated: the file ends at pixel (" + std::to_string(x) + ", " +
                          std::to_string(y) + ")");
    }
    void SkipComment() {
        while (pos_ < file_.size() && file_[pos_] != '\n' && file_[pos_] != '\r')
            ++pos_;
    }
    void SkipSpaceAndComments() {
        while (pos_ < file_.size()) {
            if (IsSpace(file_[pos_])) {
                ++pos_;
            } else if (file_[pos_] == '#') {
                SkipComment();
            } else {
                return;
            }
        }
    }

    std::span<const std::uint8_t> file_;
    std::size_t pos_ = 2;  // after the magic number
};

std::string Size(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// A sample of 1..maxval scaled to 0..255; larger samples are clipped to white.
std::uint8_t Scale(std::uint32_t v, std::uint32_t maxval) {
    if (v > maxval) v = maxval;
    return static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
}

}  // namespace

SourceImage DecodePnm(std::span<const std::uint8_t> file, const DecodeContext &context) {
    const char kind = file.size() >= 2 ? static_cast<char>(file[1]) : '?';
    if (kind == '7') throw InputError("PAM (P7) files are not supported; use P1 to P6");
    if (kind < '1' || kind > '6') throw InputError("not a PBM, PGM or PPM file");
    const bool plain = kind <= '3';
    const bool bilevel = kind == '1' || kind == '4';
    const unsigned channels = kind == '3' || kind == '6' ? 3 : 1;

    TextReader text(file);
    const std::uint32_t width = text.Number("width");
    const std::uint32_t height = text.Number("height");
    const std::uint32_t maxval = bilevel ? 1 : text.Number("maximum sample value");
    const std::size_t start = text.EndOfHeader();
    if (width == 0 || height == 0) {
        throw InputError("image size " + Size(width, height) + " has no pixels");
    }
    if (width > kMaxDimension || height > kMaxDimension) {
        throw InputError("image size " + Size(width, height) +
                         " is too large: the encoder takes 1 to 65535 pixels a side");
    }
    if (maxval == 0 || maxval > 65535) {
        throw InputError("maximum sample value " + std::to_string(maxval) + " is outside 1..65535");
    }
    const unsigned sampleBytes = maxval > 255 ? 2 : 1;
    const std::uint64_t samples = std::uint64_t{width} * height * channels;
    // Binary rows have a fixed size (PBM packs eight pixels to a byte);
    // plain samples need at least a digit each, so a file far too short
    // for its claimed size is refused before the raster is allocated.
    const std::uint64_t rowBytes =
        bilevel ? (std::uint64_t{width} + 7) / 8 : std::uint64_t{width} * channels * sampleBytes;
    const std::uint64_t needed = plain ? samples : rowBytes * height;
    const std::uint64_t present = file.size() - start;
    if (needed > present) {
        throw InputError("truncated: " + Size(width, height) + " pixels need " +
                         (plain ? "at least " : "") + std::to_string(needed) +
                         " bytes of samples, the file has " + std::to_string(present));
    }

    SourceImage image;
    static constexpr const char *kNames[] = {"PBM plain", "PGM plain", "PPM plain",
                                             "PBM",       "PGM",       "PPM"};
    image.format = kNames[kind - '1'];
    if (!bilevel && maxval != 255) image.format += " maxval " + std::to_string(maxval);
    const bool greyOut = channels == 1 || context.grey;
    if (channels == 3 && context.grey) image.format += " as grey";
    AllocateRaster(image, width, height, greyOut ? 8 : 24, JPEG_COLOR_RGB, context.budget);

    const std::uint8_t *in = file.data() + start;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t *out = RowAddress(image, y);
        if (bilevel) {
            // 1 is black.
            for (std::uint32_t x = 0; x < width; ++x) {
                const bool black = plain ? text.Bit(x, y) : ((in[x / 8] >> (7 - x % 8)) & 1) != 0;
                out[x] = black ? 0 : 255;
            }
            if (!plain) in += rowBytes;
            continue;
        }
        if (!plain && maxval == 255 && !(channels == 3 && greyOut)) {
            std::memcpy(out, in, static_cast<std::size_t>(rowBytes));
            in += rowBytes;
            continue;
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t value[3];
            for (unsigned c = 0; c < channels; ++c) {
                std::uint32_t v = 0;
                if (plain) {
                    v = text.Sample(x, y);
                } else if (sampleBytes == 2) {
                    v = std::uint32_t{in[0]} << 8 | in[1];
                } else {
                    v = in[0];
                }
                in += plain ? 0 : sampleBytes;
                value[c] = Scale(v, maxval);
            }
            if (channels == 1) {
                *out++ = value[0];
            } else if (greyOut) {
                *out++ = Luma(value[0], value[1], value[2]);
            } else {
                *out++ = value[0];
                *out++ = value[1];
                *out++ = value[2];
            }
        }
    }
    return image;
}

}  // namespace rjtool
