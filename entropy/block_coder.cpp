// The portable coders: the exact block coders of both modes (which every
// MCU coder, of every level, hands the blocks it does not code itself), the
// plain level's MCU coders with the scalar nonzero mask, and the
// single-block entry points that read the mode from the encoder record.
//
// The coders themselves are entropy/exact_coder.h and entropy/mcu_coder.h,
// shared with the vector levels; the bytes reach the stream through the shared byte writer, whose
// destination (count or buffer) is a template argument, so no coder tests
// the mode per block. The kernel tables (encoder/kernel_tables.cpp) pick
// a level's MCU coders.
#include "entropy/block_coder.h"

#include <cstdint>

#include "core/encoder.h"
#include "entropy/exact_coder.h"
#include "entropy/mcu_coder.h"
#include "stream/byte_writer.h"
#include "stream/stream.h"

std::uint32_t Jpeg_EncodeBlockExactWrite(JpegEncoder *enc, JpegComponent *comp,
                                         const std::int16_t *block) {
    return jpeg_block::EncodeBlockExact<JpegBufferDest>(enc, comp, block);
}

std::uint32_t Jpeg_EncodeBlockExactCount(JpegEncoder *enc, JpegComponent *comp,
                                         const std::int16_t *block) {
    return jpeg_block::EncodeBlockExact<JpegCountDest>(enc, comp, block);
}

std::uint32_t Jpeg_EncodeBlockExactRaw(JpegEncoder *enc, JpegComponent *comp,
                                       const std::int16_t *block) {
    return jpeg_block::EncodeBlockExact<JpegRawDest>(enc, comp, block);
}

namespace {

template <class Dest>
std::uint32_t EncodeMcuPlain(JpegEncoder *enc, const std::int16_t *blocks,
                             const std::uint8_t *componentOf, std::uint32_t count) {
    std::uint64_t masks[jpeg_block::kMaxMcuBlocks];
    for (std::uint32_t b = 0; b < count && b < jpeg_block::kMaxMcuBlocks; ++b)
        masks[b] = jpeg_block::NonzeroMaskScalar(blocks + 64 * b);
    return jpeg_block::EncodeMcuAtOnce<Dest, false>(enc, blocks, componentOf, count, masks, true);
}

}  // namespace

std::uint32_t Jpeg_EncodeMcuWrite(JpegEncoder *enc, const std::int16_t *blocks,
                                  const std::uint8_t *componentOf, std::uint32_t count) {
    return EncodeMcuPlain<JpegBufferDest>(enc, blocks, componentOf, count);
}

std::uint32_t Jpeg_EncodeMcuCount(JpegEncoder *enc, const std::int16_t *blocks,
                                  const std::uint8_t *componentOf, std::uint32_t count) {
    return EncodeMcuPlain<JpegCountDest>(enc, blocks, componentOf, count);
}

std::uint32_t Jpeg_EncodeMcuRaw(JpegEncoder *enc, const std::int16_t *blocks,
                                const std::uint8_t *componentOf, std::uint32_t count) {
    return EncodeMcuPlain<JpegRawDest>(enc, blocks, componentOf, count);
}

std::uint32_t Jpeg_EncodeBlock(JpegEncoder *enc, JpegComponent *comp, const std::int16_t *block) {
    if ((enc->flags & JPEG_FLAG_WRITE) != 0) return Jpeg_EncodeBlockExactWrite(enc, comp, block);
    return Jpeg_EncodeBlockExactCount(enc, comp, block);
}

std::uint32_t Jpeg_EncodeDC(JpegEncoder *enc, const JpegHuffTable *dcTable, std::int32_t diff) {
    if ((enc->flags & JPEG_FLAG_WRITE) != 0) {
        return jpeg_block::EncodeDcExact<JpegBufferDest>(enc, dcTable, diff);
    }
    return jpeg_block::EncodeDcExact<JpegCountDest>(enc, dcTable, diff);
}

std::uint32_t Jpeg_EncodeAC(JpegEncoder *enc, const JpegHuffTable *acTable,
                            const std::int16_t *block) {
    if ((enc->flags & JPEG_FLAG_WRITE) != 0) {
        return jpeg_block::EncodeAcExact<JpegBufferDest>(enc, acTable, block);
    }
    return jpeg_block::EncodeAcExact<JpegCountDest>(enc, acTable, block);
}
