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
#include "stream/stream.h"

namespace {

bool HasRoom(const JpegStream *s, std::uint32_t n) {
    return static_cast<std::uint64_t>(s->position) + n <= JPEG_STREAM_LIMIT;
}

std::uint32_t Overrun() {
    Jpeg_RaiseStatus(JPEG_ERR_OVERRUN);
    return 0;
}

void CountByte(JpegStream *s) {
    s->position += 1U;
    if (s->size < s->position) s->size = s->position;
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

// The counting twin of the memory stream's bit placement: the same
// accumulator, a completed byte counted, and one more for the 0x00 that
// follows 0xFF. Fails only when a count would pass JPEG_STREAM_LIMIT.
bool CountBit(JpegStream *s, std::uint32_t bit) {
    if (s->bitCount < 8U) s->bitAccum |= (bit & 1U) << (7U - s->bitCount);
    s->bitCount += 1U;
    if (s->bitCount < 8U) return true;
    if (!HasRoom(s, 1U)) return false;
    CountByte(s);
    s->bitCount = 0;
    if ((s->bitAccum & 0xFFU) == 0xFFU) {
        if (!HasRoom(s, 1U)) return false;
        CountByte(s);
    }
    s->bitAccum = 0;
    return true;
}

std::uint32_t WriteBit(JpegStream *s, std::uint8_t bit) {
    return CountBit(s, bit) ? 1U : Overrun();
}

std::uint32_t WriteBits(JpegStream *s, std::uint8_t count, std::uint16_t value) {
    for (std::uint32_t k = count; k > 0U; --k) {
        const std::uint32_t index = k - 1U;
        const std::uint32_t bit =
            index < 16U ? (static_cast<std::uint32_t>(value) >> index) & 1U : 0U;
        if (!CountBit(s, bit)) return 0;
    }
    return 1;
}

// A pending partial byte counts as one byte, never stuffed, as in the memory
// stream; the value of byte does not matter.
std::uint32_t WriteByte(JpegStream *s, std::uint8_t /*byte*/) {
    if (s->bitCount > 0U) {
        if (!HasRoom(s, 1U)) return Overrun();
        CountByte(s);
        s->bitCount = 0;
    }
    if (!HasRoom(s, 1U)) return Overrun();
    CountByte(s);
    return 1;
}

std::uint32_t WriteWord(JpegStream *s, std::uint16_t /*word*/) {
    if (WriteByte(s, 0U) == 0U) return 0;
    return WriteByte(s, 0U);
}

std::uint32_t WriteDword(JpegStream *s, std::uint32_t /*dword*/) {
    if (WriteWord(s, 0U) == 0U) return 0;
    return WriteWord(s, 0U);
}

// The pending byte completed with 1-bits counts once, twice if that makes
// 0xFF. bitAccum keeps the completed byte, as in the memory stream.
std::uint32_t FlushBits(JpegStream *s) {
    if (s->bitCount == 0U) return 1;
    if (!HasRoom(s, 1U)) return Overrun();
    CountByte(s);
    if (s->bitCount < 8U) s->bitAccum |= 0xFFU >> s->bitCount;
    s->bitCount = 0;
    if ((s->bitAccum & 0xFFU) == 0xFFU) {
        if (!HasRoom(s, 1U)) return Overrun();
        CountByte(s);
    }
    return 1;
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
