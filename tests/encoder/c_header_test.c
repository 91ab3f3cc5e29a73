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

/* The same image as two segments of one MCU row each (16 pixel rows, 4:2:0
 * colour), through the segment record and the macros, joined into out. */
uint16_t rasterjpeg_c_encode_in_segments(uint8_t *out, uint32_t capacity, uint32_t *length);

uint16_t rasterjpeg_c_encode_in_segments(uint8_t *out, uint32_t capacity, uint32_t *length) {
    static uint8_t pixels[24 * 32 * 3];
    static uint8_t scratch[2][9000];
    JpegEncodeParam p;
    JpegSegment segments[2];
    uint32_t k;
    uint16_t rc;
    for (k = 0; k < sizeof pixels; ++k)
        pixels[k] = (uint8_t)(k * 7U);
    memset(&p, 0, sizeof p);
    p.srcData = pixels;
    p.srcSize = sizeof pixels;
    p.width = 24;
    p.height = 32;
    p.bitsPerPixel = 24;
    p.quality = 90;
    p.subsampling = JPEG_SUBSAMPLE_H2V2;
    if (JPEG_MCU_ROWS(p.height, p.bitsPerPixel, p.subsampling) != 2) return 1;
    if (JPEG_SEGMENT_SCRATCH_BOUND(p.width, 1, p.bitsPerPixel, p.subsampling) > sizeof scratch[0])
        return 1;
    for (k = 0; k < 2; ++k) {
        memset(&segments[k], 0, sizeof segments[k]);
        segments[k].scratch = scratch[k];
        segments[k].scratchSize = sizeof scratch[k];
        rc = Jpeg_EncodeSegment(&p, k, 1, &segments[k]);
        if (rc != 0) return rc;
    }
    p.dstData = out;
    p.dstSize = capacity;
    rc = Jpeg_JoinSegments(&p, JPEG_MODE_ENCODE, segments, 2);
    *length = p.dstSize;
    return rc;
}

/* The one call on the same image, for comparison. */
uint16_t rasterjpeg_c_encode_at_once(uint8_t *out, uint32_t capacity, uint32_t *length);

uint16_t rasterjpeg_c_encode_at_once(uint8_t *out, uint32_t capacity, uint32_t *length) {
    static uint8_t pixels[24 * 32 * 3];
    JpegEncodeParam p;
    uint32_t k;
    uint16_t rc;
    for (k = 0; k < sizeof pixels; ++k)
        pixels[k] = (uint8_t)(k * 7U);
    memset(&p, 0, sizeof p);
    p.srcData = pixels;
    p.srcSize = sizeof pixels;
    p.dstData = out;
    p.dstSize = capacity;
    p.width = 24;
    p.height = 32;
    p.bitsPerPixel = 24;
    p.quality = 90;
    p.subsampling = JPEG_SUBSAMPLE_H2V2;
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
