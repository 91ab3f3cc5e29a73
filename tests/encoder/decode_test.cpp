// Every output of the encoder must be a well-formed baseline JPEG stream that
// an independent decoder (libjpeg-turbo) reads back as the image it was given.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "rasterjpeg.h"
#include "support/libjpeg_oracle.h"
#include "support/test_images.h"

namespace {

using rjtest::DecodeAs;
using rjtest::DecodedImage;
using rjtest::SourceImage;

constexpr std::size_t kGreyHeaderBytes = 324;
constexpr std::size_t kColourHeaderBytes = 607;

struct Format {
    std::uint16_t bitsPerPixel;
    std::uint8_t colorOrder;
    std::uint8_t subsampling;
};

std::string FormatName(const Format &f) {
    static const char *const kSub[] = {"H2V2", "H2V1", "H1V1"};
    return std::to_string(f.bitsPerPixel) + "bpp_" +
           (f.colorOrder == JPEG_COLOR_BGR ? "BGR_" : "RGB_") + kSub[f.subsampling];
}

std::vector<Format> AllFormats() {
    std::vector<Format> formats;
    for (std::uint16_t bpp : {8, 16, 24, 32}) {
        for (std::uint8_t order : {JPEG_COLOR_RGB, JPEG_COLOR_BGR}) {
            for (std::uint8_t sub :
                 {JPEG_SUBSAMPLE_H2V2, JPEG_SUBSAMPLE_H2V1, JPEG_SUBSAMPLE_H1V1}) {
                formats.push_back({bpp, order, sub});
            }
        }
    }
    return formats;
}

// Measures, then encodes into a buffer of exactly the measured size.
testing::AssertionResult Encode(const SourceImage &src, std::uint8_t subsampling,
                                std::uint8_t quality, std::vector<std::uint8_t> &jpeg) {
    JpegEncodeParam p = rjtest::ParamFor(src, subsampling, quality);
    const std::uint16_t measured = Jpeg_EncodeStart(&p, JPEG_MODE_MEASURE);
    if (measured != 0)
        return testing::AssertionFailure() << "measure returned 0x" << std::hex << measured;
    jpeg.assign(p.dstSize, 0);
    p.dstData = jpeg.data();
    const std::uint16_t encoded = Jpeg_EncodeStart(&p, JPEG_MODE_ENCODE);
    if (encoded != 0)
        return testing::AssertionFailure() << "encode returned 0x" << std::hex << encoded;
    if (p.dstSize != jpeg.size()) {
        return testing::AssertionFailure()
               << "encode wrote " << p.dstSize << " bytes, measure said " << jpeg.size();
    }
    return testing::AssertionSuccess();
}

// SOI, the fixed-size header segments, entropy-coded data free of markers,
// EOI, and nothing after it.
void ExpectStreamLayout(const std::vector<std::uint8_t> &jpeg, bool grey) {
    const std::size_t header = grey ? kGreyHeaderBytes : kColourHeaderBytes;
    ASSERT_GE(jpeg.size(), header + 3);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    const auto span = rjtest::LocateEntropyData(jpeg);
    ASSERT_TRUE(span.has_value()) << "no scan header found";
    EXPECT_EQ(span->begin, header);
    EXPECT_EQ(span->end, jpeg.size() - 2) << "a marker inside the scan data";
    std::size_t unstuffed = 0;
    for (std::size_t i = span->begin; i < jpeg.size() - 2; ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] != 0x00) ++unstuffed;
    }
    EXPECT_EQ(unstuffed, 0u) << "0xFF bytes in the scan data not followed by 0x00";
}

