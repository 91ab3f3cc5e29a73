// Kernel selection by CPU level. The MCU loop calls whatever lands in the
// slots here and makes no format or level test of its own.
#include "encoder/dispatch.h"

#include <cstdint>

#include "entropy/block_coder.h"
#include "entropy/block_coder_avx2.h"
#include "entropy/block_coder_neon.h"
#include "input/pack_mcu.h"
#include "input/pack_mcu_avx2.h"
#include "input/pack_mcu_neon.h"
#include "input/pack_mcu_ssse3.h"
#include "input/pixel_readers.h"
#include "input/read_color_avx2.h"
#include "input/read_color_neon.h"
#include "input/read_color_ssse3.h"
#include "rasterjpeg.h"
#include "transform/fdct.h"
#include "transform/fdct_avx2.h"
#include "transform/fdct_neon.h"
#include "transform/fdct_ssse3.h"
#include "transform/quantize.h"

// Maps a CPU level, pixel format and subsampling to function pointers for the stages of coding an
// MCU: reading pixels, packing, transforming and entropy coding. Each selector tests the highest
// level first and falls through to lower ones, ending at portable code, so a format or level
// without a faster kernel still gets a working one. The preprocessor decides which architecture's
// kernels are considered at all. The selectors keep no state and can be called in any order, but
// one level should be passed to all of them. The plain block transform, the last fallback for its
// slot, is also defined here.
void Jpeg_TransformBlock(const JpegQuantTable *table, const std::uint8_t samples[64],
                         std::int16_t quantised[64]) {
    // Holds the DCT output at 32 bits per coefficient; the quantiser then narrows it to the 16-bit
    // result.
    alignas(32) std::int32_t coefficients[64];
    Jpeg_ForwardDct(coefficients, samples);
    Jpeg_Quantize(table, coefficients, quantised);
}

namespace {

#if JPEG_X86_KERNELS
// The AVX2 reader fused with the packer chosen for the subsampling at the
// same level: [bits per pixel 16, 24, 32][RGB, BGR][H2V2, H2V1, H1V1].
const JpegReadMcuFn kFusedAvx2[3][2][3] = {
    {{Jpeg_ReadMcuRgb16H2V2Avx2, Jpeg_ReadMcuRgb16H2V1Avx2, Jpeg_ReadMcuRgb16H1V1Avx2},
     {Jpeg_ReadMcuBgr16H2V2Avx2, Jpeg_ReadMcuBgr16H2V1Avx2, Jpeg_ReadMcuBgr16H1V1Avx2}},
    {{Jpeg_ReadMcuRgb24H2V2Avx2, Jpeg_ReadMcuRgb24H2V1Avx2, Jpeg_ReadMcuRgb24H1V1Avx2},
     {Jpeg_ReadMcuBgr24H2V2Avx2, Jpeg_ReadMcuBgr24H2V1Avx2, Jpeg_ReadMcuBgr24H1V1Avx2}},
    {{Jpeg_ReadMcuRgb32H2V2Avx2, Jpeg_ReadMcuRgb32H2V1Avx2, Jpeg_ReadMcuRgb32H1V1Avx2},
     {Jpeg_ReadMcuBgr32H2V2Avx2, Jpeg_ReadMcuBgr32H2V1Avx2, Jpeg_ReadMcuBgr32H1V1Avx2}},
};
#endif

}  // namespace

