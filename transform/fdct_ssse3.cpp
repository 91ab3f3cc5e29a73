// The forward DCT and quantiser with SSSE3 and SSE4.1.
//
// The DCT works in 16-bit lanes, eight to a register, so one register holds
// one input (or output) of all eight 8-point transforms of a pass. Additions
// and subtractions are 16-bit lane operations; every product goes through
// pmaddwd, which multiplies pairs of interleaved 16-bit values by pairs of
// 16-bit constants and adds each pair into a 32-bit lane, where the descale
// runs before the results are packed back to 16 bits.
//
// The arithmetic is the AVX2 kernel's (transform/fdct_avx2.cpp), only with
// one vector per register instead of two, and its argument for why the
// results are the plain DCT's bit for bit holds unchanged: the same linear
// forms with the same weights, the same values kept in 16 bits (tmp0..tmp13
// and tmp10 +- tmp11 of both passes, the row-pass results, the descaled
// outputs), which all lie in -32768..32767, and the same level shift folded
// into the rounding of the DC sum.
//
// The row pass takes its butterflies straight from the sample bytes (see
// RowButterflies), with lane y = row y, and leaves register k holding output
// k of every row; one transpose then makes register k row k of the row-pass
// results, the inputs of the column pass, which leaves the coefficients in
// natural order, one row per register.
//
// The descale and the quantiser are the AVX2 kernel's, written once over the
// register width (transform/transform_lanes.h), eight coefficients at a time.
#include "transform/fdct.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

#include <cstdint>

#include "encoder/cpu_features.h"
#include "simd/vector.h"
#include "transform/fdct_constants.h"
#include "transform/quant_tables.h"

#define JPEG_TARGET_INLINE JPEG_SSSE3_INLINE
#include "transform/transform_lanes.h"

