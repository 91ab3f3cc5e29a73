// Source and output buffers that end right before an inaccessible page:
// the encoder must never read past srcSize nor write past dstSize, whatever
// the pixel format, subsampling, image size or shortage. A stray access
// faults and kills the test, so this holds in the optimised build that
// ships, where no sanitizer watches. Every kernel level the CPU supports is
// run, so the plain and the vector readers and coders are all covered.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "encoder/entry_point.h"
#include "rasterjpeg.h"
#include "simd/cpu_features.h"
#include "support/guarded_buffer.h"
#include "support/test_images.h"

namespace {

using rjtest::PageGuardedBuffer;
using rjtest::SourceImage;

std::string Hex(std::uint16_t v) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

struct Format {
    std::uint16_t bitsPerPixel;
    std::uint8_t colorOrder;
};

constexpr Format kFormats[] = {
    {8, JPEG_COLOR_RGB},  {16, JPEG_COLOR_RGB}, {16, JPEG_COLOR_BGR}, {24, JPEG_COLOR_RGB},
    {24, JPEG_COLOR_BGR}, {32, JPEG_COLOR_RGB}, {32, JPEG_COLOR_BGR},
};

constexpr std::uint8_t kSubsamplings[] = {JPEG_SUBSAMPLE_H2V2, JPEG_SUBSAMPLE_H2V1,
                                          JPEG_SUBSAMPLE_H1V1};

struct Size {
    std::uint32_t width;
    std::uint32_t height;
};

// Single pixels, one short of and one past an MCU side, whole MCUs, and
// lines one pixel thin.
constexpr Size kSizes[] = {{1, 1},   {2, 3},   {7, 9},  {8, 8},  {9, 7},   {15, 16},
                           {16, 15}, {17, 17}, {31, 1}, {1, 31}, {33, 18}, {16, 16}};

// The largest sizes, as single lines: every MCU of the grid at its edge.
constexpr Size kLargeSizes[] = {{65535, 1}, {1, 65535}};

// The words a call can give when only the output is too short.
bool IsOutputFailure(std::uint16_t rc) {
    switch (rc) {
        case 0x2005:
        case 0x2095:
        case 0x2045:
        case 0x2055:
        case 0x2075:
        case 0x2085:
        case 0x2080:
            return true;
        default:
            return false;
    }
}

// What a source of srcSize bytes gives: the readers walk the MCUs row by row
// from the top-left and, inside each, the image rows from the top; the first
// row whose pixels pass srcSize decides. A colour row is tested as a whole
// (overrun, 0x2085); a grey row that starts at or past the end fails without
// a cause (0x2080), one that starts inside and runs out with one (0x2085).
std::uint16_t SourceWord(const SourceImage &src, std::uint8_t subsampling, std::uint64_t srcSize) {
    const bool grey = src.bitsPerPixel == 8;
    const std::uint64_t p = src.bitsPerPixel / 8;
    const std::uint32_t mw = !grey && subsampling != JPEG_SUBSAMPLE_H1V1 ? 16 : 8;
    const std::uint32_t mh = !grey && subsampling == JPEG_SUBSAMPLE_H2V2 ? 16 : 8;
    for (std::uint32_t y0 = 0; y0 < src.height; y0 += mh) {
        for (std::uint32_t x0 = 0; x0 < src.width; x0 += mw) {
            const std::uint64_t n = std::min(mw, src.width - x0);
            for (std::uint32_t y = y0; y < std::min(y0 + mh, src.height); ++y) {
                const std::uint64_t start = std::uint64_t{src.height - 1 - y} * src.stride + x0 * p;
                if (grey && start >= srcSize) return 0x2080;
                if (start + n * p > srcSize) return 0x2085;
            }
        }
    }
    return 0;
}

struct Outcome {
    std::uint16_t rc;
    std::uint32_t dstSize;
};

Outcome Call(JpegCpuLevel level, JpegEncodeParam p, std::uint8_t mode, const std::uint8_t *src,
             std::uint32_t srcSize, std::uint8_t *dst, std::uint32_t dstSize) {
    p.srcData = src;
    p.srcSize = srcSize;
    p.dstData = dst;
    p.dstSize = dstSize;
    const std::uint16_t rc = Jpeg_EncodeAtLevel(&p, mode, level);
    return {rc, p.dstSize};
}

// Every kernel level this CPU can run, from the plain one up: each has its
// own readers, transforms and coder, and each must stay inside the buffers.
std::vector<JpegCpuLevel> Levels() {
    std::vector<JpegCpuLevel> levels;
    for (int l = JPEG_CPU_PLAIN; l <= Jpeg_DetectCpuLevel(); ++l) {
        levels.push_back(static_cast<JpegCpuLevel>(l));
    }
    return levels;
}

// One format, subsampling and size, at every level: exact buffers work and
// give the same stream as ordinary memory; short outputs and short sources
// fail with the right kind of word, all without touching the page after
// either buffer.
void CheckAgainstGuardPages(const Format &f, std::uint8_t subsampling, const Size &size,
                            std::uint8_t quality, bool thorough) {
    const SourceImage src = rjtest::MakeSource(
        size.width, size.height, f.bitsPerPixel, f.colorOrder,
        (size.width + size.height) % 2 != 0 ? rjtest::NoisyPicture(size.width * 31 + size.height)
                                            : rjtest::SmoothPicture(size.width, size.height));
    const auto minimum = static_cast<std::uint32_t>(src.bytes.size());
    JpegEncodeParam p{};
    p.width = src.width;
    p.height = src.height;
    p.bitsPerPixel = src.bitsPerPixel;
    p.colorOrder = src.colorOrder;
    p.quality = quality;
    p.subsampling = subsampling;

    // The stream from ordinary memory with the plain kernels, as the
    // reference for every level.
    std::vector<std::uint8_t> roomy(minimum * 2U + 4096U);
    const Outcome reference = Call(JPEG_CPU_PLAIN, p, JPEG_MODE_ENCODE, src.bytes.data(), minimum,
                                   roomy.data(), static_cast<std::uint32_t>(roomy.size()));
    ASSERT_EQ(Hex(reference.rc), Hex(0));
    const std::uint32_t n = reference.dstSize;

    const PageGuardedBuffer source(src.bytes);
    for (const JpegCpuLevel level : Levels()) {
        SCOPED_TRACE("CPU level " + std::to_string(level));
        // Measure reads neither dstData nor dstSize: give it the guard page.
        const PageGuardedBuffer nothing(0);
        const Outcome measured =
            Call(level, p, JPEG_MODE_MEASURE, source.data(), minimum, nothing.data(), 0xFFFFFFFFU);
        ASSERT_EQ(Hex(measured.rc), Hex(0));
        ASSERT_EQ(measured.dstSize, n);

        {
            const PageGuardedBuffer out(n);
            const Outcome exact =
                Call(level, p, JPEG_MODE_ENCODE, source.data(), minimum, out.data(), n);
            ASSERT_EQ(Hex(exact.rc), Hex(0));
            ASSERT_EQ(exact.dstSize, n);
            ASSERT_TRUE(std::equal(roomy.begin(), roomy.begin() + n, out.data()));
        }

        // Short outputs: inside each header segment, at its last byte, inside the
        // scan, at the flush and at EOI.
        std::vector<std::uint32_t> capacities = {0, n / 2, n - 1};
        if (thorough) {
            const std::uint32_t more[] = {1,   2,   3,   19,  20,    231,   232,  300, 301,
                                          313, 314, 323, 324, 439,   440,   573,  574, 592,
                                          593, 606, 607, 608, n - 4, n - 3, n - 2};
            capacities.insert(capacities.end(), std::begin(more), std::end(more));
        }
        for (const std::uint32_t capacity : capacities) {
            if (capacity >= n) continue;
            const PageGuardedBuffer out(capacity);
            const Outcome call =
                Call(level, p, JPEG_MODE_ENCODE, source.data(), minimum, out.data(), capacity);
            EXPECT_TRUE(IsOutputFailure(call.rc)) << Hex(call.rc) << " at capacity " << capacity;
            EXPECT_EQ(call.dstSize, 0U) << "capacity " << capacity;
        }
        // A null output counts as no room, whatever dstSize claims.
        const Outcome nullOut =
            Call(level, p, JPEG_MODE_ENCODE, source.data(), minimum, nullptr, n);
        EXPECT_EQ(Hex(nullOut.rc), Hex(0x2005));
        EXPECT_EQ(nullOut.dstSize, 0U);

        // Short sources, each copied to the end of its own guarded buffer:
        // one byte short, the top row (stored last) missing or barely started,
        // half, a single byte and nothing at all.
        const std::uint32_t topRow = (src.height - 1) * src.stride;
        std::vector<std::uint32_t> sizes = {minimum - 1, topRow};
        if (thorough) {
            const std::uint32_t more[] = {topRow + 1, minimum / 2, 1, 0, topRow + 8, topRow + 4};
            sizes.insert(sizes.end(), std::begin(more), std::end(more));
        }
        const PageGuardedBuffer out(n);
        for (const std::uint32_t srcSize : sizes) {
            if (srcSize >= minimum) continue;
            const PageGuardedBuffer shortSource({src.bytes.data(), srcSize});
            const std::uint16_t expected = SourceWord(src, subsampling, srcSize);
            ASSERT_NE(expected, 0) << "srcSize " << srcSize << " is not short";
            for (const std::uint8_t mode : {JPEG_MODE_MEASURE, JPEG_MODE_ENCODE}) {
                const Outcome call =
                    Call(level, p, mode, shortSource.data(), srcSize, out.data(), n);
                EXPECT_EQ(Hex(call.rc), Hex(expected))
                    << "srcSize " << srcSize << " of " << minimum << ", mode " << int{mode};
                EXPECT_EQ(call.dstSize, 0U) << "srcSize " << srcSize;
            }
        }
        // A null source counts as no bytes, whatever srcSize claims.
        const Outcome nullSrc = Call(level, p, JPEG_MODE_MEASURE, nullptr, minimum, nullptr, 0);
        EXPECT_EQ(Hex(nullSrc.rc), Hex(SourceWord(src, subsampling, 0)));
        EXPECT_EQ(nullSrc.dstSize, 0U);
    }
}

std::string Describe(const Format &f, std::uint8_t subsampling, const Size &size) {
    return std::to_string(f.bitsPerPixel) + (f.colorOrder == JPEG_COLOR_BGR ? " BGR" : " RGB") +
           " subsampling " + std::to_string(subsampling) + " " + std::to_string(size.width) + "x" +
           std::to_string(size.height);
}

TEST(GuardPageTest, EveryFormatStaysInsideItsBuffersAtEdgeSizes) {
    constexpr std::uint8_t kQualities[] = {1, 50, 100};
    std::size_t k = 0;
    for (const Format &f : kFormats) {
        for (const std::uint8_t subsampling : kSubsamplings) {
            for (const Size &size : kSizes) {
                SCOPED_TRACE(Describe(f, subsampling, size));
                CheckAgainstGuardPages(f, subsampling, size, kQualities[k++ % 3], true);
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST(GuardPageTest, LargestSizesStayInsideTheirBuffers) {
    for (const Format &f : kFormats) {
        for (const std::uint8_t subsampling : kSubsamplings) {
            // Grey images have one MCU layout whatever the subsampling.
            if (f.bitsPerPixel == 8 && subsampling != JPEG_SUBSAMPLE_H2V2) continue;
            for (const Size &size : kLargeSizes) {
                SCOPED_TRACE(Describe(f, subsampling, size));
                CheckAgainstGuardPages(f, subsampling, size, 90, false);
                if (HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
