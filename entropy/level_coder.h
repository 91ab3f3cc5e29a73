// The MCU coder of a CPU level, written once for every level: every
// block's nonzero mask from the level's mask form first, then the shared
// all-or-nothing MCU coder (entropy/mcu_coder.h). A level's translation
// unit (encoder/level_*.cpp) defines JPEG_LEVEL_NS (its namespace) and
// JPEG_LEVEL_ENTRY (its entry points' target attribute, empty for a level
// without one) before including this, and takes MaskedCoder<Mask> into its
// row.
//
// A mask form Mask has
//   Any                  what the masks gather over the blocks of a call;
//   kBitClear            whether the AC loop walks the mask by clearing its
//                        lowest bit (one instruction with BMI's BLSR)
//                        instead of shifting it;
//   kSizeTested          whether Oversized tells if some AC coefficient lies
//                        beyond the standard codes (without it the coding
//                        loop tests each value);
//   Start(&any), Nonzero(block, &any) (the mask: bit k set when zigzag
//   position k is nonzero; bit 0 is not read) and Oversized(&any).
// The state any stays in memory terms here, set and read only by the mask
// form's functions, which carry the level's target: passed or returned by
// value, a vector would cross a function without it.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "entropy/mcu_coder.h"
#include "stream/byte_writer.h"
#include "stream/raw_bits.h"

#ifndef JPEG_LEVEL_NS
#error "define JPEG_LEVEL_NS and JPEG_LEVEL_ENTRY as the including level's namespace and attribute"
#endif

namespace JPEG_LEVEL_NS {

template <class Mask>
struct MaskedCoder {
    template <class Dest>
    JPEG_LEVEL_ENTRY static std::uint32_t CodeMcu(JpegEncoder *enc, const std::int16_t *blocks,
                                                  const std::uint8_t *componentOf,
                                                  std::uint32_t count) {
        std::uint64_t masks[jpeg_block::kMaxMcuBlocks];
        typename Mask::Any any;
        Mask::Start(&any);
        // One bound, taken once, so that the loop tests one count.
        const std::uint32_t masked =
            count < jpeg_block::kMaxMcuBlocks ? count : jpeg_block::kMaxMcuBlocks;
        for (std::uint32_t b = 0; b < masked; ++b)
            masks[b] = Mask::Nonzero(blocks + 64 * b, &any);
        return jpeg_block::EncodeMcuAtOnce<Dest, Mask::kSizeTested, Mask::kBitClear>(
            enc, blocks, componentOf, count, masks, !Mask::Oversized(&any));
    }

    // [0] counts, [1] writes, [2] writes raw bits (JpegLevelKernels::codeMcu).
    static constexpr JpegCodeMcuFn kCodeMcu[3] = {CodeMcu<JpegCountDest>, CodeMcu<JpegBufferDest>,
                                                  CodeMcu<JpegRawDest>};
};

}  // namespace JPEG_LEVEL_NS
