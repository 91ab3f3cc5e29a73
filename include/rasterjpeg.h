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

/* The band and segment encoders are in the static library and the shared
 * library of other systems; rasterjpeg.dll exports Jpeg_EncodeStart alone,
 * so on Windows their functions are never imported from (or exported by) a
 * DLL. */
#if defined(_WIN32)
#define RASTERJPEG_LIB_API
#else
#define RASTERJPEG_LIB_API RASTERJPEG_API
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
/* The band encoder's step and its causes (Jpeg_BandBegin, Jpeg_BandWrite). */
#define JPEG_ERR_BAND 0x0A00   /* a band write was refused or did not fit */
#define JPEG_ERR_NULL 0x0001   /* NULL encoder, rows or dstSize pointer */
#define JPEG_ERR_STRIDE 0x0002 /* the band's rows lie 4 GiB or more apart */
#define JPEG_ERR_ORDER 0x0010  /* no good Jpeg_BandBegin, or the image is done */
#define JPEG_ERR_ROWS 0x0020   /* more rows than the image has left */
#define JPEG_ERR_ALIGN 0x0060  /* rows not a multiple of the MCU height */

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
      "baseline coding cannot code, or a grey row needed starts beyond the source")                \
    X(JPEG_ERR_BASE | JPEG_ERR_BAND | JPEG_ERR_OVERRUN, "band", "overrun",                         \
      "the bytes of the band (or of the segments' range) do not fit the room given: nothing "      \
      "changed, call again with more")                                                             \
    X(JPEG_ERR_BASE | JPEG_ERR_BAND | JPEG_ERR_NULL, "band", "",                                   \
      "the encoder, rows or dstSize pointer is NULL")                                              \
    X(JPEG_ERR_BASE | JPEG_ERR_BAND | JPEG_ERR_STRIDE, "band", "",                                 \
      "the stride puts the rows of one MCU row 4 GiB or more apart")                               \
    X(JPEG_ERR_BASE | JPEG_ERR_BAND | JPEG_ERR_ORDER, "band", "",                                  \
      "a write before a successful Jpeg_BandBegin, or after the band with the last row")           \
    X(JPEG_ERR_BASE | JPEG_ERR_BAND | JPEG_ERR_ROWS, "band", "",                                   \
      "more rows than the image has left")                                                         \
    X(JPEG_ERR_BASE | JPEG_ERR_BAND | JPEG_ERR_ALIGN, "band", "",                                  \
      "a band before the last one whose row count is not a multiple of the MCU height")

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
 * library keeps nothing outside it and no pointer inside it, so it may be
 * copied between calls. (Static and Linux shared libraries only;
 * rasterjpeg.dll exports Jpeg_EncodeStart alone.)
 *
 *     JpegBandEncoder enc;
 *     p.dstData = buf; p.dstSize = sizeof buf;      // srcData/srcSize not read
 *     Jpeg_BandBegin(&enc, &p, JPEG_MODE_ENCODE);   // headers, p.dstSize bytes
 *     for each band of rowCount rows, top to bottom:
 *         uint32_t n = Jpeg_BandBound(&enc, rowCount);   // room enough
 *         Jpeg_BandWrite(&enc, top, stride, rowCount, out, &n);  // n bytes
 *
 * Jpeg_BandBegin checks *param as Jpeg_EncodeStart does (same words, dstSize
 * unchanged on a refused parameter), then writes (or, in JPEG_MODE_MEASURE,
 * counts) SOI, APP0, DHT, DQT, SOF0 and SOS into dstData and sets dstSize to
 * their length (0 when they did not fit). NULL enc: JPEG_ERR_BAND|NULL.
 *
 * Jpeg_BandWrite codes the next rowCount rows of the image, top to bottom.
 * rows points at the band's top row and stride is the distance to the row
 * below it (negative for a bottom-up DIB band); pixels as in the one call.
 * rowCount is a multiple of the MCU height (8; 16 for 4:2:0 colour) except in
 * the band holding the image's last row, which also writes the final bits
 * and EOI. *dstSize is the room at dst on entry and the bytes written (or
 * counted: dst is not used in JPEG_MODE_MEASURE) on return, 0 on failure.
 * The bytes of the begin followed by those of every write are the bytes of
 * Jpeg_EncodeStart on the same image. Refusals and failures leave the record
 * as it was:
 *
 *     0x2A05  the bytes did not fit: call again with more room
 *     0x2A01  enc, rows or dstSize is NULL
 *     0x2A02  the rows of one MCU row span 4 GiB or more
 *     0x2A10  no successful Jpeg_BandBegin, or the last row is written
 *     0x2A20  more rows than the image has left
 *     0x2A60  a band before the last whose rowCount is not a multiple of
 *             the MCU height
 *
 * Jpeg_BandBound is the most bytes Jpeg_BandWrite of rowCount rows can
 * produce from the record's state, whatever the pixels (0 when that write
 * would be refused; at most 2^32 - 1, which no write can exceed and succeed).
 */
