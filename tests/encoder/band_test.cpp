// The band encoder against the one call: the begin's bytes followed by every
// band's are the one call's bytes on the same image, at every CPU level, for
// bands stored top-down and bottom-up and every way of cutting the image;
// measured bands add up to the measured stream; a band that does not fit is
// refused with the record unchanged; misuse gets its own word; and no band
// ever takes more than Jpeg_BandBound says, nor an image more than
// JPEG_MAX_ENCODED_SIZE.
#include "encoder/band.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/entry_point.h"
#include "rasterjpeg.h"
#include "simd/cpu_features.h"
#include "support/cpu_levels.h"
#include "support/test_images.h"

extern "C" std::uint32_t rasterjpeg_c_max_encoded_size(std::uint32_t width, std::uint32_t height,
                                                       std::uint16_t bitsPerPixel,
                                                       std::uint8_t subsampling);

namespace {

using rjtest::MakeSource;
using rjtest::SourceImage;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t McuHeight(const SourceImage &src, std::uint8_t subsampling) {
    return src.bitsPerPixel != 8 && subsampling == JPEG_SUBSAMPLE_H2V2 ? 16U : 8U;
}

// The one call's stream (or only its length, measured).
Bytes OneCall(const SourceImage &src, std::uint8_t subsampling, std::uint8_t quality,
              JpegCpuLevel level, std::uint32_t *measured) {
    JpegEncodeParam p = rjtest::ParamFor(src, subsampling, quality);
    EXPECT_EQ(Jpeg_EncodeAtLevel(&p, JPEG_MODE_MEASURE, level), 0);
    *measured = p.dstSize;
    Bytes out(p.dstSize + 16U);
    p = rjtest::ParamFor(src, subsampling, quality);
    p.dstData = out.data();
    p.dstSize = static_cast<std::uint32_t>(out.size());
    EXPECT_EQ(Jpeg_EncodeAtLevel(&p, JPEG_MODE_ENCODE, level), 0);
    out.resize(p.dstSize);
    return out;
}

// Rows y0 .. y0 + n - 1 of the image in a buffer of their own, exactly as
// long as they need, so that a read outside the band shows (under the
// sanitizers): top-down with the given stride (at least the row's bytes), or
// bottom-up as a DIB band. Returns the band's top row pointer.
struct Band {
    Bytes bytes;
    const std::uint8_t *top = nullptr;
    std::int32_t stride = 0;
};
Band CutBand(const SourceImage &src, std::uint32_t y0, std::uint32_t n, bool topDown,
             std::uint32_t pad) {
    Band band;
    const std::uint32_t rowBytes = src.width * (src.bitsPerPixel / 8U);
    const std::uint32_t pitch = src.stride + pad;
    band.bytes.assign(std::size_t{n - 1} * pitch + rowBytes, 0xEE);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t *from =
            src.bytes.data() + std::size_t{src.height - 1 - (y0 + i)} * src.stride;
        const std::size_t at = std::size_t{topDown ? i : n - 1 - i} * pitch;
        std::memcpy(band.bytes.data() + at, from, rowBytes);
    }
    band.top = band.bytes.data() + (topDown ? 0 : std::size_t{n - 1} * pitch);
    band.stride = topDown ? static_cast<std::int32_t>(pitch) : -static_cast<std::int32_t>(pitch);
    return band;
}

// Band heights: a multiple of the MCU height each, the last one whatever is
// left. kinds: 0 one MCU row each, 1 the whole image at once, 2 random.
std::vector<std::uint32_t> Split(std::uint32_t height, std::uint32_t mh, int kind,
                                 std::mt19937 *rng) {
    std::vector<std::uint32_t> bands;
    std::uint32_t done = 0;
    while (done < height) {
        std::uint32_t n = height - done;
        if (kind == 0) n = mh;
        if (kind == 2) n = mh * std::uniform_int_distribution<std::uint32_t>(1, 4)(*rng);
        if (n >= height - done) n = height - done;
        bands.push_back(n);
        done += n;
    }
    return bands;
}

