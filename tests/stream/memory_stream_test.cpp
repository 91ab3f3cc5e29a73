#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/status.h"
#include "stream/stream.h"
#include "stream_test_ops.h"

namespace {

using stream_test::GuardedBuffer;
using stream_test::Op;
using stream_test::RunSteps;
using stream_test::Step;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kBase = JPEG_ERR_BASE;
constexpr std::uint16_t kOverrun = JPEG_ERR_BASE | JPEG_ERR_OVERRUN;

class MemoryStreamTest : public ::testing::Test {
  protected:
    void SetUp() override { JpegStatusWord = kBase; }

    static JpegStream Over(GuardedBuffer &buf) {
        JpegStream s{};
        Jpeg_InitMemoryStream(&s, buf.capacity(), buf.data());
        return s;
    }
    static JpegStream Over(Bytes &bytes) {
        JpegStream s{};
        Jpeg_InitMemoryStream(&s, static_cast<std::uint32_t>(bytes.size()), bytes.data());
        return s;
    }
};

TEST_F(MemoryStreamTest, InitialisesStateAndLeavesBufferAlone) {
    GuardedBuffer buf(8);
    JpegStream s{};
    s.bitAccum = 0x55;
    s.bitCount = 5;
    s.position = 3;
    Jpeg_InitMemoryStream(&s, buf.capacity(), buf.data());
    EXPECT_EQ(s.bitAccum, 0U);
    EXPECT_EQ(s.bitCount, 0U);
    EXPECT_EQ(s.kind, JPEG_STREAM_MEMORY);
    EXPECT_EQ(s.buffer, buf.data());
    EXPECT_EQ(s.size, 8U);
    EXPECT_EQ(s.position, 0U);
    EXPECT_EQ(s.Tell, &Jpeg_TellStream);
    EXPECT_EQ(buf.Prefix(8), Bytes(8, GuardedBuffer::kFill));

    // Both byte orders start little-endian.
    ASSERT_EQ(s.WriteWord(&s, 0x1234), 1U);
    ASSERT_EQ(s.WriteWord(&s, 0x5678), 1U);
    EXPECT_EQ(buf.Prefix(4), (Bytes{0x34, 0x12, 0x78, 0x56}));
    EXPECT_EQ(s.Tell(&s), 4U);
    ASSERT_EQ(s.Seek(&s, 0, JPEG_SEEK_SET), 1U);
    std::uint16_t word = 0;
    ASSERT_EQ(s.ReadWord(&s, &word), 1U);
    EXPECT_EQ(word, 0x1234);
    ASSERT_EQ(s.Seek(&s, 0, JPEG_SEEK_SET), 1U);
    std::uint32_t dword = 0;
    ASSERT_EQ(s.ReadDword(&s, &dword), 1U);
    EXPECT_EQ(dword, 0x56781234U);
}

TEST_F(MemoryStreamTest, ByteOrderOfWordsAndDwords) {
    struct Case {
        std::uint32_t order;
        Bytes expected;  // WriteWord 0xFFD8 then WriteDword 0x11223344
    };
    const Bytes big{0xFF, 0xD8, 0x11, 0x22, 0x33, 0x44};
    const Case cases[] = {
        {JPEG_ORDER_LITTLE, {0xD8, 0xFF, 0x44, 0x33, 0x22, 0x11}},
        {JPEG_ORDER_BIG, big},
        {7, big},  // anything but little selects big
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order);
        GuardedBuffer buf(6);
        JpegStream s = Over(buf);
        s.SetWriteOrder(&s, c.order);
        ASSERT_EQ(s.WriteWord(&s, 0xFFD8), 1U);
        ASSERT_EQ(s.WriteDword(&s, 0x11223344U), 1U);
        EXPECT_EQ(s.position, 6U);  // whole words are never stuffed
        EXPECT_EQ(buf.Prefix(6), c.expected);

        s.SetReadOrder(&s, c.order);
        s.position = 0;
        std::uint16_t word = 0;
        std::uint32_t dword = 0;
        ASSERT_EQ(s.ReadWord(&s, &word), 1U);
        ASSERT_EQ(s.ReadDword(&s, &dword), 1U);
        EXPECT_EQ(word, 0xFFD8);
        EXPECT_EQ(dword, 0x11223344U);
        EXPECT_EQ(JpegStatusWord, kBase);
    }

