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

// Mean of each 2x2 square of a 16x16 plane.
void Jpeg_Subsample2x2(std::uint8_t *block, const std::uint8_t *plane) {
    for (std::uint32_t i = 0; i < 8; ++i) {
        const std::uint8_t *upper = plane + 2 * i * 16;
        const std::uint8_t *lower = upper + 16;
        for (std::uint32_t j = 0; j < 8; ++j) {
            const std::uint32_t sum = static_cast<std::uint32_t>(upper[2 * j]) + upper[2 * j + 1] +
                                      lower[2 * j] + lower[2 * j + 1];
            block[i * 8 + j] = static_cast<std::uint8_t>(sum >> 2);
        }
    }
}

// Mean of each horizontal pair of a 16x8 plane.
void Jpeg_Subsample2x1(std::uint8_t *block, const std::uint8_t *plane) {
    for (std::uint32_t i = 0; i < 8; ++i) {
        const std::uint8_t *row = plane + i * 16;
        for (std::uint32_t j = 0; j < 8; ++j) {
            const std::uint32_t sum = static_cast<std::uint32_t>(row[2 * j]) + row[2 * j + 1];
            block[i * 8 + j] = static_cast<std::uint8_t>(sum >> 1);
        }
    }
}

}  // namespace

void Jpeg_PackMcuH2V2(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                      const std::uint8_t *cr) {
    // Luminance in raster order: top left, top right, bottom left, bottom right.
    Jpeg_CopyBlock(mcu->blocks[0], y, 16, 0, 0);
    Jpeg_CopyBlock(mcu->blocks[1], y, 16, 0, 8);
    Jpeg_CopyBlock(mcu->blocks[2], y, 16, 8, 0);
    Jpeg_CopyBlock(mcu->blocks[3], y, 16, 8, 8);
    Jpeg_Subsample2x2(mcu->blocks[4], cb);
    Jpeg_Subsample2x2(mcu->blocks[5], cr);
}

void Jpeg_PackMcuH2V1(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                      const std::uint8_t *cr) {
    Jpeg_CopyBlock(mcu->blocks[0], y, 16, 0, 0);
    Jpeg_CopyBlock(mcu->blocks[1], y, 16, 0, 8);
    Jpeg_Subsample2x1(mcu->blocks[2], cb);
    Jpeg_Subsample2x1(mcu->blocks[3], cr);
}

void Jpeg_PackMcuH1V1(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                      const std::uint8_t *cr) {
    // At a pitch of 8 a plane is already laid out as a block.
    std::memcpy(mcu->blocks[0], y, 64);
    std::memcpy(mcu->blocks[1], cb, 64);
    std::memcpy(mcu->blocks[2], cr, 64);
}