typedef struct JpegBandEncoder {
    uint64_t opaque[128]; /* 1 KiB, aligned for any field of the real record */
} JpegBandEncoder;

RASTERJPEG_LIB_API uint16_t Jpeg_BandBegin(JpegBandEncoder *enc, JpegEncodeParam *param,
                                           uint8_t mode);
RASTERJPEG_LIB_API uint16_t Jpeg_BandWrite(JpegBandEncoder *enc, const uint8_t *rows,
                                           int32_t stride, uint32_t rowCount, uint8_t *dst,
                                           uint32_t *dstSize);
RASTERJPEG_LIB_API uint32_t Jpeg_BandBound(const JpegBandEncoder *enc, uint32_t rowCount);

/*
 * The worst case of one coded 8 x 8 block, in bits with every 0xFF byte's
 * stuffed 0x00 counted as 8 bits more: the most the standard Huffman codes
 * (luminance or chrominance tables) with a DC category of at most 11 and AC
 * categories of at most 10 (all the codes there are) can give, over every
 * sequence of symbols a block can have, free magnitude bits and every bit
 * position the block can start at (how it is proven: Jpeg_BandBound in
 * encoder/band.cpp). A stream's entropy-coded bytes are at most the sum
 * over its blocks, plus the pending bits, plus JPEG_WORST_FLUSH_BITS for the
 * last byte and its stuffing, divided by 8.
 */
#define JPEG_WORST_LUMA_BLOCK_BITS 2561
#define JPEG_WORST_CHROMA_BLOCK_BITS 2184
#define JPEG_WORST_FLUSH_BITS 15
/* The segments before the scan data, SOI to SOS, of a grey or colour image. */
#define JPEG_HEADER_BYTES_GREY 324
#define JPEG_HEADER_BYTES_COLOUR 607

/*
 * The most bytes Jpeg_EncodeStart can produce for an image of that size,
 * pixel size and subsampling, whatever the pixels and the quality: a buffer
 * of this size never overruns, so one JPEG_MODE_ENCODE call does without
 * measuring. 0xFFFFFFFF when the bound does not fit 32 bits. The arguments
 * are evaluated more than once; width and height at most 65535.
 */
#define JPEG_MCU_WIDTH_(bpp, sub)                                         \
    ((bpp) == 8 || (sub) == JPEG_SUBSAMPLE_H1V1                     ? 8u  \
     : (sub) == JPEG_SUBSAMPLE_H2V2 || (sub) == JPEG_SUBSAMPLE_H2V1 ? 16u \
                                                                    : 8u)
