// Quality-scaled quantisation tables and the DQT segment.
#pragma once

#include <cstdint>

#include "simd/cpu_features.h"

struct JpegEncoder;

struct JpegQuantTable {
    std::uint8_t precision;                  // high nibble of the DQT precision/id byte, always 0
    std::uint8_t tableId;                    // 0 luminance, 1 chrominance
    alignas(16) std::uint16_t divisors[64];  // 8 x entry, natural order
    // The vector quantisers divide by two 16-bit high multiplies instead:
    // q = mulhi(mulhi(t, reciprocals[i]), scales[i]) with the rounded
    // magnitude t = |a| + halves[i]. All three are derived from the divisors
    // by Jpeg_PrepareQuantTable; the halves (divisors[i] / 2) are kept so
    // that the rounding term is one operand from memory, not a load, a copy
    // and a shift per eight coefficients.
    alignas(32) std::uint16_t reciprocals[64];
    alignas(32) std::uint16_t scales[64];
    alignas(32) std::uint16_t halves[64];
#if JPEG_NEON_KERNELS
    // The NEON transform's form of the same division, for the magnitudes
    // its DCT gives (t below 2^14): q = (t * multiplier) >> (15 + k - 1) as
    // a signed doubling high multiply (a shift by 15) and a signed shift by
    // shift = -(k - 1), with multiplier = ceil(2^(14 + k) / d) below 2^15.
    // The bound argument below holds with 14 for 15 when t is below 2^14.
    // Row v of the coefficients (entries 8v .. 8v + 7) has its halves,
    // multipliers and shifts side by side in neonRows[v], one load.
    alignas(16) std::int16_t neonRows[8][3][8];
#endif
};

// Fills the reciprocals, scales and halves from the divisors, which must lie in
// 8..2040 (8 x an entry of 1 to 255). With k = ceil(log2 d), the reciprocal
// is ceil(2^(15 + k) / d) and the scale 2^(17 - k), so the two multiplies
// compute floor(t * reciprocal / 2^(15 + k)). That equals floor(t / d) for
// every t below 2^15: the reciprocal exceeds 2^(15 + k) / d by e / d with
// e < d <= 2^k, so the product overshoots t / d by t * e / (d * 2^(15 + k)),
// less than 1 / d, which can never reach the next multiple of d.
void Jpeg_PrepareQuantTable(JpegQuantTable *table);

// The luminance (entry 0) and chrominance (entry 1) tables of ISO/IEC 10918-1
// Annex K, each a precision/id byte and 64 values in natural order.
extern const std::uint8_t kJpegQuantBase[130];

// Table tableId (0 luminance, 1 chrominance) scaled by quality, which must
// be 1 to 100 (the entry point refuses anything else): the IJG curve, each
// entry clamped to 1..255, as divisors (8 x entry) with their reciprocals
// and scales. A pure function.
JpegQuantTable Jpeg_ScaleQuantTable(std::uint8_t quality, std::uint8_t tableId);

// The two steps of Jpeg_ScaleQuantTable, for a caller that keeps the scaled
// entries and makes the table again from them: the entries of table tableId
// at quality (1 to 255 each, natural order), and the table of such entries
// (an entry of 0, which no quality gives, counts as 1).
void Jpeg_ScaleQuantEntries(std::uint8_t quality, std::uint8_t tableId, std::uint8_t entries[64]);
JpegQuantTable Jpeg_QuantTableOfEntries(std::uint8_t tableId, const std::uint8_t entries[64]);

// Writes DQT with tables[0] (grey) or tables[0] and tables[1] (colour),
// their entries in zigzag order, assembled and then written in one copy.
// Returns 1, or 0 when the output runs out (the part that fits is written,
// as byte by byte). Changes nothing but the stream.
std::uint32_t Jpeg_WriteQuantTables(JpegEncoder *enc, const JpegQuantTable tables[2]);
