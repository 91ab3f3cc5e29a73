// The band encoder's record: what JpegBandEncoder (include/rasterjpeg.h)
// holds between calls, laid over the caller's opaque array.
//
// Everything a band write needs beyond the band itself is kept here as
// plain values: the parameters the call's plan is made from again at every
// write (a pure function of them and the CPU level, and cheaper than the
// rows it codes), the quantisation entries the quality gives (the tables,
// four times their size, are made from them at each write), how far the
// image has got, the DC predictors and the pending bits of the partial
// byte. No pointer is kept, not even to the record itself, so a record may
// be copied or moved between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rasterjpeg.h"

// The seal of a record between a successful begin and its last band, and
// the one it takes after the last band. Anything else (a record never
// begun, or whose begin failed) is refused by a band write.
inline constexpr std::uint64_t kJpegBandOpen = 0x52'4A'42'41'4E'44'4F'50ULL;
inline constexpr std::uint64_t kJpegBandDone = 0x52'4A'42'41'4E'44'45'44ULL;

struct JpegBandState {
    std::uint64_t seal;      // kJpegBandOpen, kJpegBandDone or not begun
    std::uint32_t width;     // the parameter block's, checked by the begin
    std::uint32_t height;    //
    std::uint32_t rowsDone;  // image rows coded so far, from the top
    std::uint32_t bitAccum;  // the partial byte, bits from bit 7 down
    std::uint32_t bitCount;  // its bits, 0 .. 7
    std::int16_t lastDc[3];  // DC predictors, Y (or grey), Cb, Cr
    std::uint16_t bitsPerPixel;
    std::uint8_t quality;
    std::uint8_t subsampling;
    std::uint8_t colorOrder;
    std::uint8_t level;  // the CPU level whose kernels code the bands
    std::uint8_t mode;   // JPEG_MODE_MEASURE or JPEG_MODE_ENCODE
    // The quality-scaled quantisation entries, luminance then chrominance
    // (unused for grey), natural order.
    std::uint8_t quantEntries[2][64];
};

static_assert(sizeof(JpegBandState) <= sizeof(JpegBandEncoder),
              "the band record fits the caller's opaque array");
static_assert(alignof(JpegBandState) <= alignof(JpegBandEncoder),
              "the caller's array is aligned for every field of the record");
