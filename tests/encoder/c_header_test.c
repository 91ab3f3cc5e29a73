/* The public header must compile as C. This translation unit also makes a
 * real call through it, so that C callers' view of the block (layout and
 * calling convention) is exercised, not just parsed. */
#include <string.h>

#include "rasterjpeg.h"

uint16_t rasterjpeg_c_encode_grey(uint8_t *out, uint32_t capacity, uint32_t *length);

uint16_t rasterjpeg_c_encode_grey(uint8_t *out, uint32_t capacity, uint32_t *length) {
    static const uint8_t pixels[4 * 2] = {0, 64, 128, 255, 255, 128, 64, 0};
    JpegEncodeParam p;
    uint16_t rc;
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
    rc = Jpeg_EncodeStart(&p, JPEG_MODE_ENCODE);
    *length = p.dstSize;
    return rc;
}
