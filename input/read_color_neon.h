// The colour readers with AArch64 Advanced SIMD: the shared reader algorithm
// with a row converter that turns sixteen (or eight) pixels at a time into
// Y, Cb and Cr.
//
// The structure loads de-interleave the channels: vld3 for 24-bit pixels and
// vld4 for 32-bit ones put R, G and B in registers of their own, each load
// reading exactly its pixels' bytes and never beyond. 16-bit pixels are
// loaded as words and their 5-bit fields cut out by shifts and masks, each
// field v becoming v * 8. The last n mod 8 pixels of a row go through the
// plain per-pixel conversion.
//
// The fixed-point sums of Jpeg_ConvertRgbToYcc are computed exactly in
// 16-bit lanes:
//  - Y: 77 R + 150 G + 29 B is at most 256 * 255 and fits an unsigned lane;
//    the rounding narrow (x + 128) >> 8 is the plain shift, at most 255.
//  - Cb: x = 128 B + 128 - (43 R + 85 G) lies in -32512..32768, one value
//    past a signed lane. The halving subtract computes floor(x / 2) from the
//    two unsigned terms without losing a bit, and floor(x / 256) + 128 is
//    (floor(x / 2) >> 7) + 128, in 0..256; the saturating narrow clamps 256
//    to 255, as the plain clamp does. Cr likewise with
//    x = 128 R + 128 - (107 G + 21 B).
//
// Only the NEON level's translation unit (encoder/level_neon.cpp) includes
// this, with JPEG_TARGET_INLINE defined as JPEG_NEON_INLINE; its colour
// readers hand the planes to the packer slot, and the subsampling packers
// are those of input/pack_lanes.h in NEON registers, one plane row per
// register (pairwise widening adds for the chroma sums). Grey and 4:4:4
// keep their plain reader and copies.
#pragma once

#include "simd/cpu_features.h"

#if JPEG_NEON_KERNELS

#include <arm_neon.h>

#include <cstdint>

#include "core/encoder.h"
#include "core/mcu_buffer.h"
#include "input/pack_lanes.h"
#include "input/pack_mcu.h"
#include "input/read_color.h"
#include "simd/vector.h"

