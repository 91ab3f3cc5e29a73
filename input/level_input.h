// The input kernels of a vector level, written once for every width: the
// colour readers fused with the packing of each layout (input/fused_lanes.h)
// over the level's widest registers, whose edge MCUs convert their rows
// eight pixels at a time in 128-bit registers (input/convert_lanes.h), and
// the subsampling packers (input/pack_lanes.h) that those edge MCUs call.
// A level's translation unit (encoder/level_*.cpp) defines JPEG_LEVEL_NS,
// JPEG_LEVEL_ENTRY and JPEG_TARGET_INLINE before including this, and takes
// FusedInput<Wide, Narrow> into its row: a reader for every pixel format and
// layout is an instance of the one template below, not a declaration.
//
// The packers fill the MCU buffer exactly as Jpeg_PackMcuH2V2 and
// Jpeg_PackMcuH2V1 do (4:4:4 packs by three 64-byte copies at every level).
// The colour readers have the plain readers' and packers' results: the
// same blocks, return values, stream positions and status codes. Whole MCUs
// go straight into the blocks, edge MCUs through the packer slot, which
// must hold that layout's plain packer or one that gives the same blocks.
#pragma once

#include <cstdint>

#include "core/encoder.h"
#include "core/mcu_buffer.h"
#include "input/pack_mcu.h"
#include "input/read_color.h"
#include "rasterjpeg.h"
#include "simd/vector.h"
#include "stream/stream.h"

#ifndef JPEG_LEVEL_NS
#error "define JPEG_LEVEL_NS, JPEG_LEVEL_ENTRY and JPEG_TARGET_INLINE for the including level"
#endif

#include "input/convert_lanes.h"
#include "input/fused_lanes.h"
#include "input/pack_lanes.h"

namespace JPEG_LEVEL_NS {

template <class Wide, class Narrow>
struct FusedInput {
    // The edge MCUs' row converter.
    template <class PixelType>
    struct Row {
        using Pixel = PixelType;
        JPEG_LEVEL_ENTRY static void Convert(const std::uint8_t *px, std::uint32_t n,
                                             std::uint8_t *rowY, std::uint8_t *rowCb,
                                             std::uint8_t *rowCr) {
            Jpeg_ConvertRow<Narrow, Pixel>(px, n, rowY, rowCb, rowCr);
        }
    };

    template <class Pixel, int kLayout>
    JPEG_LEVEL_ENTRY static std::uint32_t Read(JpegEncoder *enc, std::uint32_t mcuIndex,
                                               JpegMcuBuffer *mcu) {
        return Jpeg_ReadMcuFused<Wide, Pixel, kLayout, Row<Pixel>>(enc, mcuIndex, mcu);
    }

    JPEG_LEVEL_ENTRY static void PackH2V2(JpegMcuBuffer *mcu, const std::uint8_t *y,
                                          const std::uint8_t *cb, const std::uint8_t *cr) {
        Jpeg_PackH2V2<Wide>(mcu, y, cb, cr);
    }

    JPEG_LEVEL_ENTRY static void PackH2V1(JpegMcuBuffer *mcu, const std::uint8_t *y,
                                          const std::uint8_t *cb, const std::uint8_t *cr) {
        Jpeg_PackH2V1<Wide>(mcu, y, cb, cr);
    }

    template <class Pixel, int kLayout>
    static constexpr JpegReadMcuFn kRead = Read<Pixel, kLayout>;
    static constexpr JpegPackMcuFn kPack[3] = {PackH2V2, PackH2V1, Jpeg_PackMcuH1V1};
};

}  // namespace JPEG_LEVEL_NS
