// Shared pieces of the image decoders: the library's raster layout, the
// density conversion and the choice of decoder.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "image.h"

namespace rjtool {

// Rounds a row up to whole 32-bit words and returns bytes: 3 pixels at 24 bits are 72 bits, so 3
// words, so 12 bytes. Widening to 64 bits first keeps the product from wrapping.
std::uint64_t RowStride(std::uint32_t width, std::uint32_t bitsPerPixel) {
    return (std::uint64_t{width} * bitsPerPixel + 31) / 32 * 4;
}

// Counts the stride for each row but the last in memory, which needs no padding: 3 x 2 pixels at
// 24 bits take 12 + 9 = 21 bytes, where AllocateRaster would set aside 24.
std::uint64_t PixelBytesNeeded(std::uint32_t width, std::uint32_t height,
                               std::uint32_t bitsPerPixel) {
    // Without this, a height of 0 would wrap in the unsigned height - 1 below.
    if (width == 0 || height == 0) return 0;
    const std::uint64_t rowBytes = (std::uint64_t{width} * bitsPerPixel + 7) / 8;
    return std::uint64_t{height - 1} * RowStride(width, bitsPerPixel) + rowBytes;
}

// Checks the dimensions and the total size before reserving, and reserves before allocating, so an
// absurd size is rejected without touching memory. The returned pointer is the start of the
// buffer, which is the bottom row of the picture; RowAddress finds the others.
std::uint8_t *AllocateRaster(SourceImage &image, std::uint32_t width, std::uint32_t height,
                             std::uint16_t bitsPerPixel, std::uint8_t colorOrder,
                             MemoryBudget &budget) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
        throw InputError("image size " + size + " is outside 1..65535");
    }
    // Whole rows, padding after the top row included, so that RowAddress
    // can hand out full-stride rows.
    const std::uint64_t bytes = RowStride(width, bitsPerPixel) * height;
    // The size field is 32 bits wide, so this bound is what keeps the cast below lossless.
    if (bytes > std::numeric_limits<std::uint32_t>::max()) {
        throw InputError("image of " + size + " pixels needs " + std::to_string(bytes) +
                         " bytes of raster, more than the encoder's 4 GiB limit");
    }
    budget.Reserve(
        bytes, "the " + size + " raster at " + std::to_string(bitsPerPixel) + " bits per pixel");
    // Zero filling also settles the padding bytes, which PutRows never writes.
    image.converted.assign(static_cast<std::size_t>(bytes), 0);
    image.pixels = image.converted.data();
    image.size = static_cast<std::uint32_t>(bytes);
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bitsPerPixel;
    image.colorOrder = colorOrder;
    // Cleared for every fresh raster; RasterSink::Allocate puts the decoder's own value back
    // afterwards.
    image.direct = false;
    return image.converted.data();
}

// Rows lie bottom-up: with 3 rows of 12 bytes, row 0 starts at byte 24 and row 2 at byte 0. Needs
// a raster from AllocateRaster, not borrowed file bytes, and yFromTop below the height, or the
// subtraction wraps.
std::uint8_t *RowAddress(SourceImage &image, std::uint32_t yFromTop) {
    const std::uint64_t stride = RowStride(image.width, image.bitsPerPixel);
    return image.converted.data() + (image.height - 1 - yFromTop) * stride;
}

