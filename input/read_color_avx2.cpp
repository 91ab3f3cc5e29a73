// The colour readers with AVX2: the shared reader algorithm with a row
// converter that turns eight pixels at a time into Y, Cb and Cr.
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
#include "input/read_color_avx2.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "input/read_color.h"

#define JPEG_AVX2 __attribute__((target("avx2")))
// Optimised builds inline the helpers into the kernels; unoptimised ones keep
// them apart, so that their many vector locals do not pile up in one frame.
#if defined(__OPTIMIZE__)
#define JPEG_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#else
#define JPEG_AVX2_INLINE __attribute__((target("avx2"))) inline
#endif

namespace {

using JpegLanes32 = std::uint32_t __attribute__((vector_size(32)));

JPEG_AVX2_INLINE __m256i Add(__m256i a, __m256i b) {
    return reinterpret_cast<__m256i>(reinterpret_cast<JpegLanes32>(a) +
                                     reinterpret_cast<JpegLanes32>(b));
}

// A 32-bit lane holding lo in its low and hi in its high 16 bits.
constexpr std::int32_t Pair(std::int32_t lo, std::int32_t hi) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(lo) & 0xFFFFU) |
                                     (static_cast<std::uint32_t>(hi) & 0xFFFFU) << 16);
}

// A byte shuffle that puts, for each of four pixels of `stride` bytes, byte
// `lo` of the pixel in a lane's byte 0 and byte `hi` (none for -1) in its
// byte 2, with zeros in bytes 1 and 3; the same in both 128-bit halves.
constexpr std::array<std::int8_t, 32> PairShuffle(int stride, int lo, int hi) {
    std::array<std::int8_t, 32> m{};
    for (int k = 0; k < 32; ++k) {
        const int pixel = (k % 16) / 4;
        const int byte = k % 4;
        int source = -1;
        if (byte == 0) source = stride * pixel + lo;
        if (byte == 2 && hi >= 0) source = stride * pixel + hi;
        m[static_cast<std::size_t>(k)] = static_cast<std::int8_t>(source);
    }
    return m;
}

template <int kStride, int kLo, int kHi>
alignas(32) constexpr std::array<std::int8_t, 32> kPairShuffle = PairShuffle(kStride, kLo, kHi);

template <int kStride, int kLo, int kHi>
JPEG_AVX2_INLINE __m256i LoadPairShuffle() {
    return _mm256_load_si256(
        reinterpret_cast<const __m256i *>(kPairShuffle<kStride, kLo, kHi>.data()));
}

// One component's sum before the shift: (R, G) . (r, g) + (B, 1) . (b, 128).
JPEG_AVX2_INLINE __m256i Weighted(__m256i rg, __m256i b1, std::int32_t r, std::int32_t g,
                                  std::int32_t b) {
    return Add(_mm256_madd_epi16(rg, _mm256_set1_epi32(Pair(r, g))),
               _mm256_madd_epi16(b1, _mm256_set1_epi32(Pair(b, 128))));
}

// Y, Cb and Cr of eight pixels given as (R, G) and (B, 1) lanes, stored as
// eight bytes each.
JPEG_AVX2_INLINE void ConvertAndStore(__m256i rg, __m256i b1, std::uint8_t *y, std::uint8_t *cb,
                                      std::uint8_t *cr) {
    const __m256i offset = _mm256_set1_epi32(128);
    const __m256i sy = _mm256_srai_epi32(Weighted(rg, b1, 77, 150, 29), 8);
    const __m256i scb = Add(_mm256_srai_epi32(Weighted(rg, b1, -43, -85, 128), 8), offset);
    const __m256i scr = Add(_mm256_srai_epi32(Weighted(rg, b1, 128, -107, -21), 8), offset);
    // Bytes per 128-bit lane: Y0-3 Cb0-3 Cr0-3 Cr0-3 | Y4-7 Cb4-7 Cr4-7 Cr4-7,
    // then gathered into Y0-7 Cb0-7 | Cr0-7 Cr0-7.
    const __m256i bytes =
        _mm256_packus_epi16(_mm256_packs_epi32(sy, scb), _mm256_packs_epi32(scr, scr));
    const __m256i ordered =
        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m128i yCb = _mm256_castsi256_si128(ordered);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(y), yCb);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(cb), _mm_unpackhi_epi64(yCb, yCb));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(cr), _mm256_extracti128_si256(ordered, 1));
}

