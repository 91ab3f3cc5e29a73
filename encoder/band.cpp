// The band encoder: the one call's stream from a few rows at a time.
//
// A begin writes the segments before the scan data, as the one call does,
// and seals the caller's record. Each write plans the call again from the
// record (a pure function of the parameters and the CPU level), points the
// input stream at the band, restores the DC predictors and the pending bits
// into the encoder and runs the scan over the MCU rows the band completes;
// the band with the image's last row also flushes the last bits and writes
// EOI. The record changes only after the band's bytes all fit, so a band that
// does not fit leaves it as it was and can be written again with more room.
#include "encoder/band.h"

#include <cstdint>
#include <cstring>

#include "core/band_state.h"
#include "core/encoder.h"
#include "core/status.h"
#include "encoder/plan.h"
#include "encoder/scan.h"
#include "encoder/setup.h"
#include "stream/stream.h"
#include "syntax/headers.h"
#include "transform/quant_tables.h"

namespace {

static_assert(JPEG_WORST_LUMA_BLOCK_BITS > 0 && JPEG_WORST_CHROMA_BLOCK_BITS > 0);

// The record is copied in and out of the caller's array rather than
// reached through a cast pointer: the array holds uint64_t objects, not a
// JpegBandState, so only a byte copy reads and writes it as one.
JpegBandState LoadState(const JpegBandEncoder *enc) {
    JpegBandState s;
    std::memcpy(&s, enc->opaque, sizeof s);
    return s;
}
void StoreState(JpegBandEncoder *enc, const JpegBandState &s) {
    std::memcpy(enc->opaque, &s, sizeof s);
}

// The parameter block the record was begun with (no buffers).
JpegEncodeParam ParamOf(const JpegBandState &s) {
    JpegEncodeParam p{};
    p.width = s.width;
    p.height = s.height;
    p.bitsPerPixel = s.bitsPerPixel;
    p.quality = s.quality;
    p.subsampling = s.subsampling;
    p.colorOrder = s.colorOrder;
    return p;
}

// The plan of an open record: 0 for a record that is not open, or whose
// fields no begin could have left (a level this CPU does not run, a
// parameter the plan refuses, a progress beyond the image).
std::uint32_t PlanOf(const JpegBandState &s, JpegEncoder *plan) {
    if (s.seal != kJpegBandOpen) return 0;
    if (s.level >= JPEG_CPU_LEVEL_COUNT || s.level > Jpeg_HostCpuLevel()) return 0;
    if (s.mode != JPEG_MODE_MEASURE && s.mode != JPEG_MODE_ENCODE) return 0;
    if (s.rowsDone >= s.height || s.bitCount > 7U) return 0;
    const JpegEncodeParam p = ParamOf(s);
    if (Jpeg_PlanEncoder(&p, static_cast<JpegCpuLevel>(s.level), plan) != 0) return 0;
    return s.rowsDone % plan->mcuHeight == 0 ? 1U : 0U;
}

std::uint32_t BytesPerPixel(std::uint16_t bitsPerPixel) {
    return bitsPerPixel / 8U;
}

// The MCU rows a band of rowCount rows completes after rowsDone rows: all
// that are left when it holds the image's last row.
std::uint32_t McuRowsOf(const JpegEncoder &plan, std::uint32_t rowsDone, std::uint32_t rowCount,
                        bool last) {
    const std::uint32_t mh = plan.mcuHeight;
    if (last) return (plan.height - rowsDone + mh - 1U) / mh;
    return rowCount / mh;
}

}  // namespace

