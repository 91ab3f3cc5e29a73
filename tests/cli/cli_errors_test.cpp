// The command on damaged and hostile files, on bad command lines and around
// existing files: a message that names the file and the fault in words, a
// non-zero exit status, and no output or temporary file left behind.

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "image_files.h"
#include "tool_test_support.h"

namespace rjtooltest {
namespace {

// Makes small valid pictures in memory, damages them by cutting them short or overwriting header
// fields, and runs the command on the result. A table of such files drives one parameterised test,
// while the single tests set up a directory, run one or more command lines and inspect it
// afterwards. The exit status tells the kinds of failure apart: 1 for an input, 2 for the command
// line, 4 for an output. Most tests end by listing the directory, which shows leftovers as well as
// missing results.
constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOutput = 4;

// Holds the pixels of ColourPicture(9, 5) at either depth, so a conversion can be compared with
// EncodeDirect on that picture. Samples go in as blue, green, red, the order of a BMP.
Bytes GoodBmp(std::uint16_t bitsPerPixel = 24) {
    const Picture p = ColourPicture(9, 5);
    BmpLayout s{.width = 9, .height = 5, .bitsPerPixel = bitsPerPixel};
    for (std::uint32_t y = 0; y < 5; ++y) {
        Bytes row;
        for (std::uint32_t x = 0; x < 9; ++x) {
            const Rgb c = p.at(x, y);
            row.insert(row.end(), {c.b, c.g, c.r});
            // At 32 bits a pixel takes four bytes; the fourth is filler, and a row grows from 27
            // to 36 bytes.
            if (bitsPerPixel == 32) row.push_back(0);
        }
        s.rows.push_back(row);
    }
    return MakeBmp(s);
}

// The palette has four colours whatever the header claims, so colorsUsed can be made to disagree
// with the file. badIndex goes into the middle row: 0 gives a valid picture, 9 points past the
// four colours.
Bytes PalettedBmp(std::uint32_t colorsUsed, std::uint8_t badIndex) {
    BmpLayout s{.width = 6,
                .height = 3,
                .bitsPerPixel = 8,
                .palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                .colorsUsed = colorsUsed};
    s.rows = {{0, 1, 2, 3, 0, 1}, {1, 2, 3, badIndex, 1, 2}, {3, 3, 3, 3, 3, 3}};
    return MakeBmp(s);
}

Bytes GoodPng() {
    PngLayout layout{8, 8, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}};
    for (unsigned y = 0; y < 8; ++y) {
        Bytes row;
        // 24 bytes a row are 8 pixels of three samples. The cast keeps the low eight bits, so the
        // last sample, 23 * 10 + 7 * 31 = 447, is stored as 191.
        for (unsigned x = 0; x < 24; ++x)
            row.push_back(static_cast<std::uint8_t>(x * 10 + y * 31));
        layout.rows.push_back(row);
    }
    return MakePng(layout);
}

// The size must not exceed the file's, or resize would lengthen it with zeros instead of cutting
// it.
Bytes Cut(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

// Works on its own copy and returns it, so many cases can start from the same undamaged file.
template <typename F>
Bytes Patched(Bytes b, F patch) {
    patch(b);
    return b;
}

struct BadFile {
    std::string name;
    // Also the only name the directory may hold after the run.
    std::string fileName;
    Bytes file;
    std::string says;  // words the message must contain
};

std::vector<BadFile> BadFiles() {
    // A BMP starts with a 14-byte file header and a 40-byte info header, so cuts at 12 and at 30
    // bytes below end inside the first and the second.
    const Bytes bmp = GoodBmp();
    // The signature takes 8 bytes and the first chunk's length 4, so the cut at 12 ends just
    // before the chunk's type. The type and 13 bytes of header data bring the checksum to offset
    // 29, the byte changed below.
    const Bytes png = GoodPng();
    // The returned function runs after this call has ended, so it must hold the offset and value
    // by copy.
    auto at32 = [](std::size_t offset, std::uint32_t value) {
        return [=](Bytes &b) { Poke32(b, offset, value); };
    };
    // For two-byte fields: a four-byte write to the bits per pixel would also change the
    // compression field that follows it and add a second fault.
    auto at16 = [](std::size_t offset, std::uint32_t value) {
        return [=](Bytes &b) { Poke16(b, offset, value); };
    };
    // Either side alone is within the 65,535 a JPEG can hold, so the size check passes and the
    // fault must be found by comparing the claimed pixels with the length of the file.
    Bytes hugePixels = Patched(bmp, at32(kBmpWidth, 65535));
    Poke32(hugePixels, kBmpHeight, 65535);
    // Only the compression field changes: the plain rows stay and are read as run-length codes.
    Bytes rle = Patched(PalettedBmp(4, 0), at32(kBmpCompression, 1));
    Bytes zeroMask = Patched(GoodBmp(32), at32(kBmpCompression, 3));
    // Compression 3 places three four-byte colour masks after the 54 header bytes. Inserting them
    // moves the pixels 12 bytes on, so the pixel offset must follow, or the file would have
    // another fault besides the empty masks.
    zeroMask.insert(zeroMask.begin() + 54, 12, 0);  // masks after the header, all empty
    Poke32(zeroMask, kBmpPixelOffset, 54 + 12);
    Bytes splitMask = zeroMask;
    // The red mask has two separate runs of eight bits. Green and blue are whole and do not
    // overlap it, so the split is the only fault.
    Poke32(splitMask, 54, 0x00FF00FF);
    Poke32(splitMask, 58, 0x0000FF00);
    Poke32(splitMask, 62, 0xFF000000);

    // Each file should have one fault, so that the expected words can come only from the check
    // meant. Many values sit at a limit: 65536 is one more than a JPEG side can hold, 0xFFFFFFF0
    // as a signed width is -16, and the height 0x80000000 has no positive counterpart in 32 bits.
    // Sample data stops just short: 47 of 4 x 4 x 3 = 48 bytes, 15 of 2 x 2 x 4 = 16, and ten of
    // twelve numbers, which leaves pixel (1, 1) with one sample.
    return {
        {"EmptyFile", "a.bmp", {}, "empty"},
        {"UnknownMagic", "a.bmp", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, "not a BMP"},
        {"BmpCutInFileHeader", "a.bmp", Cut(bmp, 12), "truncated"},
        {"BmpCutInInfoHeader", "a.bmp", Cut(bmp, 30), "truncated"},
        {"BmpCutInPixels", "a.bmp", Cut(bmp, bmp.size() - 20), "truncated"},
        {"BmpZeroWidth", "a.bmp", Patched(bmp, at32(kBmpWidth, 0)), "no pixels"},
        {"BmpNegativeWidth", "a.bmp", Patched(bmp, at32(kBmpWidth, 0xFFFFFFF0)), "no pixels"},
        {"BmpZeroHeight", "a.bmp", Patched(bmp, at32(kBmpHeight, 0)), "no pixels"},
        {"BmpWiderThanJpeg", "a.bmp", Patched(bmp, at32(kBmpWidth, 65536)), "too large"},
        {"BmpMostNegativeHeight", "a.bmp", Patched(bmp, at32(kBmpHeight, 0x80000000)), "too large"},
        {"BmpHugeImageInSmallFile", "a.bmp", hugePixels, "truncated"},
        {"BmpPixelsBeyondEnd", "a.bmp", Patched(bmp, at32(kBmpPixelOffset, 0xFFFFFFF0)),
         "truncated"},
        {"BmpHeaderSizeHuge", "a.bmp", Patched(bmp, at32(kBmpHeaderSize, 0xFFFFFFFF)),
         "unsupported BMP header"},
        {"BmpHeaderSizeOs2", "a.bmp", Patched(bmp, at32(kBmpHeaderSize, 64)),
         "unsupported BMP header"},
        {"BmpSevenBitsPerPixel", "a.bmp", Patched(bmp, at16(kBmpBitsPerPixel, 7)),
         "bits per pixel"},
        {"BmpRunLength", "a.bmp", rle, "run-length"},
        // An end of row on the top row, then a run: the position is past the
        // picture, not a pixel of it.
        {"BmpRunLengthPastTheTopRow", "a.bmp",
         MakeBmp({.width = 1,
                  .height = 1,
                  .bitsPerPixel = 8,
                  .compression = 1,
                  .palette = {{0, 0, 0}},
                  .colorsUsed = 1,
                  .runLength = {0, 0, 1, 0}}),
         "past the top row: pixels after the last row"},
        {"BmpPaletteIndexOutOfRange", "a.bmp", PalettedBmp(4, 9), "palette index 9"},
        {"BmpPaletteClaimsTooMany", "a.bmp",
         Patched(PalettedBmp(4, 0), at32(kBmpColorsUsed, 0xFFFFFFFF)), "palette claims"},
        // No colour count: 256 entries, but the file holds four.
        {"BmpPaletteBeyondEnd", "a.bmp", PalettedBmp(0, 0), "inside the palette"},
        {"BmpEmptyBitFieldMask", "a.bmp", zeroMask, "mask is empty"},
        {"BmpSplitBitFieldMask", "a.bmp", splitMask, "one run of bits"},
        {"PamCutHeader", "a.pam", MakePnm("P7\nWIDTH 1\n", {}), "the PAM header has no ENDHDR"},
        {"PamDepth5", "a.pam",
         MakePnm("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", Bytes(5)), "depth of 5"},
        {"PamTupleMismatch", "a.pam",
         MakePnm("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", Bytes(1)),
         "tuple type 'RGB' with depth 1"},
        {"PamRowsCut", "a.pam",
         MakePnm("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nENDHDR\n", Bytes(15)),
         "need 16 bytes"},
        {"PnmPlainCut", "a.ppm", MakePnm("P3\n2 2\n255\n0 0 0 1 2 3 4 5 6 7\n", {}),
         "ends at pixel (1, 1)"},
        {"PbmPlainBadDigit", "a.pbm", MakePnm("P1\n2 1\n0 2\n", {}), "not 0 or 1"},
        {"PnmHugeWidth", "a.ppm", MakePnm("P6\n99999999999999999999 1\n255\n", {}), "too large"},
        {"PnmWiderThanJpeg", "a.pgm", MakePnm("P5\n70000 1\n255\n", Bytes(70000)), "too large"},
        {"PnmZeroHeight", "a.pgm", MakePnm("P5\n4 0\n255\n", {}), "no pixels"},
        {"PnmMaxvalZero", "a.pgm", MakePnm("P5\n1 1\n0\n", {0}), "maximum sample value"},
        {"PnmMaxvalTooLarge", "a.pgm", MakePnm("P5\n1 1\n65536\n", {0, 0}), "maximum sample value"},
        {"PnmCutInSamples", "a.ppm", MakePnm("P6\n4 4\n255\n", Bytes(47)), "truncated"},
        {"PnmCutInHeader", "a.pgm", MakePnm("P5\n4", {}), "truncated"},
        {"PnmGarbageHeader", "a.ppm", MakePnm("P6\nabc 3\n255\n", {}), "not a decimal number"},
        {"PngCutInImageData", "a.png", Cut(png, png.size() - 30), "PNG"},
        {"PngCutAfterSignature", "a.png", Cut(png, 12), "truncated"},
        {"PngBadHeaderChecksum", "a.png", Patched(png, [](Bytes &b) { b[29] ^= 0x55; }), "CRC"},
        {"PngZeroWidth", "a.png", WithPngSize(png, 0, 8), "width is zero"},
        {"PngWiderThanJpeg", "a.png", WithPngSize(png, 70000, 8), "too large"},
        {"PngHugeImageInSmallFile", "a.png", WithPngSize(png, 60000, 60000), "cannot be stored"},
    };
}

// Failure messages name the case rather than dump its bytes.
void PrintTo(const BadFile &c, std::ostream *out) {
    *out << c.name;
}

// GoogleTest adds this to the test's name, so the names in the table must be unique and free of
// spaces and punctuation.
std::string CaseName(const ::testing::TestParamInfo<BadFile> &c) {
    return c.param.name;
}

class CommandBadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(CommandBadFiles, FailsClearlyAndLeavesNothing) {
    const BadFile &c = GetParam();
    const ScratchDir dir;
    const std::string input = dir / c.fileName;
    WriteFile(input, c.file);

    const RunResult run = RunTool({input});
    EXPECT_EQ(run.exitCode, kExitInput) << run.err;
    // The path followed by a colon shows that the message is about this file; the words are
    // checked separately so that the rest of the wording may change.
    EXPECT_NE(run.err.find(input + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{c.fileName});
}

INSTANTIATE_TEST_SUITE_P(Inputs, CommandBadFiles, ::testing::ValuesIn(BadFiles()), CaseName);

TEST(Command, OneBadFileDoesNotStopTheOthers) {
    const ScratchDir in;
    const ScratchDir out;
    WriteFile(in / "first.bmp", GoodBmp());
    // 40 bytes end inside the info header. The file stands between two good ones, so last.jpg can
    // exist only if the run went on after the failure.
    WriteFile(in / "broken.bmp", Cut(GoodBmp(), 40));
    WriteFile(in / "last.png", GoodPng());
    const RunResult run =
        RunTool({"-d", out.path().string(), in / "first.bmp", in / "broken.bmp", in / "last.png"});
    // One failed input decides the status of the whole run, although two files were written.
    EXPECT_EQ(run.exitCode, kExitInput);
    EXPECT_NE(run.err.find("broken.bmp"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("first.bmp"), std::string::npos) << run.err;
    EXPECT_EQ(out.List(), (std::vector<std::string>{"first.jpg", "last.jpg"}));
    EXPECT_EQ(ReadFile(out / "first.jpg"), EncodeDirect(ColourPicture(9, 5)));
}

TEST(Command, MissingFilesAndFoldersAreInputErrors) {
    const ScratchDir dir;
    RunResult run = RunTool({dir / "absent.bmp"});
    EXPECT_EQ(run.exitCode, kExitInput);
    EXPECT_NE(run.err.find("absent.bmp: cannot open: No such file"), std::string::npos) << run.err;
    // The scratch directory itself is given as an input; it exists and can be named, but has no
    // picture to read.
    run = RunTool({dir.path().string()});
    EXPECT_EQ(run.exitCode, kExitInput);
    EXPECT_NE(run.err.find("is a directory"), std::string::npos) << run.err;
    EXPECT_TRUE(dir.List().empty());
}

TEST(Command, KeepsAnExistingOutputUnlessForced) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", GoodBmp());
    WriteFile(dir / "a.jpg", {'o', 'l', 'd'});
    RunResult run = RunTool({dir / "a.bmp"});
    // An existing output is an output error, not an input error, and the three old bytes must
    // survive it.
    EXPECT_EQ(run.exitCode, kExitOutput);
    EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir / "a.jpg"), (Bytes{'o', 'l', 'd'}));

    run = RunTool({"--force", dir / "a.bmp"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(dir / "a.jpg"), EncodeDirect(ColourPicture(9, 5)));
    // Replacing the file must leave no temporary file beside it.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", "a.jpg"}));
}

TEST(Command, NeverOverwritesAnInput) {
    const ScratchDir dir;
    // A BMP that happens to be called .jpg: its output name is its own.
    const Bytes bmp = GoodBmp();
    WriteFile(dir / "photo.jpg", bmp);
    // --force permits replacing an existing output, but not one that is also an input: writing it
    // would destroy the source.
    RunResult run = RunTool({"--force", dir / "photo.jpg"});
    EXPECT_EQ(run.exitCode, kExitOutput);
    EXPECT_NE(run.err.find("is an input file"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir / "photo.jpg"), bmp);

    // Nor another input of the same run, nor the input named by -o.
    WriteFile(dir / "photo.bmp", bmp);
    // The output of photo.bmp would be photo.jpg, the second input. Finding this takes a
    // comparison with all inputs of the run, not just with the one being converted.
    run = RunTool({"--force", dir / "photo.bmp", dir / "photo.jpg"});
    EXPECT_EQ(run.exitCode, kExitOutput);
    EXPECT_NE(run.err.find(dir / "photo.jpg: is an input file"), std::string::npos) << run.err;
    run = RunTool({"--force", "-o", dir / "photo.bmp", dir / "photo.bmp"});
    EXPECT_EQ(run.exitCode, kExitOutput);
    // Checked after the three runs, so a change made by any of them would show here.
    EXPECT_EQ(ReadFile(dir / "photo.jpg"), bmp);
    EXPECT_EQ(ReadFile(dir / "photo.bmp"), bmp);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"photo.bmp", "photo.jpg"}));
}

