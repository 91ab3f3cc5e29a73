// The scan: SOS, then the per-MCU pipeline over the plan's MCU grid
// reader -> DCT and quantiser -> entropy coder, each through its slot.
#include "encoder/scan.h"

#include "core/status.h"
#include "entropy/block_coder.h"
#include "syntax/headers.h"

namespace {

// The blocks lie in the MCU buffer in scan order: each component's
// hSamp x vSamp blocks in raster order, Y first. The buffer holds six, the
// most any layout has.
constexpr std::uint32_t kMaxBlocks =
    sizeof(JpegMcuBuffer::blocks) / sizeof(JpegMcuBuffer::blocks[0]);
// The blocks of one coder call: whole MCUs, as many as the coder codes in
// one pass (at least one).
constexpr std::uint32_t kCallBlocks =
    kJpegMcuCoderBlocks > kMaxBlocks ? kJpegMcuCoderBlocks : kMaxBlocks;

}  // namespace

std::uint32_t Jpeg_EncodeScan(JpegEncoder *enc) {
    if (Jpeg_WriteScanHeader(enc) == 0) return 0;
    return Jpeg_EncodeMcus(enc);
}

namespace {

// What the MCU loop takes from the plan, worked out once per call.
struct McuLoop {
    std::uint32_t blockCount;  // blocks per MCU
    std::uint32_t perCall;     // MCUs per coder call
    const std::uint8_t *componentOf;
    const JpegQuantTable *const *quantOf;
    JpegCodeMcuFn codeMcu;
};

// The MCUs, read and transformed perCall at a time, then coded in one call.
// Blocks go through the pair transform two at a time, each with its own
// table: consecutive blocks of an MCU, or with kAcrossMcus (one block per
// MCU, grey) the blocks of two MCUs read one after the other into the two
// buffers. What has no partner, the last block of an odd count or a grey
// MCU read last in a call, goes through the single transform. The choice
// is made once per call, by the instantiation.
template <bool kAcrossMcus>
[[gnu::noinline]] std::uint32_t EncodeMcusWith(JpegEncoder *enc, const McuLoop &loop,
                                               std::uint32_t first, std::uint32_t end) {
    // Scratch for the MCUs' samples, reused throughout the scan, and the
    // quantised blocks the entropy coder takes at once, so that its state
    // stays in registers from block to block. The DCT workspace belongs to
    // the block transform.
    JpegMcuBuffer mcu[kAcrossMcus ? 2 : 1];
    alignas(32) std::int16_t quantised[kCallBlocks][64];
    const JpegTransformBlockFn transform = enc->transformBlock;
    const JpegTransformPairFn transformPair = enc->transformPair;
    const std::uint32_t blockCount = loop.blockCount;
    const std::uint32_t pairedBlocks = blockCount & ~1U;
    const JpegQuantTable *const *const quantOf = loop.quantOf;

    for (std::uint32_t m = first; m < end;) {
        std::uint32_t blocks = 0;
        bool read = true;
        std::uint16_t wordBeforeRead = JpegStatusWord;
        std::uint32_t i = 0;
        for (; i < loop.perCall && m < end; ++i, ++m) {
            JpegMcuBuffer *const buffer = &mcu[kAcrossMcus ? i & 1 : 0];
            wordBeforeRead = JpegStatusWord;
            read = enc->readMcu(enc, m, buffer) != 0;
            if (!read) break;
            if constexpr (kAcrossMcus) {
                // The second of two grey MCUs: both blocks at once.
                if ((i & 1) != 0) {
                    transformPair(quantOf, mcu[0].blocks[0], mcu[1].blocks[0],
                                  quantised[blocks - 1]);
                }
                ++blocks;
            } else {
                for (std::uint32_t b = 0; b < pairedBlocks; b += 2, blocks += 2) {
                    transformPair(&quantOf[b], buffer->blocks[b], buffer->blocks[b + 1],
                                  quantised[blocks]);
                }
                if (pairedBlocks != blockCount) {
                    transform(quantOf[pairedBlocks], buffer->blocks[pairedBlocks],
                              quantised[blocks]);
                    ++blocks;
                }
            }
        }
        // A grey MCU whose partner was not read (the call or the image ends,
        // or the read failed, into the other buffer): its block alone.
        if (kAcrossMcus && (i & 1) != 0) {
            transform(quantOf[0], mcu[0].blocks[0], quantised[blocks - 1]);
        }
        if (!read) {
            // The MCUs read before the failed read are coded first, as they
            // would have been one call each: should the coder fail on them,
            // the word is the coder's alone, the failed read never made.
            const std::uint16_t wordOfRead = JpegStatusWord;
            JpegStatusWord = wordBeforeRead;
            if (blocks != 0 && loop.codeMcu(enc, quantised[0], loop.componentOf, blocks) == 0) {
                return 0;
            }
            Jpeg_RaiseStatus(wordOfRead);
            return 0;
        }
        if (loop.codeMcu(enc, quantised[0], loop.componentOf, blocks) == 0) return 0;
    }
    return 1;
}

// MCUs first up to (not including) end, in raster order over the grid,
// with the caller's predictors and pending bits.
std::uint32_t EncodeMcuRange(JpegEncoder *enc, std::uint32_t first, std::uint32_t end);

}  // namespace