std::uint16_t Jpeg_BandBeginAtLevel(JpegBandEncoder *enc, JpegEncodeParam *param, std::uint8_t mode,
                                    JpegCpuLevel level) {
    JpegStatusWord = JPEG_ERR_BASE;
    if (enc == nullptr) {
        Jpeg_RaiseStatus(JPEG_ERR_BAND | JPEG_ERR_NULL);
        return JpegStatusWord;
    }
    // Unusable until this begin succeeds, whatever it held before.
    StoreState(enc, JpegBandState{});
    if (param == nullptr) {
        Jpeg_RaiseStatus(JPEG_ERR_PARAM);
        return JpegStatusWord;
    }
    JpegEncoder plan{};
    const std::uint16_t code = Jpeg_PlanEncoder(param, level, &plan);
    if (code != 0) {
        Jpeg_RaiseStatus(code);
        return JpegStatusWord;
    }
    if (mode != JPEG_MODE_MEASURE && mode != JPEG_MODE_ENCODE) {
        Jpeg_RaiseStatus(JPEG_ERR_PARAM);
        return JpegStatusWord;
    }
    JpegStream output{};
    if (mode == JPEG_MODE_ENCODE) {
        Jpeg_InitMemoryStream(&output, param->dstData == nullptr ? 0U : param->dstSize,
                              param->dstData);
    } else {
        Jpeg_InitCountingStream(&output);
    }
    output.SetWriteOrder(&output, JPEG_ORDER_BIG);
    JpegEncoder e = plan;
    e.output = &output;
    e.flags = mode == JPEG_MODE_ENCODE ? JPEG_FLAG_WRITE : 0;
    JpegQuantTable tables[2];
    Jpeg_ScaleQuantTables(&e, tables);
    std::uint32_t ok = Jpeg_WriteHeaders(&e, tables);
    if (ok != 0 && Jpeg_WriteScanHeader(&e) == 0) {
        Jpeg_RaiseStatus(JPEG_ERR_SCAN);
        ok = 0;
    }
    if (ok == 0) {
        param->dstSize = 0;
        return JpegStatusWord;
    }
    param->dstSize = mode == JPEG_MODE_ENCODE ? output.position : output.size;

    JpegBandState s{};
    s.seal = kJpegBandOpen;
    s.width = param->width;
    s.height = param->height;
    s.bitsPerPixel = param->bitsPerPixel;
    s.quality = param->quality;
    s.subsampling = param->subsampling;
    // Only BGR is a value of its own: every other order is RGB.
    s.colorOrder = param->colorOrder == JPEG_COLOR_BGR ? JPEG_COLOR_BGR : JPEG_COLOR_RGB;
    s.level = level;
    s.mode = mode;
    for (std::uint8_t j = 0; j < 2; ++j)
        Jpeg_ScaleQuantEntries(s.quality, j, s.quantEntries[j]);
    StoreState(enc, s);
    return 0;
}

extern "C" RASTERJPEG_LIB_API std::uint16_t Jpeg_BandBegin(JpegBandEncoder *enc,
                                                           JpegEncodeParam *param,
                                                           std::uint8_t mode) {
    return Jpeg_BandBeginAtLevel(enc, param, mode, Jpeg_HostCpuLevel());
}

