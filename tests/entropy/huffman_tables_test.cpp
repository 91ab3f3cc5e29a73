// The standard Huffman tables: the built-in counts and values, the code
// tables derived from them at compile time, and the DHT segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "core/encoder.h"
#include "core/status.h"
#include "entropy/huffman_tables.h"
#include "entropy_rig.h"
#include "stream/stream.h"

namespace {

using entropy_test::CoderRig;
using entropy_test::kUntouched;

constexpr std::uint32_t kEntryStart[4] = {0, 29, 208, 237};

// libjpeg-turbo's default Huffman tables for a colour image (luma DC, luma AC,
// chroma DC, chroma AC: the order of our records), held while the
// compressor that jpeg_set_defaults filled in lives.
struct LibjpegDefaultTables {
    LibjpegDefaultTables() {
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        cinfo.in_color_space = JCS_RGB;
        cinfo.input_components = 3;
        jpeg_set_defaults(&cinfo);
        tables = {cinfo.dc_huff_tbl_ptrs[0], cinfo.ac_huff_tbl_ptrs[0], cinfo.dc_huff_tbl_ptrs[1],
                  cinfo.ac_huff_tbl_ptrs[1]};
    }
    ~LibjpegDefaultTables() { jpeg_destroy_compress(&cinfo); }
    LibjpegDefaultTables(const LibjpegDefaultTables &) = delete;
    LibjpegDefaultTables &operator=(const LibjpegDefaultTables &) = delete;
    LibjpegDefaultTables(LibjpegDefaultTables &&) = delete;
    LibjpegDefaultTables &operator=(LibjpegDefaultTables &&) = delete;

    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    std::array<const JHUFF_TBL *, 4> tables{};
};

// libjpeg-turbo installs the same Annex K tables in jpeg_set_defaults; its
// copy is an independent check of every count and value of ours.
TEST(StandardDhtTest, MatchesTheStandardTablesOfLibjpeg) {
    const LibjpegDefaultTables libjpeg;
    const auto &reference = libjpeg.tables;
    const std::uint8_t classId[4] = {0x00, 0x10, 0x01, 0x11};
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        ASSERT_NE(reference[j], nullptr);
        const std::uint8_t *entry = kStandardDht + kEntryStart[j];
        EXPECT_EQ(entry[0], classId[j]);
        int total = 0;
        for (int l = 1; l <= 16; ++l) {
            EXPECT_EQ(entry[l], reference[j]->bits[l]) << "codes of length " << l;
            total += entry[l];
        }
        EXPECT_EQ(total, (j & 1) == 0 ? 12 : 162);
        for (int i = 0; i < total; ++i) {
            EXPECT_EQ(entry[17 + i], reference[j]->huffval[i]) << "value " << i;
        }
        const std::uint32_t end = j < 3 ? kEntryStart[j + 1] : 416;
        EXPECT_EQ(kEntryStart[j] + 17 + static_cast<std::uint32_t>(total), end);
    }
}

// A small example worked by hand: three codes of length 2, one of 3, one of 4.
TEST(HuffmanDerivationTest, BuildsCanonicalCodesFromCounts) {
    const std::uint8_t counts[16] = {0, 3, 1, 1};
    std::uint8_t sizes[257];
    std::memset(sizes, 0xAA, sizeof(sizes));
    ASSERT_EQ(Jpeg_GenerateCodeSizes(counts, sizes), 5);
    const std::uint8_t expectedSizes[6] = {2, 2, 2, 3, 4, 0};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(sizes[k], expectedSizes[k]) << k;

    std::uint16_t codes[256] = {};
    Jpeg_GenerateCodes(sizes, codes);
    const std::uint16_t expectedCodes[5] = {0b00, 0b01, 0b10, 0b110, 0b1110};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(codes[k], expectedCodes[k]) << k;

    const std::uint8_t values[5] = {0x31, 0x07, 0xF0, 0x00, 0xFA};
    std::uint16_t code[256];
    std::uint8_t codeSize[256];
    std::memset(code, 0x55, sizeof(code));
    std::memset(codeSize, 0x55, sizeof(codeSize));
    Jpeg_MapCodesBySymbol(code, codeSize, values, codes, sizes, 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(codeSize[values[k]], expectedSizes[k]) << k;
        EXPECT_EQ(code[values[k]], expectedCodes[k]) << k;
    }
    EXPECT_EQ(codeSize[0x01], 0x55);  // symbols not listed are not written
}

