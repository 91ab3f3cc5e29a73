// The subsampling MCU packers with NEON: the width-generic packers of
// input/pack_lanes.h in the vocabulary's NEON registers, one plane row per
// register (pairwise widening adds for the chroma sums).
#include "input/pack_mcu_neon.h"

#if JPEG_NEON_KERNELS

#include <cstdint>

#include "core/mcu_buffer.h"
#include "simd/cpu_features.h"
#include "simd/vector.h"

#define JPEG_TARGET_INLINE JPEG_NEON_INLINE
#include "input/pack_lanes.h"

void Jpeg_PackMcuH2V2Neon(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                          const std::uint8_t *cr) {
    JpegPackH2V2<JpegVecNeon>(mcu, y, cb, cr);
}

void Jpeg_PackMcuH2V1Neon(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                          const std::uint8_t *cr) {
    JpegPackH2V1<JpegVecNeon>(mcu, y, cb, cr);
}

#endif
