// The colour readers for CPUs with AVX2, each fused with the packing of one
// layout, with the plain readers' and packers' results: the same blocks,
// return values, stream positions and status codes. Only call them after
// checking that the CPU has AVX2.
#pragma once

#include <cstdint>

#include "encoder/cpu_features.h"
#include "encoder/encoder.h"

#if JPEG_X86_KERNELS
// Fused with the packing of one layout: whole MCUs go straight into the
// blocks, edge MCUs through the packer slot (which must hold that layout's
// plain or AVX2 packer).
std::uint32_t Jpeg_ReadMcuRgb16H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr16H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb24H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr24H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb32H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr32H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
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
std::uint32_t Jpeg_ReadMcuRgb16H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr16H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb24H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr24H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuRgb32H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
std::uint32_t Jpeg_ReadMcuBgr32H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
#endif
