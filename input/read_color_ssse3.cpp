// The colour readers with SSSE3 and SSE4.1: the shared reader algorithm with
// a row converter that turns eight pixels at a time into Y, Cb and Cr, as two
// groups of four.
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
#include "input/read_color_ssse3.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "input/read_color.h"

namespace {

using JpegLanes32 = std::uint32_t __attribute__((vector_size(16)));

JPEG_SSSE3_INLINE __m128i Add(__m128i a, __m128i b) {
    return reinterpret_cast<__m128i>(reinterpret_cast<JpegLanes32>(a) +
                                     reinterpret_cast<JpegLanes32>(b));
}

// A 32-bit lane holding lo in its low and hi in its high 16 bits.
constexpr std::int32_t Pair(std::int32_t lo, std::int32_t hi) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(lo) & 0xFFFFU) |
                                     (static_cast<std::uint32_t>(hi) & 0xFFFFU) << 16);
}

// A byte shuffle that puts, for each of four pixels of `stride` bytes, byte
// `lo` of the pixel in a lane's byte 0 and byte `hi` (none for -1) in its
// byte 2, with zeros in bytes 1 and 3.
constexpr std::array<std::int8_t, 16> PairShuffle(int stride, int lo, int hi) {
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
alignas(16) constexpr std::array<std::int8_t, 16> kPairShuffle = PairShuffle(kStride, kLo, kHi);

template <int kStride, int kLo, int kHi>
JPEG_SSSE3_INLINE __m128i LoadPairShuffle() {
    return _mm_load_si128(
        reinterpret_cast<const __m128i *>(kPairShuffle<kStride, kLo, kHi>.data()));
}

// One component's sum of four pixels after the shift:
// ((R, G) . (r, g) + (B, 1) . (b, 128)) >> 8.
JPEG_SSSE3_INLINE __m128i Weighted(__m128i rg, __m128i b1, std::int32_t r, std::int32_t g,
                                   std::int32_t b) {
    return _mm_srai_epi32(Add(_mm_madd_epi16(rg, _mm_set1_epi32(Pair(r, g))),
                              _mm_madd_epi16(b1, _mm_set1_epi32(Pair(b, 128)))),
                          8);
}

// Pixels 0-3 and 4-7 as (R, G) and (B, 1) lanes.
struct JpegFourPairs {
    __m128i rg;
    __m128i b1;
};

// Y, Cb and Cr of eight pixels, stored as eight bytes each.
JPEG_SSSE3_INLINE void ConvertAndStore(JpegFourPairs lo, JpegFourPairs hi, std::uint8_t *y,
                                       std::uint8_t *cb, std::uint8_t *cr) {
    const __m128i offset = _mm_set1_epi16(128);
    const __m128i y16 =
        _mm_packs_epi32(Weighted(lo.rg, lo.b1, 77, 150, 29), Weighted(hi.rg, hi.b1, 77, 150, 29));
    // The offset of 128 in 16-bit lanes: the shifted sums lie in -128..128,
    // so adding it cannot wrap.
    const __m128i cb16 = _mm_add_epi16(_mm_packs_epi32(Weighted(lo.rg, lo.b1, -43, -85, 128),
                                                       Weighted(hi.rg, hi.b1, -43, -85, 128)),
                                       offset);
    const __m128i cr16 = _mm_add_epi16(_mm_packs_epi32(Weighted(lo.rg, lo.b1, 128, -107, -21),
                                                       Weighted(hi.rg, hi.b1, 128, -107, -21)),
                                       offset);
    const __m128i yCb = _mm_packus_epi16(y16, cb16);  // Y0-7 Cb0-7
    _mm_storel_epi64(reinterpret_cast<__m128i *>(y), yCb);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(cb), _mm_unpackhi_epi64(yCb, yCb));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(cr), _mm_packus_epi16(cr16, cr16));
}

// Four pixels of 24 or 32 bits in the low 12 or 16 bytes of v: two shuffles
// pick (R, G) and (B, -), and the constant 1 joins B.
template <typename Pixel>
JPEG_SSSE3_INLINE JpegFourPairs BytePairs(__m128i v) {
    constexpr int p = static_cast<int>(Pixel::bytesPerPixel);
    constexpr int red = static_cast<int>(Pixel::redByte);
    constexpr int blue = static_cast<int>(Pixel::blueByte);
    return JpegFourPairs{_mm_shuffle_epi8(v, LoadPairShuffle<p, red, 1>()),
                         _mm_or_si128(_mm_shuffle_epi8(v, LoadPairShuffle<p, blue, -1>()),
                                      _mm_set1_epi32(Pair(0, 1)))};
}

// Eight pixels of 24 or 32 bits.
template <typename Pixel>
JPEG_SSSE3_INLINE void Convert8Bytes(const std::uint8_t *px, std::uint8_t *y, std::uint8_t *cb,
                                     std::uint8_t *cr) {
    constexpr int p = static_cast<int>(Pixel::bytesPerPixel);
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px));
    __m128i high;
    if constexpr (p == 4) {
        high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 16));
    } else {
        // Bytes 16-23 complete the pixels' 24 bytes exactly; pixels 4-7 are
        // bytes 12-23.
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(px + 16));
        high = _mm_alignr_epi8(tail, low, 12);
    }
    ConvertAndStore(BytePairs<Pixel>(low), BytePairs<Pixel>(high), y, cb, cr);
}

// Field v of a 16-bit word in a 32-bit lane as v * 8: ((w >> shift) & 31) << 3.
template <int kShift>
JPEG_SSSE3_INLINE __m128i Field(__m128i words) {
    return _mm_and_si128(_mm_srli_epi32(_mm_slli_epi32(words, 3), kShift), _mm_set1_epi32(0xF8));
}

// Four 16-bit pixels, one to a 32-bit lane.
template <typename Pixel>
JPEG_SSSE3_INLINE JpegFourPairs WordPairs(__m128i w) {
    constexpr int red = static_cast<int>(Pixel::redShift);
    constexpr int blue = static_cast<int>(Pixel::blueShift);
    return JpegFourPairs{_mm_or_si128(Field<red>(w), _mm_slli_epi32(Field<5>(w), 16)),
                         _mm_or_si128(Field<blue>(w), _mm_set1_epi32(Pair(0, 1)))};
}

// Eight 16-bit pixels, 16 bytes.
template <typename Pixel>
JPEG_SSSE3_INLINE void Convert8Words(const std::uint8_t *px, std::uint8_t *y, std::uint8_t *cb,
                                     std::uint8_t *cr) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px));
    const __m128i zero = _mm_setzero_si128();
    ConvertAndStore(WordPairs<Pixel>(_mm_unpacklo_epi16(w, zero)),
                    WordPairs<Pixel>(_mm_unpackhi_epi16(w, zero)), y, cb, cr);
}

template <typename PixelType>
struct JpegSsse3Row {
    using Pixel = PixelType;
    JPEG_SSSE3 static void Convert(const std::uint8_t *px, std::uint32_t n, std::uint8_t *rowY,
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

JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuRgb16Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegSsse3Row<JpegRgb16Pixel>>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuBgr16Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegSsse3Row<JpegBgr16Pixel>>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuRgb24Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegSsse3Row<JpegRgb24Pixel>>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuBgr24Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegSsse3Row<JpegBgr24Pixel>>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuRgb32Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegSsse3Row<JpegRgb32Pixel>>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuBgr32Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegSsse3Row<JpegBgr32Pixel>>(enc, mcuIndex, mcu);
}

#endif
