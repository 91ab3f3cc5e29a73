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
// The block is transposed before each pass: first so that register k holds
// column k of the samples (lane = row), the inputs of the row pass, then
// back so that register k holds row k of the row-pass results, the inputs of
// the column pass, which leaves the coefficients in natural order, one row
// per register.
//
// The quantiser is the AVX2 kernel's, eight coefficients at a time: every
// coefficient of this DCT lies within +-8192 plus rounding, far inside a
// 16-bit lane, and the rounded magnitude t = |a| + d / 2 stays below 2^15,
// where the reciprocal multiply of Jpeg_PrepareQuantTable is exact.
#include "transform/fdct_ssse3.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

#include <cstdint>

#include "transform/fdct_constants.h"
#include "transform/quant_tables.h"

namespace {

// 16-bit lane additions through the compiler's vector types, unsigned so that
// they wrap; the same instructions as the intrinsics.
using JpegLanes16 = std::uint16_t __attribute__((vector_size(16)));
using JpegLanes32 = std::uint32_t __attribute__((vector_size(16)));

JPEG_SSSE3_INLINE __m128i Add16(__m128i a, __m128i b) {
    return reinterpret_cast<__m128i>(reinterpret_cast<JpegLanes16>(a) +
                                     reinterpret_cast<JpegLanes16>(b));
}
JPEG_SSSE3_INLINE __m128i Sub16(__m128i a, __m128i b) {
    return reinterpret_cast<__m128i>(reinterpret_cast<JpegLanes16>(a) -
                                     reinterpret_cast<JpegLanes16>(b));
}
JPEG_SSSE3_INLINE __m128i Add32(__m128i a, __m128i b) {
    return reinterpret_cast<__m128i>(reinterpret_cast<JpegLanes32>(a) +
                                     reinterpret_cast<JpegLanes32>(b));
}

// pmaddwd weights (p, q) against each pair.
JPEG_SSSE3_INLINE __m128i Weights(std::int32_t p, std::int32_t q) {
    const auto w = [](std::int32_t v) { return static_cast<std::int16_t>(v); };
    return _mm_setr_epi16(w(p), w(q), w(p), w(q), w(p), w(q), w(p), w(q));
}

// (x + 2^(n-1)) >> n for the 32-bit lanes of lo and hi, as the plain
// Descale, packed into 16-bit lanes (lo's four values, then hi's), with the
// rounding split as in the AVX2 kernel: floor((floor(x / 2^(n-1)) + 1) / 2)
// is the same integer, and pmulhrsw by 2^14 computes (a + 1) >> 1 of a
// 16-bit a exactly. The values x >> (n - 1) fit: within +-7539 in the row
// pass and +-15078 in the column pass.
template <int n>
JPEG_SSSE3_INLINE __m128i DescalePack(__m128i lo, __m128i hi) {
    const __m128i halved = _mm_packs_epi32(_mm_srai_epi32(lo, n - 1), _mm_srai_epi32(hi, n - 1));
    return _mm_mulhrs_epi16(halved, _mm_set1_epi16(1 << 14));
}

// The form with weights w[0] for a, w[1] for b of the pairs (a, b) in lo
// (values 0..3) and hi (values 4..7), descaled and packed.
template <int n>
JPEG_SSSE3_INLINE __m128i Form2(__m128i lo, __m128i hi, const std::int32_t (&w)[2]) {
    const __m128i k = Weights(w[0], w[1]);
    return DescalePack<n>(_mm_madd_epi16(lo, k), _mm_madd_epi16(hi, k));
}

// An odd output from the pairs (tmp4, tmp7) and (tmp5, tmp6) of the values
// 0..3 (lo) and 4..7 (hi), descaled and packed.
template <int n>
JPEG_SSSE3_INLINE __m128i Form4(const __m128i (&p47)[2], const __m128i (&p56)[2],
                                const std::int32_t (&w)[4]) {
    const __m128i k47 = Weights(w[0], w[3]);
    const __m128i k56 = Weights(w[1], w[2]);
    return DescalePack<n>(Add32(_mm_madd_epi16(p47[0], k47), _mm_madd_epi16(p56[0], k56)),
                          Add32(_mm_madd_epi16(p47[1], k47), _mm_madd_epi16(p56[1], k56)));
}

// Transposes the 8x8 matrix of 16-bit lanes m[0..7] (m[i] is row i).
JPEG_SSSE3_INLINE void Transpose8x8(__m128i m[8]) {
    const __m128i t0 = _mm_unpacklo_epi16(m[0], m[1]);
    const __m128i t1 = _mm_unpackhi_epi16(m[0], m[1]);
    const __m128i t2 = _mm_unpacklo_epi16(m[2], m[3]);
    const __m128i t3 = _mm_unpackhi_epi16(m[2], m[3]);
    const __m128i t4 = _mm_unpacklo_epi16(m[4], m[5]);
    const __m128i t5 = _mm_unpackhi_epi16(m[4], m[5]);
    const __m128i t6 = _mm_unpacklo_epi16(m[6], m[7]);
    const __m128i t7 = _mm_unpackhi_epi16(m[6], m[7]);
    // u0: columns 0 and 1 of rows 0-3, u4 the same of rows 4-7, and so on.
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2);
    const __m128i u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3);
    const __m128i u3 = _mm_unpackhi_epi32(t1, t3);
    const __m128i u4 = _mm_unpacklo_epi32(t4, t6);
    const __m128i u5 = _mm_unpackhi_epi32(t4, t6);
    const __m128i u6 = _mm_unpacklo_epi32(t5, t7);
    const __m128i u7 = _mm_unpackhi_epi32(t5, t7);
    m[0] = _mm_unpacklo_epi64(u0, u4);
    m[1] = _mm_unpackhi_epi64(u0, u4);
    m[2] = _mm_unpacklo_epi64(u1, u5);
    m[3] = _mm_unpackhi_epi64(u1, u5);
    m[4] = _mm_unpacklo_epi64(u2, u6);
    m[5] = _mm_unpackhi_epi64(u2, u6);
    m[6] = _mm_unpacklo_epi64(u3, u7);
    m[7] = _mm_unpackhi_epi64(u3, u7);
}

