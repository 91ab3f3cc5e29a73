// The colour readers with SSSE3 and SSE4.1: the shared reader algorithm with
// the eight-pixel row converter of input/convert_lanes.h in 128-bit
// registers.
#include "input/read_color_ssse3.h"

#if JPEG_X86_KERNELS

#include <cstdint>

#include "encoder/cpu_features.h"
#include "input/read_color.h"
#include "simd/vector.h"

// Set ahead of the include because a macro has to exist before the header's functions that use it
// are expanded. They then get this level's target attribute, without which the compiler would
// reject SSSE3 intrinsics in them or refuse to inline them here.
#define JPEG_TARGET_INLINE JPEG_SSSE3_INLINE
#include "input/convert_lanes.h"

namespace {

// Holds no state: the converter is a static member of a type, so the shared reader binds it at
// compile time and can inline it, with no function pointer in between.
template <typename PixelType>
struct JpegSsse3Row {
    using Pixel = PixelType;
    // Repeats the attribute because a target applies to one function and is not inherited from the
    // caller.
    JPEG_SSSE3 static void Convert(const std::uint8_t *px, std::uint32_t n, std::uint8_t *rowY,
                                   std::uint8_t *rowCb, std::uint8_t *rowCr) {
        JpegConvertRow<JpegVec128, Pixel>(px, n, rowY, rowCb, rowCr);
    }
};

}  // namespace

// This and the five readers below differ only in the pixel type, and hand back the shared reader's
// return value unchanged.
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuRgb16Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegSsse3Row<JpegRgb16Pixel>>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuBgr16Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegSsse3Row<JpegBgr16Pixel>>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuRgb24Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegSsse3Row<JpegRgb24Pixel>>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuBgr24Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegSsse3Row<JpegBgr24Pixel>>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuRgb32Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegSsse3Row<JpegRgb32Pixel>>(enc, mcuIndex, mcu);
}
JPEG_SSSE3 std::uint32_t Jpeg_ReadMcuBgr32Ssse3(JpegEncoder *enc, std::uint32_t mcuIndex,
                                                JpegMcuBuffer *mcu) {
    return Jpeg_ReadMcuColorRows<JpegSsse3Row<JpegBgr32Pixel>>(enc, mcuIndex, mcu);
}

#endif
