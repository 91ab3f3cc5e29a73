// The nonzero masks of the SSE4.1 and AVX2 levels, the mask forms their MCU
// coders (entropy/level_coder.h) take instead of the scalar word tests.
//
// Both masks work the same way: the absolute values of the 64 coefficients,
// packed to bytes with signed saturation, are gathered into zigzag order by
// byte shuffles, and a saturating add of 0x7F sets bit 7 of every nonzero
// byte for movemask. The same absolute values tell whether every AC
// coefficient has a code in the standard tables (none beyond +-1023; the
// absolute value of -32768 stays 0x8000 and is caught too), so the coding
// loop needs no size or code test. Inside these functions the kernel's bit
// scans and shifts compile to the level's TZCNT/LZCNT/SHLX/SHRX forms.
#pragma once

#include <cstdint>

#include "simd/cpu_features.h"

#if JPEG_X86_KERNELS

#include <immintrin.h>

#include "core/zigzag.h"
#include "entropy/huffman_tables.h"

namespace jpeg_x86_masks {

// pshufb controls that gather packed coefficient bytes into zigzag order.
// Source s holds natural indices 16s .. 16s + 15 (with AVX2, each 128-bit
// lane of a source is one such group); output chunk c is zigzag positions
// 16c .. 16c + 15. Byte b of the control for (c, s) picks the byte of
// natural index kJpegZigzag[16c + b] when s holds it, else 0x80 (zero).
struct ZigzagShuffles {
    alignas(16) std::uint8_t control[4][4][16];
    bool used[4][4];
};

constexpr ZigzagShuffles MakeZigzagShuffles() {
    ZigzagShuffles z{};
    for (int c = 0; c < 4; ++c) {
        for (int s = 0; s < 4; ++s) {
            z.used[c][s] = false;
            for (int b = 0; b < 16; ++b) {
                const int natural = kJpegZigzag[16 * c + b];
                const bool here = natural / 16 == s;
                z.control[c][s][b] =
                    here ? static_cast<std::uint8_t>(natural % 16) : std::uint8_t{0x80};
                z.used[c][s] = z.used[c][s] || here;
            }
        }
    }
    return z;
}

inline constexpr ZigzagShuffles kZigzag = MakeZigzagShuffles();

// A level's mask form: Nonzero returns a block's nonzero mask, bit k set
// when the coefficient at zigzag position k (1..63) is nonzero (bit 0, the
// DC coefficient, is left as it falls: the coder shifts it out), and ORs
// the absolute values of its AC coefficients into a vector; Oversized
// tells from that vector, once for all the blocks of a call, whether some
// AC coefficient lies beyond +-1023 (no standard code).

// --- SSE4.1 -------------------------------------------------------------

template <int C, int S>
JPEG_SSSE3_INLINE __m128i PickSse(const __m128i *packed) {
    if constexpr (kZigzag.used[C][S]) {
        return _mm_shuffle_epi8(
            packed[S], _mm_load_si128(reinterpret_cast<const __m128i *>(kZigzag.control[C][S])));
    } else {
        return _mm_setzero_si128();
    }
}

template <int C>
JPEG_SSSE3_INLINE std::uint64_t ChunkSse(const __m128i *packed) {
    const __m128i bytes = _mm_or_si128(_mm_or_si128(PickSse<C, 0>(packed), PickSse<C, 1>(packed)),
                                       _mm_or_si128(PickSse<C, 2>(packed), PickSse<C, 3>(packed)));
    const __m128i nonzero = _mm_adds_epu8(bytes, _mm_set1_epi8(0x7F));
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(nonzero)))
           << (16 * C);
}

// The bits of an absolute value that a codable AC coefficient leaves clear.
inline constexpr auto kBeyondCodable =
    static_cast<std::int16_t>(0xFFFFU << kJpegStandardAcMaxCategory);

struct Sse41 {
    using Any = __m128i;
    // Without BMI a cleared lowest bit takes two instructions and a
    // variable shift ties up CL: the AC loop shifts the mask instead.
    static constexpr bool kBitClear = false;
    static constexpr bool kSizeTested = true;

    JPEG_SSSE3 static void Start(Any *any) { *any = _mm_setzero_si128(); }

    JPEG_SSSE3 static std::uint64_t Nonzero(const std::int16_t *block, Any *any) {
        const auto *src = reinterpret_cast<const __m128i *>(block);
        __m128i packed[4];
        for (int s = 0; s < 4; ++s) {
            const __m128i lo = _mm_abs_epi16(_mm_loadu_si128(src + 2 * s));
            const __m128i hi = _mm_abs_epi16(_mm_loadu_si128(src + 2 * s + 1));
            // The DC coefficient (lane 0 of the first load) is left out.
            *any = _mm_or_si128(*any, _mm_or_si128(s == 0 ? _mm_blend_epi16(lo, *any, 1) : lo, hi));
            packed[s] = _mm_packs_epi16(lo, hi);
        }
        return ChunkSse<0>(packed) | ChunkSse<1>(packed) | ChunkSse<2>(packed) |
               ChunkSse<3>(packed);
    }

