// Scan segments (include/rasterjpeg.h, Jpeg_EncodeSegment and
// Jpeg_JoinSegments).
//
// A segment is the MCU loop over its rows (Jpeg_EncodeMcuRange) with the
// raw stream of stream/raw_bits.h as output: the bits unstuffed in the
// caller's scratch, or only counted. Its DC predictors are the last DC of
// each component in the MCU before its first, which the segment reads,
// transforms and quantises itself, so no segment waits for another.
//
// The join writes the headers as the one call does, then each segment's
// bits shifted to the offset that the segments before it leave, stuffed as
// they fall (entropy/bit_join.h), then the last bits and EOI through the same
// stream operations, so that every status word and partial byte is the one
// call's. Measuring needs no bits: each segment's stuffed length after a
// given partial byte follows from its record.
#include "encoder/scan_segments.h"

#include <cstdint>

#include "core/encoder.h"
#include "core/mcu_buffer.h"
#include "core/status.h"
#include "encoder/entry_point.h"
#include "encoder/scan.h"
#include "encoder/setup.h"
#include "entropy/bit_join.h"
#include "stream/raw_bits.h"
#include "stream/stream.h"
#include "syntax/headers.h"

namespace {

std::uint32_t McuRowsOf(const JpegEncoder &plan) {
    return plan.mcusPerRow == 0 ? 0U : plan.mcuCount / plan.mcusPerRow;
}

std::uint32_t UsableSize(const void *data, std::uint32_t size) {
    return data == nullptr ? 0 : size;
}

// Each component's DC predictor at MCU mcu: the quantised DC of its last
// block in the MCU before, or 0 at the start of the scan. 1, or 0 when
// that MCU cannot be read.
std::uint32_t SetPredictorsAt(JpegEncoder *enc, std::uint32_t mcu) {
    for (JpegComponent &comp : enc->components)
        comp.lastDc = 0;
    if (mcu == 0) return 1;
    JpegMcuBuffer samples;
    if (enc->readMcu(enc, mcu - 1U, &samples) == 0) return 0;
    std::uint32_t block = 0;
    for (std::uint32_t c = 0; c < enc->componentCount && c < 3; ++c) {
        JpegComponent &comp = enc->components[c];
        block += std::uint32_t{comp.hSamp} * comp.vSamp;
        alignas(32) std::int16_t quantised[64];
        enc->transformBlock(comp.quantTable, samples.blocks[block - 1U], quantised);
        comp.lastDc = quantised[0];
    }
    return 1;
}

// Whether the segments cover the image's MCU rows in order, once each.
bool SegmentsTile(const JpegSegment *segments, std::uint32_t count, std::uint32_t rows) {
    if (segments == nullptr || count == 0) return false;
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (segments[i].firstMcuRow != next || segments[i].mcuRows == 0 ||
            segments[i].mcuRows > rows - next)
            return false;
        next += segments[i].mcuRows;
    }
    return next == rows;
}

struct Segments {
    const JpegSegment *list;
    std::uint32_t count;
};

// The scan of a measuring join: SOS, the length of every segment's stuffed
// bits counted from their records, then the last bits.
std::uint32_t CountJoinedScan(JpegEncoder *enc, const Segments *segments) {
    if (Jpeg_WriteScanHeader(enc) == 0) return 0;
    JpegStream *out = enc->output;
    JpegBitCarry carry{0, 0};
    std::uint64_t end = out->position;
    for (std::uint32_t i = 0; i < segments->count; ++i)
        end += Jpeg_StuffedLengthAfter(&segments->list[i], &carry);
    // A length past what a stream can hold fails as the one call's count.
    if (end > JPEG_STREAM_LIMIT) return 0;
    out->position = static_cast<std::uint32_t>(end);
    if (out->size < out->position) out->size = out->position;
    out->bitAccum = carry.accum;
    out->bitCount = carry.count;
    return out->FlushBits(out);
}

