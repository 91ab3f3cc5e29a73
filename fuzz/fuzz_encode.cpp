// libFuzzer target for Jpeg_EncodeStart and the segments
// (Jpeg_EncodeSegment, Jpeg_JoinSegments, Jpeg_JoinSegmentsPart,
// Jpeg_JoinSegmentsRange).
//
// The input decides the whole call: every field of the parameter block
// (sizes that disagree with the image, null buffers with non-zero sizes,
// out-of-range values), the mode and the source pixels. The buffers handed
// over are exactly as large as the block says, so AddressSanitizer catches
// any access outside them; the bytes after the output's capacity are
// poisoned as well and checked afterwards. After the call the target checks
// what the library promises:
//  - the word is one the library can return, and the one this block calls
//    for: a parameter error, a source too short for the rows, an output too
//    short for the stream, or success;
//  - dstSize is unchanged after a parameter error, 0 after any other
//    failure, and the stream's length after success;
//  - a successful encode measures to the same length, and encoding again
//    into a buffer of exactly that length gives the same bytes (the
//    reference calls run the plain kernels, the call under test the level
//    the input picks, so this also compares every vector path with them);
//  - an encode succeeds exactly when the output holds the measured length;
//  - measure never touches dstData, and no byte past the capacity changes;
//  - a null parameter block is refused with the parameter word;
//  - the band encoder, begun on the same block at the same level and fed the
//    image in bands cut at random (one to four MCU rows, each band top-down
//    or bottom-up in a buffer exactly as long as its rows), given random
//    room for each band, gives the same bytes: a band that does not fit is
//    refused with the overrun word and the record unchanged, and the same
//    band with its bound as room then fits; no band passes its bound, the
//    stream stays within JPEG_MAX_ENCODED_SIZE, and measured bands add up to
//    the length.
//  - for a block and source that encode, the image cut into segments (the
//    cuts drawn from the reserved field, which the library does not read)
//    and coded at the input's level measures to the same length, both
//    count-only and with scratch of the bound's size; joined into the
//    call's capacity it gives the one call's word, dstSize and buffer
//    bytes and writes nothing past the capacity; joined in
//    parts into the measured length it gives the one call's bytes; and
//    streamed in runs (Jpeg_JoinSegmentsRange, one to three segments each,
//    the records after the run garbage and the scratch before it gone),
//    each first refused for room one byte short with nothing written and
//    its length told, then written into exactly that room, the runs one
//    after the other are the one call's bytes.
//
// Input layout (missing bytes read as 0):
//   [0]     flags: bit 0 mode; bits 1-5 take mode, dimensions, bit count,
//           quality and subsampling raw instead of from their usual range;
//           bit 6 null srcData, bit 7 null dstData
//   [1]     raw mode (only with its flag)
//   [2..9]  width, height: one byte each (1..64), or u32 each when raw
//   ...     bit count (u16: index into 8/16/24/32, or raw), colour order
//           (u8), quality (u8), subsampling (u8), reserved (u32), the CPU
//           level of the call under test (u8, up to what the CPU supports)
//   ...     source size: kind (u8) and amount (u16): exact, short by amount,
//           long by amount, or amount itself
//   ...     output capacity: kind (u8) and amount (u16): the measured
//           length, short by amount, long by amount, or amount itself
//   rest    the source pixels, repeated to fill the source

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "encoder/band.h"
#include "encoder/entry_point.h"
#include "encoder/scan_segments.h"
#include "rasterjpeg.h"
#include "simd/cpu_features.h"