#define JPEG_MCU_HEIGHT_(bpp, sub) ((bpp) != 8 && (sub) == JPEG_SUBSAMPLE_H2V2 ? 16u : 8u)
#define JPEG_MCU_WORST_BITS_(bpp, sub)                                                           \
    ((bpp) == 8 ? (uint32_t)JPEG_WORST_LUMA_BLOCK_BITS                                           \
                : (uint32_t)(JPEG_MCU_WIDTH_(bpp, sub) / 8u * JPEG_MCU_HEIGHT_(bpp, sub) / 8u) * \
                          JPEG_WORST_LUMA_BLOCK_BITS +                                           \
                      2u * JPEG_WORST_CHROMA_BLOCK_BITS)
#define JPEG_MCU_COUNT_(w, h, bpp, sub)                                               \
    ((((uint32_t)(w) + JPEG_MCU_WIDTH_(bpp, sub) - 1u) / JPEG_MCU_WIDTH_(bpp, sub)) * \
     (((uint32_t)(h) + JPEG_MCU_HEIGHT_(bpp, sub) - 1u) / JPEG_MCU_HEIGHT_(bpp, sub)))
#define JPEG_FIXED_BYTES_(bpp) \
    ((uint32_t)((bpp) == 8 ? JPEG_HEADER_BYTES_GREY : JPEG_HEADER_BYTES_COLOUR) + 2u)
#define JPEG_MAX_ENCODED_SIZE(width, height, bitsPerPixel, subsampling)          \
    (JPEG_MCU_COUNT_(width, height, bitsPerPixel, subsampling) / 8u >            \
             (0xFFFFFFFFu - JPEG_FIXED_BYTES_(bitsPerPixel) -                    \
              JPEG_MCU_WORST_BITS_(bitsPerPixel, subsampling)) /                 \
                 JPEG_MCU_WORST_BITS_(bitsPerPixel, subsampling)                 \
         ? 0xFFFFFFFFu                                                           \
         : JPEG_MCU_COUNT_(width, height, bitsPerPixel, subsampling) / 8u *      \
                   JPEG_MCU_WORST_BITS_(bitsPerPixel, subsampling) +             \
               (JPEG_MCU_COUNT_(width, height, bitsPerPixel, subsampling) % 8u * \
                    JPEG_MCU_WORST_BITS_(bitsPerPixel, subsampling) +            \
                JPEG_WORST_FLUSH_BITS) /                                         \
                   8u +                                                          \
               JPEG_FIXED_BYTES_(bitsPerPixel))

/*
 * Segments: one image coded on several threads, the same bytes as one
 * Jpeg_EncodeStart call. (Static and Linux shared libraries only;
 * rasterjpeg.dll exports Jpeg_EncodeStart alone.) The library starts no
 * thread and allocates nothing: the caller splits the image's MCU rows into
 * segments, codes each with Jpeg_EncodeSegment on any thread, then joins:
 *
 *     uint32_t rows = JPEG_MCU_ROWS(p.height, p.bitsPerPixel, p.subsampling);
 *     segment k: first row f, n rows;
 *         s[k].scratchSize = JPEG_SEGMENT_SCRATCH_BOUND(p.width, n, p.bitsPerPixel,
 *                                                       p.subsampling);
 *         s[k].scratch = malloc(s[k].scratchSize);
 *         Jpeg_EncodeSegment(&p, f, n, &s[k]);              // on any thread
 *     Jpeg_JoinSegments(&p, JPEG_MODE_MEASURE, s, count);   // p.dstSize = length
 *     p.dstData = malloc(p.dstSize);
 *     Jpeg_JoinSegments(&p, JPEG_MODE_ENCODE, s, count);    // the JPEG stream
 *
 * An MCU row is 16 pixel rows for colour 4:2:0 and 8 otherwise. A segment's
 * DC predictions are taken from the source (the MCU before its first), so
 * segments depend on nothing but the source and can be coded in any order,
 * at once. A segment with scratch NULL and scratchSize 0 only counts: it
 * records what the exact length needs, not the bits, so that a measure costs
 * no scratch (join it in JPEG_MODE_MEASURE only).
 *
 * Jpeg_EncodeSegment checks param as Jpeg_EncodeStart does (the same word
 * for the same fault; dstData and dstSize are not read), and returns
 * JPEG_ERR_BASE | JPEG_ERR_PARAM for a NULL segment, no rows, or rows past
 * the image's last MCU row; with too little scratch it returns the word of
 * a full output (JPEG_ERR_BASE | JPEG_ERR_SCAN), which the bound rules out.
 *
 * Jpeg_JoinSegments takes the segments in order, covering every MCU row of
 * the image once, all coded from this param (source and settings). It
 * returns the words, dstSize and bytes of Jpeg_EncodeStart in the same mode:
 * when the output is too short the word of the step where it ends, dstSize
 * 0, and in dstData the very bytes the one call leaves (never a byte past
 * dstSize).
 * A join of segments that do not fit together, or an encode with a counting
 * segment, returns JPEG_ERR_BASE | JPEG_ERR_PARAM with dstSize unchanged.
 */