    // The two directions are selected apart, and the last selection wins.
    Bytes bytes{0x01, 0x02, 0x03, 0x04};
    JpegStream s = Over(bytes);
    s.SetWriteOrder(&s, JPEG_ORDER_BIG);
    s.SetReadOrder(&s, JPEG_ORDER_BIG);
    s.SetReadOrder(&s, JPEG_ORDER_LITTLE);
    std::uint32_t dword = 0;
    ASSERT_EQ(s.ReadDword(&s, &dword), 1U);
    EXPECT_EQ(dword, 0x04030201U);
    s.position = 0;
    ASSERT_EQ(s.WriteWord(&s, 0xABCD), 1U);
    EXPECT_EQ(bytes, (Bytes{0xAB, 0xCD, 0x03, 0x04}));
}

TEST_F(MemoryStreamTest, SeekStaysStrictlyInsideTheStream) {
    struct Case {
        std::uint32_t offset;
        std::uint32_t whence;
        std::uint32_t result;
        std::uint32_t position;
        std::uint16_t status;
    };
    const auto neg = [](int v) { return static_cast<std::uint32_t>(v); };
    // All from position 5 of a 10-byte stream.
    const Case cases[] = {
        {9, JPEG_SEEK_SET, 1, 9, kBase},
        {0, JPEG_SEEK_SET, 1, 0, kBase},
        {10, JPEG_SEEK_SET, 0, 5, kOverrun},
        {neg(-1), JPEG_SEEK_END, 1, 9, kBase},
        {neg(-10), JPEG_SEEK_END, 1, 0, kBase},
        {0, JPEG_SEEK_END, 0, 5, kOverrun},
        {neg(-11), JPEG_SEEK_END, 0, 5, kOverrun},
        {4, JPEG_SEEK_CUR, 1, 9, kBase},
        {neg(-5), JPEG_SEEK_CUR, 1, 0, kBase},
        {5, JPEG_SEEK_CUR, 0, 5, kOverrun},
        {neg(-6), JPEG_SEEK_CUR, 0, 5, kOverrun},
        {0, 3, 0, 5, kBase},
        {0, 0xFFFFFFFFU, 0, 5, kBase},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " whence " << c.whence);
        Bytes bytes(10);
        JpegStream s = Over(bytes);
        s.position = 5;
        s.bitAccum = 0xA0;
        s.bitCount = 3;
        JpegStatusWord = kBase;
        EXPECT_EQ(s.Seek(&s, c.offset, c.whence), c.result);
        EXPECT_EQ(s.position, c.position);
        EXPECT_EQ(JpegStatusWord, c.status);
        EXPECT_EQ(s.bitAccum, 0xA0U);
        EXPECT_EQ(s.bitCount, 3U);
    }
}

struct Transfer {
    const char *name;
    std::uint32_t bytes;
    bool read;
    std::function<std::uint32_t(JpegStream &)> run;
};

std::vector<Transfer> WholeByteTransfers() {
    return {
        {"ReadByte", 1, true,
         [](JpegStream &s) {
             std::uint8_t v = 0;
             return s.ReadByte(&s, &v);
         }},
        {"ReadWord", 2, true,
         [](JpegStream &s) {
             std::uint16_t v = 0;
             return s.ReadWord(&s, &v);
         }},
        {"ReadDword", 4, true,
         [](JpegStream &s) {
             std::uint32_t v = 0;
             return s.ReadDword(&s, &v);
         }},
        {"WriteByte", 1, false, [](JpegStream &s) { return s.WriteByte(&s, 0x12); }},
        {"WriteWord", 2, false, [](JpegStream &s) { return s.WriteWord(&s, 0x1234); }},
        {"WriteDword", 4, false, [](JpegStream &s) { return s.WriteDword(&s, 0x12345678U); }},
    };
}

