// The counting stream: stores nothing and counts the bytes that a memory
// stream with enough room would hold, so that measuring a job tells exactly
// how large a buffer encoding it needs.
//
// position is that byte count, stuffed 0x00 bytes included; size is the
// largest position reached. The bit accumulator is real, because only the
// value of a completed byte tells whether it is 0xFF and needs a stuffed
// 0x00 behind it.
//
// A count is a 32-bit number, and a very large image must not measure as its
// length modulo 2^32: a caller would then allocate a buffer far too small and
// believe it big enough. So counting behaves as a memory stream whose
// capacity is the largest length a stream can have, JPEG_STREAM_LIMIT: below
// it no write ever fails, and a write that would count a byte past it fails
// at the very point where such a memory stream would overrun, ORing
// JPEG_ERR_OVERRUN (WriteBits silently, as in the memory stream). The
// measurement then fails instead of reporting a wrong length.
#include <cstdint>

#include "stream/byte_writer.h"
#include "stream/stream.h"
#include "stream/stream_slots.h"

namespace {

// Nothing is stored, so the byte order does not matter: the words keep the
// little-endian slots, which count the same bytes.
void IgnoreOrder(JpegStream * /*s*/, std::uint32_t /*order*/) {}

// There is nothing to read: every read fails, leaves its out value alone and
// does not touch the status word.
template <typename Value>
std::uint32_t ReadNothing(JpegStream * /*s*/, Value * /*out*/) {
    return 0;
}

// Any target from 0 to 2^31 - 1 is accepted, at or beyond size too; size
// only grows when a byte is counted there. An unknown whence reads as the
// target -1 and so fails like a negative one, without a status code.
std::uint32_t Seek(JpegStream *s, std::uint32_t offset, std::uint32_t whence) {
    std::uint32_t target = 0xFFFFFFFFU;
    if (whence == JPEG_SEEK_SET) {
        target = offset;
    } else if (whence == JPEG_SEEK_CUR) {
        target = offset + s->position;
    } else if (whence == JPEG_SEEK_END) {
        target = offset + s->size;
    }
    if ((target & 0x80000000U) != 0U) return 0;
    s->position = target;
    return 1;
}

}  // namespace

// The writes are the shared byte writer with nothing stored: the same
// accumulator, a completed byte counted, one more for the 0x00 after 0xFF,
// size raised with every counted byte. They fail only where a count would
// pass JPEG_STREAM_LIMIT.
void Jpeg_InitCountingStream(JpegStream *stream) {
    JpegWriteSlots<JpegCountDest>::Install(stream);
    stream->SetReadOrder = IgnoreOrder;
    stream->SetWriteOrder = IgnoreOrder;
    stream->Seek = Seek;
    stream->ReadBit = ReadNothing<std::uint16_t>;
    stream->ReadByte = ReadNothing<std::uint8_t>;
    stream->ReadWord = ReadNothing<std::uint16_t>;
    stream->ReadDword = ReadNothing<std::uint32_t>;
    stream->kind = JPEG_STREAM_COUNTING;
    stream->buffer = nullptr;
    stream->size = 0;
}
