/*
 * Tests the stream that stores nothing and only tracks how far writes would have moved it. Most
 * expectations come from running the same steps through a memory stream and comparing positions,
 * results, status and the bit accumulator. Other tests set the position, size and pending bits by
 * hand to reach states near the 32-bit limit without allocating anything. JpegStatusWord is shared
 * by all streams, so it has to be back at its base value before a check on it means anything.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/status.h"
#include "stream/stream.h"
#include "stream_test_ops.h"

namespace {

using stream_test::GuardedBuffer;
using stream_test::Op;
using stream_test::RunSteps;
using stream_test::Step;

constexpr std::uint16_t kBase = JPEG_ERR_BASE;
constexpr std::uint16_t kOverrun = JPEG_ERR_BASE | JPEG_ERR_OVERRUN;

class CountingStreamTest : public ::testing::Test {
  protected:
    // The status word outlives a test, and an overrun left in it by one test would fail the kBase
    // checks of the next.
    void SetUp() override { JpegStatusWord = kBase; }

    // Returning by value works because the stream owns no buffer, and its operations get the
    // stream as an argument on every call.
    static JpegStream Counting() {
        JpegStream s{};
        Jpeg_InitCountingStream(&s);
        return s;
    }
};

TEST_F(CountingStreamTest, Initialises) {
    std::uint8_t byte = 0;
    JpegStream s{};
    // Each field starts with a value other than the expected one, so a field that the initialiser
    // skipped would show up below.
    s.bitAccum = 0x55;
    s.bitCount = 5;
    s.buffer = &byte;
    s.size = 9;
    s.position = 3;
    Jpeg_InitCountingStream(&s);
    EXPECT_EQ(s.bitAccum, 0U);
    EXPECT_EQ(s.bitCount, 0U);
    EXPECT_EQ(s.kind, JPEG_STREAM_COUNTING);
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(s.size, 0U);
    EXPECT_EQ(s.position, 0U);
    EXPECT_EQ(s.Tell, &Jpeg_TellStream);
    // One function serves both directions: byte order cannot alter a count, and a word is two
    // bytes either way.
    EXPECT_EQ(s.SetReadOrder, s.SetWriteOrder);
}

// The counts of single writes, each checked against what a memory stream
// with room to spare writes for the same sequence.
TEST_F(CountingStreamTest, CountsWhatAMemoryStreamWrites) {
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::uint32_t bytes;
    };
    // A flush fills the open byte with 1-bits. Pending 111 becomes 0xFF, which takes a stuffed
    // 0x00 and counts 2, while 101 becomes 0xBF and counts 1. Whole bytes are never stuffed: a
    // dword after three pending bits is one byte for the bits plus four, so 5.
    const Step flush{Op::kFlush, 0, 0};
    const Case cases[] = {
        {"111 flushed", {{Op::kBits, 3, 0x7}, flush}, 2},
        {"101 flushed", {{Op::kBits, 3, 0x5}, flush}, 1},
        {"nothing to flush", {flush}, 0},
        {"eight 1-bits", {{Op::kBits, 8, 0xFF}}, 2},
        {"0xFE in eight bits", {{Op::kBits, 8, 0xFE}}, 1},
        {"sixteen 1-bits", {{Op::kBits, 16, 0xFFFF}}, 4},
        {"eight 1-bits one at a time", std::vector<Step>(8, Step{Op::kBit, 0, 1}), 2},
        {"byte with five bits pending", {{Op::kBits, 5, 0x1F}, {Op::kByte, 0, 0x12}}, 2},
        {"byte with nothing pending", {{Op::kByte, 0, 0xFF}}, 1},
        {"big-endian word", {{Op::kOrder, 0, JPEG_ORDER_BIG}, {Op::kWord, 0, 0xFFD8}}, 2},
        {"little-endian word", {{Op::kOrder, 0, JPEG_ORDER_LITTLE}, {Op::kWord, 0, 0xFFD8}}, 2},
        {"dword with three bits pending", {{Op::kBits, 3, 0x7}, {Op::kDword, 0, 0xFFFFFFFFU}}, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The longest case writes 5 bytes, so the memory stream never runs out of room and its
        // position is the true count.
        GuardedBuffer buf(16);
        JpegStream memory{};
        Jpeg_InitMemoryStream(&memory, buf.capacity(), buf.data());
        RunSteps(memory, c.steps);
        JpegStream s = Counting();
        const stream_test::Trace trace = RunSteps(s, c.steps);
        EXPECT_EQ(memory.position, c.bytes);
        EXPECT_EQ(s.position, c.bytes);
        EXPECT_EQ(s.size, c.bytes);
        EXPECT_EQ(trace.results, std::vector<std::uint32_t>(c.steps.size(), 1U));
        EXPECT_EQ(JpegStatusWord, kBase);
    }
}

// For any write sequence the counting stream moves exactly as a roomy memory
// stream does, step by step, with the same accumulator left behind.
TEST_F(CountingStreamTest, MatchesARoomyMemoryStream) {
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        const std::vector<Step> steps = stream_test::RandomSteps(seed, 60);
        // For 60 steps this leaves about 17 bytes each, while a dword behind pending bits takes
        // five.
        GuardedBuffer buf(1024);
        JpegStream memory{};
        Jpeg_InitMemoryStream(&memory, buf.capacity(), buf.data());
        const stream_test::Trace ref = RunSteps(memory, steps);
        JpegStream s = Counting();
        const stream_test::Trace got = RunSteps(s, steps);
        ASSERT_EQ(got.positions, ref.positions);
        ASSERT_EQ(got.results, std::vector<std::uint32_t>(steps.size(), 1U));
        ASSERT_EQ(got.status, std::vector<std::uint16_t>(steps.size(), kBase));
        // Counting starts at zero and never goes back here, so the furthest point reached is also
        // the current one.
        ASSERT_EQ(s.size, s.position);
        ASSERT_EQ(s.bitAccum, memory.bitAccum);
        ASSERT_EQ(s.bitCount, memory.bitCount);
    }
}

TEST_F(CountingStreamTest, SeekAcceptsAnyNonNegativeTarget) {
    struct Case {
        std::uint32_t offset;
        std::uint32_t whence;
        std::uint32_t result;
        std::uint32_t position;
    };
    // Seek takes its offset unsigned but reads it as signed, so neg(-8) passes 0xFFFFFFF8. From
    // the end, 8 - 8 gives 0 and is accepted, while 8 - 9 falls below zero and is refused. The top
    // is 0x7FFFFFFF: from position 5, an offset of 0x7FFFFFFA just reaches it and one more is
    // refused.
    const auto neg = [](int v) { return static_cast<std::uint32_t>(v); };
    // All from position 5 with size 8.
    const Case cases[] = {
        {100, JPEG_SEEK_SET, 1, 100},
        {0x7FFFFFFFU, JPEG_SEEK_SET, 1, 0x7FFFFFFFU},
        {0x80000000U, JPEG_SEEK_SET, 0, 5},
        {0, JPEG_SEEK_END, 1, 8},
        {neg(-8), JPEG_SEEK_END, 1, 0},
        {neg(-9), JPEG_SEEK_END, 0, 5},
        {0, JPEG_SEEK_CUR, 1, 5},
        {neg(-5), JPEG_SEEK_CUR, 1, 0},
        {neg(-10), JPEG_SEEK_CUR, 0, 5},
        {0x7FFFFFFAU, JPEG_SEEK_CUR, 1, 0x7FFFFFFFU},
        {0x7FFFFFFBU, JPEG_SEEK_CUR, 0, 5},
        {0, 3, 0, 5},
        {1, 0xFFFFFFFFU, 0, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " whence " << c.whence);
        JpegStream s = Counting();
        s.position = 5;
        s.size = 8;
        // Three pending bits, 101, sit at the top of the accumulator. A seek neither writes nor
        // drops them, whether it succeeds or not.
        s.bitAccum = 0xA0;
        s.bitCount = 3;
        EXPECT_EQ(s.Seek(&s, c.offset, c.whence), c.result);
        EXPECT_EQ(s.position, c.position);
        EXPECT_EQ(s.size, 8U);
        EXPECT_EQ(s.bitAccum, 0xA0U);
        EXPECT_EQ(s.bitCount, 3U);
        // A refused seek sets no status code here, whereas a memory stream reports an overrun for
        // a target out of range.
        EXPECT_EQ(JpegStatusWord, kBase);
    }
}

TEST_F(CountingStreamTest, SizeIsTheHighWaterMark) {
    JpegStream s = Counting();
    ASSERT_EQ(s.Seek(&s, 100, JPEG_SEEK_SET), 1U);
    // Moving past the end does not extend the stream; only the byte written at 100 does, taking
    // size to 101.
    EXPECT_EQ(s.size, 0U);
    ASSERT_EQ(s.WriteByte(&s, 0), 1U);
    EXPECT_EQ(s.position, 101U);
    EXPECT_EQ(s.size, 101U);

    // Rewriting earlier bytes moves the position from 2 to 6 but must not shrink the size already
    // reached.
    ASSERT_EQ(s.Seek(&s, 2, JPEG_SEEK_SET), 1U);
    ASSERT_EQ(s.WriteDword(&s, 0), 1U);
    EXPECT_EQ(s.position, 6U);
    EXPECT_EQ(s.size, 101U);
    EXPECT_EQ(s.Tell(&s), 6U);
}

TEST_F(CountingStreamTest, ReadsFailSilently) {
    JpegStream s = Counting();
    // The position is below size, so the reads fail because no bytes are kept, not because the end
    // was reached.
    s.position = 4;
    s.size = 9;
    s.bitAccum = 0xA0;
    s.bitCount = 3;
    // Marker values show that a failed read leaves the caller's variable untouched.
    std::uint16_t bit = 0x1234;
    std::uint8_t byte = 0x56;
    std::uint16_t word = 0x789A;
    std::uint32_t dword = 0xBCDEF012U;
    EXPECT_EQ(s.ReadBit(&s, &bit), 0U);
    EXPECT_EQ(s.ReadByte(&s, &byte), 0U);
    EXPECT_EQ(s.ReadWord(&s, &word), 0U);
    EXPECT_EQ(s.ReadDword(&s, &dword), 0U);
    EXPECT_EQ(bit, 0x1234);
    EXPECT_EQ(byte, 0x56);
    EXPECT_EQ(word, 0x789A);
    EXPECT_EQ(dword, 0xBCDEF012U);
    EXPECT_EQ(s.position, 4U);
    EXPECT_EQ(s.size, 9U);
    EXPECT_EQ(s.bitAccum, 0xA0U);
    EXPECT_EQ(s.bitCount, 3U);
    EXPECT_EQ(JpegStatusWord, kBase);
}

// A count never passes the largest 32-bit length. Near it the counting
// stream fails exactly where a memory stream with the same room left fails:
// same results, same status word, same movement of position, same
// accumulator. Room left r stands for a stream of JPEG_STREAM_LIMIT bytes
// at position JPEG_STREAM_LIMIT - r, which no test can allocate.
TEST_F(CountingStreamTest, FailsAtTheLimitAsAMemoryStreamWould) {
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        const std::vector<Step> steps = stream_test::RandomSteps(seed, 30);
        // Start from every pending bit count, with assorted pending bits.
        const std::uint32_t pending = seed % 8U;
        // The mask keeps only the top pending bits, as the accumulator holds zeros below them.
        // Seed 3 gives 0xD7 with three bits pending, and masking with 0xE0 leaves 0xC0, that is
        // 110.
        const std::uint32_t accum = (seed * 0x9DU) & 0xFFU & ~(0xFFU >> pending);
        // Rooms 0 to 5 cut off every length up to a dword behind pending bits, so a step can fail
        // at its first byte or partway through.
        for (const std::uint32_t room : {0U, 1U, 2U, 3U, 4U, 5U, 8U, 300U}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " room " << room);
            GuardedBuffer buf(room);
            JpegStream memory{};
            Jpeg_InitMemoryStream(&memory, room, buf.data());
            memory.bitAccum = accum;
            memory.bitCount = pending;
            const stream_test::Trace ref = RunSteps(memory, steps);

            const std::uint32_t start = JPEG_STREAM_LIMIT - room;
            JpegStream s = Counting();
            s.position = start;
            // Size starts one below the position, so the check after the run can tell a size that
            // was never updated from one raised without a byte being counted.
            s.size = start - 1U;
            s.bitAccum = accum;
            s.bitCount = pending;
            const stream_test::Trace got = RunSteps(s, steps);

            ASSERT_EQ(got.results, ref.results);
            ASSERT_EQ(got.status, ref.status);
            for (std::size_t i = 0; i < steps.size(); ++i) {
                // Subtracting start maps the positions near the limit onto those of the memory
                // stream, which begins at 0.
                ASSERT_EQ(got.positions[i] - start, ref.positions[i]);
            }
            // size rises with the first byte counted, and only then.
            ASSERT_EQ(s.size, s.position > start ? s.position : start - 1U);
            ASSERT_EQ(s.bitAccum, memory.bitAccum);
            ASSERT_EQ(s.bitCount, memory.bitCount);
            ASSERT_TRUE(buf.GuardIntact());
        }
    }
}

// With one byte of room, 0xFF fits but its stuffed 0x00 does not. WriteBits then fails and leaves
// the status at its base, while WriteBit and FlushBits report an overrun for the same shortage.
// Flushing 0xA0 with three bits gives 0xBF, which needs no stuffing and succeeds.
TEST_F(CountingStreamTest, LimitExamples) {
    struct Case {
        const char *name;
        std::uint32_t room;  // bytes left below the limit
        std::uint32_t bitAccum;
        std::uint32_t bitCount;
        Step step;
        std::uint32_t result;
        std::uint16_t status;
    };
    // Every case ends at the limit.
    const Case cases[] = {
        {"last byte", 1, 0, 0, {Op::kByte, 0, 0}, 1, kBase},
        {"byte past the limit", 0, 0, 0, {Op::kByte, 0, 0}, 0, kOverrun},
        {"pending byte takes the last room", 1, 0xE0, 3, {Op::kByte, 0, 0}, 0, kOverrun},
        {"dword up to the limit", 4, 0, 0, {Op::kDword, 0, 0}, 1, kBase},
        {"dword one byte short", 3, 0, 0, {Op::kDword, 0, 0}, 0, kOverrun},
        {"word one byte short", 1, 0, 0, {Op::kWord, 0, 0}, 0, kOverrun},
        {"stuffing past the limit", 1, 0, 0, {Op::kBits, 8, 0xFF}, 0, kBase},
        {"bit completing 0xFF", 1, 0xFE, 7, {Op::kBit, 0, 1}, 0, kOverrun},
        {"flush making 0xFF", 1, 0xE0, 3, {Op::kFlush, 0, 0}, 0, kOverrun},
        {"flush making 0xBF", 1, 0xA0, 3, {Op::kFlush, 0, 0}, 1, kBase},
        {"pending bits need no room", 0, 0, 0, {Op::kBits, 7, 0x7F}, 1, kBase},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JpegStream s = Counting();
        s.position = JPEG_STREAM_LIMIT - c.room;
        s.size = s.position;
        s.bitAccum = c.bitAccum;
        s.bitCount = c.bitCount;
        // SetUp runs once per test, not per case, so an overrun from the previous row has to be
        // cleared here.
        JpegStatusWord = kBase;
        EXPECT_EQ(stream_test::Apply(s, c.step), c.result);
        // Failed writes also end at the limit, because the bytes that fit are still counted: a
        // dword with room for three moves the position by three before it fails.
        EXPECT_EQ(s.position, JPEG_STREAM_LIMIT);
        EXPECT_EQ(s.size, JPEG_STREAM_LIMIT);
        EXPECT_EQ(JpegStatusWord, c.status);
    }
}

}  // namespace
