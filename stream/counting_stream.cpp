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

#include "encoder/status.h"
#include "stream/byte_writer.h"
#include "stream/stream.h"

namespace {

using Writer = JpegByteWriter<JpegCountDest>;

std::uint32_t Overrun() {
    Jpeg_RaiseStatus(JPEG_ERR_OVERRUN);
    return 0;
}

// Nothing is stored, so the byte order does not matter.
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

// The shared byte writer with nothing stored (stream/byte_writer.h): the
// same accumulator, a completed byte counted, one more for the 0x00 after
// 0xFF, size raised with every counted byte. Fails only where a count would
// pass JPEG_STREAM_LIMIT.
std::uint32_t WriteBit(JpegStream *s, std::uint8_t bit) {
    return Writer::PutBit(s, bit) ? 1U : Overrun();
}

std::uint32_t WriteBits(JpegStream *s, std::uint8_t count, std::uint16_t value) {
    return Writer::PutBits(s, count, value) ? 1U : 0U;
}

// The value of byte does not matter.
std::uint32_t WriteByte(JpegStream *s, std::uint8_t byte) {
    return Writer::PutByte(s, byte) ? 1U : Overrun();
}

std::uint32_t WriteWord(JpegStream *s, std::uint16_t /*word*/) {
    if (WriteByte(s, 0U) == 0U) return 0;
    return WriteByte(s, 0U);
}

std::uint32_t WriteDword(JpegStream *s, std::uint32_t /*dword*/) {
    if (WriteWord(s, 0U) == 0U) return 0;
    return WriteWord(s, 0U);
}

std::uint32_t FlushBits(JpegStream *s) {
    return Writer::Flush(s) ? 1U : Overrun();
}

}  // namespace

void Jpeg_InitCountingStream(JpegStream *stream) {
    stream->SetReadOrder = IgnoreOrder;
    stream->SetWriteOrder = IgnoreOrder;
    stream->Tell = Jpeg_TellStream;
    stream->Seek = Seek;
    stream->ReadBit = ReadNothing<std::uint16_t>;
    stream->ReadByte = ReadNothing<std::uint8_t>;
    stream->ReadWord = ReadNothing<std::uint16_t>;
    stream->ReadDword = ReadNothing<std::uint32_t>;
    stream->WriteBit = WriteBit;
    stream->WriteByte = WriteByte;
    stream->WriteWord = WriteWord;
    stream->WriteDword = WriteDword;
    stream->FlushBits = FlushBits;
    stream->WriteBits = WriteBits;
    stream->bitAccum = 0;
    stream->bitCount = 0;
    stream->kind = JPEG_STREAM_COUNTING;
    stream->buffer = nullptr;
    stream->size = 0;
    stream->position = 0;
}
