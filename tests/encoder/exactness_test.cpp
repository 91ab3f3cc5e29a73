// Where the encoder's pipeline and libjpeg-turbo's coincide, the entropy-coded
// data must be the same byte for byte: same integer DCT, same quantisation
// tables and rounding, same Huffman tables, same bit stuffing and final
// padding. libjpeg-turbo is fed the library's own samples (the colour
// conversion and chroma means are the library's, computed independently
// here), so any difference is a fault in reading, packing, transforming or
// coding.
//
// The pipelines coincide for grey images, for 4:4:4 (libjpeg repeats the
// edge samples as the library does), and for 4:2:2 and 4:2:0 when no MCU is
// partial: libjpeg fills a partial MCU with dummy blocks, the library with
// repeated samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "rasterjpeg.h"
#include "support/libjpeg_oracle.h"
#include "support/test_images.h"

namespace {

using rjtest::SourceImage;

enum class Image : std::uint8_t { Smooth, Noise, Bars };

struct ExactCase {
    std::uint16_t bitsPerPixel;
    std::uint8_t colorOrder;
    std::uint8_t subsampling;
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t quality;
    Image image;
};

std::string CaseName(const ExactCase &c) {
    static const char *const kSub[] = {"H2V2", "H2V1", "H1V1"};
    static const char *const kImage[] = {"_smooth", "_noise", "_bars"};
    std::string name = std::to_string(c.bitsPerPixel) + "bpp";
    if (c.bitsPerPixel != 8) {
        name += (c.colorOrder == JPEG_COLOR_BGR ? "_BGR_" : "_RGB_");
        name += kSub[c.subsampling];
    }
    return name + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) + "_q" +
           std::to_string(c.quality) + kImage[static_cast<int>(c.image)];
}

std::uint32_t Blocks(std::uint32_t pixels) {
    return (pixels + 7) / 8;
}

bool PipelinesCoincide(const ExactCase &c) {
    if (c.bitsPerPixel == 8) return true;  // one component; subsampling is ignored
    const std::uint32_t w = c.width;
    const std::uint32_t h = c.height;
    switch (c.subsampling) {
        case JPEG_SUBSAMPLE_H2V1:
            return Blocks(w) % 2 == 0;
        case JPEG_SUBSAMPLE_H2V2:
            return Blocks(w) % 2 == 0 && Blocks(h) % 2 == 0;
        default:
            return true;
    }
}

std::vector<ExactCase> AllCases() {
    std::vector<ExactCase> cases;
    constexpr std::uint8_t kQualities[] = {1, 10, 50, 75, 90, 100};
    auto addQualities = [&](std::uint16_t bpp, std::uint8_t sub, std::uint32_t w, std::uint32_t h) {
        for (std::uint8_t q : kQualities) {
            for (Image image : {Image::Smooth, Image::Noise}) {
                cases.push_back({bpp, JPEG_COLOR_RGB, sub, w, h, q, image});
            }
        }
    };
    // Grey and 4:4:4: any size, partial blocks included.
    const std::uint32_t anySize[][2] = {{1, 1},   {7, 9},   {8, 8},    {9, 17},
                                        {16, 15}, {33, 65}, {100, 75}, {257, 31}};
    for (const auto &s : anySize)
        addQualities(8, JPEG_SUBSAMPLE_H2V2, s[0], s[1]);
    for (const auto &s : anySize)
        addQualities(24, JPEG_SUBSAMPLE_H1V1, s[0], s[1]);
    // 4:2:2: an even number of block columns; widths that are not multiples
    // of 8 or 16 still need repeated samples inside the last MCU.
    const std::uint32_t h2v1Size[][2] = {{9, 17}, {15, 1}, {16, 7}, {31, 33}, {110, 75}, {250, 31}};
    for (const auto &s : h2v1Size)
        addQualities(24, JPEG_SUBSAMPLE_H2V1, s[0], s[1]);
    // 4:2:0: also an even number of block rows.
    const std::uint32_t h2v2Size[][2] = {{9, 9},   {16, 16},  {15, 30},
                                         {31, 47}, {110, 80}, {250, 31}};
    for (const auto &s : h2v2Size)
        addQualities(24, JPEG_SUBSAMPLE_H2V2, s[0], s[1]);
    // Every colour pixel format and order through every subsampling: exact
    // equality proves the readers see exactly the colours they should.
    for (std::uint16_t bpp : {16, 24, 32}) {
        for (std::uint8_t order : {JPEG_COLOR_RGB, JPEG_COLOR_BGR}) {
            for (std::uint8_t sub :
                 {JPEG_SUBSAMPLE_H2V2, JPEG_SUBSAMPLE_H2V1, JPEG_SUBSAMPLE_H1V1}) {
                for (Image image : {Image::Smooth, Image::Noise, Image::Bars}) {
                    cases.push_back({bpp, order, sub, 47, 29, 75, image});
                    cases.push_back({bpp, order, sub, 32, 16, 90, image});
                }
            }
        }
    }
    return cases;
}