// One 8-point pass over eight transforms at once: d[k] holds input k of
// every transform, and output k replaces it.
template <bool kRowPass>
JPEG_SSSE3_INLINE void Pass(__m128i d[8]) {
    constexpr int kShift = kRowPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;

    const __m128i tmp0 = Add16(d[0], d[7]);
    const __m128i tmp7 = Sub16(d[0], d[7]);
    const __m128i tmp1 = Add16(d[1], d[6]);
    const __m128i tmp6 = Sub16(d[1], d[6]);
    const __m128i tmp2 = Add16(d[2], d[5]);
    const __m128i tmp5 = Sub16(d[2], d[5]);
    const __m128i tmp3 = Add16(d[3], d[4]);
    const __m128i tmp4 = Sub16(d[3], d[4]);

    const __m128i tmp10 = Add16(tmp0, tmp3);
    const __m128i tmp13 = Sub16(tmp0, tmp3);
    const __m128i tmp11 = Add16(tmp1, tmp2);
    const __m128i tmp12 = Sub16(tmp1, tmp2);

    if constexpr (kRowPass) {
        d[0] = _mm_slli_epi16(Add16(tmp10, tmp11), kPass1Bits);
        d[4] = _mm_slli_epi16(Sub16(tmp10, tmp11), kPass1Bits);
    } else {
        // The level shift, as in the AVX2 kernel: the row pass took the
        // samples as 0..255, which left column 0 of its results 4096 too
        // high in every row; that cancels everywhere but in tmp10 + tmp11 of
        // column 0, 32768 too high (modulo 2^16), which its rounding term
        // 2 - 32768 takes back.
        d[0] = _mm_srai_epi16(
            Add16(Add16(tmp10, tmp11), _mm_setr_epi16(2 - 32768, 2, 2, 2, 2, 2, 2, 2)), kPass1Bits);
        d[4] = _mm_srai_epi16(Add16(Sub16(tmp10, tmp11), _mm_set1_epi16(2)), kPass1Bits);
    }

    const __m128i e[2] = {_mm_unpacklo_epi16(tmp13, tmp12), _mm_unpackhi_epi16(tmp13, tmp12)};
    d[2] = Form2<kShift>(e[0], e[1], kEven2);
    d[6] = Form2<kShift>(e[0], e[1], kEven6);

    const __m128i p47[2] = {_mm_unpacklo_epi16(tmp4, tmp7), _mm_unpackhi_epi16(tmp4, tmp7)};
    const __m128i p56[2] = {_mm_unpacklo_epi16(tmp5, tmp6), _mm_unpackhi_epi16(tmp5, tmp6)};
    d[1] = Form4<kShift>(p47, p56, kOdd1);
    d[3] = Form4<kShift>(p47, p56, kOdd3);
    d[5] = Form4<kShift>(p47, p56, kOdd5);
    d[7] = Form4<kShift>(p47, p56, kOdd7);
}

