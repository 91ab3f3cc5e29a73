// The colour readers' one algorithm, parameterised by how a row of pixels
// becomes Y, Cb and Cr.
//
// Every colour format is read the same way: one bounds test per source row,
// then the row's pixels straight from the input buffer, each unpacked to
// R, G, B, converted to Y, Cb, Cr at full resolution, and the MCU completed
// at the right and bottom edges by repeating the nearest image samples. The
// formats differ only in the unpacker, a compile-time policy with the bytes
// per pixel and the function that turns one pixel's bytes into R, G, B, so
// the inner loop carries no format test. A row converter applies it to a
// whole row: the plain one pixel by pixel, the vector ones several pixels at
// a time with the plain loop for what is left.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/encoder.h"
#include "core/status.h"
#include "input/color_convert.h"
#include "input/pixel_readers.h"
#include "stream/stream.h"

// 24- and 32-bit pixels: one byte per channel, green in the middle; a 32-bit
// pixel's fourth byte is never looked at.
template <std::uint32_t BytesPerPixel, std::uint32_t RedByte, std::uint32_t BlueByte>
struct JpegBytePixel {
    static constexpr std::uint32_t bytesPerPixel = BytesPerPixel;
    static constexpr std::uint32_t redByte = RedByte;
    static constexpr std::uint32_t blueByte = BlueByte;
    static JpegRgb Unpack(const std::uint8_t *px) {
        return JpegRgb{px[RedByte], px[1], px[BlueByte]};
    }
    // Loads of 3 or 4 bytes apart keep a pixel loop scalar: the one-word form.
    static JpegYcc Convert(JpegRgb c) { return Jpeg_ConvertRgbToYcc(c); }
};

// 16-bit pixels: a little-endian word of three 5-bit fields, green in bits
// 5-9, bit 15 unused. A field v becomes v * 8, so full intensity is 248.
template <std::uint32_t RedShift, std::uint32_t BlueShift>
struct JpegWordPixel {
    static constexpr std::uint32_t bytesPerPixel = 2;
    static constexpr std::uint32_t redShift = RedShift;
    static constexpr std::uint32_t blueShift = BlueShift;
    static JpegRgb Unpack(const std::uint8_t *px) {
        const std::uint32_t word = px[0] | static_cast<std::uint32_t>(px[1]) << 8;
        const auto field = [word](std::uint32_t shift) {
            return static_cast<std::int32_t>(((word >> shift) & 0x1FU) << 3);
        };
        return JpegRgb{field(RedShift), field(5), field(BlueShift)};
    }
    // Word pixels unpack by shifts and masks, which vectorise: the 32-bit
    // form, which vectorises with them.
    static JpegYcc Convert(JpegRgb c) { return Jpeg_ConvertRgbToYcc32(c); }
};

using JpegRgb16Pixel = JpegWordPixel<0, 10>;
using JpegBgr16Pixel = JpegWordPixel<10, 0>;
using JpegRgb24Pixel = JpegBytePixel<3, 0, 2>;
using JpegBgr24Pixel = JpegBytePixel<3, 2, 0>;
using JpegRgb32Pixel = JpegBytePixel<4, 0, 2>;
using JpegBgr32Pixel = JpegBytePixel<4, 2, 0>;

// Full-resolution planes hold the largest MCU, 16 x 16, at pitch mcuWidth.
inline constexpr std::uint32_t JPEG_PLANE_SIDE = 16;

// Pixels first .. n - 1 of a row, one at a time.
template <typename Pixel>
void Jpeg_ConvertPixels(const std::uint8_t *px, std::uint32_t first, std::uint32_t n,
                        std::uint8_t *rowY, std::uint8_t *rowCb, std::uint8_t *rowCr) {
    for (std::uint32_t j = first; j < n; ++j) {
        const JpegYcc c = Pixel::Convert(Pixel::Unpack(px + j * Pixel::bytesPerPixel));
        rowY[j] = c.y;
        rowCb[j] = c.cb;
        rowCr[j] = c.cr;
    }
}

// The plain row converter.
template <typename PixelType>
struct JpegPlainRow {
    using Pixel = PixelType;
    static void Convert(const std::uint8_t *px, std::uint32_t n, std::uint8_t *rowY,
                        std::uint8_t *rowCb, std::uint8_t *rowCr) {
        Jpeg_ConvertPixels<Pixel>(px, 0, n, rowY, rowCb, rowCr);
    }
};

