/*
 * A C program that links rasterjpeg.dll through its import library, as a
 * Windows caller that ships with the DLL would: the public header declares
 * Jpeg_EncodeStart __declspec(dllimport). It encodes a small 24-bit image
 * the documented way (measure, allocate, encode) and checks the stream.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "rasterjpeg.h"

int main(void) {
    enum { kWidth = 50, kHeight = 30, kStride = (kWidth * 24 + 31) / 32 * 4 };
    static uint8_t pixels[kStride * kHeight];
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth * 3; ++x) {
            pixels[y * kStride + x] = (uint8_t)(x * 2 + y * 5);
        }
    }

    JpegEncodeParam p = {0};
    p.srcData = pixels;
    p.srcSize = sizeof pixels;
    p.width = kWidth;
    p.height = kHeight;
    p.bitsPerPixel = 24;
    p.colorOrder = JPEG_COLOR_BGR;
    p.quality = 80;
    p.subsampling = JPEG_SUBSAMPLE_H2V1;

    uint16_t rc = Jpeg_EncodeStart(&p, JPEG_MODE_MEASURE);
    if (rc != 0 || p.dstSize < 4) {
        printf("FAIL measure: 0x%04x, %u bytes\n", (unsigned)rc, (unsigned)p.dstSize);
        return 1;
    }
    const uint32_t measured = p.dstSize;
    p.dstData = malloc(measured);
    if (p.dstData == NULL) {
        return 1;
    }
    rc = Jpeg_EncodeStart(&p, JPEG_MODE_ENCODE);
    const int ok = rc == 0 && p.dstSize == measured && p.dstData[0] == 0xFF &&
                   p.dstData[1] == 0xD8 && p.dstData[measured - 2] == 0xFF &&
                   p.dstData[measured - 1] == 0xD9;
    printf("%s import library: encode 0x%04x, %u bytes (measured %u)\n",
           ok ? "ok:  " : "FAIL:", (unsigned)rc, (unsigned)p.dstSize, (unsigned)measured);
    free(p.dstData);

    /* A too-small buffer: the documented word, dstSize 0. */
    uint8_t small[16];
    p.dstData = small;
    p.dstSize = sizeof small;
    rc = Jpeg_EncodeStart(&p, JPEG_MODE_ENCODE);
    const int smallOk = rc == (JPEG_ERR_BASE | JPEG_ERR_APP0 | JPEG_ERR_OVERRUN) && p.dstSize == 0;
    printf("%s import library: 16-byte buffer 0x%04x, dstSize %u\n",
           smallOk ? "ok:  " : "FAIL:", (unsigned)rc, (unsigned)p.dstSize);
    return ok && smallOk ? 0 : 1;
}
