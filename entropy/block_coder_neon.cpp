// The MCU coders of the NEON level: the shared one-pass coder
// (entropy/mcu_coder.h) with the nonzero mask of the zigzagged block
// taken from vector code instead of 63 scalar tests.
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
#include <cstdint>

#include "simd/cpu_features.h"

#if JPEG_NEON_KERNELS

#include <arm_neon.h>

#include <array>
#include <cstddef>

#include "core/zigzag.h"
#include "entropy/block_coder.h"
#include "entropy/exact_coder.h"
#include "entropy/huffman_tables.h"
#include "entropy/mcu_coder.h"
#include "stream/byte_writer.h"

namespace {

// Lookup indices: byte i of chunk c is the natural index of zigzag position
// 16c + i, which is also its byte in the narrowed block.
alignas(16) constexpr std::array<std::uint8_t, 64> kZigzagIndex = [] {
    std::array<std::uint8_t, 64> idx{};
    for (std::size_t k = 0; k < 64; ++k)
        idx[k] = JpegZigzag[k];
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

// Every block's mask first, then the shared MCU loop.
template <class Dest>
inline std::uint32_t EncodeMcuNeon(JpegEncoder *enc, const std::int16_t *blocks,
                                   const std::uint8_t *componentOf, std::uint32_t count) {
    std::uint64_t masks[jpeg_block::kMaxMcuBlocks];
    bool sizeOk = true;
    for (std::uint32_t b = 0; b < count && b < jpeg_block::kMaxMcuBlocks; ++b) {
        bool ok = false;
        masks[b] = NonzeroMaskNeon(blocks + 64 * b, &ok);
        sizeOk = sizeOk && ok;
    }
    return jpeg_block::EncodeMcuAtOnce<Dest, true>(enc, blocks, componentOf, count, masks, sizeOk);
}

}  // namespace

std::uint32_t Jpeg_EncodeMcuNeonWrite(JpegEncoder *enc, const std::int16_t *blocks,
                                      const std::uint8_t *componentOf, std::uint32_t count) {
    return EncodeMcuNeon<JpegBufferDest>(enc, blocks, componentOf, count);
}

std::uint32_t Jpeg_EncodeMcuNeonCount(JpegEncoder *enc, const std::int16_t *blocks,
                                      const std::uint8_t *componentOf, std::uint32_t count) {
    return EncodeMcuNeon<JpegCountDest>(enc, blocks, componentOf, count);
}

std::uint32_t Jpeg_EncodeMcuNeonRaw(JpegEncoder *enc, const std::int16_t *blocks,
                                    const std::uint8_t *componentOf, std::uint32_t count) {
    return EncodeMcuNeon<JpegRawDest>(enc, blocks, componentOf, count);
}

#endif  // JPEG_NEON_KERNELS
