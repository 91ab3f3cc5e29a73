// The memory stream: reads and writes a caller's buffer of fixed capacity.
// Its writes are the shared write slots (stream/stream_slots.h) with the
// buffer as destination; the byte-order slots, the reads and Seek are its
// own.
//
// Every operation tests for room before it touches a byte, so nothing outside
// bytes 0 to size - 1 of the buffer is ever read or written. A lack of room
// ORs JPEG_ERR_OVERRUN into the status word and returns 0; WriteBits alone
// reports by its result only.
#include <cstdint>

#include "stream/byte_writer.h"
#include "stream/stream.h"
#include "stream/stream_slots.h"

namespace {

using Slots = JpegWriteSlots<JpegBufferDest>;

bool HasRoom(const JpegStream *s, std::uint32_t n) {
    return JpegByteWriter<JpegBufferDest>::HasRoom(s, n);
}

std::uint8_t TakeByte(JpegStream *s) {
    const std::uint8_t byte = s->buffer[s->position];
    s->position += 1U;
    return byte;
}

// --- Byte order -------------------------------------------------------------

// A 16- or 32-bit value from the next bytes, most significant first when
// kBig. A 16-bit read, like ReadByte, drops the bits that ReadBit left
// undelivered; a 32-bit read leaves them alone.
template <class Unit, bool kBig>
std::uint32_t ReadUnit(JpegStream *s, Unit *out) {
    constexpr std::uint32_t kBytes = sizeof(Unit);
    if constexpr (kBytes == 2U) s->bitCount = 0;
    if (!HasRoom(s, kBytes)) return Jpeg_StreamOverrun();
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < kBytes; ++i) {
        const std::uint32_t byte = TakeByte(s);
        value = kBig ? (value << 8U) | byte : value | (byte << (8U * i));
    }
    *out = static_cast<Unit>(value);
    return 1;
}

// The big-endian pair goes in first so that both slots always change
// together and the last call wins.
void SetReadOrder(JpegStream *s, std::uint32_t order) {
    s->ReadWord = ReadUnit<std::uint16_t, true>;
    s->ReadDword = ReadUnit<std::uint32_t, true>;
    if (order == JPEG_ORDER_LITTLE) {
        s->ReadWord = ReadUnit<std::uint16_t, false>;
        s->ReadDword = ReadUnit<std::uint32_t, false>;
    }
}

void SetWriteOrder(JpegStream *s, std::uint32_t order) {
    s->WriteWord = Slots::WriteUnit<std::uint16_t, true>;
    s->WriteDword = Slots::WriteUnit<std::uint32_t, true>;
    if (order == JPEG_ORDER_LITTLE) {
        s->WriteWord = Slots::WriteUnit<std::uint16_t, false>;
        s->WriteDword = Slots::WriteUnit<std::uint32_t, false>;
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
    if (target >= s->size) return Jpeg_StreamOverrun();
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
    if (!HasRoom(s, 1U)) return Jpeg_StreamOverrun();
    s->bitAccum = TakeByte(s);
    s->bitCount = 7U;
    *out = static_cast<std::uint16_t>((s->bitAccum >> 7U) & 1U);
    if (s->bitAccum != 0xFFU) return 1;
    if (!HasRoom(s, 1U)) return Jpeg_StreamOverrun();
    if (TakeByte(s) != 0U) return Jpeg_StreamOverrun();
    return 1;
}

// Whole-byte reads drop any bits that ReadBit left undelivered, and remove no
// stuffing.
std::uint32_t ReadByte(JpegStream *s, std::uint8_t *out) {
    s->bitCount = 0;
    if (!HasRoom(s, 1U)) return Jpeg_StreamOverrun();
    *out = TakeByte(s);
    return 1;
}

}  // namespace

std::uint32_t Jpeg_TellStream(JpegStream *stream) {
    return stream->position;
}

void Jpeg_InitMemoryStream(JpegStream *stream, std::uint32_t capacity, std::uint8_t *buffer) {
    Slots::Install(stream);
    stream->SetReadOrder = SetReadOrder;
    stream->SetWriteOrder = SetWriteOrder;
    stream->Seek = Seek;
    stream->ReadBit = ReadBit;
    stream->ReadByte = ReadByte;
    stream->kind = JPEG_STREAM_MEMORY;
    stream->buffer = buffer;
    stream->size = capacity;
    stream->SetReadOrder(stream, JPEG_ORDER_LITTLE);
    stream->SetWriteOrder(stream, JPEG_ORDER_LITTLE);
}
