// The samples of one MCU on their way from the pixel reader to the DCT.
#pragma once

#include <cstdint>

// Six 8x8 blocks, row-major, luminance blocks of the MCU first (raster
// order), then Cb, then Cr. Six is the 4:2:0 MCU, the largest configured.
struct JpegMcuBuffer {
    alignas(32) std::uint8_t blocks[6][64];
};

inline constexpr int JPEG_MAX_BLOCKS_PER_MCU = 6;
