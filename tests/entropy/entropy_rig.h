// Helpers shared by the entropy tests: an encoder record built by hand as the
// scan hands it to the block coder, with copies of the standard tables and
// an output stream of either kind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/encoder.h"
#include "entropy/huffman_tables.h"
#include "stream/stream.h"

namespace entropy_test {

inline constexpr std::uint8_t kUntouched = 0xCD;  // fill of every test buffer

struct CoderRig {
    JpegEncoder enc{};
    JpegHuffTable tables[4]{};
    JpegStream out{};
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> dht;  // the DHT segment the tables came from

    // storageFill: what the table storage holds before the tables are built
    // (the padding between a table's arrays keeps it).
    explicit CoderRig(std::uint8_t componentCount = 3, std::uint8_t storageFill = 0) {
        std::memset(static_cast<void *>(tables), storageFill, sizeof(tables));
        dht.assign(1024, kUntouched);
        JpegStream dhtStream{};
        Jpeg_InitMemoryStream(&dhtStream, static_cast<std::uint32_t>(dht.size()), dht.data());
        dhtStream.SetWriteOrder(&dhtStream, JPEG_ORDER_BIG);
        enc.componentCount = componentCount;
        enc.output = &dhtStream;
        EXPECT_EQ(Jpeg_WriteHuffmanTables(&enc), 1U);
        dht.resize(dhtStream.position);
        // Copies of the standard tables, which a test may spoil, field by
        // field so that the padding keeps storageFill.
        for (int j = 0; j < 4; ++j) {
            tables[j].tableId = kJpegStandardHuffTables[j].tableId;
            std::memcpy(tables[j].codeSize, kJpegStandardHuffTables[j].codeSize,
                        sizeof tables[j].codeSize);
            std::memcpy(tables[j].code, kJpegStandardHuffTables[j].code, sizeof tables[j].code);
        }
        for (std::uint32_t c = 0; c < componentCount; ++c) {
            const std::uint32_t first = c == 0 ? 0 : 2;
            enc.components[c].dcTable = &tables[first];
            enc.components[c].acTable = &tables[first + 1];
        }
        enc.output = &out;
        Encode(1024);
    }
    CoderRig(const CoderRig &) = delete;
    CoderRig &operator=(const CoderRig &) = delete;

    // Write mode into a memory stream of the given capacity; the vector
    // behind it is guard bytes longer, all kUntouched.
    void Encode(std::uint32_t capacity, std::uint32_t guard = 64) {
        buffer.assign(std::size_t{capacity} + guard, kUntouched);
        Jpeg_InitMemoryStream(&out, capacity, buffer.data());
        out.SetWriteOrder(&out, JPEG_ORDER_BIG);
        enc.flags = JPEG_FLAG_WRITE;
    }

    // Measure mode into a counting stream.
    void Measure() {
        Jpeg_InitCountingStream(&out);
        enc.flags = 0;
    }

    void SetPending(std::uint32_t accum, std::uint32_t count) {
        out.bitAccum = accum;
        out.bitCount = count;
    }

    const JpegHuffTable &Dc(int component) const { return *enc.components[component].dcTable; }
    const JpegHuffTable &Ac(int component) const { return *enc.components[component].acTable; }
};

// The stream fields the coder may change, for before/after comparisons.
struct StreamState {
    std::uint32_t position;
    std::uint32_t size;
    std::uint32_t bitAccum;
    std::uint32_t bitCount;
};

inline StreamState StateOf(const JpegStream &s) {
    return {s.position, s.size, s.bitAccum, s.bitCount};
}

inline void ExpectSameState(const StreamState &actual, const StreamState &expected) {
    EXPECT_EQ(actual.position, expected.position);
    EXPECT_EQ(actual.size, expected.size);
    EXPECT_EQ(actual.bitAccum, expected.bitAccum);
    EXPECT_EQ(actual.bitCount, expected.bitCount);
}

// "0101..." for the low n bits of value, most significant first.
inline std::string BitString(std::uint32_t value, std::uint32_t n) {
    std::string bits;
    for (std::uint32_t i = n; i > 0; --i)
        bits += ((value >> (i - 1)) & 1U) != 0 ? '1' : '0';
    return bits;
}

// The code of symbol in table as a bit string.
inline std::string CodeOf(const JpegHuffTable &table, std::uint32_t symbol) {
    return BitString(table.code[symbol], table.codeSize[symbol]);
}

}  // namespace entropy_test