typedef struct JpegSegment {
    uint8_t *scratch;     /* in: room for the segment's coded bits, or NULL */
    uint32_t scratchSize; /* in: bytes at scratch (0 with NULL) */
    /* Out, for Jpeg_JoinSegments: */
    uint32_t firstMcuRow; /* the rows coded */
    uint32_t mcuRows;
    uint32_t byteCount;  /* whole bytes of coded bits, unstuffed, at scratch */
    uint8_t bitCount;    /* bits after them, 0..7 */
    uint8_t pendingBits; /* those bits, from bit 7 down, 0 below */
    uint8_t firstByte;   /* the first whole byte (pendingBits when none) */
    uint8_t lastByte;    /* the last whole byte (0 when none) */
    /* onesAt[k]: the runs of eight 1-bits of the coded bits that start at
     * bit k, k + 8, k + 16, ... (bits counted from 0, the top bit of the
     * first byte): the 0xFF bytes the segment makes on its own when its
     * bit k starts a byte of the stream. */
    uint32_t onesAt[8];
    uint32_t reserved[3];
} JpegSegment;

/* MCU rows of an image: 16-pixel rows for colour 4:2:0, 8-pixel otherwise. */
#define JPEG_MCU_ROWS(height, bitsPerPixel, subsampling)                       \
    (((uint32_t)(height) + JPEG_MCU_HEIGHT_(bitsPerPixel, subsampling) - 1u) / \
     JPEG_MCU_HEIGHT_(bitsPerPixel, subsampling))
/* 8 x 8 blocks in one MCU row of an image width pixels wide. */
#define JPEG_BLOCKS_PER_MCU_ROW(width, bitsPerPixel, subsampling)                  \
    ((bitsPerPixel) == 8                    ? ((uint32_t)(width) + 7u) / 8u        \
     : (subsampling) == JPEG_SUBSAMPLE_H2V2 ? ((uint32_t)(width) + 15u) / 16u * 6u \
     : (subsampling) == JPEG_SUBSAMPLE_H2V1 ? ((uint32_t)(width) + 15u) / 16u * 4u \
                                            : ((uint32_t)(width) + 7u) / 8u * 3u)
/*
 * Scratch enough for any segment of mcuRows MCU rows, whatever the pixels:
 * 208 bytes per block, and room for one pass of the coder (24 blocks of 250
 * bytes) so that it never slows down near the end. Why 208: a block's DC
 * difference has a category of at most 11 in the standard tables, whose
 * code is at most 11 bits, then 11 magnitude bits; each AC symbol is a code
 * of at most 16 bits with at most 10 magnitude bits (the tables have no
 * larger size) and stands for at least one of the 63 positions, a ZRL (at
 * most 11 bits) for 16, and an EOB (at most 4 bits) only follows a zero at
 * position 63, so the AC part is at most 63 x 26 bits: 1660 bits, 207.5
 * bytes, per block. A 64-bit value: compare it with what can be allocated.
 */
