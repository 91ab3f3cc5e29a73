// The subsampling MCU packers for CPUs with AVX2, filling the MCU buffer
// exactly as Jpeg_PackMcuH2V2 and Jpeg_PackMcuH2V1 do. Only call them after
// checking that the CPU has AVX2. (The 4:4:4 packer is three 64-byte copies
// and has no vector form.)
#pragma once

#include <cstdint>

#include "input/mcu_buffer.h"

#ifndef JPEG_X86_KERNELS
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define JPEG_X86_KERNELS 1
#else
#define JPEG_X86_KERNELS 0
#endif
#endif

#if JPEG_X86_KERNELS
void Jpeg_PackMcuH2V2Avx2(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                          const std::uint8_t *cr);
void Jpeg_PackMcuH2V1Avx2(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                          const std::uint8_t *cr);
#endif
