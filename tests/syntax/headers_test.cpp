// The APP0, SOF0 and SOS writers on their own, against a memory stream.
#include "syntax/headers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/status.h"
#include "entropy/huffman_tables.h"
#include "stream/stream.h"
#include "transform/quant_tables.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An encoder record with its tables attached, writing into a buffer of a
// chosen capacity followed by guard bytes.
struct HeaderFixture {
    Bytes buffer;
    JpegStream out{};
    JpegEncoder enc{};
    JpegHuffTable luma[2]{}, chroma[2]{};
    JpegQuantTable quant[2]{};

    HeaderFixture(std::uint8_t components, std::uint8_t lumaH, std::uint8_t lumaV,
                  std::uint32_t capacity = 256)
        : buffer(capacity + 8, 0xA5) {
        Jpeg_InitMemoryStream(&out, capacity, buffer.data());
        out.SetWriteOrder(&out, JPEG_ORDER_BIG);
        enc.output = &out;
        enc.width = 35;
        enc.height = 70;
        enc.componentCount = components;
        luma[0].tableId = luma[1].tableId = 0;
        chroma[0].tableId = chroma[1].tableId = 1;
        quant[0].tableId = 0;
        quant[1].tableId = 1;
        for (int c = 0; c < 3; ++c) {
            JpegComponent &comp = enc.components[c];
            comp.id = static_cast<std::uint8_t>(40 + c);  // overwritten by SOF0
            comp.hSamp = c == 0 ? lumaH : 1;
            comp.vSamp = c == 0 ? lumaV : 1;
            comp.dcTable = c == 0 ? &luma[0] : &chroma[0];
            comp.acTable = c == 0 ? &luma[1] : &chroma[1];
            comp.quantTable = c == 0 ? &quant[0] : &quant[1];
        }
    }

    Bytes Written() const { return {buffer.begin(), buffer.begin() + out.position}; }
};

TEST(Headers, App0IsJfif101WithSquarePixels) {
    HeaderFixture f(1, 1, 1);
    ASSERT_EQ(Jpeg_WriteApp0(&f.enc), 1U);
    EXPECT_EQ(f.Written(), (Bytes{0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01,
                                  0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}));
}

TEST(Headers, FrameAndScanHeadersPerLayout) {
    struct Case {
        std::uint8_t components, lumaH, lumaV;
        Bytes sof, sos;
    };
    // Each case on its own lines: layout, then SOF, then SOS.
    // clang-format off
    const Case cases[] = {
        {1, 1, 1, {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x46, 0x00, 0x23, 0x01, 0x01, 0x11, 0x00},
         {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}},
        {3, 2, 2,
         {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x46, 0x00, 0x23, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11,
          0x01, 0x03, 0x11, 0x01},
         {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}},
        {3, 2, 1,
         {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x46, 0x00, 0x23, 0x03, 0x01, 0x21, 0x00, 0x02, 0x11,
          0x01, 0x03, 0x11, 0x01},
         {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}},
        {3, 1, 1,
         {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x46, 0x00, 0x23, 0x03, 0x01, 0x11, 0x00, 0x02, 0x11,
          0x01, 0x03, 0x11, 0x01},
         {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.components} << " components, luma " << int{c.lumaH}
                                        << "x" << int{c.lumaV});
        HeaderFixture f(c.components, c.lumaH, c.lumaV);
        ASSERT_EQ(Jpeg_WriteFrameHeader(&f.enc), 1U);
        EXPECT_EQ(f.Written(), c.sof);
        EXPECT_EQ(f.enc.frameWidth, 35);
        EXPECT_EQ(f.enc.frameHeight, 70);
        const std::uint32_t sofEnd = f.out.position;
        ASSERT_EQ(Jpeg_WriteScanHeader(&f.enc), 1U);
        EXPECT_EQ(Bytes(f.buffer.begin() + sofEnd, f.buffer.begin() + f.out.position), c.sos)
            << "the scan header carries the ids the frame header stored";
    }
}

TEST(Headers, EachWriterStopsAtTheFirstFailedWrite) {
    using Writer = std::uint32_t (*)(JpegEncoder *);
    struct Case {
        const char *name;
        Writer writer;
        std::uint32_t length;
    };
    const Case cases[] = {{"APP0", Jpeg_WriteApp0, 18},
                          {"SOF0", Jpeg_WriteFrameHeader, 19},
                          {"SOS", Jpeg_WriteScanHeader, 14}};
    for (const Case &c : cases) {
        HeaderFixture whole(3, 2, 2);
        if (c.writer == Jpeg_WriteScanHeader) {
            ASSERT_EQ(Jpeg_WriteFrameHeader(&whole.enc), 1U);
        }
        const std::uint32_t start = whole.out.position;
        ASSERT_EQ(c.writer(&whole.enc), 1U);
        ASSERT_EQ(whole.out.position - start, c.length);
        for (std::uint32_t capacity = 0; capacity < c.length; ++capacity) {
            SCOPED_TRACE(testing::Message() << c.name << " into " << capacity << " bytes");
            HeaderFixture f(3, 2, 2, capacity);
            for (int i = 0; i < 3; ++i)
                f.enc.components[i].id = static_cast<std::uint8_t>(i + 1);
            JpegStatusWord = JPEG_ERR_BASE;
            EXPECT_EQ(c.writer(&f.enc), 0U);
            // The stream reports the overrun; the writer adds no code.
            EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE | JPEG_ERR_OVERRUN);
            const Bytes expected(whole.buffer.begin() + start,
                                 whole.buffer.begin() + start + capacity);
            EXPECT_EQ(Bytes(f.buffer.begin(), f.buffer.begin() + capacity), expected);
            for (std::size_t i = capacity; i < f.buffer.size(); ++i)
                ASSERT_EQ(f.buffer[i], 0xA5);
        }
    }
}

}  // namespace
