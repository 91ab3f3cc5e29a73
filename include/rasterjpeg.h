/*
 * rasterjpeg -- uncompressed raster in memory to baseline JPEG, in one call.
 *
 * The library has one entry point, Jpeg_EncodeStart. Fill a JpegEncodeParam
 * with the source pixels and an output buffer, then call it:
 *
 *     JpegEncodeParam p = {0};
 *     p.srcData = pixels;          // rows bottom-up, each padded to 4 bytes
 *     p.srcSize = stride * height;
 *     p.width = width;
 *     p.height = height;
 *     p.bitsPerPixel = 24;         // 8 (grey), 16 (5-5-5), 24 or 32
 *     p.colorOrder = JPEG_COLOR_BGR;
 *     p.quality = 75;              // 1..100
 *     p.subsampling = JPEG_SUBSAMPLE_H2V2;
 *
 *     if (Jpeg_EncodeStart(&p, JPEG_MODE_MEASURE) == 0) {  // p.dstSize = exact length
 *         p.dstData = malloc(p.dstSize);
 *         uint16_t rc = Jpeg_EncodeStart(&p, JPEG_MODE_ENCODE); // writes p.dstSize bytes
 *     }
 *
 * Source layout. Rows are stored bottom row first. Each row takes
 * ((width * bitsPerPixel + 31) / 32) * 4 bytes. Pixels: 8 bits grey;
 * 16 bits a little-endian word with three 5-bit fields (bits 0-4 red, 5-9
 * green, 10-14 blue; red and blue swapped under JPEG_COLOR_BGR; bit 15
 * ignored); 24 bits R,G,B (or B,G,R); 32 bits R,G,B,x (or B,G,R,x). The top
 * row needs no padding after it: (height - 1) * stride + width * bytes per
 * pixel bytes are enough.
 *
 * Result. 0 on success, with dstSize set to the length of the JPEG stream
 * (in JPEG_MODE_MEASURE nothing is written and dstData is not read).
 * Otherwise a status word: JPEG_ERR_BASE with the code of the failing step
 * and of its cause ORed in. The codes share bits, so compare whole words:
 *
 *     0x2030  width or height is 0 or above 65535       dstSize unchanged
 *     0x2F00  quality, subsampling or mode out of range dstSize unchanged
 *             (also: param is NULL)
 *     0x21A0  bitsPerPixel is not 8, 16, 24 or 32       dstSize unchanged
 *     0x2005  SOI or EOI did not fit                    dstSize = 0
 *     0x2095  APP0 did not fit                          dstSize = 0
 *     0x2045  DHT did not fit                           dstSize = 0
 *     0x2055  DQT did not fit                           dstSize = 0
 *     0x2075  SOF0 did not fit                          dstSize = 0
 *     0x2085  SOS or the last data byte did not fit, or a colour source
 *             (or a grey row that starts inside it) is shorter than the
 *             rows it needs                             dstSize = 0
 *     0x2080  the output filled up inside the image data, or a grey row
 *             starts beyond the end of the source       dstSize = 0
 *
 * A NULL srcData or dstData counts as a buffer of 0 bytes. The library
 * allocates nothing, keeps no state between calls except the last status
 * word of the calling thread, and may be called from several threads at
 * once.
 *
 * This header compiles as C (C89 and later) and as C++ (C++98 and later).
 */
#ifndef RASTERJPEG_H
#define RASTERJPEG_H

/* The release this header belongs to (semantic versioning: a new major
 * version is the only kind that may change the binary interface). The
 * build's project() version is the one source; a test keeps these equal. */
#define RASTERJPEG_VERSION_MAJOR 1
#define RASTERJPEG_VERSION_MINOR 1
#define RASTERJPEG_VERSION_PATCH 0

#include <stdint.h>

#if defined(_WIN32)
#if defined(RASTERJPEG_BUILDING_DLL)
#define RASTERJPEG_API __declspec(dllexport)
#elif defined(RASTERJPEG_STATIC)
#define RASTERJPEG_API
#else
#define RASTERJPEG_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define RASTERJPEG_API __attribute__((visibility("default")))
#else
#define RASTERJPEG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Modes of Jpeg_EncodeStart. */
#define JPEG_MODE_MEASURE 0 /* count the bytes, write nothing */
#define JPEG_MODE_ENCODE 1  /* write the JPEG stream into dstData */

/* Chroma subsampling of colour images (grey images have one component). */
#define JPEG_SUBSAMPLE_H2V2 0 /* 4:2:0 */
#define JPEG_SUBSAMPLE_H2V1 1 /* 4:2:2 */
#define JPEG_SUBSAMPLE_H1V1 2 /* 4:4:4 */