void ExpectFrame(const DecodedImage &d, const SourceImage &src, std::uint8_t subsampling) {
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, src.width);
    EXPECT_EQ(d.height, src.height);
    EXPECT_FALSE(d.progressive);
    EXPECT_FALSE(d.arithmetic);
    if (src.bitsPerPixel == 8) {
        ASSERT_EQ(d.components, 1);
        EXPECT_EQ(d.hSamp[0], 1);
        EXPECT_EQ(d.vSamp[0], 1);
        return;
    }
    ASSERT_EQ(d.components, 3);
    EXPECT_EQ(d.hSamp[0], subsampling == JPEG_SUBSAMPLE_H1V1 ? 1 : 2);
    EXPECT_EQ(d.vSamp[0], subsampling == JPEG_SUBSAMPLE_H2V2 ? 2 : 1);
    for (int c = 1; c < 3; ++c) {
        EXPECT_EQ(d.hSamp[c], 1) << "component " << c;
        EXPECT_EQ(d.vSamp[c], 1) << "component " << c;
    }
}

// The library's luminance samples inside the image (its padding excluded).
std::vector<std::uint8_t> CodedLuma(const SourceImage &src, std::uint8_t subsampling) {
    const rjtest::CodedPlanes planes = rjtest::LibraryPlanes(src, subsampling);
    std::vector<std::uint8_t> y;
    y.reserve(static_cast<std::size_t>(src.width) * src.height);
    for (std::uint32_t row = 0; row < src.height; ++row) {
        for (std::uint32_t col = 0; col < src.width; ++col)
            y.push_back(planes.y.At(col, row));
    }
    return y;
}

