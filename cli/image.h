// Input images of the rasterjpeg command: a file's bytes turned into rows
// that the library's encoders take as they are.
//
// The library reads rows of 8-bit grey, 16-bit 5-5-5, 24-bit or 32-bit
// pixels, each padded to four bytes. The decoders hand them to a RowSink top
// to bottom, a few at a time, so that the command encodes a picture in bands
// while it is read: a BMP whose rows already have that layout is handed over
// as it lies in the file, everything else is converted row by row. Only what
// cannot be read in order (an interlaced PNG, run-length BMP) is decoded
// whole first, under the memory budget.
#pragma once

#include <cstdint>
#include <memory>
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
    // EXIF data as a TIFF structure (the body of JPEG's APP1 "Exif"
    // segment after its name): PNG's eXIf chunk, or a TIFF page's EXIF and
    // GPS directories written again.
    std::vector<std::uint8_t> exif;
    // Why the file's EXIF was left out (damaged, or too large for JPEG),
    // for -v or, when it was too large, for a warning; empty when kept.
    std::string exifProblem;
    bool exifTooLarge = false;
    // Pages (images) in the file: more than one only for multi-page TIFF.
    std::uint32_t pageCount = 1;
    // What the user should hear although the picture is read (a damaged
    // chain of TIFF pages after the last one read).
    std::vector<std::string> warnings;

    SourceImage() = default;
    SourceImage(SourceImage &&) noexcept = default;
    SourceImage &operator=(SourceImage &&) noexcept = default;
    // A copy would leave pixels pointing into the original's buffer.
    SourceImage(const SourceImage &) = delete;
    SourceImage &operator=(const SourceImage &) = delete;
    ~SourceImage() = default;
};

// What a decoder keeps from one page of a file to the next (an open TIFF
// and where its chain of pages stands), so that reading every page is
// linear in the pages. The caller holds it for one InputSource.
class DecoderState {
  public:
    DecoderState() = default;
    DecoderState(const DecoderState &) = delete;
    DecoderState &operator=(const DecoderState &) = delete;
    DecoderState(DecoderState &&) = delete;
    DecoderState &operator=(DecoderState &&) = delete;
    virtual ~DecoderState() = default;
};

// What every decoder gets: the budget its allocations are counted against,
// the options and the page.
struct DecodeContext {
    MemoryBudget &budget;
    bool grey = false;
    std::uint32_t page = 0;
    // Turn the pixels as the file's orientation says they are seen (TIFF's
    // Orientation tag); false keeps the stored order (--no-auto-orient).
    bool orient = true;
    // Where a decoder keeps its state between the pages of one source;
    // null to open the file afresh for each page.
    std::unique_ptr<DecoderState> *state = nullptr;
};

// Where the bytes of an input come from. A regular file is read where it
// lies, a piece at a time (pread), so that a page-sized picture never needs
// its whole file in memory. Standard input that is not a regular file (a
// pipe) is read to its end into memory first, as bytes a caller holds are
// used where they are. Inputs are never mapped: a file that shrinks while it
// is read (a driver still writing it, a file on a shared folder) then gives
// an error instead of killing the process with SIGBUS. Move-only.
class InputSource {
  public:
    // bytes stay the caller's. With exposeMemory false the decoders see only
    // ReadAt, as for a file (the fuzz targets use both ways).
    static InputSource Memory(std::span<const std::uint8_t> bytes, bool exposeMemory = true);
    // Opens the regular file at path without blocking (a FIFO or a device
    // named as input is refused at once instead of hanging); throws
    // InputError when it is not a regular file or cannot be opened.
    static InputSource File(const std::string &path);
    // Standard input: read in place when it is a regular file, else read to
    // its end, its buffer counted in budget as it grows (old and new
    // together while copied, so a pipe can fill a little over half of the
    // limit) and left reserved there; InputError beyond, or for a terminal.
    static InputSource StandardInput(MemoryBudget &budget);

    InputSource(InputSource &&other) noexcept;
    InputSource &operator=(InputSource &&other) noexcept;
    InputSource(const InputSource &) = delete;
    InputSource &operator=(const InputSource &) = delete;
    ~InputSource();