/* Channel order of colour pixels; every value other than 1 means RGB. */
#define JPEG_COLOR_RGB 0
#define JPEG_COLOR_BGR 1

/* Status codes. */
#define JPEG_ERR_BASE 0x2000     /* base of every status word */
#define JPEG_ERR_SIZE 0x0030     /* width or height out of range */
#define JPEG_ERR_PARAM 0x0F00    /* quality, subsampling, mode or param */
#define JPEG_ERR_BITCOUNT 0x01A0 /* unsupported bitsPerPixel */
#define JPEG_ERR_JOB 0x0190      /* internal job record has a wrong version */
#define JPEG_ERR_OVERRUN 0x0005  /* a read or write passed a buffer's end */
#define JPEG_ERR_APP0 0x0090     /* writing APP0 failed */
#define JPEG_ERR_DHT 0x0040      /* writing DHT failed */
#define JPEG_ERR_DQT 0x0050      /* writing DQT failed */
#define JPEG_ERR_SOF 0x0070      /* writing SOF0 failed */
#define JPEG_ERR_SCAN 0x0080     /* the scan (SOS, pixels, data) failed */

/*
 * Every word Jpeg_EncodeStart returns on failure, one X(word, step, cause,
 * meaning) per word: the step that failed, the cause that step found ("" for
 * none) and what it means for the caller. The codes share bits, so a word is
 * only ever compared whole; one that is not listed here did not come from
 * this library. Expand it with a macro of four arguments, for example:
 *
 *     #define NAME_OF(word, step, cause, meaning) case word: return step;
 *     switch (status) { JPEG_STATUS_WORDS(NAME_OF) default: return "?"; }
 */
#define JPEG_STATUS_WORDS(X)                                                                       \
    X(JPEG_ERR_BASE | JPEG_ERR_SIZE, "parameter check", "", "width or height is 0 or above 65535") \
    X(JPEG_ERR_BASE | JPEG_ERR_PARAM, "parameter check", "",                                       \
      "quality, subsampling or mode out of range, or no parameter block")                          \
    X(JPEG_ERR_BASE | JPEG_ERR_BITCOUNT, "parameter check", "",                                    \
      "bits per pixel not 8, 16, 24 or 32")                                                        \
    X(JPEG_ERR_BASE | JPEG_ERR_JOB, "set-up", "", "the internal job record has a wrong version")   \
    X(JPEG_ERR_BASE | JPEG_ERR_OVERRUN, "SOI/EOI", "overrun",                                      \
      "the output ends inside the start or the end marker")                                        \
    X(JPEG_ERR_BASE | JPEG_ERR_APP0 | JPEG_ERR_OVERRUN, "APP0", "overrun",                         \
      "the output ends inside the JFIF header")                                                    \
    X(JPEG_ERR_BASE | JPEG_ERR_DHT | JPEG_ERR_OVERRUN, "DHT", "overrun",                           \
      "the output ends inside the Huffman tables")                                                 \
    X(JPEG_ERR_BASE | JPEG_ERR_DQT | JPEG_ERR_OVERRUN, "DQT", "overrun",                           \
      "the output ends inside the quantisation tables")                                            \
    X(JPEG_ERR_BASE | JPEG_ERR_SOF | JPEG_ERR_OVERRUN, "SOF0", "overrun",                          \
      "the output ends inside the frame header")                                                   \
    X(JPEG_ERR_BASE | JPEG_ERR_SCAN | JPEG_ERR_OVERRUN, "scan", "overrun",                         \
      "the output ends inside the scan header or the last bits, or a colour row needed "           \
      "lies beyond the source")                                                                    \
    X(JPEG_ERR_BASE | JPEG_ERR_SCAN, "scan", "",                                                   \
      "no cause named: the output ends inside the coded blocks, a block holds a value "            \
      "baseline coding cannot code, or a grey row needed starts beyond the source")

/* The caller's parameter block. The layout is fixed (see the checks below). */
typedef struct JpegEncodeParam {
    const uint8_t *srcData; /* source pixels, srcSize readable bytes */
    uint32_t srcSize;       /* bytes in srcData */
    uint8_t *dstData;       /* output buffer (JPEG_MODE_ENCODE only) */
    uint32_t dstSize;       /* in: capacity of dstData; out: JPEG length */
    uint32_t width;         /* pixels, 1..65535 */
    uint32_t height;        /* pixels, 1..65535 */
    uint32_t reserved;      /* not read */
    uint16_t bitsPerPixel;  /* 8, 16, 24 or 32 */
    uint8_t quality;        /* 1..100 */
    uint8_t subsampling;    /* JPEG_SUBSAMPLE_* (checked for grey too) */
    uint8_t colorOrder;     /* JPEG_COLOR_BGR (1) or anything else for RGB */
} JpegEncodeParam;

