// The forward DCT and quantiser with SSSE3 and SSE4.1.
//
// The DCT is the lane DCT of transform/transform_lanes.h (JpegForwardDctLanes)
// at one block per register, eight 16-bit lanes, the same code the AVX2
// level runs over two blocks at once; it leaves the coefficients in natural
// order, one row per register. The quantiser is written once over the
// register width as well and takes a row at a time.
#include "transform/fdct.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

#include <cstdint>

#include "simd/cpu_features.h"
#include "simd/vector.h"
#include "transform/quant_tables.h"

#define JPEG_TARGET_INLINE JPEG_SSSE3_INLINE
#include "transform/transform_lanes.h"

namespace {

using S = JpegVec128;

// The fused DCT and quantiser of one block.
JPEG_SSSE3_INLINE void TransformBlock(const JpegQuantTable *table, const std::uint8_t *samples,
                                      std::int16_t *quantised) {
    __m128i m[8];
    JpegForwardDctLanes<S>(m, &samples);
    for (int v = 0; v < 8; ++v) {
        S::Store(quantised + 8 * v, JpegQuantizeLanes<S>(table, 8 * v, m[v]));
    }
}

}  // namespace

JPEG_SSSE3 void Jpeg_TransformBlockSsse3(const JpegQuantTable *table,
                                         const std::uint8_t samples[64],
                                         std::int16_t quantised[64]) {
    TransformBlock(table, samples, quantised);
}

JPEG_SSSE3 void Jpeg_TransformPairSsse3(const JpegQuantTable *const tables[2],
                                        const std::uint8_t *first, const std::uint8_t *second,
                                        std::int16_t quantised[128]) {
    TransformBlock(tables[0], first, quantised);
    TransformBlock(tables[1], second, quantised + 64);
}

JPEG_SSSE3 void Jpeg_ForwardDctSsse3(std::int32_t coefficients[64],
                                     const std::uint8_t samples[64]) {
    __m128i m[8];
    JpegForwardDctLanes<S>(m, &samples);
    for (int v = 0; v < 8; ++v) {
        S::Store(coefficients + 8 * v, _mm_cvtepi16_epi32(m[v]));
        S::Store(coefficients + 8 * v + 4, _mm_cvtepi16_epi32(_mm_srli_si128(m[v], 8)));
    }
}

JPEG_SSSE3 void Jpeg_QuantizeSsse3(const JpegQuantTable *table, const std::int32_t coefficients[64],
                                   std::int16_t quantised[64]) {
    JpegQuantizeBlock<S>(table, coefficients, quantised);
}

#endif