struct Case {
    std::uint32_t width, height;
    std::uint16_t bitsPerPixel;
    std::uint8_t colorOrder, subsampling, quality;
    int split;  // as Split's kind
};

std::string Describe(const Case &c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
           std::to_string(c.bitsPerPixel) + "bpp order " + std::to_string(c.colorOrder) + " sub " +
           std::to_string(c.subsampling) + " q" + std::to_string(c.quality) + " split " +
           std::to_string(c.split);
}

// Every pixel format and colour order, every subsampling, qualities from 1 to
// 100, sizes of 1, odd, just past multiples of 8 and 16, a page's width and a
// tall strip; each cut one MCU row at a time, in one band and at random.
constexpr Case kCases[] = {
    {1, 1, 8, 0, 0, 75, 1},      {1, 1, 24, 0, 0, 75, 1},     {1, 17, 32, 1, 0, 1, 0},
    {17, 1, 16, 0, 1, 100, 1},   {9, 33, 8, 0, 2, 50, 0},     {33, 17, 16, 1, 0, 90, 2},
    {31, 40, 24, 1, 1, 3, 2},    {40, 31, 32, 0, 2, 99, 2},   {17, 49, 24, 0, 0, 75, 0},
    {16, 16, 24, 1, 0, 100, 1},  {65, 25, 16, 0, 2, 20, 2},   {23, 47, 32, 1, 1, 60, 0},
    {48, 65, 8, 0, 0, 85, 2},    {1200, 19, 24, 1, 0, 95, 2}, {7, 129, 24, 0, 2, 40, 2},
    {4960, 18, 32, 0, 1, 75, 2}, {3, 1000, 16, 1, 0, 50, 2},
};

TEST(BandEncoder, BandsGiveTheOneCallsBytesAtEveryLevel) {
    std::mt19937 rng(1234);
    for (const Case &c : kCases) {
        const SourceImage src = MakeSource(c.width, c.height, c.bitsPerPixel, c.colorOrder,
                                           rjtest::NoisyPicture(c.width * 7 + c.height));
        const std::uint32_t mh = McuHeight(src, c.subsampling);
        const std::vector<std::uint32_t> bands = Split(c.height, mh, c.split, &rng);
        for (const JpegCpuLevel level : rjtest::HostCpuLevels()) {
            SCOPED_TRACE(Describe(c) + " level " + rjtest::CpuLevelName(level));
            std::uint32_t measured = 0;
            const Bytes whole = OneCall(src, c.subsampling, c.quality, level, &measured);
            for (const bool topDown : {true, false}) {
                SCOPED_TRACE(topDown ? "top-down bands" : "bottom-up bands");
                JpegBandEncoder enc;
                JpegBandEncoder counter;
                JpegEncodeParam p = rjtest::ParamFor(src, c.subsampling, c.quality);
                p.srcData = nullptr;  // not read
                p.srcSize = 0;
                Bytes out(whole.size() + 64U);
                p.dstData = out.data();
                p.dstSize = static_cast<std::uint32_t>(out.size());
                ASSERT_EQ(Jpeg_BandBeginAtLevel(&enc, &p, JPEG_MODE_ENCODE, level), 0);
                std::uint32_t length = p.dstSize;
                p.dstData = nullptr;
                ASSERT_EQ(Jpeg_BandBeginAtLevel(&counter, &p, JPEG_MODE_MEASURE, level), 0);
                ASSERT_EQ(p.dstSize, length);
                std::uint32_t counted = p.dstSize;
                std::uint32_t y = 0;
                for (const std::uint32_t n : bands) {
                    const Band band = CutBand(src, y, n, topDown, topDown ? 12U : 0U);
                    std::uint32_t size = static_cast<std::uint32_t>(out.size()) - length;
                    ASSERT_EQ(
                        Jpeg_BandWrite(&enc, band.top, band.stride, n, out.data() + length, &size),
                        0)
                        << "band at row " << y;
                    std::uint32_t count = 0;
                    ASSERT_EQ(Jpeg_BandWrite(&counter, band.top, band.stride, n, nullptr, &count),
                              0);
                    EXPECT_EQ(count, size) << "measured band at row " << y;
                    length += size;
                    counted += count;
                    y += n;
                }
                out.resize(length);
                EXPECT_EQ(counted, measured);
                EXPECT_TRUE(out == whole) << "band bytes differ from the one call's";
            }
        }
    }
}

