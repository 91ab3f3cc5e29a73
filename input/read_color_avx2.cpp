// The colour readers with AVX2.
//
// Whole MCUs (every column inside the image) whose packer the reader can
// reproduce are read, converted and packed in one pass, sixteen pixels at a
// time in 16-bit lanes, with the samples going straight into the MCU's
// blocks: no planes, no packer call. The bounds tests still come first, one
// per source row, so a short source fails before any sample is written and
// leaves the MCU buffer as the plain reader does. Rows below the image's
// bottom edge read the last image row again, which gives exactly the
// replicated samples the plain reader copies down. Each layout has its own
// kernel per format, chosen beside the packer it stands in for; every MCU
// with columns beyond the right edge takes the shared reader of input/read_color.h with an
// eight-pixel row converter and calls the packer.
//
// The 16-bit conversion is exact. Y's sum 77 R + 150 G + 29 B + 128 is at
// most 65408, so unsigned 16-bit lanes hold it and the logical shift is the
// plain one. Cb's partial sum 128 B - 43 R - 85 G (Cr's: 128 R - 107 G - 21
// B) lies in -32640 .. 32640; the rounding 128 is added with signed
// saturation, which changes only pure blue's (pure red's) 32768 into 32767,
// and (32767 >> 8) + 128 is 255, the clamped result. After the arithmetic
// shift Cb - 128 and Cr - 128 lie in -128 .. 127: they are carried as signed
// values, subsampled as such (a mean of values offset by 128 is the mean of
// the offset values, offset by 128, because 128 times the number of samples
// is a multiple of that number), packed to signed bytes and turned into
// 0 .. 255 by flipping the top bit. No component needs a clamp.
//
// The edge MCUs go through the eight-pixel converter of
// input/convert_lanes.h, the SSSE3 readers' own, compiled here for AVX2.
#include "input/read_color_avx2.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "encoder/cpu_features.h"
#include "input/pixel_readers.h"
#include "input/read_color.h"
#include "simd/vector.h"

#define JPEG_TARGET_INLINE JPEG_AVX2_INLINE
#include "input/convert_lanes.h"

namespace {

// The rows of the edge MCUs: the eight-pixel converter in
// 128-bit registers (compiled here for AVX2).
template <typename PixelType>
struct JpegAvx2Row {
    using Pixel = PixelType;
    JPEG_AVX2 static void Convert(const std::uint8_t *px, std::uint32_t n, std::uint8_t *rowY,
                                  std::uint8_t *rowCb, std::uint8_t *rowCr) {
        JpegConvertRow<JpegVec128, Pixel>(px, n, rowY, rowCb, rowCr);
    }
};

// ---- Sixteen pixels in 16-bit lanes -------------------------------------

// A byte shuffle that, for four pixels of `stride` bytes starting at byte
// `base` of a 128-bit lane, puts channel byte `lo` of each in 16-bit lanes
// 0-3 and channel byte `hi` in lanes 4-7 (zeros for -1); the same in both
// 128-bit halves.
constexpr std::array<std::int8_t, 32> WordShuffle(int stride, int base, int lo, int hi) {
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
alignas(32) constexpr std::array<std::int8_t, 32> kWordShuffle = WordShuffle(kStride, kBase, kLo,
                                                                             kHi);

template <int kStride, int kBase, int kLo, int kHi>
JPEG_AVX2_INLINE __m256i ShuffleWords(__m256i v) {
    return _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i *>(
                                      kWordShuffle<kStride, kBase, kLo, kHi>.data())));
}

JPEG_AVX2_INLINE __m256i LoadHalves(const std::uint8_t *low, const std::uint8_t *high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(high)), 1);
}

// R, G and B of sixteen pixels, 0-255 in 16-bit lanes.
struct JpegChannels {
    __m256i r;
    __m256i g;
    __m256i b;
};

// Field v of 16-bit words as v * 8, in place: ((w >> shift) & 31) << 3.
template <int kShift>
JPEG_AVX2_INLINE __m256i Field16(__m256i words) {
    const __m256i mask = _mm256_set1_epi16(0xF8);
    if constexpr (kShift >= 3) {
        return _mm256_and_si256(_mm256_srli_epi16(words, kShift - 3), mask);
    } else {
        return _mm256_and_si256(_mm256_slli_epi16(words, 3 - kShift), mask);
    }
}

