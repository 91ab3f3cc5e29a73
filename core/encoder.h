// The records that tie the stages together: the job prepared by the entry
// point and the per-call encoder record with its three components. The
// encoder record's geometry, components and kernel slots are the call's
// plan (encoder/plan.h); the set-up adds the streams and the mode.
#pragma once

#include <cstdint>

#include "core/mcu_buffer.h"

struct JpegEncoder;
struct JpegComponent;
struct JpegStream;
struct JpegHuffTable;
struct JpegQuantTable;

// Reads MCU mcuIndex (raster order over the MCU grid) of source pixels into
// the sample buffer; 1 or 0.
using JpegReadMcuFn = std::uint32_t (*)(JpegEncoder *enc, std::uint32_t mcuIndex,
                                        JpegMcuBuffer *mcu);
// Codes one quantised block (natural order) of a component; 1 or 0.
using JpegCodeBlockFn = std::uint32_t (*)(JpegEncoder *enc, JpegComponent *comp,
                                          const std::int16_t *block);
// Codes the count quantised blocks of one or more MCUs (block b: 64 coefficients at
// blocks + 64 b, of component componentOf[b]) as the block coder would one
// after the other, stopping at the first failure; 1 or 0.
using JpegCodeMcuFn = std::uint32_t (*)(JpegEncoder *enc, const std::int16_t *blocks,
                                        const std::uint8_t *componentOf, std::uint32_t count);
// Cuts three full-resolution MCU planes into blocks, subsampling chroma.
using JpegPackMcuFn = void (*)(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                               const std::uint8_t *cr);
// Forward DCT and quantiser of one block: 64 samples in, 64 quantised
// coefficients out in natural order.
using JpegTransformBlockFn = void (*)(const JpegQuantTable *table, const std::uint8_t *samples,
                                      std::int16_t *quantised);
// The same for two blocks, as the single transform would give them one after
// the other: the 64 samples of block 0 at first and of block 1 at second,
// block k quantised against tables[k] into quantised + 64 k.
using JpegTransformPairFn = void (*)(const JpegQuantTable *const *tables, const std::uint8_t *first,
                                     const std::uint8_t *second, std::int16_t *quantised);
// The two halves of a block transform on their own: the forward DCT to 64
// coefficients in natural order, and the quantiser of those.
using JpegForwardDctFn = void (*)(std::int32_t *coefficients, const std::uint8_t *samples);
using JpegQuantizeFn = void (*)(const JpegQuantTable *table, const std::int32_t *coefficients,
                                std::int16_t *quantised);

// Bit 0 of the job's and the encoder's flags: write (encode) or count (measure).
inline constexpr std::uint16_t JPEG_FLAG_WRITE = 0x0001;
// Bit 1: the output is a segment's raw stream (stream/raw_bits.h), whose
// bits are stuffed only when the segments are joined.
inline constexpr std::uint16_t JPEG_FLAG_RAW = 0x0002;

// What the entry point hands the set-up besides the plan: the record's
// version (1.0) and the mode's flags.
struct JpegJob {
    std::uint16_t versionMajor;
    std::uint16_t versionMinor;
    std::uint16_t flags;
};

struct JpegComponent {
    std::uint8_t id;       // 1, 2, 3 in SOF0 and SOS
    std::uint8_t hSamp;    // blocks across in one MCU
    std::uint8_t vSamp;    // blocks down in one MCU
    std::uint8_t tableId;  // quantisation and Huffman tables: 0 luminance, 1 chrominance
    std::int16_t lastDc;   // DC predictor
    const JpegHuffTable *dcTable;
    const JpegHuffTable *acTable;
    const JpegQuantTable *quantTable;
};

struct JpegEncoder {
    std::uint8_t componentCount;
    std::uint16_t frameHeight;
    std::uint16_t frameWidth;
    std::uint32_t width;
    std::uint32_t height;
    // Where the source rows lie in the input stream's buffer: image row y
    // (0 at the top) starts at inputStart + (height - 1 - y) * rowStride,
    // computed in 64-bit unsigned arithmetic, so that each MCU row down is
    // one rowStride earlier. The one call's bottom-up source has inputStart
    // at its first byte and rowStride the bytes per stored row; a band stored
    // top-down has a negative rowStride, and inputStart is then whatever
    // makes that sum land on the band's rows (modulo 2^64: it may stand for
    // a negative offset, since only the band's own rows are ever read).
    std::uint64_t inputStart;
    std::uint8_t quality;
    std::uint16_t flags;
    std::uint8_t mcuWidth;
    std::uint8_t mcuHeight;
    std::uint16_t mcusPerRow;
    std::uint32_t mcuCount;
    JpegComponent components[3];
    std::int64_t rowStride;
    JpegStream *input;
    JpegStream *output;
    JpegReadMcuFn readMcu;
    // The entropy coder per mode: [0] counts (measure), [1] writes (encode),
    // [2] writes a segment's raw bits; the scan takes the one its flags ask
    // for, once.
    JpegCodeMcuFn codeMcu[3];
    JpegPackMcuFn packMcu;
    JpegTransformBlockFn transformBlock;
    JpegTransformPairFn transformPair;
};