namespace {

// Bounds that keep one run fast; large dimensions still come through with
// sources too short for them.
constexpr std::uint32_t kMaxSource = 256U << 10;
constexpr std::uint32_t kMaxOutput = 2U << 20;
constexpr std::size_t kSlack = 64;
constexpr std::uint8_t kFill = 0xA5;

[[noreturn]] void Fail(const char *what, std::uint16_t rc, std::uint32_t dstSize) {
    (void)std::fprintf(stderr, "fuzz_encode: %s (word 0x%04X, dstSize %u)\n", what, rc, dstSize);
    std::abort();
}

class Input {
  public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | U8() << 8); }
    std::uint32_t U32() { return U16() | static_cast<std::uint32_t>(U16()) << 16; }
    const std::uint8_t *rest() const { return data_ + pos_; }
    std::size_t restSize() const { return size_ - std::min(pos_, size_); }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Applies a kind (exact, short by, long by, raw) to a reference size.
std::uint64_t Adjust(std::uint64_t reference, std::uint8_t kind, std::uint16_t amount) {
    switch (kind % 4) {
        case 0:
            return reference;
        case 1:
            return reference > amount ? reference - amount - 1 : 0;
        case 2:
            return reference + amount;
        default:
            return amount;
    }
}

// The word of the parameter checks, in the library's order; 0 if they pass.
std::uint16_t ParameterWord(const JpegEncodeParam &p) {
    if (p.width == 0 || p.height == 0 || p.width > 0xFFFF || p.height > 0xFFFF) return 0x2030;
    if (p.quality == 0 || p.quality > 100) return 0x2F00;
    if (p.subsampling > 2) return 0x2F00;
    if (p.bitsPerPixel != 8 && p.bitsPerPixel != 16 && p.bitsPerPixel != 24 &&
        p.bitsPerPixel != 32) {
        return 0x21A0;
    }
    return 0;
}

std::uint64_t RowStride(const JpegEncodeParam &p) {
    return (std::uint64_t{p.width} * p.bitsPerPixel + 31) / 32 * 4;
}

// Bytes the source must hold: the top row is stored last and needs no
// alignment bytes after it.
std::uint64_t NeededSource(const JpegEncodeParam &p) {
    return std::uint64_t{p.height - 1} * RowStride(p) +
           std::uint64_t{p.width} * (p.bitsPerPixel / 8);
}

// The word a valid block gives for its source: the readers walk the MCUs
// from the top-left and each MCU's image rows from the top; the first row
// whose pixels pass the end decides. Colour rows are tested whole (0x2085);
// a grey row starting at or past the end fails without a cause (0x2080),
// one that starts inside and runs out with one (0x2085). A short source
// always fails inside the first MCU row, which holds the top image row.
std::uint16_t SourceWord(const JpegEncodeParam &p, std::uint64_t usable) {
    if (usable >= NeededSource(p)) return 0;
    const bool grey = p.bitsPerPixel == 8;
    const std::uint64_t bytes = p.bitsPerPixel / 8;
    const std::uint32_t mw = !grey && p.subsampling != 2 ? 16 : 8;
    const std::uint32_t mh = !grey && p.subsampling == 0 ? 16 : 8;
    const std::uint64_t stride = RowStride(p);
    for (std::uint32_t y0 = 0; y0 < p.height; y0 += mh) {
        for (std::uint32_t x0 = 0; x0 < p.width; x0 += mw) {
            const std::uint64_t n = std::min(mw, p.width - x0);
            for (std::uint32_t y = y0; y < std::min(y0 + mh, p.height); ++y) {
                const std::uint64_t start = std::uint64_t{p.height - 1 - y} * stride + x0 * bytes;
                if (grey && start >= usable) return 0x2080;
                if (start + n * bytes > usable) return 0x2085;
            }
        }
    }
    return 0x2000;  // unreachable: some row must pass the end
}

bool IsOutputWord(std::uint16_t rc) {
    switch (rc) {
        case 0x2005:  // SOI or EOI
        case 0x2095:  // APP0
        case 0x2045:  // DHT
        case 0x2055:  // DQT
        case 0x2075:  // SOF0
        case 0x2085:  // SOS or the final flush
        case 0x2080:  // a block
            return true;
        default:
            return false;
    }
}

