// The scan: SOS, the MCU grid, and the per-MCU pipeline
// reader -> DCT and quantiser -> block coder, each through its slot.
#include "encoder/scan.h"

#include "syntax/headers.h"

std::uint32_t Jpeg_EncodeScan(JpegEncoder *enc) {
    if (Jpeg_WriteScanHeader(enc) == 0) return 0;
    Jpeg_CountMcus(enc);
    return Jpeg_EncodeMcus(enc);
}

void Jpeg_CountMcus(JpegEncoder *enc) {
    enc->frameWidth = static_cast<std::uint16_t>(enc->width & 0xFFFFU);
    enc->frameHeight = static_cast<std::uint16_t>(enc->height & 0xFFFFU);
    // 32-bit sums: in 16 bits, frameWidth + mcuWidth - 1 wraps for widths
    // from 65521 up and would leave an empty scan that reports success.
    const std::uint32_t mcuWidth = enc->mcuWidth;
    const std::uint32_t mcuHeight = enc->mcuHeight;
    const std::uint32_t columns = (std::uint32_t{enc->frameWidth} + mcuWidth - 1U) / mcuWidth;
    const std::uint32_t rows = (std::uint32_t{enc->frameHeight} + mcuHeight - 1U) / mcuHeight;
    enc->mcusPerRow = static_cast<std::uint16_t>(columns);
    enc->mcuCount = rows * columns;
}

std::uint32_t Jpeg_EncodeMcus(JpegEncoder *enc) {
    for (JpegComponent &comp : enc->components)
        comp.lastDc = 0;
    enc->output->bitAccum = 0;

    // Scratch for one MCU and one block, reused throughout the scan. The
    // DCT workspace belongs to the block transform.
    JpegMcuBuffer mcu;
    alignas(32) std::int16_t quantised[64];
    const JpegTransformBlockFn transform = enc->transformBlock;

    const std::uint32_t componentCount = enc->componentCount;
    for (std::uint32_t m = 0; m < enc->mcuCount; ++m) {
        if (enc->readMcu(enc, m, &mcu) == 0) return 0;
        // The blocks lie in the buffer in scan order: each component's
        // hSamp x vSamp blocks in raster order, Y first.
        std::uint32_t block = 0;
        for (std::uint32_t c = 0; c < componentCount; ++c) {
            JpegComponent *comp = &enc->components[c];
            const std::uint32_t blocks = std::uint32_t{comp->hSamp} * comp->vSamp;
            for (std::uint32_t b = 0; b < blocks; ++b, ++block) {
                transform(comp->quantTable, mcu.blocks[block], quantised);
                if (enc->codeBlock(enc, comp, quantised) == 0) return 0;
            }
        }
    }
    return enc->output->FlushBits(enc->output);
}
