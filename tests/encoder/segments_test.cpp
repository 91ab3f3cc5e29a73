// Set-up and the segment sequence: the job's version check, the fixed order
// and lengths of the header segments, and the word returned when the output
// ends inside each of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/encoder.h"
#include "core/status.h"
#include "encoder/plan.h"
#include "encoder/setup.h"
#include "rasterjpeg.h"
#include "stream/stream.h"

namespace {

// A source raster big enough for any of the images used here.
std::vector<std::uint8_t> Pixels(std::uint32_t width, std::uint32_t height, std::uint16_t bpp) {
    // Rows are padded to a multiple of four bytes: 35 pixels of 24 bits are 840 bits, (840 + 31) /
    // 32 = 27 words, so 108 bytes for 105 of pixels.
    const std::uint32_t stride = ((width * bpp + 31) / 32) * 4;
    std::vector<std::uint8_t> pixels(std::size_t{stride} * height);
    // The step of 7 is odd, so the bytes run through all 256 values before they repeat.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 7);
    return pixels;
}

// The returned struct only points into src and dst, so both must outlive the call and must not be
// reallocated before it. dstSize goes in as the capacity and is overwritten by the encode.
JpegEncodeParam Param(const std::vector<std::uint8_t> &src, std::vector<std::uint8_t> &dst,
                      std::uint32_t width, std::uint32_t height, std::uint16_t bpp,
                      std::uint8_t subsampling, std::uint8_t quality) {
    JpegEncodeParam p{};
    p.srcData = src.data();
    p.srcSize = static_cast<std::uint32_t>(src.size());
    p.dstData = dst.data();
    p.dstSize = static_cast<std::uint32_t>(dst.size());
    p.width = width;
    p.height = height;
    p.bitsPerPixel = bpp;
    p.quality = quality;
    p.subsampling = subsampling;
    return p;
}

TEST(Setup, RejectsAJobOfAnotherVersionBeforeWriting) {
    const std::pair<std::uint16_t, std::uint16_t> versions[] = {{2, 0}, {1, 1}, {0, 0}};
    for (const auto &[major, minor] : versions) {
        // An 8x8 grey job at quality 75 that plans without error, so the version is the one thing
        // left for the set-up to refuse.
        const JpegEncodeParam param{nullptr, 0, nullptr, 0, 8, 8, 0, 8, 75, 0, 0};
        const JpegJob job{major, minor, JPEG_FLAG_WRITE};
        std::vector<std::uint8_t> out(64, 0xA5);
        JpegStream input{};
        JpegStream output{};
        Jpeg_InitMemoryStream(&input, 0, nullptr);
        Jpeg_InitMemoryStream(&output, static_cast<std::uint32_t>(out.size()), out.data());
        JpegEncoder enc{};
        ASSERT_EQ(Jpeg_PlanEncoder(&param, JPEG_CPU_PLAIN, &enc), 0);
        enc.input = &input;
        enc.output = &output;
        // The status word is shared and codes are combined into it, so each version starts again
        // from the base value.
        JpegStatusWord = JPEG_ERR_BASE;
        EXPECT_EQ(Jpeg_SetupEncoder(&job, &enc), 0U);
        EXPECT_EQ(JpegStatusWord, 0x2190) << major << "." << minor;
        EXPECT_EQ(output.position, 0U);
        // The fill is compared as well as the position, which would not show a write that left the
        // position alone.
        EXPECT_EQ(out, std::vector<std::uint8_t>(64, 0xA5));
    }
}

// One marker segment as found in the stream. The length is the stored one: it counts its own two
// bytes but not the two of the marker.
struct Segment {
    std::uint8_t marker;
    std::size_t offset;  // of the 0xFF
    std::uint16_t length;
};

// The marker segments from APP0 up to and including SOS.
std::vector<Segment> HeaderSegments(const std::vector<std::uint8_t> &jpeg) {
    std::vector<Segment> segments;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        // Lengths are stored high byte first.
        const auto length = static_cast<std::uint16_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
        segments.push_back({jpeg[at + 1], at, length});
        // Entropy-coded data follows SOS and carries no length, so the walk cannot step past it.
        if (jpeg[at + 1] == 0xDA) break;
        // The 2 is the marker itself: APP0 at offset 2 with length 16 puts the next segment at 20.
        at += 2U + length;
    }
    return segments;
}

// The sampling byte holds the horizontal factor in its high half and the vertical in its low half,
// so 0x21 is two across and one down. Grey has a single component and stays at 0x11.
struct Layout {
    std::uint16_t bpp;
    std::uint8_t subsampling;
    std::uint8_t lumaSampling;  // SOF0 sampling byte of component 1
};

