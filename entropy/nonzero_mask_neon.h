// The nonzero mask of the NEON level, the mask form its MCU coder
// (entropy/level_coder.h) takes instead of the scalar word tests.
//
// The absolute values of the 64 coefficients are narrowed to bytes with
// unsigned saturation (64 bytes, four registers in natural order), gathered
// into zigzag order by one four-register table lookup (vqtbl4q_u8) per 16
// positions, tested for nonzero, and the byte flags, weighted by bit and
// summed pairwise, become the 64-bit mask. The largest absolute AC value
// tells whether every AC coefficient lies within +-1023, the range the
// standard AC tables have codes for (-32768 keeps bit 15 set, so it is
// caught too), so the coding loop needs no code test. Categories are found
// by count-leading-zeros in the shared coder (a single clz on AArch64).
#pragma once

#include <cstdint>

#include "simd/cpu_features.h"

#if JPEG_NEON_KERNELS

#include <arm_neon.h>

#include <array>
#include <cstddef>

#include "core/zigzag.h"
#include "entropy/huffman_tables.h"

namespace jpeg_neon_mask {

// Lookup indices: byte i of chunk c is the natural index of zigzag position
// 16c + i, which is also its byte in the narrowed block.
alignas(16) inline constexpr std::array<std::uint8_t, 64> kZigzagIndex = [] {
    std::array<std::uint8_t, 64> idx{};
    for (std::size_t k = 0; k < 64; ++k)
        idx[k] = kJpegZigzag[k];
    return idx;
}();

// Bit k set when the coefficient at zigzag position k (1..63) is nonzero;
// sizeOk false when some AC coefficient lies beyond +-1023 (the DC
// coefficient is coded by its difference and checked by the coder).
inline std::uint64_t NonzeroMaskNeon(const std::int16_t *block, bool *sizeOk) {
    uint16x8_t magnitude[8];
    for (int v = 0; v < 8; ++v)
        magnitude[v] = vreinterpretq_u16_s16(vabsq_s16(vld1q_s16(block + 8 * v)));
    uint16x8_t largest = vsetq_lane_u16(0, magnitude[0], 0);
    for (int v = 1; v < 8; ++v)
        largest = vmaxq_u16(largest, magnitude[v]);
    *sizeOk = (vmaxvq_u16(largest) >> kJpegStandardAcMaxCategory) == 0U;
    uint8x16x4_t bytes;
    for (int s = 0; s < 4; ++s) {
        bytes.val[s] = vqmovn_high_u16(vqmovn_u16(magnitude[2 * s]), magnitude[2 * s + 1]);
    }
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t flags[4];
    for (int c = 0; c < 4; ++c) {
        const uint8x16_t zigzag = vqtbl4q_u8(bytes, vld1q_u8(kZigzagIndex.data() + 16 * c));
        flags[c] = vandq_u8(vtstq_u8(zigzag, zigzag), weights);
    }
    // Three pairwise adds leave byte j holding the flags of positions
    // 8j .. 8j + 7 as bits.
    const uint8x16_t sums = vpaddq_u8(vpaddq_u8(flags[0], flags[1]), vpaddq_u8(flags[2], flags[3]));
    const uint8x16_t mask = vpaddq_u8(sums, sums);
    return vgetq_lane_u64(vreinterpretq_u64_u8(mask), 0) & ~std::uint64_t{1};
}

}  // namespace jpeg_neon_mask

// The mask form: the call's blocks are codable unless one is not.
struct JpegMaskNeon {
    using Any = bool;  // every AC coefficient so far within the standard codes
    static constexpr bool kBitClear = false;
    static constexpr bool kSizeTested = true;
    static void Start(Any *any) { *any = true; }
    static std::uint64_t Nonzero(const std::int16_t *block, Any *any) {
        bool ok = false;
        const std::uint64_t mask = jpeg_neon_mask::NonzeroMaskNeon(block, &ok);
        *any = *any && ok;
        return mask;
    }
    static bool Oversized(const Any *any) { return !*any; }
};

#endif
