// Every level's MCU coders, as the kernel tables hold them (plain, and each
// vector level this CPU runs), each in its measure and write form, against
// Jpeg_EncodeBlock, which settles DC and AC one after the other: two rigs
// get the same tables, the same starting stream and the same blocks, one
// coded by Jpeg_EncodeBlock block by block and one by the level's coder for
// the rig's mode (one-block MCUs, then whole MCUs of every layout); after
// every call the return value, the whole buffer (guard bytes included),
// position, size, bitAccum, bitCount and every predictor must agree.
// Jpeg_EncodeBlock is itself checked bit by bit against a reference in
// tests/entropy/block_coder_test.cpp.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/zigzag.h"
#include "encoder/kernel_tables.h"
#include "entropy/block_coder.h"
#include "entropy/entropy_rig.h"
#include "entropy/huffman_tables.h"
#include "support/cpu_levels.h"

namespace {

using entropy_test::CoderRig;
using Block = std::array<std::int16_t, 64>;

struct Variant {
    std::string name;
    JpegCodeMcuFn count;
    JpegCodeMcuFn write;
    bool supported;
};

// The coders of every level from the kernel tables, slot [0] counting and
// [1] writing, so that a table entry in the wrong slot or a level added
// later is checked too.
std::vector<Variant> Variants() {
    std::vector<Variant> v;
    for (const JpegCpuLevel level : rjtest::AllCpuLevels()) {
        const JpegLevelKernels &k = *kJpegLevelKernels[level];
        v.push_back({rjtest::CpuLevelName(level), k.codeMcu[0], k.codeMcu[1],
                     rjtest::HostRunsLevel(level)});
    }
    return v;
}

// Set-up applied to both rigs alike: stream kind and capacity, pending bits,
// table holes.
using RigSetup = std::function<void(CoderRig &)>;

class Pair {
  public:
    Pair(const RigSetup &setup, const Variant &variant) {
        setup(plain_);
        setup(fast_);
        // The fast coders take their one-pass path only with the standard
        // tables themselves (they hand blocks with any other tables to the
        // exact coder), so unspoiled copies are swapped for the originals.
        UseStandardTablesIfUnspoiled(&plain_);
        UseStandardTablesIfUnspoiled(&fast_);
        mcu_ = (fast_.enc.flags & JPEG_FLAG_WRITE) != 0 ? variant.write : variant.count;
    }

    // Codes the blocks of one MCU (block b of component componentOf[b]):
    // one by one with Jpeg_EncodeBlock, stopping at the first failure, in
    // the plain rig, and with one call of the variant's MCU coder in the
    // other, then compares everything. Returns the plain result.
    std::uint32_t CodeMcu(const std::vector<Block> &blocks,
                          const std::vector<std::uint8_t> &componentOf, const std::string &what) {
        std::uint32_t expected = 1;
        std::vector<std::int16_t> packed;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            packed.insert(packed.end(), blocks[b].begin(), blocks[b].end());
            if (expected != 0U) {
                expected = Jpeg_EncodeBlock(&plain_.enc, &plain_.enc.components[componentOf[b]],
                                            blocks[b].data());
            }
        }
        const std::uint32_t actual = mcu_(&fast_.enc, packed.data(), componentOf.data(),
                                          static_cast<std::uint32_t>(blocks.size()));
        SCOPED_TRACE(what);
        EXPECT_EQ(actual, expected);
        Compare();
        return expected;
    }

    // Codes block as component c in both rigs and compares everything.
    // Returns the plain coder's result.
    std::uint32_t Code(int c, const Block &block, const std::string &what) {
        const std::uint32_t expected =
            Jpeg_EncodeBlock(&plain_.enc, &plain_.enc.components[c], block.data());
        // A one-block MCU of component c.
        const auto component = static_cast<std::uint8_t>(c);
        const std::uint32_t actual = mcu_(&fast_.enc, block.data(), &component, 1);
        SCOPED_TRACE(what);
        EXPECT_EQ(actual, expected);
        Compare();
        return expected;
    }

