// The vector vocabulary the kernels are written in: one set of operations
// per register width, with the same names and the same meaning, so that an
// algorithm is written once as a template over the width and instantiated
// for each.
//
// A width is a traits type (JpegVec128, JpegVec256, and JpegVecNeon for
// AArch64's 128-bit registers) with the register type V
// and static operations on it. The operations are named for what they do to
// lanes of a given size, not for an instruction, so that another
// architecture's 128-bit registers can get the same set. Operations that
// combine or move lanes (packs, interleaves, byte shuffles, pair sums) act
// within each 128-bit block of the register, as the x86 instructions do: a
// 256-bit register behaves as two 128-bit ones side by side, and a kernel
// gives each block independent work (kBlocks says how many there are).
// LoadBlocks and StoreBlocks move the blocks from and to places kStride
// bytes apart, so the same kernel can give the blocks rows of a plane,
// halves of a row, or whatever its layout needs.
//
// Every operation carries the instruction set of its width (encoder/
// cpu_features.h), so it may only be called from a kernel compiled for that
// level or a higher one. The kernels' own templates need the attribute too;
// see JPEG_TARGET_INLINE below.
#pragma once

#include <cstdint>

#include "simd/cpu_features.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

// The templates written over a width must be compiled for the instruction
// set of the kernel that instantiates them: GCC and clang give a function
// template the target of its definition, not of its caller. So a header of
// such templates marks them JPEG_TARGET_INLINE, which each kernel source
// defines as its level's inline attribute (JPEG_SSSE3_INLINE or
// JPEG_AVX2_INLINE) before including it. The templates are static: each
// source gets its own copies, so a 128-bit instantiation compiled for AVX2
// can never stand in for the SSSE3 one.

// k in each of sixteen 16-bit lanes and in each of 32 bytes: the memory
// behind OpaqueSplat16 and OpaqueSplat8. Not inline: each source keeps its
// own copy, so the library exports none.
template <std::int16_t k>
alignas(32) constexpr std::int16_t kJpegSplat16[16] = {k, k, k, k, k, k, k, k,
                                                       k, k, k, k, k, k, k, k};
template <std::int8_t k>
alignas(32) constexpr std::int8_t kJpegSplat8[32] = {
    k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k};

// 128-bit registers of the SSSE3/SSE4.1 level: one block.
struct JpegVec128 {
    using V = __m128i;
    static constexpr int kBytes = 16;
    static constexpr int kBlocks = 1;

    // Lane arithmetic through the compiler's vector types where there is
    // one, unsigned so that it wraps: the same instructions, and the
    // compiler can still fold constants through them.
    using U16 = std::uint16_t __attribute__((vector_size(16)));
    using U32 = std::uint32_t __attribute__((vector_size(16)));

    // ---- Moving data

