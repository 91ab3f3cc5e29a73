// --optimize, --progressive and --restart: the library's stream rewritten
// by libjpeg-turbo from its coefficients. Decoded, the rewritten file must
// give exactly the pixels of the default one; its frame and markers must
// be what was asked; without those options the stream is the library's.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image_files.h"
#include "tool_test_support.h"

namespace rjtooltest {
namespace {

constexpr int kExitInput = 1;

// What a JPEG's markers say: its frame type, restart interval, restart
// markers, scans and Huffman table segments.
struct Structure {
    int frame = 0;  // 0xC0 baseline, 0xC2 progressive
    int restartInterval = 0;
    int restartMarkers = 0;
    int scans = 0;
    Bytes huffmanTables;  // every DHT segment's body, one after another
};

Structure ReadStructure(const Bytes &jpeg) {
    Structure s;
    std::size_t at = 2;  // after SOI
    while (at + 4 <= jpeg.size()) {
        EXPECT_EQ(jpeg[at], 0xFF) << "at " << at;
        const int marker = jpeg[at + 1];
        if (marker == 0xD9) break;
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        const std::size_t body = at + 4;
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) s.frame = marker;
        if (marker == 0xDD) s.restartInterval = (jpeg[body] << 8) | jpeg[body + 1];
        if (marker == 0xC4)
            s.huffmanTables.insert(s.huffmanTables.end(), jpeg.begin() + body,
                                   jpeg.begin() + at + 2 + length);
        at += 2 + length;
        if (marker != 0xDA) continue;
        ++s.scans;
        // The entropy-coded data: stuffed zeros and restart markers belong
        // to it; any other marker ends it.
        while (at + 1 < jpeg.size()) {
            if (jpeg[at] != 0xFF || jpeg[at + 1] == 0x00) {
                ++at;
            } else if (jpeg[at + 1] >= 0xD0 && jpeg[at + 1] <= 0xD7) {
                ++s.restartMarkers;
                at += 2;
            } else {
                break;
            }
        }
    }
    return s;
}

struct Input {
    std::string name;
    std::string fileName;
    Bytes file;
    std::vector<std::string> encoding;  // subsampling and quality
    std::uint32_t mcusPerRow;
    std::uint32_t mcuRows;
};

std::vector<Input> Inputs() {
    const Bytes chart = ReadFile(std::string(RJ_SAMPLES_DIR) + "/chart.bmp");
    const Picture grey = GreyPicture(37, 21);
    Bytes samples;
    for (const Rgb &pixel : grey.pixels)
        samples.push_back(pixel.r);
    return {
        {"chart 4:2:0", "chart.bmp", chart, {}, 40, 30},
        // Odd sizes: MCUs cut at the right and bottom edges, padded blocks.
        {"colour 4:4:4 q95", "c.bmp", ColourBmp(45, 29), {"-s", "444", "-q", "95"}, 6, 4},
        {"colour 4:2:2 q30", "c.bmp", ColourBmp(45, 29), {"-s", "422", "-q", "30"}, 3, 4},
        {"grey", "g.pgm", MakePnm("P5\n37 21\n255\n", samples), {}, 5, 3},
    };
}

struct Rewrite {
    std::vector<std::string> options;
    bool progressive;
    std::uint32_t restartRows;  // or
    std::uint32_t restartMcus;
};

TEST(Rewrite, KeepsThePixelsAndWritesWhatWasAsked) {
    const std::vector<Rewrite> rewrites = {
        {{"--optimize"}, false, 0, 0},
        {{"--progressive"}, true, 0, 0},
        {{"--restart", "1"}, false, 1, 0},
        {{"--restart=3B"}, false, 0, 3},
        {{"--optimize", "--restart", "2"}, false, 2, 0},
        {{"--progressive", "--restart", "5B"}, true, 0, 5},
    };
    for (const Input &input : Inputs()) {
        SCOPED_TRACE(input.name);
        const ScratchDir dir;
        WriteFile(dir / input.fileName, input.file);
        std::vector<std::string> args = input.encoding;
        args.insert(args.end(), {"-o", dir / "default.jpg", dir / input.fileName});
        const RunResult plain = RunTool(args);
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        const Bytes library = ReadFile(dir / "default.jpg");
        const DecodedJpeg expected = DecodeJpeg(library);
        const Structure baseline = ReadStructure(library);
        ASSERT_EQ(baseline.frame, 0xC0);
        ASSERT_EQ(baseline.scans, 1);

        for (const Rewrite &rewrite : rewrites) {
            SCOPED_TRACE(::testing::PrintToString(rewrite.options));
            std::vector<std::string> rewriteArgs = input.encoding;
            rewriteArgs.insert(rewriteArgs.end(), rewrite.options.begin(), rewrite.options.end());
            rewriteArgs.insert(rewriteArgs.end(),
                               {"-f", "-o", dir / "r.jpg", dir / input.fileName});
            const RunResult run = RunTool(rewriteArgs);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const Bytes jpeg = ReadFile(dir / "r.jpg");
            const DecodedJpeg decoded = DecodeJpeg(jpeg);
            EXPECT_EQ(decoded.width, expected.width);
            EXPECT_EQ(decoded.height, expected.height);
            EXPECT_EQ(decoded.components, expected.components);
            EXPECT_TRUE(decoded.pixels == expected.pixels) << "the pixels differ";
            EXPECT_TRUE(decoded.jfif);

            const Structure s = ReadStructure(jpeg);
            EXPECT_EQ(s.frame, rewrite.progressive ? 0xC2 : 0xC0);
            if (rewrite.progressive) {
                EXPECT_GT(s.scans, 1);
            }
            // Optimal tables are the image's own; restart markers alone keep
            // the standard ones.
            const bool optimal = rewrite.progressive || rewrite.options[0] == "--optimize";
            EXPECT_EQ(s.huffmanTables == baseline.huffmanTables, !optimal);
            const std::uint32_t interval =
                rewrite.restartRows * input.mcusPerRow + rewrite.restartMcus;
            EXPECT_EQ(s.restartInterval, static_cast<int>(interval));
            if (interval == 0) {
                EXPECT_EQ(s.restartMarkers, 0);
                // Smaller, or no larger for the tiny ones whose tables
                // weigh as much as their data.
                EXPECT_LE(jpeg.size(), library.size());
            } else if (!rewrite.progressive) {
                const std::uint32_t mcus = input.mcusPerRow * input.mcuRows;
                EXPECT_EQ(s.restartMarkers, static_cast<int>((mcus - 1) / interval));
            } else {
                EXPECT_GT(s.restartMarkers, 0);
            }
        }
    }
}

// The chart: the gains the options exist for.
TEST(Rewrite, OptimalTablesMakeTheChartSmaller) {
    const ScratchDir dir;
    const std::string chart = std::string(RJ_SAMPLES_DIR) + "/chart.bmp";
    ASSERT_EQ(RunTool({"-o", dir / "a.jpg", chart}).exitCode, 0);
    ASSERT_EQ(RunTool({"--optimize", "-o", dir / "b.jpg", chart}).exitCode, 0);
    const std::size_t plain = ReadFile(dir / "a.jpg").size();
    const std::size_t optimal = ReadFile(dir / "b.jpg").size();
    EXPECT_LT(optimal, plain * 9 / 10) << plain << " -> " << optimal;
}

// A flat picture with a marker after every MCU: the rewritten JPEG is four
// times the library's, so its buffer grows past the first size twice.
TEST(Rewrite, GrowsItsOutputBeyondTheLibrarysSize) {
    const ScratchDir dir;
    WriteFile(dir / "flat.pgm", MakePnm("P5\n1024 1024\n255\n", Bytes(1024 * 1024, 128)));
    ASSERT_EQ(RunTool({"-o", dir / "a.jpg", dir / "flat.pgm"}).exitCode, 0);
    const RunResult run = RunTool({"--restart", "1B", "-o", dir / "b.jpg", dir / "flat.pgm"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes library = ReadFile(dir / "a.jpg");
    const Bytes rewritten = ReadFile(dir / "b.jpg");
    EXPECT_GT(rewritten.size(), 2 * library.size() + 8192);
    EXPECT_EQ(ReadStructure(rewritten).restartMarkers, 128 * 128 - 1);
    EXPECT_TRUE(DecodeJpeg(rewritten).pixels == DecodeJpeg(library).pixels);
}

TEST(Rewrite, MeasureGivesTheSizeWritten) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(45, 29));
    for (const std::vector<std::string> &options : std::vector<std::vector<std::string>>{
             {"--optimize"}, {"--progressive", "--density", "300"}, {"--restart", "1"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-f", dir / "a.bmp"});
        ASSERT_EQ(RunTool(args).exitCode, 0);
        const std::size_t written = ReadFile(dir / "a.jpg").size();
        args.insert(args.begin(), "--measure");
        const RunResult measured = RunTool(args);
        ASSERT_EQ(measured.exitCode, 0) << measured.err;
        EXPECT_EQ(measured.out, dir / "a.bmp: " + std::to_string(written) + " bytes\n");
    }
}

TEST(Rewrite, KeepsTheMetadataAndLeavesTheDefaultAlone) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(45, 29));
    ASSERT_EQ(RunTool({"--progressive", "--density", "300x150", dir / "a.bmp"}).exitCode, 0);
    const DecodedJpeg decoded = DecodeJpeg(ReadFile(dir / "a.jpg"));
    EXPECT_EQ(decoded.densityUnit, 1);
    EXPECT_EQ(decoded.xDensity, 300);
    EXPECT_EQ(decoded.yDensity, 150);

    // A profile of three APP2 segments travels along, whole.
    const Picture colour = ColourPicture(40, 30);
    const Bytes profile = IccProfile(150000, "RGB ");
    WriteFile(dir / "p.png", MakePng({.width = 40,
                                      .height = 30,
                                      .colorType = PNG_COLOR_TYPE_RGB,
                                      .rows = RgbRows(colour),
                                      .iccProfile = profile}));
    ASSERT_EQ(RunTool({"-o", dir / "p0.jpg", dir / "p.png"}).exitCode, 0);
    ASSERT_EQ(RunTool({"--optimize", "-o", dir / "p1.jpg", dir / "p.png"}).exitCode, 0);
    const DecodedJpeg plain = DecodeJpeg(ReadFile(dir / "p0.jpg"));
    const DecodedJpeg optimal = DecodeJpeg(ReadFile(dir / "p1.jpg"));
    EXPECT_TRUE(plain.iccProfile == profile);
    EXPECT_TRUE(optimal.iccProfile == profile);
    EXPECT_TRUE(optimal.pixels == plain.pixels);

    // No interval is no rewriting: the library's bytes.
    ASSERT_EQ(RunTool({"-f", "--restart", "0", dir / "a.bmp"}).exitCode, 0);
    EXPECT_EQ(ReadFile(dir / "a.jpg"), EncodeDirect(ColourPicture(45, 29)));
}

TEST(Rewrite, StaysInsideTheMemoryBudget) {
    // The chart's file and JPEG fit in 3 MiB; its coefficients, 640 x 480 x
    // 1.5 samples of 2 bytes, and libjpeg-turbo's working room do not.
    const ScratchDir dir;
    const std::string chart = std::string(RJ_SAMPLES_DIR) + "/chart.bmp";
    const RunResult plain = RunTool({"--max-memory", "3M", "-o", dir / "a.jpg", chart});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const RunResult rewrite =
        RunTool({"--max-memory", "3M", "--optimize", "-o", dir / "b.jpg", chart});
    EXPECT_EQ(rewrite.exitCode, kExitInput);
    EXPECT_NE(rewrite.err.find("coefficients"), std::string::npos) << rewrite.err;
    EXPECT_NE(rewrite.err.find("--max-memory"), std::string::npos) << rewrite.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.jpg"});
}

}  // namespace
}  // namespace rjtooltest