// A band given less room than its bytes take is refused with the overrun
// word, and the record is left as it was: the same band written again with
// enough room continues the stream as if the short call had never happened.
TEST(BandEncoder, ABandThatDoesNotFitChangesNothing) {
    for (const std::uint16_t bpp : {8, 24}) {
        const SourceImage src = MakeSource(45, 40, bpp, JPEG_COLOR_BGR, rjtest::NoisyPicture(5));
        std::uint32_t measured = 0;
        const Bytes whole = OneCall(src, JPEG_SUBSAMPLE_H2V1, 88, Jpeg_HostCpuLevel(), &measured);
        JpegBandEncoder enc;
        JpegEncodeParam p = rjtest::ParamFor(src, JPEG_SUBSAMPLE_H2V1, 88);
        Bytes out(whole.size());
        p.dstData = out.data();
        p.dstSize = static_cast<std::uint32_t>(out.size());
        ASSERT_EQ(Jpeg_BandBegin(&enc, &p, JPEG_MODE_ENCODE), 0);
        std::uint32_t length = p.dstSize;
        std::uint32_t y = 0;
        for (const std::uint32_t n : {8U, 16U, 16U}) {
            const Band band = CutBand(src, y, n, true, 0);
            // Its length, from a copy of the record (records may be copied).
            JpegBandEncoder probe = enc;
            Bytes scratch(Jpeg_BandBound(&probe, n));
            std::uint32_t need = static_cast<std::uint32_t>(scratch.size());
            ASSERT_EQ(Jpeg_BandWrite(&probe, band.top, band.stride, n, scratch.data(), &need), 0);
            for (const std::uint32_t room : {0U, need / 2, need - 1}) {
                SCOPED_TRACE(std::to_string(bpp) + " bpp band at " + std::to_string(y) + " room " +
                             std::to_string(room) + " of " + std::to_string(need));
                const JpegBandEncoder before = enc;
                std::uint32_t size = room;
                EXPECT_EQ(
                    Jpeg_BandWrite(&enc, band.top, band.stride, n, out.data() + length, &size),
                    JPEG_ERR_BASE | JPEG_ERR_BAND | JPEG_ERR_OVERRUN);
                EXPECT_EQ(size, 0U);
                EXPECT_EQ(std::memcmp(&before, &enc, sizeof enc), 0) << "the record changed";
            }
            std::uint32_t size = need;
            ASSERT_EQ(Jpeg_BandWrite(&enc, band.top, band.stride, n, out.data() + length, &size),
                      0);
            EXPECT_EQ(size, need);
            length += size;
            y += n;
        }
        out.resize(length);
        EXPECT_TRUE(out == whole);
    }
}