// The blocks of an MCU and their tables, as the block coder takes them.
JpegPieceLayout PiecesOf(const JpegEncoder &enc) {
    JpegPieceLayout layout{};
    for (std::uint32_t c = 0; c < enc.componentCount && c < 3; ++c) {
        const JpegComponent &comp = enc.components[c];
        for (std::uint32_t b = 0; b < std::uint32_t{comp.hSamp} * comp.vSamp; ++b) {
            if (layout.blockCount == 6) break;
            layout.dc[layout.blockCount] = comp.dcTable;
            layout.ac[layout.blockCount] = comp.acTable;
            ++layout.blockCount;
        }
    }
    return layout;
}

// The scan of an encoding join: SOS, every segment's bits shifted and
// stuffed into the output, then the last bits. A segment that does not fit
// fails as the one call's block coder does, with no cause of its own.
std::uint32_t WriteJoinedScan(JpegEncoder *enc, const Segments *segments) {
    if (Jpeg_WriteScanHeader(enc) == 0) return 0;
    JpegStream *out = enc->output;
    out->bitAccum = 0;
    out->bitCount = 0;
    for (std::uint32_t i = 0; i < segments->count; ++i) {
        const JpegSegment &s = segments->list[i];
        const JpegBitCarry before{out->bitAccum, out->bitCount};
        JpegBitCarry carry = before;
        const std::uint64_t need = Jpeg_StuffedLengthAfter(&s, &carry);
        if (out->position + need <= out->size) {
            if (!Jpeg_AppendRawBits(out, s.scratch, s.byteCount, s.pendingBits, s.bitCount))
                return 0;
            continue;
        }
        // The output ends inside this segment: its bytes up to the last
        // piece (a block's DC or AC part) that fits whole, as the one call's
        // block coder settles them, and no more.
        const std::uint64_t room = out->size - out->position;
        const JpegPieceLayout pieces = PiecesOf(*enc);
        const std::uint64_t bits = Jpeg_WholePieceBits(&s, &pieces, before, room);
        const auto whole = static_cast<std::uint32_t>(bits / 8U);
        const std::uint32_t tail = static_cast<std::uint32_t>(bits % 8U);
        const std::uint32_t tailByte = tail == 0             ? 0U
                                       : whole < s.byteCount ? s.scratch[whole] & (0xFF00U >> tail)
                                                             : s.pendingBits & (0xFF00U >> tail);
        Jpeg_AppendRawBits(out, s.scratch, whole, tailByte & 0xFFU, tail);
        return 0;
    }
    return out->FlushBits(out);
}

// The one call's segment order around the joined scan, with its step codes.
std::uint32_t WriteJoined(JpegEncoder *enc, const Segments *segments, bool write) {
    enc->output->SetWriteOrder(enc->output, JPEG_ORDER_BIG);
    JpegQuantTable quantTables[2];
    Jpeg_ScaleQuantTables(enc, quantTables);
    if (Jpeg_WriteHeaders(enc, quantTables) == 0) return 0;
    const std::uint32_t scan =
        write ? WriteJoinedScan(enc, segments) : CountJoinedScan(enc, segments);
    if (scan == 0) {
        Jpeg_RaiseStatus(JPEG_ERR_SCAN);
        return 0;
    }
    return Jpeg_WriteEndOfImage(enc);
}

// Where a run of segments' bytes lie in the whole stream.
struct JoinLayout {
    std::uint64_t partStart;  // where the run's first byte goes
    JpegBitCarry carry;       // the bits pending there
    std::uint64_t partEnd;    // where the byte after the run's segments goes
    JpegBitCarry endCarry;    // the bits pending there
};

// The stream's layout around segments [first, last): the headers' length
// from a counting run of them, then the stuffed lengths of segments
// [0, last) from their records (no later record is read). 0 when the
// headers cannot be counted.
std::uint32_t LayOut(JpegEncoder *enc, const JpegSegment *segments, std::uint32_t first,
                     std::uint32_t last, JoinLayout *layout) {
    JpegStream counter{};
    Jpeg_InitCountingStream(&counter);
    JpegStream *const output = enc->output;
    enc->output = &counter;
    JpegQuantTable quantTables[2];
    Jpeg_ScaleQuantTables(enc, quantTables);
    const bool ok = Jpeg_WriteHeaders(enc, quantTables) != 0 && Jpeg_WriteScanHeader(enc) != 0;
    enc->output = output;
    if (!ok) return 0;
    JpegBitCarry carry{0, 0};
    std::uint64_t at = counter.position;
    for (std::uint32_t i = 0; i < last; ++i) {
        if (i == first) {
            layout->partStart = at;
            layout->carry = carry;
        }
        at += Jpeg_StuffedLengthAfter(&segments[i], &carry);
    }
    layout->partEnd = at;
    layout->endCarry = carry;
    return 1;
}

