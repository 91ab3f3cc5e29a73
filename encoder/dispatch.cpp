// Kernel selection by CPU level. The MCU loop calls whatever lands in the
// slots here and makes no format or level test of its own.
#include "encoder/dispatch.h"

#include <cstdint>

#include "entropy/block_coder.h"
#include "input/pack_mcu.h"
#include "input/pack_mcu_avx2.h"
#include "input/pack_mcu_ssse3.h"
#include "input/pixel_readers.h"
#include "input/read_color_avx2.h"
#include "input/read_color_ssse3.h"
#include "rasterjpeg.h"
#include "transform/fdct.h"
#include "transform/fdct_avx2.h"
#include "transform/fdct_ssse3.h"
#include "transform/quantize.h"

void Jpeg_TransformBlock(const JpegQuantTable *table, const std::uint8_t samples[64],
                         std::int16_t quantised[64]) {
    alignas(32) std::int32_t coefficients[64];
    Jpeg_ForwardDct(coefficients, samples);
    Jpeg_Quantize(table, coefficients, quantised);
}

JpegReadMcuFn Jpeg_SelectReader(std::uint32_t bitsPerPixel, std::uint32_t colorOrder,
                                JpegCpuLevel level) {
    const bool bgr = colorOrder == JPEG_COLOR_BGR;
#if JPEG_X86_KERNELS
    if (level >= JPEG_CPU_AVX2) {
        switch (bitsPerPixel) {
            case 16:
                return bgr ? Jpeg_ReadMcuBgr16Avx2 : Jpeg_ReadMcuRgb16Avx2;
            case 24:
                return bgr ? Jpeg_ReadMcuBgr24Avx2 : Jpeg_ReadMcuRgb24Avx2;
            case 32:
                return bgr ? Jpeg_ReadMcuBgr32Avx2 : Jpeg_ReadMcuRgb32Avx2;
            default:
                break;  // grey and unknown sizes as at the plain level
        }
    }
    if (level >= JPEG_CPU_SSSE3) {
        switch (bitsPerPixel) {
            case 16:
                return bgr ? Jpeg_ReadMcuBgr16Ssse3 : Jpeg_ReadMcuRgb16Ssse3;
            case 24:
                return bgr ? Jpeg_ReadMcuBgr24Ssse3 : Jpeg_ReadMcuRgb24Ssse3;
            case 32:
                return bgr ? Jpeg_ReadMcuBgr32Ssse3 : Jpeg_ReadMcuRgb32Ssse3;
            default:
                break;
        }
    }
#else
    static_cast<void>(level);
#endif
    switch (bitsPerPixel) {
        case 8:
            return Jpeg_ReadMcuGray8;
        case 16:
            return bgr ? Jpeg_ReadMcuBgr16 : Jpeg_ReadMcuRgb16;
        case 24:
            return bgr ? Jpeg_ReadMcuBgr24 : Jpeg_ReadMcuRgb24;
        case 32:
            return bgr ? Jpeg_ReadMcuBgr32 : Jpeg_ReadMcuRgb32;
        default:
            return nullptr;
    }
}

JpegPackMcuFn Jpeg_SelectPacker(std::uint32_t subsampling, JpegCpuLevel level) {
#if JPEG_X86_KERNELS
    // 4:4:4 packs by three 64-byte copies at every level.
    if (level >= JPEG_CPU_AVX2 && subsampling == JPEG_SUBSAMPLE_H2V2) return Jpeg_PackMcuH2V2Avx2;
    if (level >= JPEG_CPU_AVX2 && subsampling == JPEG_SUBSAMPLE_H2V1) return Jpeg_PackMcuH2V1Avx2;
    if (level >= JPEG_CPU_SSSE3 && subsampling == JPEG_SUBSAMPLE_H2V2) return Jpeg_PackMcuH2V2Ssse3;
    if (level >= JPEG_CPU_SSSE3 && subsampling == JPEG_SUBSAMPLE_H2V1) return Jpeg_PackMcuH2V1Ssse3;
#else
    static_cast<void>(level);
#endif
    switch (subsampling) {
        case JPEG_SUBSAMPLE_H2V2:
            return Jpeg_PackMcuH2V2;
        case JPEG_SUBSAMPLE_H2V1:
            return Jpeg_PackMcuH2V1;
        default:
            return Jpeg_PackMcuH1V1;
    }
}

JpegTransformBlockFn Jpeg_SelectTransform(JpegCpuLevel level) {
#if JPEG_X86_KERNELS
    if (level >= JPEG_CPU_AVX2) return Jpeg_TransformBlockAvx2;
    if (level >= JPEG_CPU_SSSE3) return Jpeg_TransformBlockSsse3;
#else
    static_cast<void>(level);
#endif
    return Jpeg_TransformBlock;
}

JpegCodeBlockFn Jpeg_SelectBlockCoder(JpegCpuLevel level, std::uint16_t flags) {
    return kJpegBlockCoders[level][(flags & JPEG_FLAG_WRITE) != 0 ? 1 : 0];
}