// An output buffer of capacity bytes followed by poisoned slack of a known
// value: a write past the capacity is reported by AddressSanitizer, and
// seen by the check afterwards in a build without it.
class Output {
  public:
    explicit Output(std::uint32_t capacity)
        : capacity_(capacity), bytes_(capacity + kSlack, kFill) {
        ASAN_POISON_MEMORY_REGION(bytes_.data() + capacity_, kSlack);
    }
    ~Output() { ASAN_UNPOISON_MEMORY_REGION(bytes_.data(), bytes_.size()); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    std::uint8_t *data() { return bytes_.data(); }
    std::uint32_t capacity() const { return capacity_; }

    // Measure mode may not touch the buffer at all.
    void PoisonAll() { ASAN_POISON_MEMORY_REGION(bytes_.data(), bytes_.size()); }

    bool Untouched(std::size_t from) {
        ASAN_UNPOISON_MEMORY_REGION(bytes_.data(), bytes_.size());
        const bool same = std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(from),
                                      bytes_.end(), [](std::uint8_t b) { return b == kFill; });
        ASAN_POISON_MEMORY_REGION(bytes_.data() + capacity_, kSlack);
        return same;
    }

  private:
    std::uint32_t capacity_;
    std::vector<std::uint8_t> bytes_;
};

#ifdef RASTERJPEG_FUZZ_REPLAY
// The level the replay driver below runs every input at, instead of the one
// the input picks.
JpegCpuLevel g_replayLevel = JPEG_CPU_PLAIN;
#endif

// The reference calls run the plain kernels; the call under test runs the
// level the input picked, so that every level's readers, transforms and
// coder are fuzzed and compared with the plain ones.
std::uint16_t Call(JpegEncodeParam *p, std::uint8_t mode, JpegCpuLevel level = JPEG_CPU_PLAIN) {
    return Jpeg_EncodeAtLevel(p, mode, level);
}

// A band of rows y0 .. y0 + n - 1 of the bottom-up source in a buffer of its
// own, exactly as long as the rows: top-down or bottom-up.
struct Band {
    std::vector<std::uint8_t> bytes;
    const std::uint8_t *top = nullptr;
    std::int32_t stride = 0;
};
Band CutBand(const JpegEncodeParam &p, std::uint32_t y0, std::uint32_t n, bool topDown) {
    Band band;
    const std::uint64_t stride = RowStride(p);
    const std::uint64_t rowBytes = std::uint64_t{p.width} * (p.bitsPerPixel / 8);
    band.bytes.resize((n - 1) * stride + rowBytes);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t *from = p.srcData + std::uint64_t{p.height - 1 - (y0 + i)} * stride;
        std::memcpy(band.bytes.data() + (topDown ? i : n - 1 - i) * stride, from, rowBytes);
    }
    band.top = band.bytes.data() + (topDown ? 0 : (n - 1) * stride);
    band.stride = static_cast<std::int32_t>(topDown ? stride : 0 - stride);
    return band;
}

