// The subsampling MCU packers with SSSE3: the width-generic packers of
// input/pack_lanes.h in 128-bit registers, one plane row per register.
#include "input/pack_mcu_ssse3.h"

#if JPEG_X86_KERNELS

#include <cstdint>

#include "encoder/cpu_features.h"
#include "input/mcu_buffer.h"
#include "simd/vector.h"

#define JPEG_TARGET_INLINE JPEG_SSSE3_INLINE
#include "input/pack_lanes.h"

JPEG_SSSE3 void Jpeg_PackMcuH2V2Ssse3(JpegMcuBuffer *mcu, const std::uint8_t *y,
                                      const std::uint8_t *cb, const std::uint8_t *cr) {
    JpegPackH2V2<JpegVec128>(mcu, y, cb, cr);
}

JPEG_SSSE3 void Jpeg_PackMcuH2V1Ssse3(JpegMcuBuffer *mcu, const std::uint8_t *y,
                                      const std::uint8_t *cb, const std::uint8_t *cr) {
    JpegPackH2V1<JpegVec128>(mcu, y, cb, cr);
}

#endif
