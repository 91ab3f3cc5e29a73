#include "transform/quant_tables.h"

#include <cstdint>

#include "encoder/encoder.h"
#include "stream/stream.h"
#include "transform/zigzag.h"

// Annex K tables K.1 and K.2, row by row, each behind its DQT precision/id
// byte (8-bit precision, table ids 0 and 1).
// clang-format off
const std::uint8_t JpegQuantBase[130] = {
    0x00,
     16,  11,  10,  16,  24,  40,  51,  61,
     12,  12,  14,  19,  26,  58,  60,  55,
     14,  13,  16,  24,  40,  57,  69,  56,
     14,  17,  22,  29,  51,  87,  80,  62,
     18,  22,  37,  56,  68, 109, 103,  77,
     24,  35,  55,  64,  81, 104, 113,  92,
     49,  64,  78,  87, 103, 121, 120, 101,
     72,  92,  95,  98, 112, 100, 103,  99,
    0x01,
     17,  18,  24,  47,  99,  99,  99,  99,
     18,  21,  26,  66,  99,  99,  99,  99,
     24,  26,  56,  99,  99,  99,  99,  99,
     47,  66,  99,  99,  99,  99,  99,  99,
     99,  99,  99,  99,  99,  99,  99,  99,
     99,  99,  99,  99,  99,  99,  99,  99,
     99,  99,  99,  99,  99,  99,  99,  99,
     99,  99,  99,  99,  99,  99,  99,  99,
};
// clang-format on

namespace {

constexpr std::uint16_t kMarkerDqt = 0xFFDB;
constexpr std::uint32_t kTableBytes = 65;  // precision/id byte and 64 entries

}  // namespace

void Jpeg_PrepareQuantTable(JpegQuantTable *table) {
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t d = table->divisors[i];
        if (d < 8) {
            // Never written by the DQT writer; zeros keep the fill defined.
            table->reciprocals[i] = 0;
            table->scales[i] = 0;
            continue;
        }
        std::uint32_t k = 0;
        while ((std::uint32_t{1} << k) < d)
            ++k;
        const std::uint32_t reciprocal = ((std::uint32_t{1} << (15 + k)) + d - 1) / d;
        table->reciprocals[i] = static_cast<std::uint16_t>(reciprocal);
        table->scales[i] = static_cast<std::uint16_t>(std::uint32_t{1} << (17 - k));
    }
}

std::uint32_t Jpeg_WriteQuantTables(JpegEncoder *enc, JpegQuantTable tables[2]) {
    JpegStream *out = enc->output;
    const std::uint32_t tableCount = enc->componentCount == 1 ? 1U : 2U;

    if (out->WriteWord(out, kMarkerDqt) == 0) return 0;
    if (out->WriteWord(out, static_cast<std::uint16_t>(2U + kTableBytes * tableCount)) == 0) {
        return 0;
    }

    const std::uint8_t *base = JpegQuantBase;
    for (std::uint32_t j = 0; j < tableCount; ++j) {
        JpegQuantTable *table = &tables[j];
        const std::uint8_t pq = *base++;
        table->precision = static_cast<std::uint8_t>(pq >> 4);
        table->tableId = static_cast<std::uint8_t>(pq & 0x0FU);
        if (out->WriteByte(out, pq) == 0) return 0;

        const std::int32_t quality = enc->quality;
        if (quality > 100) return 0;
        // The IJG quality curve: 50 keeps the base tables, lower qualities
        // scale them up hyperbolically, higher ones down linearly to 0 at 100.
        const std::int32_t scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;

        std::uint8_t entries[64];
        for (int i = 0; i < 64; ++i) {
            std::int32_t entry = (static_cast<std::int32_t>(base[i]) * scale + 50) / 100;
            if (entry > 255) entry = 255;
            if (entry == 0) entry = 1;
            entries[i] = static_cast<std::uint8_t>(entry);
            // The forward DCT's output is 8 times the orthonormal transform.
            table->divisors[i] = static_cast<std::uint16_t>(8 * entry);
        }
        Jpeg_PrepareQuantTable(table);
        base += 64;

        for (const std::uint8_t natural : JpegZigzag) {
            if (out->WriteByte(out, entries[natural]) == 0) return 0;
        }
    }

    enc->components[0].quantTable = &tables[0];
    const JpegQuantTable *chroma = tableCount == 2 ? &tables[1] : nullptr;
    enc->components[1].quantTable = chroma;
    enc->components[2].quantTable = chroma;
    return 1;
}