  private:
    static void UseStandardTablesIfUnspoiled(CoderRig *rig) {
        for (int j = 0; j < 4; ++j) {
            const JpegHuffTable &a = rig->tables[j];
            const JpegHuffTable &b = kJpegStandardHuffTables[j];
            if (std::memcmp(a.codeSize, b.codeSize, sizeof a.codeSize) != 0 ||
                std::memcmp(a.code, b.code, sizeof a.code) != 0)
                return;
        }
        for (std::uint32_t c = 0; c < rig->enc.componentCount; ++c) {
            const std::uint32_t first = c == 0 ? 0 : 2;
            rig->enc.components[c].dcTable = &kJpegStandardHuffTables[first];
            rig->enc.components[c].acTable = &kJpegStandardHuffTables[first + 1];
        }
    }

    void Compare() {
        EXPECT_EQ(fast_.out.position, plain_.out.position);
        EXPECT_EQ(fast_.out.size, plain_.out.size);
        EXPECT_EQ(fast_.out.bitAccum, plain_.out.bitAccum);
        EXPECT_EQ(fast_.out.bitCount, plain_.out.bitCount);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(fast_.enc.components[i].lastDc, plain_.enc.components[i].lastDc);
        }
        EXPECT_TRUE(fast_.buffer == plain_.buffer) << "buffers differ";
    }

    CoderRig plain_;
    CoderRig fast_;
    JpegCodeMcuFn mcu_ = nullptr;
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
        if (rng() % 100 < density) b[kJpegZigzag[k]] = RandomValue(rng, maxCategory);
    }
    if (rng() % 4 == 0) b[63] = RandomValue(rng, maxCategory);
    if (rng() % 6 == 0) b[kJpegZigzag[17 + rng() % 47]] = RandomValue(rng, maxCategory);
    return b;
}

void PendingBits(CoderRig &rig, std::uint32_t count, std::uint32_t pattern) {
    rig.SetPending(pattern & ~(0xFFU >> count) & 0xFFU, count);
}

// The two modes every coder runs in: counting only, or writing into a buffer
// of capacity bytes.
void StartStream(CoderRig &rig, bool measure, std::uint32_t capacity) {
    if (measure) {
        rig.Measure();
    } else {
        rig.Encode(capacity);
    }
}