TEST(Command, DoesNotWriteOneOutputTwice) {
    const ScratchDir in;
    const ScratchDir out;
    WriteFile(in / "same.bmp", GoodBmp());
    WriteFile(in / "same.png", GoodPng());
    const RunResult run =
        RunTool({"--force", "-d", out.path().string(), in / "same.bmp", in / "same.png"});
    EXPECT_EQ(run.exitCode, kExitOutput);
    // The / operator binds more tightly than +, so both paths are complete before the message is
    // joined. The first input in the order given keeps the name.
    EXPECT_NE(run.err.find(out / "same.jpg: is already the output of " + in / "same.bmp"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(out / "same.jpg"), EncodeDirect(ColourPicture(9, 5)));
}

TEST(Command, UnwritableTargetLeavesNothing) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", GoodBmp());
    // The folder in the output path does not exist, and the command must report that instead of
    // creating it.
    const RunResult run = RunTool({"-o", dir / "no-such-folder/a.jpg", dir / "a.bmp"});
    EXPECT_EQ(run.exitCode, kExitOutput);
    EXPECT_NE(run.err.find("cannot create a file in"), std::string::npos) << run.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.bmp"});
}

TEST(Command, MeasurePrintsTheExactSizeAndWritesNothing) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", GoodBmp());
    // The same pixels at another depth, so both inputs must measure to the same size.
    WriteFile(dir / "b.bmp", GoodBmp(32));
    const RunResult run = RunTool({"--measure", "-q", "40", dir / "a.bmp", dir / "b.bmp"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string size = std::to_string(EncodeDirect(ColourPicture(9, 5), 40).size());
    // The whole of standard output is compared, which fixes the order of the lines and rules out
    // any other text.
    EXPECT_EQ(run.out,
              dir / "a.bmp" + ": " + size + " bytes\n" + dir / "b.bmp" + ": " + size + " bytes\n");
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

TEST(Command, RejectsBadCommandLines) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", GoodBmp());
    WriteFile(dir / "b.bmp", GoodBmp());
    const std::string a = dir / "a.bmp";
    const std::string b = dir / "b.bmp";
    // Quality is tried on both sides of 1 to 100. One -o cannot serve two inputs, nor be combined
    // with -d. A missing -d folder counts as a usage error with status 2, while a missing folder
    // inside an -o path gives status 4 in the test above.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"-q", "0", a},
        {"-q", "101", a},
        {"--quality=abc", a},
        {"-q"},
        {"-s", "411", a},
        {"-o", dir / "x.jpg", a, b},
        {"-o", dir / "x.jpg", "-d", dir.path().string(), a},
        {"-d", dir / "missing", a},
        {"--measure=yes", a},
        {"--frobnicate", a},
    };
    for (const auto &args : lines) {
        const RunResult run = RunTool(args);
        EXPECT_EQ(run.exitCode, kExitUsage) << ::testing::PrintToString(args) << run.err;
        EXPECT_NE(run.err.find("rasterjpeg: "), std::string::npos);
    }
    // Neither x.jpg nor an output beside the inputs may appear, so the lines must have been
    // refused before any conversion.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

TEST(Command, HelpDocumentsExitStatusAndConversions) {
    const RunResult help = RunTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Fragments of the help, found in any order. The spaces before the status numbers are part of
    // the match and tie it to the layout of that list.
    for (const char *words : {"Exit status:", "  1  an INPUT", "  4  an output", "5-6-5",
                              "composited onto white", "--measure", "--force"}) {
        EXPECT_NE(help.out.find(words), std::string::npos) << words;
    }
    const RunResult version = RunTool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // RJ_PROJECT_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time. The comparison is exact, so nothing else may be printed.
    EXPECT_EQ(version.out, "rasterjpeg " RJ_PROJECT_VERSION "\n");
}

}  // namespace
}  // namespace rjtooltest