// Each misuse has its word, and a refused write changes nothing: the
// stream then goes on to the one call's bytes.
TEST(BandEncoder, MisuseIsRefusedWithItsOwnWord) {
    const SourceImage src = MakeSource(20, 40, 24, JPEG_COLOR_RGB, rjtest::SmoothPicture(20, 40));
    std::uint32_t measured = 0;
    const Bytes whole = OneCall(src, JPEG_SUBSAMPLE_H2V2, 75, Jpeg_HostCpuLevel(), &measured);
    const Band all = CutBand(src, 0, 40, false, 0);
    const std::uint32_t pitch = static_cast<std::uint32_t>(-all.stride);
    const std::uint8_t *rows = all.top;
    Bytes out(whole.size() + 4096);
    std::uint32_t size = 4096;
    const std::uint16_t band = JPEG_ERR_BASE | JPEG_ERR_BAND;

    JpegBandEncoder enc;
    std::memset(&enc, 0, sizeof enc);
    EXPECT_EQ(Jpeg_BandWrite(&enc, rows, all.stride, 16, out.data(), &size), band | JPEG_ERR_ORDER)
        << "never begun";
    EXPECT_EQ(Jpeg_BandBound(&enc, 16), 0U);
    JpegEncodeParam p = rjtest::ParamFor(src, JPEG_SUBSAMPLE_H2V2, 75);
    p.dstData = out.data();
    p.dstSize = 10;  // the headers do not fit: the record stays unusable
    EXPECT_EQ(Jpeg_BandBegin(&enc, &p, JPEG_MODE_ENCODE),
              JPEG_ERR_BASE | JPEG_ERR_APP0 | JPEG_ERR_OVERRUN);
    size = 4096;
    EXPECT_EQ(Jpeg_BandWrite(&enc, rows, all.stride, 16, out.data(), &size), band | JPEG_ERR_ORDER)
        << "after a failed begin";
    p.quality = 0;
    EXPECT_EQ(Jpeg_BandBegin(&enc, &p, JPEG_MODE_ENCODE), JPEG_ERR_BASE | JPEG_ERR_PARAM);
    p.quality = 75;
    EXPECT_EQ(Jpeg_BandBegin(&enc, &p, 2), JPEG_ERR_BASE | JPEG_ERR_PARAM);
    EXPECT_EQ(Jpeg_BandBegin(&enc, nullptr, JPEG_MODE_ENCODE), JPEG_ERR_BASE | JPEG_ERR_PARAM);
    EXPECT_EQ(Jpeg_BandBegin(nullptr, &p, JPEG_MODE_ENCODE), band | JPEG_ERR_NULL);

    p.dstSize = static_cast<std::uint32_t>(out.size());
    ASSERT_EQ(Jpeg_BandBegin(&enc, &p, JPEG_MODE_ENCODE), 0);
    std::uint32_t length = p.dstSize;
    const JpegBandEncoder begun = enc;
    struct Refusal {
        const char *what;
        JpegBandEncoder *enc;
        const std::uint8_t *rows;
        std::uint32_t rowCount;
        bool nullSize;
        std::uint16_t word;
    };
    const Refusal refusals[] = {
        {"NULL encoder", nullptr, rows, 16, false, band | JPEG_ERR_NULL},
        {"NULL rows", &enc, nullptr, 16, false, band | JPEG_ERR_NULL},
        {"NULL dstSize", &enc, rows, 16, true, band | JPEG_ERR_NULL},
        {"more rows than the image", &enc, rows, 41, false, band | JPEG_ERR_ROWS},
        {"not a multiple of 16 before the last band", &enc, rows, 8, false, band | JPEG_ERR_ALIGN},
        {"not a multiple of 16 before the last band", &enc, rows, 39, false, band | JPEG_ERR_ALIGN},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        size = 4096;
        EXPECT_EQ(Jpeg_BandWrite(r.enc, r.rows, all.stride, r.rowCount, out.data() + length,
                                 r.nullSize ? nullptr : &size),
                  r.word);
        EXPECT_EQ(std::memcmp(&begun, &enc, sizeof enc), 0);
    }
    EXPECT_EQ(Jpeg_BandBound(&enc, 41), 0U);
    EXPECT_EQ(Jpeg_BandBound(&enc, 8), 0U);
    EXPECT_EQ(Jpeg_BandBound(nullptr, 16), 0U);
    // A stride that puts the rows of one MCU row 4 GiB apart cannot be read
    // through 32-bit offsets (its rows are never touched).
    size = 4096;
    EXPECT_EQ(Jpeg_BandWrite(&enc, rows, INT32_MIN, 16, out.data() + length, &size),
              band | JPEG_ERR_STRIDE);

    // 16 rows, then the last 24: a band that ends the image may be any height.
    size = static_cast<std::uint32_t>(out.size()) - length;
    ASSERT_EQ(Jpeg_BandWrite(&enc, rows, all.stride, 16, out.data() + length, &size), 0);
    length += size;
    size = static_cast<std::uint32_t>(out.size()) - length;
    ASSERT_EQ(Jpeg_BandWrite(&enc, rows - 16 * pitch, all.stride, 24, out.data() + length, &size),
              0);
    length += size;
    out.resize(length);
    EXPECT_TRUE(out == whole);
    size = 4096;
    EXPECT_EQ(Jpeg_BandWrite(&enc, rows, all.stride, 0, out.data(), &size), band | JPEG_ERR_ORDER)
        << "after the last row";
    EXPECT_EQ(Jpeg_BandBound(&enc, 0), 0U);
}

