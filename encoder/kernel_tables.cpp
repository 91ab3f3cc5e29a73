// The kernel table of every CPU level this build has.
#include "encoder/kernel_tables.h"

#include <cstdint>

#include "entropy/block_coder.h"
#include "input/pack_mcu.h"
#include "input/pack_mcu_neon.h"
#include "input/pixel_readers.h"
#include "input/read_color.h"
#include "input/read_color_neon.h"
#include "input/vector_kernels.h"
#include "transform/fdct.h"
#include "transform/quantize.h"

void Jpeg_TransformBlock(const JpegQuantTable *table, const std::uint8_t samples[64],
                         std::int16_t quantised[64]) {
    alignas(32) std::int32_t coefficients[64];
    Jpeg_ForwardDct(coefficients, samples);
    Jpeg_Quantize(table, coefficients, quantised);
}

namespace {

// A level with no pair kernel of its own (plain): its single transform
// on each block.
template <JpegTransformBlockFn kSingle>
void TransformPairOf(const JpegQuantTable *const tables[2], const std::uint8_t *first,
                     const std::uint8_t *second, std::int16_t quantised[128]) {
    kSingle(tables[0], first, quantised);
    kSingle(tables[1], second, quantised + 64);
}

// Rows of readers follow JpegPixelFormat, columns the layouts H2V2, H2V1,
// H1V1; the grey reader has no packer and 4:4:4 packs by three copies at
// every level.
constexpr JpegLevelKernels kPlain = {
    "Plain",
    {
        {Jpeg_ReadMcuGray8, Jpeg_ReadMcuGray8, Jpeg_ReadMcuGray8},
        {Jpeg_ReadMcuRgb16, Jpeg_ReadMcuRgb16, Jpeg_ReadMcuRgb16},
        {Jpeg_ReadMcuBgr16, Jpeg_ReadMcuBgr16, Jpeg_ReadMcuBgr16},
        {Jpeg_ReadMcuRgb24, Jpeg_ReadMcuRgb24, Jpeg_ReadMcuRgb24},
        {Jpeg_ReadMcuBgr24, Jpeg_ReadMcuBgr24, Jpeg_ReadMcuBgr24},
        {Jpeg_ReadMcuRgb32, Jpeg_ReadMcuRgb32, Jpeg_ReadMcuRgb32},
        {Jpeg_ReadMcuBgr32, Jpeg_ReadMcuBgr32, Jpeg_ReadMcuBgr32},
    },
    {Jpeg_PackMcuH2V2, Jpeg_PackMcuH2V1, Jpeg_PackMcuH1V1},
    Jpeg_TransformBlock,
    TransformPairOf<Jpeg_TransformBlock>,
    {Jpeg_EncodeMcuCount, Jpeg_EncodeMcuWrite, Jpeg_EncodeMcuRaw},
};

#if JPEG_X86_KERNELS

constexpr JpegLevelKernels kSsse3 = {
    "Ssse3",
    {
        {Jpeg_ReadMcuGray8, Jpeg_ReadMcuGray8, Jpeg_ReadMcuGray8},
        {Jpeg_ReadMcuRgb16H2V2Ssse3, Jpeg_ReadMcuRgb16H2V1Ssse3, Jpeg_ReadMcuRgb16H1V1Ssse3},
        {Jpeg_ReadMcuBgr16H2V2Ssse3, Jpeg_ReadMcuBgr16H2V1Ssse3, Jpeg_ReadMcuBgr16H1V1Ssse3},
        {Jpeg_ReadMcuRgb24H2V2Ssse3, Jpeg_ReadMcuRgb24H2V1Ssse3, Jpeg_ReadMcuRgb24H1V1Ssse3},
        {Jpeg_ReadMcuBgr24H2V2Ssse3, Jpeg_ReadMcuBgr24H2V1Ssse3, Jpeg_ReadMcuBgr24H1V1Ssse3},
        {Jpeg_ReadMcuRgb32H2V2Ssse3, Jpeg_ReadMcuRgb32H2V1Ssse3, Jpeg_ReadMcuRgb32H1V1Ssse3},
        {Jpeg_ReadMcuBgr32H2V2Ssse3, Jpeg_ReadMcuBgr32H2V1Ssse3, Jpeg_ReadMcuBgr32H1V1Ssse3},
    },
    {Jpeg_PackMcuH2V2Ssse3, Jpeg_PackMcuH2V1Ssse3, Jpeg_PackMcuH1V1},
    Jpeg_TransformBlockSsse3,
    Jpeg_TransformPairSsse3,
    {Jpeg_EncodeMcuSse41Count, Jpeg_EncodeMcuSse41Write, Jpeg_EncodeMcuSse41Raw},
};

// At both vector levels the colour readers pack whole MCUs themselves; each
// stands beside the packer of its layout, which the edge MCUs call.
constexpr JpegLevelKernels kAvx2 = {
    "Avx2",
    {
        {Jpeg_ReadMcuGray8, Jpeg_ReadMcuGray8, Jpeg_ReadMcuGray8},
        {Jpeg_ReadMcuRgb16H2V2Avx2, Jpeg_ReadMcuRgb16H2V1Avx2, Jpeg_ReadMcuRgb16H1V1Avx2},
        {Jpeg_ReadMcuBgr16H2V2Avx2, Jpeg_ReadMcuBgr16H2V1Avx2, Jpeg_ReadMcuBgr16H1V1Avx2},
        {Jpeg_ReadMcuRgb24H2V2Avx2, Jpeg_ReadMcuRgb24H2V1Avx2, Jpeg_ReadMcuRgb24H1V1Avx2},
        {Jpeg_ReadMcuBgr24H2V2Avx2, Jpeg_ReadMcuBgr24H2V1Avx2, Jpeg_ReadMcuBgr24H1V1Avx2},
        {Jpeg_ReadMcuRgb32H2V2Avx2, Jpeg_ReadMcuRgb32H2V1Avx2, Jpeg_ReadMcuRgb32H1V1Avx2},
        {Jpeg_ReadMcuBgr32H2V2Avx2, Jpeg_ReadMcuBgr32H2V1Avx2, Jpeg_ReadMcuBgr32H1V1Avx2},
    },
    {Jpeg_PackMcuH2V2Avx2, Jpeg_PackMcuH2V1Avx2, Jpeg_PackMcuH1V1},
    Jpeg_TransformBlockAvx2,
    Jpeg_TransformPairAvx2,
    {Jpeg_EncodeMcuAvx2Count, Jpeg_EncodeMcuAvx2Write, Jpeg_EncodeMcuAvx2Raw},
};

#elif JPEG_NEON_KERNELS

// The colour readers convert rows with NEON and hand the planes to the
// packer slot; grey and 4:4:4 keep their plain reader and copies.
constexpr JpegLevelKernels kNeon = {
    "Neon",
    {
        {Jpeg_ReadMcuGray8, Jpeg_ReadMcuGray8, Jpeg_ReadMcuGray8},
        {Jpeg_ReadMcuRgb16Neon, Jpeg_ReadMcuRgb16Neon, Jpeg_ReadMcuRgb16Neon},
        {Jpeg_ReadMcuBgr16Neon, Jpeg_ReadMcuBgr16Neon, Jpeg_ReadMcuBgr16Neon},
        {Jpeg_ReadMcuRgb24Neon, Jpeg_ReadMcuRgb24Neon, Jpeg_ReadMcuRgb24Neon},
        {Jpeg_ReadMcuBgr24Neon, Jpeg_ReadMcuBgr24Neon, Jpeg_ReadMcuBgr24Neon},
        {Jpeg_ReadMcuRgb32Neon, Jpeg_ReadMcuRgb32Neon, Jpeg_ReadMcuRgb32Neon},
        {Jpeg_ReadMcuBgr32Neon, Jpeg_ReadMcuBgr32Neon, Jpeg_ReadMcuBgr32Neon},
    },
    {Jpeg_PackMcuH2V2Neon, Jpeg_PackMcuH2V1Neon, Jpeg_PackMcuH1V1},
    Jpeg_TransformBlockNeon,
    Jpeg_TransformPairNeon,
    {Jpeg_EncodeMcuNeonCount, Jpeg_EncodeMcuNeonWrite, Jpeg_EncodeMcuNeonRaw},
};

#elif JPEG_ARM64_LEVELS
#error "the NEON level's kernels are written for GCC and clang"
#endif

}  // namespace

#if JPEG_X86_KERNELS
const JpegLevelKernels kJpegLevelKernels[JPEG_CPU_LEVEL_COUNT] = {kPlain, kSsse3, kAvx2};
#elif JPEG_ARM64_LEVELS
const JpegLevelKernels kJpegLevelKernels[JPEG_CPU_LEVEL_COUNT] = {kPlain, kNeon};
#else
const JpegLevelKernels kJpegLevelKernels[JPEG_CPU_LEVEL_COUNT] = {kPlain};
#endif