#define JPEG_SEGMENT_SCRATCH_BOUND(width, mcuRows, bitsPerPixel, subsampling) \
    ((uint64_t)JPEG_BLOCKS_PER_MCU_ROW(width, bitsPerPixel, subsampling) *    \
         (uint64_t)(mcuRows)*208u +                                           \
     6000u)

RASTERJPEG_LIB_API uint16_t Jpeg_EncodeSegment(const JpegEncodeParam *param, uint32_t firstMcuRow,
                                               uint32_t mcuRows, JpegSegment *segment);
RASTERJPEG_LIB_API uint16_t Jpeg_JoinSegments(JpegEncodeParam *param, uint8_t mode,
                                              const JpegSegment *segments, uint32_t count);

/*
 * One part of an encoding join, for joining on several threads: writes the
 * bytes of the stream that segments[first .. end - 1] complete, at their
 * places in dstData (the headers with the part that starts at 0, the last
 * bits and EOI with the part that ends at count). Parts that together cover
 * 0 .. count give the bytes of Jpeg_JoinSegments, each written by one part,
 * so the parts may run at once. dstSize must hold the whole stream (measure
 * it first); param is only read. 0 on success; JPEG_ERR_BASE |
 * JPEG_ERR_PARAM (nothing written) for too little room, an empty or
 * out-of-range part, or segments as Jpeg_JoinSegments refuses them.
 */
RASTERJPEG_LIB_API uint16_t Jpeg_JoinSegmentsPart(const JpegEncodeParam *param,
                                                  const JpegSegment *segments, uint32_t count,
                                                  uint32_t first, uint32_t end);

/*
 * A run of segments joined into the caller's buffer from its start, for a
 * stream written out as its segments are coded (the image a few MCU rows at
 * a time, the segments of each on several threads): writes at dst the bytes
 * of the stream that segments[first .. end - 1] complete, the headers
 * (SOI to SOS) before them with the run that starts at 0, the last bits and
 * EOI after them with the run that ends at count. The runs 0 .. a, a .. b,
 * ..., .. count written one after the other are the bytes of
 * Jpeg_JoinSegments.
 *
 * Only segments[0 .. end - 1] are read: those before first for where the run
 * starts (their records; their scratch may be gone), those of the run for
 * their bits. They cover the image's MCU rows from row 0 in order; the count
 * - end segments after them, not yet coded perhaps, need a row each, and
 * the run that ends at count ends at the last row. param is only read.
 *
 * *dstSize is the room at dst on entry, the bytes written on return. 0 on
 * success. When the run does not fit: JPEG_ERR_BASE | JPEG_ERR_BAND |
 * JPEG_ERR_OVERRUN, nothing written and *dstSize the bytes it needs, so the
 * call can be made again with that much room (dst NULL and *dstSize 0 only
 * measure). The parameter word (JPEG_ERR_BASE | JPEG_ERR_PARAM, *dstSize
 * unchanged) for a NULL dstSize, an empty or out-of-range run, segments
 * that do not cover the rows as above, or a counting segment in the run; the
 * one call's word for a refused param. (Static and Linux shared libraries
 * only.)
 */
RASTERJPEG_LIB_API uint16_t Jpeg_JoinSegmentsRange(const JpegEncodeParam *param,
                                                   const JpegSegment *segments, uint32_t count,
                                                   uint32_t first, uint32_t end, uint8_t *dst,
                                                   uint32_t *dstSize);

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
RASTERJPEG_STATIC_ASSERT(offsetof(JpegSegment, firstMcuRow) == 12, firstMcuRow_at_12);
RASTERJPEG_STATIC_ASSERT(offsetof(JpegSegment, onesAt) == 28, onesAt_at_28);
RASTERJPEG_STATIC_ASSERT(sizeof(JpegSegment) == 72, JpegSegment_is_72_bytes);
#endif

#endif /* RASTERJPEG_H */
