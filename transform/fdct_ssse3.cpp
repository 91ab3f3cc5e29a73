// The forward DCT and quantiser with SSSE3 and SSE4.1.
//
// The arithmetic is the plain version's, exactly: every value is a signed
// 32-bit lane (the products through SSE4.1's pmulld), and four lanes carry
// one 8-point transform each, so a pass over the block is two runs of the
// butterfly, one per half of the block. Lane arithmetic wraps modulo 2^32
// where the plain code would not overflow at all, so the results are the
// same bit for bit.
//
// The block lives in sixteen registers, m[r][h] holding row r, columns
// 4h .. 4h + 3. It is transposed before each pass (as four 4x4 transposes),
// first so that m[k][h] holds column k for rows 4h .. 4h + 3, the inputs of
// the row pass, then back so that m[k][h] holds row k of the row-pass
// results, the inputs of the column pass, which leaves the coefficients in
// natural order.
//
// The quantiser is the AVX2 kernel's, eight coefficients at a time: every
// coefficient of this DCT lies within +-8192 plus rounding, far inside a
// 16-bit lane, and the rounded magnitude t = |a| + d / 2 stays below 2^15,
// where the reciprocal multiply of Jpeg_PrepareQuantTable is exact.
#include "transform/fdct_ssse3.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

#include <cstdint>

#include "transform/quant_tables.h"

#define JPEG_SSSE3 __attribute__((target("ssse3,sse4.1")))
// Optimised builds inline the helpers into the kernels; unoptimised ones keep
// them apart, so that their many vector locals do not pile up in one frame.
#if defined(__OPTIMIZE__)
#define JPEG_SSSE3_INLINE __attribute__((target("ssse3,sse4.1"), always_inline)) inline
#else
#define JPEG_SSSE3_INLINE __attribute__((target("ssse3,sse4.1"))) inline
#endif

namespace {

// The plain DCT's constants (transform/fdct.cpp), 13 fraction bits.
constexpr std::int32_t kFix0_298631336 = 2446;
constexpr std::int32_t kFix0_390180644 = 3196;
constexpr std::int32_t kFix0_541196100 = 4433;
constexpr std::int32_t kFix0_765366865 = 6270;
constexpr std::int32_t kFix0_899976223 = 7373;
constexpr std::int32_t kFix1_175875602 = 9633;
constexpr std::int32_t kFix1_501321110 = 12299;
constexpr std::int32_t kFix1_847759065 = 15137;
constexpr std::int32_t kFix1_961570560 = 16069;
constexpr std::int32_t kFix2_053119869 = 16819;
constexpr std::int32_t kFix2_562915447 = 20995;
constexpr std::int32_t kFix3_072711026 = 25172;

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

// Lane additions through the compiler's vector types, unsigned so that they
// wrap; the same instructions as the intrinsics.
using JpegLanes32 = std::uint32_t __attribute__((vector_size(16)));
using JpegLanes16 = std::uint16_t __attribute__((vector_size(16)));

JPEG_SSSE3_INLINE __m128i Add(__m128i a, __m128i b) {
    return reinterpret_cast<__m128i>(reinterpret_cast<JpegLanes32>(a) +
                                     reinterpret_cast<JpegLanes32>(b));
}
JPEG_SSSE3_INLINE __m128i Sub(__m128i a, __m128i b) {
    return reinterpret_cast<__m128i>(reinterpret_cast<JpegLanes32>(a) -
                                     reinterpret_cast<JpegLanes32>(b));
}
JPEG_SSSE3_INLINE __m128i Add16(__m128i a, __m128i b) {
    return reinterpret_cast<__m128i>(reinterpret_cast<JpegLanes16>(a) +
                                     reinterpret_cast<JpegLanes16>(b));
}
JPEG_SSSE3_INLINE __m128i Mul(__m128i a, std::int32_t c) {
    return _mm_mullo_epi32(a, _mm_set1_epi32(c));
}

// (x + 2^(n-1)) >> n, arithmetic, as the plain Descale.
template <int n>
JPEG_SSSE3_INLINE __m128i Descale(__m128i x) {
    return _mm_srai_epi32(Add(x, _mm_set1_epi32(1 << (n - 1))), n);
}

// Transposes the 4x4 matrix of 32-bit lanes a, b, c, d (rows) in place.
JPEG_SSSE3_INLINE void Transpose4x4(__m128i &a, __m128i &b, __m128i &c, __m128i &d) {
    const __m128i t0 = _mm_unpacklo_epi32(a, b);
    const __m128i t1 = _mm_unpackhi_epi32(a, b);
    const __m128i t2 = _mm_unpacklo_epi32(c, d);
    const __m128i t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t2);
    b = _mm_unpackhi_epi64(t0, t2);
    c = _mm_unpacklo_epi64(t1, t3);
    d = _mm_unpackhi_epi64(t1, t3);
}