// The pixel unpacking: eight pixels at `low` into lanes 0-7 and eight at
// `high` into lanes 8-15, reading exactly those pixels' bytes. A 16-pixel
// row passes its two halves; an 8-pixel MCU passes two rows.
template <typename Pixel>
JPEG_AVX2_INLINE JpegChannels Unpack16(const std::uint8_t *low, const std::uint8_t *high) {
    constexpr int p = static_cast<int>(Pixel::bytesPerPixel);
    if constexpr (p == 2) {
        const __m256i w = LoadHalves(low, high);
        return JpegChannels{Field16<static_cast<int>(Pixel::redShift)>(w), Field16<5>(w),
                            Field16<static_cast<int>(Pixel::blueShift)>(w)};
    } else {
        // Pixels 0-3 from the half's first 16 bytes; pixels 4-7 from the 16
        // bytes that end with the half's last pixel, where they start at
        // byte 16 - 4p (4 for 24 bits, 0 for 32).
        constexpr int second = 8 * p - 16;
        constexpr int base = 16 - 4 * p;
        constexpr int red = static_cast<int>(Pixel::redByte);
        constexpr int blue = static_cast<int>(Pixel::blueByte);
        const __m256i v0 = LoadHalves(low, high);
        const __m256i v1 = LoadHalves(low + second, high + second);
        // R in the low and G in the high 64 bits of each half, for pixels
        // 0-3 (s0) and 4-7 (s1); B likewise split over t0 and t1.
        const __m256i s0 = ShuffleWords<p, 0, red, 1>(v0);
        const __m256i s1 = ShuffleWords<p, base, red, 1>(v1);
        const __m256i t0 = ShuffleWords<p, 0, blue, -1>(v0);
        const __m256i t1 = ShuffleWords<p, base, -1, blue>(v1);
        return JpegChannels{_mm256_unpacklo_epi64(s0, s1), _mm256_unpackhi_epi64(s0, s1),
                            _mm256_or_si256(t0, t1)};
    }
}

// Y, Cb - 128 and Cr - 128 of sixteen pixels in 16-bit lanes.
struct JpegSamples16 {
    __m256i y;
    __m256i cb;
    __m256i cr;
};

// v * k in 16-bit lanes, as one multiply. The constant goes through an empty
// asm statement so that the compiler cannot see it and split the multiply
// into shifts and adds, three to five instructions where one does.
JPEG_AVX2_INLINE __m256i Times(__m256i v, std::int16_t k) {
    __m256i weight = _mm256_set1_epi16(k);
    __asm__("" : "+x"(weight));
    return _mm256_mullo_epi16(v, weight);
}

JPEG_AVX2_INLINE JpegSamples16 Convert16(const JpegChannels &c) {
    const __m256i round = _mm256_set1_epi16(128);
    const __m256i y =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(Times(c.r, 77), Times(c.g, 150)),
                                           _mm256_add_epi16(Times(c.b, 29), round)),
                          8);
    const __m256i cb = _mm256_sub_epi16(_mm256_slli_epi16(c.b, 7),
                                        _mm256_add_epi16(Times(c.r, 43), Times(c.g, 85)));
    const __m256i cr = _mm256_sub_epi16(_mm256_slli_epi16(c.r, 7),
                                        _mm256_add_epi16(Times(c.g, 107), Times(c.b, 21)));
    return JpegSamples16{y, _mm256_srai_epi16(_mm256_adds_epi16(cb, round), 8),
                         _mm256_srai_epi16(_mm256_adds_epi16(cr, round), 8)};
}

template <typename Pixel>
JPEG_AVX2_INLINE JpegSamples16 Read16(const std::uint8_t *low, const std::uint8_t *high) {
    return Convert16(Unpack16<Pixel>(low, high));
}

JPEG_AVX2_INLINE void Store32(std::uint8_t *dst, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), v);
}

// Offset chroma bytes (signed, in -128 .. 127) as samples 0 .. 255.
JPEG_AVX2_INLINE __m256i Unoffset(__m256i v) {
    return _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(0x80)));
}

// Four 8-sample chroma rows from their sums: each argument holds a row's
// samples 0-3 in the low and 4-7 in the high half as 32-bit sums of 2^kShift
// offset samples; the truncated means, unoffset, as 32 bytes.
template <int kShift>
JPEG_AVX2_INLINE __m256i ChromaRows(__m256i r0, __m256i r1, __m256i r2, __m256i r3) {
    // Bytes per half: row 0, 1, 2, 3 four samples each (low half samples
    // 0-3, high half 4-7), then the rows' two halves brought together.
    const __m256i upper = _mm256_srai_epi16(_mm256_packs_epi32(r0, r1), kShift);
    const __m256i lower = _mm256_srai_epi16(_mm256_packs_epi32(r2, r3), kShift);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(upper, lower),
                                                      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    return Unoffset(bytes);
}

// Sums of horizontal pairs of 16-bit lanes into 32-bit lanes.
JPEG_AVX2_INLINE __m256i PairSums(__m256i v) {
    return _mm256_madd_epi16(v, _mm256_set1_epi16(1));
}

