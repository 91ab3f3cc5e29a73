// The block entropy coder with AArch64 Advanced SIMD.
//
// The vector unit prepares the whole block before any bit is written:
//  - zigzag order by table lookup: the 64 coefficients are 128 bytes, two
//    halves of four registers; each zigzag register gathers its byte pairs
//    from the first half (vqtbl4q) and then from the second (vqtbx4q, which
//    keeps the lanes whose index lies outside its half);
//  - the nonzero mask: a lane test, narrowed to bytes, weighted by bit and
//    summed pairwise into one 64-bit word with bit k for zigzag position k;
//  - each coefficient's category by count-leading-zeros of its magnitude
//    (16 - clz) and its magnitude bits (v, or v - 1 if negative, masked to
//    the category).
// The scalar loop then visits only the nonzero coefficients, as the plain
// coder does, and packs codes into a 64-bit accumulator; the bytes (each
// 0xFF followed by a stuffed 0x00) collect on the stack and settle with the
// stream once, in one room test, only when the whole block fits.
#include "entropy/block_coder_neon.h"

#if JPEG_NEON_KERNELS

#include <arm_neon.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoder/encoder.h"
#include "entropy/block_coder.h"
#include "entropy/huffman_tables.h"
#include "stream/stream.h"
#include "transform/zigzag.h"

// AArch64 Linux and Windows run little-endian.
static_assert(std::endian::native == std::endian::little, "the byte writer assumes little-endian");

namespace {

// A block's bits: 7 pending, a DC code with its magnitude bits and 63 AC
// symbols, each at most 16 + 16 bits. The scratch holds them with every byte
// stuffed.
constexpr std::uint32_t kMaxBlockBits = 7 + 64 * (16 + 16);
constexpr std::uint32_t kScratchBytes = 2 * (kMaxBlockBits / 8) + 8;

constexpr std::uint32_t kMaxCategory = 15;
constexpr std::uint32_t kSymbolEob = 0x00;
constexpr std::uint32_t kSymbolZrl = 0xF0;

// Byte indices of the zigzag gather: bytes 2k and 2k + 1 of the output are
// those of coefficient JpegZigzag[k].
constexpr std::array<std::uint8_t, 128> ZigzagBytes() {
    std::array<std::uint8_t, 128> idx{};
    for (std::size_t k = 0; k < 64; ++k) {
        idx[2 * k] = static_cast<std::uint8_t>(2 * JpegZigzag[k]);
        idx[2 * k + 1] = static_cast<std::uint8_t>(2 * JpegZigzag[k] + 1);
    }
    return idx;
}
alignas(16) constexpr std::array<std::uint8_t, 128> kZigzagBytes = ZigzagBytes();

struct Sink {
    std::uint64_t acc;   // left-aligned: the oldest bit is bit 63
    std::uint32_t fill;  // bits held in acc; below 32 between symbols
    std::uint32_t n;     // complete bytes in out
    std::uint8_t *out;
};

inline void Emit32(Sink *sink) {
    const auto word = static_cast<std::uint32_t>(sink->acc >> 32);
    std::uint8_t *dst = sink->out + sink->n;
    // Nonzero exactly when some byte of word is 0xFF.
    if (((~word - 0x01010101U) & word & 0x80808080U) == 0) {
        // Most significant byte first: one byte reversal and one store.
        const std::uint32_t bigEndian = __builtin_bswap32(word);
        std::memcpy(dst, &bigEndian, 4);
        sink->n += 4;
    } else {
        for (std::uint32_t shift = 32; shift != 0;) {
            shift -= 8;
            const auto byte = static_cast<std::uint8_t>(word >> shift);
            sink->out[sink->n++] = byte;
            if (byte == 0xFF) sink->out[sink->n++] = 0x00;
        }
    }
    sink->acc <<= 32;
    sink->fill -= 32;
}

// The low len bits of value, 1 <= len <= 32.
inline void PutBits(Sink *sink, std::uint32_t value, std::uint32_t len) {
    sink->acc |= (static_cast<std::uint64_t>(value) << (64 - len)) >> sink->fill;
    sink->fill += len;
    if (sink->fill >= 32) Emit32(sink);
}

// False for a symbol without a baseline code.
inline bool PutSymbol(Sink *sink, const JpegHuffTable *table, std::uint32_t symbol,
                      std::uint32_t magnitudeBits, std::uint32_t category) {
    const std::uint32_t len = table->codeSize[symbol];
    if (len - 1U >= 16U) return false;
    PutBits(sink, (static_cast<std::uint32_t>(table->code[symbol]) << category) | magnitudeBits,
            len + category);
    return true;
}

// The zigzagged block's categories and magnitude bits, and its nonzero mask
// (bit 0, the DC, cleared). False when some coefficient has a magnitude of
// 2^15, beyond every baseline category.
inline bool Prepare(const std::int16_t *block, std::uint16_t categories[64], std::uint16_t bits[64],
                    std::uint64_t *nonzero) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(block);
    const uint8x16x4_t low = {vld1q_u8(bytes), vld1q_u8(bytes + 16), vld1q_u8(bytes + 32),
                              vld1q_u8(bytes + 48)};
    const uint8x16x4_t high = {vld1q_u8(bytes + 64), vld1q_u8(bytes + 80), vld1q_u8(bytes + 96),
                               vld1q_u8(bytes + 112)};
    const uint8x16_t half = vdupq_n_u8(64);
    const uint16x8_t one = vdupq_n_u16(1);
    uint16x8_t maxCategory = vdupq_n_u16(0);
    uint8x16_t flags[4];
    for (int v = 0; v < 8; ++v) {
        const uint8x16_t idx = vld1q_u8(kZigzagBytes.data() + 16 * v);
        const uint8x16_t gathered = vqtbx4q_u8(vqtbl4q_u8(low, idx), high, vsubq_u8(idx, half));
        const int16x8_t z = vreinterpretq_s16_u8(gathered);

        // |v| as unsigned (2^15 for -2^15), its bit width, and the low
        // category bits of v + (v >> 15).
        const uint16x8_t magnitude = vreinterpretq_u16_s16(vabsq_s16(z));
        const uint16x8_t category = vsubq_u16(vdupq_n_u16(16), vclzq_u16(magnitude));
        const uint16x8_t mask = vsubq_u16(vshlq_u16(one, vreinterpretq_s16_u16(category)), one);
        const uint16x8_t raw = vreinterpretq_u16_s16(vaddq_s16(z, vshrq_n_s16(z, 15)));
        vst1q_u16(categories + 8 * v, category);
        vst1q_u16(bits + 8 * v, vandq_u16(raw, mask));
        maxCategory = vmaxq_u16(maxCategory, category);

        const uint8x8_t lanes = vmovn_u16(vtstq_s16(z, z));
        if (v % 2 == 0) {
            flags[v / 2] = vcombine_u8(lanes, lanes);
        } else {
            flags[v / 2] = vcombine_u8(vget_low_u8(flags[v / 2]), lanes);
        }
    }
    // Byte j of the sum holds the flags of positions 8j .. 8j + 7 as bits.
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t a = vpaddq_u8(vandq_u8(flags[0], weights), vandq_u8(flags[1], weights));
    const uint8x16_t b = vpaddq_u8(vandq_u8(flags[2], weights), vandq_u8(flags[3], weights));
    const uint8x16_t c = vpaddq_u8(a, b);
    const uint8x16_t d = vpaddq_u8(c, c);
    *nonzero = vgetq_lane_u64(vreinterpretq_u64_u8(d), 0) & ~std::uint64_t{1};
    return vmaxvq_u16(maxCategory) <= kMaxCategory;
}

