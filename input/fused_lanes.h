// The colour readers fused with the packing of one layout, written once over
// the register width (simd/vector.h); a kernel source defines
// JPEG_TARGET_INLINE as its level's inline attribute before including this.
//
// Whole MCUs (every column inside the image) are read, converted and packed
// in one pass, eight pixels per 128-bit block in 16-bit lanes, with the
// samples going straight into the MCU's blocks: no planes, no packer call.
// A block of the register takes eight pixels from its own place: the left
// or right half of a 16-pixel row, or one row of an 8-pixel MCU. With two
// blocks (256 bits) both halves of a row go through at once; with one, the
// halves are parts read one after the other. The bounds test still comes
// first, so a short source fails before any sample is written and leaves the
// MCU buffer as the plain reader does. Rows below the image's bottom edge
// read the last image row again, which gives exactly the replicated samples
// the plain reader copies down. Every MCU with columns beyond the right edge
// takes the shared reader of input/read_color.h with the eight-pixel row
// converter of input/convert_lanes.h and calls the packer slot.
//
// The 16-bit conversion is exact. Y is G plus the rounded form
// 77 (R - G) + 29 (B - G), which lies within +-27030 (see Jpeg_Read8). Cb's
// partial sum 128 B - 43 R - 85 G (Cr's: 128 R - 107 G - 21 B) lies in
// -32640 .. 32640; the rounding 128 is added with signed saturation, which
// changes only pure blue's (pure red's) 32768 into 32767, and
// (32767 >> 8) + 128 is 255, the clamped result. After the arithmetic shift
// Cb - 128 and Cr - 128 lie in -128 .. 127: they are carried as signed
// values, subsampled as such (a mean of values offset by 128 is the mean of
// the offset values, offset by 128, because 128 times the number of samples
// is a multiple of that number), packed to signed bytes and turned into
// 0 .. 255 by flipping the top bit. No component needs a clamp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/encoder.h"
#include "core/mcu_buffer.h"
#include "core/status.h"
#include "input/pixel_readers.h"
#include "input/read_color.h"
#include "rasterjpeg.h"
#include "simd/vector.h"
#include "stream/stream.h"

#if JPEG_X86_KERNELS

#ifndef JPEG_TARGET_INLINE
#error "define JPEG_TARGET_INLINE as the including kernel's level attribute"
#endif

// A byte shuffle that, for four pixels of `stride` bytes starting at byte
// `base` of a 128-bit block, puts channel byte `lo` of each in 16-bit lanes
// 0-3 and channel byte `hi` in lanes 4-7 (zeros for -1); the same in every
// block of a 256-bit register (a 128-bit one reads the first 16 bytes).
constexpr std::array<std::int8_t, 32> Jpeg_WordShuffle(int stride, int base, int lo, int hi) {
    std::array<std::int8_t, 32> m{};
    for (int k = 0; k < 32; ++k) {
        const int lane = (k % 16) / 2;
        const int channel = lane < 4 ? lo : hi;
        int source = -1;
        if (k % 2 == 0 && channel >= 0) source = base + stride * (lane % 4) + channel;
        m[static_cast<std::size_t>(k)] = static_cast<std::int8_t>(source);
    }
    return m;
}

template <int kStride, int kBase, int kLo, int kHi>
alignas(32) constexpr std::array<std::int8_t, 32> kJpegWordShuffle = Jpeg_WordShuffle(kStride,
                                                                                      kBase, kLo,
                                                                                      kHi);

template <typename S, int kStride, int kBase, int kLo, int kHi>
JPEG_TARGET_INLINE static typename S::V Jpeg_ShuffleWords(typename S::V v) {
    return S::ShuffleBytes(v, S::Load(kJpegWordShuffle<kStride, kBase, kLo, kHi>.data()));
}

// R, G and B, or Y, Cb - 128 and Cr - 128, of eight pixels per block in
// 16-bit lanes.
template <typename S>
struct JpegLanes3 {
    typename S::V a;
    typename S::V b;
    typename S::V c;
};

// Field v of 16-bit words as v * 8, in place: ((w >> shift) & 31) << 3.
template <typename S, int kShift>
JPEG_TARGET_INLINE static typename S::V Jpeg_Field16(typename S::V words) {
    const typename S::V mask = S::Splat16(0xF8);
    if constexpr (kShift >= 3) {
        return S::And(S::template ShiftRightLogical16<kShift - 3>(words), mask);
    } else {
        return S::And(S::template ShiftLeft16<3 - kShift>(words), mask);
    }
}

