// Buffer sizes at the public interface: measuring gives exactly the length
// that encoding writes, every output buffer that is too short fails with the
// code of the step that overflowed and leaves the bytes after it alone, and
// the source needs exactly (height - 1) * stride + width * bytes per pixel.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rasterjpeg.h"
#include "support/libjpeg_oracle.h"
#include "support/test_images.h"

namespace {

using rjtest::ParamFor;
using rjtest::SourceImage;

constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 64;

// An output buffer of some capacity followed by guard bytes that the encoder
// must never touch.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(std::size_t capacity)
        : capacity_(capacity), bytes_(capacity + kGuardBytes, kGuard) {}

    std::uint8_t *data() { return bytes_.data(); }
    std::uint32_t capacity() const { return static_cast<std::uint32_t>(capacity_); }
    const std::uint8_t *begin() const { return bytes_.data(); }
    bool GuardIntact() const {
        return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(capacity_), bytes_.end(),
                           [](std::uint8_t b) { return b == kGuard; });
    }

  private:
    std::size_t capacity_;
    std::vector<std::uint8_t> bytes_;
};

// Bytes that end exactly where an inaccessible page begins: reading or
// writing one byte too far faults. With size 0 the pointer points at the
// inaccessible page itself.
class PageGuardedBytes {
  public:
    explicit PageGuardedBytes(std::size_t size) : size_(size) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t dataPages = (size + page - 1) / page;
        mapLength_ = (dataPages + 1) * page;
        void *base =
            mmap(nullptr, mapLength_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return;
        base_ = static_cast<std::uint8_t *>(base);
        if (mprotect(base_ + dataPages * page, page, PROT_NONE) != 0) return;
        data_ = base_ + dataPages * page - size;
    }
    ~PageGuardedBytes() {
        if (base_ != nullptr) munmap(base_, mapLength_);
    }
    PageGuardedBytes(const PageGuardedBytes &) = delete;
    PageGuardedBytes &operator=(const PageGuardedBytes &) = delete;

    bool ok() const { return data_ != nullptr; }
    std::uint8_t *data() { return data_; }
    std::size_t size() const { return size_; }

  private:
    std::size_t size_;
    std::size_t mapLength_ = 0;
    std::uint8_t *base_ = nullptr;
    std::uint8_t *data_ = nullptr;
};

struct Outcome {
    std::uint16_t rc;
    std::uint32_t dstSize;
};

Outcome Invoke(JpegEncodeParam p, std::uint8_t mode, std::uint8_t *dst, std::uint32_t capacity) {
    p.dstData = dst;
    p.dstSize = capacity;
    const std::uint16_t rc = Jpeg_EncodeStart(&p, mode);
    return {rc, p.dstSize};
}

std::uint32_t Measure(const JpegEncodeParam &p) {
    const Outcome c = Invoke(p, JPEG_MODE_MEASURE, nullptr, 0);
    EXPECT_EQ(c.rc, 0) << "measure failed";
    return c.rc == 0 ? c.dstSize : 0;
}

std::string Hex(std::uint16_t v) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

// ---------------------------------------------------------------- measure

struct SizeCase {
    std::uint16_t bitsPerPixel;
    std::uint8_t colorOrder;
    std::uint8_t subsampling;
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t quality;
    bool noisy;
};

constexpr SizeCase kSizeCases[] = {
    {8, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V2, 1, 1, 75, false},
    {8, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H1V1, 100, 75, 100, true},
    {16, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H2V2, 33, 65, 50, false},
    {16, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H1V1, 17, 9, 1, true},
    {24, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V1, 17, 9, 90, true},
    {24, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H2V2, 100, 75, 100, true},
    {32, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H1V1, 257, 31, 75, false},
    {32, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V1, 1, 1, 10, false},
};

SourceImage SourceFor(const SizeCase &c) {
    return rjtest::MakeSource(c.width, c.height, c.bitsPerPixel, c.colorOrder,
                              c.noisy ? rjtest::NoisyPicture(c.width + c.height)
                                      : rjtest::SmoothPicture(c.width, c.height));
}

