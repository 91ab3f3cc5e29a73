// The subsampling MCU packers with AVX2.
//
// A 16-sample plane row is one 128-bit lane, so a 256-bit load takes two
// rows. Luminance blocks are cut by reordering the 8-byte halves of two rows
// at a time. Chroma means start from a byte multiply-add against ones, which
// sums each horizontal pair into a 16-bit lane; for 2x2 squares the sums of
// the two rows of a pair are added. The shift then truncates the mean as the
// plain packers do (no rounding term), and no sum exceeds 1020, so the
// 16-bit lanes and the final pack to bytes are exact.
#include "input/pack_mcu_avx2.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

#include <cstdint>

namespace {

using JpegLanes16 = std::uint16_t __attribute__((vector_size(32)));

JPEG_AVX2_INLINE __m256i Add16(__m256i a, __m256i b) {
    return reinterpret_cast<__m256i>(reinterpret_cast<JpegLanes16>(a) +
                                     reinterpret_cast<JpegLanes16>(b));
}

JPEG_AVX2_INLINE __m256i LoadRows(const std::uint8_t *plane, int row) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(plane + 16 * row));
}

JPEG_AVX2_INLINE void Store(std::uint8_t *block, int offset, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(block + offset), v);
}

// Rows top .. top + 7 of a 16-wide plane into the left and right blocks.
JPEG_AVX2_INLINE void CutLuma(std::uint8_t *left, std::uint8_t *right, const std::uint8_t *plane,
                              int top) {
    for (int i = 0; i < 8; i += 2) {
        // Two rows a0 a1 | b0 b1 (8 bytes each) become a0 b0 | a1 b1.
        const __m256i v = _mm256_permute4x64_epi64(LoadRows(plane, top + i), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(left + 8 * i), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(right + 8 * i),
                         _mm256_extracti128_si256(v, 1));
    }
}

// Sums of horizontal pairs: lane k of each half is row[2k] + row[2k + 1].
JPEG_AVX2_INLINE __m256i PairSums(__m256i rows) {
    return _mm256_maddubs_epi16(rows, _mm256_set1_epi8(1));
}

// Bytes of four 8-sample block rows from 16-bit means: a holds rows 0 and 1
// in its halves, b rows 2 and 3.
JPEG_AVX2_INLINE __m256i PackFourRows(__m256i a, __m256i b) {
    // The pack interleaves the halves as rows 0 2 | 1 3.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

// The 2x2 means of plane rows 4q .. 4q + 3: block rows 2q and 2q + 1, as
// 16-bit lanes in the two halves.
JPEG_AVX2_INLINE __m256i SquareMeans(const std::uint8_t *plane, int q) {
    const __m256i upper = PairSums(LoadRows(plane, 4 * q));      // rows 4q, 4q + 1
    const __m256i lower = PairSums(LoadRows(plane, 4 * q + 2));  // rows 4q + 2, 4q + 3
    const __m256i sums = Add16(_mm256_permute2x128_si256(upper, lower, 0x20),
                               _mm256_permute2x128_si256(upper, lower, 0x31));
    return _mm256_srli_epi16(sums, 2);
}

JPEG_AVX2_INLINE void Subsample2x2(std::uint8_t *block, const std::uint8_t *plane) {
    Store(block, 0, PackFourRows(SquareMeans(plane, 0), SquareMeans(plane, 1)));
    Store(block, 32, PackFourRows(SquareMeans(plane, 2), SquareMeans(plane, 3)));
}

// The pair means of plane rows 2q and 2q + 1.
JPEG_AVX2_INLINE __m256i PairMeans(const std::uint8_t *plane, int q) {
    return _mm256_srli_epi16(PairSums(LoadRows(plane, 2 * q)), 1);
}

JPEG_AVX2_INLINE void Subsample2x1(std::uint8_t *block, const std::uint8_t *plane) {
    Store(block, 0, PackFourRows(PairMeans(plane, 0), PairMeans(plane, 1)));
    Store(block, 32, PackFourRows(PairMeans(plane, 2), PairMeans(plane, 3)));
}

}  // namespace

JPEG_AVX2 void Jpeg_PackMcuH2V2Avx2(JpegMcuBuffer *mcu, const std::uint8_t *y,
                                    const std::uint8_t *cb, const std::uint8_t *cr) {
    CutLuma(mcu->blocks[0], mcu->blocks[1], y, 0);
    CutLuma(mcu->blocks[2], mcu->blocks[3], y, 8);
    Subsample2x2(mcu->blocks[4], cb);
    Subsample2x2(mcu->blocks[5], cr);
}

JPEG_AVX2 void Jpeg_PackMcuH2V1Avx2(JpegMcuBuffer *mcu, const std::uint8_t *y,
                                    const std::uint8_t *cb, const std::uint8_t *cr) {
    CutLuma(mcu->blocks[0], mcu->blocks[1], y, 0);
    Subsample2x1(mcu->blocks[2], cb);
    Subsample2x1(mcu->blocks[3], cr);
}

#endif