// The pixel unpacking: block b takes the eight pixels at at[b], reading
// exactly those pixels' bytes.
template <typename S, typename Pixel>
JPEG_TARGET_INLINE static JpegLanes3<S> Jpeg_Unpack8(const std::uint8_t *const at[S::kBlocks]) {
    constexpr int p = static_cast<int>(Pixel::bytesPerPixel);
    if constexpr (p == 2) {
        const typename S::V w = S::LoadBlocksFrom(at);
        return JpegLanes3<S>{Jpeg_Field16<S, static_cast<int>(Pixel::redShift)>(w),
                             Jpeg_Field16<S, 5>(w),
                             Jpeg_Field16<S, static_cast<int>(Pixel::blueShift)>(w)};
    } else {
        // Pixels 0-3 from the eight pixels' first 16 bytes; pixels 4-7 from
        // the 16 bytes that end with the last pixel, where they start at
        // byte 16 - 4p (4 for 24 bits, 0 for 32).
        constexpr int second = 8 * p - 16;
        constexpr int base = 16 - 4 * p;
        constexpr int red = static_cast<int>(Pixel::redByte);
        constexpr int blue = static_cast<int>(Pixel::blueByte);
        const std::uint8_t *later[S::kBlocks];
        for (int b = 0; b < S::kBlocks; ++b)
            later[b] = at[b] + second;
        const typename S::V v0 = S::LoadBlocksFrom(at);
        const typename S::V v1 = S::LoadBlocksFrom(later);
        // R in the low and G in the high 64 bits of each block, for pixels
        // 0-3 (s0) and 4-7 (s1); B likewise split over t0 and t1.
        const typename S::V s0 = Jpeg_ShuffleWords<S, p, 0, red, 1>(v0);
        const typename S::V s1 = Jpeg_ShuffleWords<S, p, base, red, 1>(v1);
        const typename S::V t0 = Jpeg_ShuffleWords<S, p, 0, blue, -1>(v0);
        const typename S::V t1 = Jpeg_ShuffleWords<S, p, base, -1, blue>(v1);
        return JpegLanes3<S>{S::InterleaveLow64(s0, s1), S::InterleaveHigh64(s0, s1),
                             S::Or(t0, t1)};
    }
}

// v * k in 16-bit lanes, as one multiply: the constant is opaque so that
// the compiler cannot split the multiply into shifts and adds, three to five
// instructions where one does.
template <typename S, std::int16_t k>
JPEG_TARGET_INLINE static typename S::V Jpeg_Times(typename S::V v) {
    return S::MulLow16(v, S::template OpaqueSplat16<k>());
}

// Y, Cb - 128 and Cr - 128 of the pixels at at[b]. The weights of Y add up
// to 256 and those of Cb and Cr to 0, so each sum is a form in the
// differences B - R, B - G and R - G (and 256 G for Y): Y = 256 G
// + 77 (R - G) + 29 (B - G), Cb = 43 (B - R) + 85 (B - G), Cr = 107 (R - G)
// - 21 (B - R), the same integers as the plain sums (16-bit lanes compute
// them modulo 2^16, and the results lie within the ranges above). That is
// six multiplies and three subtractions where the sums as written take
// seven multiplies and two shifts.
template <typename S, typename Pixel>
JPEG_TARGET_INLINE static JpegLanes3<S> Jpeg_Read8(const std::uint8_t *const at[S::kBlocks]) {
    const JpegLanes3<S> rgb = Jpeg_Unpack8<S, Pixel>(at);
    const typename S::V round = S::Splat16(128);
    const typename S::V br = S::Sub16(rgb.c, rgb.a);
    const typename S::V bg = S::Sub16(rgb.c, rgb.b);
    const typename S::V rg = S::Sub16(bg, br);
    // 256 G is a multiple of 256, so
    // Y = G + ((77 (R - G) + 29 (B - G) + 128) >> 8) with an arithmetic
    // shift; the form lies within +-27030, and a rounding multiply by 2^7
    // gives (2^7 x + 2^14) >> 15 = (x + 128) >> 8 for every 16-bit x, the
    // rounding and the shift in one step.
    const typename S::V y =
        S::Add16(rgb.b, S::MulHiRound16(S::Add16(Jpeg_Times<S, 77>(rg), Jpeg_Times<S, 29>(bg)),
                                        S::template OpaqueSplat16<1 << 7>()));
    const typename S::V cb = S::Add16(Jpeg_Times<S, 43>(br), Jpeg_Times<S, 85>(bg));
    const typename S::V cr = S::Sub16(Jpeg_Times<S, 107>(rg), Jpeg_Times<S, 21>(br));
    return JpegLanes3<S>{y, S::template ShiftRightArith16<8>(S::AddSaturate16(cb, round)),
                         S::template ShiftRightArith16<8>(S::AddSaturate16(cr, round))};
}

