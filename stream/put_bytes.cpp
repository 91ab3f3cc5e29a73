// One checked copy for a run of whole bytes, with exactly the results of the
// byte-by-byte writer on either kind of stream: both are the shared byte
// writer, with the destination the stream's kind calls for.
#include <cstdint>

#include "stream/byte_writer.h"
#include "stream/stream.h"
#include "stream/stream_slots.h"

std::uint32_t Jpeg_PutBytes(JpegStream *s, const std::uint8_t *bytes, std::uint32_t count) {
    const bool done = s->kind == JPEG_STREAM_COUNTING
                          ? JpegByteWriter<JpegCountDest>::PutBytes(s, bytes, count)
                          : JpegByteWriter<JpegBufferDest>::PutBytes(s, bytes, count);
    return done ? 1U : Jpeg_StreamOverrun();
}