// Rows a and b (sixteen samples each) into the left and right luma blocks,
// at block rows `row` and row + 1.
JPEG_AVX2_INLINE void StoreLumaPair(std::uint8_t *left, std::uint8_t *right, std::uint32_t row,
                                    __m256i a, __m256i b) {
    const __m256i bytes = _mm256_packus_epi16(a, b);  // a0-7 b0-7 | a8-15 b8-15
    _mm_storeu_si128(reinterpret_cast<__m128i *>(left + 8 * row), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(right + 8 * row),
                     _mm256_extracti128_si256(bytes, 1));
}

// 16 x 16 MCU: four luma blocks, chroma as truncated 2x2 means. Each half
// (plane rows 8h .. 8h + 7) fills the luma blocks 2h and 2h + 1 and chroma
// rows 4h .. 4h + 3.
template <typename Pixel>
JPEG_AVX2_INLINE void FuseH2V2(JpegMcuBuffer *mcu, const std::uint8_t *const rows[16]) {
    constexpr std::uint32_t half = 8 * Pixel::bytesPerPixel;
    for (std::uint32_t h = 0; h < 2; ++h) {
        __m256i cb[4];
        __m256i cr[4];
        for (std::uint32_t j = 0; j < 4; ++j) {
            const std::uint8_t *upper = rows[8 * h + 2 * j];
            const std::uint8_t *lower = rows[8 * h + 2 * j + 1];
            const JpegSamples16 a = Read16<Pixel>(upper, upper + half);
            const JpegSamples16 b = Read16<Pixel>(lower, lower + half);
            StoreLumaPair(mcu->blocks[2 * h], mcu->blocks[2 * h + 1], 2 * j, a.y, b.y);
            cb[j] = PairSums(_mm256_add_epi16(a.cb, b.cb));
            cr[j] = PairSums(_mm256_add_epi16(a.cr, b.cr));
        }
        Store32(mcu->blocks[4] + 32 * h, ChromaRows<2>(cb[0], cb[1], cb[2], cb[3]));
        Store32(mcu->blocks[5] + 32 * h, ChromaRows<2>(cr[0], cr[1], cr[2], cr[3]));
    }
}

// 16 x 8 MCU: two luma blocks, chroma as truncated means of horizontal
// pairs. Each half (plane rows 4h .. 4h + 3) fills chroma rows 4h .. 4h + 3.
template <typename Pixel>
JPEG_AVX2_INLINE void FuseH2V1(JpegMcuBuffer *mcu, const std::uint8_t *const rows[16]) {
    constexpr std::uint32_t half = 8 * Pixel::bytesPerPixel;
    for (std::uint32_t h = 0; h < 2; ++h) {
        __m256i cb[4];
        __m256i cr[4];
        for (std::uint32_t j = 0; j < 2; ++j) {
            const std::uint8_t *upper = rows[4 * h + 2 * j];
            const std::uint8_t *lower = rows[4 * h + 2 * j + 1];
            const JpegSamples16 a = Read16<Pixel>(upper, upper + half);
            const JpegSamples16 b = Read16<Pixel>(lower, lower + half);
            StoreLumaPair(mcu->blocks[0], mcu->blocks[1], 4 * h + 2 * j, a.y, b.y);
            cb[2 * j] = PairSums(a.cb);
            cb[2 * j + 1] = PairSums(b.cb);
            cr[2 * j] = PairSums(a.cr);
            cr[2 * j + 1] = PairSums(b.cr);
        }
        Store32(mcu->blocks[2] + 32 * h, ChromaRows<1>(cb[0], cb[1], cb[2], cb[3]));
        Store32(mcu->blocks[3] + 32 * h, ChromaRows<1>(cr[0], cr[1], cr[2], cr[3]));
    }
}

// Two 16-bit vectors of two 8-sample rows each (rows 0, 1 and 2, 3) as the
// four rows' 32 bytes.
JPEG_AVX2_INLINE __m256i LumaRows(__m256i rows01, __m256i rows23) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(rows01, rows23), 0xD8);
}

JPEG_AVX2_INLINE __m256i OffsetChromaRows(__m256i rows01, __m256i rows23) {
    return Unoffset(_mm256_permute4x64_epi64(_mm256_packs_epi16(rows01, rows23), 0xD8));
}

// 8 x 8 MCU: the three components as they are, two rows per conversion.
template <typename Pixel>
JPEG_AVX2_INLINE void FuseH1V1(JpegMcuBuffer *mcu, const std::uint8_t *const rows[16]) {
    for (std::uint32_t q = 0; q < 2; ++q) {
        const JpegSamples16 a = Read16<Pixel>(rows[4 * q], rows[4 * q + 1]);
        const JpegSamples16 b = Read16<Pixel>(rows[4 * q + 2], rows[4 * q + 3]);
        Store32(mcu->blocks[0] + 32 * q, LumaRows(a.y, b.y));
        Store32(mcu->blocks[1] + 32 * q, OffsetChromaRows(a.cb, b.cb));
        Store32(mcu->blocks[2] + 32 * q, OffsetChromaRows(a.cr, b.cr));
    }
}

