// The subsampling MCU packers for CPUs with SSSE3, filling the MCU buffer
// exactly as Jpeg_PackMcuH2V2 and Jpeg_PackMcuH2V1 do. Only call them after
// checking that the CPU has SSSE3 (and SSE4.1, as the SSSE3 level demands).
// (The 4:4:4 packer is three 64-byte copies and has no vector form.)
#pragma once

#include <cstdint>

#include "encoder/cpu_features.h"
#include "input/mcu_buffer.h"

#if JPEG_X86_KERNELS
void Jpeg_PackMcuH2V2Ssse3(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                           const std::uint8_t *cr);
void Jpeg_PackMcuH2V1Ssse3(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                           const std::uint8_t *cr);
#endif
