// The APP0 (JFIF 1.01), SOF0 and SOS segments. Markers, lengths and the
// frame size are big-endian words; everything else is single bytes.
#include "syntax/headers.h"

#include "encoder/encoder.h"
#include "entropy/huffman_tables.h"
#include "transform/quant_tables.h"

namespace {

constexpr std::uint16_t kMarkerApp0 = 0xFFE0;
constexpr std::uint16_t kMarkerSof0 = 0xFFC0;
constexpr std::uint16_t kMarkerSos = 0xFFDA;

// JFIF identifier, version 1.01, no density units with a 1:1 pixel aspect
// ratio, no thumbnail.
constexpr std::uint8_t kApp0Body[14] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
constexpr std::uint8_t kSamplePrecision = 8;

std::uint8_t HighLowNibbles(std::uint32_t high, std::uint32_t low) {
    return static_cast<std::uint8_t>((high << 4U) + (low & 15U));
}

}  // namespace

std::uint32_t Jpeg_WriteApp0(JpegEncoder *enc) {
    JpegStream *out = enc->output;
    if (out->WriteWord(out, kMarkerApp0) == 0) return 0;
    if (out->WriteWord(out, static_cast<std::uint16_t>(2 + sizeof kApp0Body)) == 0) return 0;
    for (const std::uint8_t byte : kApp0Body) {
        if (out->WriteByte(out, byte) == 0) return 0;
    }
    return 1;
}

std::uint32_t Jpeg_WriteFrameHeader(JpegEncoder *enc) {
    JpegStream *out = enc->output;
    enc->frameWidth = static_cast<std::uint16_t>(enc->width & 0xFFFFU);
    enc->frameHeight = static_cast<std::uint16_t>(enc->height & 0xFFFFU);
    const std::uint32_t n = enc->componentCount;
    if (out->WriteWord(out, kMarkerSof0) == 0) return 0;
    if (out->WriteWord(out, static_cast<std::uint16_t>(8 + 3 * n)) == 0) return 0;
    if (out->WriteByte(out, kSamplePrecision) == 0) return 0;
    if (out->WriteWord(out, enc->frameHeight) == 0) return 0;
    if (out->WriteWord(out, enc->frameWidth) == 0) return 0;
    if (out->WriteByte(out, static_cast<std::uint8_t>(n)) == 0) return 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        JpegComponent &comp = enc->components[i];
        comp.id = static_cast<std::uint8_t>(i + 1);
        if (out->WriteByte(out, comp.id) == 0) return 0;
        if (out->WriteByte(out, HighLowNibbles(comp.hSamp, comp.vSamp)) == 0) return 0;
        if (out->WriteByte(out, comp.quantTable->tableId) == 0) return 0;
    }
    return 1;
}

std::uint32_t Jpeg_WriteScanHeader(JpegEncoder *enc) {
    JpegStream *out = enc->output;
    const std::uint32_t n = enc->componentCount;
    if (out->WriteWord(out, kMarkerSos) == 0) return 0;
    if (out->WriteWord(out, static_cast<std::uint16_t>(6 + 2 * n)) == 0) return 0;
    if (out->WriteByte(out, static_cast<std::uint8_t>(n)) == 0) return 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const JpegComponent &comp = enc->components[i];
        if (out->WriteByte(out, comp.id) == 0) return 0;
        const std::uint8_t tables = HighLowNibbles(comp.dcTable->tableId, comp.acTable->tableId);
        if (out->WriteByte(out, tables) == 0) return 0;
    }
    // Baseline: the whole spectrum (0..63), no successive approximation.
    if (out->WriteByte(out, 0) == 0) return 0;
    if (out->WriteByte(out, 63) == 0) return 0;
    return out->WriteByte(out, 0);
}
