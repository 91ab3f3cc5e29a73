// The readers of scanner and printer formats in-process: every variant of
// PBM/PGM/PPM, run-length and 5-5-5 BMP, TIFF (through libtiff, written by
// libtiff here) and --grey, each checked pixel by pixel against the picture
// the file holds, read back from the raster the library would get.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image.h"
#include "rasterjpeg.h"
#include "reader_cases.h"
#include "tool_test_support.h"

namespace rjtooltest {
namespace {

// The raster as a picture: rows bottom-up, padded, in its colour order.
Picture FromRaster(const rjtool::SourceImage &image) {
    Picture p{image.width, image.height, image.bitsPerPixel == 8, {}};
    const std::uint64_t stride = rjtool::RowStride(image.width, image.bitsPerPixel);
    const unsigned bytes = image.bitsPerPixel / 8;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t *row = image.pixels + (image.height - 1 - y) * stride;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t *px = row + std::size_t{x} * bytes;
            if (bytes == 1) {
                p.pixels.push_back({px[0], px[0], px[0]});
            } else if (image.colorOrder == JPEG_COLOR_BGR) {
                p.pixels.push_back({px[2], px[1], px[0]});
            } else {
                p.pixels.push_back({px[0], px[1], px[2]});
            }
        }
    }
    return p;
}

void ExpectPicture(const ReaderCase &c, const rjtool::SourceImage &image);

class Readers : public ::testing::TestWithParam<ReaderCase> {};

// Both ways a decoder meets a file: the bytes in memory (standard input from
// a pipe), and reads a band at a time (a file named on the command line).
TEST_P(Readers, GiveThePicturePixelForPixel) {
    const ReaderCase &c = GetParam();
    for (const bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory ? "in memory" : "read as a file");
        rjtool::MemoryBudget budget;
        const rjtool::DecodeContext context{budget, c.grey, 0};
        rjtool::InputSource source = rjtool::InputSource::Memory(c.file, inMemory);
        const rjtool::SourceImage image = rjtool::DecodeImage(source, context);
        ExpectPicture(c, image);
    }
}

void ExpectPicture(const ReaderCase &c, const rjtool::SourceImage &image) {
    EXPECT_NE(image.format.find(c.format), std::string::npos) << image.format;
    ASSERT_LE(rjtool::PixelBytesNeeded(image.width, image.height, image.bitsPerPixel), image.size);
    const Picture got = FromRaster(image);
    ASSERT_EQ(got.width, c.expected.width);
    ASSERT_EQ(got.height, c.expected.height);
    EXPECT_EQ(got.grey, c.expected.grey) << image.bitsPerPixel << " bits per pixel";
    for (std::uint32_t y = 0; y < got.height; ++y) {
        for (std::uint32_t x = 0; x < got.width; ++x) {
            const Rgb a = got.at(x, y);
            const Rgb b = c.expected.at(x, y);
            ASSERT_EQ(a, b) << "pixel (" << x << ", " << y << "): got " << int{a.r} << " "
                            << int{a.g} << " " << int{a.b} << ", want " << int{b.r} << " "
                            << int{b.g} << " " << int{b.b};
        }
    }
}

std::string CaseName(const ::testing::TestParamInfo<ReaderCase> &c) {
    return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(Files, Readers, ::testing::ValuesIn(AllReaderCases()), CaseName);

}  // namespace
}  // namespace rjtooltest
