// The standard Huffman tables: the DHT segment and the derived code tables.

#include "entropy/huffman_tables.h"

#include <array>
#include <cstdint>

#include "core/encoder.h"
#include "stream/stream.h"

// ISO/IEC 10918-1 Annex K.3, each table as it stands in a DHT segment: the
// class/id byte, the number of codes of each length 1..16, then the symbol
// values grouped by code length.
// clang-format off
constexpr std::uint8_t kStandardDht[416] = {
    // Table K.3, luminance DC (class 0, id 0).
    0x00,
    0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // Table K.5, luminance AC (class 1, id 0).
    0x10,
    0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7D,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
    // Table K.4, chrominance DC (class 0, id 1).
    0x01,
    0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // Table K.6, chrominance AC (class 1, id 1).
    0x11,
    0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0,
    0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26,
    0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5,
    0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
};
// clang-format on

namespace {

// Nothing below validates kStandardDht at run time: it is fixed, so
// it is checked here once, at compile time. Each entry must carry its
// class/id byte, the 16 counts and exactly as many values as they add up to
// (at most 256, the room of the value lists), and its counts must leave room
// for a code made of 1-bits only, which JPEG reserves (Kraft sum below
// 2^16): then every code fits the 16 bits of a JpegHuffTable code. The two
// luminance entries must end at 208, where the chrominance entries start,
// and all four at the end of the array.
constexpr bool DhtIsSound() {
    std::uint32_t p = 0;
    for (std::uint32_t entry = 0; entry < 4; ++entry) {
        if (entry == 2 && p != 208) return false;
        const std::uint8_t classId = kStandardDht[p];
        if ((classId >> 4) != (entry & 1U) || (classId & 0x0FU) != (entry >> 1)) return false;
        std::uint32_t total = 0;
        std::uint32_t kraft = 0;
        for (std::uint32_t l = 1; l <= 16; ++l) {
            total += kStandardDht[p + l];
            kraft += static_cast<std::uint32_t>(kStandardDht[p + l]) << (16 - l);
        }
        if (total > 256 || kraft >= 0x10000U) return false;
        p += 1 + 16 + total;
    }
    return p == sizeof(kStandardDht);
}
static_assert(DhtIsSound(), "kStandardDht must hold four DHT tables back to back");

// The code table of the DHT entry at start: each listed symbol gets its
// canonical code, every other symbol length 0, which the block coder reads
// as "no code" and refuses.
constexpr JpegHuffTable DeriveTable(std::uint32_t start) {
    JpegHuffTable table{};
    table.tableId = static_cast<std::uint8_t>(kStandardDht[start] & 0x0FU);
    std::uint8_t counts[16]{};
    for (std::uint32_t l = 0; l < 16; ++l)
        counts[l] = kStandardDht[start + 1 + l];
    std::uint8_t sizes[257]{};
    std::uint16_t codes[256]{};
    const std::uint16_t count = Jpeg_GenerateCodeSizes(counts, sizes);
    Jpeg_GenerateCodes(sizes, codes);
    Jpeg_MapCodesBySymbol(table.code, table.codeSize, kStandardDht + start + 17, codes, sizes,
                          count);
    return table;
}

// A whole DHT segment: marker, length and the first `body` bytes of
// kStandardDht (208 for the luminance pair, 416 for all four tables).
template <std::uint32_t kBody>
constexpr std::array<std::uint8_t, 4 + kBody> DhtSegment() {
    std::array<std::uint8_t, 4 + kBody> segment{};
    segment[0] = 0xFF;
    segment[1] = 0xC4;
    segment[2] = static_cast<std::uint8_t>((kBody + 2) >> 8);
    segment[3] = static_cast<std::uint8_t>((kBody + 2) & 0xFFU);
    for (std::uint32_t i = 0; i < kBody; ++i)
        segment[4 + i] = kStandardDht[i];
    return segment;
}

// The derived tables start where DhtIsSound found the entries.
static_assert(kStandardDht[29] == 0x10 && kStandardDht[237] == 0x11,
              "the AC entries start at 29 and 237");

constexpr auto kGreyDht = DhtSegment<208>();
constexpr auto kColourDht = DhtSegment<416>();

}  // namespace

constexpr JpegHuffTable kJpegStandardHuffTables[4] = {DeriveTable(0), DeriveTable(29),
                                                      DeriveTable(208), DeriveTable(237)};

