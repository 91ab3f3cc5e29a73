// Every vector level's block transform, as the kernel tables hold it, and
// its two halves against the plain DCT and quantiser: the same coefficients
// and the same quantised values for every block and table. The shared cases
// run once per level; a level this CPU lacks is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/encoder.h"
#include "encoder/kernel_tables.h"
#include "stream/stream.h"
#include "support/cpu_levels.h"
#include "transform/fdct.h"
#include "transform/quant_tables.h"
#include "transform/quantize.h"

namespace {

using Block = std::array<std::uint8_t, 64>;

// The halves of a level's transform on their own, from its row: the DCT to
// 32-bit coefficients and the quantiser from them.
struct Halves {
    JpegForwardDctFn forwardDct;
    JpegQuantizeFn quantize;
};

Halves HalvesOf(JpegCpuLevel level) {
    return {kJpegLevelKernels[level]->forwardDct, kJpegLevelKernels[level]->quantize};
}

class KernelLevel : public ::testing::TestWithParam<JpegCpuLevel> {
  protected:
    void SetUp() override {
        if (!rjtest::HostRunsLevel(GetParam())) GTEST_SKIP() << "this CPU does not run the level";
    }
    JpegTransformBlockFn Transform() const { return kJpegLevelKernels[GetParam()]->transformBlock; }
    // A level whose row has no halves fails its tests rather than going
    // untested.
    void SetUpHalves() {
        halves = HalvesOf(GetParam());
        ASSERT_NE(halves.forwardDct, nullptr) << "no halves listed for this level";
    }
    Halves halves{};
};

class KernelHalves : public KernelLevel {
  protected:
    void SetUp() override {
        KernelLevel::SetUp();
        if (IsSkipped()) return;
        SetUpHalves();
    }
};

class ForwardDctKernels : public KernelHalves {};
class TransformBlockKernels : public KernelLevel {};
class QuantizeKernels : public KernelHalves {};
// The pair transform of every level, the plain one included.
class TransformPairKernels : public KernelLevel {};

std::vector<JpegCpuLevel> VectorLevels() {
    std::vector<JpegCpuLevel> levels = rjtest::AllCpuLevels();
    levels.erase(levels.begin());
    return levels;
}

std::string LevelName(const ::testing::TestParamInfo<JpegCpuLevel> &info) {
    return rjtest::CpuLevelName(info.param);
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ForwardDctKernels);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TransformBlockKernels);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(QuantizeKernels);
INSTANTIATE_TEST_SUITE_P(Levels, ForwardDctKernels, ::testing::ValuesIn(VectorLevels()), LevelName);
INSTANTIATE_TEST_SUITE_P(Levels, TransformBlockKernels, ::testing::ValuesIn(VectorLevels()),
                         LevelName);
INSTANTIATE_TEST_SUITE_P(Levels, QuantizeKernels, ::testing::ValuesIn(VectorLevels()), LevelName);
INSTANTIATE_TEST_SUITE_P(Levels, TransformPairKernels, ::testing::ValuesIn(rjtest::AllCpuLevels()),
                         LevelName);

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

// The two tables of a quality, with their reciprocals.
std::array<JpegQuantTable, 2> TablesAtQuality(std::uint8_t quality) {
    return {Jpeg_ScaleQuantTable(quality, 0), Jpeg_ScaleQuantTable(quality, 1)};
}

// The plain DCT, then the plain quantiser: what the fused kernel must give.
std::array<std::int16_t, 64> DctThenQuantize(const JpegQuantTable &table, const Block &block) {
    std::array<std::int32_t, 64> coefficients{};
    std::array<std::int16_t, 64> quantized{};
    Jpeg_ForwardDct(coefficients.data(), block.data());
    Jpeg_Quantize(&table, coefficients.data(), quantized.data());
    return quantized;
}

TEST_P(ForwardDctKernels, GivesThePlainCoefficients) {
    for (const Block &b : TestBlocks()) {
        alignas(32) std::array<std::int32_t, 64> expected{};
        alignas(32) std::array<std::int32_t, 64> actual{};
        Jpeg_ForwardDct(expected.data(), b.data());
        halves.forwardDct(actual.data(), b.data());
        ASSERT_EQ(actual, expected);
    }
}

