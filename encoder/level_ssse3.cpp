// The SSSE3 level's row (SSSE3, SSE4.1 and POPCNT): the families at one
// block per 128-bit register, the SSE4.1 nonzero mask.
#include "encoder/kernel_tables.h"

#if JPEG_X86_KERNELS

#define JPEG_LEVEL_NS jpeg_ssse3
#define JPEG_LEVEL_ENTRY JPEG_SSSE3
#define JPEG_TARGET_INLINE JPEG_SSSE3_INLINE
#include "encoder/level_row.h"
#include "entropy/level_coder.h"
#include "entropy/nonzero_masks_x86.h"
#include "input/level_input.h"
#include "transform/level_transform.h"

namespace jpeg_ssse3 {
struct Level : FusedInput<JpegVec128, JpegVec128>,
               LaneTransform<JpegVec128>,
               MaskedCoder<JpegMaskSse41> {};
}  // namespace jpeg_ssse3

const JpegLevelKernels kJpegLevelSsse3 = Jpeg_LevelRow<jpeg_ssse3::Level>("Ssse3");

#endif
