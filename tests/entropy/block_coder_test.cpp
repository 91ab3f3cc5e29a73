// The block entropy coder against the coding rules written out bit by bit on
// the stream's own bit writer, plus the cases where the coder must refuse.
#include "entropy/block_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/encoder.h"
#include "core/status.h"
#include "core/zigzag.h"
#include "entropy/huffman_tables.h"
#include "entropy_rig.h"
#include "stream/stream.h"

namespace {

using entropy_test::BitString;
using entropy_test::CodeOf;
using entropy_test::CoderRig;
using entropy_test::ExpectSameState;
using entropy_test::kUntouched;
using entropy_test::StateOf;
using entropy_test::StreamState;

using Block = std::array<std::int16_t, 64>;

// --- Reference coder ---------------------------------------------------------
// ISO/IEC 10918-1 F.1.2 the slow, obvious way: every code and every group of
// magnitude bits through the stream's WriteBits.

std::uint32_t RefCategory(std::int32_t v) {
    std::uint32_t m = static_cast<std::uint32_t>(std::abs(v));
    std::uint32_t c = 0;
    while (m != 0) {
        ++c;
        m >>= 1;
    }
    return c;
}

bool RefSend(JpegStream *s, std::uint32_t length, std::uint32_t value) {
    if (length == 0) return true;
    return s->WriteBits(s, static_cast<std::uint8_t>(length), static_cast<std::uint16_t>(value)) ==
           1;
}

bool RefSendValue(JpegStream *s, const JpegHuffTable &table, std::uint32_t run, std::int32_t v) {
    const std::uint32_t c = RefCategory(v);
    const std::uint32_t symbol = run * 16 + c;
    const std::uint32_t bits = static_cast<std::uint32_t>(v < 0 ? v - 1 : v) & ((1U << c) - 1U);
    return RefSend(s, table.codeSize[symbol], table.code[symbol]) && RefSend(s, c, bits);
}

bool RefEncodeAC(JpegStream *s, const JpegHuffTable &ac, const Block &block) {
    std::uint32_t run = 0;
    for (int k = 1; k < 64; ++k) {
        const std::int32_t v = block[kJpegZigzag[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        while (run >= 16) {
            if (!RefSend(s, ac.codeSize[0xF0], ac.code[0xF0])) return false;
            run -= 16;
        }
        if (!RefSendValue(s, ac, run, v)) return false;
        run = 0;
    }
    if (block[63] == 0) return RefSend(s, ac.codeSize[0x00], ac.code[0x00]);
    return true;
}

bool RefEncodeBlock(JpegStream *s, const JpegHuffTable &dc, const JpegHuffTable &ac,
                    std::int16_t *lastDc, const Block &block) {
    const std::int32_t diff = block[0] - *lastDc;
    *lastDc = block[0];
    return RefSendValue(s, dc, 0, diff) && RefEncodeAC(s, ac, block);
}

// --- Test data ---------------------------------------------------------------

std::int16_t RandomValue(std::mt19937 &rng, std::uint32_t maxCategory) {
    const std::uint32_t c = 1 + rng() % maxCategory;
    const std::uint32_t low = 1U << (c - 1);
    const auto v = static_cast<std::int16_t>(low + rng() % low);
    return (rng() & 1U) != 0 ? static_cast<std::int16_t>(-v) : v;
}

// Blocks as 8-bit samples give them: DC within +-1023 (differences up to
// category 11), AC sizes up to 10, densities from empty to full, sometimes
// a long run in front of the last coefficient.
Block RandomBlock(std::mt19937 &rng) {
    static constexpr std::uint32_t kDensityPercent[] = {0, 3, 15, 50, 95, 100};
    const std::uint32_t density = kDensityPercent[rng() % 6];
    Block b{};
    b[0] = static_cast<std::int16_t>(static_cast<std::int32_t>(rng() % 2047) - 1023);
    for (int k = 1; k < 64; ++k) {
        if (rng() % 100 < density) b[kJpegZigzag[k]] = RandomValue(rng, 10);
    }
    if (rng() % 4 == 0) b[63] = RandomValue(rng, 10);
    return b;
}

// Pending bits as a stream holds them between bit writes: count bits from
// bit 7 down, zeros below.
StreamState RandomPending(std::mt19937 &rng) {
    const std::uint32_t count = rng() % 8;
    const std::uint32_t accum = rng() & ~(0xFFU >> count) & 0xFFU;
    return {0, 0, accum, count};
}

// The bits a memory stream holds after the coder: its bytes with each stuffed
// 0x00 removed, then the pending bits.
std::string ProducedBits(const CoderRig &rig) {
    std::string bits;
    for (std::uint32_t i = 0; i < rig.out.position; ++i) {
        bits += BitString(rig.buffer[i], 8);
        if (rig.buffer[i] == 0xFF) {
            EXPECT_LT(i + 1, rig.out.position) << "0xFF at the end of the data";
            EXPECT_EQ(rig.buffer[i + 1], 0x00) << "0xFF not stuffed at " << i;
            ++i;
        }
    }
    return bits + BitString(rig.out.bitAccum >> (8 - rig.out.bitCount), rig.out.bitCount);
}

// --- Agreement with the reference --------------------------------------------

// Long runs of blocks from all three components, starting from random
// pending bits, in both modes: after every block the coder's stream and
// predictors equal the reference's, and the measured length is the encoded
// one.
TEST(BlockCoderTest, MatchesTheBitByBitReferenceInBothModes) {
    constexpr int kBlocks = 400;
    constexpr std::uint32_t kCapacity = 128 * 1024;
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const StreamState pending = RandomPending(rng);
        std::vector<Block> blocks;
        std::vector<int> components;
        for (int i = 0; i < kBlocks; ++i) {
            blocks.push_back(RandomBlock(rng));
            components.push_back(static_cast<int>(rng() % 3));
        }

        CoderRig rig(3);
        std::uint32_t encodedLength = 0;
        for (const bool write : {true, false}) {
            SCOPED_TRACE(write ? "encode" : "measure");
            std::vector<std::uint8_t> refBytes(kCapacity, kUntouched);
            JpegStream ref{};
            if (write) {
                rig.Encode(kCapacity, 0);
                Jpeg_InitMemoryStream(&ref, kCapacity, refBytes.data());
            } else {
                rig.Measure();
                Jpeg_InitCountingStream(&ref);
            }
            rig.SetPending(pending.bitAccum, pending.bitCount);
            ref.bitAccum = pending.bitAccum;
            ref.bitCount = pending.bitCount;
            std::int16_t refLastDc[3] = {};
            for (JpegComponent &c : rig.enc.components)
                c.lastDc = 0;

            for (int i = 0; i < kBlocks; ++i) {
                const int c = components[i];
                JpegComponent *comp = &rig.enc.components[c];
                ASSERT_EQ(Jpeg_EncodeBlock(&rig.enc, comp, blocks[i].data()), 1U) << "block " << i;
                ASSERT_TRUE(RefEncodeBlock(&ref, rig.Dc(c), rig.Ac(c), &refLastDc[c], blocks[i]));
                SCOPED_TRACE(testing::Message() << "block " << i);
                ExpectSameState(StateOf(rig.out), StateOf(ref));
                ASSERT_EQ(comp->lastDc, refLastDc[c]);
                if (HasFailure()) return;  // the first block that differs is enough
            }
            if (write) {
                EXPECT_EQ(rig.buffer, refBytes);
                encodedLength = rig.out.position;
            } else {
                EXPECT_EQ(rig.out.size, encodedLength);
            }
        }
    }
}

// A hand-made table with 16 one-bits for every symbol and 63 coefficients of
// 32767 (15 one-bits each) after 7 pending one-bits: 1960 one-bits, 245
// bytes of 0xFF, each followed by 0x00. Near the largest output one call
// can produce, and every byte takes the stuffing path.
TEST(BlockCoderTest, StuffsEveryByteOfAnAllOnesBlock) {
    JpegHuffTable ones{};
    for (int s = 0; s < 256; ++s) {
        ones.codeSize[s] = 16;
        ones.code[s] = 0xFFFF;
    }
    Block block;
    block.fill(32767);

    CoderRig rig;
    rig.Encode(1024);
    rig.SetPending(0xFE, 7);
    ASSERT_EQ(Jpeg_EncodeAC(&rig.enc, &ones, block.data()), 1U);
    ASSERT_EQ(rig.out.position, 490U);
    for (std::uint32_t i = 0; i < 490; ++i)
        EXPECT_EQ(rig.buffer[i], i % 2 == 0 ? 0xFF : 0x00) << i;
    EXPECT_EQ(rig.buffer[490], kUntouched);
    EXPECT_EQ(rig.out.bitCount, 0U);
    EXPECT_EQ(rig.out.bitAccum, 0U);

    std::vector<std::uint8_t> refBytes(rig.buffer.size(), kUntouched);
    JpegStream ref{};
    Jpeg_InitMemoryStream(&ref, 1024, refBytes.data());
    ref.bitAccum = 0xFE;
    ref.bitCount = 7;
    ASSERT_TRUE(RefEncodeAC(&ref, ones, block));
    EXPECT_EQ(rig.buffer, refBytes);

    rig.Measure();
    rig.SetPending(0xFE, 7);
    ASSERT_EQ(Jpeg_EncodeAC(&rig.enc, &ones, block.data()), 1U);
    EXPECT_EQ(rig.out.position, 490U);
    EXPECT_EQ(rig.out.size, 490U);
}

// --- Symbols of chosen blocks ------------------------------------------------

TEST(BlockCoderTest, CodesChosenBlocksAsTheStandardPrescribes) {
    CoderRig rig(3);
    const JpegHuffTable &dc = rig.Dc(0);
    const JpegHuffTable &ac = rig.Ac(0);
    const std::string eob = CodeOf(ac, 0x00);
    const std::string zrl = CodeOf(ac, 0xF0);

    struct Case {
        const char *name;
        int component;
        std::int16_t lastDc;
        std::int16_t dc;
        std::vector<std::pair<int, std::int16_t>> ac;  // zigzag position, value
        std::string bits;
    };
    const Case cases[] = {
        {"empty luminance block, unchanged DC",
         0,
         5,
         5,
         {},
         "00"
         "1010"},
        {"empty chrominance block, unchanged DC",
         1,
         -7,
         -7,
         {},
         "00"
         "00"},
        {"DC difference 1", 0, 0, 1, {}, CodeOf(dc, 1) + "1" + eob},
        {"DC difference -1", 0, 0, -1, {}, CodeOf(dc, 1) + "0" + eob},
        {"DC difference -3", 0, 10, 7, {}, CodeOf(dc, 2) + "00" + eob},
        {"DC difference 255", 0, -100, 155, {}, CodeOf(dc, 8) + "11111111" + eob},
        {"DC difference -255", 0, 100, -155, {}, CodeOf(dc, 8) + "00000000" + eob},
        {"DC difference 2047 (category 11)",
         0,
         -1023,
         1024,
         {},
         CodeOf(dc, 11) + "11111111111" + eob},
        {"first and last position only: three ZRLs, run 13, no EOB",
         0,
         0,
         0,
         {{1, 3}, {63, -2}},
         CodeOf(dc, 0) + CodeOf(ac, 0x02) + "11" + zrl + zrl + zrl + CodeOf(ac, 0xD2) + "01"},
        {"exactly 16 zeros: one ZRL, then run 0",
         0,
         0,
         0,
         {{17, 1}},
         CodeOf(dc, 0) + zrl + CodeOf(ac, 0x01) + "1" + eob},
        {"exactly 15 zeros: run 15, no ZRL",
         0,
         0,
         0,
         {{16, -1}},
         CodeOf(dc, 0) + CodeOf(ac, 0xF1) + "0" + eob},
        {"32 zeros: two ZRLs",
         0,
         0,
         0,
         {{1, -512}, {34, 700}},
         CodeOf(dc, 0) + CodeOf(ac, 0x0A) + "0111111111" + zrl + zrl + CodeOf(ac, 0x0A) +
             "1010111100" + eob},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig.Encode(256);
        Block block{};
        block[0] = c.dc;
        for (const auto &[pos, value] : c.ac)
            block[kJpegZigzag[pos]] = value;
        JpegComponent *comp = &rig.enc.components[c.component];
        comp->lastDc = c.lastDc;
        ASSERT_EQ(Jpeg_EncodeBlock(&rig.enc, comp, block.data()), 1U);
        EXPECT_EQ(ProducedBits(rig), c.bits);
        EXPECT_EQ(comp->lastDc, c.dc);
    }
}

// Each component predicts from its own previous DC.
TEST(BlockCoderTest, KeepsOnePredictorPerComponent) {
    CoderRig rig(3);
    rig.Encode(256);
    Block block{};
    const std::int16_t dcs[][3] = {{50, -20, 7}, {52, -20, 4}};
    std::string expected;
    std::int16_t last[3] = {};
    for (const auto &mcu : dcs) {
        for (int c = 0; c < 3; ++c) {
            block[0] = mcu[c];
            ASSERT_EQ(Jpeg_EncodeBlock(&rig.enc, &rig.enc.components[c], block.data()), 1U);
            const std::int32_t diff = mcu[c] - last[c];
            const std::uint32_t cat = RefCategory(diff);
            expected += CodeOf(rig.Dc(c), cat) +
                        BitString(static_cast<std::uint32_t>(diff < 0 ? diff - 1 : diff), cat) +
                        CodeOf(rig.Ac(c), 0x00);
            last[c] = mcu[c];
        }
    }
    EXPECT_EQ(ProducedBits(rig), expected);
}

// --- Room and limits ---------------------------------------------------------

// A block with every coefficient nonzero, AC sizes up to 10.
Block DenseBlock(std::uint32_t seed = 77) {
    std::mt19937 rng(seed);
    Block b{};
    for (int k = 0; k < 64; ++k)
        b[kJpegZigzag[k]] = RandomValue(rng, k == 0 ? 11 : 10);
    return b;
}
constexpr std::uint32_t kPendingAccum = 0xB0;  // 10110
constexpr std::uint32_t kPendingCount = 5;

// Write mode tests the room for the whole call once: exactly enough room
// succeeds and fills the stream to its end; one byte less copies nothing,
// leaves position one past size and the pending bits as they were, and
// sets no status code.
TEST(BlockCoderTest, WritesOnlyWhenTheWholeCallFits) {
    const Block block = DenseBlock();
    constexpr std::uint32_t kStart = 10;

    CoderRig rig(3);
    rig.Measure();
    rig.SetPending(kPendingAccum, kPendingCount);
    ASSERT_EQ(Jpeg_EncodeAC(&rig.enc, &rig.tables[1], block.data()), 1U);
    const std::uint32_t n = rig.out.position;
    const StreamState after = StateOf(rig.out);
    ASSERT_GT(n, 100U);

    // The bytes a roomy stream gets, for comparison.
    rig.Encode(1024);
    rig.out.position = kStart;
    rig.SetPending(kPendingAccum, kPendingCount);
    ASSERT_EQ(Jpeg_EncodeAC(&rig.enc, &rig.tables[1], block.data()), 1U);
    const std::vector<std::uint8_t> roomy(rig.buffer.begin(), rig.buffer.begin() + kStart + n);

    for (const std::uint32_t room : {n, n - 1}) {
        SCOPED_TRACE(testing::Message() << "room " << room << " of " << n);
        rig.Encode(kStart + room);
        rig.out.position = kStart;
        rig.SetPending(kPendingAccum, kPendingCount);
        JpegStatusWord = JPEG_ERR_BASE;
        const std::uint32_t result = Jpeg_EncodeAC(&rig.enc, &rig.tables[1], block.data());
        EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE);
        if (room == n) {
            EXPECT_EQ(result, 1U);
            EXPECT_EQ(rig.out.position, rig.out.size);
            EXPECT_EQ(rig.out.bitAccum, after.bitAccum);
            EXPECT_EQ(rig.out.bitCount, after.bitCount);
            EXPECT_TRUE(
                std::equal(roomy.begin() + kStart, roomy.end(), rig.buffer.begin() + kStart));
            EXPECT_EQ(rig.buffer[kStart + n], kUntouched);
        } else {
            EXPECT_EQ(result, 0U);
            EXPECT_EQ(rig.out.position, rig.out.size + 1);
            EXPECT_EQ(rig.out.bitAccum, kPendingAccum);
            EXPECT_EQ(rig.out.bitCount, kPendingCount);
            for (std::uint32_t i = 0; i < rig.buffer.size(); ++i) {
                ASSERT_EQ(rig.buffer[i], kUntouched) << i;
            }
        }
    }
}

// A block whose DC fits but whose AC does not: the DC part stands, the
// predictor has moved on, nothing is written at or beyond size.
TEST(BlockCoderTest, BlockThatRunsOutOfRoomFailsAfterItsDc) {
    const Block block = DenseBlock();
    CoderRig rig(3);
    rig.Measure();
    ASSERT_EQ(Jpeg_EncodeBlock(&rig.enc, &rig.enc.components[0], block.data()), 1U);
    const std::uint32_t n = rig.out.position;

    rig.Encode(n - 1);
    rig.enc.components[0].lastDc = 0;
    JpegStatusWord = JPEG_ERR_BASE;
    EXPECT_EQ(Jpeg_EncodeBlock(&rig.enc, &rig.enc.components[0], block.data()), 0U);
    EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE);
    EXPECT_EQ(rig.out.position, rig.out.size + 1);
    EXPECT_EQ(rig.enc.components[0].lastDc, block[0]);
    for (std::uint32_t i = n - 1; i < rig.buffer.size(); ++i)
        ASSERT_EQ(rig.buffer[i], kUntouched);
}