TEST(BlockCoderVariants, LongRunsOfBlocksAgreeInBothModes) {
    for (const Variant &v : Variants()) {
        if (!v.supported) continue;  // not on this CPU
        for (const bool measure : {false, true}) {
            for (std::uint32_t count = 0; count < 8; ++count) {
                const RigSetup setup = [&](CoderRig &rig) {
                    StartStream(rig, measure, 1U << 20);
                    PendingBits(rig, count, 0xB6U);
                };
                Pair pair(setup, v);
                std::mt19937 rng(count * 7 + (measure ? 100 : 0));
                for (int i = 0; i < 400; ++i) {
                    const Block b = RandomBlock(rng, 10);
                    ASSERT_EQ(pair.Code(i % 3, b, v.name + " block " + std::to_string(i)), 1U);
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
        if (!v.supported) continue;  // not on this CPU
        Pair pair(
            [](CoderRig &rig) {
                rig.Encode(1U << 16);
                PendingBits(rig, 7, 0xFE);
            },
            v);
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
        if (!v.supported) continue;  // not on this CPU
        std::mt19937 rng(5);
        std::vector<Block> blocks(6);
        for (Block &b : blocks)
            b = RandomBlock(rng, 10);
        for (std::uint32_t capacity = 0; capacity < 400; ++capacity) {
            Pair pair([capacity](CoderRig &rig) { rig.Encode(capacity); }, v);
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
        if (!v.supported) continue;  // not on this CPU
        std::mt19937 rng(9);
        const Block b = RandomBlock(rng, 10);
        for (std::uint32_t below = 0; below < 80; ++below) {
            Pair pair(
                [below](CoderRig &rig) {
                    rig.Measure();
                    rig.out.position = JPEG_STREAM_LIMIT - below;
                    rig.out.size = JPEG_STREAM_LIMIT - below;
                },
                v);
            for (int i = 0; i < 3; ++i) {
                if (pair.Code(i, b, "below " + std::to_string(below)) == 0) break;
            }
        }
    }
}

// Edges of the symbol loop, each coded as every component in both modes
// after a block that sets the predictor: runs of exactly 15, 16, 31, 32,
// 47 and 48 zeros in front of a coefficient (ZRL boundaries; the merged
// codes hold a long run's ZRLs and symbol as one field, the longest with
// three ZRLs and size 10), the last position alone, sizes 10 (+-1023, the largest with an AC code)
// and 11 (refused), DC differences of +-1023 and +-1024 (the ends of the range the MCU coders look
// up), +-2047 (size 11, coded) and 2048 (refused).
TEST(BlockCoderVariants, SymbolLoopEdgesAgree) {
    struct Edge {
        const char *name;
        std::int16_t previousDc;  // the block before sets the predictor
        std::int16_t dc;
        std::vector<std::pair<int, std::int16_t>> ac;  // zigzag position, value
    };
    const std::vector<Edge> edges = {
        {"run 15", 0, 5, {{16, 3}}},
        {"run 16", 0, 5, {{17, -3}, {18, 1}}},
        {"run 31", 0, 5, {{1, 1}, {33, 2}}},
        {"run 32", 0, 5, {{33, 7}, {63, -1}}},
        {"run 47", 0, 5, {{48, -1}}},
        {"run 47 then 14, sizes 10", 0, 5, {{48, 1023}, {63, -1023}}},
        {"run 48 then the last", 0, 5, {{14, 1}, {63, 1}}},
        {"last alone", 0, 5, {{63, -1023}}},
        {"sizes 10 everywhere", 0, 5, {{1, 1023}, {2, -1023}, {40, 1023}, {63, -1023}}},
        {"size 11", 0, 5, {{1, 1}, {20, 1024}}},
        {"size 11 negative", 0, 5, {{20, -1024}, {21, 1}}},
        {"DC difference 1023", 0, 1023, {{1, 1}}},
        {"DC difference 1024", -1, 1023, {}},
        {"DC difference -1023", 0, -1023, {{63, -1}}},
        {"DC difference -1024", 1, -1023, {{1, 2}}},
        {"DC difference 2047", -1024, 1023, {{1, 1}}},
        {"DC difference -2047", 1023, -1024, {}},
        {"DC difference 2048", -1024, 1024, {{1, 1}}},
    };
    for (const Variant &v : Variants()) {
        if (!v.supported) continue;  // not on this CPU
        for (const Edge &edge : edges) {
            for (const bool measure : {false, true}) {
                Pair pair([measure](CoderRig &rig) { StartStream(rig, measure, 1U << 16); }, v);
                for (int c = 0; c < 3; ++c) {
                    Block first{};
                    first[0] = edge.previousDc;
                    first[kJpegZigzag[1]] = 1;
                    Block block{};
                    block[0] = edge.dc;
                    for (const auto &[k, value] : edge.ac)
                        block[kJpegZigzag[k]] = value;
                    const std::string what = std::string(v.name) + " " + edge.name +
                                             (measure ? " measure" : " encode") + " component " +
                                             std::to_string(c);
                    pair.Code(c, first, what + " (predictor)");
                    pair.Code(c, block, what);
                    if (::testing::Test::HasFailure()) return;
                }
            }
        }
    }
}

// Every AC value with a standard code, -1023 to 1023, in blocks of 63
// consecutive values in zigzag order (the last block filled up with 1023),
// as every component in both modes: the coders that look a value's
// magnitude bits and size up by value must agree with the arithmetic of the
// exact coder for every one of them. The values just beyond are refused
// in SymbolLoopEdgesAgree.
TEST(BlockCoderVariants, EveryCodableAcValueAgrees) {
    for (const Variant &v : Variants()) {
        if (!v.supported) continue;  // not on this CPU
        for (const bool measure : {false, true}) {
            Pair pair([measure](CoderRig &rig) { StartStream(rig, measure, 1U << 20); }, v);
            for (int first = -1023; first <= 1023; first += 63) {
                Block block{};
                block[0] = static_cast<std::int16_t>(first / 4);
                for (int k = 1; k < 64; ++k) {
                    const int value = first + k - 1;
                    block[kJpegZigzag[k]] = static_cast<std::int16_t>(value < 1023 ? value : 1023);
                }
                for (int c = 0; c < 3; ++c) {
                    const std::string what =
                        std::string(v.name) + " values from " + std::to_string(first) +
                        (measure ? " measure" : " encode") + " component " + std::to_string(c);
                    EXPECT_EQ(pair.Code(c, block, what), 1U) << what;
                    if (::testing::Test::HasFailure()) return;
                }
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
        if (!v.supported) continue;  // not on this CPU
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
                        StartStream(rig, measure, 1U << 16);
                        odd.setup(rig);
                    },
                    v);
                std::mt19937 rng(21);
                for (int i = 0; i < 300; ++i) {
                    Block b = RandomBlock(rng, i % 5 == 0 ? 15 : 10);
                    if (i % 17 == 0) b[kJpegZigzag[1 + rng() % 63]] = -32768;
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

// An MCU coder codes blocks itself only while the room left covers the
// MCU's worst case, and hands them to the exact coder near the end and when
// they do not fit. A long run of dense blocks into a buffer of a few
// kilobytes crosses both at every alignment of the room left.
TEST(BlockCoderVariants, BlocksAgreeAcrossTheEndOfTheBuffer) {
    for (const Variant &v : Variants()) {
        if (!v.supported) continue;  // not on this CPU
        for (std::uint32_t capacity = 1500; capacity < 1600; capacity += 7) {
            Pair pair([capacity](CoderRig &rig) { rig.Encode(capacity); }, v);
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
        if (!v.supported) continue;  // not on this CPU
        for (const bool measure : {false, true}) {
            Pair pair(
                [measure](CoderRig &rig) {
                    StartStream(rig, measure, 1U << 12);
                    rig.tables[1].codeSize[0x21] = 0;  // run 2, size 1
                    PendingBits(rig, 5, 0xA8);
                },
                v);
            Block b{};
            for (int k = 1; k < 60; ++k)
                b[kJpegZigzag[k]] = static_cast<std::int16_t>(k % 2 == 0 ? 700 : -900);
            ASSERT_EQ(pair.Code(0, b, "coded block"), 1U);
            b[kJpegZigzag[62]] = 1;  // after a run of 2 (positions 60, 61)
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
        if (!v.supported) continue;  // not on this CPU
        for (const bool measure : {false, true}) {
            for (std::uint32_t count = 0; count < 8; ++count) {
                Pair pair(
                    [measure, count](CoderRig &rig) {
                        StartStream(rig, measure, 1U << 16);
                        rig.SetPending(0x5B, count);
                        for (int s = 0; s < 256; ++s) {
                            rig.tables[1].code[s] = static_cast<std::uint16_t>(
                                rig.tables[1].code[s] | (0xFFFFU << rig.tables[1].codeSize[s]));
                        }
                    },
                    v);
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

// The MCU coders against Jpeg_EncodeBlock called block by block: every
// layout (grey, 4:4:4, 4:2:2, 4:2:0), both modes, pending bits, the odd
// tables and streams above, buffers that end inside an MCU, and MCUs of
// dense blocks that fill the coder's scratch (so it settles mid-MCU) before
// a block that is refused.
TEST(BlockCoderVariants, McuCodersAgreeWithBlockByBlockCoding) {
    struct Layout {
        const char *name;
        std::vector<std::uint8_t> componentOf;
    };
    // The run of whole MCUs the scan hands over in one call: as many as
    // fit in the longest one pass takes.
    const auto wholeMcus = [](std::vector<std::uint8_t> mcu) {
        std::vector<std::uint8_t> run;
        while (run.size() + mcu.size() <= kJpegMcuCoderBlocks)
            run.insert(run.end(), mcu.begin(), mcu.end());
        return run;
    };
    const Layout layouts[] = {
        {"grey", {0}},
        {"4:4:4", {0, 1, 2}},
        {"4:2:2", {0, 0, 1, 2}},
        {"4:2:0", {0, 0, 0, 0, 1, 2}},
        {"a call of 4:4:4", wholeMcus({0, 1, 2})},
        {"a call of 4:2:2", wholeMcus({0, 0, 1, 2})},
        {"a call of 4:2:0", wholeMcus({0, 0, 0, 0, 1, 2})},
        {"a call of grey", wholeMcus({0})},
        // One block more than one pass takes: exact codes it all.
        {"a call of grey and one", std::vector<std::uint8_t>(kJpegMcuCoderBlocks + 1, 0)},
    };
    struct Setting {
        const char *name;
        bool measure;
        std::uint32_t capacity;  // write mode
        RigSetup extra;
    };
    const Setting settings[] = {
        {"measure", true, 0, [](CoderRig &) {}},
        {"measure near the limit", true, 0,
         [](CoderRig &rig) {
             rig.out.position = JPEG_STREAM_LIMIT - 2500;
             rig.out.size = rig.out.position;
         }},
        {"roomy", false, 1U << 20, [](CoderRig &rig) { PendingBits(rig, 3, 0xA0); }},
        {"ends after a few MCUs", false, 2600, [](CoderRig &) {}},
        {"ends in the first MCU", false, 700, [](CoderRig &) {}},
        {"no 0x21", false, 1U << 20, [](CoderRig &rig) { rig.tables[1].codeSize[0x21] = 0; }},
        {"no chroma EOB", true, 0, [](CoderRig &rig) { rig.tables[3].codeSize[0x00] = 0; }},
        {"stray bits", false, 1U << 20, [](CoderRig &rig) { rig.SetPending(0x5B, 2); }},
        {"count 8", false, 1U << 20, [](CoderRig &rig) { rig.SetPending(0, 8); }},
    };
    for (const Variant &v : Variants()) {
        if (!v.supported) continue;  // not on this CPU
        for (const Layout &layout : layouts) {
            for (const Setting &setting : settings) {
                // Thirty MCUs, some of dense blocks, then one whose blocks
                // are all dense and whose last block cannot be coded: by a
                // coefficient of size 15 (no code in the tables), -32768,
                // or +-1024 (size 11, the first without an AC code).
                for (const std::int16_t bad : {std::int16_t{-20000}, std::int16_t{-32768},
                                               std::int16_t{1024}, std::int16_t{-1024}}) {
                    Pair pair(
                        [&setting](CoderRig &rig) {
                            StartStream(rig, setting.measure, setting.capacity);
                            setting.extra(rig);
                        },
                        v);
                    std::mt19937 rng(77);
                    for (int m = 0; m <= 30; ++m) {
                        std::vector<Block> blocks;
                        for (std::size_t b = 0; b < layout.componentOf.size(); ++b) {
                            Block block = RandomBlock(rng, 10);
                            if (m % 5 == 1 || m == 30) {
                                // Stuffing-heavy: three fill the scratch.
                                for (int k = 1; k < 64; ++k)
                                    block[k] = static_cast<std::int16_t>(k % 2 == 0 ? -1023 : 1023);
                            }
                            if (m == 30 && b + 1 == layout.componentOf.size()) {
                                block[kJpegZigzag[40]] = bad;
                            }
                            blocks.push_back(block);
                        }
                        const std::string what = v.name + " " + layout.name + " " + setting.name +
                                                 " bad " + std::to_string(bad) + " MCU " +
                                                 std::to_string(m);
                        const std::uint32_t coded = pair.CodeMcu(blocks, layout.componentOf, what);
                        if (::testing::Test::HasFailure()) return;
                        if (coded == 0) break;
                        EXPECT_NE(m, 30) << what << ": the last MCU must fail";
                    }
                }
            }
        }
    }
}

}  // namespace
