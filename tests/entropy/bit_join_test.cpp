// Joining raw bit runs: the ones tallies, the stuffed length counted from a
// run's record alone and the shifted, stuffed bytes, all against a plain
// bit-by-bit writer on runs cut at random places (runs shorter than a byte,
// runs of all ones, every starting offset).
#include "entropy/bit_join.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "stream/raw_bits.h"
#include "stream/stream.h"

namespace {

using Bits = std::vector<std::uint8_t>;  // one bit per element

// The reference: bits packed from bit 7 down, a 0x00 after every 0xFF, the
// last byte completed with 1-bits.
std::vector<std::uint8_t> StuffedBytes(const Bits &bits) {
    std::vector<std::uint8_t> out;
    std::uint32_t byte = 0;
    std::uint32_t count = 0;
    auto put = [&](std::uint32_t bit) {
        byte = (byte << 1) | bit;
        if (++count == 8) {
            out.push_back(static_cast<std::uint8_t>(byte));
            if (byte == 0xFF) out.push_back(0);
            byte = 0;
            count = 0;
        }
    };
    for (const std::uint8_t b : bits)
        put(b);
    while (count != 0)
        put(1);
    return out;
}

// A run as a segment would hold it: raw bytes, then its record.
struct BitRun {
    std::vector<std::uint8_t> bytes;
    JpegSegment record{};
};

BitRun MakeBitRun(const Bits &bits, std::size_t from, std::size_t to, std::mt19937 &random) {
    BitRun run;
    for (std::size_t i = from; i + 8 <= to; i += 8) {
        std::uint32_t byte = 0;
        for (std::size_t k = 0; k < 8; ++k)
            byte = (byte << 1) | bits[i + k];
        run.bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    const auto tail = static_cast<std::uint32_t>((to - from) % 8);
    std::uint32_t pending = 0;
    for (std::uint32_t k = 0; k < tail; ++k)
        pending |= std::uint32_t{bits[to - tail + k]} << (7 - k);
    // The counter takes the bytes in pieces of random sizes, as a coder
    // settles them.
    JpegOnesCounter counter;
    Jpeg_StartOnesCounter(&counter);
    for (std::size_t at = 0; at < run.bytes.size();) {
        const std::size_t piece = std::min<std::size_t>(random() % 20, run.bytes.size() - at);
        Jpeg_FeedOnes(&counter, run.bytes.data() + at, static_cast<std::uint32_t>(piece));
        at += piece;
    }
    Jpeg_FinishOnes(&counter, pending, tail);
    JpegSegment &r = run.record;
    r.scratch = run.bytes.data();
    r.byteCount = static_cast<std::uint32_t>(run.bytes.size());
    r.bitCount = static_cast<std::uint8_t>(tail);
    r.pendingBits = static_cast<std::uint8_t>(pending);
    r.firstByte = run.bytes.empty() ? r.pendingBits : run.bytes.front();
    r.lastByte = run.bytes.empty() ? 0 : run.bytes.back();
    for (int s = 0; s < 8; ++s)
        r.onesAt[s] = static_cast<std::uint32_t>(counter.ones[s]);
    return run;
}

// Random bits with long runs of ones, so that 0xFF bytes fall at every
// offset and across the cuts.
Bits RandomBits(std::size_t n, std::mt19937 &random) {
    Bits bits(n);
    for (std::size_t i = 0; i < n;) {
        const std::uint32_t kind = random() % 4;
        const std::size_t len = 1 + random() % (kind == 0 ? 40 : 6);
        for (std::size_t k = 0; k < len && i < n; ++k, ++i)
            bits[i] = kind == 0 ? 1 : static_cast<std::uint8_t>(random() & 1U);
    }
    return bits;
}

TEST(BitJoinTest, OnesTalliesCountEveryEightOnesWindowByItsOffset) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        const Bits bits = RandomBits(random() % 300, random);
        const BitRun run = MakeBitRun(bits, 0, bits.size(), random);
        std::uint32_t expected[8] = {};
        for (std::size_t p = 0; p + 8 <= bits.size(); ++p) {
            bool ones = true;
            for (std::size_t k = 0; k < 8; ++k)
                ones = ones && bits[p + k] == 1;
            if (ones) ++expected[p % 8];
        }
        for (int s = 0; s < 8; ++s)
            ASSERT_EQ(run.record.onesAt[s], expected[s]) << "offset " << s << " trial " << trial;
    }
}