extern "C" RASTERJPEG_LIB_API std::uint16_t Jpeg_BandWrite(
    JpegBandEncoder *enc, const std::uint8_t *rows, std::int32_t stride, std::uint32_t rowCount,
    std::uint8_t *dst, std::uint32_t *dstSize) {
    JpegStatusWord = JPEG_ERR_BASE;
    if (enc == nullptr || rows == nullptr || dstSize == nullptr) {
        Jpeg_RaiseStatus(JPEG_ERR_BAND | JPEG_ERR_NULL);
        if (dstSize != nullptr) *dstSize = 0;
        return JpegStatusWord;
    }
    const std::uint32_t room = *dstSize;
    *dstSize = 0;
    JpegBandState s = LoadState(enc);
    JpegEncoder plan{};
    if (PlanOf(s, &plan) == 0) {
        Jpeg_RaiseStatus(JPEG_ERR_BAND | JPEG_ERR_ORDER);
        return JpegStatusWord;
    }
    const std::uint32_t left = s.height - s.rowsDone;
    if (rowCount > left) {
        Jpeg_RaiseStatus(JPEG_ERR_BAND | JPEG_ERR_ROWS);
        return JpegStatusWord;
    }
    const bool last = rowCount == left;
    if (!last && rowCount % plan.mcuHeight != 0) {
        Jpeg_RaiseStatus(JPEG_ERR_BAND | JPEG_ERR_ALIGN);
        return JpegStatusWord;
    }

    // The rows of one MCU row must lie within one input stream, whose
    // offsets are 32-bit: chunks of as many MCU rows as fit.
    const std::uint64_t rowBytes = std::uint64_t{plan.width} * BytesPerPixel(s.bitsPerPixel);
    const std::uint64_t step =
        stride < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{stride})
                   : static_cast<std::uint64_t>(stride);
    const std::uint64_t reach = JPEG_STREAM_LIMIT - rowBytes;  // row starts that fit
    const std::uint64_t rowsInReach = step == 0 ? ~std::uint64_t{0} : reach / step + 1U;
    const std::uint32_t mh = plan.mcuHeight;
    if (rowsInReach < mh && rowsInReach < rowCount) {
        Jpeg_RaiseStatus(JPEG_ERR_BAND | JPEG_ERR_STRIDE);
        return JpegStatusWord;
    }
    const std::uint64_t chunkMcuRows = rowsInReach < mh ? 1U : rowsInReach / mh;

    JpegStream output{};
    const bool write = s.mode == JPEG_MODE_ENCODE;
    if (write) {
        Jpeg_InitMemoryStream(&output, dst == nullptr ? 0U : room, dst);
    } else {
        Jpeg_InitCountingStream(&output);
    }
    output.SetWriteOrder(&output, JPEG_ORDER_BIG);
    output.bitAccum = s.bitAccum;
    output.bitCount = s.bitCount;
    JpegStream input{};
    JpegEncoder e = plan;
    e.output = &output;
    e.input = &input;
    e.flags = write ? JPEG_FLAG_WRITE : 0;
    for (std::uint32_t c = 0; c < 3; ++c)
        e.components[c].lastDc = s.lastDc[c];
    // The tables from the record's entries, which the begin scaled.
    JpegQuantTable tables[2];
    const std::uint32_t tableCount = e.componentCount == 1 ? 1U : 2U;
    for (std::uint32_t j = 0; j < tableCount; ++j)
        tables[j] = Jpeg_QuantTableOfEntries(static_cast<std::uint8_t>(j), s.quantEntries[j]);
    for (std::uint32_t c = 0; c < e.componentCount; ++c)
        e.components[c].quantTable = &tables[e.components[c].tableId];

    const std::uint32_t firstMcuRow = s.rowsDone / mh;
    const std::uint32_t endMcuRow = firstMcuRow + McuRowsOf(plan, s.rowsDone, rowCount, last);
    std::uint32_t ok = 1;
    for (std::uint32_t m = firstMcuRow; ok != 0 && m < endMcuRow;) {
        const std::uint32_t end =
            endMcuRow - m < chunkMcuRows ? endMcuRow : m + static_cast<std::uint32_t>(chunkMcuRows);
        // The chunk's image rows (those below the image's last row are not
        // read), from the lowest address: the input stream's buffer.
        const std::uint32_t top = m * mh;
        const std::uint32_t bottomEnd = end * mh < plan.height ? end * mh : plan.height;
        const std::uint32_t n = bottomEnd - top;
        const std::int64_t firstRow = std::int64_t{top} - std::int64_t{s.rowsDone};
        const std::uint8_t *topRow = rows + firstRow * stride;
        const std::uint8_t *lowest = stride < 0 ? topRow + std::int64_t{n - 1} * stride : topRow;
        input = JpegStream{};
        Jpeg_InitMemoryStream(&input,
                              static_cast<std::uint32_t>(std::uint64_t{n - 1} * step + rowBytes),
                              const_cast<std::uint8_t *>(lowest));  // NOLINT: only read
        // Image row y lies at inputStart + (height - 1 - y) * rowStride, in
        // unsigned 64-bit arithmetic: rowStride is the distance from a row
        // to the one above it, and inputStart makes row top land on its
        // offset from the lowest row (0 for a top-down band, (n - 1) rows
        // for a bottom-up one).
        e.rowStride = -std::int64_t{stride};
        const std::uint64_t topOffset = stride < 0 ? std::uint64_t{n - 1} * step : 0U;
        e.inputStart = topOffset - std::uint64_t{plan.height - 1U - top} *
                                       static_cast<std::uint64_t>(e.rowStride);
        ok = Jpeg_EncodeMcuRows(&e, m, end);
        m = end;
    }
    if (ok != 0 && last) {
        ok = output.FlushBits(&output) != 0 && Jpeg_WriteEndOfImage(&e) != 0 ? 1U : 0U;
    }
    if (ok == 0) {
        // The rows are all there and every value is codable, so only the
        // room can have run out: the record stays as it was.
        JpegStatusWord =
            static_cast<std::uint16_t>(JPEG_ERR_BASE | JPEG_ERR_BAND | JPEG_ERR_OVERRUN);
        return JpegStatusWord;
    }
    *dstSize = write ? output.position : output.size;
    s.rowsDone += rowCount;
    s.bitAccum = output.bitAccum & 0xFFU;
    s.bitCount = output.bitCount;
    for (std::uint32_t c = 0; c < 3; ++c)
        s.lastDc[c] = e.components[c].lastDc;
    if (last) s.seal = kJpegBandDone;
    StoreState(enc, s);
    return 0;
}

