// Encoder set-up: the streams and the mode on top of the plan, then the JPEG
// segments in their fixed order.
#include "encoder/setup.h"

#include "core/status.h"
#include "encoder/scan.h"
#include "entropy/huffman_tables.h"
#include "syntax/headers.h"
#include "transform/quant_tables.h"

namespace {

// Written as one 16-bit word, so the output's big-endian order is what puts 0xFF ahead of 0xD8 in
// the stream.
constexpr std::uint16_t kMarkerSoi = 0xFFD8;
constexpr std::uint16_t kMarkerEoi = 0xFFD9;

}  // namespace

std::uint32_t Jpeg_SetupEncoder(const JpegJob *job, JpegEncoder *enc) {
    // Checked before the encoder record is touched: a job of any version but 1.0 leaves enc
    // unchanged and nothing written.
    if (job->versionMajor != 1 || job->versionMinor != 0) {
        Jpeg_RaiseStatus(JPEG_ERR_JOB);
        return 0;
    }
    enc->flags = job->flags;
    enc->input->SetReadOrder(enc->input, JPEG_ORDER_LITTLE);
    // Must precede Jpeg_WriteSegments, whose first write is already a two-byte marker.
    enc->output->SetWriteOrder(enc->output, JPEG_ORDER_BIG);
    enc->inputStart = enc->input->position;
    return Jpeg_WriteSegments(enc);
}

void Jpeg_ScaleQuantTables(JpegEncoder *enc, JpegQuantTable tables[2]) {
    // With one component only tables[0] is filled and tables[1] stays uninitialised, so a grey
    // component's tableId has to be 0.
    const std::uint32_t tableCount = enc->componentCount == 1 ? 1U : 2U;
    for (std::uint32_t j = 0; j < tableCount; ++j)
        tables[j] = Jpeg_ScaleQuantTable(enc->quality, static_cast<std::uint8_t>(j));
    for (std::uint32_t c = 0; c < enc->componentCount; ++c)
        enc->components[c].quantTable = &tables[enc->components[c].tableId];
}

std::uint32_t Jpeg_WriteHeaders(JpegEncoder *enc, const JpegQuantTable tables[2]) {
    JpegStream *out = enc->output;
    if (out->WriteWord(out, kMarkerSoi) == 0) return 0;
    // Each failure returns at once, so no later segment follows a broken one; the step code is
    // ORed in, which keeps any cause code already raised. Bytes already written are not rolled
    // back here.
    if (Jpeg_WriteApp0(enc) == 0) {
        Jpeg_RaiseStatus(JPEG_ERR_APP0);
        return 0;
    }
    if (Jpeg_WriteHuffmanTables(enc) == 0) {
        Jpeg_RaiseStatus(JPEG_ERR_DHT);
        return 0;
    }
    if (Jpeg_WriteQuantTables(enc, tables) == 0) {
        Jpeg_RaiseStatus(JPEG_ERR_DQT);
        return 0;
    }
    if (Jpeg_WriteFrameHeader(enc) == 0) {
        Jpeg_RaiseStatus(JPEG_ERR_SOF);
        return 0;
    }
    return 1;
}

std::uint32_t Jpeg_WriteEndOfImage(JpegEncoder *enc) {
    // Any nonzero result of the write becomes exactly 1.
    return enc->output->WriteWord(enc->output, kMarkerEoi) != 0 ? 1U : 0U;
}

std::uint32_t Jpeg_WriteSegments(JpegEncoder *enc) {
    // The quantisation tables live here until EOI; the components borrow
    // pointers to them (grey's chroma components stay without).
    JpegQuantTable quantTables[2];
    // Runs first because the headers take the scaled tables, and the components' pointers must be
    // set before the scan.
    Jpeg_ScaleQuantTables(enc, quantTables);
    if (Jpeg_WriteHeaders(enc, quantTables) == 0) return 0;
    if (Jpeg_EncodeScan(enc) == 0) {
        Jpeg_RaiseStatus(JPEG_ERR_SCAN);
        return 0;
    }
    return Jpeg_WriteEndOfImage(enc);
}