// With room for exactly the bytes an operation moves it succeeds and ends at
// size; with one byte less a read consumes nothing and a write stops at size.
TEST_F(MemoryStreamTest, WholeByteTransfersNeedTheirRoom) {
    constexpr std::uint32_t kStart = 2;
    for (const Transfer &t : WholeByteTransfers()) {
        for (std::uint32_t room : {t.bytes, t.bytes - 1U}) {
            SCOPED_TRACE(::testing::Message() << t.name << " room " << room);
            GuardedBuffer buf(kStart + room);
            JpegStream s = Over(buf);
            s.position = kStart;
            JpegStatusWord = kBase;
            const bool fits = room == t.bytes;
            EXPECT_EQ(t.run(s), fits ? 1U : 0U);
            EXPECT_EQ(JpegStatusWord, fits ? kBase : kOverrun);
            EXPECT_EQ(s.position, t.read && !fits ? kStart : kStart + room);
            EXPECT_TRUE(buf.GuardIntact());
        }
    }
}

// Every operation that needs a byte fails when none is left, including at the
// very top of the 32-bit range where position + n would wrap to a small
// number. The buffer there is null: touching it would crash.
TEST_F(MemoryStreamTest, NoRoomFailsEveryTransfer) {
    std::vector<Transfer> cases = WholeByteTransfers();
    cases.push_back({"ReadBit", 1, true, [](JpegStream &s) {
                         std::uint16_t v = 0;
                         return s.ReadBit(&s, &v);
                     }});
    cases.push_back({"WriteBit completing a byte", 1, false, [](JpegStream &s) {
                         s.bitCount = 7;
                         return s.WriteBit(&s, 1);
                     }});
    cases.push_back({"FlushBits with pending bits", 1, false, [](JpegStream &s) {
                         s.bitCount = 3;
                         return s.FlushBits(&s);
                     }});
    cases.push_back({"WriteByte with pending bits", 1, false, [](JpegStream &s) {
                         s.bitCount = 3;
                         return s.WriteByte(&s, 0);
                     }});
    const std::uint32_t edges[] = {0, 0xFFFFFFFFU};
    for (const std::uint32_t edge : edges) {
        for (const Transfer &t : cases) {
            SCOPED_TRACE(::testing::Message() << t.name << " at " << edge);
            GuardedBuffer buf(0);
            JpegStream s{};
            Jpeg_InitMemoryStream(&s, edge, edge == 0 ? buf.data() : nullptr);
            s.position = edge;
            JpegStatusWord = kBase;
            EXPECT_EQ(t.run(s), 0U);
            EXPECT_EQ(JpegStatusWord, kOverrun);
            EXPECT_EQ(s.position, edge);
            EXPECT_TRUE(buf.GuardIntact());
        }
    }

    // Reads of two and four bytes with one byte left: 0xFFFFFFFE + 2 wraps.
    JpegStream s{};
    Jpeg_InitMemoryStream(&s, 0xFFFFFFFFU, nullptr);
    s.position = 0xFFFFFFFEU;
    std::uint16_t word = 0;
    std::uint32_t dword = 0;
    EXPECT_EQ(s.ReadWord(&s, &word), 0U);
    EXPECT_EQ(s.ReadDword(&s, &dword), 0U);
    EXPECT_EQ(s.position, 0xFFFFFFFEU);
}

TEST_F(MemoryStreamTest, CapacityZero) {
    GuardedBuffer buf(0);
    JpegStream s = Over(buf);
    EXPECT_EQ(s.FlushBits(&s), 1U);  // nothing pending, nothing to write
    for (const std::uint32_t whence : {JPEG_SEEK_SET, JPEG_SEEK_CUR, JPEG_SEEK_END}) {
        JpegStatusWord = kBase;
        EXPECT_EQ(s.Seek(&s, 0, whence), 0U);
        EXPECT_EQ(JpegStatusWord, kOverrun);
    }
    JpegStatusWord = kBase;
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(s.WriteBit(&s, 1), 1U);
    EXPECT_EQ(JpegStatusWord, kBase);
    EXPECT_EQ(s.WriteBit(&s, 1), 0U);
    EXPECT_EQ(JpegStatusWord, kOverrun);
    // The failed byte stays whole in the accumulator.
    EXPECT_EQ(s.bitAccum, 0xFFU);
    EXPECT_EQ(s.bitCount, 8U);
    EXPECT_EQ(s.position, 0U);
    EXPECT_TRUE(buf.GuardIntact());
}