// Reads one MCU with Row::Convert turning each row's n image pixels into
// samples; Row::Pixel gives the layout. Row::Convert reads only the n pixels'
// bytes, so a row whose last pixel ends the source stays inside it.
template <typename Row>
std::uint32_t Jpeg_ReadMcuColorRows(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu) {
    constexpr std::uint32_t p = Row::Pixel::bytesPerPixel;
    const JpegMcuPlace place = Jpeg_PlaceMcu(enc, mcuIndex, p);
    if (place.columns == 0 || place.rows == 0) return 0;
    const std::uint32_t mw = enc->mcuWidth;
    const std::uint32_t mh = enc->mcuHeight;
    if (mw > JPEG_PLANE_SIDE || mh > JPEG_PLANE_SIDE) return 0;

    alignas(32) std::uint8_t planeY[JPEG_PLANE_SIDE * JPEG_PLANE_SIDE];
    alignas(32) std::uint8_t planeCb[JPEG_PLANE_SIDE * JPEG_PLANE_SIDE];
    alignas(32) std::uint8_t planeCr[JPEG_PLANE_SIDE * JPEG_PLANE_SIDE];

    JpegStream *in = enc->input;
    const std::uint32_t n = place.columns;
    std::uint64_t offset = place.topOffset;
    std::uint32_t i = 0;
    for (; i < place.rows; ++i) {
        // The row's end is a 64-bit sum like its start, so a row near the
        // 4 GiB mark cannot wrap around and pass the test. The position moves
        // only over rows that lie inside the source and so never points past
        // its end.
        const std::uint64_t end = offset + static_cast<std::uint64_t>(n) * p;
        if (end > in->size) {
            Jpeg_RaiseStatus(JPEG_ERR_OVERRUN);
            return 0;
        }
        in->position = static_cast<std::uint32_t>(end);

        std::uint8_t *rowY = planeY + i * mw;
        std::uint8_t *rowCb = planeCb + i * mw;
        std::uint8_t *rowCr = planeCr + i * mw;
        Row::Convert(in->buffer + offset, n, rowY, rowCb, rowCr);
        // Beyond the right edge: the last image column's converted samples.
        // Only the last MCU column has any, so the others skip the calls.
        // (Row::Convert wrote samples 0 .. n - 1; the analyser cannot see
        // through the vector stores.)
        if (n < mw) {
            // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage)
            std::memset(rowY + n, rowY[n - 1], mw - n);
            std::memset(rowCb + n, rowCb[n - 1], mw - n);
            std::memset(rowCr + n, rowCr[n - 1], mw - n);
        }
        offset -= static_cast<std::uint64_t>(enc->rowStride);
    }
    // Below the bottom edge: the last image row, edge columns included.
    for (; i < mh; ++i) {
        std::memcpy(planeY + i * mw, planeY + (i - 1) * mw, mw);
        std::memcpy(planeCb + i * mw, planeCb + (i - 1) * mw, mw);
        std::memcpy(planeCr + i * mw, planeCr + (i - 1) * mw, mw);
    }
    enc->packMcu(mcu, planeY, planeCb, planeCr);
    return 1;
}

// The six plain colour readers: the shared algorithm with the pixel-by-pixel
// row converter, as the kernel tables take them.
template <typename Pixel>
inline constexpr JpegReadMcuFn kJpegPlainReader = Jpeg_ReadMcuColorRows<JpegPlainRow<Pixel>>;
inline constexpr JpegReadMcuFn Jpeg_ReadMcuRgb16 = kJpegPlainReader<JpegRgb16Pixel>;
inline constexpr JpegReadMcuFn Jpeg_ReadMcuBgr16 = kJpegPlainReader<JpegBgr16Pixel>;
inline constexpr JpegReadMcuFn Jpeg_ReadMcuRgb24 = kJpegPlainReader<JpegRgb24Pixel>;
inline constexpr JpegReadMcuFn Jpeg_ReadMcuBgr24 = kJpegPlainReader<JpegBgr24Pixel>;
inline constexpr JpegReadMcuFn Jpeg_ReadMcuRgb32 = kJpegPlainReader<JpegRgb32Pixel>;
inline constexpr JpegReadMcuFn Jpeg_ReadMcuBgr32 = kJpegPlainReader<JpegBgr32Pixel>;
