// Every vector level's packers, as the kernel tables hold them, against the
// plain level's: the whole MCU buffer, unused blocks included, must come out
// byte for byte the same. A level this CPU lacks is skipped.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/encoder.h"
#include "core/mcu_buffer.h"
#include "encoder/kernel_tables.h"
#include "stream/stream.h"
#include "support/cpu_levels.h"
#include "tests/input/mcu_reference.h"

namespace {

using Plane = std::array<std::uint8_t, 256>;

// The vector levels of this build: each one's packers against the plain
// level's, layout by layout (4:4:4 included, whatever the table holds).
class PackMcuKernels : public ::testing::TestWithParam<JpegCpuLevel> {
  protected:
    void SetUp() override {
        if (!rjtest::HostRunsLevel(GetParam())) GTEST_SKIP() << "this CPU does not run the level";
    }
};

// Every level above plain that this build has, run or skipped.
std::vector<JpegCpuLevel> VectorLevels() {
    std::vector<JpegCpuLevel> levels = rjtest::AllCpuLevels();
    levels.erase(levels.begin());
    return levels;
}

struct Packers {
    const char *name;
    JpegPackMcuFn plain;
    JpegPackMcuFn kernel;
};

std::array<Packers, JPEG_LAYOUT_COUNT> PackersOf(JpegCpuLevel level) {
    const JpegLevelKernels &plain = *kJpegLevelKernels[JPEG_CPU_PLAIN];
    const JpegLevelKernels &kernels = *kJpegLevelKernels[level];
    const char *names[JPEG_LAYOUT_COUNT] = {"H2V2", "H2V1", "H1V1"};
    std::array<Packers, JPEG_LAYOUT_COUNT> packers{};
    for (std::uint8_t l = 0; l < JPEG_LAYOUT_COUNT; ++l)
        packers[l] = {names[l], plain.packMcu[l], kernels.packMcu[l]};
    return packers;
}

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
    for (const Packers &p : PackersOf(GetParam())) {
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
    for (const Packers &p : PackersOf(GetParam())) {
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

// A build with no vector level has nothing to compare.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PackMcuKernels);
INSTANTIATE_TEST_SUITE_P(Levels, PackMcuKernels, ::testing::ValuesIn(VectorLevels()),
                         [](const auto &paramInfo) {
                             return rjtest::CpuLevelName(paramInfo.param);
                         });

}  // namespace
