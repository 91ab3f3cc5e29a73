// The command encodes while it reads: what that must not change. Damage found
// after bands were already written leaves no output; --measure gives the
// size of the file, metadata included; the colour profile that goes into the
// JPEG fits its components.

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image_files.h"
#include "tool_test_support.h"

namespace rjtooltest {
namespace {

constexpr int kExitInput = 1;

Bytes Cut(const Bytes &file, std::size_t size) {
    return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)};
}

// Plain PPM text of the picture: several digits per sample, so a file cut
// in half still passes the size check made before the first row.
Bytes PlainPpm(const Picture &p) {
    std::string text =
        "P3\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    for (const Rgb &c : p.pixels)
        text += std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + "\n";
    return {text.begin(), text.end()};
}

struct CutCase {
    std::string name;
    std::string fileName;
    Bytes file;
    std::string says;
};

void PrintTo(const CutCase &c, std::ostream *out) {
    *out << c.name;
}

// Pictures of many bands, cut where the decoder finds out only after the
// first bands went to the temporary file.
std::vector<CutCase> CutCases() {
    const Picture picture = ColourPicture(300, 900);
    const Bytes png = MakePng(
        {.width = 300, .height = 900, .colorType = PNG_COLOR_TYPE_RGB, .rows = RgbRows(picture)});
    const Bytes plain = PlainPpm(picture);
    const Bytes tiff = MakeTiff({{.width = 300,
                                  .height = 900,
                                  .samplesPerPixel = 3,
                                  .photometric = PHOTOMETRIC_RGB,
                                  .compression = COMPRESSION_LZW,
                                  .rowsPerStrip = 16,
                                  .rows = RgbRows(picture)}});
    return {
        {"PngCutInImageData", "a.png", Cut(png, png.size() * 2 / 3), "PNG"},
        {"PlainPpmCutInSamples", "a.ppm", Cut(plain, plain.size() * 2 / 3), "truncated"},
        {"TiffStripsCut", "a.tif", Cut(tiff, tiff.size() * 2 / 3), "TIFF"},
    };
}

class DamageFoundWhileEncoding : public ::testing::TestWithParam<CutCase> {};

TEST_P(DamageFoundWhileEncoding, LeavesNoOutputAndTheOldFileAlone) {
    const CutCase &c = GetParam();
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "a new file");
        const ScratchDir dir;
        WriteFile(dir / c.fileName, c.file);
        const Bytes old = {'o', 'l', 'd'};
        if (existing) WriteFile(dir / "out.jpg", old);
        const RunResult run = RunTool({"-f", "-o", dir / "out.jpg", dir / c.fileName});
        EXPECT_EQ(run.exitCode, kExitInput) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        std::vector<std::string> expected{c.fileName};
        if (existing) expected.emplace_back("out.jpg");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.List(), expected);
        if (existing) {
            EXPECT_EQ(ReadFile(dir / "out.jpg"), old);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, DamageFoundWhileEncoding, ::testing::ValuesIn(CutCases()),
                         [](const auto &c) { return c.param.name; });

// The size --measure prints is the size of the file the same options write:
// the profile's APP2 segments included (one, and three), and a density.
TEST(Measure, GivesTheSizeOfTheWrittenFile) {
    const Picture colour = ColourPicture(64, 40);
    PngLayout png{.width = 64,
                  .height = 40,
                  .colorType = PNG_COLOR_TYPE_RGB,
                  .rows = RgbRows(colour),
                  .iccProfile = IccProfile(3000, "RGB ")};
    const Bytes small = MakePng(png);
    png.iccProfile = IccProfile(150000, "RGB ");
    const Bytes large = MakePng(png);
    for (const Bytes &file : {small, large}) {
        for (const std::vector<std::string> &options :
             {std::vector<std::string>{}, std::vector<std::string>{"--density", "300"},
              std::vector<std::string>{"--strip"}}) {
            const ScratchDir dir;
            WriteFile(dir / "a.png", file);
            std::vector<std::string> args = options;
            args.insert(args.end(), {"--measure", dir / "a.png"});
            const RunResult measured = RunTool(args);
            ASSERT_EQ(measured.exitCode, 0) << measured.err;
            args = options;
            args.insert(args.end(), {"-o", dir / "a.jpg", dir / "a.png"});
            const RunResult written = RunTool(args);
            ASSERT_EQ(written.exitCode, 0) << written.err;
            EXPECT_EQ(
                measured.out,
                dir / "a.png" + ": " + std::to_string(ReadFile(dir / "a.jpg").size()) + " bytes\n");
        }
    }
}