JpegReadMcuFn Jpeg_SelectReader(std::uint32_t bitsPerPixel, std::uint32_t colorOrder,
                                std::uint32_t subsampling, JpegCpuLevel level) {
    // Any value other than JPEG_COLOR_BGR selects RGB.
    const bool bgr = colorOrder == JPEG_COLOR_BGR;
#if JPEG_X86_KERNELS
    // These checks keep the table index in range: another subsampling or pixel size would read
    // past the table, so it falls through to the readers below.
    if (level >= JPEG_CPU_AVX2 && subsampling <= JPEG_SUBSAMPLE_H1V1 &&
        (bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32)) {
        // For 24-bit BGR with H2V1, 24 / 8 - 2 = 1, the BGR index is 1 and the subsampling is 1,
        // giving Jpeg_ReadMcuBgr24H2V1Avx2.
        return kFusedAvx2[bitsPerPixel / 8 - 2][bgr ? 1 : 0][subsampling];
    }
    // Also reached at the AVX2 level when the subsampling is outside the table. Readers from here
    // on do not depend on the subsampling.
    if (level >= JPEG_CPU_SSSE3) {
        switch (bitsPerPixel) {
            case 16:
                return bgr ? Jpeg_ReadMcuBgr16Ssse3 : Jpeg_ReadMcuRgb16Ssse3;
            case 24:
                return bgr ? Jpeg_ReadMcuBgr24Ssse3 : Jpeg_ReadMcuRgb24Ssse3;
            case 32:
                return bgr ? Jpeg_ReadMcuBgr32Ssse3 : Jpeg_ReadMcuRgb32Ssse3;
            // 8-bit grey has no vector reader here, so it leaves the switch for the plain one.
            default:
                break;
        }
    }
#else
    static_cast<void>(subsampling);
#if JPEG_NEON_KERNELS
    // Tested by equality because the NEON level does not include the x86 levels numbered below it.
    if (level == JPEG_CPU_NEON) {
        switch (bitsPerPixel) {
            case 16:
                return bgr ? Jpeg_ReadMcuBgr16Neon : Jpeg_ReadMcuRgb16Neon;
            case 24:
                return bgr ? Jpeg_ReadMcuBgr24Neon : Jpeg_ReadMcuRgb24Neon;
            case 32:
                return bgr ? Jpeg_ReadMcuBgr32Neon : Jpeg_ReadMcuRgb32Neon;
            default:
                break;
        }
    }
#else
    static_cast<void>(level);
#endif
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
            // No reader exists for this pixel size, so the result must be checked for null before
            // it is called.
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
#elif JPEG_NEON_KERNELS
    if (level == JPEG_CPU_NEON && subsampling == JPEG_SUBSAMPLE_H2V2) return Jpeg_PackMcuH2V2Neon;
    if (level == JPEG_CPU_NEON && subsampling == JPEG_SUBSAMPLE_H2V1) return Jpeg_PackMcuH2V1Neon;
#else
    static_cast<void>(level);
#endif
    switch (subsampling) {
        case JPEG_SUBSAMPLE_H2V2:
            return Jpeg_PackMcuH2V2;
        case JPEG_SUBSAMPLE_H2V1:
            return Jpeg_PackMcuH2V1;
        // H1V1 and any unknown subsampling both end here.
        default:
            return Jpeg_PackMcuH1V1;
    }
}

JpegTransformBlockFn Jpeg_SelectTransform(JpegCpuLevel level) {
#if JPEG_X86_KERNELS
    if (level >= JPEG_CPU_AVX2) return Jpeg_TransformBlockAvx2;
    if (level >= JPEG_CPU_SSSE3) return Jpeg_TransformBlockSsse3;
#elif JPEG_NEON_KERNELS
    if (level == JPEG_CPU_NEON) return Jpeg_TransformBlockNeon;
#else
    static_cast<void>(level);
#endif
    return Jpeg_TransformBlock;
}

JpegCodeBlockFn Jpeg_SelectBlockCoder(JpegCpuLevel level) {
#if JPEG_X86_KERNELS
    // There is no SSSE3 block coder, so that level gets the plain one.
    if (level >= JPEG_CPU_AVX2) return Jpeg_EncodeBlockAvx2;
#elif JPEG_NEON_KERNELS
    if (level == JPEG_CPU_NEON) return Jpeg_EncodeBlockNeon;
#else
    static_cast<void>(level);
#endif
    return Jpeg_EncodeBlock;
}
