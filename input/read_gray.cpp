// The 8-bit grey reader: one 8x8 MCU straight into block 0.
#include <cstdint>
#include <cstring>

#include "core/status.h"
#include "input/pixel_readers.h"

// Each image row of the MCU behaves as a run of ReadByte calls from the row's
// first byte would: a row that starts at or beyond the end of the source
// fails without a code; a row that starts inside but runs past the end keeps
// the bytes that exist, leaves the position at the end and reports an
// overrun. The bytes are copied from the buffer directly, since one bounds
// test per row gives the same result as one per byte.
namespace {

// The rows one at a time, for the MCUs of the right and bottom edges and a
// source that ends inside the MCU; kept out of line so that the whole-MCU
// path saves no registers.
[[gnu::noinline]] std::uint32_t ReadGrayRows(JpegEncoder *enc, JpegMcuPlace place,
                                             JpegMcuBuffer *mcu) {
    JpegStream *in = enc->input;
    std::uint8_t *block = mcu->blocks[0];
    const std::uint32_t n = place.columns;
    std::uint64_t offset = place.topOffset;
    std::uint32_t i = 0;
    for (; i < place.rows; ++i) {
        if (offset >= in->size) return 0;
        std::uint8_t *row = block + i * 8;
        in->position = static_cast<std::uint32_t>(offset);
        in->bitCount = 0;  // as ReadByte drops undelivered bits
        const std::uint32_t available = in->size - in->position;
        if (available < n) {
            std::memcpy(row, in->buffer + in->position, available);
            in->position = in->size;
            Jpeg_RaiseStatus(JPEG_ERR_OVERRUN);
            return 0;
        }
        std::memcpy(row, in->buffer + in->position, n);
        in->position += n;
        // Beyond the right edge each sample copies the one to its left; only
        // the last MCU column has any.
        if (n < 8) std::memset(row + n, row[n - 1], 8 - n);
        offset -= static_cast<std::uint64_t>(enc->rowStride);
    }
    // Below the bottom edge each row repeats the one above.
    for (; i < 8; ++i) {
        std::memcpy(block + i * 8, block + (i - 1) * 8, 8);
    }
    return 1;
}

}  // namespace

std::uint32_t Jpeg_ReadMcuGray8(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu) {
    if (enc->mcuWidth != 8 || enc->mcuHeight != 8) return 0;
    const JpegMcuPlace place = Jpeg_PlaceMcu(enc, mcuIndex, 1);
    if (place.columns == 0 || place.rows == 0) return 0;

    // Nearly every MCU is whole and lies inside the source. Its top row has
    // the highest offset and the rows below it lie one stride lower each, so
    // when the top row ends inside the source all eight rows do (a band
    // stored top-down, the one layout where rows go up, holds every row it
    // places by its construction): one test,
    // then eight 8-byte moves. The stream is left as the byte-wise reads
    // would leave it, just past the bottom row with no pending bits.
    JpegStream *in = enc->input;
    const std::uint64_t offset = place.topOffset;
    if (place.columns == 8 && place.rows == 8 && offset + 8 <= in->size) {
        std::uint8_t *block = mcu->blocks[0];
        const std::uint8_t *src = in->buffer + offset;
        const std::int64_t stride = enc->rowStride;
        for (std::uint32_t i = 0; i < 8; ++i) {
            std::memcpy(block + i * 8, src - static_cast<std::int64_t>(i) * stride, 8);
        }
        in->position =
            static_cast<std::uint32_t>(offset - 7U * static_cast<std::uint64_t>(stride) + 8);
        in->bitCount = 0;
        return 1;
    }
    return ReadGrayRows(enc, place, mcu);
}
