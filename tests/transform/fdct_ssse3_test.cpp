// The SSSE3/SSE4.1 block transform against the plain DCT and quantiser: the same
// coefficients and the same quantised values for every block and table.
#include "transform/fdct_ssse3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "encoder/encoder.h"
#include "stream/stream.h"
#include "transform/fdct.h"
#include "transform/quant_tables.h"
#include "transform/quantize.h"

#if JPEG_X86_KERNELS

namespace {

using Block = std::array<std::uint8_t, 64>;

bool HaveSsse3() {
    return static_cast<bool>(__builtin_cpu_supports("ssse3")) &&
           static_cast<bool>(__builtin_cpu_supports("sse4.1"));
}

#define SKIP_WITHOUT_SSSE3() \
    if (!HaveSsse3()) GTEST_SKIP() << "this CPU has no SSSE3 and SSE4.1"

// Blocks of every character the DCT meets, and the extremes that give the
// largest coefficients: flat, checkerboards of 0 and 255 at several
// periods, stripes, impulses, random bytes and random 0/255 noise.
std::vector<Block> TestBlocks() {
    std::vector<Block> blocks;
    for (const int flat : {0, 1, 127, 128, 129, 254, 255}) {
        Block b{};
        b.fill(static_cast<std::uint8_t>(flat));
        blocks.push_back(b);
    }
    for (int period = 1; period <= 4; period *= 2) {
        for (const bool inverted : {false, true}) {
            Block b{};
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    const bool on = ((x / period + y / period) % 2 == 0) != inverted;
                    b[8 * y + x] = on ? 255 : 0;
                }
            }
            blocks.push_back(b);
        }
    }
    for (int i = 0; i < 64; ++i) {
        Block impulse{};
        impulse.fill(0);
        impulse[i] = 255;
        blocks.push_back(impulse);
        Block column{};
        Block row{};
        for (int k = 0; k < 64; ++k) {
            column[k] = k % 8 < i % 8 ? 255 : 0;
            row[k] = k / 8 < i / 8 ? 0 : 255;
        }
        blocks.push_back(column);
        blocks.push_back(row);
    }
    std::mt19937 rng(90210);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = 0; n < 2000; ++n) {
        Block b{};
        const bool extremes = n % 2 == 1;
        for (auto &s : b) {
            const int v = byte(rng);
            s = static_cast<std::uint8_t>(extremes ? (v < 128 ? 0 : 255) : v);
        }
        blocks.push_back(b);
    }
    return blocks;
}

// The two tables the DQT writer makes at a quality, with their reciprocals.
std::array<JpegQuantTable, 2> TablesAtQuality(std::uint8_t quality) {
    std::array<std::uint8_t, 200> bytes{};
    JpegStream stream{};
    Jpeg_InitMemoryStream(&stream, static_cast<std::uint32_t>(bytes.size()), bytes.data());
    stream.SetWriteOrder(&stream, JPEG_ORDER_BIG);
    JpegEncoder enc{};
    enc.componentCount = 3;
    enc.quality = quality;
    enc.output = &stream;
    std::array<JpegQuantTable, 2> tables{};
    EXPECT_EQ(Jpeg_WriteQuantTables(&enc, tables.data()), 1U);
    return tables;
}

TEST(ForwardDctSsse3, GivesThePlainCoefficients) {
    SKIP_WITHOUT_SSSE3();
    for (const Block &b : TestBlocks()) {
        alignas(32) std::array<std::int32_t, 64> expected{};
        alignas(32) std::array<std::int32_t, 64> actual{};
        Jpeg_ForwardDct(expected.data(), b.data());
        Jpeg_ForwardDctSsse3(actual.data(), b.data());
        ASSERT_EQ(actual, expected);
    }
}

// The fused kernel against DCT then quantiser, with both tables of every
// quality from 1 to 100.
TEST(TransformBlockSsse3, MatchesDctThenQuantizeAtEveryQuality) {
    SKIP_WITHOUT_SSSE3();
    const std::vector<Block> blocks = TestBlocks();
    for (int quality = 1; quality <= 100; ++quality) {
        const auto tables = TablesAtQuality(static_cast<std::uint8_t>(quality));
        for (const JpegQuantTable &table : tables) {
            for (std::size_t n = 0; n < blocks.size(); ++n) {
                std::array<std::int32_t, 64> c{};
                std::array<std::int16_t, 64> expected{};
                alignas(32) std::array<std::int16_t, 64> actual{};
                Jpeg_ForwardDct(c.data(), blocks[n].data());
                Jpeg_Quantize(&table, c.data(), expected.data());
                Jpeg_TransformBlockSsse3(&table, blocks[n].data(), actual.data());
                ASSERT_EQ(actual, expected)
                    << "quality " << quality << " table " << int{table.tableId} << " block " << n;
            }
        }
    }
}