struct ProfileCase {
    std::string name;
    Bytes file;
    std::vector<std::string> options;
    int components;
    bool kept;
};

void PrintTo(const ProfileCase &c, std::ostream *out) {
    *out << c.name;
}

std::vector<ProfileCase> ProfileCases() {
    const Picture colour = ColourPicture(32, 24);
    const Picture grey = GreyPicture(32, 24);
    const PngLayout rgb{.width = 32,
                        .height = 24,
                        .colorType = PNG_COLOR_TYPE_RGB,
                        .rows = RgbRows(colour),
                        .iccProfile = IccProfile(600, "RGB ")};
    // A palette of greys: a one-component JPEG, whatever the profile says.
    PngLayout palette{
        .width = 32, .height = 24, .colorType = PNG_COLOR_TYPE_PALETTE, .bitDepth = 8};
    for (unsigned i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        palette.palette.push_back({v, v, v});
    }
    for (std::uint32_t y = 0; y < 24; ++y) {
        Bytes row;
        for (std::uint32_t x = 0; x < 32; ++x)
            row.push_back(grey.at(x, y).r);
        palette.rows.push_back(row);
    }
    palette.iccProfile = IccProfile(600, "RGB ");
    PngLayout greyProfile{.width = 32,
                          .height = 24,
                          .colorType = PNG_COLOR_TYPE_GRAY,
                          .rows = palette.rows,
                          .iccProfile = IccProfile(600, "GRAY")};
    return {
        {"RgbProfileOnColour", MakePng(rgb), {}, 3, true},
        {"RgbProfileWithGrey", MakePng(rgb), {"--grey"}, 1, false},
        {"RgbProfileOnGreyPalette", MakePng(palette), {}, 1, false},
        {"GreyProfileOnGrey", MakePng(greyProfile), {}, 1, true},
    };
}

class Profiles : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(Profiles, GoIntoTheJpegOnlyForItsColourSpace) {
    const ProfileCase &c = GetParam();
    const ScratchDir dir;
    WriteFile(dir / "a.png", c.file);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-v", dir / "a.png"});
    const RunResult run = RunTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const DecodedJpeg jpeg = DecodeJpeg(ReadFile(dir / "a.jpg"));
    EXPECT_EQ(jpeg.components, c.components);
    EXPECT_EQ(jpeg.iccProfile.empty(), !c.kept);
    EXPECT_EQ(run.out.find("ICC profile is for another colour space") == std::string::npos, c.kept)
        << run.out;
}

INSTANTIATE_TEST_SUITE_P(Png, Profiles, ::testing::ValuesIn(ProfileCases()),
                         [](const auto &c) { return c.param.name; });

