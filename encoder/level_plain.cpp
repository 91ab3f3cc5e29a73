// The plain level's row: portable C++ on every architecture, the reference
// every other level matches byte for byte.
#include <cstdint>

#include "encoder/kernel_tables.h"

#define JPEG_LEVEL_NS jpeg_plain
#define JPEG_LEVEL_ENTRY
#include "encoder/level_row.h"
#include "entropy/block_codes.h"
#include "entropy/level_coder.h"
#include "input/pack_mcu.h"
#include "transform/fdct.h"
#include "transform/quantize.h"

// In this translation unit, so that the plain pair transform inlines it.
void Jpeg_TransformBlock(const JpegQuantTable *table, const std::uint8_t samples[64],
                         std::int16_t quantised[64]) {
    alignas(32) std::int32_t coefficients[64];
    Jpeg_ForwardDct(coefficients, samples);
    Jpeg_Quantize(table, coefficients, quantised);
}

namespace jpeg_plain {

struct Level : MaskedCoder<jpeg_block::MaskScalar> {
    template <class Pixel, int kLayout>
    static constexpr JpegReadMcuFn kRead = kJpegPlainReader<Pixel>;
    static constexpr JpegPackMcuFn kPack[3] = {Jpeg_PackMcuH2V2, Jpeg_PackMcuH2V1,
                                               Jpeg_PackMcuH1V1};
    static constexpr JpegTransformBlockFn kTransformBlock = Jpeg_TransformBlock;
    static constexpr JpegTransformPairFn kTransformPair = Jpeg_TransformPairOf<Jpeg_TransformBlock>;
    static constexpr JpegForwardDctFn kForwardDct = Jpeg_ForwardDct;
    static constexpr JpegQuantizeFn kQuantize = Jpeg_Quantize;
};

}  // namespace jpeg_plain

const JpegLevelKernels kJpegLevelPlain = Jpeg_LevelRow<jpeg_plain::Level>("Plain");