    JPEG_SSSE3 static bool Oversized(const Any *any) {
        return _mm_testz_si128(*any, _mm_set1_epi16(kBeyondCodable)) == 0;
    }
};

// --- AVX2 ---------------------------------------------------------------

// Packing two 256-bit loads interleaves their lanes: P01 holds natural
// groups 0 and 1 in its low lane's two halves (0-7, 16-23) and its high
// lane's (8-15, 24-31), P23 the same for 32-63. Shuffles only read their
// own lane, so each output lane (one 16-position chunk) ORs four shuffles:
// P and P with its lanes swapped (Q), for both pairs. The controls come
// from the same table, re-addressed for that layout.
struct ZigzagShuffles256 {
    alignas(32) std::uint8_t control[2][4][32];
};

constexpr ZigzagShuffles256 MakeZigzagShuffles256() {
    ZigzagShuffles256 z{};
    for (int h = 0; h < 2; ++h) {
        for (int b = 0; b < 32; ++b) {
            const int natural = kJpegZigzag[32 * h + b];
            const int group = natural / 8;        // eight coefficients
            const int pair = group >= 4 ? 2 : 0;  // P01/Q01 or P23/Q23
            const int packedLane = group & 1;     // its lane in P
            const int outLane = b / 16;
            const int source = pair + (packedLane == outLane ? 0 : 1);
            const int byte = natural % 8 + 8 * ((group >> 1) & 1);
            for (int src = 0; src < 4; ++src) {
                z.control[h][src][b] =
                    src == source ? static_cast<std::uint8_t>(byte) : std::uint8_t{0x80};
            }
        }
    }
    return z;
}

inline constexpr ZigzagShuffles256 kZigzag256 = MakeZigzagShuffles256();

struct Avx2 {
    using Any = __m256i;
    // BLSR clears the lowest bit in one instruction: the AC loop walks
    // the mask by clearing bits (entropy/block_symbols.h).
    static constexpr bool kBitClear = true;
    static constexpr bool kSizeTested = true;

    JPEG_AVX2 static void Start(Any *any) { *any = _mm256_setzero_si256(); }

    JPEG_AVX2 static std::uint64_t Nonzero(const std::int16_t *block, Any *anyOfAll) {
        const auto *src = reinterpret_cast<const __m256i *>(block);
        const __m256i a0 = _mm256_abs_epi16(_mm256_loadu_si256(src + 0));
        const __m256i a1 = _mm256_abs_epi16(_mm256_loadu_si256(src + 1));
        const __m256i a2 = _mm256_abs_epi16(_mm256_loadu_si256(src + 2));
        const __m256i a3 = _mm256_abs_epi16(_mm256_loadu_si256(src + 3));
        // The DC coefficient (lane 0 of a0) is left out of the test.
        const __m256i notDc =
            _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        *anyOfAll = _mm256_or_si256(
            *anyOfAll, _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(a0, notDc), a1),
                                       _mm256_or_si256(a2, a3)));
        const __m256i p01 = _mm256_packs_epi16(a0, a1);
        const __m256i p23 = _mm256_packs_epi16(a2, a3);
        const __m256i q01 = _mm256_permute2x128_si256(p01, p01, 0x01);
        const __m256i q23 = _mm256_permute2x128_si256(p23, p23, 0x01);
        const __m256i seven = _mm256_set1_epi8(0x7F);
        std::uint64_t nonzero = 0;
        for (int h = 0; h < 2; ++h) {
            const auto *ctl = reinterpret_cast<const __m256i *>(kZigzag256.control[h]);
            const __m256i half = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(p01, _mm256_load_si256(ctl + 0)),
                                _mm256_shuffle_epi8(q01, _mm256_load_si256(ctl + 1))),
                _mm256_or_si256(_mm256_shuffle_epi8(p23, _mm256_load_si256(ctl + 2)),
                                _mm256_shuffle_epi8(q23, _mm256_load_si256(ctl + 3))));
            const auto nz =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_adds_epu8(half, seven)));
            nonzero |= static_cast<std::uint64_t>(nz) << (32 * h);
        }
        return nonzero;
    }

    JPEG_AVX2 static bool Oversized(const Any *any) {
        return _mm256_testz_si256(*any, _mm256_set1_epi16(kBeyondCodable)) == 0;
    }
};

}  // namespace jpeg_x86_masks

using JpegMaskSse41 = jpeg_x86_masks::Sse41;
using JpegMaskAvx2 = jpeg_x86_masks::Avx2;

#endif