// Codes the block into scratch; false for anything the plain coder refuses.
inline bool CodeBlock(Sink *sink, const JpegComponent *comp, const std::int16_t *block) {
    alignas(16) std::uint16_t categories[64];
    alignas(16) std::uint16_t bits[64];
    std::uint64_t nonzero = 0;
    if (!Prepare(block, categories, bits, &nonzero)) return false;

    // DC: the difference needs 32 bits (up to 2^16 in magnitude).
    const std::int32_t diff = static_cast<std::int32_t>(block[0]) - comp->lastDc;
    const auto sign = static_cast<std::uint32_t>(diff >> 31);
    const auto raw = static_cast<std::uint32_t>(diff);
    const auto dcCategory = static_cast<std::uint32_t>(std::bit_width((raw ^ sign) - sign));
    if (dcCategory > kMaxCategory) return false;
    const std::uint32_t dcBits = (raw + sign) & ((1U << dcCategory) - 1U);
    if (!PutSymbol(sink, comp->dcTable, dcCategory, dcBits, dcCategory)) return false;

    const JpegHuffTable *ac = comp->acTable;
    std::uint32_t last = 0;
    while (nonzero != 0) {
        const auto k = static_cast<std::uint32_t>(std::countr_zero(nonzero));
        nonzero &= nonzero - 1;
        std::uint32_t run = k - last - 1;
        for (; run > 15; run -= 16) {
            if (!PutSymbol(sink, ac, kSymbolZrl, 0, 0)) return false;
        }
        const std::uint32_t category = categories[k];
        if (!PutSymbol(sink, ac, (run << 4) + category, bits[k], category)) return false;
        last = k;
    }
    if (last != 63 && !PutSymbol(sink, ac, kSymbolEob, 0, 0)) return false;

    while (sink->fill >= 8) {
        const auto byte = static_cast<std::uint8_t>(sink->acc >> 56);
        sink->out[sink->n++] = byte;
        if (byte == 0xFF) sink->out[sink->n++] = 0x00;
        sink->acc <<= 8;
        sink->fill -= 8;
    }
    return true;
}

}  // namespace

std::uint32_t Jpeg_EncodeBlockNeon(JpegEncoder *enc, JpegComponent *comp,
                                   const std::int16_t *block) {
    JpegStream *stream = enc->output;
    const std::uint32_t pending = stream->bitCount & 0xFFU;
    if (pending <= 7) {
        std::uint8_t scratch[kScratchBytes];
        Sink sink{static_cast<std::uint64_t>(stream->bitAccum & 0xFFU) << 56, pending, 0, scratch};
        if (CodeBlock(&sink, comp, block)) {
            const std::uint32_t start = stream->position;
            const std::uint64_t end = static_cast<std::uint64_t>(start) + sink.n;
            const bool write = (enc->flags & JPEG_FLAG_WRITE) != 0;
            const bool fits = write ? sink.n == 0 || end <= stream->size : end <= JPEG_STREAM_LIMIT;
            if (fits) {
                if (write) {
                    if (sink.n != 0) {
                        std::memcpy(stream->buffer + start, scratch, sink.n);
                        stream->position = static_cast<std::uint32_t>(end);
                    }
                } else {
                    stream->position = static_cast<std::uint32_t>(end);
                    if (stream->size < stream->position) stream->size = stream->position;
                }
                stream->bitAccum = static_cast<std::uint32_t>(sink.acc >> 56);
                stream->bitCount = sink.fill;
                comp->lastDc = block[0];
                return 1;
            }
        }
    }
    // Whatever this coder cannot finish, the plain one does from the start.
    return Jpeg_EncodeBlock(enc, comp, block);
}

#endif