// Sequences of writes into a buffer of a given capacity: the bytes, where
// they stop, the last result and the status word after it.
TEST_F(MemoryStreamTest, BitPackingStuffingAndFlush) {
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::uint32_t capacity;
        Bytes bytes;
        std::uint32_t lastResult;
        std::uint16_t status;
    };
    const Step flush{Op::kFlush, 0, 0};
    const Step one{Op::kBit, 0, 1};
    const Step zero{Op::kBit, 0, 0};
    const Case cases[] = {
        {"eight 1-bits are stuffed", {{Op::kBits, 8, 0xFF}}, 2, {0xFF, 0x00}, 1, kBase},
        {"no room for the stuffing", {{Op::kBits, 8, 0xFF}}, 1, {0xFF}, 0, kBase},
        {"sixteen 1-bits", {{Op::kBits, 16, 0xFFFF}}, 4, {0xFF, 0x00, 0xFF, 0x00}, 1, kBase},
        {"sixteen bits, first one first", {{Op::kBits, 16, 0xABCD}}, 2, {0xAB, 0xCD}, 1, kBase},
        {"second byte has no room", {{Op::kBits, 16, 0xABCD}}, 1, {0xAB}, 0, kBase},
        {"101 flushed with 1-bits", {{Op::kBits, 3, 0x5}, flush}, 1, {0xBF}, 1, kBase},
        {"only the low count bits", {{Op::kBits, 3, 0xFFFD}, flush}, 1, {0xBF}, 1, kBase},
        {"111 flushed is stuffed", {{Op::kBits, 3, 0x7}, flush}, 2, {0xFF, 0x00}, 1, kBase},
        {"flush without room for the stuffing",
         {{Op::kBits, 3, 0x7}, flush},
         1,
         {0xFF},
         0,
         kOverrun},
        {"flush without room", {{Op::kBits, 3, 0x7}, flush}, 0, {}, 0, kOverrun},
        {"flush with nothing pending", {{Op::kBits, 8, 0x12}, flush}, 1, {0x12}, 1, kBase},
        {"bits run across bytes",
         {{Op::kBits, 5, 0x15}, {Op::kBits, 6, 0x2A}, flush},
         2,
         {0xAD, 0x5F},
         1,
         kBase},
        {"pending bits before a byte",
         {{Op::kBits, 5, 0x1F}, {Op::kByte, 0, 0x12}},
         2,
         {0xF8, 0x12},
         1,
         kBase},
        {"pending bits without room for the byte",
         {{Op::kBits, 5, 0x1F}, {Op::kByte, 0, 0x12}},
         1,
         {0xF8},
         0,
         kOverrun},
        {"pending bits before a big-endian word",
         {{Op::kOrder, 0, JPEG_ORDER_BIG}, {Op::kBits, 4, 0xA}, {Op::kWord, 0, 0xFFD9}},
         3,
         {0xA0, 0xFF, 0xD9},
         1,
         kBase},
        {"whole bytes are not stuffed",
         {{Op::kByte, 0, 0xFF}, {Op::kWord, 0, 0xFFFF}},
         3,
         {0xFF, 0xFF, 0xFF},
         1,
         kBase},
        {"WriteBit packs like WriteBits", {one, zero, one, flush}, 1, {0xBF}, 1, kBase},
        {"WriteBit reports missing stuffing room",
         {one, one, one, one, one, one, one, one},
         1,
         {0xFF},
         0,
         kOverrun},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBuffer buf(c.capacity);
        JpegStream s = Over(buf);
        const stream_test::Trace trace = RunSteps(s, c.steps);
        EXPECT_EQ(s.position, c.bytes.size());
        EXPECT_EQ(buf.Prefix(s.position), c.bytes);
        EXPECT_EQ(trace.results.back(), c.lastResult);
        EXPECT_EQ(JpegStatusWord, c.status);
        EXPECT_TRUE(buf.GuardIntact());
    }
}