// Yields unit 1 (dots per inch) when both axes come from whole dpi values, else unit 2 (dots per
// centimetre). 11811 per metre gives 300 dpi, which converts back to 11811, so 300 is kept. 1000
// gives 25, which converts back to 984, so the result is 10 per centimetre.
std::optional<Density> DensityFromPixelsPerMetre(std::uint64_t x, std::uint64_t y) {
    if (x == 0 || y == 0) return std::nullopt;
    // A writer that was given dots per inch stored round(dpi / 0.0254).
    auto wholeDpi = [](std::uint64_t perMetre) -> std::uint64_t {
        const auto dpi =
            static_cast<std::uint64_t>(std::llround(static_cast<double>(perMetre) * 0.0254));
        const auto back =
            static_cast<std::uint64_t>(std::llround(static_cast<double>(dpi) / 0.0254));
        // Zero means "not a whole dpi value".
        return dpi != 0 && back == perMetre ? dpi : 0;
    };
    // Keeps tiny densities from becoming 0: 20 per metre rounds to 0 per centimetre and is stored
    // as 1.
    auto clamp = [](std::uint64_t v) {
        return static_cast<std::uint16_t>(v < 1 ? 1 : v > 65535 ? 65535 : v);
    };
    const std::uint64_t dpiX = wholeDpi(x);
    const std::uint64_t dpiY = wholeDpi(y);
    // One unit serves both axes, so a single axis that fails the round trip moves both to
    // centimetres.
    if (dpiX != 0 && dpiY != 0) return Density{clamp(dpiX), clamp(dpiY), 1};
    return Density{clamp((x + 50) / 100), clamp((y + 50) / 100), 2};
}

namespace {

// The rows collected into a raster of the library's layout. The file's own
// rows handed over all at once, bottom-up (a BMP in memory), are used where
// they are.
class RasterSink final : public RowSink {
  public:
    RasterSink(MemoryBudget &budget, std::span<const std::uint8_t> file)
        : budget_(budget), file_(file) {}
    void Begin(SourceImage &&info) override {
        image_ = std::move(info);
        stride_ = RowStride(image_.width, image_.bitsPerPixel);
    }
    // Allocation waits for the first row asked for, so a picture that PutRows can borrow never
    // costs a raster.
    std::uint8_t *NextRow() override {
        Allocate();
        if (next_ >= image_.height) throw std::logic_error("more rows than the picture has");
        return RowAddress(image_, next_++);
    }
    void PutRows(const std::uint8_t *top, std::ptrdiff_t stride, std::uint32_t count) override {
        // Only the file's own bytes in memory outlive the decoder: rows in a
        // decoder's buffer are copied.
        const std::uint8_t *bottom = top + static_cast<std::ptrdiff_t>(count - 1) * stride;
        const std::uint64_t needed =
            PixelBytesNeeded(image_.width, image_.height, image_.bitsPerPixel);
        // Measures from the lowest row in memory to the end of the file, using the size without
        // final padding, so a file that stops right after its last pixel still qualifies.
        const bool inFile =
            !file_.empty() && bottom >= file_.data() && bottom <= file_.data() + file_.size() &&
            needed <= static_cast<std::uint64_t>(file_.data() + file_.size() - bottom);
        // Borrowing needs the whole picture in one call, nothing stored yet, and rows exactly one
        // stride apart running bottom-up, since the result is described by a single pointer and
        // size.
        if (inFile && next_ == 0 && count == image_.height && image_.converted.empty() &&
            stride == -static_cast<std::ptrdiff_t>(stride_)) {
            // From here the image points into the caller's file bytes, which must outlive it.
            image_.pixels = bottom;
            image_.size = static_cast<std::uint32_t>(needed);
            // Marks every row as delivered so that Finish accepts the picture.
            next_ = count;
            return;
        }
        // Copies only bytes that hold pixels, because a source row may have less padding than a
        // raster row.
        const std::size_t bytes = (std::size_t{image_.width} * image_.bitsPerPixel + 7) / 8;
        for (std::uint32_t i = 0; i < count; ++i)
            std::memcpy(NextRow(), top + static_cast<std::ptrdiff_t>(i) * stride, bytes);
    }
    void Finish() override {
        if (next_ != image_.height) throw std::logic_error("fewer rows than the picture has");
    }
    SourceImage Take() { return std::move(image_); }

  private:
    void Allocate() {
        // NextRow calls this for every row; a filled buffer makes the later calls do nothing.
        if (!image_.converted.empty()) return;
        const bool direct = image_.direct;
        AllocateRaster(image_, image_.width, image_.height, image_.bitsPerPixel, image_.colorOrder,
                       budget_);
        image_.direct = direct;
    }
    MemoryBudget &budget_;
    std::span<const std::uint8_t> file_;  // the file's bytes, when in memory
    SourceImage image_;
    std::uint64_t stride_ = 0;
    std::uint32_t next_ = 0;
};

}  // namespace