    // kStride is the distance between the blocks' sources; with one block
    // it is not used.
    template <int kStride>
    JPEG_SSSE3_INLINE static V LoadBlocks(const void *p) {
        return _mm_loadu_si128(static_cast<const __m128i *>(p));
    }
    template <int kStride>
    JPEG_SSSE3_INLINE static void StoreBlocks(void *p, V v) {
        _mm_storeu_si128(static_cast<__m128i *>(p), v);
    }
    // Block b from at[b]: here the one block from at[0].
    JPEG_SSSE3_INLINE static V LoadBlocksFrom(const std::uint8_t *const at[kBlocks]) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at[0]));
    }
    JPEG_SSSE3_INLINE static void StoreBlocksTo(std::uint8_t *const at[kBlocks], V v) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at[0]), v);
    }
    JPEG_SSSE3_INLINE static V Load(const void *p) {
        return _mm_loadu_si128(static_cast<const __m128i *>(p));
    }
    // The same from a 16-byte aligned p (constant tables), which the SSE
    // forms can take as a memory operand instead of a separate load.
    JPEG_SSSE3_INLINE static V LoadAligned(const void *p) {
        return _mm_load_si128(static_cast<const __m128i *>(p));
    }
    JPEG_SSSE3_INLINE static void Store(void *p, V v) {
        _mm_storeu_si128(static_cast<__m128i *>(p), v);
    }
    // The low 8 bytes from p, the high ones zero.
    JPEG_SSSE3_INLINE static V LoadLow64(const void *p) {
        return _mm_loadl_epi64(static_cast<const __m128i *>(p));
    }
    // The low 8 bytes of v at p.
    JPEG_SSSE3_INLINE static void StoreLow64(void *p, V v) {
        _mm_storel_epi64(static_cast<__m128i *>(p), v);
    }
    // The high 8 bytes of v at p.
    JPEG_SSSE3_INLINE static void StoreHigh64(void *p, V v) {
        _mm_storeh_pd(static_cast<double *>(p), _mm_castsi128_pd(v));
    }

    // ---- Constants

    JPEG_SSSE3_INLINE static V Zero() { return _mm_setzero_si128(); }
    JPEG_SSSE3_INLINE static V Splat8(std::int8_t k) { return _mm_set1_epi8(k); }
    JPEG_SSSE3_INLINE static V Splat16(std::int16_t k) { return _mm_set1_epi16(k); }
    JPEG_SSSE3_INLINE static V Splat32(std::int32_t k) { return _mm_set1_epi32(k); }

    // ---- 16-bit lanes

    JPEG_SSSE3_INLINE static V Add16(V a, V b) {
        return reinterpret_cast<V>(reinterpret_cast<U16>(a) + reinterpret_cast<U16>(b));
    }
    JPEG_SSSE3_INLINE static V Sub16(V a, V b) {
        return reinterpret_cast<V>(reinterpret_cast<U16>(a) - reinterpret_cast<U16>(b));
    }
    JPEG_SSSE3_INLINE static V MulLow16(V a, V b) { return _mm_mullo_epi16(a, b); }
    // v, through an empty asm statement: the compiler no longer knows the
    // value, so a constant stays one operand instead of being folded (a
    // multiply by a constant split into shifts and adds, for instance).
    JPEG_SSSE3_INLINE static V Opaque(V v) {
        __asm__("" : "+x"(v));
        return v;
    }
    // k in every 16-bit lane (byte), opaque: a multiply by it stays one
    // multiply, and it stays one constant. The compiler takes it from its
    // constant pool.
    template <std::int16_t k>
    JPEG_SSSE3_INLINE static V OpaqueSplat16() {
        return Opaque(Splat16(k));
    }
    template <std::int8_t k>
    JPEG_SSSE3_INLINE static V OpaqueSplat8() {
        return Opaque(Splat8(k));
    }
    JPEG_SSSE3_INLINE static V AddSaturate16(V a, V b) { return _mm_adds_epi16(a, b); }
    JPEG_SSSE3_INLINE static V Abs16(V a) { return _mm_abs_epi16(a); }
    // a with the sign of s: negated where s < 0, 0 where s = 0.
    JPEG_SSSE3_INLINE static V CopySign16(V a, V s) { return _mm_sign_epi16(a, s); }
    // The high 16 bits of the unsigned products.
    JPEG_SSSE3_INLINE static V MulHiUnsigned16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    // (a * b + 2^14) >> 15 of the signed products, exact.
    JPEG_SSSE3_INLINE static V MulHiRound16(V a, V b) { return _mm_mulhrs_epi16(a, b); }
    template <int n>
    JPEG_SSSE3_INLINE static V ShiftLeft16(V a) {
        return _mm_slli_epi16(a, n);
    }
    template <int n>
    JPEG_SSSE3_INLINE static V ShiftRightLogical16(V a) {
        return _mm_srli_epi16(a, n);
    }
    template <int n>
    JPEG_SSSE3_INLINE static V ShiftRightArith16(V a) {
        return _mm_srai_epi16(a, n);
    }
    // Each 32-bit lane: a0 * b0 + a1 * b1 of its two signed 16-bit halves.
    JPEG_SSSE3_INLINE static V MulAddPairs16(V a, V b) { return _mm_madd_epi16(a, b); }
    // The sums of adjacent 16-bit lanes, wrapping: a's four pairs, then
    // b's, within each block.
    JPEG_SSSE3_INLINE static V PairSums16(V a, V b) { return _mm_hadd_epi16(a, b); }

    // ---- 32-bit lanes

    JPEG_SSSE3_INLINE static V Add32(V a, V b) {
        return reinterpret_cast<V>(reinterpret_cast<U32>(a) + reinterpret_cast<U32>(b));
    }
    template <int n>
    JPEG_SSSE3_INLINE static V ShiftRightArith32(V a) {
        return _mm_srai_epi32(a, n);
    }
    template <int n>
    JPEG_SSSE3_INLINE static V ShiftLeft32(V a) {
        return _mm_slli_epi32(a, n);
    }
    template <int n>
    JPEG_SSSE3_INLINE static V ShiftRightLogical32(V a) {
        return _mm_srli_epi32(a, n);
    }

    // ---- 8-bit lanes

    // Each 16-bit lane: the sum of its two unsigned bytes.
    JPEG_SSSE3_INLINE static V PairSumsUnsigned8(V a) {
        return _mm_maddubs_epi16(a, _mm_set1_epi8(1));
    }
    // Each 16-bit lane: a's two unsigned bytes times b's two signed ones,
    // summed (saturating, which sums of two bytes times +-1 never reach).
    JPEG_SSSE3_INLINE static V MulAddUnsignedSigned8(V a, V b) { return _mm_maddubs_epi16(a, b); }

    // ---- Packs and interleaves, within each block

    // a's lanes, then b's, saturated to the narrower signed or unsigned lanes.
    JPEG_SSSE3_INLINE static V PackSigned32(V a, V b) { return _mm_packs_epi32(a, b); }
    JPEG_SSSE3_INLINE static V PackSigned16(V a, V b) { return _mm_packs_epi16(a, b); }
    JPEG_SSSE3_INLINE static V PackUnsigned16(V a, V b) { return _mm_packus_epi16(a, b); }
    // Lanes of the low (high) halves of a and b, alternately.
    JPEG_SSSE3_INLINE static V InterleaveLow16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    JPEG_SSSE3_INLINE static V InterleaveHigh16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    JPEG_SSSE3_INLINE static V InterleaveLow32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
    JPEG_SSSE3_INLINE static V InterleaveHigh32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
    JPEG_SSSE3_INLINE static V InterleaveLow64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    JPEG_SSSE3_INLINE static V InterleaveHigh64(V a, V b) { return _mm_unpackhi_epi64(a, b); }

    // Byte k of each block: byte index[k] of a's block, or 0 where index[k]
    // has its top bit set.
    JPEG_SSSE3_INLINE static V ShuffleBytes(V a, V index) { return _mm_shuffle_epi8(a, index); }
    // Each block: bytes n .. n + 15 of the 32 bytes lo, hi (lo first).
    template <int n>
    JPEG_SSSE3_INLINE static V AlignBytes(V hi, V lo) {
        return _mm_alignr_epi8(hi, lo, n);
    }

    // ---- Across blocks

    // The packs above with the result in lane order: all of a's lanes, then
    // all of b's (one block: the same).
    JPEG_SSSE3_INLINE static V PackSigned16InOrder(V a, V b) { return _mm_packs_epi16(a, b); }
    JPEG_SSSE3_INLINE static V PackUnsigned16InOrder(V a, V b) { return _mm_packus_epi16(a, b); }
    // Four rows of 8 bytes held as halves: 32-bit lane k of a block holds
    // four bytes of row k, the left halves in one block and the right ones
    // in the next (with one block: halves[0] left, halves[1] right). Gives
    // the four whole rows in order, 32 bytes, in 32 / kBytes registers.
    JPEG_SSSE3_INLINE static void JoinHalves32(const V halves[2], V rows[2]) {
        rows[0] = _mm_unpacklo_epi32(halves[0], halves[1]);
        rows[1] = _mm_unpackhi_epi32(halves[0], halves[1]);
    }

    // ---- Bits

    JPEG_SSSE3_INLINE static V And(V a, V b) { return _mm_and_si128(a, b); }
    JPEG_SSSE3_INLINE static V Or(V a, V b) { return _mm_or_si128(a, b); }
    JPEG_SSSE3_INLINE static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
};

