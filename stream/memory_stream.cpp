// The memory stream: reads and writes a caller's buffer of fixed capacity.
// Its writes are the shared byte writer's (stream/byte_writer.h) with the
// buffer as destination; the byte-order slots, the reads and Seek are its
// own.
//
// Every operation tests for room before it touches a byte, so nothing outside
// bytes 0 to size - 1 of the buffer is ever read or written. A lack of room
// ORs JPEG_ERR_OVERRUN into the status word and returns 0; WriteBits alone
// reports by its result only, because the callers that pack bits decide for
// themselves what a full buffer means.
#include <cstdint>

#include "encoder/status.h"
#include "stream/byte_writer.h"
#include "stream/stream.h"

namespace {

bool HasRoom(const JpegStream *s, std::uint32_t n) {
    return JpegByteWriter<JpegBufferDest>::HasRoom(s, n);
}

std::uint32_t Overrun() {
    Jpeg_RaiseStatus(JPEG_ERR_OVERRUN);
    return 0;
}

std::uint8_t TakeByte(JpegStream *s) {
    const std::uint8_t byte = s->buffer[s->position];
    s->position += 1U;
    return byte;
}

// --- Byte order -------------------------------------------------------------

std::uint32_t ReadWordBig(JpegStream *s, std::uint16_t *out) {
    s->bitCount = 0;
    if (!HasRoom(s, 2U)) return Overrun();
    const std::uint32_t high = TakeByte(s);
    const std::uint32_t low = TakeByte(s);
    *out = static_cast<std::uint16_t>((high << 8U) | low);
    return 1;
}

std::uint32_t ReadWordLittle(JpegStream *s, std::uint16_t *out) {
    s->bitCount = 0;
    if (!HasRoom(s, 2U)) return Overrun();
    const std::uint32_t low = TakeByte(s);
    const std::uint32_t high = TakeByte(s);
    *out = static_cast<std::uint16_t>((high << 8U) | low);
    return 1;
}

// Unlike ReadByte and ReadWord, a 32-bit read leaves pending bits alone.
std::uint32_t ReadDwordBig(JpegStream *s, std::uint32_t *out) {
    if (!HasRoom(s, 4U)) return Overrun();
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8U) | TakeByte(s);
    *out = value;
    return 1;
}

std::uint32_t ReadDwordLittle(JpegStream *s, std::uint32_t *out) {
    if (!HasRoom(s, 4U)) return Overrun();
    std::uint32_t value = 0;
    for (std::uint32_t shift = 0; shift < 32U; shift += 8U) {
        value |= static_cast<std::uint32_t>(TakeByte(s)) << shift;
    }
    *out = value;
    return 1;
}

std::uint32_t WriteByte(JpegStream *s, std::uint8_t byte);

std::uint32_t WriteWordBig(JpegStream *s, std::uint16_t word) {
    if (WriteByte(s, static_cast<std::uint8_t>(word >> 8U)) == 0U) return 0;
    return WriteByte(s, static_cast<std::uint8_t>(word & 0xFFU));
}

std::uint32_t WriteWordLittle(JpegStream *s, std::uint16_t word) {
    if (WriteByte(s, static_cast<std::uint8_t>(word & 0xFFU)) == 0U) return 0;
    return WriteByte(s, static_cast<std::uint8_t>(word >> 8U));
}

std::uint32_t WriteDwordBig(JpegStream *s, std::uint32_t dword) {
    if (WriteWordBig(s, static_cast<std::uint16_t>(dword >> 16U)) == 0U) return 0;
    return WriteWordBig(s, static_cast<std::uint16_t>(dword & 0xFFFFU));
}

std::uint32_t WriteDwordLittle(JpegStream *s, std::uint32_t dword) {
    if (WriteWordLittle(s, static_cast<std::uint16_t>(dword & 0xFFFFU)) == 0U) return 0;
    return WriteWordLittle(s, static_cast<std::uint16_t>(dword >> 16U));
}

// The big-endian pair goes in first so that both slots always change
// together and the last call wins.
void SetReadOrder(JpegStream *s, std::uint32_t order) {
    s->ReadWord = ReadWordBig;
    s->ReadDword = ReadDwordBig;
    if (order == JPEG_ORDER_LITTLE) {
        s->ReadWord = ReadWordLittle;
        s->ReadDword = ReadDwordLittle;
    }
}