// Transposes the 8x8 matrix m[r][h] (row r, columns 4h .. 4h + 3): each
// 4x4 quarter is transposed, and the two off-diagonal quarters change
// places.
JPEG_SSSE3_INLINE void Transpose8x8(__m128i m[8][2]) {
    for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
            Transpose4x4(m[4 * a][b], m[4 * a + 1][b], m[4 * a + 2][b], m[4 * a + 3][b]);
        }
    }
    for (int i = 0; i < 4; ++i) {
        const __m128i t = m[i][1];
        m[i][1] = m[4 + i][0];
        m[4 + i][0] = t;
    }
}

// One 8-point pass over four transforms at once: m[k][h] holds input k of
// every transform, and output k replaces it. The same steps as the plain
// Transform8, in the same order.
template <bool kRowPass>
JPEG_SSSE3_INLINE void Transform8(__m128i m[8][2], int h) {
    constexpr int kShift = kRowPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;

    const __m128i tmp0 = Add(m[0][h], m[7][h]);
    const __m128i tmp7 = Sub(m[0][h], m[7][h]);
    const __m128i tmp1 = Add(m[1][h], m[6][h]);
    const __m128i tmp6 = Sub(m[1][h], m[6][h]);
    const __m128i tmp2 = Add(m[2][h], m[5][h]);
    const __m128i tmp5 = Sub(m[2][h], m[5][h]);
    const __m128i tmp3 = Add(m[3][h], m[4][h]);
    const __m128i tmp4 = Sub(m[3][h], m[4][h]);

    const __m128i tmp10 = Add(tmp0, tmp3);
    const __m128i tmp13 = Sub(tmp0, tmp3);
    const __m128i tmp11 = Add(tmp1, tmp2);
    const __m128i tmp12 = Sub(tmp1, tmp2);

    if constexpr (kRowPass) {
        m[0][h] = _mm_slli_epi32(Add(tmp10, tmp11), kPass1Bits);
        m[4][h] = _mm_slli_epi32(Sub(tmp10, tmp11), kPass1Bits);
    } else {
        m[0][h] = Descale<kPass1Bits>(Add(tmp10, tmp11));
        m[4][h] = Descale<kPass1Bits>(Sub(tmp10, tmp11));
    }

    const __m128i e1 = Mul(Add(tmp12, tmp13), kFix0_541196100);
    m[2][h] = Descale<kShift>(Add(e1, Mul(tmp13, kFix0_765366865)));
    m[6][h] = Descale<kShift>(Sub(e1, Mul(tmp12, kFix1_847759065)));

    const __m128i z1 = Mul(Add(tmp4, tmp7), -kFix0_899976223);
    const __m128i z2 = Mul(Add(tmp5, tmp6), -kFix2_562915447);
    const __m128i z3s = Add(tmp4, tmp6);
    const __m128i z4s = Add(tmp5, tmp7);
    const __m128i z5 = Mul(Add(z3s, z4s), kFix1_175875602);
    const __m128i z3 = Add(Mul(z3s, -kFix1_961570560), z5);
    const __m128i z4 = Add(Mul(z4s, -kFix0_390180644), z5);

    m[7][h] = Descale<kShift>(Add(Add(Mul(tmp4, kFix0_298631336), z1), z3));
    m[5][h] = Descale<kShift>(Add(Add(Mul(tmp5, kFix2_053119869), z2), z4));
    m[3][h] = Descale<kShift>(Add(Add(Mul(tmp6, kFix3_072711026), z2), z3));
    m[1][h] = Descale<kShift>(Add(Add(Mul(tmp7, kFix1_501321110), z1), z4));
}