// Offset chroma bytes (signed, in -128 .. 127) as samples 0 .. 255.
template <typename S>
JPEG_TARGET_INLINE static typename S::V Jpeg_Unoffset(typename S::V v) {
    return S::Xor(v, S::Splat8(static_cast<std::int8_t>(-128)));
}

// The blocks' row halves of a 16-pixel MCU row in one register read: with
// two blocks both halves (part 0), with one the left (part 0) or the right
// (part 1).
template <typename S>
inline constexpr int kJpegParts = 2 / S::kBlocks;

// The pixels of part `part` of row `row`: block b takes half
// part * kBlocks + b.
template <typename S, typename Pixel>
JPEG_TARGET_INLINE static JpegLanes3<S> Jpeg_ReadHalves(const std::uint8_t *row, int part) {
    constexpr std::uint32_t half = 8 * Pixel::bytesPerPixel;
    const std::uint8_t *at[S::kBlocks];
    for (int b = 0; b < S::kBlocks; ++b)
        at[b] = row + static_cast<std::uint32_t>(part * S::kBlocks + b) * half;
    return Jpeg_Read8<S, Pixel>(at);
}

// Plane rows 2q and 2q + 1 of half h (counted from 4 kV h) of a 16-wide
// MCU, the pixels of part `part` (see Jpeg_FuseWide): their luma goes into
// the MCU's blocks, and a and b receive the two rows' lanes, of which the
// caller takes the offset Cb and Cr.
template <typename S, typename Pixel, int kV>
JPEG_TARGET_INLINE static void Jpeg_FuseRowPair(JpegMcuBuffer *mcu,
                                                const std::uint8_t *const rows[], int h, int part,
                                                int q, JpegLanes3<S> &a, JpegLanes3<S> &b) {
    const int r = 4 * kV * h + 2 * q;
    a = Jpeg_ReadHalves<S, Pixel>(rows[r], part);
    b = Jpeg_ReadHalves<S, Pixel>(rows[r + 1], part);
    // Luma block rows of a and b, block b of the register into the left or
    // right luma block of its half.
    const int lumaBlock = kV == 2 ? 2 * h : 0;
    const int lumaRow = kV == 2 ? 2 * q : 4 * h + 2 * q;
    std::uint8_t *luma[S::kBlocks];
    for (int blk = 0; blk < S::kBlocks; ++blk)
        luma[blk] = mcu->blocks[lumaBlock + part * S::kBlocks + blk] + 8 * lumaRow;
    S::StoreBlocksTo(luma, S::PackUnsigned16(a.a, b.a));
}

// Chroma rows 2j and 2j + 1 of half h (see Jpeg_FuseHalf), the pixels of
// part `part`: their sums of 2 kV offset samples go to sums[0][j] (Cb) and
// sums[1][j] (Cr), and the rows' luma into the MCU's blocks.
template <typename S, typename Pixel, int kV>
JPEG_TARGET_INLINE static void Jpeg_FuseChromaRows(JpegMcuBuffer *mcu,
                                                   const std::uint8_t *const rows[], int h,
                                                   int part, int j, typename S::V sums[2][2]) {
    JpegLanes3<S> a;
    JpegLanes3<S> b;
    Jpeg_FuseRowPair<S, Pixel, kV>(mcu, rows, h, part, kV * j, a, b);
    if constexpr (kV == 2) {
        // Chroma row 2j from plane rows 4j, 4j + 1, row 2j + 1
        // from 4j + 2, 4j + 3: vertical sums, then pairs.
        JpegLanes3<S> c;
        JpegLanes3<S> d;
        Jpeg_FuseRowPair<S, Pixel, kV>(mcu, rows, h, part, 2 * j + 1, c, d);
        sums[0][j] = S::PairSums16(S::Add16(a.b, b.b), S::Add16(c.b, d.b));
        sums[1][j] = S::PairSums16(S::Add16(a.c, b.c), S::Add16(c.c, d.c));
    } else {
        sums[0][j] = S::PairSums16(a.b, b.b);
        sums[1][j] = S::PairSums16(a.c, b.c);
    }
}

