// The stream operations that both kinds of stream share: the write slots,
// which are the byte writer (stream/byte_writer.h) plus the status code a
// failure raises, and the record's starting state. Each kind adds what is
// its own (reads, byte order, Seek) and picks the destination.
//
// Every write slot but WriteBits ORs JPEG_ERR_OVERRUN into the status word
// when it fails and returns 0; WriteBits reports by its result alone,
// because the callers that pack bits decide for themselves what a full
// stream means.
#pragma once

#include <cstdint>

#include "core/status.h"
#include "stream/byte_writer.h"
#include "stream/stream.h"

inline std::uint32_t Jpeg_StreamOverrun() {
    Jpeg_RaiseStatus(JPEG_ERR_OVERRUN);
    return 0;
}

template <class Dest>
struct JpegWriteSlots {
    using Writer = JpegByteWriter<Dest>;

    static std::uint32_t WriteBit(JpegStream *s, std::uint8_t bit) {
        return Writer::PutBit(s, bit) ? 1U : Jpeg_StreamOverrun();
    }

    static std::uint32_t WriteBits(JpegStream *s, std::uint8_t count, std::uint16_t value) {
        return Writer::PutBits(s, count, value) ? 1U : 0U;
    }

    static std::uint32_t WriteByte(JpegStream *s, std::uint8_t byte) {
        return Writer::PutByte(s, byte) ? 1U : Jpeg_StreamOverrun();
    }

    static std::uint32_t FlushBits(JpegStream *s) {
        return Writer::Flush(s) ? 1U : Jpeg_StreamOverrun();
    }

    // A 16- or 32-bit value as WriteByte calls, most significant byte first
    // when kBig, stopping at the first that fails.
    template <class Unit, bool kBig>
    static std::uint32_t WriteUnit(JpegStream *s, Unit value) {
        constexpr std::uint32_t kBytes = sizeof(Unit);
        for (std::uint32_t i = 0; i < kBytes; ++i) {
            const std::uint32_t shift = 8U * (kBig ? kBytes - 1U - i : i);
            if (WriteByte(s, static_cast<std::uint8_t>((value >> shift) & 0xFFU)) == 0U) return 0;
        }
        return 1;
    }

    // The slots and state every stream starts with: nothing pending, at
    // position 0, writing words little-endian. The caller sets the rest.
    static void Install(JpegStream *s) {
        s->Tell = Jpeg_TellStream;
        s->WriteBit = WriteBit;
        s->WriteByte = WriteByte;
        s->WriteWord = WriteUnit<std::uint16_t, false>;
        s->WriteDword = WriteUnit<std::uint32_t, false>;
        s->FlushBits = FlushBits;
        s->WriteBits = WriteBits;
        s->bitAccum = 0;
        s->bitCount = 0;
        s->position = 0;
    }
};
