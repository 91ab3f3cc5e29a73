// Output names and messages: every name decided before the run by one rule
// (the first input on the command line has it), the same at every -j;
// --output-pattern; multi-page inputs and streams; standard input that is
// the output file; sides libjpeg's decoders refuse; names with control
// characters in messages.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image_files.h"
#include "tool_test_support.h"

namespace rjtooltest {
namespace {

namespace fs = std::filesystem;

constexpr int kExitUsage = 2;
constexpr int kExitOutput = 4;

// A grey TIFF of pages 8 x 8 pixels, page k (from 1) all of value 40 * k.
Bytes GreyTiff(int pages) {
    std::vector<TiffPage> list;
    for (int k = 1; k <= pages; ++k) {
        list.push_back(
            TiffPage{.width = 8,
                     .height = 8,
                     .rows = std::vector<Bytes>(8, Bytes(8, static_cast<std::uint8_t>(40 * k)))});
    }
    return MakeTiff(list);
}

Bytes GreyPageJpeg(int k) {
    return EncodeDirect(MakePicture(8, 8, true, [&](std::uint32_t, std::uint32_t) {
        const auto v = static_cast<std::uint8_t>(40 * k);
        return Rgb{v, v, v};
    }));
}

Bytes BmpJpeg() {
    return EncodeDirect(ColourPicture(9, 5));
}

// a-2.bmp beside a three-page a.tif: a-2.jpg is the name of both the BMP's
// JPEG and the TIFF's second page. The first of them on the command line
// has it, at -j 1 and in every one of several runs at -j 4, with --force.
TEST(OutputNames, AreDecidedByCommandLineOrderAtEveryJobCount) {
    for (const bool tiffFirst : {true, false}) {
        for (const std::string jobs : {"1", "4", "4", "4", "4", "4"}) {
            SCOPED_TRACE(std::string(tiffFirst ? "a.tif first" : "a-2.bmp first") + ", -j " + jobs);
            const ScratchDir dir;
            WriteFile(dir / "a.tif", GreyTiff(3));
            WriteFile(dir / "a-2.bmp", ColourBmp(9, 5));
            WriteFile(dir / "a-2.jpg", {'o', 'l', 'd'});
            std::vector<std::string> args{"-f", "-j", jobs};
            if (tiffFirst) {
                args.insert(args.end(), {dir / "a.tif", dir / "a-2.bmp"});
            } else {
                args.insert(args.end(), {dir / "a-2.bmp", dir / "a.tif"});
            }
            const RunResult run = RunTool(args);
            EXPECT_EQ(run.exitCode, kExitOutput) << run.err;
            const std::string owner = tiffFirst ? dir / "a.tif page 2" : dir / "a-2.bmp";
            EXPECT_NE(run.err.find(dir / "a-2.jpg: is already the output of " + owner),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(run.err.find("already exists"), std::string::npos) << run.err;
            ASSERT_EQ(dir.List(), (std::vector<std::string>{"a-1.jpg", "a-2.bmp", "a-2.jpg",
                                                            "a-3.jpg", "a.tif"}))
                << run.err;
            EXPECT_EQ(ReadFile(dir / "a-1.jpg"), GreyPageJpeg(1));
            EXPECT_EQ(ReadFile(dir / "a-2.jpg"), tiffFirst ? GreyPageJpeg(2) : BmpJpeg());
            EXPECT_EQ(ReadFile(dir / "a-3.jpg"), GreyPageJpeg(3));
        }
    }
}

// a.bmp and a.png both map to a.jpg by default: the second is refused, and
// a pattern names them apart.
TEST(OutputPattern, NamesOutputsThatWouldCollide) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    WriteFile(
        dir / "a.png",
        MakePng({.width = 9, .height = 5, .colorType = 2, .rows = RgbRows(ColourPicture(9, 5))}));
    RunResult run = RunTool({dir / "a.bmp", dir / "a.png"});
    EXPECT_EQ(run.exitCode, kExitOutput);
    EXPECT_NE(run.err.find(dir / "a.jpg: is already the output of " + dir / "a.bmp"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("--output-pattern"), std::string::npos) << run.err;
    fs::remove(dir / "a.jpg");

    run = RunTool({"--output-pattern", "%d/%n.%e.jpg", dir / "a.bmp", dir / "a.png"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(dir / "a.bmp.jpg"), BmpJpeg());
    EXPECT_EQ(ReadFile(dir / "a.png.jpg"), BmpJpeg());

    // %d is -d's folder when there is one; %p numbers pages; %% is a %.
    fs::create_directory(dir / "out");
    WriteFile(dir / "doc.tif", GreyTiff(2));
    run = RunTool({"-d", dir / "out", "--output-pattern=%d/%n 100%% p%p.jpg", dir / "a.bmp",
                   dir / "doc.tif"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(dir / "out/a 100% p1.jpg"), BmpJpeg());
    EXPECT_EQ(ReadFile(dir / "out/doc 100% p1.jpg"), GreyPageJpeg(1));
    EXPECT_EQ(ReadFile(dir / "out/doc 100% p2.jpg"), GreyPageJpeg(2));
    EXPECT_EQ(fs::path(dir / "out").empty(), false);
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir / "out"))
        out.push_back(e.path().filename().string());
    EXPECT_EQ(out.size(), 3u);
}

TEST(OutputPattern, BadPatternsAreUsageErrors) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--output-pattern", "", dir / "a.bmp"}, "the output pattern is empty"},
        {{"--output-pattern", "%n.%x", dir / "a.bmp"}, "unknown field %x"},
        {{"--output-pattern", "%n%", dir / "a.bmp"}, "ends in a lone %"},
        {{"--output-pattern", "%d/", dir / "a.bmp"}, "names a folder"},
        {{"--output-pattern", "%n.jpg", "-o", dir / "x.jpg", dir / "a.bmp"},
         "-o and --output-pattern exclude each other"},
        {{"--output-pattern", "%n.jpg", "-"}, "no name for --output-pattern"},
        {{"-o", "", dir / "a.bmp"}, "-o names no file"},
        {{"-d", "", dir / "a.bmp"}, "-d names no folder"},
    };
    for (const auto &[args, says] : cases) {
        SCOPED_TRACE(says);
        const RunResult run = RunTool(args);
        EXPECT_EQ(run.exitCode, kExitUsage) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("rasterjpeg: : "), std::string::npos) << run.err;
    }
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.bmp"});
}

