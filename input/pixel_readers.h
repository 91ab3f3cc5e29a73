// The pixel readers: one MCU of bottom-up source rows into the sample buffer.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "stream/stream.h"

// Grey: samples go straight into block 0.
std::uint32_t Jpeg_ReadMcuGray8(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu);

// Colour: converted to YCbCr planes, edges replicated, then packMcu; the
// six plain colour readers are instances of the shared algorithm in
// input/read_color.h.

// Where the current MCU lies in the image and in the source buffer.
struct JpegMcuPlace {
    std::uint32_t x0;       // image column of the MCU's left edge
    std::uint32_t columns;  // image columns inside the MCU (0 if none)
    std::uint32_t rows;     // image rows inside the MCU (0 if none)
    // Source offset of the MCU's top-left pixel, (x0, y0). Offsets are 64-bit
    // so that (height - 1) * rowStride of a large image cannot wrap around
    // and point back into a short buffer: a row that lies beyond 4 GiB is
    // simply beyond the source and fails its bounds test. The sum cannot
    // overflow: it is below (2^32 - 1)^2 + 2^33.
    std::uint64_t topOffset;
};

// Places MCU mcuIndex for pixels of bytesPerPixel bytes. The source is
// stored bottom row first, so image row y lies at buffer row height - 1 - y
// and each MCU row down is one rowStride earlier in the buffer (for a band
// stored top-down rowStride is negative; the unsigned sum wraps round to the
// row's offset, see JpegEncoder::inputStart). An MCU that
// lies wholly outside the image (or a grid with no MCU per row) gets no
// columns or no rows; the scan never asks for one.
inline JpegMcuPlace Jpeg_PlaceMcu(const JpegEncoder *enc, std::uint32_t mcuIndex,
                                  std::uint32_t bytesPerPixel) {
    JpegMcuPlace place{0, 0, 0, 0};
    if (enc->mcusPerRow == 0) return place;
    const std::uint32_t column = mcuIndex % enc->mcusPerRow;
    const std::uint32_t row = mcuIndex / enc->mcusPerRow;
    const std::uint32_t x0 = column * enc->mcuWidth;
    const std::uint64_t y0 = static_cast<std::uint64_t>(row) * enc->mcuHeight;
    if (x0 >= enc->width || y0 >= enc->height) return place;

    // k: image rows from y0 down to the bottom edge, possibly more than mh.
    const std::uint64_t k = enc->height - y0;
    place.x0 = x0;
    place.columns = enc->width - x0 < enc->mcuWidth ? enc->width - x0 : enc->mcuWidth;
    place.rows = k < enc->mcuHeight ? static_cast<std::uint32_t>(k) : enc->mcuHeight;
    place.topOffset = enc->inputStart + (k - 1) * static_cast<std::uint64_t>(enc->rowStride) +
                      static_cast<std::uint64_t>(x0) * bytesPerPixel;
    return place;
}