TEST(HuffmanDerivationTest, StandardTablesGiveTheKnownCodes) {
    struct Expected {
        int record;
        std::uint32_t symbol;
        std::uint8_t length;
        std::uint16_t code;
    };
    const Expected cases[] = {
        {0, 0, 2, 0x0},        {0, 1, 3, 0x2},        {0, 5, 3, 0x6},     {0, 6, 4, 0xE},
        {0, 11, 9, 0x1FE},     {1, 0x00, 4, 0xA},     {1, 0x01, 2, 0x0},  {1, 0xF0, 11, 0x7F9},
        {1, 0xFA, 16, 0xFFFE}, {2, 0, 2, 0x0},        {2, 11, 11, 0x7FE}, {3, 0x00, 2, 0x0},
        {3, 0xF0, 10, 0x3FA},  {3, 0xFA, 16, 0xFFFE},
    };
    for (const Expected &e : cases) {
        SCOPED_TRACE(testing::Message() << "record " << e.record << " symbol " << e.symbol);
        EXPECT_EQ(kJpegStandardHuffTables[e.record].codeSize[e.symbol], e.length);
        EXPECT_EQ(kJpegStandardHuffTables[e.record].code[e.symbol], e.code);
    }
    const std::uint8_t ids[4] = {0, 0, 1, 1};
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(kJpegStandardHuffTables[j].tableId, ids[j]) << j;
}

// The tables built at compile time against the same derivation run now on
// libjpeg-turbo's copy of the counts and values: every symbol's length and
// code, and length 0 for every symbol the counts leave out.
TEST(HuffmanDerivationTest, CompileTimeTablesMatchTheCountsOfLibjpeg) {
    const LibjpegDefaultTables libjpeg;
    const auto &reference = libjpeg.tables;
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        std::uint8_t counts[16];
        for (int l = 0; l < 16; ++l)
            counts[l] = reference[j]->bits[l + 1];
        std::uint8_t sizes[257];
        std::uint16_t codes[256] = {};
        const std::uint16_t count = Jpeg_GenerateCodeSizes(counts, sizes);
        Jpeg_GenerateCodes(sizes, codes);
        std::uint16_t code[256] = {};
        std::uint8_t codeSize[256] = {};
        Jpeg_MapCodesBySymbol(code, codeSize, reference[j]->huffval, codes, sizes, count);
        for (int sym = 0; sym < 256; ++sym) {
            EXPECT_EQ(kJpegStandardHuffTables[j].codeSize[sym], codeSize[sym]) << "symbol " << sym;
            EXPECT_EQ(kJpegStandardHuffTables[j].code[sym], code[sym]) << "symbol " << sym;
        }
    }
}

// Every listed symbol gets a code that a decoder can tell apart from all the
// others (no code is a prefix of another), none is made of 1-bits only (the
// standard reserves those), and every symbol left out reads as "no code".
TEST(HuffmanDerivationTest, StandardTablesArePrefixFreeAndLeaveOtherSymbolsWithoutCode) {
    const JpegHuffTable *tables = kJpegStandardHuffTables;
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        const std::uint8_t *entry = kStandardDht + kEntryStart[j];
        bool listed[256] = {};
        int total = 0;
        for (int l = 1; l <= 16; ++l)
            total += entry[l];
        for (int i = 0; i < total; ++i)
            listed[entry[17 + i]] = true;

        for (std::uint32_t a = 0; a < 256; ++a) {
            const std::uint32_t la = tables[j].codeSize[a];
            if (!listed[a]) {
                EXPECT_EQ(la, 0U) << "symbol " << a;
                continue;
            }
            ASSERT_GE(la, 1U);
            ASSERT_LE(la, 16U);
            const std::uint32_t ca = tables[j].code[a];
            EXPECT_LT(ca, 1U << la);
            EXPECT_NE(ca, (1U << la) - 1U) << "all-ones code for symbol " << a;
            for (std::uint32_t b = 0; b < 256; ++b) {
                const std::uint32_t lb = tables[j].codeSize[b];
                if (b == a || !listed[b] || lb < la) continue;
                EXPECT_NE(tables[j].code[b] >> (lb - la), ca)
                    << "code of " << a << " is a prefix of the code of " << b;
            }
        }
    }
}

