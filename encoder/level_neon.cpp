// The NEON level's row (AArch64 Advanced SIMD, in every compiler's base
// target, so its entry points carry no attribute): colour rows converted
// with NEON and handed to the NEON packers, the NEON block transform, the
// NEON nonzero mask.
#include "encoder/kernel_tables.h"

#if JPEG_NEON_KERNELS

#define JPEG_LEVEL_NS jpeg_neon
#define JPEG_LEVEL_ENTRY
#define JPEG_TARGET_INLINE JPEG_NEON_INLINE
#include "encoder/level_row.h"
#include "entropy/level_coder.h"
#include "entropy/nonzero_mask_neon.h"
#include "input/read_color_neon.h"
#include "transform/fdct_neon.h"

namespace jpeg_neon {
struct Level : JpegNeonInput, MaskedCoder<JpegMaskNeon> {
    static constexpr JpegTransformBlockFn kTransformBlock = JpegNeonTransform::Block;
    static constexpr JpegTransformPairFn kTransformPair = JpegNeonTransform::Pair;
    static constexpr JpegForwardDctFn kForwardDct = JpegNeonTransform::ForwardDct;
    static constexpr JpegQuantizeFn kQuantize = JpegNeonTransform::Quantize;
};
}  // namespace jpeg_neon

const JpegLevelKernels kJpegLevelNeon = Jpeg_LevelRow<jpeg_neon::Level>("Neon");

#endif
