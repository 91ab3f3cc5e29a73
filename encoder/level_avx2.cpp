// The AVX2 level's row (AVX2, BMI1, BMI2, LZCNT): readers, packers and the
// pair transform over two blocks per 256-bit register, the readers' edge
// rows in 128-bit registers, the AVX2 nonzero mask with the bit-clearing
// AC loop, and a single-block DCT of its own (transform/fdct_avx2.h).
#include "encoder/kernel_tables.h"

#if JPEG_X86_KERNELS

#define JPEG_LEVEL_NS jpeg_avx2
#define JPEG_LEVEL_ENTRY JPEG_AVX2
#define JPEG_TARGET_INLINE JPEG_AVX2_INLINE
#include "encoder/level_row.h"
#include "entropy/level_coder.h"
#include "entropy/nonzero_masks_x86.h"
#include "input/level_input.h"
#include "transform/fdct_avx2.h"
#include "transform/level_transform.h"

namespace jpeg_avx2 {
struct Level : FusedInput<JpegVec256, JpegVec128>,
               LaneTransform<JpegVec256>,
               MaskedCoder<JpegMaskAvx2> {
    static constexpr JpegTransformBlockFn kTransformBlock = JpegAvx2Dct::Block;
    static constexpr JpegForwardDctFn kForwardDct = JpegAvx2Dct::ForwardDct;
};
}  // namespace jpeg_avx2

const JpegLevelKernels kJpegLevelAvx2 = Jpeg_LevelRow<jpeg_avx2::Level>("Avx2");

#endif
