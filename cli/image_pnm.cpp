// Binary PGM and PPM (P5, P6): top-down rows without padding, so they are
// always converted once into the library's bottom-up, padded layout.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "image.h"
#include "rasterjpeg.h"

namespace rjtool {
namespace {

// Reads the header's whitespace-separated decimal fields, skipping
// comments that run from '#' to the end of the line.
class HeaderReader {
  public:
    explicit HeaderReader(std::span<const std::uint8_t> file) : file_(file) {}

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

    // The single whitespace byte that ends the header; the samples follow.
    std::size_t EndOfHeader() {
        if (pos_ >= file_.size()) throw InputError("truncated: the file ends after the header");
        if (!IsSpace(file_[pos_])) throw InputError("the header is not followed by whitespace");
        return pos_ + 1;
    }

  private:
    static bool IsSpace(std::uint8_t c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }
    void SkipSpaceAndComments() {
        while (pos_ < file_.size()) {
            if (IsSpace(file_[pos_])) {
                ++pos_;
            } else if (file_[pos_] == '#') {
                while (pos_ < file_.size() && file_[pos_] != '\n' && file_[pos_] != '\r')
                    ++pos_;
            } else {
                return;
            }
        }
    }

    std::span<const std::uint8_t> file_;
    std::size_t pos_ = 2;  // after the magic number
};

}  // namespace

SourceImage DecodePnm(std::span<const std::uint8_t> file, const DecodeContext &context) {
    const char kind = file.size() >= 2 ? static_cast<char>(file[1]) : '?';
    if (kind != '5' && kind != '6') {
        if (kind == '7') throw InputError("PAM (P7) files are not supported; use P5 or P6");
        throw InputError(std::string("P") + kind +
                         " (plain-text or 1-bit) PNM files are not supported; use P5 or P6");
    }
    const unsigned channels = kind == '6' ? 3 : 1;

    HeaderReader header(file);
    const std::uint32_t width = header.Number("width");
    const std::uint32_t height = header.Number("height");
    const std::uint32_t maxval = header.Number("maximum sample value");
    const std::size_t start = header.EndOfHeader();
    if (width == 0 || height == 0) {
        throw InputError("image size " + std::to_string(width) + " x " + std::to_string(height) +
                         " has no pixels");
    }
    if (width > kMaxDimension || height > kMaxDimension) {
        throw InputError("image size " + std::to_string(width) + " x " + std::to_string(height) +
                         " is too large: the encoder takes 1 to 65535 pixels a side");
    }
    if (maxval == 0 || maxval > 65535) {
        throw InputError("maximum sample value " + std::to_string(maxval) + " is outside 1..65535");
    }
    const unsigned sampleBytes = maxval > 255 ? 2 : 1;
    const std::uint64_t rowBytes = std::uint64_t{width} * channels * sampleBytes;
    const std::uint64_t needed = rowBytes * height;
    if (needed > file.size() - start) {
        throw InputError("truncated: " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels need " + std::to_string(needed) +
                         " bytes of samples, the file has " + std::to_string(file.size() - start));
    }

    SourceImage image;
    image.format = std::string(kind == '6' ? "PPM" : "PGM") +
                   (maxval == 255 ? "" : " maxval " + std::to_string(maxval));
    AllocateRaster(image, width, height, channels == 3 ? 24 : 8, JPEG_COLOR_RGB, context.budget);
    const std::uint8_t *in = file.data() + start;
    for (std::uint32_t y = 0; y < height; ++y, in += rowBytes) {
        std::uint8_t *out = RowAddress(image, y);
        if (maxval == 255) {
            std::memcpy(out, in, static_cast<std::size_t>(rowBytes));
            continue;
        }
        const std::uint64_t samples = std::uint64_t{width} * channels;
        for (std::uint64_t i = 0; i < samples; ++i) {
            std::uint32_t v = sampleBytes == 2 ? (std::uint32_t{in[2 * i]} << 8) | in[2 * i + 1]
                                               : std::uint32_t{in[i]};
            if (v > maxval) v = maxval;  // out-of-range samples are clipped to white
            out[i] = static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
        }
    }
    return image;
}

}  // namespace rjtool
