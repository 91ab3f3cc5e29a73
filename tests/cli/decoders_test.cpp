// The decoders in-process, where a hostile file is cheap to make by the
// hundred: every damaged header must give either a clean InputError or an
// image whose claimed rows lie inside the bytes handed to the library.
// Run under AddressSanitizer this catches any read outside the file.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "image.h"
#include "image_files.h"
#include "rasterjpeg.h"
#include "reader_cases.h"
#include "status_text.h"
#include "tool_test_support.h"

namespace rjtooltest {
namespace {

// A copy on the heap of exactly the file's bytes, so that a read past the
// end is a read outside the allocation.
rjtool::SourceImage DecodeExact(const Bytes &file) {
    return rjtool::DecodeImage(std::span<const std::uint8_t>(file.data(), file.size()));
}

// What the library may rely on when a decode succeeds.
void ExpectUsable(const rjtool::SourceImage &image) {
    ASSERT_GE(image.width, 1u);
    ASSERT_GE(image.height, 1u);
    ASSERT_LE(image.width, 65535u);
    ASSERT_LE(image.height, 65535u);
    ASSERT_LE(rjtool::PixelBytesNeeded(image.width, image.height, image.bitsPerPixel), image.size);
    JpegEncodeParam p{};
    p.srcData = image.pixels;
    p.srcSize = image.size;
    p.width = image.width;
    p.height = image.height;
    p.bitsPerPixel = image.bitsPerPixel;
    p.quality = 50;
    p.colorOrder = image.colorOrder;
    EXPECT_EQ(Jpeg_EncodeStart(&p, JPEG_MODE_MEASURE), 0);
}

// Every byte of the first headerBytes set to a few telling values (a space
// and a digit among them, for the text headers of PNM), and
// every shorter length of the file.
void SweepDamage(const Bytes &good, std::size_t headerBytes) {
    ExpectUsable(DecodeExact(good));
    int decoded = 0;
    int refused = 0;
    for (std::size_t at = 0; at < headerBytes && at < good.size(); ++at) {
        for (std::uint8_t value : {0x00, 0x01, 0x20, 0x31, 0x7F, 0x80, 0xFE, 0xFF}) {
            Bytes bad = good;
            bad[at] = value;
            try {
                ExpectUsable(DecodeExact(bad));
                ++decoded;
            } catch (const rjtool::InputError &error) {
                EXPECT_GT(std::string(error.what()).size(), 5u);
                ++refused;
            }
        }
    }
    for (std::size_t size = 0; size < good.size(); ++size) {
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        try {
            ExpectUsable(DecodeExact(cut));
            ++decoded;
        } catch (const rjtool::InputError &) {
            ++refused;
        }
    }
    // Both outcomes happen: the sweep reaches past the first check.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
}

Bytes PaletteBmp(std::uint32_t headerSize) {
    BmpLayout s{.headerSize = headerSize,
                .width = 7,
                .height = 3,
                .bitsPerPixel = 4,
                .palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}},
                .colorsUsed = headerSize == 12 ? 0u : 3u};
    if (headerSize == 12) s.palette.resize(16);
    s.rows = {{0x01, 0x20, 0x12, 0x00}, {0x22, 0x11, 0x00, 0x10}, {0x00, 0x00, 0x00, 0x20}};
    return MakeBmp(s);
}

TEST(Decoders, SurviveDamagedBmpHeaders) {
    SweepDamage(PaletteBmp(40), 14 + 40 + 12);
    SweepDamage(PaletteBmp(12), 14 + 12 + 48);
    BmpLayout bitFields{.headerSize = 124,
                        .width = 5,
                        .height = -2,
                        .bitsPerPixel = 16,
                        .compression = 3,
                        .masks = {0xF800, 0x07E0, 0x001F},
                        .rows = {Bytes(10, 0x3C), Bytes(10, 0xC3)}};
    SweepDamage(MakeBmp(bitFields), 14 + 124);
    BmpLayout direct{
        .width = 3, .height = 2, .bitsPerPixel = 24, .rows = {Bytes(9, 0x11), Bytes(9, 0x99)}};
    SweepDamage(MakeBmp(direct), 14 + 40);
}

TEST(Decoders, SurviveDamagedPnmHeaders) {
    SweepDamage(MakePnm("P6\n# c\n3 2\n255\n", Bytes(18, 0x40)), 16);
    SweepDamage(MakePnm("P5 3 2 65535\n", Bytes(12, 0x40)), 13);
}

TEST(Decoders, SurviveDamagedPng) {
    PngLayout layout{6,          5,    PNG_COLOR_TYPE_PALETTE,
                     2,          true, {{9, 9, 9}, {200, 0, 0}, {0, 0, 250}},
                     {255, 128}, {}};
    for (unsigned y = 0; y < 5; ++y)
        layout.rows.push_back({0x12, static_cast<std::uint8_t>(y % 3)});
    const Bytes png = MakePng(layout);
    // Changing any byte after IHDR's checksum still gives a valid IHDR; the
    // sweep goes over all of it, and libpng's checksums catch most damage.
    SweepDamage(png, png.size());
}