namespace {

using S = JpegVec128;

// pmaddwd weights (p, q) against each pair.
JPEG_SSSE3_INLINE __m128i Weights(std::int32_t p, std::int32_t q) {
    const auto w = [](std::int32_t v) { return static_cast<std::int16_t>(v); };
    return _mm_setr_epi16(w(p), w(q), w(p), w(q), w(p), w(q), w(p), w(q));
}

// The form with weights w[0] for a, w[1] for b of the pairs (a, b) in lo
// (values 0..3) and hi (values 4..7), descaled and packed.
template <int n>
JPEG_SSSE3_INLINE __m128i Form2(__m128i lo, __m128i hi, const std::int32_t (&w)[2]) {
    const __m128i k = Weights(w[0], w[1]);
    return JpegDescalePack<n, S>(S::MulAddPairs16(lo, k), S::MulAddPairs16(hi, k));
}

// An odd output from the pairs (tmp4, tmp7) and (tmp5, tmp6) of the values
// 0..3 (lo) and 4..7 (hi), descaled and packed.
template <int n>
JPEG_SSSE3_INLINE __m128i Form4(const __m128i (&p47)[2], const __m128i (&p56)[2],
                                const std::int32_t (&w)[4]) {
    const __m128i k47 = Weights(w[0], w[3]);
    const __m128i k56 = Weights(w[1], w[2]);
    __m128i sums[2];
    for (int h = 0; h < 2; ++h) {
        sums[h] = S::Add32(S::MulAddPairs16(p47[h], k47), S::MulAddPairs16(p56[h], k56));
    }
    return JpegDescalePack<n, S>(sums[0], sums[1]);
}

// Transposes the 8x8 matrix of 16-bit lanes m[0..7] (m[i] is row i), in
// three rounds of interleaves: 16-bit lanes of row pairs, then 32-bit pairs
// of those, then 64-bit halves.
JPEG_SSSE3_INLINE void Transpose8x8(__m128i m[8]) {
    __m128i t[8];
    for (int i = 0; i < 4; ++i) {
        t[i] = _mm_unpacklo_epi16(m[2 * i], m[2 * i + 1]);
        t[i + 4] = _mm_unpackhi_epi16(m[2 * i], m[2 * i + 1]);
    }
    // t[i] holds columns 0-3 of rows 2i and 2i + 1, pixel by pixel, t[4 + i]
    // columns 4-7. Then u[4j + r] holds columns 4j and 4j + 1 of rows
    // 4r .. 4r + 3, u[4j + r + 2] columns 4j + 2 and 4j + 3.
    __m128i u[8];
    for (int j = 0; j < 2; ++j) {
        for (int r = 0; r < 2; ++r) {
            const __m128i a = t[4 * j + 2 * r];
            const __m128i b = t[4 * j + 2 * r + 1];
            u[4 * j + r] = _mm_unpacklo_epi32(a, b);
            u[4 * j + r + 2] = _mm_unpackhi_epi32(a, b);
        }
    }
    for (int c = 0; c < 4; ++c) {
        m[2 * c] = _mm_unpacklo_epi64(u[2 * c], u[2 * c + 1]);
        m[2 * c + 1] = _mm_unpackhi_epi64(u[2 * c], u[2 * c + 1]);
    }
}

// The first butterflies of a pass, tmp[k] = d[k] + d[7 - k] and
// tmp[7 - k] = d[k] - d[7 - k] for k < 4, from its inputs d[k].
JPEG_SSSE3_INLINE void Butterflies(__m128i tmp[8], const __m128i d[8]) {
    for (int k = 0; k < 4; ++k) {
        tmp[k] = S::Add16(d[k], d[7 - k]);
        tmp[7 - k] = S::Sub16(d[k], d[7 - k]);
    }
}

// The row pass's butterflies straight from the samples, lane y = row y: a
// byte shuffle puts the two samples of each butterfly side by side, and
// pmaddubsw with the weights (1, 1) or (1, -1) widens them to 16 bits and
// adds or subtracts them in one step (at most 510 in magnitude, so it never
// saturates). This takes the place of widening the rows, transposing them
// and adding: the pairs need a transpose of 32-bit lanes only.
JPEG_SSSE3_INLINE void RowButterflies(__m128i tmp[8], const std::uint8_t *samples) {
    // For rows y (bytes 0-7) and y + 1 (8-15): 32-bit lane k receives
    // samples k and 7 - k of row y, then the same of row y + 1.
    alignas(16) static constexpr std::int8_t kPairs[16] = {0, 7, 8,  15, 1, 6, 9,  14,
                                                           2, 5, 10, 13, 3, 4, 11, 12};
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i *>(kPairs));
    __m128i r[4];
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(samples + 16 * i)), order);
    }
    // Pairs 0 and 1 (lo) or 2 and 3 (hi) of rows 0-3 and of rows 4-7.
    const __m128i lo0 = _mm_unpacklo_epi32(r[0], r[1]);
    const __m128i hi0 = _mm_unpackhi_epi32(r[0], r[1]);
    const __m128i lo4 = _mm_unpacklo_epi32(r[2], r[3]);
    const __m128i hi4 = _mm_unpackhi_epi32(r[2], r[3]);
    // pairs[k]: samples k and 7 - k of rows 0..7.
    const __m128i pairs[4] = {S::InterleaveLow64(lo0, lo4), S::InterleaveHigh64(lo0, lo4),
                              S::InterleaveLow64(hi0, hi4), S::InterleaveHigh64(hi0, hi4)};
    const __m128i sum = _mm_set1_epi8(1);
    const __m128i difference =
        _mm_setr_epi8(1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1);
    for (int k = 0; k < 4; ++k) {
        tmp[k] = _mm_maddubs_epi16(pairs[k], sum);
        tmp[7 - k] = _mm_maddubs_epi16(pairs[k], difference);
    }
}

