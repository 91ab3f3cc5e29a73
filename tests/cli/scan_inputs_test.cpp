// What scanners and printers produce, through the built command end to end:
// each JPEG read back with libjpeg-turbo and compared with the source
// picture, the density and ICC profile read back from its markers, every
// page of a multi-page TIFF, --grey, and damaged files of each new format.

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "image.h"
#include "image_files.h"
#include "jpeg_metadata.h"
#include "tool_test_support.h"

namespace rjtooltest {
namespace {

// A smooth picture, which JPEG keeps well, so that a PSNR bound is tight.
Picture Smooth(std::uint32_t w, std::uint32_t h, bool grey) {
    // The divisions keep the ramps inside a byte: at 120 x 80 red runs from 40 to 40 + 119 * 150 /
    // 120 = 188, green falls from 200 to 52 and blue goes from 90 to 149. With grey set, red
    // serves as all three channels, so the picture varies across but not down.
    Picture p{w, h, grey, {}};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto r = static_cast<std::uint8_t>(40 + x * 150 / w);
            const auto g = static_cast<std::uint8_t>(200 - y * 150 / h);
            const auto b = static_cast<std::uint8_t>(90 + (x + y) * 60 / (w + h));
            p.pixels.push_back(grey ? Rgb{r, r, r} : Rgb{r, g, b});
        }
    }
    return p;
}

// Black and white squares of 16 pixels, black at the top left. Their edges fall on the borders of
// JPEG's 8 x 8 blocks, so each grey block is flat. Black is exactly 0, which is what BitRows looks
// for.
Picture Bars(std::uint32_t w, std::uint32_t h) {
    Picture p{w, h, true, {}};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t v = (x / 16 + y / 16) % 2 == 0 ? 0 : 255;
            p.pixels.push_back({v, v, v});
        }
    }
    return p;
}

