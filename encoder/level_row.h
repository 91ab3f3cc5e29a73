// How a level's translation unit (encoder/level_*.cpp) fills its row of the
// kernel table from the kernel families. A level describes itself by one
// type, Level, with
//   kRead<Pixel, kLayout>   the colour reader of a pixel policy and layout;
//   kPack[3]                the packers of the layouts H2V2, H2V1, H1V1;
//   kTransformBlock, kTransformPair, kForwardDct, kQuantize;
//   kCodeMcu[3]             the MCU coders, [0] counting, [1] writing, [2] raw;
// which it mostly takes from the families (FusedInput, LaneTransform,
// MaskedCoder) by deriving from them. Grey has one reader at every level.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "encoder/kernel_tables.h"
#include "input/pixel_readers.h"
#include "rasterjpeg.h"

// A level's single transform on each block of a pair: a level without a
// pair kernel of its own (plain).
template <JpegTransformBlockFn kSingle>
void Jpeg_TransformPairOf(const JpegQuantTable *const *tables, const std::uint8_t *first,
                          const std::uint8_t *second, std::int16_t *quantised) {
    kSingle(tables[0], first, quantised);
    kSingle(tables[1], second, quantised + 64);
}

template <class Level, class Formats = JpegColorPixels>
struct JpegLevelRowOf;

template <class Level, class... Pixels>
struct JpegLevelRowOf<Level, JpegPixelList<Pixels...>> {
    static constexpr JpegLevelKernels Make(const char *name) {
        return {name,
                {{Jpeg_ReadMcuGray8, Jpeg_ReadMcuGray8, Jpeg_ReadMcuGray8},
                 {Level::template kRead<Pixels, JPEG_SUBSAMPLE_H2V2>,
                  Level::template kRead<Pixels, JPEG_SUBSAMPLE_H2V1>,
                  Level::template kRead<Pixels, JPEG_SUBSAMPLE_H1V1>}...},
                {Level::kPack[0], Level::kPack[1], Level::kPack[2]},
                Level::kTransformBlock,
                Level::kTransformPair,
                {Level::kCodeMcu[0], Level::kCodeMcu[1], Level::kCodeMcu[2]},
                Level::kForwardDct,
                Level::kQuantize};
    }
};

// The row of Level, named name (letters and digits only).
template <class Level>
constexpr JpegLevelKernels Jpeg_LevelRow(const char *name) {
    return JpegLevelRowOf<Level>::Make(name);
}