TEST_F(MemoryStreamTest, AccumulatorBetweenWrites) {
    Bytes bytes(8, 0);
    JpegStream s = Over(bytes);
    ASSERT_EQ(s.WriteBits(&s, 11, 0x5A5), 1U);
    EXPECT_EQ(s.bitAccum, 0xA0U);  // 101 pending, 0 below
    EXPECT_EQ(s.bitCount, 3U);
    ASSERT_EQ(s.WriteBits(&s, 5, 0x1F), 1U);
    EXPECT_EQ(s.bitAccum, 0U);  // a completed byte empties the accumulator
    EXPECT_EQ(s.bitCount, 0U);
    ASSERT_EQ(s.WriteBits(&s, 2, 0x2), 1U);
    ASSERT_EQ(s.FlushBits(&s), 1U);
    EXPECT_EQ(s.bitAccum, 0xBFU);  // the flushed byte stays
    EXPECT_EQ(s.bitCount, 0U);
    EXPECT_EQ(s.position, 3U);
    EXPECT_EQ(bytes[0], 0xB4);
    EXPECT_EQ(bytes[1], 0xBF);
    EXPECT_EQ(bytes[2], 0xBF);

    // A pending partial byte goes out as it stands, never stuffed.
    s.position = 0;
    s.bitAccum = 0xFF;
    s.bitCount = 3;
    ASSERT_EQ(s.WriteByte(&s, 0x12), 1U);
    EXPECT_EQ(s.position, 2U);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0x12);
}

// A byte that failed for lack of room stays in the accumulator with more
// than seven bits counted; completing another byte from that state fails even
// once there is room, and WriteBits fails on it without a status code.
TEST_F(MemoryStreamTest, OverfullAccumulatorKeepsFailing) {
    GuardedBuffer buf(4);
    JpegStream s = Over(buf);
    s.size = 0;
    ASSERT_EQ(s.WriteBits(&s, 8, 0xFF), 0U);
    EXPECT_EQ(s.bitCount, 8U);
    s.size = 4;
    JpegStatusWord = kBase;
    EXPECT_EQ(s.WriteBits(&s, 1, 1), 0U);
    EXPECT_EQ(JpegStatusWord, kBase);
    EXPECT_EQ(s.WriteBit(&s, 1), 0U);
    EXPECT_EQ(JpegStatusWord, kOverrun);
    EXPECT_EQ(s.position, 0U);
    // The bits beyond the byte went nowhere, and FlushBits can still empty it.
    EXPECT_EQ(s.bitAccum, 0xFFU);
    EXPECT_EQ(s.FlushBits(&s), 1U);
    EXPECT_EQ(buf.Prefix(s.position), (Bytes{0xFF, 0x00}));
    EXPECT_TRUE(buf.GuardIntact());
}

std::vector<std::uint16_t> ReadBits(JpegStream &s, int n, std::uint32_t *lastResult) {
    std::vector<std::uint16_t> bits;
    for (int i = 0; i < n; ++i) {
        std::uint16_t bit = 7;
        *lastResult = s.ReadBit(&s, &bit);
        bits.push_back(bit);
    }
    return bits;
}