// The bytes after the last segment: its pending bits completed with
// 1-bits (and stuffed), then EOI.
std::uint64_t TailLength(JpegBitCarry carry) {
    const std::uint64_t last = carry.count == 0                                            ? 0U
                               : ((carry.accum | (0xFFU >> carry.count)) & 0xFFU) == 0xFFU ? 2U
                                                                                           : 1U;
    return last + 2U;
}

// The bytes segments [first, end) complete, into enc's output, whose byte
// 0 is the stream's byte base (0 when first is 0): SOI to SOS with the run
// that starts at 0, each segment's bits shifted after the carry the layout
// gives, the last bits and EOI with the run that ends at count. The output
// has room for all of them (the caller measured). 0 on a failure, which the
// room rules out.
std::uint32_t WriteRun(JpegEncoder *enc, const JpegSegment *segments, std::uint32_t count,
                       std::uint32_t first, std::uint32_t end, const JoinLayout &layout,
                       std::uint64_t base) {
    JpegStream *out = enc->output;
    out->SetWriteOrder(out, JPEG_ORDER_BIG);
    if (first == 0) {
        JpegQuantTable quantTables[2];
        Jpeg_ScaleQuantTables(enc, quantTables);
        if (Jpeg_WriteHeaders(enc, quantTables) == 0 || Jpeg_WriteScanHeader(enc) == 0) return 0;
    }
    out->position = static_cast<std::uint32_t>(layout.partStart - base);
    out->bitAccum = layout.carry.accum;
    out->bitCount = layout.carry.count;
    for (std::uint32_t i = first; i < end; ++i) {
        const JpegSegment &s = segments[i];
        if (!Jpeg_AppendRawBits(out, s.scratch, s.byteCount, s.pendingBits, s.bitCount)) return 0;
    }
    if (end == count && (out->FlushBits(out) == 0 || Jpeg_WriteEndOfImage(enc) == 0)) return 0;
    return 1;
}

// The start of both joins: the status word's base, then the plan of *param
// at the plain level (the join runs no kernel of its own). False, with the
// word set, for a missing or refused parameter block.
bool PlanJoin(const JpegEncodeParam *param, JpegJob *job, JpegEncoder *enc) {
    JpegStatusWord = JPEG_ERR_BASE;
    if (param == nullptr) {
        Jpeg_RaiseStatus(JPEG_ERR_PARAM);
        return false;
    }
    return Jpeg_PrepareJob(param, job, enc, JPEG_CPU_PLAIN) != 0;
}

// Whether segments first .. end - 1 each have their coded bytes: a segment
// with bytes must have its scratch.
bool HoldTheirBytes(const JpegSegment *segments, std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t i = first; i < end; ++i) {
        if (segments[i].byteCount != 0 && segments[i].scratch == nullptr) return false;
    }
    return true;
}

// Whether segments[0 .. end - 1] cover the image's first MCU rows in order,
// once each, and leave count - end segments at least a row each (none
// when end is count: then they reach the last row). Later records are not
// read: their segments need not be coded yet.
bool SegmentsLead(const JpegSegment *segments, std::uint32_t count, std::uint32_t end,
                  std::uint32_t rows) {
    if (segments == nullptr || end == 0 || end > count) return false;
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < end; ++i) {
        if (segments[i].firstMcuRow != next || segments[i].mcuRows == 0 ||
            segments[i].mcuRows > rows - next)
            return false;
        next += segments[i].mcuRows;
    }
    return end == count ? next == rows : rows - next >= count - end;
}

}  // namespace