    [[nodiscard]] std::uint64_t size() const { return size_; }
    // Copies up to count bytes from offset into out and returns how many
    // there were: fewer only where the file ends. Throws InputError on a
    // read error.
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t *out, std::size_t count) const;
    // The bytes, when they are in memory and exposed; empty otherwise.
    [[nodiscard]] std::span<const std::uint8_t> memory() const { return exposed_; }
    // The whole file in memory, read once and reserved in the budget, for a
    // decoder that needs all of it at once.
    std::span<const std::uint8_t> Whole(MemoryBudget &budget);
    // Throws InputError when a file read in place is no longer the size it
    // had when opened (a writer still at work): what was read may be a mix.
    void CheckUnchanged() const;

  private:
    InputSource() = default;
    int fd_ = -1;
    bool ownsFd_ = false;
    std::uint64_t base_ = 0;  // where the file starts at fd_ (standard input may be past 0)
    std::uint64_t size_ = 0;
    std::span<const std::uint8_t> bytes_;    // in memory, when they are
    std::span<const std::uint8_t> exposed_;  // bytes_, unless hidden
    std::vector<std::uint8_t> owned_;
};

// Where a decoder puts the picture: first its description, then its rows,
// top to bottom, in the library's layout (the bitsPerPixel and colorOrder
// that Begin gave). A decoder either asks for each row's place with NextRow
// and fills it, or hands over rows it holds with PutRows; a row from NextRow
// counts as given at the next call (or at Finish). A sink may throw (an
// output that cannot be written); the decoders let that pass.
class RowSink {
  public:
    RowSink() = default;
    RowSink(const RowSink &) = delete;
    RowSink &operator=(const RowSink &) = delete;
    RowSink(RowSink &&) = delete;
    RowSink &operator=(RowSink &&) = delete;
    virtual ~RowSink() = default;
    // info describes the picture: everything but its pixels.
    virtual void Begin(SourceImage &&info) = 0;
    // Room for the next row: RowStride bytes, zero-filled or not.
    virtual std::uint8_t *NextRow() = 0;
    // Room for the next rows, one after another RowStride bytes apart: up
    // to *count of them (at least one), and *count says how many. For a
    // decoder that reads many rows at once.
    virtual std::uint8_t *NextRows(std::uint32_t *count) {
        *count = 1;
        return NextRow();
    }
    // count rows, the first at top and each next one stride bytes further
    // (negative for rows stored bottom-up).
    virtual void PutRows(const std::uint8_t *top, std::ptrdiff_t stride, std::uint32_t count) = 0;
    // Every row was given.
    virtual void Finish() = 0;
};

// Picks the decoder by the file's first bytes (not by its name) and decodes
// the context's page (0-based; only TIFF has more than one) into sink.
// Throws InputError for a file that is damaged, unsupported, or needs more
// memory than the budget; whatever the sink throws passes through.
void StreamImage(InputSource &source, const DecodeContext &context, RowSink &sink);

// The same into a raster in memory, bottom-up, as Jpeg_EncodeStart takes it.
SourceImage DecodeImage(InputSource &source, const DecodeContext &context);
SourceImage DecodeImage(std::span<const std::uint8_t> file, const DecodeOptions &options,
                        std::uint32_t page = 0);
// With the default options.
SourceImage DecodeImage(std::span<const std::uint8_t> file);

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
void StreamBmp(InputSource &source, const DecodeContext &context, RowSink &sink);
void StreamPnm(InputSource &source, const DecodeContext &context, RowSink &sink);
void StreamPng(InputSource &source, const DecodeContext &context, RowSink &sink);
void StreamTiff(InputSource &input, const DecodeContext &context, RowSink &sink);
// One of them into a raster in memory (the fuzz targets' form).
using Streamer = void (*)(InputSource &, const DecodeContext &, RowSink &);
SourceImage DecodeWith(Streamer stream, InputSource &source, const DecodeContext &context);
// The same from bytes in memory into a raster (the tests' form).
SourceImage DecodeBmp(std::span<const std::uint8_t> file, const DecodeContext &context);
SourceImage DecodePnm(std::span<const std::uint8_t> file, const DecodeContext &context);
SourceImage DecodePng(std::span<const std::uint8_t> file, const DecodeContext &context);
SourceImage DecodeTiff(std::span<const std::uint8_t> file, const DecodeContext &context);

}  // namespace rjtool