// The band encoder on a block whose one call gave stream (length bytes),
// with the cuts, directions and rooms drawn from seed.
void CheckBands(const JpegEncodeParam &p, JpegCpuLevel level, const std::uint8_t *stream,
                std::uint32_t length, std::uint32_t seed) {
    std::mt19937 rng(seed);  // NOLINT(cert-msc32-c,cert-msc51-cpp): from the input
    if (length > JPEG_MAX_ENCODED_SIZE(p.width, p.height, p.bitsPerPixel, p.subsampling))
        Fail("the stream is longer than JPEG_MAX_ENCODED_SIZE", 0, length);
    JpegBandEncoder enc;
    JpegBandEncoder counter;
    JpegEncodeParam b = p;
    std::vector<std::uint8_t> out(length);
    b.dstData = out.data();
    b.dstSize = length;
    std::uint16_t rc = Jpeg_BandBeginAtLevel(&enc, &b, JPEG_MODE_ENCODE, level);
    if (rc != 0) Fail("band begin failed", rc, b.dstSize);
    std::uint32_t written = b.dstSize;
    b.dstData = nullptr;
    rc = Jpeg_BandBeginAtLevel(&counter, &b, JPEG_MODE_MEASURE, level);
    if (rc != 0 || b.dstSize != written) Fail("measured band begin differs", rc, b.dstSize);
    std::uint32_t counted = written;
    const std::uint32_t mh = p.bitsPerPixel != 8 && p.subsampling == 0 ? 16 : 8;
    for (std::uint32_t y = 0; y < p.height;) {
        const std::uint32_t n =
            std::min(mh * (1 + static_cast<std::uint32_t>(rng() % 4)), p.height - y);
        const Band band = CutBand(p, y, n, rng() % 2 == 0);
        const std::uint32_t bound = Jpeg_BandBound(&enc, n);
        if (bound > length - written + 64U * 1024U * 1024U) Fail("an absurd band bound", 0, bound);
        std::vector<std::uint8_t> room(bound);
        // Random room first: too little is refused and changes nothing.
        std::uint32_t size = bound == 0 ? 0 : static_cast<std::uint32_t>(rng() % (bound + 1));
        const JpegBandEncoder before = enc;
        rc = Jpeg_BandWrite(&enc, band.top, band.stride, n, room.data(), &size);
        if (rc != 0) {
            if (rc != 0x2A05 || size != 0) Fail("a short band gave the wrong result", rc, size);
            if (std::memcmp(&before, &enc, sizeof enc) != 0) Fail("a refused band changed", rc, 0);
            size = bound;
            rc = Jpeg_BandWrite(&enc, band.top, band.stride, n, room.data(), &size);
            if (rc != 0) Fail("a band failed with its bound as room", rc, size);
        }
        if (size > bound) Fail("a band passed its bound", rc, size);
        if (size > length - written) Fail("the bands are longer than the stream", rc, size);
        if (std::memcmp(room.data(), stream + written, size) != 0)
            Fail("a band's bytes differ from the one call's", rc, size);
        written += size;
        std::uint32_t count = 0;
        rc = Jpeg_BandWrite(&counter, band.top, band.stride, n, nullptr, &count);
        if (rc != 0 || count != size) Fail("a measured band differs", rc, count);
        counted += count;
        y += n;
    }
    if (written != length || counted != length) Fail("the bands' length differs", 0, written);
}

// The image's MCU rows cut into segments, from seed: mostly short ones, now
// and then one long one.
std::vector<std::uint32_t> CutRows(std::uint32_t rows, std::uint32_t seed) {
    std::vector<std::uint32_t> cuts = {0};
    std::uint32_t x = seed | 1U;
    while (cuts.back() < rows) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const std::uint32_t n = (x & 7U) == 0 ? rows : 1U + (x >> 8) % 3U;
        cuts.push_back(cuts.back() + std::min(n, rows - cuts.back()));
    }
    return cuts;
}

// Codes the segments of cuts at level, with scratch of the bound's size in
// allocations of exactly that size (or none); every call must succeed.
struct CodedSegments {
    std::vector<JpegSegment> list;
    std::vector<std::unique_ptr<std::uint8_t[]>> scratch;
};

CodedSegments CodeSegments(const JpegEncodeParam &p, const std::vector<std::uint32_t> &cuts,
                           bool countOnly, JpegCpuLevel level) {
    CodedSegments coded;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        JpegSegment s{};
        const std::uint32_t rows = cuts[k + 1] - cuts[k];
        if (!countOnly) {
            const auto bound = static_cast<std::uint32_t>(
                JPEG_SEGMENT_SCRATCH_BOUND(p.width, rows, p.bitsPerPixel, p.subsampling));
            coded.scratch.emplace_back(new std::uint8_t[bound]);
            s.scratch = coded.scratch.back().get();
            s.scratchSize = bound;
        }
        const std::uint16_t rc = Jpeg_EncodeSegmentAtLevel(&p, cuts[k], rows, &s, level);
        if (rc != 0) Fail("a segment of a valid block failed", rc, 0);
        coded.list.push_back(s);
    }
    return coded;
}