// The bound, and why it holds. A write's bytes are the complete bytes made
// of the pending bits (bitCount, at most 7) and the bits of the blocks it
// codes, each 0xFF among them followed by a stuffed 0x00; with the last row
// the final partial byte is completed with 1-bits (itself perhaps a 0xFF,
// stuffed) and EOI's two bytes follow. Count 1 for each bit and 8 more for
// each 0xFF byte: 8 times the bytes is at most the pending bits plus that
// count over the blocks. A block's count is at most its weight,
// JPEG_WORST_LUMA_BLOCK_BITS or JPEG_WORST_CHROMA_BLOCK_BITS by its
// component's tables: the largest count over every symbol sequence a block
// can have under the standard Huffman codes (DC categories 0 .. 11, AC run
// 0 .. 15 and size 1 .. 10, ZRL and EOB where the coder writes them, every
// magnitude bit free) and every state the byte under assembly can be in at
// the block's start (its position and whether its bits are all ones), which
// is what decides which of the block's bytes can be 0xFF. The coder writes
// nothing else: a larger value has no code and fails the call. The weights
// were found by that search (a dynamic programme over the 63 coefficient
// positions and the 15 byte states), which tests/encoder/band_bound_test.cpp
// runs again on the library's own code tables. The last byte's 1-bits and
// its stuffing add at most 7 + 8 (JPEG_WORST_FLUSH_BITS). So the bound is
// floor((bitCount + the blocks' weights) / 8), plus for the last band 15
// bits more and EOI. Searched this way it is 320.1 bytes per luminance block
// and 273 per chrominance block, where counting every byte twice would give
// 414.5 and 352; the search is exact for the codes, so the bound can only
// be lowered by using what pixels can reach (no block of 8-bit samples has
// 63 AC values of size 10), which is not proven here.
extern "C" RASTERJPEG_LIB_API std::uint32_t Jpeg_BandBound(const JpegBandEncoder *enc,
                                                           std::uint32_t rowCount) {
    if (enc == nullptr) return 0;
    const JpegBandState s = LoadState(enc);
    JpegEncoder plan{};
    if (PlanOf(s, &plan) == 0) return 0;
    const std::uint32_t left = s.height - s.rowsDone;
    if (rowCount > left) return 0;
    const bool last = rowCount == left;
    if (!last && rowCount % plan.mcuHeight != 0) return 0;
    const std::uint64_t mcus =
        std::uint64_t{McuRowsOf(plan, s.rowsDone, rowCount, last)} * plan.mcusPerRow;
    const std::uint64_t lumaBlocks = mcus * plan.components[0].hSamp * plan.components[0].vSamp;
    const std::uint64_t chromaBlocks = plan.componentCount == 3 ? 2U * mcus : 0U;
    // The pending bits, then each block at its worst (see the weights in
    // the public header): whole bytes only, unless the band flushes and
    // ends the image.
    const std::uint64_t weight = s.bitCount + lumaBlocks * JPEG_WORST_LUMA_BLOCK_BITS +
                                 chromaBlocks * JPEG_WORST_CHROMA_BLOCK_BITS;
    const std::uint64_t bytes = last ? (weight + JPEG_WORST_FLUSH_BITS) / 8U + 2U : weight / 8U;
    return bytes > JPEG_STREAM_LIMIT ? JPEG_STREAM_LIMIT : static_cast<std::uint32_t>(bytes);
}