// The fused kernel against DCT then quantiser, with both tables of every
// quality from 1 to 100.
TEST_P(TransformBlockKernels, MatchesDctThenQuantizeAtEveryQuality) {
    const std::vector<Block> blocks = TestBlocks();
    for (int quality = 1; quality <= 100; ++quality) {
        const auto tables = TablesAtQuality(static_cast<std::uint8_t>(quality));
        for (const JpegQuantTable &table : tables) {
            for (std::size_t n = 0; n < blocks.size(); ++n) {
                alignas(32) std::array<std::int16_t, 64> actual{};
                Transform()(&table, blocks[n].data(), actual.data());
                ASSERT_EQ(actual, DctThenQuantize(table, blocks[n]))
                    << "quality " << quality << " table " << int{table.tableId} << " block " << n;
            }
        }
    }
}

// The reciprocal division is exact for every divisor the tables can hold
// (8..2040, every value, not only multiples of 8) and every coefficient
// magnitude up to 32767 - 1020, well past what the DCT produces (see
// VectorQuantizerRange.CoefficientsStayInsideIt).
TEST_P(QuantizeKernels, ExhaustiveOverDivisorsAndCoefficients) {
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
            halves.quantize(&table, c.data(), actual.data());
            ASSERT_EQ(actual, expected) << "divisor " << d << " coefficients from " << first;
        }
    }
}

// Mixed divisors: each lane uses its own reciprocal and scale.
TEST_P(QuantizeKernels, UsesEachIndexOwnDivisor) {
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
        halves.quantize(&table, c.data(), actual.data());
        ASSERT_EQ(actual, expected);
    }
}

// The premise of the 16-bit quantiser: no block gives a coefficient beyond
// +-(32767 - 1020). The bound is proven rather than sampled. Before its
// descale, each output of one 8-point pass is a fixed linear form of the
// pass's eight inputs (the plain butterfly below, without the descales), and
// the descales are monotonic, so over a box of inputs an output is largest
// where each input sits at the end of its range that its weight favours.
// The row pass's inputs range over -128..127; column x of the column pass
// takes output x of the eight rows, each within the range the row pass
// gives for that output.
std::array<std::int64_t, 8> LinearPass(const std::array<std::int64_t, 8> &d) {
    const std::int64_t t0 = d[0] + d[7], t7 = d[0] - d[7], t1 = d[1] + d[6], t6 = d[1] - d[6];
    const std::int64_t t2 = d[2] + d[5], t5 = d[2] - d[5], t3 = d[3] + d[4], t4 = d[3] - d[4];
    const std::int64_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    const std::int64_t e1 = (t12 + t13) * 4433;
    const std::int64_t z5 = (t4 + t6 + t5 + t7) * 9633;
    const std::int64_t z1 = (t4 + t7) * -7373, z2 = (t5 + t6) * -20995;
    const std::int64_t z3 = (t4 + t6) * -16069 + z5, z4 = (t5 + t7) * -3196 + z5;
    return {t10 + t11, t7 * 12299 + z1 + z4, e1 + t13 * 6270,  t6 * 25172 + z2 + z3,
            t10 - t11, t5 * 16819 + z2 + z4, e1 - t12 * 15137, t4 * 2446 + z1 + z3};
}

std::int64_t Descale64(std::int64_t x, int n) {
    return (x + (std::int64_t{1} << (n - 1))) >> n;
}

// Output k of a pass: row pass (0 and 4 times 4, others descaled by 11) or
// column pass (0 and 4 descaled by 2, others by 15).
std::int64_t PassOutput(std::int64_t linear, int k, bool rowPass) {
    if (k == 0 || k == 4) return rowPass ? linear * 4 : Descale64(linear, 2);
    return Descale64(linear, rowPass ? 11 : 15);
}

struct Range {
    std::int64_t lo;
    std::int64_t hi;
};

// The range of output k of a pass whose inputs j lie in in[j].
Range OutputRange(const std::array<Range, 8> &in, int k, bool rowPass) {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    for (int j = 0; j < 8; ++j) {
        std::array<std::int64_t, 8> unit{};
        unit[j] = 1;
        const std::int64_t w = LinearPass(unit)[k];
        lo += w * (w > 0 ? in[j].lo : in[j].hi);
        hi += w * (w > 0 ? in[j].hi : in[j].lo);
    }
    return {PassOutput(lo, k, rowPass), PassOutput(hi, k, rowPass)};
}

