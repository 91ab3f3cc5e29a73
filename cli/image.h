// Input images of the rasterjpeg command: a file's bytes turned into a raster
// that Jpeg_EncodeStart takes as it is.
//
// The library reads rows bottom-up, each padded to four bytes, of 8-bit grey,
// 16-bit 5-5-5, 24-bit or 32-bit pixels. A BMP whose rows already have that
// layout is handed over where it lies in the file; everything else is
// converted once into a buffer that the SourceImage owns.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory_budget.h"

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

// Pixel density as the JFIF APP0 carries it. units: 0 = only the aspect
// ratio x:y, 1 = dots per inch, 2 = dots per centimetre.
struct Density {
    std::uint16_t x = 1;
    std::uint16_t y = 1;
    std::uint8_t units = 0;
    bool operator==(const Density &) const = default;
};

// A density given in pixels per metre (BMP, PNG pHYs) as JFIF writes it:
// dots per inch when the value is a whole dpi that a writer converted to
// metres, dots per centimetre otherwise. nullopt when either is zero.
std::optional<Density> DensityFromPixelsPerMetre(std::uint64_t x, std::uint64_t y);

// How the command wants images decoded.
struct DecodeOptions {
    // The most that one image may hold in memory (--max-memory), the file's
    // bytes and the raster included.
    std::uint64_t maxMemory = kDefaultMaxMemory;
    // Colour pixels are turned into one grey channel (--grey), with the
    // library's own luma weights, so that the grey JPEG holds the same Y
    // samples as the colour one would.
    bool grey = false;
    // The command's budget for this image, with what it already holds (the
    // file's bytes) reserved. When null the decoder counts against a budget
    // of maxMemory of its own.
    MemoryBudget *budget = nullptr;
};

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

    // What the file says about the picture besides its pixels, for the
    // JPEG's APP0 and APP2 segments.
    std::optional<Density> density;
    std::vector<std::uint8_t> iccProfile;
    // Pages (images) in the file: more than one only for multi-page TIFF.
    std::uint32_t pageCount = 1;

    SourceImage() = default;
    SourceImage(SourceImage &&) noexcept = default;
    SourceImage &operator=(SourceImage &&) noexcept = default;
    // A copy would leave pixels pointing into the original's buffer.
    SourceImage(const SourceImage &) = delete;
    SourceImage &operator=(const SourceImage &) = delete;
    ~SourceImage() = default;
};

// Picks the decoder by the file's first bytes (not by its name) and decodes
// page (0-based; only TIFF has more than one). Throws InputError for a file
// that is damaged, unsupported, or needs more memory than the budget.
SourceImage DecodeImage(std::span<const std::uint8_t> file, const DecodeOptions &options,
                        std::uint32_t page = 0);
// With the default options.
SourceImage DecodeImage(std::span<const std::uint8_t> file);

// What every decoder gets: the budget its allocations are counted against,
// the options and the page.
struct DecodeContext {
    MemoryBudget &budget;
    bool grey = false;
    std::uint32_t page = 0;
};

// A new raster in the library's layout, zero-filled, owned by the image and
// reserved in the budget first. Returns the start of the buffer; row y from
// the top begins at RowAddress(image, y).
std::uint8_t *AllocateRaster(SourceImage &image, std::uint32_t width, std::uint32_t height,
                             std::uint16_t bitsPerPixel, std::uint8_t colorOrder,
                             MemoryBudget &budget);
std::uint8_t *RowAddress(SourceImage &image, std::uint32_t yFromTop);

// The library's luma of an RGB pixel, the Y that its colour conversion
// computes: what --grey stores.
inline std::uint8_t Luma(unsigned r, unsigned g, unsigned b) {
    return static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

// Decoders, one per container. They trust nothing in the file: every field
// is checked against the bytes actually present before it is used. They
// throw InputError.
SourceImage DecodeBmp(std::span<const std::uint8_t> file, const DecodeContext &context);
SourceImage DecodePnm(std::span<const std::uint8_t> file, const DecodeContext &context);
SourceImage DecodePng(std::span<const std::uint8_t> file, const DecodeContext &context);
SourceImage DecodeTiff(std::span<const std::uint8_t> file, const DecodeContext &context);

// Inputs are read into memory, not mapped: a file that shrinks while it is
// read (a driver still writing it, a file on a shared folder) then gives an
// error instead of killing the process with SIGBUS. Only regular files are
// read by name, and they are opened without blocking, so a FIFO or a device
// named as input is refused at once instead of hanging.

// Reads the whole regular file at path, its size reserved in budget first;
// throws InputError when it is not a regular file, cannot be read, does not
// fit the budget, or changes size while it is read.
std::vector<std::uint8_t> ReadInputFile(const std::string &path, MemoryBudget &budget);

// Reads standard input (a pipe, a redirected file) to its end, its buffer
// counted in budget each time it grows (old and new together while it is
// copied) and left reserved there; throws InputError when it is a
// terminal, cannot be read or does not fit.
std::vector<std::uint8_t> ReadStandardInput(MemoryBudget &budget);

}  // namespace rjtool
