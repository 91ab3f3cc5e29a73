// The proof behind the worst block weights of the public header
// (JPEG_WORST_LUMA_BLOCK_BITS, JPEG_WORST_CHROMA_BLOCK_BITS), checked by
// working it out again from the library's own code tables.
//
// What a block costs in the output: each of its bits, and 8 more for every
// 0xFF byte it completes (the stuffed 0x00 after it). Which bytes are 0xFF
// depends on where in a byte the block starts and on the bits before it in
// that byte, so the cost is a function of the bit state at the block's start:
// the position in the byte (0 .. 7) and whether the bits already in it are
// all ones. From every such state, over every sequence of symbols a block
// can have (a DC category of 0 .. 11 with its magnitude bits, then AC
// symbols of run 0 .. 15 and size 1 .. 10 with theirs, ZRL only before a
// coefficient, EOB only before trailing zeros, 63 positions in all), with
// every magnitude bit free, the largest cost is the weight: a block the
// coder codes can cost no more, since it only ever writes such symbols (a
// larger AC or DC value has no code and fails the call). The bytes of any
// run of blocks are then at most the pending bits plus the blocks' weights,
// over 8, since each byte is 8 of the bits and each stuffed byte 8 of the
// extra.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "entropy/huffman_tables.h"
#include "rasterjpeg.h"

namespace {

// Bit states: 2 * position + (bits so far all ones); an empty byte counts
// as all ones.
constexpr int kStates = 16;
constexpr std::int64_t kNone = -1'000'000'000;
using Costs = std::array<std::int64_t, kStates>;
using Transfer = std::array<Costs, kStates>;  // [from][to]: the largest cost

Costs Nothing() {
    Costs c;
    c.fill(kNone);
    return c;
}

// One bit from every reachable state: fixed (0 or 1) or free (-1).
Costs StepBit(const Costs &from, int bit) {
    Costs to = Nothing();
    for (int s = 0; s < kStates; ++s) {
        if (from[s] == kNone) continue;
        const int position = s / 2;
        const bool ones = (s & 1) != 0;
        for (int b = 0; b < 2; ++b) {
            if (bit >= 0 && b != bit) continue;
            const bool stillOnes = ones && b == 1;
            std::int64_t cost = from[s] + 1;
            int next = 0;
            if (position + 1 == 8) {
                if (stillOnes) cost += 8;
                next = 1;  // a new, empty byte
            } else {
                next = 2 * (position + 1) + (stillOnes ? 1 : 0);
            }
            to[next] = std::max(to[next], cost);
        }
    }
    return to;
}

// A symbol's code (length bits) followed by size free magnitude bits.
Transfer SymbolTransfer(std::uint32_t code, std::uint32_t length, std::uint32_t size) {
    Transfer t;
    for (int s = 0; s < kStates; ++s) {
        Costs c = Nothing();
        c[s] = 0;
        for (std::uint32_t i = length; i > 0; --i)
            c = StepBit(c, static_cast<int>((code >> (i - 1)) & 1U));
        for (std::uint32_t i = 0; i < size; ++i)
            c = StepBit(c, -1);
        t[s] = c;
    }
    return t;
}

void Relax(Costs *to, const Costs &from, const Transfer &t) {
    for (int a = 0; a < kStates; ++a) {
        if (from[a] == kNone) continue;
        for (int b = 0; b < kStates; ++b) {
            if (t[a][b] != kNone) (*to)[b] = std::max((*to)[b], from[a] + t[a][b]);
        }
    }
}

// The largest cost of one block coded with dc and ac, from any start state.
std::int64_t WorstBlock(const JpegHuffTable &dc, const JpegHuffTable &ac) {
    Costs start = Nothing();
    for (int s = 1; s < kStates; ++s)
        start[s] = 0;  // every state but "position 0, not all ones"
    Costs afterDc = Nothing();
    for (std::uint32_t size = 0; size <= 11; ++size) {
        EXPECT_NE(dc.codeSize[size], 0) << "DC category " << size << " has a code";
        Relax(&afterDc, start, SymbolTransfer(dc.code[size], dc.codeSize[size], size));
    }
    // Every AC symbol the coder can write, by run and size.
    std::vector<std::vector<Transfer>> symbol(16, std::vector<Transfer>(11));
    for (std::uint32_t run = 0; run < 16; ++run) {
        for (std::uint32_t size = 1; size <= 10; ++size) {
            const std::uint32_t s = run << 4U | size;
            EXPECT_NE(ac.codeSize[s], 0);
            symbol[run][size] = SymbolTransfer(ac.code[s], ac.codeSize[s], size);
        }
    }
    const Transfer zrl = SymbolTransfer(ac.code[0xF0], ac.codeSize[0xF0], 0);
    const Transfer eob = SymbolTransfer(ac.code[0x00], ac.codeSize[0x00], 0);
    // at[p][z]: at zigzag position p (the next coefficient to code), z = 1
    // when a ZRL has just been written and a coefficient must follow.
    std::vector<std::array<Costs, 2>> at(65, {Nothing(), Nothing()});
    at[1][0] = afterDc;
    Costs end = Nothing();
    for (std::uint32_t p = 1; p <= 64; ++p) {
        if (p == 64) {
            for (int s = 0; s < kStates; ++s)
                end[s] = std::max(end[s], at[64][0][s]);
            break;
        }
        for (int z = 0; z < 2; ++z) {
            const Costs &here = at[p][z];
            for (std::uint32_t run = 0; run < 16 && p + run <= 63; ++run) {
                for (std::uint32_t size = 1; size <= 10; ++size)
                    Relax(&at[p + run + 1][0], here, symbol[run][size]);
            }
            if (p + 16 <= 63) Relax(&at[p + 16][1], here, zrl);
            if (z == 0) Relax(&end, here, eob);
        }
    }
    return *std::max_element(end.begin(), end.end());
}

TEST(BandBound, WorstBlockWeightsAreThoseOfTheStandardCodes) {
    EXPECT_EQ(WorstBlock(kJpegStandardHuffTables[0], kJpegStandardHuffTables[1]),
              JPEG_WORST_LUMA_BLOCK_BITS);
    EXPECT_EQ(WorstBlock(kJpegStandardHuffTables[2], kJpegStandardHuffTables[3]),
              JPEG_WORST_CHROMA_BLOCK_BITS);
    EXPECT_EQ(kJpegStandardAcMaxCategory, 10U) << "the AC sizes the weights cover";
}

}  // namespace
