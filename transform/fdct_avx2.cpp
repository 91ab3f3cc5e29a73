// The forward DCT and quantiser with AVX2.
//
// The DCT keeps the plain version's arithmetic exactly: every value is a
// signed 32-bit lane, and eight lanes carry one 8-point transform each, so
// a pass over the block is one run of the butterfly over eight registers.
// Lane arithmetic wraps modulo 2^32 where the plain code would not overflow
// at all, so the results are the same bit for bit. The block is transposed
// before each pass: first so that a register holds one column of samples
// (lane y = row y) for the row pass, then back so that a register holds one
// row of row-pass results for the column pass, which leaves the
// coefficients in natural order, one register per row.
//
// The quantiser works on 16 coefficients at once in 16-bit lanes. Every
// coefficient of this DCT lies within +-8192 plus rounding, far inside a
// 16-bit lane, and the rounded magnitude t = |a| + d / 2 stays below 2^15,
// where the reciprocal multiply of Jpeg_PrepareQuantTable is exact.
#include "transform/fdct_avx2.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

#include <cstdint>

#include "transform/quant_tables.h"

#define JPEG_AVX2 __attribute__((target("avx2")))
// Optimised builds inline the helpers into the kernels; unoptimised ones keep
// them apart, so that their many vector locals do not pile up in one frame.
#if defined(__OPTIMIZE__)
#define JPEG_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#else
#define JPEG_AVX2_INLINE __attribute__((target("avx2"))) inline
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
using JpegLanes32 = std::uint32_t __attribute__((vector_size(32)));
using JpegLanes16 = std::uint16_t __attribute__((vector_size(32)));

JPEG_AVX2_INLINE __m256i Add(__m256i a, __m256i b) {
    return reinterpret_cast<__m256i>(reinterpret_cast<JpegLanes32>(a) +
                                     reinterpret_cast<JpegLanes32>(b));
}
JPEG_AVX2_INLINE __m256i Sub(__m256i a, __m256i b) {
    return reinterpret_cast<__m256i>(reinterpret_cast<JpegLanes32>(a) -
                                     reinterpret_cast<JpegLanes32>(b));
}
JPEG_AVX2_INLINE __m256i Add16(__m256i a, __m256i b) {
    return reinterpret_cast<__m256i>(reinterpret_cast<JpegLanes16>(a) +
                                     reinterpret_cast<JpegLanes16>(b));
}
JPEG_AVX2_INLINE __m256i Mul(__m256i a, std::int32_t c) {
    return _mm256_mullo_epi32(a, _mm256_set1_epi32(c));
}

// (x + 2^(n-1)) >> n, arithmetic, as the plain Descale.
template <int n>
JPEG_AVX2_INLINE __m256i Descale(__m256i x) {
    return _mm256_srai_epi32(Add(x, _mm256_set1_epi32(1 << (n - 1))), n);
}

