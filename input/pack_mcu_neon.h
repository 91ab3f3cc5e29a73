// The subsampling MCU packers at the NEON level, filling the MCU
// buffer exactly as Jpeg_PackMcuH2V2 and Jpeg_PackMcuH2V1 do. (The 4:4:4
// packer is three 64-byte copies and has no vector form.)
#pragma once

#include <cstdint>

#include "core/mcu_buffer.h"
#include "simd/cpu_features.h"

#if JPEG_NEON_KERNELS
void Jpeg_PackMcuH2V2Neon(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                          const std::uint8_t *cr);
void Jpeg_PackMcuH2V1Neon(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                          const std::uint8_t *cr);
#endif