namespace jpeg_neon_input {

struct Channels8 {
    uint8x8_t r;
    uint8x8_t g;
    uint8x8_t b;
};

// floor((hi - lo) / 256) + 128, clamped to 0..255, for hi, lo below 2^16.
inline uint8x8_t Chroma(uint16x8_t hi, uint16x8_t lo) {
    const int16x8_t halved = vreinterpretq_s16_u16(vhsubq_u16(hi, lo));
    return vqmovun_s16(vaddq_s16(vshrq_n_s16(halved, 7), vdupq_n_s16(128)));
}

inline void ConvertAndStore(Channels8 c, std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr) {
    uint16x8_t sumY = vmull_u8(c.r, vdup_n_u8(77));
    sumY = vmlal_u8(sumY, c.g, vdup_n_u8(150));
    sumY = vmlal_u8(sumY, c.b, vdup_n_u8(29));
    vst1_u8(y, vrshrn_n_u16(sumY, 8));

    const uint16x8_t round = vdupq_n_u16(128);
    const uint16x8_t blue = vaddq_u16(vshll_n_u8(c.b, 7), round);
    const uint16x8_t red = vaddq_u16(vshll_n_u8(c.r, 7), round);
    const uint16x8_t cbOff = vmlal_u8(vmull_u8(c.r, vdup_n_u8(43)), c.g, vdup_n_u8(85));
    const uint16x8_t crOff = vmlal_u8(vmull_u8(c.g, vdup_n_u8(107)), c.b, vdup_n_u8(21));
    vst1_u8(cb, Chroma(blue, cbOff));
    vst1_u8(cr, Chroma(red, crOff));
}

// Field v of eight 16-bit words as v * 8: the five bits moved to the top of
// the low byte, which the narrow keeps, then the three bits below them
// cleared.
template <int kShift>
inline uint8x8_t Field(uint16x8_t words) {
    uint16x8_t moved;
    if constexpr (kShift >= 3) {
        moved = vshrq_n_u16(words, kShift - 3);
    } else {
        moved = vshlq_n_u16(words, 3 - kShift);
    }
    return vand_u8(vmovn_u16(moved), vdup_n_u8(0xF8));
}

template <typename Pixel>
inline Channels8 WordChannels(uint16x8_t w) {
    constexpr int red = static_cast<int>(Pixel::redShift);
    constexpr int blue = static_cast<int>(Pixel::blueShift);
    return {Field<red>(w), Field<5>(w), Field<blue>(w)};
}

// Eight pixels at px; their Y, Cb and Cr at y, cb, cr.
template <typename Pixel>
inline void Convert8(const std::uint8_t *px, std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr) {
    constexpr std::uint32_t p = Pixel::bytesPerPixel;
    if constexpr (p == 2) {
        ConvertAndStore(WordChannels<Pixel>(vreinterpretq_u16_u8(vld1q_u8(px))), y, cb, cr);
    } else if constexpr (p == 3) {
        const uint8x8x3_t v = vld3_u8(px);
        ConvertAndStore({v.val[Pixel::redByte], v.val[1], v.val[Pixel::blueByte]}, y, cb, cr);
    } else {
        const uint8x8x4_t v = vld4_u8(px);
        ConvertAndStore({v.val[Pixel::redByte], v.val[1], v.val[Pixel::blueByte]}, y, cb, cr);
    }
}

// Sixteen pixels: one structure load for the byte formats, two halves each.
template <typename Pixel>
inline void Convert16(const std::uint8_t *px, std::uint8_t *y, std::uint8_t *cb, std::uint8_t *cr) {
    constexpr std::uint32_t p = Pixel::bytesPerPixel;
    if constexpr (p == 2) {
        Convert8<Pixel>(px, y, cb, cr);
        Convert8<Pixel>(px + 16, y + 8, cb + 8, cr + 8);
    } else {
        uint8x16_t r;
        uint8x16_t g;
        uint8x16_t b;
        if constexpr (p == 3) {
            const uint8x16x3_t v = vld3q_u8(px);
            r = v.val[Pixel::redByte];
            g = v.val[1];
            b = v.val[Pixel::blueByte];
        } else {
            const uint8x16x4_t v = vld4q_u8(px);
            r = v.val[Pixel::redByte];
            g = v.val[1];
            b = v.val[Pixel::blueByte];
        }
        ConvertAndStore({vget_low_u8(r), vget_low_u8(g), vget_low_u8(b)}, y, cb, cr);
        ConvertAndStore({vget_high_u8(r), vget_high_u8(g), vget_high_u8(b)}, y + 8, cb + 8, cr + 8);
    }
}

template <typename PixelType>
struct JpegNeonRow {
    using Pixel = PixelType;
    static void Convert(const std::uint8_t *px, std::uint32_t n, std::uint8_t *rowY,
                        std::uint8_t *rowCb, std::uint8_t *rowCr) {
        constexpr std::uint32_t p = Pixel::bytesPerPixel;
        std::uint32_t j = 0;
        for (; j + 16 <= n; j += 16) {
            Convert16<Pixel>(px + j * p, rowY + j, rowCb + j, rowCr + j);
        }
        if (j + 8 <= n) {
            Convert8<Pixel>(px + j * p, rowY + j, rowCb + j, rowCr + j);
            j += 8;
        }
        Jpeg_ConvertPixels<Pixel>(px, j, n, rowY, rowCb, rowCr);
    }
};

}  // namespace jpeg_neon_input

struct JpegNeonInput {
    // The shared reader with the NEON row converter, whatever the layout.
    template <class Pixel, int kLayout>
    static constexpr JpegReadMcuFn kRead =
        Jpeg_ReadMcuColorRows<jpeg_neon_input::JpegNeonRow<Pixel>>;

    static void PackH2V2(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                         const std::uint8_t *cr) {
        Jpeg_PackH2V2<JpegVecNeon>(mcu, y, cb, cr);
    }

    static void PackH2V1(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                         const std::uint8_t *cr) {
        Jpeg_PackH2V1<JpegVecNeon>(mcu, y, cb, cr);
    }

    static constexpr JpegPackMcuFn kPack[3] = {PackH2V2, PackH2V1, Jpeg_PackMcuH1V1};
};

#endif
