// The vector block coders against the plain Jpeg_EncodeBlock: two rigs get
// the same tables, the same starting stream and the same blocks, one coded by
// the plain function and one by the variant; after every call the return
// value, the whole buffer (guard bytes included), position, size, bitAccum,
// bitCount and every predictor must agree. The plain coder is itself checked
// bit by bit against a reference in block_coder_test.cpp.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "entropy/block_coder.h"
#include "entropy/block_coder_avx2.h"
#include "entropy/block_coder_neon.h"
#include "entropy_rig.h"
#include "support/host_cpu.h"
#include "transform/zigzag.h"

namespace {

using entropy_test::CoderRig;
using Block = std::array<std::int16_t, 64>;

struct Variant {
    const char *name;
    JpegCodeBlockFn code;
    bool supported;
};

std::vector<Variant> Variants() {
    std::vector<Variant> v;
#if JPEG_X86_KERNELS
    __builtin_cpu_init();
    v.push_back({"avx2", Jpeg_EncodeBlockAvx2,
                 __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                     __builtin_cpu_supports("bmi2") && rjtest::HostHasLzcnt()});
#endif
#if JPEG_NEON_KERNELS
    v.push_back({"neon", Jpeg_EncodeBlockNeon, true});  // every AArch64 CPU
#endif
    return v;
}

// Set-up applied to both rigs alike: stream kind and capacity, pending bits,
// table holes.
using RigSetup = std::function<void(CoderRig &)>;

class Pair {
  public:
    Pair(const RigSetup &setup, JpegCodeBlockFn variant) : variant_(variant) {
        setup(plain_);
        setup(fast_);
    }

    // Codes block as component c in both rigs and compares everything.
    // Returns the plain coder's result.
    std::uint32_t Code(int c, const Block &block, const std::string &what) {
        const std::uint32_t expected =
            Jpeg_EncodeBlock(&plain_.enc, &plain_.enc.components[c], block.data());
        const std::uint32_t actual = variant_(&fast_.enc, &fast_.enc.components[c], block.data());
        SCOPED_TRACE(what);
        EXPECT_EQ(actual, expected);
        EXPECT_EQ(fast_.out.position, plain_.out.position);
        EXPECT_EQ(fast_.out.size, plain_.out.size);
        EXPECT_EQ(fast_.out.bitAccum, plain_.out.bitAccum);
        EXPECT_EQ(fast_.out.bitCount, plain_.out.bitCount);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(fast_.enc.components[i].lastDc, plain_.enc.components[i].lastDc);
        }
        EXPECT_TRUE(fast_.buffer == plain_.buffer) << "buffers differ";
        return expected;
    }

  private:
    CoderRig plain_;
    CoderRig fast_;
    JpegCodeBlockFn variant_;
};

std::int16_t RandomValue(std::mt19937 &rng, std::uint32_t maxCategory) {
    const std::uint32_t c = 1 + rng() % maxCategory;
    const std::uint32_t low = 1U << (c - 1);
    const auto v = static_cast<std::int32_t>(low + rng() % low);
    return static_cast<std::int16_t>((rng() & 1U) != 0 ? -v : v);
}

// Densities from empty to full, magnitudes up to maxCategory, sometimes the
// last coefficient set, sometimes a lone coefficient after a long run.
Block RandomBlock(std::mt19937 &rng, std::uint32_t maxCategory) {
    static constexpr std::uint32_t kDensityPercent[] = {0, 2, 10, 30, 60, 95, 100};
    const std::uint32_t density = kDensityPercent[rng() % 7];
    Block b{};
    b[0] = RandomValue(rng, maxCategory > 11 ? 11 : maxCategory);
    for (int k = 1; k < 64; ++k) {
        if (rng() % 100 < density) b[JpegZigzag[k]] = RandomValue(rng, maxCategory);
    }
    if (rng() % 4 == 0) b[63] = RandomValue(rng, maxCategory);
    if (rng() % 6 == 0) b[JpegZigzag[17 + rng() % 47]] = RandomValue(rng, maxCategory);
    return b;
}

void PendingBits(CoderRig &rig, std::uint32_t count, std::uint32_t pattern) {
    rig.SetPending(pattern & ~(0xFFU >> count) & 0xFFU, count);
}

TEST(BlockCoderVariants, LongRunsOfBlocksAgreeInBothModes) {
    for (const Variant &v : Variants()) {
        if (!v.supported) GTEST_SKIP() << v.name << " not supported on this CPU";
        for (const bool measure : {false, true}) {
            for (std::uint32_t count = 0; count < 8; ++count) {
                const RigSetup setup = [&](CoderRig &rig) {
                    if (measure) {
                        rig.Measure();
                    } else {
                        rig.Encode(1U << 20);
                    }
                    PendingBits(rig, count, 0xB6U);
                };
                Pair pair(setup, v.code);
                std::mt19937 rng(count * 7 + (measure ? 100 : 0));
                for (int i = 0; i < 400; ++i) {
                    const Block b = RandomBlock(rng, 10);
                    ASSERT_EQ(
                        pair.Code(i % 3, b, std::string(v.name) + " block " + std::to_string(i)),
                        1U);
                    if (::testing::Test::HasFailure()) return;
                }
            }
        }
    }
}

