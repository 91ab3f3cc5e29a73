#include "encoder/plan.h"

#include <cstdint>

#include "encoder/kernel_tables.h"
#include "entropy/huffman_tables.h"

namespace {

// The frame header and the MCU grid carry the size in 16 bits. A larger
// size is refused like 0: coding its low 16 bits would write a wrong image
// and report success.
constexpr std::uint32_t kMaxDimension = 0xFFFF;
constexpr std::uint8_t kMaxQuality = 100;

// The MCU of each layout, with the luminance sampling factors; chroma is
// always sampled 1 x 1. Grey is one 8 x 8 block under every layout.
struct JpegMcuShape {
    std::uint8_t width;
    std::uint8_t height;
    std::uint8_t lumaH;
    std::uint8_t lumaV;
};
constexpr JpegMcuShape kColourShapes[JPEG_LAYOUT_COUNT] = {
    {16, 16, 2, 2},  // H2V2, 4:2:0
    {16, 8, 2, 1},   // H2V1, 4:2:2
    {8, 8, 1, 1},    // H1V1, 4:4:4
};
constexpr JpegMcuShape kGreyShape = {8, 8, 1, 1};

}  // namespace

std::uint16_t Jpeg_PlanEncoder(const JpegEncodeParam *param, JpegCpuLevel level,
                               JpegEncoder *plan) {
    if (param->width == 0 || param->height == 0 || param->width > kMaxDimension ||
        param->height > kMaxDimension) {
        return JPEG_ERR_SIZE;
    }
    if (param->quality == 0 || param->quality > kMaxQuality) return JPEG_ERR_PARAM;
    if (param->subsampling >= JPEG_LAYOUT_COUNT) return JPEG_ERR_PARAM;
    const std::uint8_t format = Jpeg_PixelFormatOf(param->bitsPerPixel, param->colorOrder);
    if (format == JPEG_FORMAT_NONE) return JPEG_ERR_BITCOUNT;

    const std::uint8_t layout = param->subsampling;
    const bool grey = format == JPEG_FORMAT_GREY8;
    const JpegMcuShape shape = grey ? kGreyShape : kColourShapes[layout];
    const JpegLevelKernels &kernels = *kJpegLevelKernels[level];

    JpegEncoder p{};
    p.width = param->width;
    p.height = param->height;
    p.frameWidth = static_cast<std::uint16_t>(param->width);
    p.frameHeight = static_cast<std::uint16_t>(param->height);
    p.quality = param->quality;
    // Row bit length rounded up to whole 32-bit words, in bytes. The width
    // is at most 65535, so the product fits in 32 bits.
    p.rowStride = ((param->width * param->bitsPerPixel + 31U) & ~31U) / 8U;
    p.componentCount = grey ? 1 : 3;
    p.mcuWidth = shape.width;
    p.mcuHeight = shape.height;
    const std::uint32_t columns = (param->width + shape.width - 1U) / shape.width;
    const std::uint32_t rows = (param->height + shape.height - 1U) / shape.height;
    p.mcusPerRow = static_cast<std::uint16_t>(columns);
    p.mcuCount = columns * rows;
    for (std::uint32_t c = 0; c < p.componentCount; ++c) {
        JpegComponent &comp = p.components[c];
        const std::uint8_t table = c == 0 ? 0 : 1;
        comp.id = static_cast<std::uint8_t>(c + 1);
        comp.hSamp = c == 0 ? shape.lumaH : 1;
        comp.vSamp = c == 0 ? shape.lumaV : 1;
        comp.tableId = table;
        comp.dcTable = &kJpegStandardHuffTables[2 * table];
        comp.acTable = &kJpegStandardHuffTables[2 * table + 1];
    }
    p.readMcu = kernels.readMcu[format][layout];
    p.packMcu = grey ? nullptr : kernels.packMcu[layout];
    p.transformBlock = kernels.transformBlock;
    p.transformPair = kernels.transformPair;
    p.codeMcu[0] = kernels.codeMcu[0];
    p.codeMcu[1] = kernels.codeMcu[1];
    p.codeMcu[2] = kernels.codeMcu[2];
    *plan = p;
    return 0;
}