// 256-bit registers of the AVX2 level: two blocks.
struct JpegVec256 {
    using V = __m256i;
    static constexpr int kBytes = 32;
    static constexpr int kBlocks = 2;

    using U16 = std::uint16_t __attribute__((vector_size(32)));
    using U32 = std::uint32_t __attribute__((vector_size(32)));

    // Block 0 from p, block 1 from p + kStride; one load where they touch.
    template <int kStride>
    JPEG_AVX2_INLINE static V LoadBlocks(const void *p) {
        const auto *bytes = static_cast<const std::uint8_t *>(p);
        if constexpr (kStride == 16) {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes));
        } else {
            return _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + kStride)), 1);
        }
    }
    template <int kStride>
    JPEG_AVX2_INLINE static void StoreBlocks(void *p, V v) {
        auto *bytes = static_cast<std::uint8_t *>(p);
        if constexpr (kStride == 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(bytes), v);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes), _mm256_castsi256_si128(v));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + kStride),
                             _mm256_extracti128_si256(v, 1));
        }
    }
    JPEG_AVX2_INLINE static V LoadBlocksFrom(const std::uint8_t *const at[kBlocks]) {
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at[0]))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(at[1])), 1);
    }
    JPEG_AVX2_INLINE static void StoreBlocksTo(std::uint8_t *const at[kBlocks], V v) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at[0]), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(at[1]), _mm256_extracti128_si256(v, 1));
    }
    JPEG_AVX2_INLINE static V Load(const void *p) {
        return _mm256_loadu_si256(static_cast<const __m256i *>(p));
    }
    // p 16-byte aligned (not necessarily 32): the VEX forms take any
    // memory operand, so this is Load.
    JPEG_AVX2_INLINE static V LoadAligned(const void *p) {
        return _mm256_loadu_si256(static_cast<const __m256i *>(p));
    }
    JPEG_AVX2_INLINE static void Store(void *p, V v) {
        _mm256_storeu_si256(static_cast<__m256i *>(p), v);
    }

    JPEG_AVX2_INLINE static V Zero() { return _mm256_setzero_si256(); }
    JPEG_AVX2_INLINE static V Splat8(std::int8_t k) { return _mm256_set1_epi8(k); }
    JPEG_AVX2_INLINE static V Splat16(std::int16_t k) { return _mm256_set1_epi16(k); }
    JPEG_AVX2_INLINE static V Splat32(std::int32_t k) { return _mm256_set1_epi32(k); }

    JPEG_AVX2_INLINE static V Add16(V a, V b) {
        return reinterpret_cast<V>(reinterpret_cast<U16>(a) + reinterpret_cast<U16>(b));
    }
    JPEG_AVX2_INLINE static V Sub16(V a, V b) {
        return reinterpret_cast<V>(reinterpret_cast<U16>(a) - reinterpret_cast<U16>(b));
    }
    JPEG_AVX2_INLINE static V MulLow16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    JPEG_AVX2_INLINE static V Opaque(V v) {
        __asm__("" : "+x"(v));
        return v;
    }
    // Loaded through an address the compiler cannot see through: given the
    // value, it builds the constant in a general register and broadcasts
    // it, three instructions where the load is one.
    template <std::int16_t k>
    JPEG_AVX2_INLINE static V OpaqueSplat16() {
        const std::int16_t *lanes = kJpegSplat16<k>;
        __asm__("" : "+r"(lanes));
        return Load(lanes);
    }
    template <std::int8_t k>
    JPEG_AVX2_INLINE static V OpaqueSplat8() {
        const std::int8_t *lanes = kJpegSplat8<k>;
        __asm__("" : "+r"(lanes));
        return Load(lanes);
    }
    JPEG_AVX2_INLINE static V AddSaturate16(V a, V b) { return _mm256_adds_epi16(a, b); }
    JPEG_AVX2_INLINE static V Abs16(V a) { return _mm256_abs_epi16(a); }
    JPEG_AVX2_INLINE static V CopySign16(V a, V s) { return _mm256_sign_epi16(a, s); }
    JPEG_AVX2_INLINE static V MulHiUnsigned16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    JPEG_AVX2_INLINE static V MulHiRound16(V a, V b) { return _mm256_mulhrs_epi16(a, b); }
    template <int n>
    JPEG_AVX2_INLINE static V ShiftLeft16(V a) {
        return _mm256_slli_epi16(a, n);
    }
    template <int n>
    JPEG_AVX2_INLINE static V ShiftRightLogical16(V a) {
        return _mm256_srli_epi16(a, n);
    }
    template <int n>
    JPEG_AVX2_INLINE static V ShiftRightArith16(V a) {
        return _mm256_srai_epi16(a, n);
    }
    JPEG_AVX2_INLINE static V MulAddPairs16(V a, V b) { return _mm256_madd_epi16(a, b); }
    JPEG_AVX2_INLINE static V PairSums16(V a, V b) { return _mm256_hadd_epi16(a, b); }

    JPEG_AVX2_INLINE static V Add32(V a, V b) {
        return reinterpret_cast<V>(reinterpret_cast<U32>(a) + reinterpret_cast<U32>(b));
    }
    template <int n>
    JPEG_AVX2_INLINE static V ShiftRightArith32(V a) {
        return _mm256_srai_epi32(a, n);
    }
    template <int n>
    JPEG_AVX2_INLINE static V ShiftLeft32(V a) {
        return _mm256_slli_epi32(a, n);
    }
    template <int n>
    JPEG_AVX2_INLINE static V ShiftRightLogical32(V a) {
        return _mm256_srli_epi32(a, n);
    }

    JPEG_AVX2_INLINE static V PairSumsUnsigned8(V a) {
        return _mm256_maddubs_epi16(a, _mm256_set1_epi8(1));
    }
    JPEG_AVX2_INLINE static V MulAddUnsignedSigned8(V a, V b) { return _mm256_maddubs_epi16(a, b); }

    JPEG_AVX2_INLINE static V PackSigned32(V a, V b) { return _mm256_packs_epi32(a, b); }
    JPEG_AVX2_INLINE static V PackSigned16(V a, V b) { return _mm256_packs_epi16(a, b); }
    JPEG_AVX2_INLINE static V PackUnsigned16(V a, V b) { return _mm256_packus_epi16(a, b); }
    JPEG_AVX2_INLINE static V InterleaveLow16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    JPEG_AVX2_INLINE static V InterleaveHigh16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    JPEG_AVX2_INLINE static V InterleaveLow32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    JPEG_AVX2_INLINE static V InterleaveHigh32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    JPEG_AVX2_INLINE static V InterleaveLow64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    JPEG_AVX2_INLINE static V InterleaveHigh64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }

    JPEG_AVX2_INLINE static V ShuffleBytes(V a, V index) { return _mm256_shuffle_epi8(a, index); }
    template <int n>
    JPEG_AVX2_INLINE static V AlignBytes(V hi, V lo) {
        return _mm256_alignr_epi8(hi, lo, n);
    }

    JPEG_AVX2_INLINE static V PackSigned16InOrder(V a, V b) {
        return _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
    }
    JPEG_AVX2_INLINE static V PackUnsigned16InOrder(V a, V b) {
        return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    }
    // halves[0]: the left halves in block 0, the right ones in block 1.
    JPEG_AVX2_INLINE static void JoinHalves32(const V halves[1], V rows[1]) {
        rows[0] = _mm256_permutevar8x32_epi32(halves[0], _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }

    JPEG_AVX2_INLINE static V And(V a, V b) { return _mm256_and_si256(a, b); }
    JPEG_AVX2_INLINE static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    JPEG_AVX2_INLINE static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
};