// Measure mode stops where a memory stream of the largest capacity would:
// a count that ends exactly at 2^32 - 1 succeeds, one byte more fails
// without a status code and without a wrapped length in size.
TEST(BlockCoderTest, MeasureNeverCountsPastTheLargestStreamLength) {
    const Block block = DenseBlock();
    CoderRig rig(3);
    rig.Measure();
    rig.SetPending(kPendingAccum, kPendingCount);
    ASSERT_EQ(Jpeg_EncodeAC(&rig.enc, &rig.tables[1], block.data()), 1U);
    const std::uint32_t n = rig.out.position;
    const StreamState after = StateOf(rig.out);

    JpegStatusWord = JPEG_ERR_BASE;
    rig.Measure();
    rig.out.position = rig.out.size = JPEG_STREAM_LIMIT - n;
    rig.SetPending(kPendingAccum, kPendingCount);
    EXPECT_EQ(Jpeg_EncodeAC(&rig.enc, &rig.tables[1], block.data()), 1U);
    ExpectSameState(StateOf(rig.out),
                    {JPEG_STREAM_LIMIT, JPEG_STREAM_LIMIT, after.bitAccum, after.bitCount});

    rig.Measure();
    rig.out.position = rig.out.size = JPEG_STREAM_LIMIT - n + 1;
    rig.SetPending(kPendingAccum, kPendingCount);
    EXPECT_EQ(Jpeg_EncodeAC(&rig.enc, &rig.tables[1], block.data()), 0U);
    EXPECT_EQ(rig.out.size, JPEG_STREAM_LIMIT - n + 1);
    EXPECT_EQ(rig.out.bitAccum, kPendingAccum);
    EXPECT_EQ(rig.out.bitCount, kPendingCount);
    EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE);

    // A call that completes no byte still succeeds at the very end.
    rig.Measure();
    rig.out.position = rig.out.size = JPEG_STREAM_LIMIT;
    EXPECT_EQ(Jpeg_EncodeDC(&rig.enc, &rig.tables[0], 0), 1U);
    ExpectSameState(StateOf(rig.out), {JPEG_STREAM_LIMIT, JPEG_STREAM_LIMIT, 0x00, 2});

    // size is a high-water mark: a count below it leaves it alone.
    rig.Measure();
    rig.out.size = 100000;
    ASSERT_EQ(Jpeg_EncodeAC(&rig.enc, &rig.tables[1], block.data()), 1U);
    EXPECT_GT(rig.out.position, 0U);
    EXPECT_EQ(rig.out.size, 100000U);
}

