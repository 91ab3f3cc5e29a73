// The portable coders: the exact block coders of both modes (which every
// MCU coder, of every level, hands the blocks it does not code itself) and
// the single-block entry points that read the mode from the encoder record.
//
// The coders themselves are entropy/exact_coder.h and entropy/mcu_coder.h,
// shared with the vector levels; the bytes reach the stream through the shared byte writer, whose
// destination (count or buffer) is a template argument, so no coder tests
// the mode per block. Each level's translation unit (encoder/level_*.cpp)
// builds its MCU coders from entropy/level_coder.h.
#include "entropy/block_coder.h"

#include <cstdint>

#include "core/encoder.h"
#include "entropy/exact_coder.h"
#include "stream/byte_writer.h"
#include "stream/raw_bits.h"
#include "stream/stream.h"

template <class Dest>
std::uint32_t Jpeg_EncodeBlockExact(JpegEncoder *enc, JpegComponent *comp,
                                    const std::int16_t *block) {
    return jpeg_block::EncodeBlockExact<Dest>(enc, comp, block);
}

template std::uint32_t Jpeg_EncodeBlockExact<JpegBufferDest>(JpegEncoder *enc, JpegComponent *comp,
                                                             const std::int16_t *block);
template std::uint32_t Jpeg_EncodeBlockExact<JpegCountDest>(JpegEncoder *enc, JpegComponent *comp,
                                                            const std::int16_t *block);
template std::uint32_t Jpeg_EncodeBlockExact<JpegRawDest>(JpegEncoder *enc, JpegComponent *comp,
                                                          const std::int16_t *block);

std::uint32_t Jpeg_EncodeBlock(JpegEncoder *enc, JpegComponent *comp, const std::int16_t *block) {
    if ((enc->flags & JPEG_FLAG_WRITE) != 0)
        return Jpeg_EncodeBlockExact<JpegBufferDest>(enc, comp, block);
    return Jpeg_EncodeBlockExact<JpegCountDest>(enc, comp, block);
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
