// The APP0 (JFIF 1.01), SOF0 and SOS segments. Markers, lengths and the
// frame size are big-endian words; everything else is single bytes. Each
// segment is assembled whole and written with one checked copy, which on a
// short output writes the part that fits, as byte-by-byte writes would.
#include "syntax/headers.h"

#include <array>
#include <cstdint>

#include "core/encoder.h"
#include "stream/stream.h"

namespace {

constexpr std::uint16_t kMarkerApp0 = 0xFFE0;
constexpr std::uint16_t kMarkerSof0 = 0xFFC0;
constexpr std::uint16_t kMarkerSos = 0xFFDA;

// JFIF identifier, version 1.01, no density units with a 1:1 pixel aspect
// ratio, no thumbnail.
constexpr std::uint8_t kApp0Body[14] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
constexpr std::uint8_t kSamplePrecision = 8;

// The whole APP0 segment: marker, length and body.
constexpr std::array<std::uint8_t, 4 + sizeof kApp0Body> App0Segment() {
    std::array<std::uint8_t, 4 + sizeof kApp0Body> segment{};
    segment[0] = kMarkerApp0 >> 8;
    segment[1] = kMarkerApp0 & 0xFFU;
    segment[2] = 0;
    segment[3] = 2 + sizeof kApp0Body;
    for (std::uint32_t i = 0; i < sizeof kApp0Body; ++i)
        segment[4 + i] = kApp0Body[i];
    return segment;
}
constexpr auto kApp0Segment = App0Segment();

std::uint8_t HighLowNibbles(std::uint32_t high, std::uint32_t low) {
    return static_cast<std::uint8_t>((high << 4U) + (low & 15U));
}

// A big-endian word at p; returns the byte after it.
std::uint8_t *PutWord(std::uint8_t *p, std::uint32_t word) {
    p[0] = static_cast<std::uint8_t>((word >> 8) & 0xFFU);
    p[1] = static_cast<std::uint8_t>(word & 0xFFU);
    return p + 2;
}

}  // namespace

std::uint32_t Jpeg_WriteApp0(JpegEncoder *enc) {
    return Jpeg_PutBytes(enc->output, kApp0Segment.data(), kApp0Segment.size());
}

std::uint32_t Jpeg_WriteFrameHeader(JpegEncoder *enc) {
    const std::uint32_t n = enc->componentCount;
    const std::uint32_t length = 8 + 3 * n;
    std::uint8_t segment[2 + 8 + 3 * 3];
    std::uint8_t *p = segment;
    p = PutWord(p, kMarkerSof0);
    p = PutWord(p, length);
    *p++ = kSamplePrecision;
    p = PutWord(p, enc->frameHeight);
    p = PutWord(p, enc->frameWidth);
    *p++ = static_cast<std::uint8_t>(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const JpegComponent &comp = enc->components[i];
        *p++ = comp.id;
        *p++ = HighLowNibbles(comp.hSamp, comp.vSamp);
        *p++ = comp.tableId;
    }
    return Jpeg_PutBytes(enc->output, segment, 2 + length);
}

std::uint32_t Jpeg_WriteScanHeader(JpegEncoder *enc) {
    const std::uint32_t n = enc->componentCount;
    const std::uint32_t length = 6 + 2 * n;
    std::uint8_t segment[2 + 6 + 2 * 3];
    std::uint8_t *p = segment;
    p = PutWord(p, kMarkerSos);
    p = PutWord(p, length);
    *p++ = static_cast<std::uint8_t>(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const JpegComponent &comp = enc->components[i];
        *p++ = comp.id;
        // The DHT segment gives each class's tables the ids 0 (luminance)
        // and 1 (chrominance), the component's own table id.
        *p++ = HighLowNibbles(comp.tableId, comp.tableId);
    }
    // Baseline: the whole spectrum (0..63), no successive approximation.
    *p++ = 0;
    *p++ = 63;
    *p++ = 0;
    return Jpeg_PutBytes(enc->output, segment, 2 + length);
}