TEST_F(MemoryStreamTest, ReadBitSkipsStuffingAndStopsAtMarkers) {
    using Bits = std::vector<std::uint16_t>;
    std::uint32_t result = 0;
    {
        Bytes bytes{0xA5, 0xFF, 0x00};
        JpegStream s = Over(bytes);
        EXPECT_EQ(ReadBits(s, 16, &result), (Bits{1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
        EXPECT_EQ(result, 1U);
        EXPECT_EQ(s.position, 3U);
        EXPECT_EQ(JpegStatusWord, kBase);
        ReadBits(s, 1, &result);
        EXPECT_EQ(result, 0U);
        EXPECT_EQ(JpegStatusWord, kOverrun);
    }
    struct Case {
        Bytes bytes;
        std::uint32_t position;
    };
    // A marker after 0xFF, and 0xFF as the last byte: the first bit is still
    // delivered, and what was taken stays consumed.
    const Case failures[] = {{{0xFF, 0xD9}, 2}, {{0xFF}, 1}};
    for (const Case &c : failures) {
        Bytes bytes = c.bytes;
        JpegStream s = Over(bytes);
        JpegStatusWord = kBase;
        EXPECT_EQ(ReadBits(s, 1, &result), Bits{1});
        EXPECT_EQ(result, 0U);
        EXPECT_EQ(JpegStatusWord, kOverrun);
        EXPECT_EQ(s.position, c.position);
    }
}

TEST_F(MemoryStreamTest, WholeByteReadsAfterBits) {
    Bytes bytes{0xE0, 0x12, 0xFF, 0x00, 0x7F, 0x56, 0x80, 0x00, 0x00, 0x00};
    JpegStream s = Over(bytes);
    s.SetReadOrder(&s, JPEG_ORDER_BIG);
    std::uint32_t result = 0;
    ReadBits(s, 3, &result);
    std::uint8_t byte = 0;
    ASSERT_EQ(s.ReadByte(&s, &byte), 1U);
    EXPECT_EQ(byte, 0x12);  // the five bits left of 0xE0 are gone
    ASSERT_EQ(s.ReadByte(&s, &byte), 1U);
    EXPECT_EQ(byte, 0xFF);  // no stuffing is removed
    ASSERT_EQ(s.ReadByte(&s, &byte), 1U);
    EXPECT_EQ(byte, 0x00);
    ReadBits(s, 1, &result);  // a fresh byte: 0x7F
    std::uint16_t word = 0;
    ASSERT_EQ(s.ReadWord(&s, &word), 1U);
    EXPECT_EQ(word, 0x5680);
    // ReadWord dropped the rest of 0x7F: the next bit comes from a new byte.
    EXPECT_EQ(ReadBits(s, 1, &result), std::vector<std::uint16_t>{0});
    EXPECT_EQ(s.position, 8U);

    // A 32-bit read, in either order, does not drop pending bits: after it,
    // the next bit is the second one of 0xC0.
    Bytes more{0xC0, 1, 2, 3, 4};
    for (const std::uint32_t order : {JPEG_ORDER_LITTLE, JPEG_ORDER_BIG}) {
        s = Over(more);
        s.SetReadOrder(&s, order);
        ReadBits(s, 1, &result);
        std::uint32_t dword = 0;
        ASSERT_EQ(s.ReadDword(&s, &dword), 1U);
        EXPECT_EQ(dword, order == JPEG_ORDER_LITTLE ? 0x04030201U : 0x01020304U);
        EXPECT_EQ(ReadBits(s, 1, &result), std::vector<std::uint16_t>{1});
        EXPECT_EQ(s.position, 5U);
    }

    // A failed read leaves its out value and the position alone.
    byte = 0x77;
    JpegStatusWord = kBase;
    EXPECT_EQ(s.ReadByte(&s, &byte), 0U);
    EXPECT_EQ(byte, 0x77);
    EXPECT_EQ(s.position, 5U);
    EXPECT_EQ(JpegStatusWord, kOverrun);
}

// Against every capacity from 0 up, a write sequence writes exactly the bytes
// it writes into a roomy buffer until the first byte that does not fit; there
// it fails, with JPEG_ERR_OVERRUN unless WriteBits failed, and no byte past
// the capacity is ever touched.
TEST_F(MemoryStreamTest, SmallBuffersWriteAPrefixOfTheRoomyStream) {
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
        const std::vector<Step> steps = stream_test::RandomSteps(seed, 40);
        GuardedBuffer roomy(1024);
        JpegStream r = Over(roomy);
        const stream_test::Trace ref = RunSteps(r, steps);
        ASSERT_EQ(JpegStatusWord, kBase);
        ASSERT_EQ(ref.results, std::vector<std::uint32_t>(steps.size(), 1U));
        const Bytes full = roomy.Prefix(r.position);

        for (std::uint32_t cap = 0; cap <= r.position; ++cap) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " capacity " << cap);
            GuardedBuffer buf(cap);
            JpegStream s = Over(buf);
            const stream_test::Trace got = RunSteps(s, steps);
            std::size_t k = 0;
            while (k < steps.size() && ref.positions[k] <= cap) {
                ASSERT_EQ(got.results[k], 1U);
                ASSERT_EQ(got.status[k], kBase);
                ASSERT_EQ(got.positions[k], ref.positions[k]);
                ++k;
            }
            ASSERT_TRUE(buf.GuardIntact());
            if (k == steps.size()) {
                ASSERT_EQ(cap, r.position);
                ASSERT_EQ(buf.Prefix(cap), full);
                continue;
            }
            ASSERT_EQ(got.results[k], 0U);
            ASSERT_EQ(got.status[k], steps[k].op == Op::kBits ? kBase : kOverrun);
            ASSERT_EQ(buf.Prefix(cap), Bytes(full.begin(), full.begin() + cap));
            for (std::size_t j = k; j < steps.size(); ++j)
                ASSERT_EQ(got.positions[j], cap);
        }
    }
}

}  // namespace