// A multi-page TIFF with -o naming a FIFO or a character device is refused:
// NAME-1, NAME-2 beside a device would be new regular files there.
TEST(OutputStreamsAndPages, AMultiPageInputIsNotWrittenBesideAFifoOrDevice) {
    const ScratchDir dir;
    WriteFile(dir / "doc.tif", GreyTiff(3));
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::vector<std::string> targets{dir / "pipe"};
    // A private node of /dev/null where we may make one, so that a command
    // that got it wrong litters the scratch folder, not /dev.
    if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        targets.push_back(dir / "null");
    }
    for (const std::string &target : targets) {
        SCOPED_TRACE(target);
        const RunResult run = RunTool({"-f", "-o", target, dir / "doc.tif"});
        EXPECT_EQ(run.exitCode, kExitOutput) << run.err;
        EXPECT_NE(run.err.find("has 3 pages, and " + target + " is a FIFO or a device"),
                  std::string::npos)
            << run.err;
    }
    std::vector<std::string> expected{"doc.tif", "pipe"};
    if (targets.size() > 1) expected.insert(expected.begin() + 1, "null");
    EXPECT_EQ(dir.List(), expected);
}

// Standard input redirected from the very file named by -o is an input, and
// inputs are never overwritten, --force or not.
TEST(StandardInput, IsNeverOverwrittenThroughItsOwnName) {
    const ScratchDir dir;
    const Bytes bmp = ColourBmp(9, 5);
    WriteFile(dir / "x.jpg", bmp);
    const RunResult run = RunShell(dir.path().string(), "\"$RJ\" -f -o x.jpg - < x.jpg");
    EXPECT_EQ(run.exitCode, kExitOutput) << run.err;
    EXPECT_NE(run.err.find("x.jpg: is an input file"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir / "x.jpg"), bmp);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"x.jpg"});
}

// Sides of 65,501 to 65,535 pixels are valid JPEG, and written, but
// libjpeg's decoders refuse them: the command warns.
TEST(LargeSides, OverWhatLibjpegDecodesAreWrittenWithAWarning) {
    struct Case {
        std::uint32_t width, height;
        bool warns;
    };
    for (const Case c : {Case{65501, 1, true}, Case{1, 65535, true}, Case{65500, 2, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const ScratchDir dir;
        WriteFile(dir / "wide.pgm", MakePnm("P5\n" + std::to_string(c.width) + " " +
                                                std::to_string(c.height) + "\n255\n",
                                            Bytes(std::size_t{c.width} * c.height, 128)));
        const RunResult run = RunTool({dir / "wide.pgm"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string warning = "rasterjpeg: warning: " + dir / "wide.pgm" + ": " +
                                    std::to_string(c.width) + " x " + std::to_string(c.height) +
                                    " pixels; decoders built on libjpeg";
        EXPECT_EQ(run.err.find(warning) != std::string::npos, c.warns) << run.err;
        EXPECT_GT(ReadFile(dir / "wide.jpg").size(), 100u);
    }
}

// A file name with a newline and a terminal escape in it is shown escaped:
// it can neither break the message into two nor recolour the terminal.
TEST(Messages, EscapeControlCharactersInFileNames) {
    const ScratchDir dir;
    const std::string name = "bad\x1b[31m\nname.bmp";
    WriteFile(dir / name, {'B', 'M', 1});
    const RunResult run = RunTool({dir / name});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("bad\\x1b[31m\\x0aname.bmp: "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

}  // namespace
}  // namespace rjtooltest