// Half h of a 16-wide MCU (kV = 2: 16 x 16, four luma blocks, chroma as
// 2x2 means; kV = 1: 16 x 8, two luma blocks, means of horizontal pairs):
// chroma rows 4h .. 4h + 3 of the chroma blocks, from plane rows
// 4 kV h .. 4 kV h + 4 kV - 1, whose luma goes to blocks (2h, 2h + 1) for
// kV = 2 or rows 4h .. of blocks (0, 1) for kV = 1.
template <typename S, typename Pixel, int kV>
JPEG_TARGET_INLINE static void Jpeg_FuseHalf(JpegMcuBuffer *mcu, const std::uint8_t *const rows[],
                                             int h) {
    constexpr int kParts = kJpegParts<S>;
    constexpr int kChromaBlock = 2 * kV;  // Cb; Cr follows
    typename S::V chroma[2][kParts];      // Cb and Cr, four rows per part
    for (int part = 0; part < kParts; ++part) {
        // Sums of 2 kV offset samples per chroma sample (within +-512):
        // chroma rows 2j and 2j + 1 of this half in sums[k][j], columns
        // of the part's blocks, four of each row per block. Each is
        // taken as soon as its rows are read, so that no more than two
        // rows' values are live at once.
        typename S::V sums[2][2];
        if constexpr (S::kBlocks == 2) {
            Jpeg_FuseChromaRows<S, Pixel, kV>(mcu, rows, h, part, 0, sums);
            Jpeg_FuseChromaRows<S, Pixel, kV>(mcu, rows, h, part, 1, sums);
        } else {
            for (int j = 0; j < 2; ++j) {
                Jpeg_FuseChromaRows<S, Pixel, kV>(mcu, rows, h, part, j, sums);
            }
        }
        // The truncated means, four samples of each of the four rows per
        // block, as signed bytes.
        for (int k = 0; k < 2; ++k) {
            const typename S::V upper = S::template ShiftRightArith16<kV>(sums[k][0]);
            const typename S::V lower = S::template ShiftRightArith16<kV>(sums[k][1]);
            chroma[k][part] = S::PackSigned16(upper, lower);
        }
    }
    for (int k = 0; k < 2; ++k) {
        typename S::V whole[kParts];
        S::JoinHalves32(chroma[k], whole);
        for (int part = 0; part < kParts; ++part) {
            S::Store(mcu->blocks[kChromaBlock + k] + 32 * h + S::kBytes * part,
                     Jpeg_Unoffset<S>(whole[part]));
        }
    }
}

// A 16-wide MCU: its two halves. At 256 bits the halves and their row
// pairs are written out, not loops: as loops, GCC 12 spills the chroma sums
// and reloads the row pointers through memory in each pass, and the
// encodes run slower. At 128 bits (two parts per row, twice the code) the
// loops stay, which times faster there although the written-out form takes
// fewer instructions.
template <typename S, typename Pixel, int kV>
JPEG_TARGET_INLINE static void Jpeg_FuseWide(JpegMcuBuffer *mcu, const std::uint8_t *const rows[]) {
    if constexpr (S::kBlocks == 1) {
        for (int h = 0; h < 2; ++h) {
            Jpeg_FuseHalf<S, Pixel, kV>(mcu, rows, h);
        }
    } else {
        Jpeg_FuseHalf<S, Pixel, kV>(mcu, rows, 0);
        Jpeg_FuseHalf<S, Pixel, kV>(mcu, rows, 1);
    }
}

// 8 x 8 MCU: the three components as they are, one row per block.
template <typename S, typename Pixel, typename Rows>
JPEG_TARGET_INLINE static void Jpeg_FuseH1V1(JpegMcuBuffer *mcu, const Rows &rows) {
    constexpr int kRows = 2 * S::kBlocks;  // two registers' rows per step
    for (int r = 0; r < 8; r += kRows) {
        JpegLanes3<S> a;
        JpegLanes3<S> b;
        if constexpr (std::is_array_v<Rows> || std::is_pointer_v<Rows>) {
            a = Jpeg_Read8<S, Pixel>(rows + r);
            b = Jpeg_Read8<S, Pixel>(rows + r + S::kBlocks);
        } else {
            const std::uint8_t *upper[S::kBlocks];
            const std::uint8_t *lower[S::kBlocks];
            for (int k = 0; k < S::kBlocks; ++k) {
                upper[k] = rows[r + k];
                lower[k] = rows[r + S::kBlocks + k];
            }
            a = Jpeg_Read8<S, Pixel>(upper);
            b = Jpeg_Read8<S, Pixel>(lower);
        }
        S::Store(mcu->blocks[0] + 8 * r, S::PackUnsigned16InOrder(a.a, b.a));
        S::Store(mcu->blocks[1] + 8 * r, Jpeg_Unoffset<S>(S::PackSigned16InOrder(a.b, b.b)));
        S::Store(mcu->blocks[2] + 8 * r, Jpeg_Unoffset<S>(S::PackSigned16InOrder(a.c, b.c)));
    }
}

