// The MCU packing written out from its definition, for checking the packers
// and the readers that feed them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "core/mcu_buffer.h"

namespace rj_test {

// Filler for blocks a layout does not use: they must come back unchanged.
inline constexpr std::uint8_t kUntouched = 0xA5;

// Planes of mcuHeight rows at pitch mcuWidth. Y goes into mcuWidth / 8 by
// mcuHeight / 8 blocks in raster order; each chroma sample is the truncated
// mean of the samples it covers, Cb in the block after the last Y block and
// Cr after it.
inline JpegMcuBuffer ReferencePack(int mcuWidth, int mcuHeight, const std::uint8_t *y,
                                   const std::uint8_t *cb, const std::uint8_t *cr) {
    JpegMcuBuffer mcu;
    std::memset(&mcu, kUntouched, sizeof mcu);
    const int across = mcuWidth / 8;
    const int down = mcuHeight / 8;
    const int lumaBlocks = across * down;
    if (lumaBlocks == 0) return mcu;  // no such layout
    for (int b = 0; b < lumaBlocks; ++b) {
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) {
                const int m = 8 * (b / across) + i;
                const int n = 8 * (b % across) + j;
                mcu.blocks[b][i * 8 + j] = y[m * mcuWidth + n];
            }
        }
    }
    const std::uint8_t *chroma[2] = {cb, cr};
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) {
                int sum = 0;
                for (int dy = 0; dy < down; ++dy) {
                    for (int dx = 0; dx < across; ++dx) {
                        sum += chroma[c][(down * i + dy) * mcuWidth + across * j + dx];
                    }
                }
                mcu.blocks[lumaBlocks + c][i * 8 + j] =
                    static_cast<std::uint8_t>(sum / (across * down));
            }
        }
    }
    return mcu;
}

// Empty when equal, else where the first difference lies.
inline std::string FirstDifference(const JpegMcuBuffer &expected, const JpegMcuBuffer &actual) {
    for (int b = 0; b < JPEG_MAX_BLOCKS_PER_MCU; ++b) {
        for (int s = 0; s < 64; ++s) {
            if (expected.blocks[b][s] != actual.blocks[b][s]) {
                return "block " + std::to_string(b) + " sample " + std::to_string(s) +
                       ": expected " + std::to_string(expected.blocks[b][s]) + ", got " +
                       std::to_string(actual.blocks[b][s]);
            }
        }
    }
    return {};
}

}  // namespace rj_test
