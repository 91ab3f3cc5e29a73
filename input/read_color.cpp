// The six plain colour readers: the shared algorithm of input/read_color.h
// with the pixel-by-pixel row converter.
#include "input/read_color.h"

#include <cstdint>

#include "input/pixel_readers.h"

// Fixes one pixel format per function and leaves the work to Jpeg_ReadMcuColorRows, which places
// the MCU, tests and converts each row, pads the edges and calls enc->packMcu. That packer must
// suit mcuWidth and mcuHeight, as the planes are filled at pitch mcuWidth.
std::uint32_t Jpeg_ReadMcuRgb16(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegPlainRow<JpegRgb16Pixel>>(enc, mcuIndex, mcu);
}
std::uint32_t Jpeg_ReadMcuBgr16(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegPlainRow<JpegBgr16Pixel>>(enc, mcuIndex, mcu);
}
std::uint32_t Jpeg_ReadMcuRgb24(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegPlainRow<JpegRgb24Pixel>>(enc, mcuIndex, mcu);
}
std::uint32_t Jpeg_ReadMcuBgr24(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegPlainRow<JpegBgr24Pixel>>(enc, mcuIndex, mcu);
}
std::uint32_t Jpeg_ReadMcuRgb32(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegPlainRow<JpegRgb32Pixel>>(enc, mcuIndex, mcu);
}
// Bytes 0x10, 0x20, 0x30, 0xFF read as B = 0x10, G = 0x20, R = 0x30.
std::uint32_t Jpeg_ReadMcuBgr32(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegPlainRow<JpegBgr32Pixel>>(enc, mcuIndex, mcu);
}