namespace {

constexpr JpegMergedCodes MergeCodes(const JpegHuffTable &table) {
    JpegMergedCodes merged{};
    for (std::uint32_t symbol = 0; symbol < 256; ++symbol) {
        const std::uint32_t len = table.codeSize[symbol];
        if (len == 0) continue;
        const std::uint32_t extra = symbol & 15U;
        const std::uint32_t index = extra * kJpegMergedRuns + (symbol >> 4);  // size-major
        merged.code[index] = std::uint64_t{table.code[symbol]} << extra;
        merged.length[index] = static_cast<std::uint8_t>(len + extra);
    }
    // Runs of 16 and more: the ZRLs of the run's sixteens in front of the
    // symbol of the rest, for every size with a code (not size 0, where
    // only EOB and ZRL stand). A table without ZRL gets none of them.
    const std::uint32_t zrlLength = table.codeSize[0xF0];
    const std::uint64_t zrlCode = table.code[0xF0];
    for (std::uint32_t size = 1; size < 16U && zrlLength != 0; ++size) {
        for (std::uint32_t run = 16; run < kJpegMergedRuns; ++run) {
            const std::uint32_t rest = size * kJpegMergedRuns + run % 16U;
            if (merged.length[rest] == 0) continue;
            std::uint64_t code = 0;
            std::uint32_t length = 0;
            for (std::uint32_t z = 0; z < run / 16U; ++z) {
                code = (code << zrlLength) | zrlCode;
                length += zrlLength;
            }
            merged.code[size * kJpegMergedRuns + run] =
                (code << merged.length[rest]) | merged.code[rest];
            merged.length[size * kJpegMergedRuns + run] =
                static_cast<std::uint8_t>(length + merged.length[rest]);
        }
    }
    return merged;
}

// The merged codes hold every code: a code and its magnitude bits fit 32
// bits, with the ZRLs in front of a long run 63 (the packer takes a field
// of up to 63 bits), and a symbol of the AC tables has a code
// exactly when its size is at most kJpegStandardAcMaxCategory (runs 0..15,
// plus EOB and ZRL); the DC tables have a code for every size up to that
// too (the MCU coders look such differences up without a test).
constexpr bool MergedCodesFit(const JpegHuffTable &table, bool ac) {
    for (std::uint32_t symbol = 0; symbol < 256; ++symbol) {
        const std::uint32_t len = table.codeSize[symbol];
        const std::uint32_t size = symbol & 15U;
        if (len > 16U || len + size > 32U) return false;
        if (ac && symbol != 0x00U && symbol != 0xF0U &&
            (len != 0) != (size >= 1U && size <= kJpegStandardAcMaxCategory))
            return false;
        if (!ac && symbol <= kJpegStandardAcMaxCategory && len == 0) return false;
    }
    return !ac || 3U * table.codeSize[0xF0] + 16U + kJpegStandardAcMaxCategory <= 63U;
}
static_assert(MergedCodesFit(kJpegStandardHuffTables[0], false) &&
                  MergedCodesFit(kJpegStandardHuffTables[1], true) &&
                  MergedCodesFit(kJpegStandardHuffTables[2], false) &&
                  MergedCodesFit(kJpegStandardHuffTables[3], true) &&
                  kJpegStandardHuffTables[1].codeSize[0x00] != 0 &&
                  kJpegStandardHuffTables[1].codeSize[0xF0] != 0 &&
                  kJpegStandardHuffTables[3].codeSize[0x00] != 0 &&
                  kJpegStandardHuffTables[3].codeSize[0xF0] != 0,
              "the merged code words must hold every standard code");

}  // namespace

constexpr JpegMergedCodes kJpegStandardMergedCodes[4] = {
    MergeCodes(kJpegStandardHuffTables[0]), MergeCodes(kJpegStandardHuffTables[1]),
    MergeCodes(kJpegStandardHuffTables[2]), MergeCodes(kJpegStandardHuffTables[3])};

std::uint32_t Jpeg_WriteHuffmanTables(JpegEncoder *enc) {
    if (enc->componentCount == 1) {
        return Jpeg_PutBytes(enc->output, kGreyDht.data(), kGreyDht.size());
    }
    return Jpeg_PutBytes(enc->output, kColourDht.data(), kColourDht.size());
}