std::vector<std::uint8_t> ExpectedSegment(bool colour) {
    const std::uint32_t body = colour ? 416 : 208;
    std::vector<std::uint8_t> seg = {0xFF, 0xC4, static_cast<std::uint8_t>((body + 2) >> 8),
                                     static_cast<std::uint8_t>(body + 2)};
    for (std::uint32_t i = 0; i < body; ++i)
        seg.push_back(kStandardDht[i]);
    return seg;
}

TEST(DhtSegmentTest, GreyImageWritesTheTwoLuminanceTables) {
    CoderRig rig(1);
    ASSERT_EQ(rig.dht.size(), 212U);
    EXPECT_EQ(rig.dht, ExpectedSegment(false));
    const std::vector<std::uint8_t> head = {
        0xFF, 0xC4, 0x00, 0xD2, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01,
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04,
        0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x10, 0x00, 0x02, 0x01, 0x03, 0x03,
        0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7D,
    };
    EXPECT_TRUE(std::equal(head.begin(), head.end(), rig.dht.begin()));
}

TEST(DhtSegmentTest, ColourImageWritesAllFourTables) {
    CoderRig rig(3);
    ASSERT_EQ(rig.dht.size(), 420U);
    EXPECT_EQ(rig.dht, ExpectedSegment(true));
    EXPECT_EQ(rig.dht[2], 0x01);
    EXPECT_EQ(rig.dht[3], 0xA2);
    EXPECT_EQ(rig.dht[212], 0x01);
    EXPECT_EQ(rig.dht[241], 0x11);
}

// A full output ends the step at the failing write: the stream has reported
// the overrun, the bytes that fit are written as byte-by-byte writes would
// leave them, nothing past them changes, and the components keep their
// tables (the step code is the caller's to add).
TEST(DhtSegmentTest, FullOutputFailsAndLeavesTheComponentsAlone) {
    struct Cut {
        std::uint8_t componentCount;
        std::uint32_t capacity;
    };
    const Cut cuts[] = {{1, 0}, {1, 3}, {1, 4}, {1, 33}, {1, 211}, {3, 212}, {3, 240}, {3, 419}};
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(cut.componentCount) << " components, "
                                        << cut.capacity << " bytes");
        std::vector<std::uint8_t> bytes(cut.capacity + 16, kUntouched);
        JpegStream s{};
        Jpeg_InitMemoryStream(&s, cut.capacity, bytes.data());
        s.SetWriteOrder(&s, JPEG_ORDER_BIG);
        JpegEncoder enc{};
        enc.componentCount = cut.componentCount;
        enc.output = &s;
        const JpegHuffTable sentinel{};
        for (JpegComponent &c : enc.components)
            c.dcTable = c.acTable = &sentinel;

        JpegStatusWord = JPEG_ERR_BASE;
        EXPECT_EQ(Jpeg_WriteHuffmanTables(&enc), 0U);
        EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE | JPEG_ERR_OVERRUN);
        EXPECT_EQ(s.position, cut.capacity);
        const std::vector<std::uint8_t> whole = ExpectedSegment(cut.componentCount == 3);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + cut.capacity, whole.begin()));
        EXPECT_EQ(bytes[cut.capacity], kUntouched);
        for (const JpegComponent &c : enc.components) {
            EXPECT_EQ(c.dcTable, &sentinel);
            EXPECT_EQ(c.acTable, &sentinel);
        }
    }
    JpegStatusWord = JPEG_ERR_BASE;
}

}  // namespace