// The whole DCT: m[v][h] receives coefficients 8v + 4h .. 8v + 4h + 3.
JPEG_SSSE3_INLINE void ForwardDct(__m128i m[8][2], const std::uint8_t *samples) {
    const __m128i shift = _mm_set1_epi32(128);
    for (int y = 0; y < 8; ++y) {
        const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(samples + 8 * y));
        m[y][0] = Sub(_mm_cvtepu8_epi32(row), shift);
        m[y][1] = Sub(_mm_cvtepu8_epi32(_mm_srli_si128(row, 4)), shift);
    }
    Transpose8x8(m);  // m[k][h] = column k, rows 4h .. 4h + 3
    Transform8<true>(m, 0);
    Transform8<true>(m, 1);
    Transpose8x8(m);  // m[k][h] = row k of the row-pass results
    Transform8<false>(m, 0);
    Transform8<false>(m, 1);
}

JPEG_SSSE3_INLINE __m128i Load8(const std::uint16_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Quantises row v of the coefficients, m[v][0] and m[v][1], in 16-bit lanes
// against table entries 8v .. 8v + 7.
JPEG_SSSE3_INLINE __m128i QuantizeRow(const JpegQuantTable *table, int v, __m128i lo, __m128i hi) {
    const __m128i a = _mm_packs_epi32(lo, hi);
    const __m128i d = Load8(table->divisors + 8 * v);
    const __m128i t = Add16(_mm_abs_epi16(a), _mm_srli_epi16(d, 1));
    // floor(t / d); 0 whenever t < d, as the plain quantiser's skip gives.
    const __m128i q = _mm_mulhi_epu16(_mm_mulhi_epu16(t, Load8(table->reciprocals + 8 * v)),
                                      Load8(table->scales + 8 * v));
    // The sign of a; for a = 0 the quotient is 0 already.
    return _mm_sign_epi16(q, a);
}

JPEG_SSSE3_INLINE void QuantizeRows(const JpegQuantTable *table, const __m128i m[8][2],
                                    std::int16_t *quantised) {
    for (int v = 0; v < 8; ++v) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(quantised + 8 * v),
                         QuantizeRow(table, v, m[v][0], m[v][1]));
    }
}

}  // namespace

JPEG_SSSE3 void Jpeg_TransformBlockSsse3(const JpegQuantTable *table,
                                         const std::uint8_t samples[64],
                                         std::int16_t quantised[64]) {
    __m128i m[8][2];
    ForwardDct(m, samples);
    QuantizeRows(table, m, quantised);
}

JPEG_SSSE3 void Jpeg_ForwardDctSsse3(std::int32_t coefficients[64],
                                     const std::uint8_t samples[64]) {
    __m128i m[8][2];
    ForwardDct(m, samples);
    for (int v = 0; v < 8; ++v) {
        for (int h = 0; h < 2; ++h) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(coefficients + 8 * v + 4 * h), m[v][h]);
        }
    }
}

JPEG_SSSE3 void Jpeg_QuantizeSsse3(const JpegQuantTable *table, const std::int32_t coefficients[64],
                                   std::int16_t quantised[64]) {
    __m128i m[8][2];
    for (int v = 0; v < 8; ++v) {
        for (int h = 0; h < 2; ++h) {
            m[v][h] =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(coefficients + 8 * v + 4 * h));
        }
    }
    QuantizeRows(table, m, quantised);
}

#endif
