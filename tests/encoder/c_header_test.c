/* The public header must compile as C and as C++ in every standard it
 * promises (C89 and later, C++98 and later): tests/CMakeLists.txt compiles
 * this file under each with pedantic errors. This translation unit also
 * makes a real call through it, so that C callers' view of the block
 * (layout and calling convention) is exercised, not just parsed. */
#include <string.h>

#include "rasterjpeg.h"

uint16_t rasterjpeg_c_encode_grey(uint8_t *out, uint32_t capacity, uint32_t *length);

uint16_t rasterjpeg_c_encode_grey(uint8_t *out, uint32_t capacity, uint32_t *length) {
    static const uint8_t pixels[4 * 2] = {0, 64, 128, 255, 255, 128, 64, 0};
    uint16_t rc;
#if !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L
    /* Designated initialisers: the members C callers name; the rest are zero. */
    JpegEncodeParam p = {.srcData = pixels,
                         .srcSize = sizeof pixels,
                         .dstData = out,
                         .dstSize = capacity,
                         .width = 4,
                         .height = 2,
                         .bitsPerPixel = 8,
                         .quality = 75,
                         .subsampling = JPEG_SUBSAMPLE_H2V2};
#else
    JpegEncodeParam p;
    memset(&p, 0, sizeof p);
    p.srcData = pixels;
    p.srcSize = sizeof pixels;
    p.dstData = out;
    p.dstSize = capacity;
    p.width = 4;
    p.height = 2;
    p.bitsPerPixel = 8;
    p.quality = 75;
    p.subsampling = JPEG_SUBSAMPLE_H2V2;
#endif
    rc = Jpeg_EncodeStart(&p, JPEG_MODE_ENCODE);
    *length = p.dstSize;
    return rc;
}

/* The one call's bound as a C caller computes it from the header alone. */
uint32_t rasterjpeg_c_max_encoded_size(uint32_t width, uint32_t height, uint16_t bitsPerPixel,
                                       uint8_t subsampling);

uint32_t rasterjpeg_c_max_encoded_size(uint32_t width, uint32_t height, uint16_t bitsPerPixel,
                                       uint8_t subsampling) {
    return JPEG_MAX_ENCODED_SIZE(width, height, bitsPerPixel, subsampling);
}