void SetWriteOrder(JpegStream *s, std::uint32_t order) {
    s->WriteWord = WriteWordBig;
    s->WriteDword = WriteDwordBig;
    if (order == JPEG_ORDER_LITTLE) {
        s->WriteWord = WriteWordLittle;
        s->WriteDword = WriteDwordLittle;
    }
}

// --- Position ---------------------------------------------------------------

// The target must address a byte of the stream, so seeking to size itself
// fails. The sums wrap, which lets a negative offset move backwards.
std::uint32_t Seek(JpegStream *s, std::uint32_t offset, std::uint32_t whence) {
    std::uint32_t target = 0;
    switch (whence) {
        case JPEG_SEEK_SET:
            target = offset;
            break;
        case JPEG_SEEK_CUR:
            target = s->position + offset;
            break;
        case JPEG_SEEK_END:
            target = s->size + offset;
            break;
        default:
            return 0;
    }
    if (target >= s->size) return Overrun();
    s->position = target;
    return 1;
}

// --- Reading ----------------------------------------------------------------

// Entropy-coded data: bits from bit 7 down, and the 0x00 stuffed after every
// 0xFF is skipped. Anything else after 0xFF is a marker, which ends the bits.
std::uint32_t ReadBit(JpegStream *s, std::uint16_t *out) {
    if (s->bitCount > 0U) {
        s->bitCount -= 1U;
        const std::uint32_t bit = s->bitCount < 32U ? (s->bitAccum >> s->bitCount) & 1U : 0U;
        *out = static_cast<std::uint16_t>(bit);
        return 1;
    }
    if (!HasRoom(s, 1U)) return Overrun();
    s->bitAccum = TakeByte(s);
    s->bitCount = 7U;
    *out = static_cast<std::uint16_t>((s->bitAccum >> 7U) & 1U);
    if (s->bitAccum != 0xFFU) return 1;
    if (!HasRoom(s, 1U)) return Overrun();
    if (TakeByte(s) != 0U) return Overrun();
    return 1;
}

// Whole-byte reads drop any bits that ReadBit left undelivered, and remove no
// stuffing.
std::uint32_t ReadByte(JpegStream *s, std::uint8_t *out) {
    s->bitCount = 0;
    if (!HasRoom(s, 1U)) return Overrun();
    *out = TakeByte(s);
    return 1;
}

// --- Writing ----------------------------------------------------------------
//
// The shared byte writer with the buffer as destination; the slots only add
// the status code. WriteBits reports by its result alone.

using Writer = JpegByteWriter<JpegBufferDest>;

std::uint32_t WriteBit(JpegStream *s, std::uint8_t bit) {
    return Writer::PutBit(s, bit) ? 1U : Overrun();
}

std::uint32_t WriteBits(JpegStream *s, std::uint8_t count, std::uint16_t value) {
    return Writer::PutBits(s, count, value) ? 1U : 0U;
}

std::uint32_t WriteByte(JpegStream *s, std::uint8_t byte) {
    return Writer::PutByte(s, byte) ? 1U : Overrun();
}

std::uint32_t FlushBits(JpegStream *s) {
    return Writer::Flush(s) ? 1U : Overrun();
}

}  // namespace

std::uint32_t Jpeg_TellStream(JpegStream *stream) {
    return stream->position;
}

void Jpeg_InitMemoryStream(JpegStream *stream, std::uint32_t capacity, std::uint8_t *buffer) {
    stream->SetReadOrder = SetReadOrder;
    stream->SetWriteOrder = SetWriteOrder;
    stream->Tell = Jpeg_TellStream;
    stream->Seek = Seek;
    stream->ReadBit = ReadBit;
    stream->ReadByte = ReadByte;
    stream->ReadWord = ReadWordLittle;
    stream->ReadDword = ReadDwordLittle;
    stream->WriteBit = WriteBit;
    stream->WriteByte = WriteByte;
    stream->WriteWord = WriteWordLittle;
    stream->WriteDword = WriteDwordLittle;
    stream->FlushBits = FlushBits;
    stream->WriteBits = WriteBits;
    stream->bitAccum = 0;
    stream->bitCount = 0;
    stream->kind = JPEG_STREAM_MEMORY;
    stream->buffer = buffer;
    stream->size = capacity;
    stream->position = 0;
    stream->SetReadOrder(stream, JPEG_ORDER_LITTLE);
    stream->SetWriteOrder(stream, JPEG_ORDER_LITTLE);
}
