// The input stage's kernels with SSSE3 and SSE4.1: the width-generic packers of
// input/pack_lanes.h and fused readers of input/fused_lanes.h, one plane row or row half per
// 128-bit register, and for the readers' edge MCUs the eight-pixel row converter of
// input/convert_lanes.h in 128-bit registers.
#include "input/vector_kernels.h"

#if JPEG_X86_KERNELS

#include <cstdint>

#include "core/encoder.h"
#include "core/mcu_buffer.h"
#include "input/read_color.h"
#include "rasterjpeg.h"
#include "simd/cpu_features.h"
#include "simd/vector.h"
#include "stream/stream.h"

// Supplies the SSSE3 level's entry points: two packers that average chroma, and a reader for each
// pairing of six pixel formats with three layouts. An entry point only fixes template arguments;
// the work is done by the lane headers' templates. A reader passes through ReadFused, which gives
// the fused reader JpegSsse3Row for its edge MCUs, and those reach a packer through the encoder's
// packer slot. The macro must be defined ahead of the three includes, because pack_lanes.h stops
// the build without it and puts it on its functions.
#define JPEG_TARGET_INLINE JPEG_SSSE3_INLINE
#include "input/convert_lanes.h"
#include "input/fused_lanes.h"
#include "input/pack_lanes.h"

// Expects three 16x16 planes at pitch 16. Luma fills blocks 0 to 3, Cb block 4 and Cr block 5. A
// chroma square of 10, 11 over 12, 14 gives pair sums 21 and 26, then 47 >> 2 = 11, the fraction
// dropped.
JPEG_SSSE3 void Jpeg_PackMcuH2V2Ssse3(JpegMcuBuffer *mcu, const std::uint8_t *y,
                                      const std::uint8_t *cb, const std::uint8_t *cr) {
    JpegPackH2V2<JpegVec128>(mcu, y, cb, cr);
}

// Reads only eight rows of each 16-wide plane, filling blocks 0 and 1 with luma, 2 with Cb and 3
// with Cr. A chroma pair 7, 8 becomes 15 >> 1 = 7.
JPEG_SSSE3 void Jpeg_PackMcuH2V1Ssse3(JpegMcuBuffer *mcu, const std::uint8_t *y,
                                      const std::uint8_t *cb, const std::uint8_t *cr) {
    JpegPackH2V1<JpegVec128>(mcu, y, cb, cr);
}

namespace {

// Has the same shape as JpegPlainRow, a Pixel type and a static Convert, so a reader template can
// take either one and bind the call at compile time.
template <typename PixelType>
struct JpegSsse3Row {
    using Pixel = PixelType;
    // Here n counts image pixels, which at the right edge can be fewer than the MCU is wide.
    // Repeating sample n - 1 across the rest of the row is not done here.
    JPEG_SSSE3 static void Convert(const std::uint8_t *px, std::uint32_t n, std::uint8_t *rowY,
                                   std::uint8_t *rowCb, std::uint8_t *rowCr) {
        JpegConvertRow<JpegVec128, Pixel>(px, n, rowY, rowCb, rowCr);
    }
};

// The layout's fused reader, with the edge rows above.
template <typename Pixel, int kLayout>
JPEG_SSSE3_INLINE std::uint32_t ReadFused(JpegEncoder *enc, std::uint32_t mcuIndex,
                                          JpegMcuBuffer *mcu) {
    // Returns what the plain readers return: 1 for an MCU delivered, 0 for one outside the image
    // or with a row past the end of the source, the latter also raising JPEG_ERR_OVERRUN.
    return JpegReadMcuFused<JpegVec128, Pixel, kLayout, JpegSsse3Row<Pixel>>(enc, mcuIndex, mcu);
}

}  // namespace

// Red sits in the lowest five bits here, so the word 0x001F unpacks to R = 248, G = 0, B = 0.
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuRgb16H2V2Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegRgb16Pixel, JPEG_SUBSAMPLE_H2V2>(enc, mcuIndex, mcu);
}
// Red and blue trade places: 0x001F is now full blue, and 0x7C00 full red.
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuBgr16H2V2Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegBgr16Pixel, JPEG_SUBSAMPLE_H2V2>(enc, mcuIndex, mcu);
}
// A whole MCU row is 16 pixels of 3 bytes, 48 bytes, red first.
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuRgb24H2V2Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegRgb24Pixel, JPEG_SUBSAMPLE_H2V2>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuBgr24H2V2Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegBgr24Pixel, JPEG_SUBSAMPLE_H2V2>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuRgb32H2V2Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegRgb32Pixel, JPEG_SUBSAMPLE_H2V2>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuBgr32H2V2Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegBgr32Pixel, JPEG_SUBSAMPLE_H2V2>(enc, mcuIndex, mcu);
}
// From here on the MCU is 16x8, so the encoder's MCU size and packer slot must be those of H2V1.
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuRgb16H2V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegRgb16Pixel, JPEG_SUBSAMPLE_H2V1>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuBgr16H2V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegBgr16Pixel, JPEG_SUBSAMPLE_H2V1>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuRgb24H2V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegRgb24Pixel, JPEG_SUBSAMPLE_H2V1>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuBgr24H2V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegBgr24Pixel, JPEG_SUBSAMPLE_H2V1>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuRgb32H2V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegRgb32Pixel, JPEG_SUBSAMPLE_H2V1>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuBgr32H2V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegBgr32Pixel, JPEG_SUBSAMPLE_H2V1>(enc, mcuIndex, mcu);
}
// With H1V1 the MCU is 8x8 and chroma keeps full resolution, giving one block per component in the
// order Y, Cb, Cr.
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuRgb16H1V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegRgb16Pixel, JPEG_SUBSAMPLE_H1V1>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuBgr16H1V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegBgr16Pixel, JPEG_SUBSAMPLE_H1V1>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuRgb24H1V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegRgb24Pixel, JPEG_SUBSAMPLE_H1V1>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuBgr24H1V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegBgr24Pixel, JPEG_SUBSAMPLE_H1V1>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuRgb32H1V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegRgb32Pixel, JPEG_SUBSAMPLE_H1V1>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuBgr32H1V1Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                    JpegMcuBuffer *mcu) {
    return ReadFused<JpegBgr32Pixel, JPEG_SUBSAMPLE_H1V1>(enc, mcuIndex, mcu);
}

#endif
