// The kernel table: the row of every CPU level this build has, each built
// by its level's translation unit (encoder/level_*.cpp).
#include "encoder/kernel_tables.h"

#if JPEG_X86_KERNELS
const JpegLevelKernels *const kJpegLevelKernels[JPEG_CPU_LEVEL_COUNT] = {
    &kJpegLevelPlain, &kJpegLevelSsse3, &kJpegLevelAvx2};
#elif JPEG_NEON_KERNELS
const JpegLevelKernels *const kJpegLevelKernels[JPEG_CPU_LEVEL_COUNT] = {&kJpegLevelPlain,
                                                                         &kJpegLevelNeon};
#elif JPEG_ARM64_LEVELS
#error "the NEON level's kernels are written for GCC and clang"
#else
const JpegLevelKernels *const kJpegLevelKernels[JPEG_CPU_LEVEL_COUNT] = {&kJpegLevelPlain};
#endif
