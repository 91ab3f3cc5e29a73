// The all-or-nothing MCU coder, written once for every CPU level: it codes
// the blocks of one or more MCUs in one pass, with the coder state kept in
// registers, and settles once, and only while that cannot fail: room left
// for the worst case, no pending-bit oddity, every symbol codable. It reads
// the codes from the merged form of the standard tables; a component with
// any other table, like any block that cannot be coded so, goes untouched
// to the exact coder (entropy/exact_coder.h), which alone defines what a
// failure leaves behind. A level brings the blocks' nonzero masks.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "entropy/block_coder.h"
#include "entropy/block_codes.h"
#include "entropy/block_symbols.h"
#include "entropy/exact_coder.h"
#include "entropy/huffman_tables.h"
#include "stream/stream.h"

namespace jpeg_block {

// The most blocks coded in one pass (entropy/block_coder.h).
inline constexpr std::uint32_t kMaxMcuBlocks = kJpegMcuCoderBlocks;
// The MCU coder's scratch: two worst blocks. Before a block is coded with
// less than a worst block of room left in it, the blocks so far are
// settled with the stream and the scratch starts again.
inline constexpr std::uint32_t kMcuScratchBytes = 2 * kWorstBlockBytes + 16;

// The merged codes of a standard DC (even index) or AC (odd index) table,
// or null for any other table.
JPEG_BLOCK_INLINE const JpegMergedCodes *MergedFor(const JpegHuffTable *table, std::uint32_t ac) {
    if (table == &kJpegStandardHuffTables[ac]) return &kJpegStandardMergedCodes[ac];
    if (table == &kJpegStandardHuffTables[2 + ac]) return &kJpegStandardMergedCodes[2 + ac];
    return nullptr;
}

// Settles the packer with the stream: unchecked (the room is known to hold
// it), or checked, when a failure leaves the stream as it stood (the
// checked settle moves the position on even when it fails).
template <class Dest, bool kChecked, class Packer>
JPEG_BLOCK_INLINE bool Settle(JpegStream *s, Packer *packer, const std::uint8_t *scratch) {
    if constexpr (kChecked) {
        const std::uint32_t position = s->position;
        if (SettlePacker<Dest>(s, packer, scratch)) return true;
        s->position = position;
        return false;
    } else {
        SettlePacker<Dest, true>(s, packer, scratch);
        return true;
    }
}

// All or nothing per block, with the coder state kept in registers across
// the blocks of an MCU: blocks is count blocks of 64 coefficients, block b
// of component componentOf[b]; masks[b] its nonzero mask; with kCodable,
// codable tells whether every AC coefficient lies within
// +-(2^kJpegStandardAcMaxCategory - 1), so that no symbol of a standard
// table needs a test (a component with other tables goes to the exact
// coder). masks hold the first kMaxMcuBlocks blocks; a longer MCU goes to
// the exact coder whole. The results are those of the exact coder called
// for each block in turn, stopping at the first 0: blocks are coded in one
// pass while nothing can fail; when a block cannot be coded so, the blocks
// since the last settling (the start, unless the scratch filled up) are
// dropped unsettled, their predictors put back, and they and the rest go to
// the exact coder. Without kChecked the caller has made sure that the room
// left holds count worst blocks; with it each settling tests the room, and
// a piece that does not fit is dropped like a refused block, with the
// stream as it stood, so that the exact coder fails where it alone would.
// scratch holds kMcuScratchBytes.
template <class Dest, bool kCodable, bool kBitClear, bool kChecked>
JPEG_BLOCK_INLINE std::uint32_t CodeInOnePass(JpegEncoder *enc, const std::int16_t *blocks,
                                              const std::uint8_t *componentOf, std::uint32_t count,
                                              const std::uint64_t *masks, bool codable,
                                              std::uint8_t *scratch) {
    JpegStream *s = enc->output;
    std::uint32_t done = 0;
    const std::uint32_t pendingCount = s->bitCount;
    const bool plainPending = pendingCount <= 7U && (s->bitAccum & (0xFFU >> pendingCount)) == 0U;
    if (plainPending && codable && count <= kMaxMcuBlocks) {
        // A refused block sends the blocks since the last settling back to
        // exact, so the predictors are kept as they stood then.
        std::int16_t lastDc[3] = {enc->components[0].lastDc, enc->components[1].lastDc,
                                  enc->components[2].lastDc};
        std::uint32_t settled = 0;
        auto packer = StartPacker<Dest, false>(s, scratch);
        bool refused = false;
        // Each component's merged codes, looked up once for the call
        // instead of whenever the component changes (three times in every
        // 4:2:0 MCU). A component without the standard tables has none
        // (dcOf null when either is missing): its first block is refused
        // like a symbol without a code, and exact codes it. The table
        // pointers of components no block uses (null in a value-initialised
        // encoder) are only compared, never read through.
        const JpegMergedCodes *dcOf[3];
        const JpegMergedCodes *acOf[3];
        for (std::uint32_t c = 0; c < 3; ++c) {
            dcOf[c] = MergedFor(enc->components[c].dcTable, 0);
            acOf[c] = MergedFor(enc->components[c].acTable, 1);
            if (acOf[c] == nullptr) dcOf[c] = nullptr;
        }
        for (; done < count; ++done) {
            if (packer.n > kMcuScratchBytes - kWorstBlockBytes - 16) [[unlikely]] {
                if (!Settle<Dest, kChecked>(s, &packer, scratch)) {
                    refused = true;
                    break;
                }
                packer = StartPacker<Dest, false>(s, scratch);
                settled = done;
                for (std::uint32_t c = 0; c < 3; ++c)
                    lastDc[c] = enc->components[c].lastDc;
            }
            const std::uint32_t c = componentOf[done];
            const MergedCodes dc{dcOf[c]};
            const MergedCodes ac{acOf[c]};
            if (dc.merged == nullptr) [[unlikely]] {
                refused = true;
                break;
            }
            JpegComponent *comp = &enc->components[c];
            const std::int16_t *block = blocks + 64 * done;
            const std::int32_t diff = static_cast<std::int32_t>(block[0]) - comp->lastDc;
            // The predictor moves on at once (a refusal puts it back with
            // the others), so that comp need not live across the AC part.
            comp->lastDc = block[0];
            if (!CodeDc<true>(&packer, dc, diff) ||
                !CodeAc<kCodable, kBitClear>(&packer, ac, block, masks[done])) [[unlikely]] {
                refused = true;
                break;
            }
        }
        if (refused) {
            for (std::uint32_t c = 0; c < 3; ++c)
                enc->components[c].lastDc = lastDc[c];
            done = settled;
        } else if (!Settle<Dest, kChecked>(s, &packer, scratch)) {
            for (std::uint32_t c = 0; c < 3; ++c)
                enc->components[c].lastDc = lastDc[c];
            done = settled;
        }
    }
    for (; done < count; ++done) {
        if (CallExact<Dest>(enc, &enc->components[componentOf[done]], blocks + 64 * done) == 0)
            return 0;
    }
    return 1;
}

// Near the end of the room: the blocks are coded in one pass all the same,
// and the room is tested when they settle. In a buffer of exactly the
// measured size every piece fits, so no block needs the exact coder; in a
// buffer too small the piece that does not fit is coded once more by the
// exact coder, which fails. Out of line, so that the roomy path stays as it
// is.
template <class Dest, bool kCodable, bool kBitClear>
[[gnu::noinline]] std::uint32_t EncodeMcuNearTheEnd(JpegEncoder *enc, const std::int16_t *blocks,
                                                    const std::uint8_t *componentOf,
                                                    std::uint32_t count, const std::uint64_t *masks,
                                                    bool codable, std::uint8_t *scratch) {
    return CodeInOnePass<Dest, kCodable, kBitClear, true>(enc, blocks, componentOf, count, masks,
                                                          codable, scratch);
}

// The MCU coder: count blocks in one pass while the room left holds count
// worst blocks (see CodeInOnePass), otherwise EncodeMcuNearTheEnd.
template <class Dest, bool kCodable, bool kBitClear = false>
JPEG_BLOCK_INLINE std::uint32_t EncodeMcuAtOnce(JpegEncoder *enc, const std::int16_t *blocks,
                                                const std::uint8_t *componentOf,
                                                std::uint32_t count, const std::uint64_t *masks,
                                                bool codable) {
    const JpegStream *s = enc->output;
    // One scratch for both paths (the tested one is out of line), so that
    // the stack holds one.
    std::uint8_t scratch[kMcuScratchBytes];
    // Raw bits take half the stuffed worst case.
    constexpr std::uint64_t kWorst = StuffsBytes<Dest>() ? kWorstBlockBytes : kWorstBlockBytes / 2;
    if (std::uint64_t{s->position} + std::uint64_t{count} * kWorst > Dest::Capacity(s))
        [[unlikely]] {
        return EncodeMcuNearTheEnd<Dest, kCodable, kBitClear>(enc, blocks, componentOf, count,
                                                              masks, codable, scratch);
    }
    return CodeInOnePass<Dest, kCodable, kBitClear, false>(enc, blocks, componentOf, count, masks,
                                                           codable, scratch);
}

}  // namespace jpeg_block