std::uint32_t Jpeg_EncodeMcus(JpegEncoder *enc) {
    for (JpegComponent &comp : enc->components)
        comp.lastDc = 0;
    enc->output->bitAccum = 0;
    if (EncodeMcuRange(enc, 0, enc->mcuCount) == 0) return 0;
    return enc->output->FlushBits(enc->output);
}

std::uint32_t Jpeg_EncodeMcuRows(JpegEncoder *enc, std::uint32_t firstRow, std::uint32_t endRow) {
    // The MCUs of the range, clipped to the grid.
    const std::uint64_t perRow = enc->mcusPerRow;
    const std::uint64_t endIndex = endRow * perRow;
    const auto end =
        static_cast<std::uint32_t>(endIndex < enc->mcuCount ? endIndex : enc->mcuCount);
    const std::uint64_t firstIndex = firstRow * perRow;
    const auto first = static_cast<std::uint32_t>(firstIndex < end ? firstIndex : end);
    return EncodeMcuRange(enc, first, end);
}

namespace {

std::uint32_t EncodeMcuRange(JpegEncoder *enc, std::uint32_t first, std::uint32_t end) {
    // Each block's component, in scan order, repeated for every MCU of a
    // coder call.
    std::uint8_t componentOf[kCallBlocks];
    std::uint32_t blockCount = 0;
    for (std::uint32_t c = 0; c < enc->componentCount && c < 3; ++c) {
        const std::uint32_t blocks =
            std::uint32_t{enc->components[c].hSamp} * enc->components[c].vSamp;
        for (std::uint32_t b = 0; b < blocks && blockCount < kMaxBlocks; ++b)
            componentOf[blockCount++] = static_cast<std::uint8_t>(c);
    }

    // Layouts with fewer blocks than the coder takes hand it several MCUs in
    // one call, listed as one run of blocks: the blocks are coded in the same
    // order with the same predictors, so the bytes are the same, and the
    // call's fixed cost is shared. The coder is the one for the call's mode,
    // taken once here.
    const std::uint32_t perCall = blockCount == 0 ? 1 : kCallBlocks / blockCount;
    for (std::uint32_t b = blockCount; b < perCall * blockCount && b < kCallBlocks; ++b)
        componentOf[b] = componentOf[b - blockCount];
    // Each block's quantisation table, taken once; a grey pair takes the one
    // table twice.
    const JpegQuantTable *quantOf[kMaxBlocks];
    for (std::uint32_t b = 0; b < blockCount; ++b)
        quantOf[b] = enc->components[componentOf[b]].quantTable;
    const McuLoop loop = {blockCount, perCall, componentOf, quantOf,
                          enc->codeMcu[(enc->flags & JPEG_FLAG_RAW) != 0     ? 2
                                       : (enc->flags & JPEG_FLAG_WRITE) != 0 ? 1
                                                                             : 0]};
    if (blockCount == 1) {
        quantOf[1] = quantOf[0];
        return EncodeMcusWith<true>(enc, loop, first, end);
    }
    return EncodeMcusWith<false>(enc, loop, first, end);
}

}  // namespace
