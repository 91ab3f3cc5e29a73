// The exact block coder: the reference behaviour of every block coder. DC
// and AC are settled with the stream one after the other, so a failure
// leaves exactly the state the coder's contract defines
// (entropy/block_coder.h). It reads any JpegHuffTable. Also the packer's
// start from and settling with the stream, which the MCU coder
// (entropy/mcu_coder.h) shares.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "entropy/bit_packer.h"
#include "entropy/block_coder.h"
#include "entropy/block_codes.h"
#include "entropy/block_symbols.h"
#include "entropy/huffman_tables.h"
#include "entropy/raw_bytes.h"
#include "stream/byte_writer.h"
#include "stream/stream.h"

namespace jpeg_block {

// Whether Dest's bytes are stuffed (every destination but the raw one).
template <class Dest>
constexpr bool StuffsBytes() {
    if constexpr (requires { Dest::kStuffs; }) {
        return Dest::kStuffs;
    } else {
        return true;
    }
}

// Scratch for those bytes, plus the whole-word stores that run past the
// count (eight bytes, sixteen for a stuffed word).
inline constexpr std::uint32_t kScratchBytes = kWorstBlockBytes + 16;

// A pending count above 7 cannot come from a stream between bit writes;
// such a stream is refused rather than guessed at.
JPEG_BLOCK_INLINE bool PendingIsSound(const JpegStream *s) {
    return (s->bitCount & 0xFFU) <= 7U;
}

template <class Dest, bool kStray = true>
JPEG_BLOCK_INLINE JpegBitPacker<typename JpegBytesFor<Dest>::Type, kStray> StartPacker(
    const JpegStream *s, std::uint8_t *scratch) {
    using Out = typename JpegBytesFor<Dest>::Type;
    return JpegBitPacker<Out, kStray>::Start(s->bitAccum, s->bitCount & 0xFFU, Out::Over(scratch));
}

// Emits what the packer holds and settles with the stream (Settle); with
// kFits the caller has tested the room (SettleFitting) and it cannot fail.
template <class Dest, bool kFits = false, class Packer>
JPEG_BLOCK_INLINE bool SettlePacker(JpegStream *s, Packer *packer, const std::uint8_t *scratch) {
    std::uint32_t accum = 0;
    std::uint32_t count = 0;
    packer->Finish(&accum, &count);
    if constexpr (kFits) {
        JpegByteWriter<Dest>::SettleFitting(s, scratch, packer->n, accum, count);
        return true;
    } else {
        return JpegByteWriter<Dest>::Settle(s, scratch, packer->n, accum, count);
    }
}

// One settled piece of the exact coder: code(&packer) packs it and says
// whether everything had a code. A refusal returns 0 with the stream
// untouched.
template <class Dest, class Code>
JPEG_BLOCK_INLINE std::uint32_t CodeSettled(JpegEncoder *enc, Code code) {
    JpegStream *s = enc->output;
    if (!PendingIsSound(s)) return 0;
    std::uint8_t scratch[kScratchBytes];
    auto packer = StartPacker<Dest>(s, scratch);
    if (!code(&packer)) return 0;
    return SettlePacker<Dest>(s, &packer, scratch) ? 1U : 0U;
}

// Jpeg_EncodeDC.
template <class Dest>
std::uint32_t EncodeDcExact(JpegEncoder *enc, const JpegHuffTable *dc, std::int32_t diff) {
    return CodeSettled<Dest>(
        enc, [dc, diff](auto *packer) { return CodeDc<false>(packer, TableCodes{dc}, diff); });
}

// Jpeg_EncodeAC.
template <class Dest>
std::uint32_t EncodeAcExact(JpegEncoder *enc, const JpegHuffTable *ac, const std::int16_t *block) {
    return CodeSettled<Dest>(enc, [ac, block](auto *packer) {
        return CodeAc<false>(packer, TableCodes{ac}, block, NonzeroMaskScalar(block));
    });
}

// The exact block coder: the predictor moves on first, then the DC part is
// settled on its own, then the AC part.
template <class Dest>
std::uint32_t EncodeBlockExact(JpegEncoder *enc, JpegComponent *comp, const std::int16_t *block) {
    const std::int32_t diff = static_cast<std::int32_t>(block[0]) - comp->lastDc;
    comp->lastDc = block[0];
    if (EncodeDcExact<Dest>(enc, comp->dcTable, diff) == 0) return 0;
    return EncodeAcExact<Dest>(enc, comp->acTable, block);
}

// The exact block coder of Dest, compiled once (entropy/block_coder.cpp)
// and called out of line by every MCU coder for the blocks it hands over.
template <class Dest>
JPEG_BLOCK_INLINE std::uint32_t CallExact(JpegEncoder *enc, JpegComponent *comp,
                                          const std::int16_t *block) {
    return Jpeg_EncodeBlockExact<Dest>(enc, comp, block);
}

}  // namespace jpeg_block
