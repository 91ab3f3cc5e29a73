// The harness of the readers' fuzz targets: one decoder on the fuzzer's
// bytes, under a memory budget, with the checks that hold for every image
// it accepts. A decoder may refuse a file (InputError); anything else it
// throws, and any read or write outside its buffers (AddressSanitizer), is
// a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image.h"
#include "jpeg_metadata.h"

namespace rjfuzz {

// Far below the command's default: libFuzzer's own memory limit must never
// be what stops a claimed huge picture, and a run-length BMP that claims a
// picture of the whole budget costs a fill of all of it on every run.
inline constexpr std::uint64_t kFuzzBudget = std::uint64_t{8} << 20;

// Where the raster's sum goes, so that the reads are not optimised away.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
inline volatile unsigned gRasterSum = 0;

inline void CheckImage(const rjtool::SourceImage &image) {
    if (image.width == 0 || image.height == 0 || image.width > rjtool::kMaxDimension ||
        image.height > rjtool::kMaxDimension ||
        rjtool::PixelBytesNeeded(image.width, image.height, image.bitsPerPixel) > image.size) {
        std::abort();  // the library would be told to read outside the raster
    }
    // The first and last byte of every row the library reads: a raster
    // pointer or size that left its buffer shows here, at a cost per row
    // rather than per pixel.
    const std::uint64_t stride = rjtool::RowStride(image.width, image.bitsPerPixel);
    const std::uint64_t rowBytes = (std::uint64_t{image.width} * image.bitsPerPixel + 7) / 8;
    unsigned sum = 0;
    for (std::uint64_t y = 0; y < image.height; ++y)
        sum += image.pixels[y * stride] + image.pixels[y * stride + rowBytes - 1];
    gRasterSum = sum;
    // The metadata (density, profile, EXIF) goes into a minimal JPEG of the
    // library's form.
    static const std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F',  0,
                                         1,    1,    0,    0,    1, 0,  1,   0,   0,   0xFF, 0xD9};
    try {
        const auto out =
            rjtool::ApplyJpegMetadata(kJpeg, image.density, image.iccProfile, image.exif);
        if (out.size() < sizeof kJpeg + image.iccProfile.size() + image.exif.size()) std::abort();
    } catch (const rjtool::InputError &) {
        if (image.iccProfile.size() <= rjtool::kMaxIccBytes &&
            image.exif.size() <= rjtool::kMaxExifBytes) {
            std::abort();
        }
    }
}

// The input's length picks --grey, so that both paths are fuzzed from the
// same seeds, and whether the decoder sees the bytes in memory or only
// reads them as from a file (the banded reads a named file gets); a
// multi-page file also has its second page decoded.
inline int FuzzRead(rjtool::Streamer stream, const std::uint8_t *data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    for (std::uint32_t page = 0; page < 2; ++page) {
        rjtool::MemoryBudget budget(kFuzzBudget);
        const rjtool::DecodeContext context{budget, size % 2 == 1, page};
        rjtool::InputSource source = rjtool::InputSource::Memory(file, size % 4 < 2);
        try {
            const rjtool::SourceImage image = rjtool::DecodeWith(stream, source, context);
            CheckImage(image);
            if (image.pageCount < 2) break;
        } catch (const rjtool::InputError &) {
            break;
        }
    }
    return 0;
}

}  // namespace rjfuzz