TEST(VectorQuantizerRange, CoefficientsStayInsideIt) {
    // First, the linear forms are the plain DCT's: composed into a whole
    // transform they reproduce Jpeg_ForwardDct.
    for (const Block &b : TestBlocks()) {
        std::array<std::int64_t, 64> rows{};
        for (int y = 0; y < 8; ++y) {
            std::array<std::int64_t, 8> d{};
            for (int k = 0; k < 8; ++k)
                d[k] = b[8 * y + k] - 128;
            const auto o = LinearPass(d);
            for (int k = 0; k < 8; ++k)
                rows[8 * y + k] = PassOutput(o[k], k, true);
        }
        std::array<std::int32_t, 64> expected{};
        Jpeg_ForwardDct(expected.data(), b.data());
        for (int x = 0; x < 8; ++x) {
            std::array<std::int64_t, 8> d{};
            for (int k = 0; k < 8; ++k)
                d[k] = rows[8 * k + x];
            const auto o = LinearPass(d);
            for (int k = 0; k < 8; ++k)
                ASSERT_EQ(PassOutput(o[k], k, false), expected[8 * k + x]);
        }
    }

    std::array<Range, 8> samples{};
    samples.fill(Range{-128, 127});
    std::int64_t largest = 0;
    for (int x = 0; x < 8; ++x) {
        std::array<Range, 8> column{};
        column.fill(OutputRange(samples, x, true));
        for (int k = 0; k < 8; ++k) {
            const Range r = OutputRange(column, k, false);
            largest = std::max({largest, -r.lo, r.hi});
        }
    }
    EXPECT_LE(largest, 32767 - 1020);
    // DC reaches -8192 exactly (a flat block of 0), so the bound is tight
    // to within the AC coefficients' box slack.
    EXPECT_GE(largest, 8192);
}

// The samples 0 or 255 of a row that make output k of the row pass as large
// (sign +1) or as small (sign -1) as it can be: each sample at the end of
// its range that its weight in the output's linear form favours.
std::array<std::uint8_t, 8> ExtremeRow(int k, int sign) {
    std::array<std::uint8_t, 8> row{};
    for (int j = 0; j < 8; ++j) {
        std::array<std::int64_t, 8> unit{};
        unit[j] = 1;
        row[j] = LinearPass(unit)[k] * sign > 0 ? 255 : 0;
    }
    return row;
}

// The blocks at which the 16-bit lanes come closest to overflowing. Every
// value the column pass keeps, for column x, is a signed sum of row-pass
// outputs x of some rows, and the rows are independent, so such a sum is
// largest where each row maximises or minimises output x, as the sum's sign
// for that row asks. For every x, all 256 choices of maximising or
// minimising row give every such extreme, of every sum of any rows,
// including those of the coefficients themselves.
std::vector<Block> ExtremeBlocks() {
    std::vector<Block> blocks;
    for (int k = 0; k < 8; ++k) {
        for (int signs = 0; signs < 256; ++signs) {
            Block b{};
            for (int y = 0; y < 8; ++y) {
                const auto row = ExtremeRow(k, (signs >> y & 1) != 0 ? -1 : 1);
                for (int x = 0; x < 8; ++x)
                    b[8 * y + x] = row[x];
            }
            blocks.push_back(b);
        }
    }
    return blocks;
}

