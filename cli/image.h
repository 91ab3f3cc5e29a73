// Input images of the rasterjpeg command: a file's bytes turned into a raster
// that Jpeg_EncodeStart takes as it is.
//
// The library reads rows bottom-up, each padded to four bytes, of 8-bit grey,
// 16-bit 5-5-5, 24-bit or 32-bit pixels. A BMP whose rows already have that
// layout is handed over where it lies in the file; everything else is
// converted once into a buffer that the SourceImage owns.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace rjtool {

// A file that cannot be used as an image: the message says why, in words.
class InputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The largest width and height the encoder takes: the frame header carries
// them as 16-bit values.
inline constexpr std::uint32_t kMaxDimension = 65535;

// Bytes per row in the library's layout (and in a BMP): the row's bits
// rounded up to a multiple of 32.
std::uint64_t RowStride(std::uint32_t width, std::uint32_t bitsPerPixel);

// The fewest bytes the library reads for such an image: the top row, stored
// last, needs no padding after it.
std::uint64_t PixelBytesNeeded(std::uint32_t width, std::uint32_t height,
                               std::uint32_t bitsPerPixel);

struct SourceImage {
    // What Jpeg_EncodeStart gets. pixels points either into the caller's
    // file bytes or into converted.
    const std::uint8_t *pixels = nullptr;
    std::uint32_t size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bitsPerPixel = 0;
    std::uint8_t colorOrder = 0;  // JPEG_COLOR_RGB or JPEG_COLOR_BGR

    // Owns the pixels when the file's layout was not the library's.
    std::vector<std::uint8_t> converted;

    // For messages: "BMP 24-bit", "PNG 16-bit RGBA", ...
    std::string format;
    // True when the rows are the file's own bytes, passed with no copy.
    bool direct = false;

    SourceImage() = default;
    SourceImage(SourceImage &&) noexcept = default;
    SourceImage &operator=(SourceImage &&) noexcept = default;
    // A copy would leave pixels pointing into the original's buffer.
    SourceImage(const SourceImage &) = delete;
    SourceImage &operator=(const SourceImage &) = delete;
    ~SourceImage() = default;
};

// A new raster in the library's layout, zero-filled, owned by the image.
// Returns the start of the buffer; row y from the top begins at
// RowAddress(image, y).
std::uint8_t *AllocateRaster(SourceImage &image, std::uint32_t width, std::uint32_t height,
                             std::uint16_t bitsPerPixel, std::uint8_t colorOrder);
std::uint8_t *RowAddress(SourceImage &image, std::uint32_t yFromTop);

// Decoders, one per container. They trust nothing in the file: every field
// is checked against the bytes actually present before it is used. They
// throw InputError.
SourceImage DecodeBmp(std::span<const std::uint8_t> file);
SourceImage DecodePnm(std::span<const std::uint8_t> file);
SourceImage DecodePng(std::span<const std::uint8_t> file);

// Picks the decoder by the file's first bytes (not by its name).
SourceImage DecodeImage(std::span<const std::uint8_t> file);

// A read-only view of a whole file, mapped into memory; empty files give an
// empty view. Throws InputError when the file cannot be opened or mapped.
class MappedFile {
  public:
    explicit MappedFile(const std::string &path);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    MappedFile(MappedFile &&) = delete;
    MappedFile &operator=(MappedFile &&) = delete;

    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  private:
    void *mapping_ = nullptr;
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace rjtool