std::uint16_t Jpeg_EncodeSegmentAtLevel(const JpegEncodeParam *param, std::uint32_t firstMcuRow,
                                        std::uint32_t mcuRows, JpegSegment *segment,
                                        JpegCpuLevel level) {
    JpegStatusWord = JPEG_ERR_BASE;
    if (param == nullptr) {
        Jpeg_RaiseStatus(JPEG_ERR_PARAM);
        return JpegStatusWord;
    }
    JpegJob job{};
    JpegEncoder enc{};
    if (Jpeg_PrepareJob(param, &job, &enc, level) == 0) return JpegStatusWord;
    const std::uint32_t rows = McuRowsOf(enc);
    if (segment == nullptr || mcuRows == 0 || firstMcuRow > rows || mcuRows > rows - firstMcuRow) {
        Jpeg_RaiseStatus(JPEG_ERR_PARAM);
        return JpegStatusWord;
    }

    JpegQuantTable quantTables[2];
    Jpeg_ScaleQuantTables(&enc, quantTables);

    JpegStream input{};
    // The input stream is only ever read.
    Jpeg_InitMemoryStream(&input, UsableSize(param->srcData, param->srcSize),
                          const_cast<std::uint8_t *>(param->srcData));  // NOLINT
    input.SetReadOrder(&input, JPEG_ORDER_LITTLE);
    JpegRawStream raw{};
    Jpeg_InitRawStream(&raw, segment->scratch,
                       segment->scratch == nullptr ? 0U : segment->scratchSize);
    enc.flags = JPEG_FLAG_WRITE | JPEG_FLAG_RAW;
    enc.input = &input;
    enc.output = &raw.stream;
    enc.inputStart = input.position;

    if (SetPredictorsAt(&enc, firstMcuRow * enc.mcusPerRow) == 0 ||
        Jpeg_EncodeMcuRows(&enc, firstMcuRow, firstMcuRow + mcuRows) == 0) {
        Jpeg_RaiseStatus(JPEG_ERR_SCAN);
        return JpegStatusWord;
    }
    const std::uint32_t bitCount = raw.stream.bitCount & 7U;
    const std::uint32_t pending = raw.stream.bitAccum & (0xFF00U >> bitCount) & 0xFFU;
    Jpeg_FinishOnes(&raw.ones, pending, bitCount);
    segment->firstMcuRow = firstMcuRow;
    segment->mcuRows = mcuRows;
    segment->byteCount = raw.stream.position;
    segment->bitCount = static_cast<std::uint8_t>(bitCount);
    segment->pendingBits = static_cast<std::uint8_t>(pending);
    segment->firstByte = raw.ones.fedAny ? raw.ones.firstByte : segment->pendingBits;
    segment->lastByte = raw.ones.fedAny ? raw.ones.lastByte : std::uint8_t{0};
    for (std::uint32_t s = 0; s < 8; ++s)
        segment->onesAt[s] = static_cast<std::uint32_t>(raw.ones.ones[s]);
    return 0;
}

extern "C" RASTERJPEG_LIB_API std::uint16_t Jpeg_EncodeSegment(const JpegEncodeParam *param,
                                                               std::uint32_t firstMcuRow,
                                                               std::uint32_t mcuRows,
                                                               JpegSegment *segment) {
    return Jpeg_EncodeSegmentAtLevel(param, firstMcuRow, mcuRows, segment, Jpeg_HostCpuLevel());
}

extern "C" RASTERJPEG_LIB_API std::uint16_t Jpeg_JoinSegments(JpegEncodeParam *param,
                                                              std::uint8_t mode,
                                                              const JpegSegment *segments,
                                                              std::uint32_t count) {
    JpegJob job{};
    JpegEncoder enc{};
    if (!PlanJoin(param, &job, &enc)) return JpegStatusWord;
    bool usable = mode == JPEG_MODE_MEASURE || mode == JPEG_MODE_ENCODE;
    usable = usable && SegmentsTile(segments, count, McuRowsOf(enc));
    usable = usable && (mode != JPEG_MODE_ENCODE || HoldTheirBytes(segments, 0, count));
    if (!usable) {
        Jpeg_RaiseStatus(JPEG_ERR_PARAM);
        return JpegStatusWord;
    }

    // The join reads no source: the segments hold the coded bits.
    const Segments list{segments, count};
    JpegStream output{};
    std::uint32_t length = 0;
    enc.output = &output;
    if (mode == JPEG_MODE_MEASURE) {
        Jpeg_InitCountingStream(&output);
        enc.flags = 0;
        if (WriteJoined(&enc, &list, false) != 0) length = output.size;
    } else {
        Jpeg_InitMemoryStream(&output, UsableSize(param->dstData, param->dstSize), param->dstData);
        enc.flags = JPEG_FLAG_WRITE;
        if (WriteJoined(&enc, &list, true) != 0) length = output.position;
    }
    param->dstSize = length;
    return length != 0 ? 0 : JpegStatusWord;
}