// Every 0xFF must be stuffed: blocks whose codes are all ones (the longest
// codes of the standard tables are mostly ones) and pending 1-bits.
TEST(BlockCoderVariants, StuffingHeavyBlocksAgree) {
    for (const Variant &v : Variants()) {
        if (!v.supported) GTEST_SKIP() << v.name << " not supported on this CPU";
        Pair pair(
            [](CoderRig &rig) {
                rig.Encode(1U << 16);
                PendingBits(rig, 7, 0xFE);
            },
            v.code);
        Block b{};
        for (int k = 0; k < 64; ++k)
            b[k] = static_cast<std::int16_t>(k % 2 == 0 ? -1023 : 1023);
        for (int i = 0; i < 20; ++i)
            pair.Code(i % 3, b, "all 1023, block " + std::to_string(i));
        for (int k = 0; k < 64; ++k)
            b[k] = static_cast<std::int16_t>(k % 3 == 0 ? 0 : -511);
        for (int i = 0; i < 20; ++i)
            pair.Code(i % 3, b, "511s, block " + std::to_string(i));
    }
}

// A buffer that runs out at every possible byte of a short sequence of
// blocks: in the DC part, in the AC part, exactly at the end.
TEST(BlockCoderVariants, RunningOutOfRoomAgreesAtEveryCapacity) {
    for (const Variant &v : Variants()) {
        if (!v.supported) GTEST_SKIP() << v.name << " not supported on this CPU";
        std::mt19937 rng(5);
        std::vector<Block> blocks(6);
        for (Block &b : blocks)
            b = RandomBlock(rng, 10);
        for (std::uint32_t capacity = 0; capacity < 400; ++capacity) {
            Pair pair([capacity](CoderRig &rig) { rig.Encode(capacity); }, v.code);
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                const std::string what =
                    "capacity " + std::to_string(capacity) + " block " + std::to_string(i);
                if (pair.Code(static_cast<int>(i % 3), blocks[i], what) == 0) break;
            }
        }
    }
}

// Measure mode at the end of the 32-bit range: the count that would pass
// JPEG_STREAM_LIMIT fails in the DC part or in the AC part alike.
TEST(BlockCoderVariants, MeasureLimitAgrees) {
    for (const Variant &v : Variants()) {
        if (!v.supported) GTEST_SKIP() << v.name << " not supported on this CPU";
        std::mt19937 rng(9);
        const Block b = RandomBlock(rng, 10);
        for (std::uint32_t below = 0; below < 80; ++below) {
            Pair pair(
                [below](CoderRig &rig) {
                    rig.Measure();
                    rig.out.position = JPEG_STREAM_LIMIT - below;
                    rig.out.size = JPEG_STREAM_LIMIT - below;
                },
                v.code);
            for (int i = 0; i < 3; ++i) {
                if (pair.Code(i, b, "below " + std::to_string(below)) == 0) break;
            }
        }
    }
}

// Values and streams the pipeline never produces, refused the same way: a
// coefficient of -32768 (size 16), DC differences beyond category 15,
// categories 11..15 that the standard AC tables do not define, symbols
// removed from the tables (EOB, ZRL, a run/size), a pending count above 7,
// junk above the pending byte.
TEST(BlockCoderVariants, RefusalsAndOddStreamsAgree) {
    for (const Variant &v : Variants()) {
        if (!v.supported) GTEST_SKIP() << v.name << " not supported on this CPU";
        struct Odd {
            const char *name;
            RigSetup setup;
        };
        const std::vector<Odd> odds = {
            {"plain", [](CoderRig &) {}},
            {"no EOB", [](CoderRig &rig) { rig.tables[1].codeSize[0x00] = 0; }},
            {"no ZRL", [](CoderRig &rig) { rig.tables[3].codeSize[0xF0] = 0; }},
            {"no 0x21", [](CoderRig &rig) { rig.tables[1].codeSize[0x21] = 0; }},
            {"no DC 3", [](CoderRig &rig) { rig.tables[2].codeSize[3] = 0; }},
            {"code of 17 bits", [](CoderRig &rig) { rig.tables[1].codeSize[0x01] = 17; }},
            {"count 8", [](CoderRig &rig) { rig.SetPending(0, 8); }},
            {"count 0x105", [](CoderRig &rig) { rig.SetPending(0x80, 0x105); }},
            {"junk above the byte", [](CoderRig &rig) { rig.SetPending(0x7FFFFFC0, 3); }},
        };
        for (const Odd &odd : odds) {
            for (const bool measure : {false, true}) {
                Pair pair(
                    [&](CoderRig &rig) {
                        if (measure) {
                            rig.Measure();
                        } else {
                            rig.Encode(1U << 16);
                        }
                        odd.setup(rig);
                    },
                    v.code);
                std::mt19937 rng(21);
                for (int i = 0; i < 300; ++i) {
                    Block b = RandomBlock(rng, i % 5 == 0 ? 15 : 10);
                    if (i % 17 == 0) b[JpegZigzag[1 + rng() % 63]] = -32768;
                    if (i % 23 == 0) b[0] = static_cast<std::int16_t>(i % 2 == 0 ? 32767 : -32768);
                    pair.Code(i % 3, b,
                              std::string(odd.name) + (measure ? " measure" : " encode") +
                                  " block " + std::to_string(i));
                    if (::testing::Test::HasFailure()) return;
                }
            }
        }
    }
}

