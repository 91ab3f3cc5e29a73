// The block transforms of an x86 vector level, written once for every
// width: the lane DCT of transform/transform_lanes.h, one block per 128-bit
// register, fused with the quantiser. A pair of blocks goes through one
// pass over both when the level's registers hold two blocks (AVX2), and
// through two passes otherwise. A level's translation unit
// (encoder/level_*.cpp) defines JPEG_LEVEL_NS, JPEG_LEVEL_ENTRY and
// JPEG_TARGET_INLINE before including this, and takes LaneTransform<Wide>
// into its row (a level with a single-block transform of its own puts that
// in its row instead).
//
// Every function here is bit-identical to Jpeg_ForwardDct then
// Jpeg_Quantize; the table's reciprocals must have been filled by
// Jpeg_PrepareQuantTable. The quantisers take coefficients that the forward
// DCT can produce (magnitude at most 32767 - 1020, see
// Jpeg_PrepareQuantTable).
#pragma once

#include <cstdint>

#include "simd/cpu_features.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

#include "core/encoder.h"
#include "simd/vector.h"
#include "transform/quant_tables.h"

#ifndef JPEG_LEVEL_NS
#error "define JPEG_LEVEL_NS, JPEG_LEVEL_ENTRY and JPEG_TARGET_INLINE for the including level"
#endif

#include "transform/transform_lanes.h"

namespace JPEG_LEVEL_NS {

template <class Wide>
struct LaneTransform {
    using Narrow = JpegVec128;

    // The fused DCT and quantiser of one block.
    JPEG_TARGET_INLINE static void BlockLanes(const JpegQuantTable *table,
                                              const std::uint8_t *samples,
                                              std::int16_t *quantised) {
        __m128i m[8];
        Jpeg_ForwardDctLanes<Narrow>(m, &samples);
        for (int v = 0; v < 8; ++v) {
            Narrow::Store(quantised + 8 * v, Jpeg_QuantizeLanes<Narrow>(table, 8 * v, m[v]));
        }
    }

    JPEG_LEVEL_ENTRY static void Block(const JpegQuantTable *table, const std::uint8_t *samples,
                                       std::int16_t *quantised) {
        BlockLanes(table, samples, quantised);
    }

    // With two blocks per register, one per 128-bit half: 256-bit operations
    // over the same sequence as one block's, which costs fewer instructions
    // per block than two passes. The lane DCT leaves row v of block k in
    // half k of m[v]; two rows of one block are joined into a register
    // before the quantiser, so each block is quantised against its own table
    // with the table's rows as they are stored.
    JPEG_LEVEL_ENTRY static void Pair(const JpegQuantTable *const *tables,
                                      const std::uint8_t *first, const std::uint8_t *second,
                                      std::int16_t *quantised) {
        if constexpr (Wide::kBlocks == 1) {
            BlockLanes(tables[0], first, quantised);
            BlockLanes(tables[1], second, quantised + 64);
        } else {
            static_assert(Wide::kBlocks == 2, "a pair takes two blocks");
            __m256i m[8];
            const std::uint8_t *const at[2] = {first, second};
            // The tables taken once: the stores into quantised might reach
            // the pointers for all the compiler knows, which would read
            // them again after every store.
            const JpegQuantTable *const table0 = tables[0];
            const JpegQuantTable *const table1 = tables[1];
            Jpeg_ForwardDctLanes<Wide>(m, at);
            for (int i = 0; i < 4; ++i) {
                const __m256i rowsOf0 = _mm256_permute2x128_si256(m[2 * i], m[2 * i + 1], 0x20);
                const __m256i rowsOf1 = _mm256_permute2x128_si256(m[2 * i], m[2 * i + 1], 0x31);
                Wide::Store(quantised + 16 * i, Jpeg_QuantizeLanes<Wide>(table0, 16 * i, rowsOf0));
                Wide::Store(quantised + 64 + 16 * i,
                            Jpeg_QuantizeLanes<Wide>(table1, 16 * i, rowsOf1));
            }
        }
    }

    // The two halves on their own, with the plain functions' contracts.
    JPEG_LEVEL_ENTRY static void ForwardDct(std::int32_t *coefficients,
                                            const std::uint8_t *samples) {
        __m128i m[8];
        Jpeg_ForwardDctLanes<Narrow>(m, &samples);
        for (int v = 0; v < 8; ++v) {
            Narrow::Store(coefficients + 8 * v, _mm_cvtepi16_epi32(m[v]));
            Narrow::Store(coefficients + 8 * v + 4, _mm_cvtepi16_epi32(_mm_srli_si128(m[v], 8)));
        }
    }

    JPEG_LEVEL_ENTRY static void Quantize(const JpegQuantTable *table,
                                          const std::int32_t *coefficients,
                                          std::int16_t *quantised) {
        Jpeg_QuantizeBlock<Wide>(table, coefficients, quantised);
    }

    static constexpr JpegTransformBlockFn kTransformBlock = Block;
    static constexpr JpegTransformPairFn kTransformPair = Pair;
    static constexpr JpegForwardDctFn kForwardDct = ForwardDct;
    static constexpr JpegQuantizeFn kQuantize = Quantize;
};

}  // namespace JPEG_LEVEL_NS

#endif
