// The vector packers (SSSE3, AVX2, NEON) against the plain ones: the whole MCU buffer,
// unused blocks included, must come out byte for byte the same. Every case
// runs once per kernel level; a level this CPU lacks is skipped.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>

#include "encoder/encoder.h"
#include "input/mcu_buffer.h"
#include "input/pack_mcu.h"
#include "input/pack_mcu_avx2.h"
#include "input/pack_mcu_neon.h"
#include "input/pack_mcu_ssse3.h"
#include "tests/input/mcu_reference.h"

#if JPEG_X86_KERNELS || JPEG_NEON_KERNELS

namespace {

#if JPEG_X86_KERNELS
bool HaveSsse3() {
    return static_cast<bool>(__builtin_cpu_supports("ssse3")) &&
           static_cast<bool>(__builtin_cpu_supports("sse4.1"));
}

bool HaveAvx2() {
    return static_cast<bool>(__builtin_cpu_supports("avx2"));
}
#endif

using Plane = std::array<std::uint8_t, 256>;

// A packer layout with the plain packer and one level's kernel for it.
struct Packers {
    const char *name;
    JpegPackMcuFn plain;
    JpegPackMcuFn kernel;
};

struct Level {
    const char *name;
    bool (*supported)();
    const char *missing;  // why the level's cases are skipped on this CPU
    std::array<Packers, 2> packers;
};

const Level kLevels[] = {
#if JPEG_X86_KERNELS
    {"Ssse3",
     HaveSsse3,
     "this CPU has no SSSE3 and SSE4.1",
     {{{"H2V2", Jpeg_PackMcuH2V2, Jpeg_PackMcuH2V2Ssse3},
       {"H2V1", Jpeg_PackMcuH2V1, Jpeg_PackMcuH2V1Ssse3}}}},
    {"Avx2",
     HaveAvx2,
     "this CPU has no AVX2",
     {{{"H2V2", Jpeg_PackMcuH2V2, Jpeg_PackMcuH2V2Avx2},
       {"H2V1", Jpeg_PackMcuH2V1, Jpeg_PackMcuH2V1Avx2}}}},
#else
    // Advanced SIMD is part of every AArch64 CPU.
    {"Neon",
     [] { return true; },
     "",
     {{{"H2V2", Jpeg_PackMcuH2V2, Jpeg_PackMcuH2V2Neon},
       {"H2V1", Jpeg_PackMcuH2V1, Jpeg_PackMcuH2V1Neon}}}},
#endif
};

// Test listings and failures name the level, not the table's bytes.
void PrintTo(const Level &level, std::ostream *os) {
    *os << level.name;
}

class PackMcuKernels : public ::testing::TestWithParam<Level> {
  protected:
    void SetUp() override {
        if (!GetParam().supported()) GTEST_SKIP() << GetParam().missing;
    }
};

void ExpectSame(const Packers &p, const Plane &y, const Plane &cb, const Plane &cr) {
    JpegMcuBuffer expected;
    JpegMcuBuffer actual;
    std::memset(&expected, rj_test::kUntouched, sizeof expected);
    std::memset(&actual, rj_test::kUntouched, sizeof actual);
    p.plain(&expected, y.data(), cb.data(), cr.data());
    p.kernel(&actual, y.data(), cb.data(), cr.data());
    for (int b = 0; b < JPEG_MAX_BLOCKS_PER_MCU; ++b) {
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(actual.blocks[b][i], expected.blocks[b][i])
                << p.name << " block " << b << " sample " << i;
        }
    }
}

TEST_P(PackMcuKernels, MatchesThePlainPackersOnRandomPlanes) {
    std::mt19937 rng(777);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    for (const Packers &p : GetParam().packers) {
        for (int n = 0; n < 5000; ++n) {
            Plane y{};
            Plane cb{};
            Plane cr{};
            for (Plane *plane : {&y, &cb, &cr}) {
                for (auto &s : *plane)
                    s = static_cast<std::uint8_t>(rng());
            }
            ExpectSame(p, y, cb, cr);
            if (HasFatalFailure()) return;
        }
    }
}

// Flat planes and checkerboards of the extremes, and every combination of
// the values next to 0 and 255 in a square or pair, where truncation and a
// lane overflow would show: each quadruple of {0, 1, 2, 3, 252, ..., 255}
// lands in every position of the chroma planes.
TEST_P(PackMcuKernels, MatchesThePlainPackersOnExtremes) {
    for (const Packers &p : GetParam().packers) {
        for (const int v : {0, 1, 128, 254, 255}) {
            Plane flat{};
            flat.fill(static_cast<std::uint8_t>(v));
            ExpectSame(p, flat, flat, flat);
        }
        Plane board{};
        for (int i = 0; i < 256; ++i)
            board[i] = ((i / 16 + i % 16) % 2 == 0) ? 255 : 0;
        Plane inverted{};
        for (int i = 0; i < 256; ++i)
            inverted[i] = static_cast<std::uint8_t>(255 - board[i]);
        ExpectSame(p, board, inverted, board);

        constexpr std::array<std::uint8_t, 8> kNear = {0, 1, 2, 3, 252, 253, 254, 255};
        for (int combo = 0; combo < 8 * 8 * 8 * 8; ++combo) {
            const std::array<std::uint8_t, 4> q = {kNear[combo & 7], kNear[(combo >> 3) & 7],
                                                   kNear[(combo >> 6) & 7],
                                                   kNear[(combo >> 9) & 7]};
            Plane cb{};
            Plane cr{};
            for (int m = 0; m < 16; ++m) {
                for (int n = 0; n < 16; ++n) {
                    // Rotate the quadruple through the square's corners.
                    const int corner = (m % 2) * 2 + n % 2;
                    cb[16 * m + n] = q[(corner + m / 2 + n / 2) % 4];
                    cr[16 * m + n] = q[(corner + 3 * (m / 2)) % 4];
                }
            }
            ExpectSame(p, board, cb, cr);
            if (HasFatalFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PackMcuKernels, ::testing::ValuesIn(kLevels),
                         [](const auto &paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace

#endif