SourceImage DecodeWith(Streamer stream, InputSource &source, const DecodeContext &context) {
    RasterSink sink(context.budget, source.memory());
    stream(source, context, sink);
    return sink.Take();
}

void StreamImage(InputSource &source, const DecodeContext &context, RowSink &sink) {
    static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t file[8] = {};
    // Short files are legal here, so each signature test below first checks how many bytes were
    // read.
    const std::size_t size = source.ReadAt(0, file, sizeof file);
    if (size == 0) throw InputError("the file is empty");
    // Little- and big-endian TIFF, classic and BigTIFF.
    if (size >= 4 &&
        ((file[0] == 'I' && file[1] == 'I' && file[3] == 0 && (file[2] == 42 || file[2] == 43)) ||
         (file[0] == 'M' && file[1] == 'M' && file[2] == 0 && (file[3] == 42 || file[3] == 43)))) {
        StreamTiff(source, context, sink);
        return;
    }
    // Placed after the TIFF branch because only TIFF may be asked for a page other than 0.
    if (context.page != 0) throw InputError("the file has only one page");
    if (size >= 2 && file[0] == 'B' && file[1] == 'M') {
        StreamBmp(source, context, sink);
        return;
    }
    if (size >= 2 && file[0] == 'P' && file[1] >= '1' && file[1] <= '7') {
        StreamPnm(source, context, sink);
        return;
    }
    if (size >= sizeof kPngSignature &&
        std::memcmp(file, kPngSignature, sizeof kPngSignature) == 0) {
        StreamPng(source, context, sink);
        return;
    }
    std::string start;
    for (std::size_t i = 0; i < size && i < 4; ++i) {
        // Room for a space, two hex digits and the terminator; a file starting "GIF8" is reported
        // as "47 49 46 38".
        char hex[4];
        (void)std::snprintf(hex, sizeof hex, "%s%02x", i == 0 ? "" : " ", file[i]);
        start += hex;
    }
    throw InputError("not a BMP, PBM/PGM/PPM, PNG or TIFF file (it starts with bytes " + start +
                     ")");
}

SourceImage DecodeImage(InputSource &source, const DecodeContext &context) {
    return DecodeWith(StreamImage, source, context);
}

SourceImage DecodeImage(std::span<const std::uint8_t> file, const DecodeOptions &options,
                        std::uint32_t page) {
    // Used only when the options bring no budget; it must stay alive through the decode below.
    MemoryBudget own(options.maxMemory);
    const DecodeContext context{options.budget != nullptr ? *options.budget : own, options.grey,
                                page};
    InputSource source = InputSource::Memory(file);
    return DecodeImage(source, context);
}

SourceImage DecodeImage(std::span<const std::uint8_t> file) {
    return DecodeImage(file, DecodeOptions{});
}

// Goes straight to one decoder, as do the three functions after it, so StreamImage's signature,
// empty-file and page checks do not run.
SourceImage DecodeBmp(std::span<const std::uint8_t> file, const DecodeContext &context) {
    InputSource source = InputSource::Memory(file);
    return DecodeWith(StreamBmp, source, context);
}

SourceImage DecodePnm(std::span<const std::uint8_t> file, const DecodeContext &context) {
    InputSource source = InputSource::Memory(file);
    return DecodeWith(StreamPnm, source, context);
}

SourceImage DecodePng(std::span<const std::uint8_t> file, const DecodeContext &context) {
    InputSource source = InputSource::Memory(file);
    return DecodeWith(StreamPng, source, context);
}

SourceImage DecodeTiff(std::span<const std::uint8_t> file, const DecodeContext &context) {
    InputSource source = InputSource::Memory(file);
    return DecodeWith(StreamTiff, source, context);
}

}  // namespace rjtool
