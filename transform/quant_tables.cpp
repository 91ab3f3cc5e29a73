#include "transform/quant_tables.h"

#include <array>
#include <bit>
#include <cstdint>

#include "core/encoder.h"
#include "core/zigzag.h"
#include "stream/stream.h"

// Annex K tables K.1 and K.2, row by row, each behind its DQT precision/id
// byte (8-bit precision, table ids 0 and 1).
// clang-format off
const std::uint8_t kJpegQuantBase[130] = {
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

#if JPEG_NEON_KERNELS
// ceil(2^(14 + k) / d), the NEON quantiser's multiplier (below 2^15).
constexpr std::uint32_t NeonMultiplier(std::uint32_t d, std::uint32_t k) {
    return ((std::uint32_t{1} << (14 + k)) + d - 1) / d;
}

void SetNeonForms(JpegQuantTable *table, int i, std::int32_t half, std::int32_t multiplier,
                  std::int32_t shift) {
    table->neonRows[i / 8][0][i % 8] = static_cast<std::int16_t>(half);
    table->neonRows[i / 8][1][i % 8] = static_cast<std::int16_t>(multiplier);
    table->neonRows[i / 8][2][i % 8] = static_cast<std::int16_t>(shift);
}
#endif

}  // namespace

void Jpeg_PrepareQuantTable(JpegQuantTable *table) {
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t d = table->divisors[i];
        table->halves[i] = static_cast<std::uint16_t>(d / 2);
        if (d < 8) {
            // Never written by the DQT writer; zeros keep the fill defined.
            table->reciprocals[i] = 0;
            table->scales[i] = 0;
#if JPEG_NEON_KERNELS
            SetNeonForms(table, i, d / 2, 0, 0);
#endif
            continue;
        }
        // k = ceil(log2 d): the bit width of d - 1.
        const auto k = static_cast<std::uint32_t>(std::bit_width(d - 1));
        const std::uint32_t reciprocal = ((std::uint32_t{1} << (15 + k)) + d - 1) / d;
        table->reciprocals[i] = static_cast<std::uint16_t>(reciprocal);
        table->scales[i] = static_cast<std::uint16_t>(std::uint32_t{1} << (17 - k));
#if JPEG_NEON_KERNELS
        SetNeonForms(table, i, d / 2, static_cast<std::int32_t>(NeonMultiplier(d, k)),
                     1 - static_cast<std::int32_t>(k));
#endif
    }
}

namespace {

// The reciprocal and scale of Jpeg_PrepareQuantTable for every divisor the
// quality scaling can give, 8 x an entry of 1 to 255, worked out at compile
// time so that a call looks them up instead of dividing twice per entry.
struct JpegDivisorForms {
    std::uint16_t reciprocal;
    std::uint16_t scale;
#if JPEG_NEON_KERNELS
    std::int16_t multiplier;
    std::int16_t shift;
#endif
};

constexpr std::array<JpegDivisorForms, 256> FormsOfEveryEntry() {
    std::array<JpegDivisorForms, 256> forms{};
    for (std::uint32_t entry = 1; entry < 256; ++entry) {
        const std::uint32_t d = 8 * entry;
        const auto k = static_cast<std::uint32_t>(std::bit_width(d - 1));
        forms[entry].reciprocal =
            static_cast<std::uint16_t>(((std::uint32_t{1} << (15 + k)) + d - 1) / d);
        forms[entry].scale = static_cast<std::uint16_t>(std::uint32_t{1} << (17 - k));
#if JPEG_NEON_KERNELS
        forms[entry].multiplier = static_cast<std::int16_t>(NeonMultiplier(d, k));
        forms[entry].shift = static_cast<std::int16_t>(1 - static_cast<std::int32_t>(k));
#endif
    }
    return forms;
}

constexpr std::array<JpegDivisorForms, 256> kFormsOfEntry = FormsOfEveryEntry();

}  // namespace