// The segment checks for a block and source that encode to length bytes.
void CheckSegments(const JpegEncodeParam &p, std::uint32_t length, std::uint32_t capacity,
                   bool nullOutput, JpegCpuLevel level) {
    const std::vector<std::uint32_t> cuts =
        CutRows(JPEG_MCU_ROWS(p.height, p.bitsPerPixel, p.subsampling), p.reserved);
    const auto count = static_cast<std::uint32_t>(cuts.size() - 1);
    JpegEncodeParam m = p;
    m.dstData = nullptr;
    const CodedSegments counted = CodeSegments(p, cuts, true, level);
    std::uint16_t rc = Jpeg_JoinSegments(&m, JPEG_MODE_MEASURE, counted.list.data(), count);
    if (rc != 0 || m.dstSize != length) Fail("count-only segments measured wrong", rc, m.dstSize);
    const CodedSegments coded = CodeSegments(p, cuts, false, level);
    rc = Jpeg_JoinSegments(&m, JPEG_MODE_MEASURE, coded.list.data(), count);
    if (rc != 0 || m.dstSize != length) Fail("coded segments measured wrong", rc, m.dstSize);

    // The reference stream, and the one call's outcome at the capacity.
    Output whole(length);
    JpegEncodeParam e = p;
    e.dstData = whole.data();
    e.dstSize = length;
    if (Call(&e, JPEG_MODE_ENCODE) != 0) Fail("encode into the measured length failed", 1, 0);
    Output one(capacity);
    JpegEncodeParam o = p;
    o.dstData = nullOutput ? nullptr : one.data();
    o.dstSize = capacity;
    const std::uint16_t oneWord = Call(&o, JPEG_MODE_ENCODE);

    Output joined(capacity);
    JpegEncodeParam j = p;
    j.dstData = nullOutput ? nullptr : joined.data();
    j.dstSize = capacity;
    rc = Jpeg_JoinSegments(&j, JPEG_MODE_ENCODE, coded.list.data(), count);
    if (rc != oneWord || j.dstSize != o.dstSize)
        Fail("the join failed unlike the one call", rc, j.dstSize);
    if (!joined.Untouched(capacity)) Fail("the join wrote past its capacity", rc, j.dstSize);
    for (std::uint32_t i = 0; i < std::min(capacity, length); ++i) {
        if (joined.data()[i] != kFill && joined.data()[i] != whole.data()[i])
            Fail("the join wrote a byte not of the stream", rc, i);
    }
    if (capacity > length && std::any_of(joined.data() + length, joined.data() + capacity,
                                         [](std::uint8_t b) { return b != kFill; })) {
        Fail("the join wrote past the stream", rc, j.dstSize);
    }
    // Byte for byte what the one call leaves, a failed call's included.
    if (!nullOutput && capacity != 0 && std::memcmp(joined.data(), one.data(), capacity) != 0)
        Fail("the join left other bytes than the one call", rc, j.dstSize);

    // In parts, last first, into exactly the measured length.
    Output parts(length);
    JpegEncodeParam q = p;
    q.dstData = parts.data();
    q.dstSize = length;
    const std::uint32_t middle = count / 2;
    if (middle != 0 && Jpeg_JoinSegmentsPart(&q, coded.list.data(), count, middle, count) != 0)
        Fail("the last part of a join failed", 1, 0);
    rc = Jpeg_JoinSegmentsPart(&q, coded.list.data(), count, 0, middle != 0 ? middle : count);
    if (rc != 0) Fail("the first part of a join failed", rc, 0);
    if (!parts.Untouched(length) || std::memcmp(parts.data(), whole.data(), length) != 0)
        Fail("the parts gave other bytes", 1, 0);

    // Streamed in runs, each into a buffer of its own.
    std::vector<JpegSegment> records(count);
    std::memset(records.data(), 0xA5, count * sizeof(JpegSegment));
    std::uint32_t streamed = 0;
    std::uint32_t x = p.reserved ^ 0x9E3779B9U;
    for (std::uint32_t first = 0; first < count;) {
        x = x * 1103515245U + 12345U;
        const std::uint32_t end = std::min(count, first + 1U + (x >> 16) % 3U);
        for (std::uint32_t i = first; i < end; ++i)
            records[i] = coded.list[i];
        std::uint32_t need = 0;
        rc = Jpeg_JoinSegmentsRange(&p, records.data(), count, first, end, nullptr, &need);
        if (rc != 0x2A05 || need == 0 || need > length - streamed)
            Fail("a run's length was not told", rc, need);
        {
            Output shortRoom(need - 1U);
            std::uint32_t size = need - 1U;
            rc = Jpeg_JoinSegmentsRange(&p, records.data(), count, first, end, shortRoom.data(),
                                        &size);
            if (rc != 0x2A05 || size != need || !shortRoom.Untouched(0))
                Fail("a run without room wrote or failed otherwise", rc, size);
        }
        Output run(need);
        std::uint32_t size = need;
        rc = Jpeg_JoinSegmentsRange(&p, records.data(), count, first, end, run.data(), &size);
        if (rc != 0 || size != need || !run.Untouched(need))
            Fail("a run with its length as room failed", rc, size);
        if (std::memcmp(run.data(), whole.data() + streamed, need) != 0)
            Fail("a run's bytes differ from the one call's", rc, streamed);
        streamed += need;
        for (std::uint32_t i = first; i < end; ++i)
            records[i].scratch = nullptr;
        first = end;
    }
    if (streamed != length) Fail("the runs' length differs", 0, streamed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t flags = in.U8();
    const std::uint8_t rawMode = in.U8();
    const std::uint8_t mode = (flags & 0x02) != 0 ? rawMode : static_cast<std::uint8_t>(flags & 1);
    // No block at all: refused in every mode, nothing to report a size in.
    if (const std::uint16_t rc = Jpeg_EncodeStart(nullptr, mode); rc != 0x2F00) {
        Fail("a null block", rc, 0);
    }

    JpegEncodeParam p{};
    if ((flags & 0x04) != 0) {
        p.width = in.U32();
        p.height = in.U32();
    } else {
        p.width = (in.U8() & 63U) + 1U;
        p.height = (in.U8() & 63U) + 1U;
    }
    const std::uint16_t bits = in.U16();
    constexpr std::uint16_t kBits[] = {8, 16, 24, 32};
    p.bitsPerPixel = (flags & 0x08) != 0 ? bits : kBits[bits & 3];
    p.colorOrder = in.U8();
    const std::uint8_t quality = in.U8();
    p.quality = (flags & 0x10) != 0 ? quality : static_cast<std::uint8_t>(1 + quality % 100);
    const std::uint8_t subsampling = in.U8();
    p.subsampling = (flags & 0x20) != 0 ? subsampling : static_cast<std::uint8_t>(subsampling % 3);
    p.reserved = in.U32();
#ifdef RASTERJPEG_FUZZ_REPLAY
    static_cast<void>(in.U8());
    const JpegCpuLevel level = g_replayLevel;
#else
    const auto level =
        static_cast<JpegCpuLevel>(in.U8() % (static_cast<unsigned>(Jpeg_DetectCpuLevel()) + 1));
#endif
    const std::uint8_t srcKind = in.U8();
    const std::uint16_t srcAmount = in.U16();
    const std::uint8_t dstKind = in.U8();
    const std::uint16_t dstAmount = in.U16();

    const std::uint16_t paramWord = ParameterWord(p);

    // The source: exactly srcSize bytes of its own, so that one byte more is
    // outside the allocation. A null srcData keeps its srcSize.
    const std::uint64_t needed = paramWord == 0 ? NeededSource(p) : 0;
    const auto srcSize = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(Adjust(needed, srcKind, srcAmount), kMaxSource));
    // new[] of 0 bytes still gives a distinct pointer, and AddressSanitizer
    // reports any access through it.
    const std::unique_ptr<std::uint8_t[]> source(new std::uint8_t[srcSize]);
    for (std::size_t i = 0; i < srcSize; i += in.restSize()) {
        if (in.restSize() == 0) {
            std::memset(source.get(), 0, srcSize);
            break;
        }
        std::memcpy(source.get() + i, in.rest(), std::min(in.restSize(), srcSize - i));
    }
    const bool nullSource = (flags & 0x40) != 0;
    p.srcData = nullSource ? nullptr : source.get();
    p.srcSize = srcSize;

    // The length of the stream, when the block and source allow one.
    const std::uint64_t usableSource = nullSource ? 0 : srcSize;
    const std::uint16_t sourceWord = paramWord == 0 ? SourceWord(p, usableSource) : 0;
    std::uint32_t length = 0;
    if (paramWord == 0 && sourceWord == 0) {
        JpegEncodeParam m = p;
        m.dstData = nullptr;
        const std::uint16_t rc = Call(&m, JPEG_MODE_MEASURE);
        if (rc != 0 || m.dstSize == 0) Fail("measure of a valid block failed", rc, m.dstSize);
        length = m.dstSize;
    }

    const auto capacity = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(Adjust(length, dstKind, dstAmount), kMaxOutput));
    const bool nullOutput = (flags & 0x80) != 0;
    if (length != 0) CheckSegments(p, length, capacity, nullOutput, level);
    Output out(capacity);
    p.dstData = nullOutput ? nullptr : out.data();
    // dstSize is the capacity, also for a null buffer, which must count as 0.
    p.dstSize = capacity;
    if (mode != JPEG_MODE_ENCODE) out.PoisonAll();

    JpegEncodeParam call = p;
    const std::uint16_t rc = Call(&call, mode, level);

    if (paramWord != 0 || mode > JPEG_MODE_ENCODE) {
        const std::uint16_t expected = paramWord != 0 ? paramWord : 0x2F00;
        if (rc != expected) Fail("wrong word for a rejected block or mode", rc, call.dstSize);
        if (call.dstSize != p.dstSize) Fail("a rejected call changed dstSize", rc, call.dstSize);
        if (!out.Untouched(0)) Fail("a rejected call wrote the output", rc, call.dstSize);
        return 0;
    }

    if (mode == JPEG_MODE_MEASURE) {
        if (!out.Untouched(0)) Fail("measure touched dstData", rc, call.dstSize);
        if (rc != sourceWord) Fail("measure gave the wrong word", rc, call.dstSize);
        if (call.dstSize != length) Fail("measure gave the wrong dstSize", rc, call.dstSize);
        if (rc != 0) return 0;
        // A measured block encodes into exactly its length.
        Output exact(length);
        JpegEncodeParam e = p;
        e.dstData = exact.data();
        e.dstSize = length;
        const std::uint16_t again = Call(&e, JPEG_MODE_ENCODE);
        if (again != 0 || e.dstSize != length)
            Fail("encode into the measured length failed", again, e.dstSize);
        if (!exact.Untouched(length)) Fail("encode wrote past its capacity", again, e.dstSize);
        return 0;
    }

    // Encode.
    if (!out.Untouched(capacity)) Fail("encode wrote past its capacity", rc, call.dstSize);
    const std::uint32_t room = nullOutput ? 0 : capacity;
    if (sourceWord != 0) {
        // The source runs out somewhere; the output may fill up first.
        if (rc != sourceWord && !IsOutputWord(rc))
            Fail("wrong word for a short source", rc, call.dstSize);
        if (call.dstSize != 0) Fail("a failed encode reported a length", rc, call.dstSize);
        return 0;
    }
    if (room < length) {
        if (!IsOutputWord(rc)) Fail("wrong word for a short output", rc, call.dstSize);
        // Without room for SOI (a null buffer has none) nothing else is tried.
        if (room < 2 && rc != 0x2005) Fail("wrong word without room for SOI", rc, call.dstSize);
        if (call.dstSize != 0) Fail("a failed encode reported a length", rc, call.dstSize);
        return 0;
    }
    if (rc != 0) Fail("encode into enough room failed", rc, call.dstSize);
    if (call.dstSize != length) Fail("encode wrote another length than measured", rc, call.dstSize);
    const std::uint8_t *stream = out.data();
    if (length < 4 || stream[0] != 0xFF || stream[1] != 0xD8 || stream[length - 2] != 0xFF ||
        stream[length - 1] != 0xD9) {
        Fail("the stream is not framed by SOI and EOI", rc, call.dstSize);
    }
    if (capacity != length || level != JPEG_CPU_PLAIN) {
        // The same bytes into exactly the measured length, from the plain
        // kernels.
        Output exact(length);
        JpegEncodeParam e = p;
        e.dstData = exact.data();
        e.dstSize = length;
        const std::uint16_t again = Call(&e, JPEG_MODE_ENCODE);
        if (again != 0 || e.dstSize != length)
            Fail("encode into the measured length failed", again, e.dstSize);
        if (!exact.Untouched(length)) Fail("encode wrote past its capacity", again, e.dstSize);
        if (std::memcmp(exact.data(), stream, length) != 0)
            Fail("the same block gave other bytes", again, length);
    }
    std::uint32_t seed = 2166136261U;
    for (std::size_t i = 0; i < size; ++i)
        seed = (seed ^ data[i]) * 16777619U;
    CheckBands(p, level, stream, length, seed);
    return 0;
}

