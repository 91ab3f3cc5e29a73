// The subsampling MCU packers with AVX2: the width-generic packers of
// input/pack_lanes.h in 256-bit registers, two plane rows per register.
#include "input/pack_mcu_avx2.h"

#if JPEG_X86_KERNELS

#include <cstdint>

#include "encoder/cpu_features.h"
#include "input/mcu_buffer.h"
#include "simd/vector.h"

#define JPEG_TARGET_INLINE JPEG_AVX2_INLINE
#include "input/pack_lanes.h"

JPEG_AVX2 void Jpeg_PackMcuH2V2Avx2(JpegMcuBuffer *mcu, const std::uint8_t *y,
                                    const std::uint8_t *cb, const std::uint8_t *cr) {
    JpegPackH2V2<JpegVec256>(mcu, y, cb, cr);
}

JPEG_AVX2 void Jpeg_PackMcuH2V1Avx2(JpegMcuBuffer *mcu, const std::uint8_t *y,
                                    const std::uint8_t *cb, const std::uint8_t *cr) {
    JpegPackH2V1<JpegVec256>(mcu, y, cb, cr);
}

#endif