TEST(OutputSizeTest, MeasureGivesTheLengthThatEncodeWrites) {
    PageGuardedBytes untouchable(0);
    ASSERT_TRUE(untouchable.ok());
    for (const SizeCase &c : kSizeCases) {
        SCOPED_TRACE(std::to_string(c.bitsPerPixel) + "bpp " + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + " q" + std::to_string(c.quality));
        const SourceImage src = SourceFor(c);
        const JpegEncodeParam p = ParamFor(src, c.subsampling, c.quality);

        // Measure neither reads nor writes the output buffer and ignores the
        // capacity given: the buffer here faults on any access.
        const Outcome measured = Invoke(p, JPEG_MODE_MEASURE, untouchable.data(), 1);
        ASSERT_EQ(measured.rc, 0);
        const std::uint32_t n = measured.dstSize;

        GuardedBuffer exact(n);
        const Outcome encoded = Invoke(p, JPEG_MODE_ENCODE, exact.data(), exact.capacity());
        ASSERT_EQ(encoded.rc, 0);
        EXPECT_EQ(encoded.dstSize, n);
        EXPECT_TRUE(exact.GuardIntact());
        EXPECT_EQ(exact.begin()[n - 2], 0xFF);
        EXPECT_EQ(exact.begin()[n - 1], 0xD9);

        // Room to spare changes nothing.
        GuardedBuffer roomy(n + 1000);
        const Outcome spare = Invoke(p, JPEG_MODE_ENCODE, roomy.data(), roomy.capacity());
        ASSERT_EQ(spare.rc, 0);
        EXPECT_EQ(spare.dstSize, n);
        EXPECT_TRUE(std::equal(exact.begin(), exact.begin() + n, roomy.begin()));

        // One byte short: only the second byte of EOI is missing. What was
        // written is the stream up to there.
        GuardedBuffer shortOne(n - 1);
        const Outcome failed = Invoke(p, JPEG_MODE_ENCODE, shortOne.data(), shortOne.capacity());
        EXPECT_EQ(Hex(failed.rc), Hex(0x2005));
        EXPECT_EQ(failed.dstSize, 0u);
        EXPECT_TRUE(shortOne.GuardIntact());
        EXPECT_TRUE(std::equal(exact.begin(), exact.begin() + (n - 1), shortOne.begin()));
    }
}

// ---------------------------------------------------------------- short output

// Where the header segments end: SOI, APP0, DHT, DQT, SOF0, SOS.
constexpr std::uint32_t kGreySegmentEnds[] = {2, 20, 232, 301, 314, 324};
constexpr std::uint32_t kColourSegmentEnds[] = {2, 20, 440, 574, 593, 607};
constexpr std::uint16_t kSegmentCodes[] = {0x2005, 0x2095, 0x2045, 0x2055, 0x2075, 0x2085};

std::uint16_t HeaderFailure(std::uint32_t capacity, bool grey) {
    const std::uint32_t *ends = grey ? kGreySegmentEnds : kColourSegmentEnds;
    for (int i = 0; i < 6; ++i) {
        if (capacity < ends[i]) return kSegmentCodes[i];
    }
    return 0;
}

// Flat mid-grey images code every block as DC difference 0 and EOB, so their
// scan data can be worked out by hand from the standard tables: '00' '1010'
// (6 bits) per luminance block, '00' '00' (4 bits) per chrominance block,
// padded with 1-bits. That fixes which bytes the blocks complete and which
// one the final flush writes.
struct FlatCase {
    const char *name;
    std::vector<std::uint8_t> scanData;
    std::uint32_t flushedBytes;  // trailing bytes of scanData written by the flush
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t bitsPerPixel;
    std::uint8_t subsampling;
};

const FlatCase kFlatCases[] = {
    // 6 bits: the only byte is the flush's.
    {"grey one block", {0x2B}, 1, 8, 8, 8, JPEG_SUBSAMPLE_H2V2},
    // 12 bits: the second block completes a byte, the flush writes the rest.
    {"grey two blocks", {0x28, 0xAF}, 1, 16, 8, 8, JPEG_SUBSAMPLE_H2V2},
    // 24 bits: the last block ends on a byte boundary, the flush writes none.
    {"grey four blocks", {0x28, 0xA2, 0x8A}, 0, 32, 8, 8, JPEG_SUBSAMPLE_H2V2},
    // Y 6 + Cb 4 + Cr 4 bits: Cb completes the first byte.
    {"colour 4:4:4", {0x28, 0x03}, 1, 8, 8, 24, JPEG_SUBSAMPLE_H1V1},
    // Y 12 + Cb 4 bits complete two bytes; Cr's 4 bits go out with the flush.
    {"colour 4:2:2", {0x28, 0xA0, 0x0F}, 1, 16, 8, 16, JPEG_SUBSAMPLE_H2V1},
    // Y 24 + Cb 4 + Cr 4 bits: whole bytes, nothing left to flush.
    {"colour 4:2:0", {0x28, 0xA2, 0x8A, 0x00}, 0, 16, 16, 32, JPEG_SUBSAMPLE_H2V2},
};

