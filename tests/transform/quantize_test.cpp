#include "transform/quantize.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "transform/quant_tables.h"

namespace {

JpegQuantTable UniformTable(std::uint16_t divisor) {
    JpegQuantTable t{};
    for (auto &d : t.divisors)
        d = divisor;
    Jpeg_PrepareQuantTable(&t);
    return t;
}

std::int16_t QuantizeOne(std::int32_t coefficient, std::uint16_t divisor) {
    const JpegQuantTable table = UniformTable(divisor);
    std::array<std::int32_t, 64> c{};
    c.fill(coefficient);
    std::array<std::int16_t, 64> q{};
    Jpeg_Quantize(&table, c.data(), q.data());
    for (int i = 1; i < 64; ++i)
        EXPECT_EQ(q[i], q[0]);
    return q[0];
}

struct RoundingCase {
    std::int32_t coefficient;
    std::uint16_t divisor;
    std::int16_t expected;
};

// Halves round away from zero for both signs; just below a half rounds
// towards zero.
TEST(Quantize, RoundsHalfAwayFromZero) {
    const RoundingCase cases[] = {
        {0, 128, 0},     {63, 128, 0},    {-63, 128, 0},     {64, 128, 1},    {-64, 128, -1},
        {191, 128, 1},   {192, 128, 2},   {-192, 128, -2},   {8128, 128, 64}, {-8192, 128, -64},
        {3, 8, 0},       {4, 8, 1},       {-4, 8, -1},       {-3, 8, 0},      {11, 8, 1},
        {12, 8, 2},      {-12, 8, -2},    {1019, 2040, 0},   {1020, 2040, 1}, {-1020, 2040, -1},
        {3059, 2040, 1}, {3060, 2040, 2}, {-3060, 2040, -2},
    };
    for (const RoundingCase &c : cases) {
        EXPECT_EQ(QuantizeOne(c.coefficient, c.divisor), c.expected)
            << c.coefficient << " / " << c.divisor;
    }
}

// Each coefficient uses the divisor at its own index.
TEST(Quantize, UsesDivisorOfSameIndex) {
    JpegQuantTable table{};
    std::array<std::int32_t, 64> c{};
    for (int i = 0; i < 64; ++i) {
        table.divisors[i] = static_cast<std::uint16_t>(8 * (i + 1));
        c[i] = (i % 2 == 0 ? 1 : -1) * 3 * 8 * (i + 1);
    }
    Jpeg_PrepareQuantTable(&table);
    std::array<std::int16_t, 64> q{};
    Jpeg_Quantize(&table, c.data(), q.data());
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(q[i], i % 2 == 0 ? 3 : -3) << "index " << i;
}

// Every divisor a table can hold (8 x 1 .. 8 x 255) against every coefficient
// the transform can produce and more (|a| <= 2^15), compared with rounding
// of the exact quotient. The quotient of two such integers is at least
// 1 / (2 x 2040) away from any half it does not equal, far beyond double
// precision error, so std::round decides every case correctly.
TEST(Quantize, MatchesExactRoundingForEveryDivisor) {
    constexpr std::int32_t kLimit = 1 << 15;
    for (std::uint16_t divisor = 8; divisor <= 2040; divisor += 8) {
        const JpegQuantTable table = UniformTable(divisor);
        std::array<std::int32_t, 64> c{};
        std::array<std::int16_t, 64> q{};
        for (std::int32_t start = -kLimit; start <= kLimit; start += 64) {
            for (int i = 0; i < 64; ++i)
                c[i] = start + i;
            Jpeg_Quantize(&table, c.data(), q.data());
            for (int i = 0; i < 64; ++i) {
                const auto expected = static_cast<std::int32_t>(
                    std::round(static_cast<double>(c[i]) / static_cast<double>(divisor)));
                if (q[i] != expected) {
                    FAIL() << c[i] << " / " << divisor << " gave " << q[i] << ", expected "
                           << expected;
                }
            }
        }
    }
}

// Results that do not fit in 16 bits keep their low 16 bits (two's
// complement). The transform never produces them; the rule still fixes what
// is stored.
TEST(Quantize, StoresLow16Bits) {
    EXPECT_EQ(QuantizeOne(8 * 40000, 8), static_cast<std::int16_t>(40000 - 65536));
    EXPECT_EQ(QuantizeOne(-8 * 40000, 8), static_cast<std::int16_t>(65536 - 40000));
    EXPECT_EQ(QuantizeOne(8 * 65536, 8), 0);
}

}  // namespace
