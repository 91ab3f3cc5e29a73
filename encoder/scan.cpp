// The scan: SOS, then the per-MCU pipeline over the plan's MCU grid
// reader -> DCT and quantiser -> entropy coder, each through its slot.
#include "encoder/scan.h"

#include "encoder/status.h"
#include "entropy/block_coder.h"
#include "syntax/headers.h"

std::uint32_t Jpeg_EncodeScan(JpegEncoder *enc) {
    if (Jpeg_WriteScanHeader(enc) == 0) return 0;
    return Jpeg_EncodeMcus(enc);
}

std::uint32_t Jpeg_EncodeMcus(JpegEncoder *enc) {
    for (JpegComponent &comp : enc->components)
        comp.lastDc = 0;
    enc->output->bitAccum = 0;

    // The blocks lie in the MCU buffer in scan order: each component's
    // hSamp x vSamp blocks in raster order, Y first. The buffer holds six,
    // the most any layout has.
    constexpr std::uint32_t kMaxBlocks =
        sizeof(JpegMcuBuffer::blocks) / sizeof(JpegMcuBuffer::blocks[0]);
    // The blocks of one coder call: whole MCUs, as many as the coder codes
    // in one pass (at least one).
    constexpr std::uint32_t kCallBlocks =
        kJpegMcuCoderBlocks > kMaxBlocks ? kJpegMcuCoderBlocks : kMaxBlocks;
    std::uint8_t componentOf[kCallBlocks];
    std::uint32_t blockCount = 0;
    for (std::uint32_t c = 0; c < enc->componentCount && c < 3; ++c) {
        const std::uint32_t blocks =
            std::uint32_t{enc->components[c].hSamp} * enc->components[c].vSamp;
        for (std::uint32_t b = 0; b < blocks && blockCount < kMaxBlocks; ++b)
            componentOf[blockCount++] = static_cast<std::uint8_t>(c);
    }

    // Scratch for one MCU's samples, reused throughout the scan, and the
    // quantised blocks the entropy coder takes at once, so that its state
    // stays in registers from block to block. Layouts with fewer blocks
    // than the coder takes hand it several MCUs in one call, listed as one
    // run of blocks: the blocks are coded in the same order with the same
    // predictors, so the bytes are the same, and the call's fixed cost is
    // shared. The DCT workspace belongs to the block transform. The coder
    // is the one for the call's mode, taken once here.
    const std::uint32_t perCall = blockCount == 0 ? 1 : kCallBlocks / blockCount;
    for (std::uint32_t b = blockCount; b < perCall * blockCount; ++b)
        componentOf[b] = componentOf[b - blockCount];
    // Each block's quantisation table, taken once.
    const JpegQuantTable *quantOf[kMaxBlocks];
    for (std::uint32_t b = 0; b < blockCount; ++b)
        quantOf[b] = enc->components[componentOf[b]].quantTable;
    JpegMcuBuffer mcu;
    alignas(32) std::int16_t quantised[kCallBlocks][64];
    const JpegTransformBlockFn transform = enc->transformBlock;
    const JpegTransformPairFn transformPair = enc->transformPair;
    // Consecutive blocks of an MCU go through the pair transform two at a
    // time, each with its own table; an odd count leaves the last one to the
    // single transform.
    const std::uint32_t pairedBlocks = blockCount & ~1U;
    const JpegCodeMcuFn codeMcu = enc->codeMcu[(enc->flags & JPEG_FLAG_WRITE) != 0 ? 1 : 0];

    for (std::uint32_t m = 0; m < enc->mcuCount;) {
        std::uint32_t blocks = 0;
        bool read = true;
        std::uint16_t wordBeforeRead = JpegStatusWord;
        for (std::uint32_t i = 0; i < perCall && m < enc->mcuCount; ++i, ++m) {
            wordBeforeRead = JpegStatusWord;
            read = enc->readMcu(enc, m, &mcu) != 0;
            if (!read) break;
            for (std::uint32_t b = 0; b < pairedBlocks; b += 2, blocks += 2)
                transformPair(&quantOf[b], mcu.blocks[b], quantised[blocks]);
            if (pairedBlocks != blockCount) {
                transform(quantOf[pairedBlocks], mcu.blocks[pairedBlocks], quantised[blocks]);
                ++blocks;
            }
        }
        if (!read) {
            // The MCUs read before the failed read are coded first, as they
            // would have been one call each: should the coder fail on them,
            // the word is the coder's alone, the failed read never made.
            const std::uint16_t wordOfRead = JpegStatusWord;
            JpegStatusWord = wordBeforeRead;
            if (blocks != 0 && codeMcu(enc, quantised[0], componentOf, blocks) == 0) return 0;
            Jpeg_RaiseStatus(wordOfRead);
            return 0;
        }
        if (codeMcu(enc, quantised[0], componentOf, blocks) == 0) return 0;
    }
    return enc->output->FlushBits(enc->output);
}