// One 8-point pass over eight transforms at once, from the butterflies
// tmp[0..7] of its inputs: output k goes to d[k].
template <bool kRowPass>
JPEG_SSSE3_INLINE void Pass(__m128i d[8], const __m128i tmp[8]) {
    constexpr int kShift = kRowPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;

    const __m128i tmp10 = S::Add16(tmp[0], tmp[3]);
    const __m128i tmp13 = S::Sub16(tmp[0], tmp[3]);
    const __m128i tmp11 = S::Add16(tmp[1], tmp[2]);
    const __m128i tmp12 = S::Sub16(tmp[1], tmp[2]);

    if constexpr (kRowPass) {
        d[0] = S::ShiftLeft16<kPass1Bits>(S::Add16(tmp10, tmp11));
        d[4] = S::ShiftLeft16<kPass1Bits>(S::Sub16(tmp10, tmp11));
    } else {
        // The level shift, as in the AVX2 kernel: the row pass took the
        // samples as 0..255, which left column 0 of its results 4096 too
        // high in every row; that cancels everywhere but in tmp10 + tmp11 of
        // column 0, 32768 too high (modulo 2^16), which its rounding term
        // 2 - 32768 takes back.
        d[0] = S::ShiftRightArith16<kPass1Bits>(
            S::Add16(S::Add16(tmp10, tmp11), _mm_setr_epi16(2 - 32768, 2, 2, 2, 2, 2, 2, 2)));
        d[4] = S::ShiftRightArith16<kPass1Bits>(S::Add16(S::Sub16(tmp10, tmp11), S::Splat16(2)));
    }

    const __m128i e[2] = {S::InterleaveLow16(tmp13, tmp12), S::InterleaveHigh16(tmp13, tmp12)};
    d[2] = Form2<kShift>(e[0], e[1], kEven2);
    d[6] = Form2<kShift>(e[0], e[1], kEven6);

    const __m128i p47[2] = {S::InterleaveLow16(tmp[4], tmp[7]),
                            S::InterleaveHigh16(tmp[4], tmp[7])};
    const __m128i p56[2] = {S::InterleaveLow16(tmp[5], tmp[6]),
                            S::InterleaveHigh16(tmp[5], tmp[6])};
    d[1] = Form4<kShift>(p47, p56, kOdd1);
    d[3] = Form4<kShift>(p47, p56, kOdd3);
    d[5] = Form4<kShift>(p47, p56, kOdd5);
    d[7] = Form4<kShift>(p47, p56, kOdd7);
}

// The whole DCT: m[v] receives coefficients 8v .. 8v + 7.
JPEG_SSSE3_INLINE void ForwardDct(__m128i m[8], const std::uint8_t *samples) {
    __m128i tmp[8];
    RowButterflies(tmp, samples);
    Pass<true>(m, tmp);  // m[k] = output k of every row, lane y = row y
    Transpose8x8(m);     // m[k] = row k of the row-pass results
    Butterflies(tmp, m);
    Pass<false>(m, tmp);
}

}  // namespace

JPEG_SSSE3 void Jpeg_TransformBlockSsse3(const JpegQuantTable *table,
                                         const std::uint8_t samples[64],
                                         std::int16_t quantised[64]) {
    __m128i m[8];
    ForwardDct(m, samples);
    for (int v = 0; v < 8; ++v) {
        S::Store(quantised + 8 * v, JpegQuantizeLanes<S>(table, 8 * v, m[v]));
    }
}

JPEG_SSSE3 void Jpeg_ForwardDctSsse3(std::int32_t coefficients[64],
                                     const std::uint8_t samples[64]) {
    __m128i m[8];
    ForwardDct(m, samples);
    for (int v = 0; v < 8; ++v) {
        S::Store(coefficients + 8 * v, _mm_cvtepi16_epi32(m[v]));
        S::Store(coefficients + 8 * v + 4, _mm_cvtepi16_epi32(_mm_srli_si128(m[v], 8)));
    }
}

JPEG_SSSE3 void Jpeg_QuantizeSsse3(const JpegQuantTable *table, const std::int32_t coefficients[64],
                                   std::int16_t quantised[64]) {
    JpegQuantizeBlock<S>(table, coefficients, quantised);
}

#endif