namespace {

// The IJG quality curve's factor: 50 keeps the base tables, lower qualities
// scale them up hyperbolically, higher ones down linearly to 0 at 100.
std::int32_t QualityScale(std::uint8_t quality) {
    const std::int32_t q = quality;
    return q < 50 ? 5000 / q : 200 - 2 * q;
}

// Base entry b scaled, clamped to 1..255.
std::uint32_t ScaledEntry(std::uint8_t b, std::int32_t scale) {
    std::int32_t entry = (static_cast<std::int32_t>(b) * scale + 50) / 100;
    if (entry > 255) entry = 255;
    if (entry < 1) entry = 1;
    return static_cast<std::uint32_t>(entry);
}

// Position i of table from its entry (1..255): the divisor and its forms.
void SetEntry(JpegQuantTable *table, int i, std::uint32_t entry) {
    // The forward DCT's output is 8 times the orthonormal transform.
    table->divisors[i] = static_cast<std::uint16_t>(8 * entry);
    table->halves[i] = static_cast<std::uint16_t>(4 * entry);
    table->reciprocals[i] = kFormsOfEntry[entry].reciprocal;
    table->scales[i] = kFormsOfEntry[entry].scale;
#if JPEG_NEON_KERNELS
    const JpegDivisorForms &forms = kFormsOfEntry[entry];
    SetNeonForms(table, i, static_cast<std::int32_t>(4 * entry), forms.multiplier, forms.shift);
#endif
}

}  // namespace

JpegQuantTable Jpeg_ScaleQuantTable(std::uint8_t quality, std::uint8_t tableId) {
    const std::uint8_t *base = kJpegQuantBase + kTableBytes * tableId;
    JpegQuantTable table{};
    table.precision = static_cast<std::uint8_t>(base[0] >> 4);
    table.tableId = static_cast<std::uint8_t>(base[0] & 0x0FU);
    const std::int32_t scale = QualityScale(quality);
    for (int i = 0; i < 64; ++i)
        SetEntry(&table, i, ScaledEntry(base[1 + i], scale));
    return table;
}

void Jpeg_ScaleQuantEntries(std::uint8_t quality, std::uint8_t tableId, std::uint8_t entries[64]) {
    const std::uint8_t *base = kJpegQuantBase + kTableBytes * tableId;
    const std::int32_t scale = QualityScale(quality);
    for (int i = 0; i < 64; ++i)
        entries[i] = static_cast<std::uint8_t>(ScaledEntry(base[1 + i], scale));
}

JpegQuantTable Jpeg_QuantTableOfEntries(std::uint8_t tableId, const std::uint8_t entries[64]) {
    const std::uint8_t *base = kJpegQuantBase + kTableBytes * tableId;
    JpegQuantTable table{};
    table.precision = static_cast<std::uint8_t>(base[0] >> 4);
    table.tableId = static_cast<std::uint8_t>(base[0] & 0x0FU);
    for (int i = 0; i < 64; ++i)
        SetEntry(&table, i, entries[i] == 0 ? 1U : entries[i]);
    return table;
}

std::uint32_t Jpeg_WriteQuantTables(JpegEncoder *enc, const JpegQuantTable tables[2]) {
    const std::uint32_t tableCount = enc->componentCount == 1 ? 1U : 2U;
    const std::uint32_t length = 2U + kTableBytes * tableCount;
    std::uint8_t segment[2 + 2 + 2 * kTableBytes];
    segment[0] = static_cast<std::uint8_t>(kMarkerDqt >> 8);
    segment[1] = static_cast<std::uint8_t>(kMarkerDqt & 0xFFU);
    segment[2] = static_cast<std::uint8_t>(length >> 8);
    segment[3] = static_cast<std::uint8_t>(length & 0xFFU);
    std::uint8_t *p = segment + 4;
    for (std::uint32_t j = 0; j < tableCount; ++j) {
        const JpegQuantTable &table = tables[j];
        *p++ = static_cast<std::uint8_t>((table.precision << 4) | table.tableId);
        for (const std::uint8_t natural : kJpegZigzag)
            *p++ = static_cast<std::uint8_t>(table.divisors[natural] / 8U);
    }
    return Jpeg_PutBytes(enc->output, segment, 2 + length);
}