// Every file of the readers' tests but PNG (above) damaged and cut: TIFF
// through libtiff, run-length BMP, PBM and plain PGM/PPM.
std::vector<ReaderCase> ScannerFiles() {
    std::vector<ReaderCase> files;
    for (ReaderCase &c : AllReaderCases()) {
        if (c.name.rfind("Png", 0) != 0) files.push_back(std::move(c));
    }
    return files;
}

class DamagedScannerFiles : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(DamagedScannerFiles, AreRefusedOrStayInsideTheirBytes) {
    const Bytes &file = GetParam().file;
    SweepDamage(file, std::min<std::size_t>(file.size(), 256));
}

std::string ScannerFileName(const ::testing::TestParamInfo<ReaderCase> &c) {
    return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(Decoders, DamagedScannerFiles, ::testing::ValuesIn(ScannerFiles()),
                         ScannerFileName);

TEST(Decoders, BottomUpBmpRowsAreUsedWhereTheyLie) {
    BmpLayout s{.width = 3, .height = 2, .bitsPerPixel = 32, .rows = {Bytes(12, 1), Bytes(12, 2)}};
    const Bytes file = MakeBmp(s);
    const rjtool::SourceImage image = DecodeExact(file);
    EXPECT_TRUE(image.direct);
    EXPECT_EQ(image.pixels, file.data() + 54);
    EXPECT_EQ(image.size, file.size() - 54);
    EXPECT_EQ(image.colorOrder, JPEG_COLOR_BGR);
    EXPECT_TRUE(image.converted.empty());
}

TEST(StatusText, NamesTheStepAndTheCause) {
    struct Case {
        std::uint16_t word;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {0x2030, {"0x2030", "'parameter check'", "width or height"}},
        {0x2F00, {"'parameter check'", "quality, subsampling or mode"}},
        {0x21A0, {"'parameter check'", "bits per pixel"}},
        {0x2190, {"'set-up'", "job record"}},
        {0x2005, {"'SOI/EOI'", "cause 'overrun'"}},
        {0x2095, {"step 'APP0'", "cause 'overrun'"}},
        {0x2045, {"step 'DHT'", "cause 'overrun'"}},
        {0x2055, {"step 'DQT'", "cause 'overrun'"}},
        {0x2075, {"step 'SOF0'", "cause 'overrun'"}},
        {0x2085, {"step 'scan'", "cause 'overrun'"}},
        {0x2080, {"step 'scan'", "no cause named"}},
        {0x2000, {"not a status word"}},
        {0x0000, {"success"}},
        {0x1085, {"not a status word"}},
    };
    for (const Case &c : cases) {
        const std::string text = rjtool::DescribeStatus(c.word);
        for (const std::string &words : c.says) {
            EXPECT_NE(text.find(words), std::string::npos) << text << " lacks " << words;
        }
        EXPECT_EQ(text.find("overrun") != std::string::npos,
                  (c.word & 0x0F) == 5 && c.word > 0x1FFF)
            << text;
    }
}

// Text is not carried into the JPEG, so it is never inflated: 300 zTXt
// chunks of 4 KiB that inflate to 4 MiB each cost libpng nothing (the old
// reader inflated each, seconds of work and 4 MiB at a time).
TEST(PngReader, SkipsTextChunksUnread) {
    const Bytes zeros(4 << 20, 0);
    Bytes text(compressBound(static_cast<uLong>(zeros.size())));
    uLongf size = static_cast<uLongf>(text.size());
    ASSERT_EQ(compress2(text.data(), &size, zeros.data(), static_cast<uLong>(zeros.size()), 9),
              Z_OK);
    text.resize(size);
    // The keyword, its terminator and compression method 0, then the text.
    static constexpr char kHead[] = "Comment\0";
    Bytes data(sizeof kHead + text.size());
    std::memcpy(data.data(), kHead, sizeof kHead);
    std::memcpy(data.data() + sizeof kHead, text.data(), text.size());
    Bytes chunks;
    for (int i = 0; i < 300; ++i) {
        const Bytes chunk = PngChunk("zTXt", data);
        chunks.insert(chunks.end(), chunk.begin(), chunk.end());
    }
    const Picture p = ColourPicture(16, 8);
    const Bytes file = WithPngChunks(
        MakePng({.width = 16, .height = 8, .colorType = PNG_COLOR_TYPE_RGB, .rows = RgbRows(p)}),
        chunks);
    rjtool::MemoryBudget budget(std::uint64_t{64} << 20);
    rjtool::DecodeOptions options;
    options.budget = &budget;
    const rjtool::SourceImage image = rjtool::DecodeImage(file, options);
    EXPECT_EQ(image.width, 16u);
    EXPECT_LT(budget.peak(), std::uint64_t{1} << 20);
}

}  // namespace
}  // namespace rjtooltest
