// MCU packers: block order, plane-to-block mapping and truncated chroma means.
#include "input/pack_mcu.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>

#include "core/mcu_buffer.h"
#include "tests/input/mcu_reference.h"

namespace {

using Plane = std::array<std::uint8_t, 256>;
using rj_test::kUntouched;

// Checks the three packers in two ways: random planes against ReferencePack for every layout, and
// hand-built planes whose block contents are known beforehand. Each test goes through Pack, which
// fills the buffer with kUntouched before calling the packer, so a stray write into an unused
// block can be seen. Chroma planes come in at full luma resolution, because the packers do the
// averaging themselves.
struct Layout {
    const char *name;
    void (*pack)(JpegMcuBuffer *, const std::uint8_t *, const std::uint8_t *, const std::uint8_t *);
    int width;   // MCU width = plane pitch
    int height;  // MCU height
};

// GoogleTest finds this by argument-dependent lookup; without it, a parameter would be printed as
// raw bytes, pointers included.
void PrintTo(const Layout &l, std::ostream *os) {
    *os << l.name;
}

const Layout kH2V2{"H2V2", Jpeg_PackMcuH2V2, 16, 16};
const Layout kH2V1{"H2V1", Jpeg_PackMcuH2V1, 16, 8};
const Layout kH1V1{"H1V1", Jpeg_PackMcuH1V1, 8, 8};

// A Plane has room for the largest MCU, 16 x 16; H2V1 uses its first 128 bytes and H1V1 its first
// 64.
JpegMcuBuffer Pack(const Layout &layout, const Plane &y, const Plane &cb, const Plane &cr) {
    JpegMcuBuffer mcu;
    std::memset(&mcu, kUntouched, sizeof mcu);
    layout.pack(&mcu, y.data(), cb.data(), cr.data());
    return mcu;
}

// The assertion returns from this helper only, so a bad block is reported once and the caller
// still checks its other blocks.
void ExpectBlockFilled(const JpegMcuBuffer &mcu, int block, std::uint8_t value) {
    for (int s = 0; s < 64; ++s) {
        ASSERT_EQ(mcu.blocks[block][s], value) << "block " << block << " sample " << s;
    }
}

class PackMcuTest : public ::testing::TestWithParam<Layout> {};

TEST_P(PackMcuTest, RandomPlanesMatchTheDefinition) {
    const Layout &layout = GetParam();
    std::mt19937 rng(12345);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible planes
    for (int round = 0; round < 20; ++round) {
        Plane y{}, cb{}, cr{};
        // Samples past the MCU's area stay zero.
        for (int s = 0; s < layout.width * layout.height; ++s) {
            y[s] = static_cast<std::uint8_t>(rng());
            cb[s] = static_cast<std::uint8_t>(rng());
            cr[s] = static_cast<std::uint8_t>(rng());
        }
        // Extremes, where a rounding or overflow slip would show.
        if (round == 0) {
            // Four samples of 255 sum to 1020, which no longer fits a byte, yet the mean must come
            // out as 255.
            y.fill(255);
            cb.fill(255);
            cr.fill(255);
        }
        const JpegMcuBuffer expected =
            rj_test::ReferencePack(layout.width, layout.height, y.data(), cb.data(), cr.data());
        // The whole buffer is compared, so filler in unused blocks counts too.
        EXPECT_EQ(rj_test::FirstDifference(expected, Pack(layout, y, cb, cr)), "");
    }
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, PackMcuTest, ::testing::Values(kH2V2, kH2V1, kH1V1),
                         [](const auto &paramInfo) { return std::string(paramInfo.param.name); });

TEST(PackMcuH2V2, QuartersOfTheLumaPlaneGoToBlocksZeroToThreeInRasterOrder) {
    Plane y{}, cb{}, cr{};
    for (int m = 0; m < 16; ++m) {
        for (int n = 0; n < 16; ++n) {
            // Each 8 x 8 quarter gets its own value: (0, 8) gives 20 and (8, 0) gives 30, so
            // swapping rows and columns would exchange blocks 1 and 2.
            y[m * 16 + n] = static_cast<std::uint8_t>(10 + 10 * (n / 8) + 20 * (m / 8));
        }
    }
    cb.fill(50);
    cr.fill(60);
    const JpegMcuBuffer mcu = Pack(kH2V2, y, cb, cr);
    ExpectBlockFilled(mcu, 0, 10);
    ExpectBlockFilled(mcu, 1, 20);
    ExpectBlockFilled(mcu, 2, 30);
    ExpectBlockFilled(mcu, 3, 40);
    ExpectBlockFilled(mcu, 4, 50);
    ExpectBlockFilled(mcu, 5, 60);
}

TEST(PackMcuH2V1, HalvesOfTheLumaPlaneThenCbThenCr) {
    Plane y{}, cb{}, cr{};
    for (int m = 0; m < 8; ++m) {
        for (int n = 0; n < 16; ++n)
            y[m * 16 + n] = n < 8 ? 10 : 20;
    }
    cb.fill(50);
    cr.fill(60);
    const JpegMcuBuffer mcu = Pack(kH2V1, y, cb, cr);
    ExpectBlockFilled(mcu, 0, 10);
    ExpectBlockFilled(mcu, 1, 20);
    ExpectBlockFilled(mcu, 2, 50);
    ExpectBlockFilled(mcu, 3, 60);
    // This layout ends after two luma and two chroma blocks.
    ExpectBlockFilled(mcu, 4, kUntouched);
    ExpectBlockFilled(mcu, 5, kUntouched);
}

TEST(PackMcuH2V2, SquareMeansAreTruncated) {
    struct Case {
        std::uint8_t topLeft, topRight, bottomLeft, bottomRight, mean;
    };
    // The sums sit where rounding would differ: 1 + 2 + 2 + 2 = 7 gives 1, not 2, and 3 + 3 + 3 +
    // 2 = 11 gives 2, not 3.
    const Case cases[] = {{1, 2, 2, 2, 1}, {0, 0, 0, 3, 0}, {255, 255, 255, 255, 255},
                          {2, 2, 2, 1, 1}, {3, 3, 3, 2, 2}, {255, 255, 255, 254, 254}};
    for (const Case &c : cases) {
        Plane y{}, chroma{};
        for (int m = 0; m < 16; ++m) {
            for (int n = 0; n < 16; ++n) {
                // Row and column parity pick the corner, so all 64 squares are alike and one mean
                // fills the whole chroma block.
                const bool right = n % 2 == 1;
                const bool bottom = m % 2 == 1;
                chroma[m * 16 + n] = bottom ? (right ? c.bottomRight : c.bottomLeft)
                                            : (right ? c.topRight : c.topLeft);
            }
        }
        SCOPED_TRACE(::testing::Message() << int(c.topLeft) << "," << int(c.topRight) << ","
                                          << int(c.bottomLeft) << "," << int(c.bottomRight));
        const JpegMcuBuffer mcu = Pack(kH2V2, y, chroma, chroma);
        ExpectBlockFilled(mcu, 4, c.mean);
        ExpectBlockFilled(mcu, 5, c.mean);
    }
}

TEST(PackMcuH2V1, PairMeansAreTruncated) {
    struct Case {
        std::uint8_t left, right, mean;
    };
    // 254 + 255 = 509 halves to 254, where rounding up would give 255; 0, 1 and 1, 0 put the odd
    // sample on either side.
    const Case cases[] = {{254, 255, 254}, {0, 1, 0}, {255, 255, 255}, {1, 0, 0}, {100, 103, 101}};
    for (const Case &c : cases) {
        Plane y{}, chroma{};
        // The pitch of 16 is even, so the parity of s is also the column's parity and every pair
        // starts with the left value.
        for (int s = 0; s < 128; ++s)
            chroma[s] = s % 2 == 0 ? c.left : c.right;
        SCOPED_TRACE(::testing::Message() << int(c.left) << "," << int(c.right));
        const JpegMcuBuffer mcu = Pack(kH2V1, y, chroma, chroma);
        ExpectBlockFilled(mcu, 2, c.mean);
        ExpectBlockFilled(mcu, 3, c.mean);
    }
}

TEST(PackMcuH1V1, PlanesAreCopiedByteForByteIntoBlocksZeroToTwo) {
    Plane y{}, cb{}, cr{};
    for (int s = 0; s < 64; ++s) {
        // The planes hold 0 to 63, 100 to 163 and 255 down to 192. No value occurs twice, so a
        // swapped plane or a misplaced sample cannot go unnoticed.
        y[s] = static_cast<std::uint8_t>(s);
        cb[s] = static_cast<std::uint8_t>(100 + s);
        cr[s] = static_cast<std::uint8_t>(255 - s);
    }
    const JpegMcuBuffer mcu = Pack(kH1V1, y, cb, cr);
    EXPECT_EQ(0, std::memcmp(mcu.blocks[0], y.data(), 64));
    EXPECT_EQ(0, std::memcmp(mcu.blocks[1], cb.data(), 64));
    EXPECT_EQ(0, std::memcmp(mcu.blocks[2], cr.data(), 64));
    for (int b = 3; b < JPEG_MAX_BLOCKS_PER_MCU; ++b)
        ExpectBlockFilled(mcu, b, kUntouched);
}

}  // namespace
