// The bit packer's sink for raw bits (stream/raw_bits.h): whole words stored
// as they are, no 0x00 after a 0xFF, because a segment's bytes are only
// stuffed once they stand at their place in the finished stream.
#pragma once

#include <cstdint>
#include <cstring>

#include "entropy/bit_packer.h"
#include "stream/raw_bits.h"

// The area must have eight bytes of room past the last byte counted, for
// the last word's whole store.
struct JpegStoreRawBytes {
    std::uint8_t *out;

    static JpegStoreRawBytes Over(std::uint8_t *scratch) { return {scratch}; }

    void Word(std::uint32_t *n, std::uint64_t word) const { Last(n, word, 8U); }
    void Last(std::uint32_t *n, std::uint64_t word, std::uint32_t bytes) const {
        const std::uint64_t be = JpegStoreBytes::BigEndian(word);
        std::memcpy(out + *n, &be, 8);
        *n += bytes;
    }
};

template <>
struct JpegBytesFor<JpegRawDest> {
    using Type = JpegStoreRawBytes;
};
