/*
 * A C program as an SDK user writes it: the public header, the import
 * library, nothing else. It encodes three images the documented way
 * (measure, then encode into a buffer of the measured size), then one into
 * a buffer that is too small, and writes every result to standard output:
 * per call the status word, dstSize and the JPEG bytes. The same source
 * built on Linux against the shared library writes the bytes the Windows
 * build must write.
 *
 * On Windows it reaches the console through three KERNEL32 functions
 * declared here, so that it links the same with a C runtime (main) and
 * without one (SDK_CONSUMER_NO_CRT: lld-link /nodefaultlib, entry point
 * Start). Built with RASTERJPEG_STATIC it links the static library, and
 * then (as on Linux, where the shared library exports it) also encodes each
 * image through the band encoder, 16 rows a band from the top, each band
 * first offered one byte of room (it must be refused and left as it was)
 * and then its bound: the program fails unless those bytes are the one
 * call's. Its output is the same in every build.
 */
#include <stddef.h>
#include <stdint.h>

#include "rasterjpeg.h"

#if defined(_WIN32)
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

static int WriteOut(const void *data, size_t size) {
    unsigned long written = 0;
    void *out = GetStdHandle((unsigned long)-11); /* STD_OUTPUT_HANDLE */
    return WriteFile(out, data, (unsigned long)size, &written, NULL) != 0 && written == size;
}
#else
#include <unistd.h>
static int WriteOut(const void *data, size_t size) {
    return write(1, data, size) == (ssize_t)size;
}
#endif

enum { kWidth = 61, kHeight = 37, kStride = (kWidth * 32 + 31) / 32 * 4 };
/* Static: the program has no C runtime, so no heap, and a small stack. */
/* NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables) */
static uint8_t g_pixels[kStride * kHeight];
/* NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables) */
static uint8_t g_jpeg[64 * 1024];

/* One record: word (2 bytes), dstSize (4 bytes), then dstSize bytes of the
 * buffer when the call wrote them. */
static int Report(uint16_t word, uint32_t size, const uint8_t *bytes) {
    const uint8_t head[6] = {(uint8_t)word,        (uint8_t)(word >> 8),  (uint8_t)size,
                             (uint8_t)(size >> 8), (uint8_t)(size >> 16), (uint8_t)(size >> 24)};
    return WriteOut(head, sizeof head) && (bytes == NULL || WriteOut(bytes, size));
}

#if !defined(_WIN32) || defined(RASTERJPEG_STATIC)
#define SDK_CONSUMER_BANDS 1
/* NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables) */
static uint8_t g_banded[64 * 1024];

/* 1 when the band encoder writes the length bytes of one for *param. */
static int SameByBands(const JpegEncodeParam *param, const uint8_t *one, uint32_t length) {
    const uint32_t stride = (param->width * param->bitsPerPixel + 31u) / 32u * 4u;
    JpegEncodeParam p = *param;
    JpegBandEncoder enc;
    uint32_t done = 0;
    p.dstData = g_banded;
    p.dstSize = sizeof g_banded;
    if (Jpeg_BandBegin(&enc, &p, JPEG_MODE_ENCODE) != 0) {
        return 0;
    }
    done = p.dstSize;
    for (uint32_t row = 0; row < p.height; row += 16) {
        const uint32_t rows = p.height - row < 16 ? p.height - row : 16;
        /* Rows are stored bottom-up: the band's top row lies highest. */
        const uint8_t *top = p.srcData + (size_t)(p.height - 1 - row) * stride;
        uint32_t room = 1;
        if (Jpeg_BandWrite(&enc, top, -(int32_t)stride, rows, g_banded + done, &room) !=
                (JPEG_ERR_BASE | JPEG_ERR_BAND | JPEG_ERR_OVERRUN) ||
            room != 0) {
            return 0;
        }
        room = Jpeg_BandBound(&enc, rows);
        if (room > sizeof g_banded - done ||
            Jpeg_BandWrite(&enc, top, -(int32_t)stride, rows, g_banded + done, &room) != 0) {
            return 0;
        }
        done += room;
    }
    if (done != length) {
        return 0;
    }
    for (uint32_t i = 0; i < length; ++i) {
        if (g_banded[i] != one[i]) {
            return 0;
        }
    }
    return 1;
}
#endif

static int Encode(uint16_t bitsPerPixel, uint8_t subsampling, uint8_t quality, uint32_t capacity) {
    JpegEncodeParam p = {0};
    p.srcData = g_pixels;
    p.srcSize = sizeof g_pixels;
    p.width = kWidth;
    p.height = kHeight;
    p.bitsPerPixel = bitsPerPixel;
    p.colorOrder = JPEG_COLOR_BGR;
    p.quality = quality;
    p.subsampling = subsampling;
    uint16_t word = Jpeg_EncodeStart(&p, JPEG_MODE_MEASURE);
    if (!Report(word, p.dstSize, NULL) || word != 0) {
        return 0;
    }
    if (capacity == 0) {
        capacity = p.dstSize;
    }
    p.dstData = g_jpeg;
    p.dstSize = capacity;
    word = Jpeg_EncodeStart(&p, JPEG_MODE_ENCODE);
#if defined(SDK_CONSUMER_BANDS)
    if (word == 0 && !SameByBands(&p, g_jpeg, p.dstSize)) {
        return 0;
    }
#endif
    return Report(word, p.dstSize, word == 0 ? g_jpeg : NULL);
}

static int Run(void) {
    for (size_t i = 0; i < sizeof g_pixels; ++i) {
        const size_t row = i / kStride;
        const size_t column = i % kStride;
        g_pixels[i] = (uint8_t)(column * 3 + row * 7 + ((row / 4 + column / 12) % 2) * 90);
    }
    return Encode(24, JPEG_SUBSAMPLE_H2V2, 75, 0) && Encode(32, JPEG_SUBSAMPLE_H1V1, 95, 0) &&
           Encode(8, JPEG_SUBSAMPLE_H2V1, 40, 0) && Encode(16, JPEG_SUBSAMPLE_H2V2, 60, 300);
}

#if defined(_WIN32) && defined(SDK_CONSUMER_NO_CRT)
void __stdcall Start(void) {
    ExitProcess(Run() ? 0U : 1U);
}
#else
int main(void) {
    return Run() ? 0 : 1;
}
#endif
