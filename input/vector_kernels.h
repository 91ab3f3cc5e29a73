// The input stage's vector kernels, one source per level (input/kernels_ssse3.cpp,
// input/kernels_avx2.cpp), each compiled for its level's instruction set
// through its own target attribute: only call them after checking that the
// CPU has it.
//
// The packers fill the MCU buffer exactly as Jpeg_PackMcuH2V2 and
// Jpeg_PackMcuH2V1 do (4:4:4 packs by three 64-byte copies at every level).
// The colour readers are each fused with the packing of one layout, with the
// plain readers' and packers' results: the same blocks, return values,
// stream positions and status codes. Whole MCUs go straight into the
// blocks, edge MCUs through the packer slot, which must hold that layout's
// plain packer or one that gives the same blocks.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "core/mcu_buffer.h"
#include "simd/cpu_features.h"
#include "stream/stream.h"

#if JPEG_X86_KERNELS
// SSSE3 and SSE4.1.
void Jpeg_PackMcuH2V2Ssse3(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                           const std::uint8_t *cr);
// The 4:2:2 layout: a 16x8 MCU gives two luma blocks and one block each of Cb and Cr, as chroma is
// halved across but not down. That fills 4 x 64 = 256 bytes, against 6 x 64 = 384 for H2V2. Both
// packers have the same signature, so the compiler will not notice one used in place of the other.
void Jpeg_PackMcuH2V1Ssse3(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                           const std::uint8_t *cr);
// First of the six H2V2 readers, for 16x16 MCUs. As only edge MCUs use the packer slot, a packer
// of another layout there would leave the interior of the image right and spoil just its edges.
std::uint32_t Jpeg_ReadMcuRgb16H2V2Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr16H2V2Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
// At three bytes a pixel, a 16-pixel row is 48 bytes, or three 128-bit registers. The 16-byte
// marks inside it fall within a pixel, since 16 = 5 x 3 + 1.
std::uint32_t Jpeg_ReadMcuRgb24H2V2Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr24H2V2Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
// At four bytes a pixel, a 16-pixel row is 64 bytes, and each 16-byte step holds four whole
// pixels.
std::uint32_t Jpeg_ReadMcuRgb32H2V2Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr32H2V2Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
// From here the MCU is 16x8, and the slot must hold the plain H2V1 packer or
// Jpeg_PackMcuH2V1Ssse3, whose blocks are the same.
std::uint32_t Jpeg_ReadMcuRgb16H2V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr16H2V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb24H2V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr24H2V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb32H2V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr32H2V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
// Without subsampling an 8x8 MCU gives one block per component, 3 x 64 = 192 bytes. No vector
// packer is declared for this layout, so these readers pair with the plain 4:4:4 one.
std::uint32_t Jpeg_ReadMcuRgb16H1V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr16H1V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb24H1V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr24H1V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb32H1V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr32H1V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                         JpegMcuBuffer *mcu);

// AVX2.
void Jpeg_PackMcuH2V2Avx2(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                          const std::uint8_t *cr);
// Fills the same blocks as the SSSE3 packer of this layout, so either can sit in the slot beside
// an H2V1 reader, provided the CPU has the level of both.
void Jpeg_PackMcuH2V1Avx2(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                          const std::uint8_t *cr);
// The AVX2 readers need a check of their own: a CPU with SSSE3 and SSE4.1 may lack AVX2, and the
// operating system must also save the 256-bit registers.
std::uint32_t Jpeg_ReadMcuRgb16H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr16H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
// A 48-byte row is one and a half 256-bit registers, and the 32-byte mark splits a pixel: 32 = 10
// x 3 + 2.
std::uint32_t Jpeg_ReadMcuRgb24H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr24H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb32H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr32H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
// The signature is the same for every layout, pixel format and level, so whoever picks a reader
// must match all three by hand.
std::uint32_t Jpeg_ReadMcuRgb16H2V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr16H2V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb24H2V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr24H2V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb32H2V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr32H2V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
// An 8-pixel row at 16 bits is 16 bytes, half a 256-bit register.
std::uint32_t Jpeg_ReadMcuRgb16H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr16H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb24H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr24H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
// Here an 8-pixel row is 8 x 4 = 32 bytes, exactly one 256-bit register.
std::uint32_t Jpeg_ReadMcuRgb32H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr32H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
#endif
