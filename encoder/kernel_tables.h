// The kernels of every CPU level, one row per level.
//
// A call takes all of its kernels from the row of its level, indexed by the
// pixel format and the layout (the subsampling), and nothing else chooses.
// Every kernel of a level produces exactly the bytes of the plain level's;
// a slot with no faster kernel at a level holds the fastest one of a lower
// level.
//
// Each level's row is built by one translation unit, encoder/level_<name>.cpp,
// compiled for that level (its entry points carry the level's target
// attribute), from kernel families written once for every level: the
// readers, packers, transforms and MCU coders of input/, transform/ and
// entropy/ are templates over the level's registers and mask form, and
// Jpeg_LevelRow (encoder/level_row.h) fills a row from them, a reader for
// each pixel format of JpegColorPixels and each layout. So a new pixel
// format is its pixel policy (input/read_color.h) and one entry in the
// format list below; a new kernel is its algorithm and one slot here.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "input/read_color.h"
#include "simd/cpu_features.h"
#include "stream/stream.h"

// The source pixel formats, by bits per pixel and colour order.
enum JpegPixelFormat : std::uint8_t {
    JPEG_FORMAT_GREY8 = 0,
    JPEG_FORMAT_RGB16 = 1,
    JPEG_FORMAT_BGR16 = 2,
    JPEG_FORMAT_RGB24 = 3,
    JPEG_FORMAT_BGR24 = 4,
    JPEG_FORMAT_RGB32 = 5,
    JPEG_FORMAT_BGR32 = 6,
};
inline constexpr std::uint8_t JPEG_FORMAT_COUNT = 7;

// The colour formats' pixel policies (input/read_color.h), in JpegPixelFormat
// order from JPEG_FORMAT_RGB16: every level's readers are made from this
// list. Grey has a reader of its own.
template <class... Pixels>
struct JpegPixelList {
    static constexpr std::uint32_t kCount = sizeof...(Pixels);
};
using JpegColorPixels = JpegPixelList<JpegRgb16Pixel, JpegBgr16Pixel, JpegRgb24Pixel,
                                      JpegBgr24Pixel, JpegRgb32Pixel, JpegBgr32Pixel>;
static_assert(JpegColorPixels::kCount + 1 == JPEG_FORMAT_COUNT, "a reader for every format");
// What Jpeg_PixelFormatOf gives for a pixel size with no reader.
inline constexpr std::uint8_t JPEG_FORMAT_NONE = 0xFF;

// The layouts are the subsampling values JPEG_SUBSAMPLE_H2V2 (0), H2V1 (1)
// and H1V1 (2). Grey has one component whatever the subsampling says, and
// the same kernels under each.
inline constexpr std::uint8_t JPEG_LAYOUT_COUNT = 3;

// The pixel format of bitsPerPixel (8, 16, 24, 32) in colorOrder
// (JPEG_COLOR_BGR, or anything else for RGB; grey ignores it), or
// JPEG_FORMAT_NONE for any other pixel size.
constexpr std::uint8_t Jpeg_PixelFormatOf(std::uint32_t bitsPerPixel, std::uint32_t colorOrder) {
    if (bitsPerPixel == 8) return JPEG_FORMAT_GREY8;
    if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) return JPEG_FORMAT_NONE;
    // 16, 24, 32 bits: RGB at 1, 3, 5 and BGR one after each. 1 is JPEG_COLOR_BGR.
    return static_cast<std::uint8_t>(2 * (bitsPerPixel / 8) - 3 + (colorOrder == 1 ? 1 : 0));
}

// One CPU level's kernels. A colour format's reader may depend on the layout
// (a reader that packs whole MCUs itself stands in for that layout's packer
// and still calls it at the image's right edge); the packer depends on the
// layout only, and grey has none; the block transform and the entropy coder
// serve every format (the pair transform takes two consecutive blocks of an
// MCU, the single one the last block of an odd count). The entropy coder
// codes whole MCUs, one per mode: [0] counts, [1] writes, [2] writes the
// raw bits of a segment (stream/raw_bits.h). The transform's
// halves are not called by the encoder: they let the tests check each half
// of a level's transform against the plain one.
struct JpegLevelKernels {
    const char *name;  // for test listings and messages: letters and digits only
    JpegReadMcuFn readMcu[JPEG_FORMAT_COUNT][JPEG_LAYOUT_COUNT];
    JpegPackMcuFn packMcu[JPEG_LAYOUT_COUNT];
    JpegTransformBlockFn transformBlock;
    JpegTransformPairFn transformPair;
    JpegCodeMcuFn codeMcu[3];
    JpegForwardDctFn forwardDct;
    JpegQuantizeFn quantize;
};

// The rows, each defined by its level's translation unit.
extern const JpegLevelKernels kJpegLevelPlain;
#if JPEG_X86_KERNELS
extern const JpegLevelKernels kJpegLevelSsse3;
extern const JpegLevelKernels kJpegLevelAvx2;
#elif JPEG_NEON_KERNELS
extern const JpegLevelKernels kJpegLevelNeon;
#endif

// Indexed by JpegCpuLevel.
extern const JpegLevelKernels *const kJpegLevelKernels[JPEG_CPU_LEVEL_COUNT];

// The plain block transform: Jpeg_ForwardDct, then Jpeg_Quantize.
void Jpeg_TransformBlock(const JpegQuantTable *table, const std::uint8_t samples[64],
                         std::int16_t quantised[64]);