TEST_P(ForwardDctKernels, GivesThePlainCoefficientsAtTheExtremes) {
    const std::vector<Block> blocks = ExtremeBlocks();
    std::array<std::int32_t, 64> largest{};
    std::array<std::int32_t, 64> smallest{};
    for (const Block &b : blocks) {
        alignas(32) std::array<std::int32_t, 64> expected{};
        alignas(32) std::array<std::int32_t, 64> actual{};
        Jpeg_ForwardDct(expected.data(), b.data());
        halves.forwardDct(actual.data(), b.data());
        ASSERT_EQ(actual, expected);
        for (int i = 0; i < 64; ++i) {
            largest[i] = std::max(largest[i], expected[i]);
            smallest[i] = std::min(smallest[i], expected[i]);
        }
    }
    // The set does reach every coefficient's extremes: the largest and
    // smallest value of the bound above (which the column pass attains when
    // every row sits at its own extreme).
    std::array<Range, 8> samples{};
    samples.fill(Range{-128, 127});
    for (int x = 0; x < 8; ++x) {
        std::array<Range, 8> column{};
        column.fill(OutputRange(samples, x, true));
        for (int v = 0; v < 8; ++v) {
            const Range r = OutputRange(column, v, false);
            EXPECT_EQ(largest[8 * v + x], r.hi) << "coefficient " << 8 * v + x;
            EXPECT_EQ(smallest[8 * v + x], r.lo) << "coefficient " << 8 * v + x;
        }
    }
    // The flat block of 0 is among them: column 0's sum of eight rows is
    // -32768 there, the one 16-bit sum that reaches the end of the range.
    EXPECT_EQ(smallest[0], -8192);
}

// The same extremes through the whole transform, and random blocks: uniform
// bytes, and rows near the extreme patterns with a few samples moved off
// 0 and 255.
TEST_P(TransformBlockKernels, MatchesDctThenQuantizeAtTheExtremesAndOnRandomBlocks) {
    std::vector<Block> blocks = ExtremeBlocks();
    std::mt19937 rng(31337);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> small(0, 7);
    for (int n = 0; n < 40000; ++n) {
        Block b{};
        if (n % 2 == 0) {
            for (auto &s : b)
                s = static_cast<std::uint8_t>(byte(rng));
        } else {
            for (int y = 0; y < 8; ++y) {
                const auto row = ExtremeRow(small(rng), small(rng) < 4 ? 1 : -1);
                for (int x = 0; x < 8; ++x) {
                    const int off = small(rng) == 0 ? small(rng) : 0;
                    b[8 * y + x] = static_cast<std::uint8_t>(row[x] == 255 ? 255 - off : off);
                }
            }
        }
        blocks.push_back(b);
    }
    for (const std::uint8_t quality : {std::uint8_t{50}, std::uint8_t{100}}) {
        const auto tables = TablesAtQuality(quality);
        for (std::size_t n = 0; n < blocks.size(); ++n) {
            const JpegQuantTable &table = tables[n % 2];
            alignas(32) std::array<std::int16_t, 64> actual{};
            Transform()(&table, blocks[n].data(), actual.data());
            ASSERT_EQ(actual, DctThenQuantize(table, blocks[n]))
                << "quality " << int{quality} << " block " << n;
        }
    }
}

// The pair transform against DCT then quantiser on each of its two blocks,
// with every combination of the two tables (a pair may straddle luma and
// chroma): the extremes and the shared blocks, each block once in either
// place of a pair, so that a mix-up of the halves or of the tables shows.
TEST_P(TransformPairKernels, MatchesDctThenQuantizeOnBothBlocksWithEitherTable) {
    std::vector<Block> blocks = ExtremeBlocks();
    const std::vector<Block> shared = TestBlocks();
    blocks.insert(blocks.end(), shared.begin(), shared.end());
    const JpegTransformPairFn pair = kJpegLevelKernels[GetParam()]->transformPair;
    ASSERT_NE(pair, nullptr);
    for (const std::uint8_t quality : {std::uint8_t{1}, std::uint8_t{50}, std::uint8_t{100}}) {
        const auto tables = TablesAtQuality(quality);
        for (std::size_t n = 0; n + 1 < blocks.size(); ++n) {
            // The two blocks apart, as the scan hands over blocks of two MCUs.
            const Block first = blocks[n];
            const Block second = blocks[n + 1];
            const JpegQuantTable *const of[2] = {&tables[n % 2], &tables[n / 2 % 2]};
            alignas(32) std::array<std::int16_t, 128> actual{};
            pair(of, first.data(), second.data(), actual.data());
            for (int k = 0; k < 2; ++k) {
                std::array<std::int16_t, 64> half{};
                std::copy(actual.begin() + 64 * k, actual.begin() + 64 * k + 64, half.begin());
                ASSERT_EQ(half, DctThenQuantize(*of[k], blocks[n + k]))
                    << "quality " << int{quality} << " pair " << n << " block " << k;
            }
        }
    }
}

}  // namespace