// The rows of an MCU that lies wholly inside the image: row i starts i
// strides before the top row.
struct JpegRowWalk {
    const std::uint8_t *top;
    std::int64_t stride;
    const std::uint8_t *operator[](int i) const { return top - i * stride; }
};

// One MCU of the fused reader of layout kLayout (JPEG_SUBSAMPLE_*): whole MCUs in one pass, the
// edge MCUs through the shared reader with EdgeRow and the packer slot. A fused reader is only put
// in the reader slot beside a packer whose blocks it reproduces (the plain packer of the layout or
// one that gives its blocks).
template <typename S, typename Pixel, int kLayout, typename EdgeRow>
JPEG_TARGET_INLINE static std::uint32_t Jpeg_ReadMcuFused(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                          JpegMcuBuffer *mcu) {
    constexpr std::uint32_t p = Pixel::bytesPerPixel;
    const JpegMcuPlace place = Jpeg_PlaceMcu(enc, mcuIndex, p);
    const std::uint32_t mw = enc->mcuWidth;
    if (place.columns != mw || place.rows == 0) {
        return Jpeg_ReadMcuColorRows<EdgeRow>(enc, mcuIndex, mcu);
    }
    // One bounds test covers the MCU: row i starts i row strides before the
    // top row, so the top row ends last, and the bottom one starts at or
    // after inputStart (no image row lies below buffer row 0), so no offset
    // wraps. (A band stored top-down, whose rows go up, holds every row it
    // places by its construction, so the test passes there as it should.) A failure thus comes at
    // the top row, where the shared reader's per-row test fails too, before any sample is written
    // and with the position unchanged; a success leaves the position at the end of the bottom image
    // row, as there.
    JpegStream *in = enc->input;
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(mw) * p;
    if (place.topOffset + rowBytes > in->size) {
        Jpeg_RaiseStatus(JPEG_ERR_OVERRUN);
        return 0;
    }
    const std::int64_t stride = enc->rowStride;
    const std::uint64_t bottom =
        place.topOffset - (place.rows - 1) * static_cast<std::uint64_t>(stride);
    in->position = static_cast<std::uint32_t>(bottom + rowBytes);
    // The rows the layout reads (16 for 4:2:0, else 8); below the bottom
    // edge they repeat the last image row. Every MCU but those of the last
    // MCU row has all of them in the image.
    constexpr std::uint32_t kRows = kLayout == JPEG_SUBSAMPLE_H2V2 ? 16 : 8;
    if constexpr (kLayout == JPEG_SUBSAMPLE_H1V1 && S::kBlocks == 2) {
        // An 8 x 8 MCU wholly inside the image takes row i at i strides
        // below the top, each address made where it is read, with no table
        // of row pointers to store and load back. Only there: with GCC 12
        // the 16-wide layouts, and this one at 128 bits, come out with more
        // instructions from the walk than from the table.
        if (place.rows == kRows) {
            Jpeg_FuseH1V1<S, Pixel>(mcu, JpegRowWalk{in->buffer + place.topOffset, stride});
            return 1;
        }
    }
    const std::uint8_t *rows[kRows];
    const std::uint8_t *row = in->buffer + place.topOffset;
    if (place.rows == kRows) {
        for (std::uint32_t i = 0; i < kRows; ++i) {
            rows[i] = row;
            row -= stride;
        }
    } else {
        for (std::uint32_t i = 0; i < kRows; ++i) {
            rows[i] = row;
            if (i + 1 < place.rows) row -= stride;
        }
    }
    if constexpr (kLayout == JPEG_SUBSAMPLE_H2V2) {
        Jpeg_FuseWide<S, Pixel, 2>(mcu, rows);
    } else if constexpr (kLayout == JPEG_SUBSAMPLE_H2V1) {
        Jpeg_FuseWide<S, Pixel, 1>(mcu, rows);
    } else {
        Jpeg_FuseH1V1<S, Pixel>(mcu, rows);
    }
    return 1;
}

#endif
