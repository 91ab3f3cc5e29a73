// The eight-pixel row converter, written over a 128-bit width of
// simd/vector.h: the SSSE3 readers convert every row with it, the AVX2
// readers the rows of the MCUs they do not read fused (edge MCUs), and
// another architecture's 128-bit form can take it as it is. A kernel source
// defines JPEG_TARGET_INLINE as its level's inline attribute before
// including this.
//
// Each pixel's channels are gathered into two 32-bit lanes of 16-bit pairs,
// (R, G) and (B, 1), so that two multiply-adds per component give the whole
// fixed-point sum, rounding term included, exactly as in 32-bit integers:
// Y = 77 R + 150 G + 29 B + 128, and likewise for Cb and Cr. The arithmetic
// shift and the clamp follow as in Jpeg_ConvertRgbToYcc (the sums lie far
// inside 16 bits after the shift, so the saturating packs clamp to 0..255
// and change nothing else). Groups of eight pixels are loaded with exactly
// their own bytes, never beyond; the last n mod 8 pixels of a row go through
// the plain per-pixel conversion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "input/read_color.h"
#include "simd/vector.h"

#if JPEG_X86_KERNELS

#ifndef JPEG_TARGET_INLINE
#error "define JPEG_TARGET_INLINE as the including kernel's level attribute"
#endif

// A 32-bit lane holding lo in its low and hi in its high 16 bits.
constexpr std::int32_t Jpeg_LanePair(std::int32_t lo, std::int32_t hi) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(lo) & 0xFFFFU) |
                                     (static_cast<std::uint32_t>(hi) & 0xFFFFU) << 16);
}

// A byte shuffle that puts, for each of four pixels of `stride` bytes, byte
// `lo` of the pixel in a lane's byte 0 and byte `hi` (none for -1) in its
// byte 2, with zeros in bytes 1 and 3.
constexpr std::array<std::int8_t, 16> Jpeg_PairShuffle(int stride, int lo, int hi) {
    std::array<std::int8_t, 16> m{};
    for (int k = 0; k < 16; ++k) {
        const int pixel = k / 4;
        const int byte = k % 4;
        int source = -1;
        if (byte == 0) source = stride * pixel + lo;
        if (byte == 2 && hi >= 0) source = stride * pixel + hi;
        m[static_cast<std::size_t>(k)] = static_cast<std::int8_t>(source);
    }
    return m;
}

template <int kStride, int kLo, int kHi>
alignas(16) constexpr std::array<std::int8_t, 16> kJpegPairShuffle = Jpeg_PairShuffle(kStride, kLo,
                                                                                      kHi);

// Four pixels as (R, G) and (B, 1) lanes.
template <typename S>
struct JpegFourPairs {
    typename S::V rg;
    typename S::V b1;
};

// One component's sum of four pixels after the shift:
// ((R, G) . (r, g) + (B, 1) . (b, 128)) >> 8.
template <typename S>
JPEG_TARGET_INLINE static typename S::V Jpeg_Weighted(JpegFourPairs<S> c, std::int32_t r,
                                                      std::int32_t g, std::int32_t b) {
    return S::template ShiftRightArith32<8>(
        S::Add32(S::MulAddPairs16(c.rg, S::Splat32(Jpeg_LanePair(r, g))),
                 S::MulAddPairs16(c.b1, S::Splat32(Jpeg_LanePair(b, 128)))));
}

// One component of eight pixels in 16-bit lanes.
template <typename S>
JPEG_TARGET_INLINE static typename S::V Jpeg_Component8(JpegFourPairs<S> lo, JpegFourPairs<S> hi,
                                                        std::int32_t r, std::int32_t g,
                                                        std::int32_t b) {
    return S::PackSigned32(Jpeg_Weighted<S>(lo, r, g, b), Jpeg_Weighted<S>(hi, r, g, b));
}

// Y, Cb and Cr of eight pixels, stored as eight bytes each.
template <typename S>
JPEG_TARGET_INLINE static void Jpeg_ConvertAndStore(JpegFourPairs<S> lo, JpegFourPairs<S> hi,
                                                    std::uint8_t *y, std::uint8_t *cb,
                                                    std::uint8_t *cr) {
    // The offset of 128 in 16-bit lanes: the shifted sums lie in -128..128,
    // so adding it cannot wrap.
    const typename S::V offset = S::Splat16(128);
    const typename S::V y16 = Jpeg_Component8<S>(lo, hi, 77, 150, 29);
    const typename S::V cb16 = S::Add16(Jpeg_Component8<S>(lo, hi, -43, -85, 128), offset);
    const typename S::V cr16 = S::Add16(Jpeg_Component8<S>(lo, hi, 128, -107, -21), offset);
    const typename S::V yCb = S::PackUnsigned16(y16, cb16);  // Y0-7 Cb0-7
    S::StoreLow64(y, yCb);
    S::StoreHigh64(cb, yCb);
    S::StoreLow64(cr, S::PackUnsigned16(cr16, cr16));
}