std::vector<std::uint8_t> EncodeWithLibrary(const SourceImage &src, std::uint8_t subsampling,
                                            std::uint8_t quality) {
    JpegEncodeParam p = rjtest::ParamFor(src, subsampling, quality);
    if (Jpeg_EncodeStart(&p, JPEG_MODE_MEASURE) != 0) return {};
    std::vector<std::uint8_t> jpeg(p.dstSize);
    p.dstData = jpeg.data();
    if (Jpeg_EncodeStart(&p, JPEG_MODE_ENCODE) != 0) return {};
    jpeg.resize(p.dstSize);
    return jpeg;
}

rjtest::ReferenceJpeg EncodeWithLibjpeg(const SourceImage &src, std::uint8_t subsampling,
                                        std::uint8_t quality) {
    const rjtest::CodedPlanes planes = rjtest::LibraryPlanes(src, subsampling);
    if (planes.components == 1) {
        return rjtest::EncodeGreyReference(planes.y, src.width, src.height, quality);
    }
    switch (subsampling) {
        case JPEG_SUBSAMPLE_H1V1:
            return rjtest::EncodeYcc444Reference(planes, src.width, src.height, quality);
        case JPEG_SUBSAMPLE_H2V1:
            return rjtest::EncodeRawReference(planes, src.width, src.height, 2, 1, quality);
        default:
            return rjtest::EncodeRawReference(planes, src.width, src.height, 2, 2, quality);
    }
}

testing::AssertionResult SameBytes(const std::vector<std::uint8_t> &ours,
                                   const std::vector<std::uint8_t> &reference) {
    const auto mismatch =
        std::mismatch(ours.begin(), ours.end(), reference.begin(), reference.end());
    if (mismatch.first == ours.end() && mismatch.second == reference.end()) {
        return testing::AssertionSuccess();
    }
    const auto at = static_cast<std::size_t>(mismatch.first - ours.begin());
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "entropy-coded data differs from libjpeg-turbo's at byte " << at << " of "
            << ours.size() << " (libjpeg-turbo: " << reference.size() << " bytes)";
    if (at < ours.size() && at < reference.size()) {
        failure << ": 0x" << std::hex << static_cast<int>(ours[at]) << " against 0x"
                << static_cast<int>(reference[at]);
    }
    return failure;
}

void PrintTo(const ExactCase &c, std::ostream *os) {
    *os << CaseName(c);
}

class ExactnessTest : public testing::TestWithParam<ExactCase> {};

TEST_P(ExactnessTest, EntropyCodedDataMatchesLibjpeg) {
    const ExactCase c = GetParam();
    ASSERT_TRUE(PipelinesCoincide(c));
    rjtest::Picture picture;
    switch (c.image) {
        case Image::Smooth:
            picture = rjtest::SmoothPicture(c.width, c.height);
            break;
        case Image::Noise:
            picture = rjtest::NoisyPicture(c.width * 131 + c.quality);
            break;
        case Image::Bars:
            picture = rjtest::BarsPicture();
            break;
    }
    const SourceImage src =
        rjtest::MakeSource(c.width, c.height, c.bitsPerPixel, c.colorOrder, picture);

    const std::vector<std::uint8_t> ours = EncodeWithLibrary(src, c.subsampling, c.quality);
    ASSERT_FALSE(ours.empty()) << "the library failed to encode";
    const rjtest::ReferenceJpeg reference = EncodeWithLibjpeg(src, c.subsampling, c.quality);
    ASSERT_TRUE(reference.ok) << reference.error;

    const std::vector<std::uint8_t> ourData = rjtest::EntropyCodedData(ours);
    const std::vector<std::uint8_t> referenceData = rjtest::EntropyCodedData(reference.bytes);
    ASSERT_FALSE(referenceData.empty());
    EXPECT_TRUE(SameBytes(ourData, referenceData));
}

INSTANTIATE_TEST_SUITE_P(WherePipelinesCoincide, ExactnessTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<ExactCase> &param) {
                             return CaseName(param.param);
                         });

// The noise cases only prove something about stuffing if they produce 0xFF
// bytes; make sure the data really holds plenty of them.
TEST(ExactnessCoverageTest, NoisyImagesExerciseByteStuffing) {
    const SourceImage src =
        rjtest::MakeSource(100, 75, 24, JPEG_COLOR_RGB, rjtest::NoisyPicture(100 * 131 + 100));
    const std::vector<std::uint8_t> data =
        rjtest::EntropyCodedData(EncodeWithLibrary(src, JPEG_SUBSAMPLE_H1V1, 100));
    const auto stuffed = std::count(data.begin(), data.end(), static_cast<std::uint8_t>(0xFF));
    EXPECT_GT(stuffed, 100);
}

}  // namespace
