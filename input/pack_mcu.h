// MCU packers: full-resolution Y, Cb, Cr planes into 8x8 blocks.
#pragma once

#include <cstdint>

#include "core/mcu_buffer.h"

// 16x16 MCU: four Y blocks, Cb and Cr as truncated means of 2x2 squares.
void Jpeg_PackMcuH2V2(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                      const std::uint8_t *cr);
// 16x8 MCU: two Y blocks, Cb and Cr as truncated means of horizontal pairs.
void Jpeg_PackMcuH2V1(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                      const std::uint8_t *cr);
// 8x8 MCU: the three planes copied as they are.
void Jpeg_PackMcuH1V1(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                      const std::uint8_t *cr);