// Content that makes the coder spend the most: noise at quality 100, pixels
// alternating between the extremes (a checkerboard of black and white, and
// one of complementary colours), in every format and subsampling. No band
// takes more than its bound, no image more than JPEG_MAX_ENCODED_SIZE, and
// the header constants are the segments the begin writes.
TEST(BandEncoder, NoBandExceedsItsBound) {
    const rjtest::Picture pictures[] = {
        rjtest::NoisyPicture(99),
        [](std::uint32_t x, std::uint32_t y) {
            const std::uint8_t v = ((x + y) & 1U) != 0 ? 255 : 0;
            return rjtest::Rgb{v, v, v};
        },
        [](std::uint32_t x, std::uint32_t y) {
            return ((x ^ y) & 1U) != 0 ? rjtest::Rgb{255, 0, 255} : rjtest::Rgb{0, 255, 0};
        },
    };
    for (const rjtest::Picture &picture : pictures) {
        for (const std::uint16_t bpp : {8, 16, 24, 32}) {
            for (const std::uint8_t sub : {0, 1, 2}) {
                if (bpp == 8 && sub != 0) continue;
                SCOPED_TRACE(std::to_string(bpp) + " bpp sub " + std::to_string(sub));
                const SourceImage src = MakeSource(70, 37, bpp, JPEG_COLOR_RGB, picture);
                JpegEncodeParam p = rjtest::ParamFor(src, sub, 100);
                ASSERT_EQ(Jpeg_EncodeStart(&p, JPEG_MODE_MEASURE), 0);
                EXPECT_LE(p.dstSize, JPEG_MAX_ENCODED_SIZE(70, 37, bpp, sub));
                EXPECT_EQ(rasterjpeg_c_max_encoded_size(70, 37, bpp, sub),
                          JPEG_MAX_ENCODED_SIZE(70, 37, bpp, sub));
                JpegBandEncoder enc;
                ASSERT_EQ(Jpeg_BandBegin(&enc, &p, JPEG_MODE_MEASURE), 0);
                EXPECT_EQ(p.dstSize, bpp == 8 ? JPEG_HEADER_BYTES_GREY : JPEG_HEADER_BYTES_COLOUR);
                const std::uint32_t mh = McuHeight(src, sub);
                std::uint32_t y = 0;
                for (const std::uint32_t n : {mh, 37 - mh}) {
                    const Band band = CutBand(src, y, n, true, 0);
                    const std::uint32_t bound = Jpeg_BandBound(&enc, n);
                    std::uint32_t size = 0;
                    ASSERT_EQ(Jpeg_BandWrite(&enc, band.top, band.stride, n, nullptr, &size), 0);
                    EXPECT_LE(size, bound) << "band at row " << y;
                    y += n;
                }
            }
        }
    }
}

}  // namespace

