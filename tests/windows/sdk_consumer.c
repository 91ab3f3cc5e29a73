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
 * Start). Built with RASTERJPEG_STATIC it links the static library.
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