// The reciprocal division is exact for every divisor the tables can hold
// (8..2040, every value, not only multiples of 8) and every coefficient
// magnitude up to 32767 - 1020, well past what the DCT produces (see
// TransformBlockAvx2.CoefficientsStayInsideTheQuantizersRange).
TEST(QuantizeSsse3, ExhaustiveOverDivisorsAndCoefficients) {
    SKIP_WITHOUT_SSSE3();
    constexpr std::int32_t kLimit = 32767 - 1020;
    for (std::uint32_t d = 8; d <= 2040; ++d) {
        JpegQuantTable table{};
        for (auto &divisor : table.divisors)
            divisor = static_cast<std::uint16_t>(d);
        Jpeg_PrepareQuantTable(&table);
        std::array<std::int32_t, 64> c{};
        for (std::int32_t first = -kLimit; first <= kLimit; first += 64) {
            for (std::int32_t i = 0; i < 64; ++i)
                c[i] = first + i <= kLimit ? first + i : kLimit;
            std::array<std::int16_t, 64> expected{};
            std::array<std::int16_t, 64> actual{};
            Jpeg_Quantize(&table, c.data(), expected.data());
            Jpeg_QuantizeSsse3(&table, c.data(), actual.data());
            ASSERT_EQ(actual, expected) << "divisor " << d << " coefficients from " << first;
        }
    }
}

// Mixed divisors: each lane uses its own reciprocal and scale.
TEST(QuantizeSsse3, UsesEachIndexOwnDivisor) {
    SKIP_WITHOUT_SSSE3();
    std::mt19937 rng(4242);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    std::uniform_int_distribution<int> entry(1, 255);
    std::uniform_int_distribution<std::int32_t> coefficient(-8300, 8300);
    for (int n = 0; n < 20000; ++n) {
        JpegQuantTable table{};
        for (auto &d : table.divisors)
            d = static_cast<std::uint16_t>(8 * entry(rng));
        Jpeg_PrepareQuantTable(&table);
        std::array<std::int32_t, 64> c{};
        for (auto &a : c)
            a = coefficient(rng);
        std::array<std::int16_t, 64> expected{};
        std::array<std::int16_t, 64> actual{};
        Jpeg_Quantize(&table, c.data(), expected.data());
        Jpeg_QuantizeSsse3(&table, c.data(), actual.data());
        ASSERT_EQ(actual, expected);
    }
}

// The blocks at which the 16-bit lanes come closest to overflowing (see the
// AVX2 kernel's tests, which also check that these reach every
// coefficient's extremes): for each row-pass output k and each of the 256
// choices per row, the rows that maximise or minimise output k, samples 255
// where the basis function cos((2x + 1) k pi / 16) is positive and 0 where
// it is negative (or the other way round), plus random blocks.
std::vector<Block> ExtremeAndRandomBlocks() {
    std::vector<Block> blocks;
    for (int k = 0; k < 8; ++k) {
        for (int signs = 0; signs < 256; ++signs) {
            Block b{};
            for (int y = 0; y < 8; ++y) {
                const bool up = (signs >> y & 1) == 0;
                for (int x = 0; x < 8; ++x) {
                    const bool positive = std::cos((2 * x + 1) * k * std::acos(-1.0) / 16) > 0;
                    b[8 * y + x] = positive == up ? 255 : 0;
                }
            }
            blocks.push_back(b);
        }
    }
    std::mt19937 rng(31337);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = 0; n < 20000; ++n) {
        Block b{};
        for (auto &s : b)
            s = static_cast<std::uint8_t>(byte(rng));
        blocks.push_back(b);
    }
    return blocks;
}

TEST(TransformBlockSsse3, MatchesThePlainDctAtTheExtremesAndOnRandomBlocks) {
    SKIP_WITHOUT_SSSE3();
    const auto tables = TablesAtQuality(100);
    const std::vector<Block> blocks = ExtremeAndRandomBlocks();
    std::int32_t smallestDc = 0;
    for (std::size_t n = 0; n < blocks.size(); ++n) {
        alignas(16) std::array<std::int32_t, 64> expected{};
        alignas(16) std::array<std::int32_t, 64> actual{};
        Jpeg_ForwardDct(expected.data(), blocks[n].data());
        Jpeg_ForwardDctSsse3(actual.data(), blocks[n].data());
        ASSERT_EQ(actual, expected) << "block " << n;
        smallestDc = std::min(smallestDc, expected[0]);
        std::array<std::int16_t, 64> quantised{};
        alignas(16) std::array<std::int16_t, 64> fused{};
        Jpeg_Quantize(&tables[n % 2], expected.data(), quantised.data());
        Jpeg_TransformBlockSsse3(&tables[n % 2], blocks[n].data(), fused.data());
        ASSERT_EQ(fused, quantised) << "block " << n;
    }
    // Among them the flat block of 0, whose column sum reaches -32768.
    EXPECT_EQ(smallestDc, -8192);
}

}  // namespace

#endif