// The write paths of a vector coder switch on the room left: blocks stored
// straight into the output while there is room for the largest block, then
// gathered and copied near the end, then a block that does not fit. A long
// run of dense blocks into a buffer of a few kilobytes crosses all three at
// every alignment of the room left.
TEST(BlockCoderVariants, BlocksAgreeAcrossTheEndOfTheBuffer) {
    for (const Variant &v : Variants()) {
        if (!v.supported) GTEST_SKIP() << v.name << " not supported on this CPU";
        for (std::uint32_t capacity = 1500; capacity < 1600; capacity += 7) {
            Pair pair([capacity](CoderRig &rig) { rig.Encode(capacity); }, v.code);
            std::mt19937 rng(capacity);
            for (int i = 0; i < 200; ++i) {
                const Block b = RandomBlock(rng, 10);
                const std::string what =
                    "capacity " + std::to_string(capacity) + " block " + std::to_string(i);
                if (pair.Code(i % 3, b, what) == 0) break;
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

// A block refused late, after many of its bytes were produced (large
// coefficients first, the symbol without a code last), must leave the
// output bytes after the DC part as they were, in both modes and with the
// guard bytes of the buffer intact.
TEST(BlockCoderVariants, LateRefusalLeavesTheOutputAsItWas) {
    for (const Variant &v : Variants()) {
        if (!v.supported) GTEST_SKIP() << v.name << " not supported on this CPU";
        for (const bool measure : {false, true}) {
            Pair pair(
                [measure](CoderRig &rig) {
                    if (measure) {
                        rig.Measure();
                    } else {
                        rig.Encode(1U << 12);
                    }
                    rig.tables[1].codeSize[0x21] = 0;  // run 2, size 1
                    PendingBits(rig, 5, 0xA8);
                },
                v.code);
            Block b{};
            for (int k = 1; k < 60; ++k)
                b[JpegZigzag[k]] = static_cast<std::int16_t>(k % 2 == 0 ? 700 : -900);
            ASSERT_EQ(pair.Code(0, b, "coded block"), 1U);
            b[JpegZigzag[62]] = 1;  // after a run of 2 (positions 60, 61)
            EXPECT_EQ(pair.Code(0, b, "refused after many words"), 0U);
            EXPECT_EQ(pair.Code(1, b, "chroma table still complete"), 1U);
        }
    }
}

// Bits the coder must take as they are: a pending byte with stray bits below
// its count (ORed with what follows, as the plain coder does), and codes
// with bits above their length (dropped). Neither comes out of the encoder;
// the results must still be the plain coder's.
TEST(BlockCoderVariants, StrayBitsAreTreatedAsThePlainCoderTreatsThem) {
    for (const Variant &v : Variants()) {
        if (!v.supported) GTEST_SKIP() << v.name << " not supported on this CPU";
        for (const bool measure : {false, true}) {
            for (std::uint32_t count = 0; count < 8; ++count) {
                Pair pair(
                    [measure, count](CoderRig &rig) {
                        if (measure) {
                            rig.Measure();
                        } else {
                            rig.Encode(1U << 16);
                        }
                        rig.SetPending(0x5B, count);
                        for (int s = 0; s < 256; ++s) {
                            rig.tables[1].code[s] = static_cast<std::uint16_t>(
                                rig.tables[1].code[s] | (0xFFFFU << rig.tables[1].codeSize[s]));
                        }
                    },
                    v.code);
                std::mt19937 rng(40 + count);
                for (int i = 0; i < 50; ++i) {
                    const Block b = RandomBlock(rng, 10);
                    pair.Code(i % 3, b,
                              "count " + std::to_string(count) + " block " + std::to_string(i));
                    if (::testing::Test::HasFailure()) return;
                }
            }
        }
    }
}

}  // namespace
