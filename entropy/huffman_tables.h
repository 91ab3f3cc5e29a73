// The standard Huffman tables, their DHT segment and the derived code tables.
#pragma once

#include <cstdint>

struct JpegEncoder;

// Code length and right-aligned code of every symbol. Symbols the
// built-in tables (kStandardDht) do not list have length 0: the block coder treats a
// length of 0 as "no code" and refuses the block rather than emit it.
struct JpegHuffTable {
    std::uint8_t tableId;
    std::uint8_t codeSize[256];
    std::uint16_t code[256];
};

// The four tables of ISO/IEC 10918-1 Annex K.3 as they stand in a DHT
// segment: luminance DC (0), luminance AC (29), chrominance DC (208),
// chrominance AC (237).
extern const std::uint8_t kStandardDht[416];

// Writes DHT with two tables (grey) or four (colour) through the output
// stream, derives tables[0..] and, once all are built, points every
// component at its DC and AC table (grey: the chroma pointers become null).
// Returns 1, or 0 when a write fails; the component pointers are then left
// as they were.
std::uint32_t Jpeg_WriteHuffmanTables(JpegEncoder *enc, JpegHuffTable tables[4]);

// Annex C, Figure C.1: the code length of every code in list order, ended
// by a 0 (sizes has room for 257). Returns the number of codes.
std::uint16_t Jpeg_GenerateCodeSizes(const std::uint8_t counts[16], std::uint8_t sizes[257]);

// Annex C, Figure C.2: the canonical codes for a 0-terminated size list.
void Jpeg_GenerateCodes(const std::uint8_t sizes[257], std::uint16_t codes[256]);

// Stores each code and its length under its symbol value.
void Jpeg_MapCodesBySymbol(std::uint16_t code[256], std::uint8_t codeSize[256],
                           const std::uint8_t *values, const std::uint16_t *codes,
                           const std::uint8_t *sizes, std::uint16_t count);
