// The subsampling MCU packers with SSSE3.
//
// A 16-sample plane row is one register. Luminance blocks are cut by taking
// the 8-byte halves of two rows at a time. Chroma means start from a byte
// multiply-add against ones, which sums each horizontal pair into a 16-bit
// lane; for 2x2 squares the sums of the two rows of a pair are added. The
// shift then truncates the mean as the plain packers do (no rounding term),
// and no sum exceeds 1020, so the 16-bit lanes and the final pack to bytes
// are exact.
#include "input/pack_mcu_ssse3.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

#include <cstdint>

namespace {

JPEG_SSSE3_INLINE __m128i LoadRow(const std::uint8_t *plane, int row) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(plane + 16 * row));
}

// Stores block rows 2k and 2k + 1.
JPEG_SSSE3_INLINE void StoreRows(std::uint8_t *block, int k, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(block + 16 * k), v);
}

// Rows top .. top + 7 of a 16-wide plane into the left and right blocks.
JPEG_SSSE3_INLINE void CutLuma(std::uint8_t *left, std::uint8_t *right, const std::uint8_t *plane,
                               int top) {
    for (int k = 0; k < 4; ++k) {
        // Two rows a0 a1 and b0 b1 (8 bytes each) become a0 b0 and a1 b1.
        const __m128i a = LoadRow(plane, top + 2 * k);
        const __m128i b = LoadRow(plane, top + 2 * k + 1);
        StoreRows(left, k, _mm_unpacklo_epi64(a, b));
        StoreRows(right, k, _mm_unpackhi_epi64(a, b));
    }
}

// Sums of horizontal pairs: lane k is row[2k] + row[2k + 1].
JPEG_SSSE3_INLINE __m128i PairSums(__m128i row) {
    return _mm_maddubs_epi16(row, _mm_set1_epi8(1));
}

// The 2x2 means of plane rows 2i and 2i + 1: block row i in 16-bit lanes.
JPEG_SSSE3_INLINE __m128i SquareMeans(const std::uint8_t *plane, int i) {
    const __m128i sums =
        _mm_add_epi16(PairSums(LoadRow(plane, 2 * i)), PairSums(LoadRow(plane, 2 * i + 1)));
    return _mm_srli_epi16(sums, 2);
}

JPEG_SSSE3_INLINE void Subsample2x2(std::uint8_t *block, const std::uint8_t *plane) {
    for (int k = 0; k < 4; ++k) {
        StoreRows(block, k,
                  _mm_packus_epi16(SquareMeans(plane, 2 * k), SquareMeans(plane, 2 * k + 1)));
    }
}

// The pair means of plane row i: block row i in 16-bit lanes.
JPEG_SSSE3_INLINE __m128i PairMeans(const std::uint8_t *plane, int i) {
    return _mm_srli_epi16(PairSums(LoadRow(plane, i)), 1);
}

JPEG_SSSE3_INLINE void Subsample2x1(std::uint8_t *block, const std::uint8_t *plane) {
    for (int k = 0; k < 4; ++k) {
        StoreRows(block, k, _mm_packus_epi16(PairMeans(plane, 2 * k), PairMeans(plane, 2 * k + 1)));
    }
}

}  // namespace

JPEG_SSSE3 void Jpeg_PackMcuH2V2Ssse3(JpegMcuBuffer *mcu, const std::uint8_t *y,
                                      const std::uint8_t *cb, const std::uint8_t *cr) {
    CutLuma(mcu->blocks[0], mcu->blocks[1], y, 0);
    CutLuma(mcu->blocks[2], mcu->blocks[3], y, 8);
    Subsample2x2(mcu->blocks[4], cb);
    Subsample2x2(mcu->blocks[5], cr);
}

JPEG_SSSE3 void Jpeg_PackMcuH2V1Ssse3(JpegMcuBuffer *mcu, const std::uint8_t *y,
                                      const std::uint8_t *cb, const std::uint8_t *cr) {
    CutLuma(mcu->blocks[0], mcu->blocks[1], y, 0);
    Subsample2x1(mcu->blocks[2], cb);
    Subsample2x1(mcu->blocks[3], cr);
}

#endif