// Cuts a random bit string into runs (some of a few bits only), starts the
// join at a random partial byte, and checks the counted length and the
// written bytes against the reference for the whole string.
TEST(BitJoinTest, RunsJoinedAtAnyOffsetGiveTheBytesAndLengthOfTheWholeString) {
    std::mt19937 random(11);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t lead = random() % 8;  // bits already pending
        const Bits bits = RandomBits(lead + random() % 600, random);
        std::vector<BitRun> runs;
        std::size_t at = lead;
        while (at < bits.size()) {
            const std::size_t len = random() % 3 == 0 ? random() % 9 : random() % 200;
            const std::size_t to = std::min(bits.size(), at + len);
            runs.push_back(MakeBitRun(bits, at, to, random));
            at = to;
        }
        std::uint32_t leadByte = 0;
        for (std::size_t k = 0; k < lead; ++k)
            leadByte |= std::uint32_t{bits[k]} << (7 - k);
        const std::vector<std::uint8_t> expected = StuffedBytes(bits);

        // Counting: the runs' lengths plus the flushed byte.
        JpegBitCarry carry{leadByte, static_cast<std::uint32_t>(lead)};
        std::uint64_t counted = 0;
        for (const BitRun &run : runs)
            counted += Jpeg_StuffedLengthAfter(&run.record, &carry);
        if (carry.count != 0) {
            counted += (carry.accum | (0xFFU >> carry.count)) == 0xFF ? 2 : 1;
        }
        ASSERT_EQ(counted, expected.size()) << "trial " << trial;

        // Writing, with the flush as the stream's own.
        std::vector<std::uint8_t> out(expected.size() + 32, 0xA5);
        JpegStream s{};
        Jpeg_InitMemoryStream(&s, static_cast<std::uint32_t>(out.size()), out.data());
        s.bitAccum = leadByte;
        s.bitCount = static_cast<std::uint32_t>(lead);
        for (const BitRun &run : runs) {
            ASSERT_TRUE(Jpeg_AppendRawBits(&s, run.bytes.data(), run.record.byteCount,
                                           run.record.pendingBits, run.record.bitCount));
        }
        ASSERT_EQ(s.FlushBits(&s), 1U);
        ASSERT_EQ(s.position, expected.size()) << "trial " << trial;
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << "trial " << trial;
    }
}

// Too little room: the bytes that fit are the reference's, a 0xFF never
// without its 0x00, nothing written past the size.
TEST(BitJoinTest, ShortRoomWritesOnlyTheStreamsOwnBytesAndNothingPastIt) {
    std::mt19937 random(5);
    const Bits bits = RandomBits(2000, random);
    const BitRun run = MakeBitRun(bits, 0, bits.size(), random);
    const std::vector<std::uint8_t> expected = StuffedBytes(bits);
    for (std::uint32_t room = 0; room < expected.size() - 1; room += 1 + room / 16) {
        std::vector<std::uint8_t> out(room + 16, 0xA5);
        JpegStream s{};
        Jpeg_InitMemoryStream(&s, room, out.data());
        ASSERT_FALSE(Jpeg_AppendRawBits(&s, run.bytes.data(), run.record.byteCount,
                                        run.record.pendingBits, run.record.bitCount))
            << "room " << room;
        ASSERT_LE(s.position, room);
        // A whole unit that fitted was written.
        ASSERT_GE(s.position + 2, room);
        for (std::uint32_t i = 0; i < s.position; ++i)
            ASSERT_EQ(out[i], expected[i]) << "room " << room << " byte " << i;
        for (std::size_t i = s.position; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xA5) << "room " << room << " byte " << i;
        ASSERT_TRUE(s.position == 0 || out[s.position - 1] != 0xFF);
    }
}

}  // namespace
