// The standard Huffman tables: the DHT segment and the derived code tables.

#include "entropy/huffman_tables.h"

#include <cstdint>

#include "encoder/encoder.h"
#include "encoder/status.h"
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

// Where the chrominance entries start: the two luminance entries take
// 29 + 179 bytes.
constexpr std::uint32_t kChromaStart = 208;

}  // namespace

std::uint16_t Jpeg_GenerateCodeSizes(const std::uint8_t counts[16], std::uint8_t sizes[257]) {
    std::uint16_t k = 0;
    for (std::uint8_t l = 1; l <= 16; ++l) {
        for (std::uint32_t i = 0; i < counts[l - 1]; ++i) {
            sizes[k] = l;
            ++k;
        }
    }
    sizes[k] = 0;
    return k;
}

void Jpeg_GenerateCodes(const std::uint8_t sizes[257], std::uint16_t codes[256]) {
    std::uint16_t code = 0;
    std::uint32_t si = sizes[0];
    std::uint32_t k = 0;
    // The size list comes from Jpeg_GenerateCodeSizes and so never decreases;
    // the si bound only stops a malformed list from looping for ever.
    while (sizes[k] != 0 && si <= 16) {
        while (sizes[k] == si) {
            codes[k] = code;
            ++code;
            ++k;
        }
        code = static_cast<std::uint16_t>(code << 1);
        ++si;
    }
}

void Jpeg_MapCodesBySymbol(std::uint16_t code[256], std::uint8_t codeSize[256],
                           const std::uint8_t *values, const std::uint16_t *codes,
                           const std::uint8_t *sizes, std::uint16_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        codeSize[values[i]] = sizes[i];
        code[values[i]] = codes[i];
    }
}

std::uint32_t Jpeg_WriteHuffmanTables(JpegEncoder *enc, JpegHuffTable tables[4]) {
    JpegStream *out = enc->output;
    const std::uint32_t tableCount = enc->componentCount == 1 ? 2 : 4;
    // The length covers itself and the tables; it follows from the table
    // count alone because kStandardDht is fixed.
    const std::uint16_t length = tableCount == 2 ? 210 : 418;

    if (out->WriteWord(out, 0xFFC4) == 0) return 0;
    if (out->WriteWord(out, length) == 0) return 0;

    std::uint32_t p = 0;
    for (std::uint32_t j = 0; j < tableCount; ++j) {
        if (j == 2 && p != kChromaStart) {
            Jpeg_RaiseStatus(JPEG_ERR_DHT);
            return 0;
        }
        JpegHuffTable *table = &tables[j];

        const std::uint8_t classId = kStandardDht[p];
        table->tableId = static_cast<std::uint8_t>(classId & 0x0FU);
        if (out->WriteByte(out, classId) == 0) return 0;
        ++p;

        std::uint8_t counts[16];
        for (std::uint32_t l = 0; l < 16; ++l) {
            counts[l] = kStandardDht[p];
            if (out->WriteByte(out, counts[l]) == 0) return 0;
            ++p;
        }

        std::uint8_t values[256];
        std::uint32_t valueCount = 0;
        for (std::uint32_t l = 0; l < 16; ++l) {
            for (std::uint32_t i = 0; i < counts[l]; ++i) {
                values[valueCount] = kStandardDht[p];
                ++valueCount;
                if (out->WriteByte(out, kStandardDht[p]) == 0) return 0;
                ++p;
            }
        }

        std::uint8_t sizes[257];
        std::uint16_t codes[256];
        const std::uint16_t codeCount = Jpeg_GenerateCodeSizes(counts, sizes);
        Jpeg_GenerateCodes(sizes, codes);
        // Symbols that the table does not list get length 0, which the block
        // coder reads as "no code" and refuses, instead of sending whatever
        // the caller's storage happened to hold.
        for (std::uint32_t s = 0; s < 256; ++s) {
            table->codeSize[s] = 0;
            table->code[s] = 0;
        }
        Jpeg_MapCodesBySymbol(table->code, table->codeSize, values, codes, sizes, codeCount);
    }

    // Pointers are handed out only once every table is complete, so a failed
    // step never leaves a component pointing at a half-built table.
    enc->components[0].dcTable = &tables[0];
    enc->components[0].acTable = &tables[1];
    const JpegHuffTable *chromaDc = tableCount == 4 ? &tables[2] : nullptr;
    const JpegHuffTable *chromaAc = tableCount == 4 ? &tables[3] : nullptr;
    for (std::uint32_t c = 1; c < 3; ++c) {
        enc->components[c].dcTable = chromaDc;
        enc->components[c].acTable = chromaAc;
    }
    return 1;
}