/*
 * Measures (mode 0) or writes (mode 1) the JPEG stream for *param.
 * Returns 0 on success, otherwise the status word described above.
 */
RASTERJPEG_API uint16_t Jpeg_EncodeStart(JpegEncodeParam *param, uint8_t mode);

/*
 * Band encoder: the same stream as one Jpeg_EncodeStart call, from a few rows
 * at a time, with no whole-image buffer. The record is the caller's; the
 * library keeps nothing outside it. (Static and Linux shared libraries only;
 * rasterjpeg.dll exports Jpeg_EncodeStart alone.)
 *
 *     JpegBandEncoder enc;
 *     p.dstData = buf; p.dstSize = sizeof buf;      // srcData/srcSize not read
 *     Jpeg_BandBegin(&enc, &p, JPEG_MODE_ENCODE);   // headers, p.dstSize bytes
 *     for each band of rowCount rows, top to bottom:
 *         uint32_t n = Jpeg_BandBound(&enc, rowCount);   // room enough
 *         Jpeg_BandWrite(&enc, top, stride, rowCount, out, &n);  // n bytes
 *
 * rows points at the band's top row and stride is the distance to the row
 * below it (negative for a bottom-up DIB band). rowCount is a multiple of
 * the MCU height (8; 16 for 4:2:0) except in the band holding the last row,
 * which also writes the final bits and EOI. When the output does not fit,
 * the overrun word is returned and the encoder is as it was before the call.
 */
typedef struct JpegBandEncoder {
    uint64_t opaque[128]; /* 1 KiB, aligned for any field of the real record */
} JpegBandEncoder;

RASTERJPEG_API uint16_t Jpeg_BandBegin(JpegBandEncoder *enc, JpegEncodeParam *param,
                                       uint8_t mode);
RASTERJPEG_API uint16_t Jpeg_BandWrite(JpegBandEncoder *enc, const uint8_t *rows,
                                       int32_t stride, uint32_t rowCount, uint8_t *dst,
                                       uint32_t *dstSize);
RASTERJPEG_API uint32_t Jpeg_BandBound(const JpegBandEncoder *enc, uint32_t rowCount);

#ifdef __cplusplus
}
#endif

/* The layout is part of the binary interface: pin it on 64-bit targets.
 * C11 and C++11 have a static assertion; before them (C89, C++98) an array
 * type whose size is -1 when the check fails stops the compile just as
 * well. */
#if (defined(__cplusplus) && __cplusplus >= 201103L) || \
    (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L)
#define RASTERJPEG_STATIC_ASSERT(c, name) static_assert(c, #name)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define RASTERJPEG_STATIC_ASSERT(c, name) _Static_assert(c, #name)
#else
#define RASTERJPEG_STATIC_ASSERT(c, name) typedef char rasterjpeg_layout_##name[(c) ? 1 : -1]
#endif
#if UINTPTR_MAX > 0xFFFFFFFFu
#include <stddef.h>
RASTERJPEG_STATIC_ASSERT(offsetof(JpegEncodeParam, srcData) == 0, srcData_at_0);
RASTERJPEG_STATIC_ASSERT(offsetof(JpegEncodeParam, srcSize) == 8, srcSize_at_8);
RASTERJPEG_STATIC_ASSERT(offsetof(JpegEncodeParam, dstData) == 16, dstData_at_16);
RASTERJPEG_STATIC_ASSERT(offsetof(JpegEncodeParam, dstSize) == 24, dstSize_at_24);
RASTERJPEG_STATIC_ASSERT(offsetof(JpegEncodeParam, width) == 28, width_at_28);
RASTERJPEG_STATIC_ASSERT(offsetof(JpegEncodeParam, height) == 32, height_at_32);
RASTERJPEG_STATIC_ASSERT(offsetof(JpegEncodeParam, reserved) == 36, reserved_at_36);
RASTERJPEG_STATIC_ASSERT(offsetof(JpegEncodeParam, bitsPerPixel) == 40, bitsPerPixel_at_40);
RASTERJPEG_STATIC_ASSERT(offsetof(JpegEncodeParam, quality) == 42, quality_at_42);
RASTERJPEG_STATIC_ASSERT(offsetof(JpegEncodeParam, subsampling) == 43, subsampling_at_43);
RASTERJPEG_STATIC_ASSERT(offsetof(JpegEncodeParam, colorOrder) == 44, colorOrder_at_44);
RASTERJPEG_STATIC_ASSERT(sizeof(JpegEncodeParam) == 48, JpegEncodeParam_is_48_bytes);
#endif

#endif /* RASTERJPEG_H */
