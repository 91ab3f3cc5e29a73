// The APP0, SOF0 and SOS writers on their own, against a memory stream.
#include "syntax/headers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/encoder.h"
#include "core/status.h"
#include "encoder/plan.h"
#include "rasterjpeg.h"
#include "stream/stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The plan of a 35 x 70 image of a pixel size and subsampling, writing into
// a buffer of a chosen capacity followed by guard bytes.
struct HeaderFixture {
    // Eight bytes longer than the stream is told, all preset to 0xA5, so a write past the capacity
    // lands in owned memory and shows up as a changed byte.
    Bytes buffer;
    JpegStream out{};
    // Its output pointer refers to the out member of this same object, so a copied fixture would
    // still write through the original's stream.
    JpegEncoder enc{};

    // Neither 35 nor 70 is a multiple of 8, so a header that carried the padded size instead of
    // the true one would not match the expected bytes.
    HeaderFixture(std::uint8_t bitsPerPixel, std::uint8_t subsampling, std::uint32_t capacity = 256)
        : buffer(capacity + 8, 0xA5) {
        JpegEncodeParam param{};
        param.width = 35;
        param.height = 70;
        param.bitsPerPixel = bitsPerPixel;
        param.quality = 75;
        param.subsampling = subsampling;
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(Jpeg_PlanEncoder(&param, JPEG_CPU_PLAIN, &enc), 0);
        Jpeg_InitMemoryStream(&out, capacity, buffer.data());
        out.SetWriteOrder(&out, JPEG_ORDER_BIG);
        enc.output = &out;
    }

    // Relies on position counting from the start of the buffer. The braces pick the iterator-pair
    // constructor, since iterators cannot convert to bytes.
    Bytes Written() const { return {buffer.begin(), buffer.begin() + out.position}; }
};

// The length field 0x0010 counts itself but not the marker, so the whole segment takes 18 bytes.
TEST(Headers, App0IsJfif101WithSquarePixels) {
    HeaderFixture f(8, JPEG_SUBSAMPLE_H2V2);
    ASSERT_EQ(Jpeg_WriteApp0(&f.enc), 1U);
    EXPECT_EQ(f.Written(), (Bytes{0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01,
                                  0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}));
}

// Segment lengths follow the component count n: 8 + 3n for SOF (11 or 17) and 6 + 2n for SOS (8 or
// 12). The first component's sampling byte tells the layouts apart: 0x22, 0x21 or 0x11. Grey keeps
// 0x11 even though its case asks for H2V2.
TEST(Headers, FrameAndScanHeadersPerLayout) {
    struct Case {
        std::uint8_t bitsPerPixel, subsampling;
        Bytes sof, sos;
    };
    // Each case on its own lines: layout, then SOF, then SOS.
    // clang-format off
    const Case cases[] = {
        {8, JPEG_SUBSAMPLE_H2V2, {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x46, 0x00, 0x23, 0x01, 0x01, 0x11, 0x00},
         {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}},
        {24, JPEG_SUBSAMPLE_H2V2,
         {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x46, 0x00, 0x23, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11,
          0x01, 0x03, 0x11, 0x01},
         {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}},
        {24, JPEG_SUBSAMPLE_H2V1,
         {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x46, 0x00, 0x23, 0x03, 0x01, 0x21, 0x00, 0x02, 0x11,
          0x01, 0x03, 0x11, 0x01},
         {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}},
        {24, JPEG_SUBSAMPLE_H1V1,
         {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x46, 0x00, 0x23, 0x03, 0x01, 0x11, 0x00, 0x02, 0x11,
          0x01, 0x03, 0x11, 0x01},
         {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}},
    };
    // clang-format on
    for (const Case &c : cases) {
        // The int conversions matter: a std::uint8_t would be printed as a character.
        SCOPED_TRACE(testing::Message()
                     << int{c.bitsPerPixel} << " bpp, subsampling " << int{c.subsampling});
        HeaderFixture f(c.bitsPerPixel, c.subsampling);
        ASSERT_EQ(Jpeg_WriteScanHeader(&f.enc), 1U);
        EXPECT_EQ(f.Written(), c.sos) << "the scan header needs nothing from the frame header";
        HeaderFixture g(c.bitsPerPixel, c.subsampling);
        ASSERT_EQ(Jpeg_WriteFrameHeader(&g.enc), 1U);
        EXPECT_EQ(g.Written(), c.sof);
    }
}

TEST(Headers, EachWriterStopsAtTheFirstFailedWrite) {
    using Writer = std::uint32_t (*)(JpegEncoder *);
    struct Case {
        const char *name;
        Writer writer;
        // Total bytes including the two of the marker, for three components: SOF0 is 2 + 17 = 19.
        std::uint32_t length;
    };
    const Case cases[] = {{"APP0", Jpeg_WriteApp0, 18},
                          {"SOF0", Jpeg_WriteFrameHeader, 19},
                          {"SOS", Jpeg_WriteScanHeader, 14}};
    for (const Case &c : cases) {
        // A run with ample room provides the reference bytes that each truncated run must
        // reproduce as a prefix.
        HeaderFixture whole(24, JPEG_SUBSAMPLE_H2V2);
        const std::uint32_t start = whole.out.position;
        ASSERT_EQ(c.writer(&whole.enc), 1U);
        ASSERT_EQ(whole.out.position - start, c.length);
        for (std::uint32_t capacity = 0; capacity < c.length; ++capacity) {
            SCOPED_TRACE(testing::Message() << c.name << " into " << capacity << " bytes");
            HeaderFixture f(24, JPEG_SUBSAMPLE_H2V2, capacity);
            // Reset on every pass, so an overrun flag left by the previous capacity cannot satisfy
            // the check below.
            JpegStatusWord = JPEG_ERR_BASE;
            EXPECT_EQ(c.writer(&f.enc), 0U);
            // The stream reports the overrun; the writer adds no code.
            EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE | JPEG_ERR_OVERRUN);
            const Bytes expected(whole.buffer.begin() + start,
                                 whole.buffer.begin() + start + capacity);
            // Whatever fits must have been written, even if a field is cut: with APP0 and capacity
            // 3, the first length byte is present and the second is not.
            EXPECT_EQ(Bytes(f.buffer.begin(), f.buffer.begin() + capacity), expected);
            // Covers the eight guard bytes, proving that nothing was stored beyond the capacity.
            for (std::size_t i = capacity; i < f.buffer.size(); ++i)
                ASSERT_EQ(f.buffer[i], 0xA5);
        }
    }
}

}  // namespace
