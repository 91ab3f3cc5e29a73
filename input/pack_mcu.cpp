// The three MCU packers: full-resolution planes into 8x8 blocks.
//
// Subsampled chroma is the plain truncated mean of the samples a block
// sample covers; no rounding term is added, so (1, 2, 2, 2) packs to 1. The
// reader has already completed the planes at the image edges, so the means
// there include the repeated samples.
#include "input/pack_mcu.h"

#include <cstdint>
#include <cstring>

namespace {

// Copies the 8x8 square at (top, left) of a plane of the given pitch.
void Jpeg_CopyBlock(std::uint8_t *block, const std::uint8_t *plane, std::uint32_t pitch,
                    std::uint32_t top, std::uint32_t left) {
    const std::uint8_t *src = plane + top * pitch + left;
    for (std::uint32_t i = 0; i < 8; ++i) {
        std::memcpy(block + i * 8, src + i * pitch, 8);
    }
}

// Truncated means of a 16-wide plane with kV rows per block row: 2x2
// squares (kV = 2) or horizontal pairs (kV = 1).
template <std::uint32_t kV>
void Jpeg_Subsample(std::uint8_t *block, const std::uint8_t *plane) {
    constexpr std::uint32_t kShift = kV;  // log2 of the 2 kV samples per mean
    for (std::uint32_t i = 0; i < 8; ++i) {
        const std::uint8_t *upper = plane + kV * i * 16;
        const std::uint8_t *lower = upper + 16;
        for (std::uint32_t j = 0; j < 8; ++j) {
            std::uint32_t sum = static_cast<std::uint32_t>(upper[2 * j]) + upper[2 * j + 1];
            if constexpr (kV == 2)
                sum += static_cast<std::uint32_t>(lower[2 * j]) + lower[2 * j + 1];
            block[i * 8 + j] = static_cast<std::uint8_t>(sum >> kShift);
        }
    }
}

}  // namespace

void Jpeg_PackMcuH2V2(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                      const std::uint8_t *cr) {
    // Luminance in raster order: top left, top right, bottom left, bottom right.
    for (std::uint32_t b = 0; b < 4; ++b) {
        Jpeg_CopyBlock(mcu->blocks[b], y, 16, 8 * (b / 2), 8 * (b % 2));
    }
    Jpeg_Subsample<2>(mcu->blocks[4], cb);
    Jpeg_Subsample<2>(mcu->blocks[5], cr);
}

void Jpeg_PackMcuH2V1(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                      const std::uint8_t *cr) {
    for (std::uint32_t b = 0; b < 2; ++b) {
        Jpeg_CopyBlock(mcu->blocks[b], y, 16, 0, 8 * b);
    }
    Jpeg_Subsample<1>(mcu->blocks[2], cb);
    Jpeg_Subsample<1>(mcu->blocks[3], cr);
}

void Jpeg_PackMcuH1V1(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                      const std::uint8_t *cr) {
    // At a pitch of 8 a plane is already laid out as a block.
    std::memcpy(mcu->blocks[0], y, 64);
    std::memcpy(mcu->blocks[1], cb, 64);
    std::memcpy(mcu->blocks[2], cr, 64);
}
