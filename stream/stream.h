// The byte stream record shared by every stage that reads or writes bytes.
//
// A stream is a table of fourteen operations followed by the state they work
// on. Each record carries its own table, so the byte-order selectors change
// only that record's slots. The state fields are part of the interface: the
// pixel readers read the input buffer directly and the block coder appends
// its bytes to the output through position, size and buffer.
#pragma once

#include <cstdint>

struct JpegStream;

// Byte order selector of SetReadOrder and SetWriteOrder. Any value other
// than JPEG_ORDER_LITTLE selects most significant byte first.
inline constexpr std::uint32_t JPEG_ORDER_BIG = 0;
inline constexpr std::uint32_t JPEG_ORDER_LITTLE = 1;

// Seek origins.
inline constexpr std::uint32_t JPEG_SEEK_SET = 0;
inline constexpr std::uint32_t JPEG_SEEK_CUR = 1;
inline constexpr std::uint32_t JPEG_SEEK_END = 2;

// Stream kinds. None of the fourteen operations branches on them; only
// Jpeg_PutBytes, which is no slot of the record, picks its writer by kind.
inline constexpr std::uint8_t JPEG_STREAM_COUNTING = 0;
inline constexpr std::uint8_t JPEG_STREAM_MEMORY = 1;

struct JpegStream {
    void (*SetReadOrder)(JpegStream *s, std::uint32_t order);
    void (*SetWriteOrder)(JpegStream *s, std::uint32_t order);
    std::uint32_t (*Tell)(JpegStream *s);
    std::uint32_t (*Seek)(JpegStream *s, std::uint32_t offset, std::uint32_t whence);
    std::uint32_t (*ReadBit)(JpegStream *s, std::uint16_t *out);
    std::uint32_t (*ReadByte)(JpegStream *s, std::uint8_t *out);
    std::uint32_t (*ReadWord)(JpegStream *s, std::uint16_t *out);
    std::uint32_t (*ReadDword)(JpegStream *s, std::uint32_t *out);
    std::uint32_t (*WriteBit)(JpegStream *s, std::uint8_t bit);
    std::uint32_t (*WriteByte)(JpegStream *s, std::uint8_t byte);
    std::uint32_t (*WriteWord)(JpegStream *s, std::uint16_t word);
    std::uint32_t (*WriteDword)(JpegStream *s, std::uint32_t dword);
    std::uint32_t (*FlushBits)(JpegStream *s);
    std::uint32_t (*WriteBits)(JpegStream *s, std::uint8_t count, std::uint16_t value);

    std::uint32_t bitAccum;  // byte under assembly, bits filled from bit 7 down
    std::uint32_t bitCount;  // writing: bits filled; reading: bits still to deliver
    std::uint8_t kind;       // JPEG_STREAM_MEMORY or JPEG_STREAM_COUNTING
    std::uint8_t *buffer;    // memory stream: the caller's bytes; counting: null
    std::uint32_t size;      // memory: capacity; counting: high-water mark
    std::uint32_t position;  // index of the next byte to read or write
};

// The largest position any stream can reach: a position is a 32-bit count
// of bytes, so no stream holds more than 2^32 - 1 of them.
inline constexpr std::uint32_t JPEG_STREAM_LIMIT = 0xFFFFFFFFU;

// A stream over capacity bytes at buffer, positioned at 0, both byte orders
// little-endian. The buffer's contents are not read.
void Jpeg_InitMemoryStream(JpegStream *stream, std::uint32_t capacity, std::uint8_t *buffer);

// A stream that stores nothing and only counts what a memory stream with
// enough room would hold, stuffed bytes included. It never fails below
// JPEG_STREAM_LIMIT; a write that would count past it fails as a memory
// stream of JPEG_STREAM_LIMIT bytes would, so a measured length is never
// wrapped. Its reads always fail, silently.
void Jpeg_InitCountingStream(JpegStream *stream);

// Tell of both kinds: the stream's position, nothing changed.
std::uint32_t Jpeg_TellStream(JpegStream *stream);

// Writes count whole bytes (a segment assembled by its writer) to either
// kind of stream in one checked copy. Every observable result is that of
// count WriteByte calls that stop at the first failure: a pending partial
// byte goes out first, unstuffed; the bytes that fit are written (counted);
// then, if not all fit, JPEG_ERR_OVERRUN is raised and 0 returned with
// position, size, bitAccum and bitCount as the byte loop leaves them. A count
// of 0 writes nothing and returns 1.
std::uint32_t Jpeg_PutBytes(JpegStream *s, const std::uint8_t *bytes, std::uint32_t count);