// Packs a row from the high bit down: pixel 10 sets 0x80 >> 2 = 0x20 in byte 1. The width is
// rounded up to whole bytes, 200 pixels to 25, and unused bits at the end stay 0.
std::vector<Bytes> BitRows(const Picture &p) {  // 1 is black
    std::vector<Bytes> rows(p.height, Bytes((p.width + 7) / 8, 0));
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            if (p.at(x, y).r == 0) rows[y][x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    return rows;
}

// The pages differ in kind: LZW colour, Group 4 with one bit per pixel, and deflated grey in 32 x
// 32 tiles. 150 rows are 4 * 32 + 22, so the bottom tiles are only part filled.
TEST(ScanInputs, EachTiffPageBecomesItsOwnJpeg) {
    const Picture colour = Smooth(120, 80, false);
    const Picture fax = Bars(200, 64);
    const Picture grey = Smooth(64, 150, true);
    std::vector<Bytes> greyRows(grey.height);
    for (std::uint32_t y = 0; y < grey.height; ++y) {
        for (std::uint32_t x = 0; x < grey.width; ++x)
            greyRows[y].push_back(grey.at(x, y).r);
    }
    const Bytes tiff = MakeTiff({
        {.width = 120,
         .height = 80,
         .samplesPerPixel = 3,
         .photometric = PHOTOMETRIC_RGB,
         .compression = COMPRESSION_LZW,
         .rows = RgbRows(colour)},
        {.width = 200,
         .height = 64,
         .bitsPerSample = 1,
         .photometric = PHOTOMETRIC_MINISWHITE,
         .compression = COMPRESSION_CCITTFAX4,
         .rows = BitRows(fax)},
        {.width = 64,
         .height = 150,
         .compression = COMPRESSION_ADOBE_DEFLATE,
         .tileSize = 32,
         .rows = greyRows},
    });
    const ScratchDir dir;
    WriteFile(dir / "scan.tif", tiff);
    const RunResult run =
        RunTool({"-q", "95", "-s", "444", "-o", dir / "scan.jpg", dir / "scan.tif"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // List sorts by byte, and '-' comes before '.', so the numbered pages stand before scan.tif.
    // The exact list also shows that no plain scan.jpg is written.
    EXPECT_EQ(dir.List(),
              (std::vector<std::string>{"scan-1.jpg", "scan-2.jpg", "scan-3.jpg", "scan.tif"}));
    const struct {
        const char *file;
        const Picture &picture;
        int components;
        double psnrAtLeast;
    } pages[] = {
        {"scan-1.jpg", colour, 3, 40}, {"scan-2.jpg", fax, 1, 30}, {"scan-3.jpg", grey, 1, 45}};
    for (const auto &page : pages) {
        const DecodedJpeg jpeg = DecodeJpeg(ReadFile(dir / page.file));
        EXPECT_EQ(jpeg.components, page.components) << page.file;
        EXPECT_GE(Psnr(jpeg, page.picture), page.psnrAtLeast) << page.file;
    }
}

// libtiff warns about a tag it does not know; the page is still good, and
// the warning is not printed.
TEST(ScanInputs, TiffWarningsStayQuiet) {
    const Picture colour = Smooth(30, 20, false);
    Bytes tiff = MakeTiff({{.width = 30,
                            .height = 20,
                            .samplesPerPixel = 3,
                            .photometric = PHOTOMETRIC_RGB,
                            .iccProfile = IccProfile(200, "RGB "),
                            .rows = RgbRows(colour)}});
    // The ICC profile's tag (34675) is the directory's last: renumbered to
    // 65000 it stays in order and becomes unknown.
    const std::size_t ifd = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | std::size_t{tiff[7]} << 24;
    // A directory is a two-byte count and then entries of 12 bytes that begin with their tag, low
    // byte first here. With 10 entries the last one starts at ifd + 2 + 9 * 12 = ifd + 110.
    const std::size_t entries = tiff[ifd] | tiff[ifd + 1] << 8;
    const std::size_t last = ifd + 2 + (entries - 1) * 12;
    // If MakeTiff put another tag last or used the other byte order, the patch would hit the wrong
    // bytes, so the test stops here first.
    ASSERT_EQ(tiff[last] | tiff[last + 1] << 8, 34675);
    tiff[last] = 65000 & 0xFF;
    tiff[last + 1] = 65000 >> 8;
    const ScratchDir dir;
    WriteFile(dir / "a.tif", tiff);
    const RunResult run = RunTool({"-q", "95", "-o", dir / "a.jpg", dir / "a.tif"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const DecodedJpeg jpeg = DecodeJpeg(ReadFile(dir / "a.jpg"));
    EXPECT_GE(Psnr(jpeg, colour), 35);
    // The profile's bytes are still in the file, but under the unknown tag, so they must not reach
    // the JPEG.
    EXPECT_TRUE(jpeg.iccProfile.empty());
}

TEST(ScanInputs, GreyOfAColourInputHoldsTheLibrarysLuma) {
    const Picture colour = Smooth(96, 64, false);
    Bytes samples;
    for (const Rgb &c : colour.pixels)
        samples.insert(samples.end(), {c.r, c.g, c.b});
    Picture luma{colour.width, colour.height, true, {}};
    for (const Rgb &c : colour.pixels) {
        // The weights add up to 256, so white stays 255, and 128 rounds to nearest. The first
        // pixel, 40, 200, 90, gives 3080 + 30000 + 2610 + 128 = 35818, and 35818 >> 8 is 139.
        const auto v = static_cast<std::uint8_t>((77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8);
        luma.pixels.push_back({v, v, v});
    }
    const ScratchDir dir;
    WriteFile(dir / "a.ppm", MakePnm("P6 96 64 255\n", samples));
    const RunResult run = RunTool({"--grey", "-q", "100", "-o", dir / "a.jpg", dir / "a.ppm"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const DecodedJpeg jpeg = DecodeJpeg(ReadFile(dir / "a.jpg"));
    // The loop below finds pixel i at index i, which holds for one component alone, so a mismatch
    // must end the test.
    ASSERT_EQ(jpeg.components, 1);
    // At quality 100 every quantiser is 1: only the transforms' rounding
    // is left, at most one level.
    for (std::size_t i = 0; i < luma.pixels.size(); ++i)
        ASSERT_LE(std::abs(jpeg.pixels[i] - luma.pixels[i].r), 1) << "pixel " << i;
}

// Density and ICC profile, read back from the JPEG's markers.
struct MetadataCase {
    std::string name;
    std::string fileName;
    Bytes file;
    std::vector<std::string> options;
    int unit;  // -1: the library's own APP0 (no density)
    int x, y;
    // The profile expected in the JPEG; empty means there must be none.
    Bytes icc;
};

// GoogleTest finds this overload by the argument's type and prints the name; without it a failure
// would dump the struct's raw bytes.
void PrintTo(const MetadataCase &c, std::ostream *out) {
    *out << c.name;
}

// The chunk's data is nine bytes: x and y as four bytes each, high byte first, then the unit, 1
// for the metre and 0 for a bare ratio. 11811 is 0x2E23 and becomes 00 00 2E 23.
Bytes PhysChunk(std::uint32_t x, std::uint32_t y, std::uint8_t unit) {
    Bytes data;
    for (const std::uint32_t v : {x, y}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            data.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    data.push_back(unit);
    return PngChunk("pHYs", data);
}

std::vector<MetadataCase> MetadataCases() {
    const Picture colour = Smooth(40, 30, false);
    const BmpLayout bmp{.width = 40, .height = 30, .bitsPerPixel = 24, .rows = BgrRows(colour)};
    auto bmpAt = [&](std::uint32_t ppm) {
        BmpLayout l = bmp;
        l.pixelsPerMetre = {ppm, ppm};
        return MakeBmp(l);
    };
    BmpLayout v5 = bmp;
    // 124 bytes is the size of the V5 header, which can point to an embedded profile.
    v5.headerSize = 124;
    v5.pixelsPerMetre = {11811, 5906};  // 300 x 150 dpi
    const Bytes smallProfile = IccProfile(3000, "RGB ");
    v5.iccProfile = smallProfile;
    const PngLayout png{
        .width = 40, .height = 30, .colorType = PNG_COLOR_TYPE_RGB, .rows = RgbRows(colour)};
    // Three APP2 segments: 65,519 + 65,519 + the rest.
    const Bytes bigProfile = IccProfile(150000, "RGB ");
    Bytes pngChunks = PhysChunk(11811, 11811, 1);
    const Bytes iccp = IccpChunk(bigProfile);
    pngChunks.insert(pngChunks.end(), iccp.begin(), iccp.end());
    const Bytes pngWithBoth = WithPngChunks(MakePng(png), pngChunks);
    auto tiffAt = [&](float x, float y, std::uint16_t unit, const Bytes &icc) {
        return MakeTiff({{.width = 40,
                          .height = 30,
                          .samplesPerPixel = 3,
                          .photometric = PHOTOMETRIC_RGB,
                          .xResolution = x,
                          .yResolution = y,
                          .resolutionUnit = unit,
                          .iccProfile = icc,
                          .rows = RgbRows(colour)}});
    };
    // A metric density that comes to whole dots per inch is expected in inches: 118.11 per
    // centimetre * 2.54 = 299.9994, so 300 dpi. 40 per centimetre would be 101.6 dpi and is
    // expected as 40 with unit 2. --strip drops the profile but not the density, and --density
    // replaces the density but not the profile.
    return {
        {"BmpNoDensity", "a.bmp", MakeBmp(bmp), {}, -1, 0, 0, {}},
        {"Bmp300Dpi", "a.bmp", bmpAt(11811), {}, 1, 300, 300, {}},
        // 3000 per metre is 76.2 dpi: kept metric, as 30 per centimetre.
        {"BmpMetric", "a.bmp", bmpAt(3000), {}, 2, 30, 30, {}},
        // -1 pixels per metre (0xFFFFFFFF, signed): no density, not 65,535
        // dots per centimetre.
        {"BmpNegativeDensity", "a.bmp", bmpAt(0xFFFFFFFF), {}, -1, 0, 0, {}},
        {"BmpV5ProfileAndDensity", "a.bmp", MakeBmp(v5), {}, 1, 300, 150, smallProfile},
        {"BmpV5Stripped", "a.bmp", MakeBmp(v5), {"--strip"}, 1, 300, 150, {}},
        {"PngPhysAndIccp", "a.png", pngWithBoth, {}, 1, 300, 300, bigProfile},
        {"PngAspectOnly",
         "a.png",
         WithPngChunks(MakePng(png), PhysChunk(2, 1, 0)),
         {},
         0,
         2,
         1,
         {}},
        {"PngDensityOverridden",
         "a.png",
         pngWithBoth,
         {"--density", "600x300"},
         1,
         600,
         300,
         bigProfile},
        {"TiffInches", "a.tif", tiffAt(300, 200, RESUNIT_INCH, {}), {}, 1, 300, 200, {}},
        // No unit: only the aspect ratio, kept as 3:2 (not rounded to 2:1).
        {"TiffAspectOnly", "a.tif", tiffAt(1.5F, 1, RESUNIT_NONE, {}), {}, 0, 3, 2, {}},
        {"TiffAspectWhole", "a.tif", tiffAt(4, 3, RESUNIT_NONE, {}), {}, 0, 4, 3, {}},
        {"TiffCentimetresOfWholeDpi",
         "a.tif",
         tiffAt(118.11F, 118.11F, RESUNIT_CENTIMETER, {}),
         {},
         1,
         300,
         300,
         {}},
        {"TiffCentimetres",
         "a.tif",
         tiffAt(40, 40, RESUNIT_CENTIMETER, bigProfile),
         {},
         2,
         40,
         40,
         bigProfile},
    };
}

class ScanMetadata : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(ScanMetadata, CarriesDensityAndProfileIntoTheJpeg) {
    const MetadataCase &c = GetParam();
    const ScratchDir dir;
    WriteFile(dir / c.fileName, c.file);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", dir / "out.jpg", dir / c.fileName});
    const RunResult run = RunTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes written = ReadFile(dir / "out.jpg");
    const DecodedJpeg jpeg = DecodeJpeg(written);
    EXPECT_TRUE(jpeg.jfif);
    // Without a usable density in the input the JPEG must carry unit 0 and 1 x 1, which says
    // square pixels and no resolution.
    if (c.unit < 0) {
        EXPECT_EQ(jpeg.densityUnit, 0);
        EXPECT_EQ(jpeg.xDensity, 1);
        EXPECT_EQ(jpeg.yDensity, 1);
    } else {
        EXPECT_EQ(jpeg.densityUnit, c.unit);
        EXPECT_EQ(jpeg.xDensity, c.x);
        EXPECT_EQ(jpeg.yDensity, c.y);
    }
    EXPECT_EQ(jpeg.iccProfile, c.icc);
    // The profile's segments follow APP0 at once.
    if (!c.icc.empty()) {
        // SOI takes 2 bytes and APP0 18 with its marker, so the next marker is at byte 20; FF E2
        // is APP2. The size check is an assert because the lines after it index the vector.
        ASSERT_GE(written.size(), 24u);
        EXPECT_EQ(written[20], 0xFF);
        EXPECT_EQ(written[21], 0xE2);
    }
}

// GoogleTest makes this part of the test's name, so the names in the table must be unique and hold
// just letters, digits or underscores.
std::string MetadataName(const ::testing::TestParamInfo<MetadataCase> &c) {
    return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(Files, ScanMetadata, ::testing::ValuesIn(MetadataCases()), MetadataName);

// The segments themselves: 65,519 bytes of profile each at most, numbered
// from 1 with the count, and nothing else of the stream changed.
TEST(JpegMetadata, SplitsProfilesIntoNumberedSegments) {
    const Bytes jpeg = EncodeDirect(Smooth(16, 16, false));
    // Sizes on both sides of the segment limit: they give 1, 1, 2 and 4 segments, the last of the
    // four holding 7 bytes.
    for (const std::size_t size : {std::size_t{1}, rjtool::kIccChunkBytes,
                                   rjtool::kIccChunkBytes + 1, 3 * rjtool::kIccChunkBytes + 7}) {
        Bytes profile(size);
        // The pattern repeats after 251 bytes, and 65,519 = 261 * 251 + 8, so a segment starts 8
        // values later in it than the one before. Full segments joined in the wrong order would
        // not compare equal.
        for (std::size_t i = 0; i < size; ++i)
            profile[i] = static_cast<std::uint8_t>(i % 251);
        const Bytes out = rjtool::ApplyJpegMetadata(jpeg, rjtool::Density{72, 96, 1}, profile);
        const std::size_t count = (size + rjtool::kIccChunkBytes - 1) / rjtool::kIccChunkBytes;
        std::size_t at = 20;
        Bytes joined;
        for (std::size_t i = 1; i <= count; ++i) {
            ASSERT_EQ(out[at], 0xFF);
            ASSERT_EQ(out[at + 1], 0xE2);
            const std::size_t length = std::size_t{out[at + 2]} << 8 | out[at + 3];
            // The explicit 12 takes in the closing NUL, which a string built from the literal
            // alone would lose.
            ASSERT_EQ(std::string(out.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                  out.begin() + static_cast<std::ptrdiff_t>(at + 16)),
                      std::string("ICC_PROFILE\0", 12));
            EXPECT_EQ(out[at + 16], i);
            EXPECT_EQ(out[at + 17], count);
            // 16 is the length field's own 2 bytes, the 12 of the signature and the 2 of number
            // and count. A full segment is 65,519 + 16 = 65,535, the most a 16-bit length can say.
            const std::size_t chunk = length - 16;
            EXPECT_EQ(chunk, i < count ? rjtool::kIccChunkBytes
                                       : size - (count - 1) * rjtool::kIccChunkBytes);
            joined.insert(joined.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 18),
                          out.begin() + static_cast<std::ptrdiff_t>(at + 18 + chunk));
            at += 2 + length;
        }
        EXPECT_EQ(joined, profile);
        // Past the last segment the stream must be the original from byte 20 on, so a difference
        // can lie only in the first 20 bytes and the inserted segments.
        EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(at), out.end()),
                  Bytes(jpeg.begin() + 20, jpeg.end()));
        const DecodedJpeg decoded = DecodeJpeg(out);
        EXPECT_EQ(decoded.iccProfile, profile) << size;
        EXPECT_EQ(decoded.xDensity, 72);
        EXPECT_EQ(decoded.yDensity, 96);
    }
    EXPECT_THROW(
        (void)rjtool::ApplyJpegMetadata(jpeg, std::nullopt, Bytes(rjtool::kMaxIccBytes + 1)),
        rjtool::InputError);
    // With neither density nor profile the stream comes back byte for byte, the library's own APP0
    // included.
    EXPECT_EQ(rjtool::ApplyJpegMetadata(jpeg, std::nullopt, {}), jpeg);
}

// Damaged files of each new format: a clear message, exit status 1, no
// file left behind, and an existing output untouched even with --force.
struct Damaged {
    std::string name;
    std::string fileName;
    Bytes file;
    std::string says;
};

void PrintTo(const Damaged &c, std::ostream *out) {
    *out << c.name;
}

Bytes Cut(const Bytes &b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<Damaged> DamagedFiles() {
    const Picture colour = Smooth(64, 48, false);
    const Bytes tiff = MakeTiff({{.width = 64,
                                  .height = 48,
                                  .samplesPerPixel = 3,
                                  .photometric = PHOTOMETRIC_RGB,
                                  .compression = COMPRESSION_LZW,
                                  .rowsPerStrip = 8,
                                  .rows = RgbRows(colour)}});
    // libtiff writes the pixels first and the directory after them, so a
    // cut through the data leaves the directory missing; a directory
    // pointing past the end is tried too, and strips cut short.
    Bytes farDirectory = tiff;
    // These are the low three bytes of the directory's offset, so it becomes at least 0xF0F0F0,
    // about 15.8 million, far past the end of this small file.
    farDirectory[4] = farDirectory[5] = farDirectory[6] = 0xF0;
    Bytes zeroedStrips = tiff;
    // The 8-byte header is kept and what follows is overwritten up to byte 1999, so the file must
    // be at least 2000 bytes long.
    std::fill(zeroedStrips.begin() + 8, zeroedStrips.begin() + 2000, 0xFF);

    BmpLayout rle{.width = 8, .height = 2, .bitsPerPixel = 8, .compression = 1};
    rle.palette = {{0, 0, 0}, {255, 255, 255}};
    rle.colorsUsed = 2;
    // A sound picture of two rows: 8 pixels of index 1, end of row (0, 0), 8 pixels of index 0,
    // end of picture (0, 1). The variants below replace this data: a run of 9 in a row of 8, a
    // jump (0, 2) of 9 to the right, and index 7 in a palette of two.
    rle.runLength = {8, 1, 0, 0, 8, 0, 0, 1};
    BmpLayout overRun = rle;
    overRun.runLength = {9, 1, 0, 1};
    BmpLayout farJump = rle;
    farJump.runLength = {0, 2, 9, 0, 0, 1};
    BmpLayout badIndex = rle;
    badIndex.runLength = {2, 7, 0, 1};
    // P4 rows are padded to whole bytes, so 20 x 10 needs 3 * 10 = 30 bytes and 25 are too few.
    // The plain PGM promises two samples, and the second is the letter x.
    return {
        {"TiffCutInData", "a.tif", Cut(tiff, tiff.size() / 2), "TIFF"},
        {"TiffDirectoryBeyondEnd", "a.tif", farDirectory, "TIFF"},
        {"TiffDamagedStrips", "a.tif", zeroedStrips, "TIFF"},
        {"TiffHeaderOnly", "a.tif", Cut(tiff, 8), "TIFF"},
        {"BmpRleCut", "a.bmp", Cut(MakeBmp(rle), MakeBmp(rle).size() - 3), "truncated"},
        {"BmpRleRunPastRow", "a.bmp", MakeBmp(overRun), "passes the row's end"},
        {"BmpRleJumpOutside", "a.bmp", MakeBmp(farJump), "leaves the picture"},
        {"BmpRleBadIndex", "a.bmp", MakeBmp(badIndex), "palette index 7"},
        {"PbmCut", "a.pbm", MakePnm("P4 20 10\n", Bytes(25)), "truncated"},
        {"PgmPlainNotANumber", "a.pgm", MakePnm("P2 2 1 255\n1 x\n", {}), "not a decimal number"},
    };
}

class ScanDamaged : public ::testing::TestWithParam<Damaged> {};

TEST_P(ScanDamaged, FailClearlyAndLeaveTheOutputAlone) {
    const Damaged &c = GetParam();
    const ScratchDir dir;
    WriteFile(dir / c.fileName, c.file);
    // -f allows the command to replace this file, so finding the old bytes afterwards shows that a
    // failed run does not use that permission.
    const Bytes previous = {'o', 'l', 'd'};
    WriteFile(dir / "out.jpg", previous);
    const RunResult run = RunTool({"-f", "-o", dir / "out.jpg", dir / c.fileName});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(dir / c.fileName + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // One line: libtiff's own messages go into it, not around it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(ReadFile(dir / "out.jpg"), previous);
    // The list is exact, so a temporary file left behind would fail it too. The order holds
    // because List sorts and the input names in the table begin with a.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{c.fileName, "out.jpg"}));
}

std::string DamagedName(const ::testing::TestParamInfo<Damaged> &c) {
    return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(Files, ScanDamaged, ::testing::ValuesIn(DamagedFiles()), DamagedName);

}  // namespace
}  // namespace rjtooltest