#endif

#if JPEG_NEON_KERNELS

#include <arm_neon.h>

// Advanced SIMD has no target attribute to carry (every AArch64 compiler
// targets it), so the NEON kernels define JPEG_TARGET_INLINE as this.
#if defined(__OPTIMIZE__)
#define JPEG_NEON_INLINE __attribute__((always_inline)) inline
#else
#define JPEG_NEON_INLINE inline
#endif

// 128-bit registers of the NEON level: one block, with the operations the
// width-generic kernels (the quantiser, the subsampling packers) use, each
// with the meaning the x86 widths give it. V holds bytes; each operation
// views them as lanes of its size.
struct JpegVecNeon {
    using V = uint8x16_t;
    static constexpr int kBytes = 16;
    static constexpr int kBlocks = 1;

    // ---- Moving data

    template <int kStride>
    JPEG_NEON_INLINE static V LoadBlocks(const void *p) {
        return vld1q_u8(static_cast<const std::uint8_t *>(p));
    }
    template <int kStride>
    JPEG_NEON_INLINE static void StoreBlocks(void *p, V v) {
        vst1q_u8(static_cast<std::uint8_t *>(p), v);
    }
    JPEG_NEON_INLINE static V Load(const void *p) {
        return vld1q_u8(static_cast<const std::uint8_t *>(p));
    }
    // p 16-byte aligned: the same load.
    JPEG_NEON_INLINE static V LoadAligned(const void *p) {
        return vld1q_u8(static_cast<const std::uint8_t *>(p));
    }
    JPEG_NEON_INLINE static void Store(void *p, V v) {
        vst1q_u8(static_cast<std::uint8_t *>(p), v);
    }