#ifdef RASTERJPEG_FUZZ_REPLAY
// The target's checks without libFuzzer, for builds that have none (the
// AArch64 cross build, whose tests run under qemu-user): every file named on
// the command line, and kMutations variants of each with a few bytes changed
// at positions and to values from a fixed generator, run at every CPU level
// this machine runs. A fixed sample rather than a guided search; a failed
// check aborts as it does under libFuzzer.
#include <fstream>
#include <iterator>
#include <random>

int main(int argc, char **argv) {
    constexpr int kMutations = 64;
    std::mt19937 rng(20251230);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    unsigned long runs = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        const std::vector<std::uint8_t> seed{std::istreambuf_iterator<char>(file),
                                             std::istreambuf_iterator<char>()};
        if (!file.eof() && file.fail()) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        for (int m = 0; m <= kMutations; ++m) {
            std::vector<std::uint8_t> input = seed;
            // Variant 0 is the seed itself; the others change 1 to 4 bytes,
            // mostly in the parameter bytes at the front.
            const int changes = m == 0 || input.empty() ? 0 : 1 + static_cast<int>(rng() % 4);
            for (int c = 0; c < changes; ++c) {
                const std::size_t span =
                    rng() % 2 == 0 ? std::min<std::size_t>(input.size(), 32) : input.size();
                input[rng() % span] = static_cast<std::uint8_t>(rng());
            }
            for (int l = JPEG_CPU_PLAIN; l <= Jpeg_DetectCpuLevel(); ++l) {
                g_replayLevel = static_cast<JpegCpuLevel>(l);
                LLVMFuzzerTestOneInput(input.data(), input.size());
                ++runs;
            }
        }
    }
    std::printf(
        "%lu runs of %d inputs and %d variants each, at CPU levels 0..%d: no check failed\n", runs,
        argc - 1, kMutations, int{Jpeg_DetectCpuLevel()});
    return 0;
}
#endif
