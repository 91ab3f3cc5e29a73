/* A program outside the project: encodes a small picture through the
 * installed header and library, the way a driver would. */
#include <rasterjpeg.h>
#include <stdio.h>
#include <stdlib.h>

/* Makes two passes over the same param: a measuring call that yields dstSize, then an encoding
   call into a buffer of exactly that many bytes. Each check that fails returns 1, so the exit code
   alone tells the caller whether the run passed. */
int main(void) {
    /* Rows are padded to a multiple of four bytes: 21 pixels take 63 bytes, and (63 + 3) / 4 * 4
       gives 64, so one byte per row stays unused. */
    enum { kWidth = 21, kHeight = 10, kStride = (kWidth * 3 + 3) / 4 * 4 };
    static uint8_t pixels[kStride * kHeight];
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t *p = pixels + y * kStride + x * 3;
            p[0] = (uint8_t)(x * 12);
            p[1] = (uint8_t)(y * 25);
            p[2] = (uint8_t)(255 - x * 12);
        }
    }
    JpegEncodeParam param = {0};
    param.srcData = pixels;
    param.srcSize = sizeof pixels;
    param.width = kWidth;
    param.height = kHeight;
    param.bitsPerPixel = 24;
    param.colorOrder = JPEG_COLOR_BGR;
    param.quality = 80;
    param.subsampling = JPEG_SUBSAMPLE_H2V1;

    uint16_t rc = Jpeg_EncodeStart(&param, JPEG_MODE_MEASURE);
    if (rc != 0) {
        fprintf(stderr, "consumer: measure failed with 0x%04X\n", rc);
        return 1;
    }
    const uint32_t measured = param.dstSize;
    param.dstData = malloc(measured);
    if (param.dstData == NULL) return 1;
    rc = Jpeg_EncodeStart(&param, JPEG_MODE_ENCODE);
    /* The buffer holds just the measured count, so the two passes must agree to the byte, not
       merely both succeed. */
    if (rc != 0 || param.dstSize != measured) {
        fprintf(stderr, "consumer: encode gave 0x%04X and %u bytes (measured %u)\n", rc,
                (unsigned)param.dstSize, (unsigned)measured);
        return 1;
    }
    const uint8_t *j = param.dstData;
    if (j[0] != 0xFF || j[1] != 0xD8 || j[measured - 2] != 0xFF || j[measured - 1] != 0xD9) {
        fprintf(stderr, "consumer: the output is not framed by SOI and EOI\n");
        return 1;
    }
    /* Only the width changes, so the expected size error can come from nothing else. */
    param.width = 0;
    rc = Jpeg_EncodeStart(&param, JPEG_MODE_MEASURE);
    if (rc != (JPEG_ERR_BASE | JPEG_ERR_SIZE)) {
        fprintf(stderr, "consumer: width 0 gave 0x%04X\n", rc);
        return 1;
    }
    /* check_install.cmake compares the header's version with the build's. */
    printf("consumer: header version %d.%d.%d, %u-byte JPEG\n", RASTERJPEG_VERSION_MAJOR,
           RASTERJPEG_VERSION_MINOR, RASTERJPEG_VERSION_PATCH, (unsigned)measured);
    free(param.dstData);
    return 0;
}
