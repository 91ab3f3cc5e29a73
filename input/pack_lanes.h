// The subsampling MCU packers written once over the register width (see
// simd/vector.h), for the levels' kernel sources to instantiate; a kernel
// source defines JPEG_TARGET_INLINE as its level's inline attribute before
// including this. They fill the MCU buffer exactly as Jpeg_PackMcuH2V2 and
// Jpeg_PackMcuH2V1 do.
//
// A plane row is 16 samples, one 128-bit block. Each step gives every block
// of the register its own block rows: the loads take each block's plane row
// from its own place, and the results of all blocks land side by side in
// the 8x8 block, so one store writes them.
//
// Luminance blocks are cut by taking the 8-byte halves of two plane rows at
// a time. Chroma means start from a byte multiply-add against ones, which
// sums each horizontal pair into a 16-bit lane; for 2x2 squares the sums of
// the two rows of a pair are added. The shift then truncates the mean as the
// plain packers do (no rounding term), and no sum exceeds 1020, so the
// 16-bit lanes and the final pack to bytes are exact.
#pragma once

#include <cstdint>

#include "core/mcu_buffer.h"
#include "simd/vector.h"

#if JPEG_X86_KERNELS || JPEG_NEON_KERNELS

#ifndef JPEG_TARGET_INLINE
#error "define JPEG_TARGET_INLINE as the including kernel's level attribute"
#endif

// Plane rows top .. top + 7 of a 16-wide plane into the left and right
// 8x8 blocks.
template <typename S>
JPEG_TARGET_INLINE static void Jpeg_CutLuma(std::uint8_t *left, std::uint8_t *right,
                                            const std::uint8_t *plane, int top) {
    // Block rows k .. k + 2 kBlocks - 1 per step: block b of a holds plane
    // row k + 2b, of c row k + 2b + 1, and their interleaved halves are block
    // rows k + 2b and k + 2b + 1 of the left and right blocks.
    for (int k = 0; k < 8; k += 2 * S::kBlocks) {
        const std::uint8_t *row = plane + 16 * (top + k);
        const typename S::V a = S::template LoadBlocks<32>(row);
        const typename S::V c = S::template LoadBlocks<32>(row + 16);
        S::template StoreBlocks<16>(left + 8 * k, S::InterleaveLow64(a, c));
        S::template StoreBlocks<16>(right + 8 * k, S::InterleaveHigh64(a, c));
    }
}

// Chroma of a 16-wide plane with kV rows per block row (2: 2x2 squares, 1:
// horizontal pairs) into an 8x8 block of truncated means.
template <typename S, int kV>
JPEG_TARGET_INLINE static void Jpeg_SubsampleLanes(std::uint8_t *block, const std::uint8_t *plane) {
    static_assert(kV == 1 || kV == 2, "two or four samples per mean");
    // Block b of a step holds block rows k + 2b and k + 2b + 1, which start
    // 2 kV plane rows after those of block b - 1.
    constexpr int kBlockStride = 16 * 2 * kV;
    for (int k = 0; k < 8; k += 2 * S::kBlocks) {
        typename S::V means[2];
        for (int t = 0; t < 2; ++t) {
            const std::uint8_t *row = plane + 16 * kV * (k + t);
            typename S::V sums = S::PairSumsUnsigned8(S::template LoadBlocks<kBlockStride>(row));
            if constexpr (kV == 2) {
                sums = S::Add16(
                    sums, S::PairSumsUnsigned8(S::template LoadBlocks<kBlockStride>(row + 16)));
            }
            means[t] = S::template ShiftRightLogical16<kV>(sums);
        }
        S::template StoreBlocks<16>(block + 8 * k, S::PackUnsigned16(means[0], means[1]));
    }
}

// 16x16 MCU: four luma blocks, Cb and Cr as 2x2 means.
template <typename S>
JPEG_TARGET_INLINE static void Jpeg_PackH2V2(JpegMcuBuffer *mcu, const std::uint8_t *y,
                                             const std::uint8_t *cb, const std::uint8_t *cr) {
    Jpeg_CutLuma<S>(mcu->blocks[0], mcu->blocks[1], y, 0);
    Jpeg_CutLuma<S>(mcu->blocks[2], mcu->blocks[3], y, 8);
    Jpeg_SubsampleLanes<S, 2>(mcu->blocks[4], cb);
    Jpeg_SubsampleLanes<S, 2>(mcu->blocks[5], cr);
}

// 16x8 MCU: two luma blocks, Cb and Cr as means of horizontal pairs.
template <typename S>
JPEG_TARGET_INLINE static void Jpeg_PackH2V1(JpegMcuBuffer *mcu, const std::uint8_t *y,
                                             const std::uint8_t *cb, const std::uint8_t *cr) {
    Jpeg_CutLuma<S>(mcu->blocks[0], mcu->blocks[1], y, 0);
    Jpeg_SubsampleLanes<S, 1>(mcu->blocks[2], cb);
    Jpeg_SubsampleLanes<S, 1>(mcu->blocks[3], cr);
}

#endif