TEST(OutputSizeTest, EveryShortBufferFailsWithTheStepThatOverflowed) {
    for (const FlatCase &c : kFlatCases) {
        SCOPED_TRACE(c.name);
        const bool grey = c.bitsPerPixel == 8;
        const SourceImage src =
            rjtest::MakeSource(c.width, c.height, c.bitsPerPixel, JPEG_COLOR_RGB,
                               rjtest::FlatPicture({128, 128, 128}));
        const JpegEncodeParam p = ParamFor(src, c.subsampling, 75);
        const std::uint32_t n = Measure(p);
        ASSERT_GT(n, 0u);
        GuardedBuffer full(n);
        ASSERT_EQ(Invoke(p, JPEG_MODE_ENCODE, full.data(), full.capacity()).rc, 0);
        const std::vector<std::uint8_t> stream(full.begin(), full.begin() + n);
        ASSERT_EQ(rjtest::EntropyCodedData(stream), c.scanData);

        const std::uint32_t header = grey ? kGreySegmentEnds[5] : kColourSegmentEnds[5];
        const auto dataBytes = static_cast<std::uint32_t>(c.scanData.size());
        const std::uint32_t blocksEnd = header + dataBytes - c.flushedBytes;
        ASSERT_EQ(n, header + dataBytes + 2);
        for (std::uint32_t capacity = 0; capacity < n; ++capacity) {
            std::uint16_t expected = HeaderFailure(capacity, grey);
            if (expected == 0) {
                if (capacity < blocksEnd) {
                    expected = 0x2080;  // a block's bytes did not fit
                } else if (capacity < header + dataBytes) {
                    expected = 0x2085;  // the final flushed byte did not fit
                } else {
                    expected = 0x2005;  // EOI did not fit
                }
            }
            GuardedBuffer out(capacity);
            const Outcome call = Invoke(p, JPEG_MODE_ENCODE, out.data(), out.capacity());
            ASSERT_EQ(Hex(call.rc), Hex(expected)) << "capacity " << capacity;
            EXPECT_EQ(call.dstSize, 0u) << "capacity " << capacity;
            EXPECT_TRUE(out.GuardIntact()) << "capacity " << capacity;
        }
    }
}

// With real image data the blocks write hundreds of bytes; a buffer that ends
// anywhere inside them fails in the scan without a cause code, and only the
// last one or two bytes before EOI can belong to the flush.
TEST(OutputSizeTest, BufferEndingInsideNoisyScanDataFailsInTheScan) {
    for (const std::uint16_t bpp : {8, 24}) {
        SCOPED_TRACE(std::to_string(bpp) + "bpp");
        const SourceImage src =
            rjtest::MakeSource(24, 16, bpp, JPEG_COLOR_BGR, rjtest::NoisyPicture(99));
        const JpegEncodeParam p = ParamFor(src, JPEG_SUBSAMPLE_H2V2, 95);
        const std::uint32_t n = Measure(p);
        const std::uint32_t header = bpp == 8 ? kGreySegmentEnds[5] : kColourSegmentEnds[5];
        ASSERT_GT(n, header + 200);

        bool flushFailureSeen = false;
        for (std::uint32_t capacity = header - 1; capacity < n; ++capacity) {
            GuardedBuffer out(capacity);
            const Outcome call = Invoke(p, JPEG_MODE_ENCODE, out.data(), out.capacity());
            EXPECT_EQ(call.dstSize, 0u) << "capacity " << capacity;
            EXPECT_TRUE(out.GuardIntact()) << "capacity " << capacity;
            if (capacity < header) {
                EXPECT_EQ(Hex(call.rc), Hex(0x2085)) << "SOS cut short";
            } else if (capacity + 4 < n) {
                ASSERT_EQ(Hex(call.rc), Hex(0x2080)) << "capacity " << capacity;
            } else if (capacity + 2 < n) {
                // Block or flush, depending on where the last block's bits end;
                // once the blocks fit, only the flush can fail.
                if (flushFailureSeen) {
                    EXPECT_EQ(Hex(call.rc), Hex(0x2085)) << "capacity " << capacity;
                } else {
                    EXPECT_TRUE(call.rc == 0x2080 || call.rc == 0x2085)
                        << Hex(call.rc) << " at capacity " << capacity;
                }
                flushFailureSeen = call.rc == 0x2085;
            } else {
                EXPECT_EQ(Hex(call.rc), Hex(0x2005)) << "capacity " << capacity;
            }
        }
    }
}

