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

// The code tables derived from kStandardDht, built at compile time:
// luminance DC, luminance AC, chrominance DC, chrominance AC.
extern const JpegHuffTable kJpegStandardHuffTables[4];

// The block coders' form of kJpegStandardHuffTables, in the same order:
// for each symbol the code shifted left by the number of magnitude bits
// that follow it (the symbol's low four bits), so those bits OR into the
// gap, and the sum of the two lengths; length 0 for a symbol without a
// code. Two loads per symbol and no masking or shifting of the code. The
// entries are size-major: the symbol of run r and size s at
// s * kJpegMergedRuns + r, so that a coder holding the size times
// kJpegMergedRuns adds the run. A row holds every run a block can have
// (up to 62 zeros in front of a coefficient): the entry of a run of 16 or
// more is the ZRLs that stand for its sixteens followed by the code of the
// rest, so that a coder never tests the run. Size 0 holds EOB (run 0) and
// ZRL (run 15) only.
inline constexpr std::uint32_t kJpegMergedRuns = 64;
struct JpegMergedCodes {
    std::uint64_t code[16 * kJpegMergedRuns];
    std::uint8_t length[16 * kJpegMergedRuns];
};
extern const JpegMergedCodes kJpegStandardMergedCodes[4];

// Every run/size symbol with a size of at most this many bits has a code
// in both standard AC tables (and none larger does): a block whose AC
// coefficients are all within +-1023 is codable whole.
inline constexpr std::uint32_t kJpegStandardAcMaxCategory = 10;

// Writes DHT with the two luminance tables (grey) or all four (colour): one
// copy of a segment fixed at compile time. Returns 1, or 0 when the output
// runs out (the part that fits is written, as byte by byte).
std::uint32_t Jpeg_WriteHuffmanTables(JpegEncoder *enc);

// Annex C, Figure C.1: the code length of every code in list order, ended
// by a 0 (sizes has room for 257). Returns the number of codes.
constexpr std::uint16_t Jpeg_GenerateCodeSizes(const std::uint8_t counts[16],
                                               std::uint8_t sizes[257]) {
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

// Annex C, Figure C.2: the canonical codes for a 0-terminated size list.
constexpr void Jpeg_GenerateCodes(const std::uint8_t sizes[257], std::uint16_t codes[256]) {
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

// Stores each code and its length under its symbol value.
constexpr void Jpeg_MapCodesBySymbol(std::uint16_t code[256], std::uint8_t codeSize[256],
                                     const std::uint8_t *values, const std::uint16_t *codes,
                                     const std::uint8_t *sizes, std::uint16_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        codeSize[values[i]] = sizes[i];
        code[values[i]] = codes[i];
    }
}