    // ---- 16-bit lanes

    JPEG_NEON_INLINE static V Add16(V a, V b) {
        return vreinterpretq_u8_u16(vaddq_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
    }
    // |a|, with -32768 staying -32768 as on x86.
    JPEG_NEON_INLINE static V Abs16(V a) {
        return vreinterpretq_u8_s16(vabsq_s16(vreinterpretq_s16_u8(a)));
    }
    // a with the sign of s: negated where s < 0, 0 where s = 0.
    JPEG_NEON_INLINE static V CopySign16(V a, V s) {
        const int16x8_t x = vreinterpretq_s16_u8(a);
        const int16x8_t sign = vreinterpretq_s16_u8(s);
        const int16x8_t negated = vbslq_s16(vcltzq_s16(sign), vnegq_s16(x), x);
        return vreinterpretq_u8_s16(
            vandq_s16(negated, vreinterpretq_s16_u16(vtstq_s16(sign, sign))));
    }
    // The high 16 bits of the unsigned products: the upper halves of the
    // exact 32-bit products.
    JPEG_NEON_INLINE static V MulHiUnsigned16(V a, V b) {
        const uint16x8_t x = vreinterpretq_u16_u8(a);
        const uint16x8_t y = vreinterpretq_u16_u8(b);
        const uint32x4_t lo = vmull_u16(vget_low_u16(x), vget_low_u16(y));
        const uint32x4_t hi = vmull_high_u16(x, y);
        return vreinterpretq_u8_u16(
            vuzp2q_u16(vreinterpretq_u16_u32(lo), vreinterpretq_u16_u32(hi)));
    }
    template <int n>
    JPEG_NEON_INLINE static V ShiftRightLogical16(V a) {
        return vreinterpretq_u8_u16(vshrq_n_u16(vreinterpretq_u16_u8(a), n));
    }

    // ---- 8-bit lanes

    // Each 16-bit lane: the sum of its two unsigned bytes.
    JPEG_NEON_INLINE static V PairSumsUnsigned8(V a) { return vreinterpretq_u8_u16(vpaddlq_u8(a)); }

    // ---- Packs and interleaves

    // a's lanes, then b's, saturated to the narrower signed or unsigned lanes.
    JPEG_NEON_INLINE static V PackSigned32(V a, V b) {
        return vreinterpretq_u8_s16(
            vqmovn_high_s32(vqmovn_s32(vreinterpretq_s32_u8(a)), vreinterpretq_s32_u8(b)));
    }
    JPEG_NEON_INLINE static V PackUnsigned16(V a, V b) {
        return vqmovun_high_s16(vqmovun_s16(vreinterpretq_s16_u8(a)), vreinterpretq_s16_u8(b));
    }
    // The low (high) 8 bytes of a, then those of b.
    JPEG_NEON_INLINE static V InterleaveLow64(V a, V b) {
        return vreinterpretq_u8_u64(vzip1q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b)));
    }
    JPEG_NEON_INLINE static V InterleaveHigh64(V a, V b) {
        return vreinterpretq_u8_u64(vzip2q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b)));
    }
};

#endif