// ---------------------------------------------------------------- short source

struct SourceCase {
    std::uint16_t bitsPerPixel;
    std::uint8_t colorOrder;
    std::uint8_t subsampling;
    std::uint32_t width;
    std::uint32_t height;
};

constexpr SourceCase kSourceCases[] = {
    {8, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V2, 1, 1},
    {8, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V2, 1, 9},
    {8, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H1V1, 9, 3},
    {8, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H2V1, 100, 75},
    {16, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V2, 1, 1},
    {16, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H2V1, 9, 3},
    {24, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H2V2, 17, 17},
    {24, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H1V1, 1, 5},
    {32, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H1V1, 100, 75},
    {32, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H2V2, 13, 2},
};

// Runs one source size in both modes and checks the result of each.
void ExpectSourceSize(const SourceImage &src, const SourceCase &c, const std::uint8_t *data,
                      std::uint32_t srcSize, std::uint16_t expected, const char *what) {
    JpegEncodeParam p = ParamFor(src, c.subsampling, 75);
    p.srcData = data;
    p.srcSize = srcSize;
    for (const std::uint8_t mode : {JPEG_MODE_MEASURE, JPEG_MODE_ENCODE}) {
        GuardedBuffer out(64 * 1024);
        const Outcome call = Invoke(p, mode, out.data(), out.capacity());
        EXPECT_EQ(Hex(call.rc), Hex(expected))
            << what << ", srcSize " << srcSize << ", mode " << static_cast<int>(mode);
        if (expected != 0) {
            EXPECT_EQ(call.dstSize, 0u) << what;
        }
    }
}

TEST(SourceSizeTest, SourceNeedsExactlyTheBytesOfItsRows) {
    for (const SourceCase &c : kSourceCases) {
        SCOPED_TRACE(std::to_string(c.bitsPerPixel) + "bpp " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const bool grey = c.bitsPerPixel == 8;
        const SourceImage src = rjtest::MakeSource(c.width, c.height, c.bitsPerPixel, c.colorOrder,
                                                   rjtest::NoisyPicture(5));
        const std::uint32_t minimum = rjtest::MinimumSourceSize(c.width, c.height, c.bitsPerPixel);
        ASSERT_EQ(src.bytes.size(), minimum);
        const std::uint32_t topRow = (c.height - 1) * src.stride;  // where the top row starts

        // Exactly enough, with a fault waiting one byte past the end.
        PageGuardedBytes exact(minimum);
        ASSERT_TRUE(exact.ok());
        std::memcpy(exact.data(), src.bytes.data(), minimum);
        ExpectSourceSize(src, c, exact.data(), minimum, 0, "exact size");

        // One byte short: the top-right pixel is cut. A colour row is checked
        // as a whole; a grey row fails at its first missing byte, unless that
        // byte is where the last MCU's part of the row starts.
        const std::uint16_t oneShort = (grey && (c.width - 1) % 8 == 0) ? 0x2080 : 0x2085;
        ExpectSourceSize(src, c, src.bytes.data(), minimum - 1, oneShort, "one byte short");

        // The top row starts exactly at the end of the buffer.
        ExpectSourceSize(src, c, src.bytes.data(), topRow, grey ? 0x2080 : 0x2085,
                         "top row missing");
        ExpectSourceSize(src, c, nullptr, 0, grey ? 0x2080 : 0x2085, "no source");

        if (grey && c.width > 8) {
            // The first MCU's part of the top row fits; the second MCU's
            // part starts at the end of the buffer.
            ExpectSourceSize(src, c, src.bytes.data(), topRow + 8, 0x2080, "second MCU's row");
            // The first MCU's part of the top row starts inside and runs out.
            ExpectSourceSize(src, c, src.bytes.data(), topRow + 4, 0x2085, "first MCU's row");
        }
    }
}

}  // namespace
