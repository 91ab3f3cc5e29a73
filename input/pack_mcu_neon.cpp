// The subsampling MCU packers with AArch64 Advanced SIMD.
//
// A 16-sample plane row is one register; luminance blocks take its 8-byte
// halves. Chroma means start from a pairwise widening add, which sums each
// horizontal pair into a 16-bit lane; for 2x2 squares the sums of the two
// rows of a pair are added. The narrowing shift then truncates the mean as
// the plain packers do (no rounding term); no sum exceeds 1020, so every
// step is exact.
#include "input/pack_mcu_neon.h"

#if JPEG_NEON_KERNELS

#include <arm_neon.h>

#include <cstdint>

namespace {

inline uint8x16_t LoadRow(const std::uint8_t *plane, int row) {
    return vld1q_u8(plane + 16 * row);
}

// Rows top .. top + 7 of a 16-wide plane into the left and right blocks.
inline void CutLuma(std::uint8_t *left, std::uint8_t *right, const std::uint8_t *plane, int top) {
    for (int i = 0; i < 8; ++i) {
        const uint8x16_t row = LoadRow(plane, top + i);
        vst1_u8(left + 8 * i, vget_low_u8(row));
        vst1_u8(right + 8 * i, vget_high_u8(row));
    }
}

void Subsample2x2(std::uint8_t *block, const std::uint8_t *plane) {
    for (int i = 0; i < 8; ++i) {
        const uint16x8_t sums =
            vpadalq_u8(vpaddlq_u8(LoadRow(plane, 2 * i)), LoadRow(plane, 2 * i + 1));
        vst1_u8(block + 8 * i, vshrn_n_u16(sums, 2));
    }
}

void Subsample2x1(std::uint8_t *block, const std::uint8_t *plane) {
    for (int i = 0; i < 8; ++i) {
        vst1_u8(block + 8 * i, vshrn_n_u16(vpaddlq_u8(LoadRow(plane, i)), 1));
    }
}

}  // namespace

void Jpeg_PackMcuH2V2Neon(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                          const std::uint8_t *cr) {
    CutLuma(mcu->blocks[0], mcu->blocks[1], y, 0);
    CutLuma(mcu->blocks[2], mcu->blocks[3], y, 8);
    Subsample2x2(mcu->blocks[4], cb);
    Subsample2x2(mcu->blocks[5], cr);
}

void Jpeg_PackMcuH2V1Neon(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                          const std::uint8_t *cr) {
    CutLuma(mcu->blocks[0], mcu->blocks[1], y, 0);
    Subsample2x1(mcu->blocks[2], cb);
    Subsample2x1(mcu->blocks[3], cr);
}

#endif