// Eight pixels of 24 or 32 bits: the bytes land four pixels per 128-bit
// lane, then two shuffles pick (R, G) and (B, -) and the constant 1 joins B.
template <typename Pixel>
JPEG_AVX2_INLINE void Convert8Bytes(const std::uint8_t *px, std::uint8_t *y, std::uint8_t *cb,
                                    std::uint8_t *cr) {
    constexpr int p = static_cast<int>(Pixel::bytesPerPixel);
    __m256i v;
    if constexpr (p == 4) {
        v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(px));
    } else {
        // Bytes 0-15 and 16-23 (the pixels' 24 bytes exactly); pixels 4-7
        // are bytes 12-23, moved to the start of the upper lane.
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px));
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(px + 16));
        v = _mm256_inserti128_si256(_mm256_castsi128_si256(low), _mm_alignr_epi8(tail, low, 12), 1);
    }
    constexpr int red = static_cast<int>(Pixel::redByte);
    constexpr int blue = static_cast<int>(Pixel::blueByte);
    const __m256i rg = _mm256_shuffle_epi8(v, LoadPairShuffle<p, red, 1>());
    const __m256i b1 = _mm256_or_si256(_mm256_shuffle_epi8(v, LoadPairShuffle<p, blue, -1>()),
                                       _mm256_set1_epi32(Pair(0, 1)));
    ConvertAndStore(rg, b1, y, cb, cr);
}

// Field v of a 16-bit word as v * 8: ((w >> shift) & 31) << 3.
template <int kShift>
JPEG_AVX2_INLINE __m256i Field(__m256i words) {
    return _mm256_and_si256(_mm256_srli_epi32(_mm256_slli_epi32(words, 3), kShift),
                            _mm256_set1_epi32(0xF8));
}

// Eight 16-bit pixels, 16 bytes.
template <typename Pixel>
JPEG_AVX2_INLINE void Convert8Words(const std::uint8_t *px, std::uint8_t *y, std::uint8_t *cb,
                                    std::uint8_t *cr) {
    const __m256i w = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(px)));
    constexpr int red = static_cast<int>(Pixel::redShift);
    constexpr int blue = static_cast<int>(Pixel::blueShift);
    const __m256i rg = _mm256_or_si256(Field<red>(w), _mm256_slli_epi32(Field<5>(w), 16));
    const __m256i b1 = _mm256_or_si256(Field<blue>(w), _mm256_set1_epi32(Pair(0, 1)));
    ConvertAndStore(rg, b1, y, cb, cr);
}

template <typename PixelType>
struct JpegAvx2Row {
    using Pixel = PixelType;
    JPEG_AVX2 static void Convert(const std::uint8_t *px, std::uint32_t n, std::uint8_t *rowY,
                                  std::uint8_t *rowCb, std::uint8_t *rowCr) {
        constexpr std::uint32_t p = Pixel::bytesPerPixel;
        std::uint32_t j = 0;
        for (; j + 8 <= n; j += 8) {
            if constexpr (p == 2) {
                Convert8Words<Pixel>(px + j * p, rowY + j, rowCb + j, rowCr + j);
            } else {
                Convert8Bytes<Pixel>(px + j * p, rowY + j, rowCb + j, rowCr + j);
            }
        }
        Jpeg_ConvertPixels<Pixel>(px, j, n, rowY, rowCb, rowCr);
    }
};

}  // namespace

JPEG_AVX2 std::uint32_t Jpeg_ReadMcuRgb16Avx2(JpegEncoder *enc, JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegAvx2Row<JpegRgb16Pixel>>(enc, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuBgr16Avx2(JpegEncoder *enc, JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegAvx2Row<JpegBgr16Pixel>>(enc, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuRgb24Avx2(JpegEncoder *enc, JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegAvx2Row<JpegRgb24Pixel>>(enc, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuBgr24Avx2(JpegEncoder *enc, JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegAvx2Row<JpegBgr24Pixel>>(enc, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuRgb32Avx2(JpegEncoder *enc, JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegAvx2Row<JpegRgb32Pixel>>(enc, mcu);
}
JPEG_AVX2 std::uint32_t Jpeg_ReadMcuBgr32Avx2(JpegEncoder *enc, JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegAvx2Row<JpegBgr32Pixel>>(enc, mcu);
}

#endif
