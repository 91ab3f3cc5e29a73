// One checked copy for a run of whole bytes, with exactly the results of the
// byte-by-byte writer on either kind of stream.
#include <cstdint>
#include <cstring>

#include "encoder/status.h"
#include "stream/stream.h"

namespace {

// capacity is the largest position the stream may reach: size for a memory
// stream, JPEG_STREAM_LIMIT for a counting one. A memory stream's position
// may already lie beyond its size (a block coder leaves it so after a
// failure), and then no byte fits.
template <bool kStores>
std::uint32_t PutRun(JpegStream *s, const std::uint8_t *bytes, std::uint32_t count,
                     std::uint32_t capacity) {
    if (count == 0U) return 1;
    const std::uint32_t start = s->position;
    const std::uint32_t room = s->position < capacity ? capacity - s->position : 0U;
    std::uint32_t left = room;
    if (s->bitCount > 0U) {
        // The pending partial byte leaves first, as WriteByte sends it.
        if (left == 0U) {
            Jpeg_RaiseStatus(JPEG_ERR_OVERRUN);
            return 0;
        }
        if constexpr (kStores) s->buffer[s->position] = static_cast<std::uint8_t>(s->bitAccum);
        s->position += 1U;
        s->bitCount = 0;
        left -= 1U;
    }
    const std::uint32_t fit = count <= left ? count : left;
    if constexpr (kStores) {
        if (fit != 0U) std::memcpy(s->buffer + s->position, bytes, fit);
    }
    s->position += fit;
    if constexpr (!kStores) {
        // The high-water mark moves only with a counted byte.
        if (s->position != start && s->size < s->position) s->size = s->position;
    }
    if (fit == count) return 1;
    Jpeg_RaiseStatus(JPEG_ERR_OVERRUN);
    return 0;
}

}  // namespace

std::uint32_t Jpeg_PutBytes(JpegStream *s, const std::uint8_t *bytes, std::uint32_t count) {
    if (s->kind == JPEG_STREAM_COUNTING) return PutRun<false>(s, bytes, count, JPEG_STREAM_LIMIT);
    return PutRun<true>(s, bytes, count, s->size);
}