// Four pixels of 24 or 32 bits in the low 12 or 16 bytes of v: two shuffles
// pick (R, G) and (B, -), and the constant 1 joins B.
template <typename S, typename Pixel>
JPEG_TARGET_INLINE static JpegFourPairs<S> Jpeg_BytePairs(typename S::V v) {
    constexpr int p = static_cast<int>(Pixel::bytesPerPixel);
    constexpr int red = static_cast<int>(Pixel::redByte);
    constexpr int blue = static_cast<int>(Pixel::blueByte);
    return JpegFourPairs<S>{S::ShuffleBytes(v, S::Load(kJpegPairShuffle<p, red, 1>.data())),
                            S::Or(S::ShuffleBytes(v, S::Load(kJpegPairShuffle<p, blue, -1>.data())),
                                  S::Splat32(Jpeg_LanePair(0, 1)))};
}

// Field v of a 16-bit word in a 32-bit lane as v * 8: ((w >> shift) & 31) << 3.
template <typename S, int kShift>
JPEG_TARGET_INLINE static typename S::V Jpeg_Field(typename S::V words) {
    return S::And(S::template ShiftRightLogical32<kShift>(S::template ShiftLeft32<3>(words)),
                  S::Splat32(0xF8));
}

// Four 16-bit pixels, one to a 32-bit lane.
template <typename S, typename Pixel>
JPEG_TARGET_INLINE static JpegFourPairs<S> Jpeg_WordPairs(typename S::V w) {
    constexpr int red = static_cast<int>(Pixel::redShift);
    constexpr int blue = static_cast<int>(Pixel::blueShift);
    return JpegFourPairs<S>{
        S::Or(Jpeg_Field<S, red>(w), S::template ShiftLeft32<16>(Jpeg_Field<S, 5>(w))),
        S::Or(Jpeg_Field<S, blue>(w), S::Splat32(Jpeg_LanePair(0, 1)))};
}

// Eight pixels at px into eight samples of each component.
template <typename S, typename Pixel>
JPEG_TARGET_INLINE static void Jpeg_Convert8(const std::uint8_t *px, std::uint8_t *y,
                                             std::uint8_t *cb, std::uint8_t *cr) {
    static_assert(S::kBytes == 16, "four pixels to a register");
    constexpr int p = static_cast<int>(Pixel::bytesPerPixel);
    const typename S::V low = S::Load(px);
    if constexpr (p == 2) {
        // Eight words, 16 bytes, widened to 32-bit lanes.
        const typename S::V zero = S::Zero();
        Jpeg_ConvertAndStore<S>(Jpeg_WordPairs<S, Pixel>(S::InterleaveLow16(low, zero)),
                                Jpeg_WordPairs<S, Pixel>(S::InterleaveHigh16(low, zero)), y, cb,
                                cr);
    } else {
        typename S::V high;
        if constexpr (p == 4) {
            high = S::Load(px + 16);
        } else {
            // Bytes 16-23 complete the pixels' 24 bytes exactly; pixels 4-7
            // are bytes 12-23.
            high = S::template AlignBytes<12>(S::LoadLow64(px + 16), low);
        }
        Jpeg_ConvertAndStore<S>(Jpeg_BytePairs<S, Pixel>(low), Jpeg_BytePairs<S, Pixel>(high), y,
                                cb, cr);
    }
}

// A row of n pixels, eight at a time, the rest one by one.
template <typename S, typename Pixel>
JPEG_TARGET_INLINE static void Jpeg_ConvertRow(const std::uint8_t *px, std::uint32_t n,
                                               std::uint8_t *rowY, std::uint8_t *rowCb,
                                               std::uint8_t *rowCr) {
    constexpr std::uint32_t p = Pixel::bytesPerPixel;
    std::uint32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        Jpeg_Convert8<S, Pixel>(px + j * p, rowY + j, rowCb + j, rowCr + j);
    }
    Jpeg_ConvertPixels<Pixel>(px, j, n, rowY, rowCb, rowCr);
}

#endif
