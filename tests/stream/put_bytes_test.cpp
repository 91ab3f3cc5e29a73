// Jpeg_PutBytes against the byte loop it stands for: on twin streams, one
// written by count WriteByte calls that stop at the first failure and one by
// a single Jpeg_PutBytes, every field, the result, the status word and every
// buffer byte (guard bytes included) must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "core/status.h"
#include "stream/stream.h"
#include "stream_test_ops.h"

namespace {

using stream_test::GuardedBuffer;

struct Case {
    const char *name;
    bool counting;
    std::uint32_t capacity;  // memory stream only
    std::uint32_t position;
    std::uint32_t size;  // counting stream only: the high-water mark
    std::uint32_t bitCount;
    std::uint32_t bitAccum;
    std::uint32_t count;
    bool fits;  // whether every byte finds room
};

constexpr std::uint32_t kLimit = JPEG_STREAM_LIMIT;

// Capacity 16 memory streams and counting streams near the 32-bit limit,
// each with and without a pending partial byte (0xFF among them: never
// stuffed), counts that fit, fit exactly, miss by one and miss entirely.
const Case kCases[] = {
    {"memory empty count 0", false, 16, 0, 0, 0, 0, 0, true},
    {"memory pending count 0", false, 16, 3, 0, 5, 0xA8, 0, true},
    {"memory fits", false, 16, 0, 0, 0, 0, 10, true},
    {"memory fits exactly", false, 16, 6, 0, 0, 0, 10, true},
    {"memory one short", false, 16, 7, 0, 0, 0, 10, false},
    {"memory pending fits exactly", false, 16, 5, 0, 3, 0xE0, 10, true},
    {"memory pending one short", false, 16, 6, 0, 3, 0xE0, 10, false},
    {"memory pending 0xFF", false, 16, 2, 0, 8, 0xFF, 4, true},
    {"memory only the pending byte fits", false, 16, 15, 0, 1, 0x80, 4, false},
    {"memory full", false, 16, 16, 0, 0, 0, 1, false},
    {"memory full pending", false, 16, 16, 0, 6, 0xFC, 1, false},
    {"memory capacity 0", false, 0, 0, 0, 0, 0, 3, false},
    {"memory position past size", false, 16, 19, 0, 0, 0, 2, false},
    {"memory position would wrap", false, 16, 0xFFFFFFFEU, 0, 2, 0xC0, 4, false},
    {"counting fits", true, 0, 100, 100, 0, 0, 40, true},
    {"counting pending", true, 0, 100, 100, 7, 0xFE, 40, true},
    {"counting behind its high-water mark", true, 0, 10, 500, 2, 0x40, 20, true},
    {"counting past its high-water mark", true, 0, 900, 500, 0, 0, 20, true},
    {"counting reaches the limit", true, 0, kLimit - 10, kLimit - 10, 0, 0, 10, true},
    {"counting one past the limit", true, 0, kLimit - 10, kLimit - 10, 0, 0, 11, false},
    {"counting pending at the limit", true, 0, kLimit - 10, kLimit - 10, 4, 0xF0, 10, false},
    {"counting only the pending byte fits", true, 0, kLimit - 1, 7, 4, 0xF0, 3, false},
    {"counting at the limit", true, 0, kLimit, kLimit, 0, 0, 1, false},
    {"counting at the limit above its mark", true, 0, kLimit, 12, 0, 0, 1, false},
    {"counting at the limit pending", true, 0, kLimit, 12, 3, 0xA0, 1, false},
};

struct Twin {
    GuardedBuffer buffer{16};
    JpegStream stream{};

    explicit Twin(const Case &c) {
        if (c.counting) {
            Jpeg_InitCountingStream(&stream);
            stream.size = c.size;
        } else {
            Jpeg_InitMemoryStream(&stream, c.capacity, buffer.data());
        }
        stream.position = c.position;
        stream.bitCount = c.bitCount;
        stream.bitAccum = c.bitAccum;
    }
};

TEST(PutBytesTest, MatchesTheByteLoop) {
    std::vector<std::uint8_t> bytes(64);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0xF0});  // 0xFF among them
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Twin loop(c);
        JpegStatusWord = JPEG_ERR_BASE;
        std::uint32_t loopResult = 1;
        for (std::uint32_t i = 0; i < c.count && loopResult != 0U; ++i) {
            loopResult = loop.stream.WriteByte(&loop.stream, bytes[i]);
        }
        const std::uint16_t loopStatus = JpegStatusWord;

        Twin once(c);
        JpegStatusWord = JPEG_ERR_BASE;
        const std::uint32_t result = Jpeg_PutBytes(&once.stream, bytes.data(), c.count);

        EXPECT_EQ(result, c.fits ? 1U : 0U);
        EXPECT_EQ(result, loopResult);
        EXPECT_EQ(JpegStatusWord, loopStatus);
        EXPECT_EQ(once.stream.position, loop.stream.position);
        EXPECT_EQ(once.stream.size, loop.stream.size);
        EXPECT_EQ(once.stream.bitCount, loop.stream.bitCount);
        EXPECT_EQ(once.stream.bitAccum, loop.stream.bitAccum);
        EXPECT_EQ(once.buffer.Prefix(16 + GuardedBuffer::kGuard),
                  loop.buffer.Prefix(16 + GuardedBuffer::kGuard));
        EXPECT_TRUE(once.buffer.GuardIntact());
    }
}

}  // namespace