extern "C" RASTERJPEG_LIB_API std::uint16_t Jpeg_JoinSegmentsPart(const JpegEncodeParam *param,
                                                                  const JpegSegment *segments,
                                                                  std::uint32_t count,
                                                                  std::uint32_t first,
                                                                  std::uint32_t end) {
    JpegJob job{};
    JpegEncoder enc{};
    if (!PlanJoin(param, &job, &enc)) return JpegStatusWord;
    bool usable = SegmentsTile(segments, count, McuRowsOf(enc)) && first < end && end <= count;
    usable = usable && HoldTheirBytes(segments, first, end);
    JoinLayout layout{};
    JpegStream output{};
    enc.output = &output;
    enc.flags = JPEG_FLAG_WRITE;
    const std::uint32_t room = UsableSize(param->dstData, param->dstSize);
    // Every part has room for the whole stream: the parts write their own
    // bytes only, at the places the whole stream gives them.
    if (!usable || LayOut(&enc, segments, first, count, &layout) == 0 ||
        layout.partEnd + TailLength(layout.endCarry) > room) {
        JpegStatusWord = JPEG_ERR_BASE | JPEG_ERR_PARAM;
        return JpegStatusWord;
    }
    Jpeg_InitMemoryStream(&output, room, param->dstData);
    if (WriteRun(&enc, segments, count, first, end, layout, 0) == 0)
        return JpegStatusWord | JPEG_ERR_SCAN;  // cannot happen: the room was tested
    return 0;
}

extern "C" RASTERJPEG_LIB_API std::uint16_t Jpeg_JoinSegmentsRange(
    const JpegEncodeParam *param, const JpegSegment *segments, std::uint32_t count,
    std::uint32_t first, std::uint32_t end, std::uint8_t *dst, std::uint32_t *dstSize) {
    JpegJob job{};
    JpegEncoder enc{};
    if (!PlanJoin(param, &job, &enc)) return JpegStatusWord;
    bool usable = dstSize != nullptr && first < end;
    usable = usable && SegmentsLead(segments, count, end, McuRowsOf(enc));
    usable = usable && HoldTheirBytes(segments, first, end);
    JoinLayout layout{};
    JpegStream output{};
    enc.output = &output;
    enc.flags = JPEG_FLAG_WRITE;
    if (!usable || LayOut(&enc, segments, first, end, &layout) == 0) {
        JpegStatusWord = JPEG_ERR_BASE | JPEG_ERR_PARAM;
        return JpegStatusWord;
    }
    // The run's bytes start at dst: at the stream's start with the headers,
    // or where the segments before it end.
    const std::uint64_t base = first == 0 ? 0U : layout.partStart;
    const std::uint64_t need =
        layout.partEnd - base + (end == count ? TailLength(layout.endCarry) : 0U);
    const std::uint32_t room = UsableSize(dst, *dstSize);
    if (need > room) {
        // Nothing written: the caller learns the length and may call again.
        *dstSize = need > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(need);
        JpegStatusWord = JPEG_ERR_BASE | JPEG_ERR_BAND | JPEG_ERR_OVERRUN;
        return JpegStatusWord;
    }
    Jpeg_InitMemoryStream(&output, room, dst);
    if (WriteRun(&enc, segments, count, first, end, layout, base) == 0)
        return JpegStatusWord | JPEG_ERR_SCAN;  // cannot happen: the room was tested
    *dstSize = static_cast<std::uint32_t>(need);
    return 0;
}