TEST(Segments, FixedOrderAndLengthsAtEveryQuality) {
    const Layout layouts[] = {{8, 0, 0x11},  {24, 0, 0x22}, {24, 1, 0x21},
                              {24, 2, 0x11}, {16, 0, 0x22}, {32, 1, 0x21}};
    for (const Layout &l : layouts) {
        for (const std::uint8_t quality : {1, 25, 50, 75, 100}) {
            SCOPED_TRACE(testing::Message() << l.bpp << " bpp, subsampling " << int{l.subsampling}
                                            << ", quality " << int{quality});
            // Neither side is a multiple of 8, so the edge blocks are partial, and the two sides
            // differ, so swapped SOF0 fields would show.
            const auto src = Pixels(35, 70, l.bpp);
            std::vector<std::uint8_t> dst(64 * 1024);
            JpegEncodeParam p = Param(src, dst, 35, 70, l.bpp, l.subsampling, quality);
            ASSERT_EQ(Jpeg_EncodeStart(&p, JPEG_MODE_ENCODE), 0);
            // Cut to the length reported, so that the last two bytes are the end marker.
            dst.resize(p.dstSize);

            const bool grey = l.bpp == 8;
            const std::vector<Segment> segments = HeaderSegments(dst);
            // Must stop the test on failure, since the checks below index all five segments.
            ASSERT_EQ(segments.size(), 5U);
            const std::uint8_t markers[] = {0xE0, 0xC4, 0xDB, 0xC0, 0xDA};
            // DHT is 2 + 29 + 179 = 210 for one DC and AC table pair and 2 + 2 * 208 = 418 for
            // two; DQT is 2 + 65 per table; SOF0 is 8 + 3 and SOS 6 + 2 per component.
            const std::uint16_t lengths[] = {16, static_cast<std::uint16_t>(grey ? 210 : 418),
                                             static_cast<std::uint16_t>(grey ? 67 : 132),
                                             static_cast<std::uint16_t>(grey ? 11 : 17),
                                             static_cast<std::uint16_t>(grey ? 8 : 12)};
            for (std::size_t i = 0; i < 5; ++i) {
                EXPECT_EQ(segments[i].marker, markers[i]);
                EXPECT_EQ(segments[i].length, lengths[i]);
            }
            const std::size_t dataStart = segments[4].offset + 2 + segments[4].length;
            EXPECT_EQ(dataStart, grey ? 324U : 607U);
            EXPECT_EQ(dst[0], 0xFF);
            EXPECT_EQ(dst[1], 0xD8);
            EXPECT_EQ(dst[dst.size() - 2], 0xFF);
            EXPECT_EQ(dst[dst.size() - 1], 0xD9);
            // SOF0: height 70, width 35, and the luma sampling byte.
            const std::size_t sof = segments[3].offset;
            // Counted from the 0xFF: marker, length and precision take five bytes, then come
            // height and width, two bytes each, the component count, and the first component's id
            // and sampling byte.
            EXPECT_EQ(dst[sof + 5], 0x00);
            EXPECT_EQ(dst[sof + 6], 70);
            EXPECT_EQ(dst[sof + 8], 35);
            EXPECT_EQ(dst[sof + 11], l.lumaSampling);
            // DQT entry 0 of the luminance table scales with the quality: 16
            // at 50 (scale 100); quality 100 makes every entry 1, quality 1 255.
            const std::uint8_t dc = dst[segments[2].offset + 5];
            // Below 50 the scale is 5000 / quality, otherwise 200 - 2 * quality: 25 gives 200 and
            // so 32, 75 gives 50 and so 8.
            const std::uint8_t expectedDc = quality == 1    ? 255
                                            : quality == 25 ? 32
                                            : quality == 50 ? 16
                                            : quality == 75 ? 8
                                                            : 1;
            EXPECT_EQ(dc, expectedDc);
        }
    }
}

// Where the output ends decides the returned word: the step whose segment
// did not fit, with the stream's overrun.
TEST(Segments, OutputEndingInsideEachHeaderSegment) {
    // A word holds for the capacities from the previous entry's end up to, but not including, its
    // own.
    struct Boundary {
        std::uint32_t end;  // first capacity at which the segment fits
        std::uint16_t word;
    };
    for (const std::uint16_t bpp : {8, 24}) {
        const bool grey = bpp == 8;
        // Each end is the previous one plus 2 and the segment's length: for grey 2 + 18 = 20, then
        // 20 + 212 = 232. The low digit 5 is the overrun, the digits above it the step.
        const std::vector<Boundary> boundaries =
            grey ? std::vector<Boundary>{{2, 0x2005},   {20, 0x2095},  {232, 0x2045},
                                         {301, 0x2055}, {314, 0x2075}, {324, 0x2085}}
                 : std::vector<Boundary>{{2, 0x2005},   {20, 0x2095},  {440, 0x2045},
                                         {574, 0x2055}, {593, 0x2075}, {607, 0x2085}};
        const auto src = Pixels(16, 16, bpp);
        std::vector<std::uint8_t> full(8192);
        JpegEncodeParam whole = Param(src, full, 16, 16, bpp, 0, 75);
        ASSERT_EQ(Jpeg_EncodeStart(&whole, JPEG_MODE_ENCODE), 0);

        // Declared outside the loop over the boundaries so that it carries on from one to the
        // next: grey tries each capacity from 0 to 323 once.
        std::uint32_t capacity = 0;
        for (const Boundary &b : boundaries) {
            for (; capacity < b.end; ++capacity) {
                SCOPED_TRACE(testing::Message() << bpp << " bpp, capacity " << capacity);
                // The 16 extra bytes catch writes past the capacity. Param takes the whole vector
                // as room, so dstSize has to be lowered afterwards.
                std::vector<std::uint8_t> dst(capacity + 16, 0xA5);
                JpegEncodeParam p = Param(src, dst, 16, 16, bpp, 0, 75);
                p.dstSize = capacity;
                ASSERT_EQ(Jpeg_EncodeStart(&p, JPEG_MODE_ENCODE), b.word);
                // A failed call reports no length even though bytes were written, so the
                // comparison below runs to the capacity.
                EXPECT_EQ(p.dstSize, 0U);
                // What was written is the start of the real stream, and
                // nothing lies beyond the capacity.
                for (std::uint32_t i = 0; i < capacity; ++i)
                    ASSERT_EQ(dst[i], full[i]) << i;
                for (std::size_t i = capacity; i < dst.size(); ++i)
                    ASSERT_EQ(dst[i], 0xA5) << i;
            }
        }
    }
}

}  // namespace