// The whole DCT: m[v] receives coefficients 8v .. 8v + 7.
JPEG_SSSE3_INLINE void ForwardDct(__m128i m[8], const std::uint8_t *samples) {
    for (int y = 0; y < 8; ++y) {
        m[y] =
            _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(samples + 8 * y)));
    }
    Transpose8x8(m);  // m[k] = column k, lane y = row y
    Pass<true>(m);
    Transpose8x8(m);  // m[k] = row k of the row-pass results
    Pass<false>(m);
}

JPEG_SSSE3_INLINE __m128i Load8(const std::uint16_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Quantises row v of the coefficients in 16-bit lanes against table entries
// 8v .. 8v + 7.
JPEG_SSSE3_INLINE __m128i QuantizeRow(const JpegQuantTable *table, int v, __m128i a) {
    const __m128i d = Load8(table->divisors + 8 * v);
    const __m128i t = Add16(_mm_abs_epi16(a), _mm_srli_epi16(d, 1));
    // floor(t / d); 0 whenever t < d, as the plain quantiser's skip gives.
    const __m128i q = _mm_mulhi_epu16(_mm_mulhi_epu16(t, Load8(table->reciprocals + 8 * v)),
                                      Load8(table->scales + 8 * v));
    // The sign of a; for a = 0 the quotient is 0 already.
    return _mm_sign_epi16(q, a);
}

}  // namespace

JPEG_SSSE3 void Jpeg_TransformBlockSsse3(const JpegQuantTable *table,
                                         const std::uint8_t samples[64],
                                         std::int16_t quantised[64]) {
    __m128i m[8];
    ForwardDct(m, samples);
    for (int v = 0; v < 8; ++v) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(quantised + 8 * v),
                         QuantizeRow(table, v, m[v]));
    }
}

JPEG_SSSE3 void Jpeg_ForwardDctSsse3(std::int32_t coefficients[64],
                                     const std::uint8_t samples[64]) {
    __m128i m[8];
    ForwardDct(m, samples);
    for (int v = 0; v < 8; ++v) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coefficients + 8 * v),
                         _mm_cvtepi16_epi32(m[v]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coefficients + 8 * v + 4),
                         _mm_cvtepi16_epi32(_mm_srli_si128(m[v], 8)));
    }
}

JPEG_SSSE3 void Jpeg_QuantizeSsse3(const JpegQuantTable *table, const std::int32_t coefficients[64],
                                   std::int16_t quantised[64]) {
    for (int v = 0; v < 8; ++v) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coefficients + 8 * v));
        const __m128i hi =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(coefficients + 8 * v + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(quantised + 8 * v),
                         QuantizeRow(table, v, _mm_packs_epi32(lo, hi)));
    }
}

#endif