// --- Values without a baseline code --------------------------------------------

// Values that no baseline table codes are refused: 0 without a status code
// and with the stream exactly as before the call, in both modes, so the
// scan fails instead of writing a corrupt stream.
TEST(BlockCoderTest, RefusesValuesWithoutABaselineCode) {
    struct Case {
        const char *name;
        bool viaBlock;  // Jpeg_EncodeBlock (DC cases) or Jpeg_EncodeAC
        std::int16_t lastDc;
        std::int16_t dc;
        int position;  // zigzag position of value, 0 for none
        std::int16_t value;
        int zerosBefore;  // zeros right in front of value
        std::uint32_t bitCount;
    };
    const Case cases[] = {
        {"AC of -32768: size 16", false, 0, 0, 40, -32768, 0, 3},
        {"AC of -32768 after 15 zeros: symbol beyond the table", false, 0, 0, 40, -32768, 15, 3},
        {"AC of 32767: size 15, not in the standard table", false, 0, 0, 40, 32767, 0, 3},
        {"AC of 2047: size 11, not in the standard table", false, 0, 0, 63, 2047, 0, 3},
        {"DC difference 40000: category 16", true, -20000, 20000, 0, 0, 0, 3},
        {"DC difference -65535: category 16", true, 32767, -32768, 0, 0, 0, 3},
        {"DC difference 2048: category 12, not in the standard table", true, 0, 2048, 0, 0, 0, 3},
        {"stream holding 8 pending bits", true, 0, 1, 0, 0, 0, 8},
    };
    for (const Case &c : cases) {
        for (const bool write : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (write ? ", encode" : ", measure"));
            // A table read past its 256 entries would find a code length in
            // the storage's padding instead of a refusal.
            CoderRig rig(3, 0x05);
            Block block{};
            block[0] = c.dc;
            // Plenty of coded bits ahead of the bad value, so that bytes would
            // have completed before it.
            for (int k = 1; k < c.position - c.zerosBefore; ++k)
                block[kJpegZigzag[k]] = 1000;
            if (c.position != 0) block[kJpegZigzag[c.position]] = c.value;
            if (write) {
                rig.Encode(1024);
            } else {
                rig.Measure();
            }
            rig.out.position = 7;
            rig.out.size = write ? 1024 : 7;
            rig.SetPending(0xE0, c.bitCount);
            const StreamState before = StateOf(rig.out);
            JpegComponent *comp = &rig.enc.components[0];
            comp->lastDc = c.lastDc;

            JpegStatusWord = JPEG_ERR_BASE;
            const std::uint32_t result = c.viaBlock
                                             ? Jpeg_EncodeBlock(&rig.enc, comp, block.data())
                                             : Jpeg_EncodeAC(&rig.enc, comp->acTable, block.data());
            EXPECT_EQ(result, 0U);
            EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE);
            ExpectSameState(StateOf(rig.out), before);
            if (c.viaBlock) {
                EXPECT_EQ(comp->lastDc, c.dc);
            }
            for (const std::uint8_t byte : rig.buffer)
                ASSERT_EQ(byte, kUntouched);
        }
    }
}

}  // namespace
