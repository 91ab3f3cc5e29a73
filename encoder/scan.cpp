// The scan: SOS, then the per-MCU pipeline over the plan's MCU grid
// reader -> DCT and quantiser -> entropy coder, each through its slot.
#include "encoder/scan.h"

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
    std::uint8_t componentOf[kMaxBlocks];
    std::uint32_t blockCount = 0;
    for (std::uint32_t c = 0; c < enc->componentCount && c < 3; ++c) {
        const std::uint32_t blocks =
            std::uint32_t{enc->components[c].hSamp} * enc->components[c].vSamp;
        for (std::uint32_t b = 0; b < blocks && blockCount < kMaxBlocks; ++b)
            componentOf[blockCount++] = static_cast<std::uint8_t>(c);
    }

    // Scratch for one MCU, reused throughout the scan: its samples, and its
    // quantised blocks, all of which the entropy coder takes at once so
    // that its state stays in registers from block to block. The DCT
    // workspace belongs to the block transform. The coder is the one for
    // the call's mode, taken once here.
    JpegMcuBuffer mcu;
    alignas(32) std::int16_t quantised[kMaxBlocks][64];
    const JpegTransformBlockFn transform = enc->transformBlock;
    const JpegCodeMcuFn codeMcu = enc->codeMcu[(enc->flags & JPEG_FLAG_WRITE) != 0 ? 1 : 0];

    for (std::uint32_t m = 0; m < enc->mcuCount; ++m) {
        if (enc->readMcu(enc, m, &mcu) == 0) return 0;
        for (std::uint32_t b = 0; b < blockCount; ++b) {
            transform(enc->components[componentOf[b]].quantTable, mcu.blocks[b], quantised[b]);
        }
        if (codeMcu(enc, quantised[0], componentOf, blockCount) == 0) return 0;
    }
    return enc->output->FlushBits(enc->output);
}