// 255 APP2 segments hold at most 16,707,345 bytes: a longer profile is left
// out with a warning that names --strip, and the picture is still encoded.
TEST(Profiles, TooLongForJpegIsLeftOutWithAWarning) {
    const Picture colour = ColourPicture(16, 8);
    const Bytes file = MakeBmp({.headerSize = 124,
                                .width = 16,
                                .height = 8,
                                .rows = BgrRows(colour),
                                .iccProfile = IccProfile(16707346, "RGB ")});
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", file);
    const RunResult run = RunTool({dir / "a.bmp"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("16707346 bytes is longer than"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--strip"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir / "a.jpg"), EncodeDirect(colour));
}

}  // namespace
}  // namespace rjtooltest

namespace rjtooltest {
namespace {

Bytes BinaryPnm(const Picture &p) {
    Bytes samples;
    for (const Rgb &c : p.pixels) {
        if (p.grey) {
            samples.push_back(c.r);
        } else {
            samples.insert(samples.end(), {c.r, c.g, c.b});
        }
    }
    return MakePnm(std::string(p.grey ? "P5\n" : "P6\n") + std::to_string(p.width) + " " +
                       std::to_string(p.height) + "\n255\n",
                   samples);
}

// Pictures of many bands, their rows read many at a time where the file's
// rows are padded as the library's (widths of 1000) and one at a time where
// not (1001), bottom-up BMP rows from the end: the JPEG of one library call.
TEST(Streaming, GivesTheJpegOfOneCall) {
    for (const Picture &p : {ColourPicture(1000, 700), ColourPicture(1001, 700),
                             GreyPicture(1000, 700), GreyPicture(1001, 700)}) {
        SCOPED_TRACE(std::to_string(p.width) + (p.grey ? " grey" : " colour"));
        const ScratchDir dir;
        WriteFile(dir / "a.pnm", BinaryPnm(p));
        const RunResult run = RunTool({"-s", "422", dir / "a.pnm"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadFile(dir / "a.jpg"), EncodeDirect(p, 75, 1));
    }
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(1001, 700));
    const RunResult run = RunTool({dir / "a.bmp"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(dir / "a.jpg"), EncodeDirect(ColourPicture(1001, 700)));
}

}  // namespace
}  // namespace rjtooltest

namespace rjtooltest {
namespace {

// PNG's eXIf chunk becomes the JPEG's APP1 "Exif" segment, right after
// APP0 and before the profile; --strip leaves it out; --measure counts it.
TEST(Exif, FromPngIsKeptAsApp1UnlessStripped) {
    // Big-endian TIFF header, one IFD entry (Artist, ASCII, "ab" in place).
    const Bytes exif = {'M', 'M', 0, 42, 0, 0,   0,   8, 0, 1, 0x01, 0x3B, 0,
                        2,   0,   0, 0,  3, 'a', 'b', 0, 0, 0, 0,    0,    0};
    const Picture picture = ColourPicture(24, 16);
    PngLayout layout{.width = 24,
                     .height = 16,
                     .colorType = PNG_COLOR_TYPE_RGB,
                     .rows = RgbRows(picture),
                     .iccProfile = IccProfile(600, "RGB ")};
    const Bytes file = WithPngChunks(MakePng(layout), PngChunk("eXIf", exif));
    const ScratchDir dir;
    WriteFile(dir / "a.png", file);
    RunResult run = RunTool({dir / "a.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes jpeg = ReadFile(dir / "a.jpg");
    ASSERT_GT(jpeg.size(), 40u);
    // SOI, APP0 (18 bytes), then APP1 of 2 + 6 + the data.
    EXPECT_EQ(jpeg[20], 0xFF);
    EXPECT_EQ(jpeg[21], 0xE1);
    EXPECT_EQ(std::size_t{jpeg[22]} << 8 | jpeg[23], 2 + 6 + exif.size());
    EXPECT_EQ(Bytes(jpeg.begin() + 24, jpeg.begin() + 30), (Bytes{'E', 'x', 'i', 'f', 0, 0}));
    EXPECT_EQ(
        Bytes(jpeg.begin() + 30, jpeg.begin() + 30 + static_cast<std::ptrdiff_t>(exif.size())),
        exif);
    const DecodedJpeg decoded = DecodeJpeg(jpeg);
    EXPECT_EQ(decoded.iccProfile, layout.iccProfile);

    run = RunTool({"--measure", dir / "a.png"});
    EXPECT_EQ(run.out, dir / "a.png" + ": " + std::to_string(jpeg.size()) + " bytes\n");

    run = RunTool({"-f", "--strip", dir / "a.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes stripped = ReadFile(dir / "a.jpg");
    EXPECT_NE(stripped[21], 0xE1);
    EXPECT_EQ(stripped, EncodeDirect(picture));
}

}  // namespace
}  // namespace rjtooltest