// Transposes the 8x8 matrix of 32-bit lanes held in m[0..7] (m[i] is row i).
JPEG_AVX2_INLINE void Transpose8x8(__m256i m[8]) {
    const __m256i t0 = _mm256_unpacklo_epi32(m[0], m[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(m[0], m[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(m[2], m[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(m[2], m[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(m[4], m[5]);
    const __m256i t5 = _mm256_unpackhi_epi32(m[4], m[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(m[6], m[7]);
    const __m256i t7 = _mm256_unpackhi_epi32(m[6], m[7]);
    // u0: column 0 of rows 0-3 | column 4 of rows 0-3, and so on.
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
    const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    m[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    m[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    m[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    m[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    m[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    m[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    m[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    m[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// One 8-point pass over eight transforms at once: d[k] holds input k of
// every transform, and output k replaces it. The same steps as the plain
// Transform8, in the same order.
template <bool kRowPass>
JPEG_AVX2_INLINE void Transform8(__m256i d[8]) {
    constexpr int kShift = kRowPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;

    const __m256i tmp0 = Add(d[0], d[7]);
    const __m256i tmp7 = Sub(d[0], d[7]);
    const __m256i tmp1 = Add(d[1], d[6]);
    const __m256i tmp6 = Sub(d[1], d[6]);
    const __m256i tmp2 = Add(d[2], d[5]);
    const __m256i tmp5 = Sub(d[2], d[5]);
    const __m256i tmp3 = Add(d[3], d[4]);
    const __m256i tmp4 = Sub(d[3], d[4]);

    const __m256i tmp10 = Add(tmp0, tmp3);
    const __m256i tmp13 = Sub(tmp0, tmp3);
    const __m256i tmp11 = Add(tmp1, tmp2);
    const __m256i tmp12 = Sub(tmp1, tmp2);

    if constexpr (kRowPass) {
        d[0] = _mm256_slli_epi32(Add(tmp10, tmp11), kPass1Bits);
        d[4] = _mm256_slli_epi32(Sub(tmp10, tmp11), kPass1Bits);
    } else {
        d[0] = Descale<kPass1Bits>(Add(tmp10, tmp11));
        d[4] = Descale<kPass1Bits>(Sub(tmp10, tmp11));
    }

    const __m256i e1 = Mul(Add(tmp12, tmp13), kFix0_541196100);
    d[2] = Descale<kShift>(Add(e1, Mul(tmp13, kFix0_765366865)));
    d[6] = Descale<kShift>(Sub(e1, Mul(tmp12, kFix1_847759065)));

    const __m256i z1 = Mul(Add(tmp4, tmp7), -kFix0_899976223);
    const __m256i z2 = Mul(Add(tmp5, tmp6), -kFix2_562915447);
    const __m256i z3s = Add(tmp4, tmp6);
    const __m256i z4s = Add(tmp5, tmp7);
    const __m256i z5 = Mul(Add(z3s, z4s), kFix1_175875602);
    const __m256i z3 = Add(Mul(z3s, -kFix1_961570560), z5);
    const __m256i z4 = Add(Mul(z4s, -kFix0_390180644), z5);

    d[7] = Descale<kShift>(Add(Add(Mul(tmp4, kFix0_298631336), z1), z3));
    d[5] = Descale<kShift>(Add(Add(Mul(tmp5, kFix2_053119869), z2), z4));
    d[3] = Descale<kShift>(Add(Add(Mul(tmp6, kFix3_072711026), z2), z3));
    d[1] = Descale<kShift>(Add(Add(Mul(tmp7, kFix1_501321110), z1), z4));
}

// The whole DCT: c[v] receives coefficients 8v .. 8v + 7.
JPEG_AVX2_INLINE void ForwardDct(__m256i c[8], const std::uint8_t *samples) {
    const __m256i shift = _mm256_set1_epi32(128);
    for (int y = 0; y < 8; ++y) {
        const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(samples + 8 * y));
        c[y] = Sub(_mm256_cvtepu8_epi32(row), shift);
    }
    Transpose8x8(c);  // c[k] = column k, lane y = row y
    Transform8<true>(c);
    Transpose8x8(c);  // c[k] = row k of the row-pass results
    Transform8<false>(c);
}

JPEG_AVX2_INLINE __m256i Load16(const std::uint16_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Quantises 16 coefficients in 16-bit lanes against table entries
// [first, first + 16).
JPEG_AVX2_INLINE __m256i Quantize16(const JpegQuantTable *table, int first, __m256i a) {
    const __m256i d = Load16(table->divisors + first);
    const __m256i t = Add16(_mm256_abs_epi16(a), _mm256_srli_epi16(d, 1));
    // floor(t / d); 0 whenever t < d, as the plain quantiser's skip gives.
    const __m256i q = _mm256_mulhi_epu16(_mm256_mulhi_epu16(t, Load16(table->reciprocals + first)),
                                         Load16(table->scales + first));
    // The sign of a; for a = 0 the quotient is 0 already.
    return _mm256_sign_epi16(q, a);
}

// Packs rows r0 and r1 of 32-bit coefficients into 16 lanes in order.
JPEG_AVX2_INLINE __m256i PackRows(__m256i r0, __m256i r1) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(r0, r1), 0xD8);
}

JPEG_AVX2_INLINE void QuantizeRows(const JpegQuantTable *table, const __m256i c[8],
                                   std::int16_t *quantised) {
    for (int i = 0; i < 4; ++i) {
        const __m256i q = Quantize16(table, 16 * i, PackRows(c[2 * i], c[2 * i + 1]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(quantised + 16 * i), q);
    }
}

}  // namespace

JPEG_AVX2 void Jpeg_TransformBlockAvx2(const JpegQuantTable *table, const std::uint8_t samples[64],
                                       std::int16_t quantised[64]) {
    __m256i c[8];
    ForwardDct(c, samples);
    QuantizeRows(table, c, quantised);
}

JPEG_AVX2 void Jpeg_ForwardDctAvx2(std::int32_t coefficients[64], const std::uint8_t samples[64]) {
    __m256i c[8];
    ForwardDct(c, samples);
    for (int v = 0; v < 8; ++v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(coefficients + 8 * v), c[v]);
    }
}

JPEG_AVX2 void Jpeg_QuantizeAvx2(const JpegQuantTable *table, const std::int32_t coefficients[64],
                                 std::int16_t quantised[64]) {
    __m256i c[8];
    for (int v = 0; v < 8; ++v) {
        c[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(coefficients + 8 * v));
    }
    QuantizeRows(table, c, quantised);
}

#endif