enum class JpegFusedLayout : std::uint8_t { kH2V2, kH2V1, kH1V1 };

// One reader algorithm for all six formats: whole MCUs of a fused layout in
// one pass, the edge MCUs through the shared reader with the eight-pixel row converter and the
// packer slot. A fused kernel is only put in the reader slot beside a packer
// whose blocks it reproduces: for H2V2 and H2V1 the AVX2 or the plain packer
// (they give the same blocks), for H1V1 the plain one.
template <typename Pixel, JpegFusedLayout kLayout>
JPEG_AVX2_INLINE std::uint32_t ReadMcuAvx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                           JpegMcuBuffer *mcu) {
    constexpr std::uint32_t p = Pixel::bytesPerPixel;
    const JpegMcuPlace place = Jpeg_PlaceMcu(enc, mcuIndex, p);
    const std::uint32_t mw = enc->mcuWidth;
    if (place.columns != mw || place.rows == 0) {
        return Jpeg_ReadMcuColorRows<JpegAvx2Row<Pixel>>(enc, mcuIndex, mcu);
    }
    // One bounds test covers the MCU: row i starts i row strides before the
    // top row, so the top row ends last, and the bottom one starts at or
    // after inputStart (no image row lies below buffer row 0), so no offset
    // wraps. A failure thus comes at the top row, where the shared reader's
    // per-row test fails too, before any sample is written and with the
    // position unchanged; a success leaves the position at the end of the
    // bottom image row, as there.
    JpegStream *in = enc->input;
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(mw) * p;
    if (place.topOffset + rowBytes > in->size) {
        Jpeg_RaiseStatus(JPEG_ERR_OVERRUN);
        return 0;
    }
    const std::uint64_t stride = enc->rowStride;
    const std::uint64_t bottom = place.topOffset - (place.rows - 1) * stride;
    in->position = static_cast<std::uint32_t>(bottom + rowBytes);
    // All sixteen entries are set, whatever the layout uses; below the
    // bottom edge they repeat the last image row.
    const std::uint8_t *rows[JPEG_PLANE_SIDE];
    const std::uint8_t *top = in->buffer + place.topOffset;
    for (std::uint32_t i = 0; i < JPEG_PLANE_SIDE; ++i) {
        const std::uint32_t image = i < place.rows ? i : place.rows - 1;
        rows[i] = top - image * stride;
    }
    if constexpr (kLayout == JpegFusedLayout::kH2V2) {
        FuseH2V2<Pixel>(mcu, rows);
    } else if constexpr (kLayout == JpegFusedLayout::kH2V1) {
        FuseH2V1<Pixel>(mcu, rows);
    } else {
        FuseH1V1<Pixel>(mcu, rows);
    }
    return 1;
}

}  // namespace

JPEG_AVX2 std::uint32_t Jpeg_ReadMcuRgb16H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegRgb16Pixel, JpegFusedLayout::kH2V2>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuBgr16H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegBgr16Pixel, JpegFusedLayout::kH2V2>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuRgb24H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegRgb24Pixel, JpegFusedLayout::kH2V2>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuBgr24H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegBgr24Pixel, JpegFusedLayout::kH2V2>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuRgb32H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegRgb32Pixel, JpegFusedLayout::kH2V2>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuBgr32H2V2Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegBgr32Pixel, JpegFusedLayout::kH2V2>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuRgb16H2V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegRgb16Pixel, JpegFusedLayout::kH2V1>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuBgr16H2V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegBgr16Pixel, JpegFusedLayout::kH2V1>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuRgb24H2V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegRgb24Pixel, JpegFusedLayout::kH2V1>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuBgr24H2V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegBgr24Pixel, JpegFusedLayout::kH2V1>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuRgb32H2V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegRgb32Pixel, JpegFusedLayout::kH2V1>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuBgr32H2V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegBgr32Pixel, JpegFusedLayout::kH2V1>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuRgb16H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegRgb16Pixel, JpegFusedLayout::kH1V1>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuBgr16H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegBgr16Pixel, JpegFusedLayout::kH1V1>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuRgb24H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegRgb24Pixel, JpegFusedLayout::kH1V1>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuBgr24H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegBgr24Pixel, JpegFusedLayout::kH1V1>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuRgb32H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegRgb32Pixel, JpegFusedLayout::kH1V1>(enc, mcuIndex, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuBgr32H1V1Avx2(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                  JpegMcuBuffer *mcu) {
    return ReadMcuAvx2<JpegBgr32Pixel, JpegFusedLayout::kH1V1>(enc, mcuIndex, mcu);
}

#endif