// The source's colours as the library sees them (5-bit channels as v * 8),
// interleaved like libjpeg's RGB output; grey sources as grey.
std::vector<std::uint8_t> SeenColours(const SourceImage &src) {
    std::vector<std::uint8_t> out;
    for (const rjtest::Rgb &c : rjtest::SourceColours(src)) {
        if (src.bitsPerPixel == 8) {
            out.push_back(c.g);
        } else {
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    }
    return out;
}

// Luminance is compared against the library's own Y plane, so it measures
// only the coding loss; RGB against the source, so it also covers chroma
// subsampling and the decoder's upsampling, and would show swapped channels.
struct Closeness {
    double y;
    double rgb;
};

void ExpectClose(const std::vector<std::uint8_t> &jpeg, const SourceImage &src,
                 std::uint8_t subsampling, Closeness min) {
    const DecodedImage ycc = rjtest::DecodeJpeg(jpeg, DecodeAs::YCbCr);
    const DecodedImage rgb = rjtest::DecodeJpeg(jpeg, DecodeAs::Rgb);
    ASSERT_TRUE(ycc.ok && rgb.ok) << ycc.error << rgb.error;
    EXPECT_GE(rjtest::Psnr(CodedLuma(src, subsampling), ycc.Channel(0)), min.y);
    EXPECT_GE(rjtest::Psnr(SeenColours(src), rgb.pixels), min.rgb);
}

void PrintTo(const Format &f, std::ostream *os) {
    *os << FormatName(f);
}

class DecodeTest : public testing::TestWithParam<Format> {};

// At quality 90 across all the small sizes (every remainder modulo the MCU)
// and a few larger odd ones; the thresholds sit just under the worst case
// measured, which is a 7 x 7 or 8 x 7 image.
TEST_P(DecodeTest, EverySizeDecodesToTheSourceImage) {
    const Format f = GetParam();
    const bool grey = f.bitsPerPixel == 8;
    const bool fiveBit = f.bitsPerPixel == 16;
    static constexpr std::array<double, 3> kRgbBySubsampling = {30.0, 31.8, 36.4};
    const Closeness min = {grey ? 46.5 : (fiveBit ? 43.0 : 46.5),
                           grey ? 46.5 : kRgbBySubsampling[f.subsampling]};

    std::vector<std::array<std::uint32_t, 2>> sizes;
    for (std::uint32_t w : {1, 7, 8, 9, 15, 16, 17}) {
        for (std::uint32_t h : {1, 7, 8, 9, 15, 16, 17})
            sizes.push_back({w, h});
    }
    sizes.insert(sizes.end(), {{33, 65}, {100, 75}, {257, 31}});

    for (const auto &[w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const SourceImage src =
            rjtest::MakeSource(w, h, f.bitsPerPixel, f.colorOrder, rjtest::SmoothPicture(w, h));
        std::vector<std::uint8_t> jpeg;
        ASSERT_TRUE(Encode(src, f.subsampling, 90, jpeg));
        ExpectStreamLayout(jpeg, grey);
        ExpectFrame(rjtest::DecodeJpeg(jpeg), src, f.subsampling);
        ExpectClose(jpeg, src, f.subsampling, min);
    }
}

// Noise has no structure for the coder to exploit: large coefficients, long
// codes and many 0xFF bytes to stuff. It must still decode cleanly.
TEST_P(DecodeTest, NoiseDecodesCleanly) {
    const Format f = GetParam();
    for (std::uint8_t quality : {1, 50, 100}) {
        SCOPED_TRACE("quality " + std::to_string(quality));
        const SourceImage src =
            rjtest::MakeSource(45, 37, f.bitsPerPixel, f.colorOrder, rjtest::NoisyPicture(quality));
        std::vector<std::uint8_t> jpeg;
        ASSERT_TRUE(Encode(src, f.subsampling, quality, jpeg));
        ExpectStreamLayout(jpeg, f.bitsPerPixel == 8);
        ExpectFrame(rjtest::DecodeJpeg(jpeg), src, f.subsampling);
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, DecodeTest, testing::ValuesIn(AllFormats()),
                         [](const testing::TestParamInfo<Format> &param) {
                             return FormatName(param.param);
                         });

// Closeness to the source by quality, on larger smooth images. Thresholds are
// the measured minimum over the three sizes less 0.5 dB. Luminance does not
// depend on the subsampling; 5-bit sources lose more because their steps of 8
// are hard edges to the DCT.
struct QualityCase {
    std::uint8_t quality;
    double y;         // 8, 24 and 32 bits
    double yFiveBit;  // 16 bits
    double rgb[3];    // 24 and 32 bits, by subsampling
    double rgbFiveBit[3];
};

constexpr QualityCase kQualityCases[] = {
    {50, 44.6, 41.5, {37.0, 37.5, 39.4}, {35.3, 35.8, 36.9}},
    {75, 48.7, 43.1, {39.7, 40.2, 42.2}, {37.3, 37.6, 38.5}},
    {90, 52.1, 44.7, {43.8, 44.8, 46.0}, {38.9, 39.4, 39.9}},
    {100, 58.3, 57.8, {46.8, 47.4, 49.8}, {41.2, 42.4, 49.6}},
};

TEST(DecodeQualityTest, SmoothImagesStayCloseAtEachQuality) {
    const std::array<std::uint32_t, 2> sizes[] = {{100, 75}, {257, 31}, {33, 65}};
    for (const QualityCase &q : kQualityCases) {
        for (const Format &f : AllFormats()) {
            if (f.bitsPerPixel == 8 && f.subsampling != JPEG_SUBSAMPLE_H2V2) continue;
            if (f.bitsPerPixel == 8 && f.colorOrder != JPEG_COLOR_RGB) continue;
            const bool fiveBit = f.bitsPerPixel == 16;
            Closeness min = {fiveBit ? q.yFiveBit : q.y,
                             fiveBit ? q.rgbFiveBit[f.subsampling] : q.rgb[f.subsampling]};
            if (f.bitsPerPixel == 8) min.rgb = q.y;  // grey: RGB is luminance
            for (const auto &[w, h] : sizes) {
                SCOPED_TRACE(FormatName(f) + " q" + std::to_string(q.quality) + " " +
                             std::to_string(w) + "x" + std::to_string(h));
                const SourceImage src = rjtest::MakeSource(w, h, f.bitsPerPixel, f.colorOrder,
                                                           rjtest::SmoothPicture(w, h));
                std::vector<std::uint8_t> jpeg;
                ASSERT_TRUE(Encode(src, f.subsampling, q.quality, jpeg));
                ExpectClose(jpeg, src, f.subsampling, min);
            }
        }
    }
}

}  // namespace