namespace {

// The header's bound is the sum of the worst MCUs, the flush and the fixed
// segments, worked out here in 64 bits, and it saturates where that sum
// passes 32 bits instead of wrapping round to a small number.
TEST(BandEncoder, MaxEncodedSizeIsTheSumOfTheWorstMcus) {
    struct Size {
        std::uint32_t width, height;
        std::uint16_t bpp;
        std::uint8_t sub;
    };
    constexpr Size kSizes[] = {{1, 1, 8, 0},        {4960, 7016, 24, 0},  {4960, 7016, 24, 1},
                               {2000, 3000, 32, 2}, {65535, 65535, 8, 0}, {65535, 65535, 24, 2},
                               {4961, 7017, 16, 0}};
    for (const Size &z : kSizes) {
        const bool grey = z.bpp == 8;
        const std::uint64_t mw = grey || z.sub == 2 ? 8 : 16;
        const std::uint64_t mh = !grey && z.sub == 0 ? 16 : 8;
        const std::uint64_t mcus = (z.width + mw - 1) / mw * ((z.height + mh - 1) / mh);
        const std::uint64_t bits =
            grey ? JPEG_WORST_LUMA_BLOCK_BITS
                 : mw / 8 * mh / 8 * JPEG_WORST_LUMA_BLOCK_BITS + 2 * JPEG_WORST_CHROMA_BLOCK_BITS;
        const std::uint64_t bytes = (mcus * bits + JPEG_WORST_FLUSH_BITS) / 8 + 2 +
                                    (grey ? JPEG_HEADER_BYTES_GREY : JPEG_HEADER_BYTES_COLOUR);
        const std::uint64_t expected = bytes > 0xFFFFFFFFU ? 0xFFFFFFFFU : bytes;
        EXPECT_EQ(JPEG_MAX_ENCODED_SIZE(z.width, z.height, z.bpp, z.sub), expected)
            << z.width << "x" << z.height << " " << z.bpp << " bpp sub " << int{z.sub};
    }
}

}  // namespace

namespace {

// Rows 256 MiB apart: one MCU row of a band spans 1.75 GiB and fits the input
// stream's 32-bit offsets, the band's 32 rows (7.75 GiB) do not, so the write
// reads it in pieces of MCU rows. Only the rows' own pages are backed: the
// rest of the range is reserved without access, so a read between rows
// faults. Skipped where the address space cannot be reserved.
TEST(BandEncoder, RowsFarApartAreReadInPiecesThatFitTheOffsets) {
    constexpr std::uint32_t kWidth = 40;
    constexpr std::uint32_t kHeight = 32;
    constexpr std::uint64_t kPitch = std::uint64_t{1} << 28;
    const SourceImage src = MakeSource(kWidth, kHeight, 8, JPEG_COLOR_RGB, rjtest::NoisyPicture(8));
    std::uint32_t measured = 0;
    const Bytes whole = OneCall(src, JPEG_SUBSAMPLE_H2V2, 80, Jpeg_HostCpuLevel(), &measured);
    const std::size_t span = (kHeight - 1) * kPitch + 4096;
    void *range =
        mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) GTEST_SKIP() << "cannot reserve " << (span >> 20) << " MiB";
    auto *base = static_cast<std::uint8_t *>(range);
    for (const bool topDown : {true, false}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        for (std::uint32_t i = 0; i < kHeight; ++i) {
            std::uint8_t *row = base + (topDown ? i : kHeight - 1 - i) * kPitch;
            ASSERT_EQ(mprotect(row, 4096, PROT_READ | PROT_WRITE), 0);
            std::memcpy(row, src.bytes.data() + std::size_t{kHeight - 1 - i} * src.stride, kWidth);
        }
        JpegBandEncoder enc;
        JpegEncodeParam p = rjtest::ParamFor(src, JPEG_SUBSAMPLE_H2V2, 80);
        Bytes out(whole.size());
        p.dstData = out.data();
        p.dstSize = static_cast<std::uint32_t>(out.size());
        ASSERT_EQ(Jpeg_BandBegin(&enc, &p, JPEG_MODE_ENCODE), 0);
        std::uint32_t size = static_cast<std::uint32_t>(out.size()) - p.dstSize;
        const std::uint8_t *top = topDown ? base : base + (kHeight - 1) * kPitch;
        const auto stride = static_cast<std::int32_t>(topDown ? kPitch : 0 - kPitch);
        ASSERT_EQ(Jpeg_BandWrite(&enc, top, stride, kHeight, out.data() + p.dstSize, &size), 0);
        out.resize(p.dstSize + size);
        EXPECT_TRUE(out == whole);
    }
    munmap(range, span);
}

}  // namespace
