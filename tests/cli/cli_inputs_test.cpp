// Where the command's inputs come from and what can go wrong there: FIFOs
// and devices named as inputs, files that change while they are read,
// standard input in real shell pipelines, inputs larger than the memory
// limit, an address space that runs out, and output paths that cannot even
// be examined. Each gives its message and exit status; none ends the batch,
// hangs or leaves a file behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image_files.h"
#include "tool_test_support.h"

namespace rjtooltest {
namespace {

namespace fs = std::filesystem;

constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOutput = 4;

Bytes Jpeg(unsigned quality = 75) {
    return EncodeDirect(ColourPicture(9, 5), quality);
}

TEST(InputKinds, FifosAndDevicesAreRefusedAtOnce) {
    const ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    WriteFile(dir / "b.bmp", ColourBmp(9, 5));
    // The FIFO has no writer: opening it to read would wait for ever.
    RunResult run = RunTool(
        RunOptions{.args = {dir / "pipe", "/dev/zero", dir / "b.bmp"}, .timeoutSeconds = 20});
    EXPECT_EQ(run.exitCode, kExitInput) << run.err;
    EXPECT_NE(run.err.find(dir / "pipe: is a FIFO, not a regular file"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("/dev/zero: is a device, not a regular file"), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(dir / "b.jpg"), Jpeg());
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"b.bmp", "b.jpg", "pipe"}));
}

// A file cut or extended between its size being read and its bytes: an
// error naming what happened, not SIGBUS, and not an image of half a file.
TEST(InputKinds, FilesThatChangeWhileReadAreRefused) {
    for (const auto &[how, says] : {std::pair<std::string, std::string>{"shrink", "shrank"},
                                    std::pair<std::string, std::string>{"grow", "grew"}}) {
        SCOPED_TRACE(how);
        const ScratchDir dir;
        const std::string input = fs::canonical(dir.path()).string() + "/a.bmp";
        WriteFile(input, ColourBmp(300, 200));
        const RunResult run = RunTool(
            RunOptions{.args = {input},
                       .environment = {"RJ_FAULT_RESIZE_PATH=" + input, "RJ_FAULT_RESIZE=" + how},
                       .preloadFaults = true});
        EXPECT_EQ(run.exitCode, kExitInput) << run.err;
        std::string expected = input;
        expected += ": the file ";
        expected += says;
        EXPECT_NE(run.err.find(expected + " while it was read"), std::string::npos) << run.err;
        EXPECT_EQ(dir.List(), std::vector<std::string>{"a.bmp"});
    }
}

// A file is read a band at a time, so one larger than the memory limit is
// encoded all the same (standard input from a pipe is held whole, and is
// refused: see DamagedOrMisusedStandardInputFailsClearly).
TEST(InputKinds, FilesLargerThanTheMemoryLimitAreStreamed) {
    const ScratchDir dir;
    WriteFile(dir / "big.bmp", ColourBmp(1000, 800));  // 2.4 MB
    const RunResult run = RunTool({"--max-memory", "2M", dir / "big.bmp"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(dir / "big.jpg"), EncodeDirect(ColourPicture(1000, 800)));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"big.bmp", "big.jpg"}));
}

// -- Standard input and standard output through real pipelines.
struct PipelineCase {
    std::string name;
    std::string script;  // run in the folder with a.bmp; $RJ is the command
    std::string result;  // the file in the folder that must hold the JPEG
    unsigned quality = 75;
};

void PrintTo(const PipelineCase &c, std::ostream *out) {
    *out << c.name;
}

class Pipelines : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(Pipelines, CarryTheJpeg) {
    const PipelineCase &c = GetParam();
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    const RunResult run = RunShell(dir.path().string(), c.script);
    ASSERT_EQ(run.exitCode, 0) << c.script << "\n" << run.err;
    EXPECT_EQ(ReadFile(dir / c.result), Jpeg(c.quality));
    // Nothing else: no temporary file, and no file named "-".
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", c.result}));
}

INSTANTIATE_TEST_SUITE_P(
    Command, Pipelines,
    ::testing::Values(
        PipelineCase{"StdinRedirectedToStdout", "\"$RJ\" - < a.bmp > out.jpg", "out.jpg"},
        PipelineCase{"StdinPipedToStdout", "cat a.bmp | \"$RJ\" - > out.jpg", "out.jpg"},
        PipelineCase{"StdinPipedToFile", "cat a.bmp | \"$RJ\" -o got.jpg -", "got.jpg"},
        PipelineCase{"FileToStdoutPipe", "\"$RJ\" -o - a.bmp | cat > out.jpg", "out.jpg"},
        PipelineCase{"PipeThroughWithOptions",
                     "cat a.bmp | \"$RJ\" -vq 90 -o - - 2>/dev/null | cat > out.jpg", "out.jpg",
                     90},
        PipelineCase{"SlowWriter", "(sleep 0.2; cat a.bmp) | \"$RJ\" - | cat > out.jpg",
                     "out.jpg"}),
    [](const auto &c) { return c.param.name; });

// No JPEG goes to standard output with --measure, so the size does.
TEST(Pipelines, MeasureOfStandardInputPrintsOnStandardOutput) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    const RunResult run = RunShell(dir.path().string(), "\"$RJ\" --measure - < a.bmp");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "standard input: " + std::to_string(Jpeg().size()) + " bytes\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.bmp"});
}

// A reader that goes away early: the command dies of SIGPIPE like any
// filter, or, where the parent ignores SIGPIPE, says so and fails.
TEST(Pipelines, AReaderThatLeavesEarlyEndsTheWrite) {
    const ScratchDir dir;
    // Noise at quality 100: a JPEG larger than any pipe's buffer.
    Bytes samples(256 * 256);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    WriteFile(dir / "noise.pgm", MakePnm("P5 256 256 255\n", samples));
    const std::string run =
        "{ \"$RJ\" -q 100 -o - noise.pgm; echo \"status $?\" >&2; } | head -c 10 "
        ">/dev/null";
    RunResult result = RunShell(dir.path().string(), run);
    EXPECT_NE(result.err.find("status " + std::to_string(KilledBy(SIGPIPE))), std::string::npos)
        << result.err;
    result = RunShell(dir.path().string(), "trap '' PIPE; " + run);
    EXPECT_NE(result.err.find("rasterjpeg: standard output: cannot write: Broken pipe\nstatus 4"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"noise.pgm"});
}

// An image is not typed in: a terminal as standard input is refused at
// once instead of waiting for input that will not come.
TEST(Pipelines, ATerminalAsStandardInputIsRefused) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    const std::string terminal = ::ptsname(master);
    const RunResult run = RunTool(
        RunOptions{.args = {"-o", "/dev/null", "-"}, .stdinPath = terminal, .timeoutSeconds = 20});
    ::close(master);
    EXPECT_EQ(run.exitCode, kExitInput) << run.err;
    EXPECT_NE(run.err.find("standard input: is a terminal"), std::string::npos) << run.err;
}

struct StdinFault {
    std::string name;
    std::string script;
    int exitCode;
    std::string says;
};

TEST(Pipelines, DamagedOrMisusedStandardInputFailsClearly) {
    const std::vector<StdinFault> cases = {
        {"empty", "\"$RJ\" - < /dev/null", kExitInput, "standard input: the file is empty"},
        {"not an image", "printf 'GIF89a....' | \"$RJ\" -", kExitInput,
         "standard input: not a BMP"},
        {"truncated", "head -c 40 a.bmp | \"$RJ\" -", kExitInput, "standard input: "},
        {"over the memory limit", "head -c 3000000 /dev/zero | \"$RJ\" --max-memory 1M -",
         kExitInput, "standard input: it holds more than the memory limit of 1048576 bytes"},
        {"read twice", "\"$RJ\" - - < a.bmp", kExitUsage, "read only once"},
        {"no name for a folder", "\"$RJ\" -d . - < a.bmp", kExitUsage, "use -o"},
    };
    for (const StdinFault &c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchDir dir;
        WriteFile(dir / "a.bmp", ColourBmp(9, 5));
        const RunResult run = RunShell(dir.path().string(), c.script);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(dir.List(), std::vector<std::string>{"a.bmp"});
    }
}

// Pages of a multi-page TIFF: NAME-1.jpg, NAME-2.jpg in a folder, one
// size line each with --measure, and a refusal, not two JPEGs run
// together, on standard output.
TEST(MultiPage, EachPageHasItsOwnNameAndLine) {
    const ScratchDir dir;
    const ScratchDir out;
    const Picture first = GreyPicture(40, 24);
    const Picture second = GreyPicture(16, 56);
    auto rows = [](const Picture &p) {
        std::vector<Bytes> r(p.height);
        for (std::uint32_t y = 0; y < p.height; ++y) {
            for (std::uint32_t x = 0; x < p.width; ++x)
                r[y].push_back(p.at(x, y).g);
        }
        return r;
    };
    WriteFile(dir / "scan.tif", MakeTiff({{.width = 40, .height = 24, .rows = rows(first)},
                                          {.width = 16, .height = 56, .rows = rows(second)}}));

    RunResult run = RunTool({"-d", out.path().string(), dir / "scan.tif"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(out.List(), (std::vector<std::string>{"scan-1.jpg", "scan-2.jpg"}));
    EXPECT_EQ(ReadFile(out / "scan-1.jpg"), EncodeDirect(first));
    EXPECT_EQ(ReadFile(out / "scan-2.jpg"), EncodeDirect(second));

    run = RunTool({"--measure", dir / "scan.tif"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, dir / "scan.tif page 1: " + std::to_string(EncodeDirect(first).size()) +
                           " bytes\n" + dir / "scan.tif page 2: " +
                           std::to_string(EncodeDirect(second).size()) + " bytes\n");

    run =
        RunShell(dir.path().string(), "{ \"$RJ\" -o - scan.tif; echo \"status $?\" >&2; } | wc -c");
    EXPECT_EQ(run.out, "0\n");
    EXPECT_NE(run.err.find("status 4"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("scan.tif: has 2 pages, and standard output takes one JPEG"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"scan.tif"});
}

// -- An address space too small for an image: a message, and the next input
// is encoded. Most inputs stream in bands, but an interlaced PNG is decoded
// whole (its last pass completes the first row): this one's 250 KB of
// deflated zeros hold a picture of 256 MB.
TEST(MemoryFaults, AllocationFailureEndsOnlyThatInput) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#else
    if (!CommandRunsNatively()) GTEST_SKIP() << "the limit would bind the emulator";
    const ScratchDir dir;
    constexpr std::uint32_t kSide = 16000;
    WriteFile(dir / "huge.png",
              MakePngBomb(kSide, kSide, 8, PNG_COLOR_TYPE_GRAY, {}, 0xFFFFFFFF, true));
    WriteFile(dir / "small.bmp", ColourBmp(9, 5));
    const RunResult run =
        RunTool(RunOptions{.args = {"-j", "1", dir / "huge.png", dir / "small.bmp"},
                           .addressSpaceLimit = 256LL << 20});
    EXPECT_EQ(run.exitCode, kExitInput) << run.err;
    EXPECT_NE(run.err.find(dir / "huge.png: not enough memory for this image"), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(dir / "small.jpg"), Jpeg());
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"huge.png", "small.bmp", "small.jpg"}));
#endif
}

// -- Output paths that cannot be examined: a message and a status, never
// an exception that aborts the batch.
TEST(OutputPaths, UnusableFoldersAreUsageErrors) {
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    fs::create_symlink("loop", dir / "loop");
    const std::vector<std::pair<std::string, std::string>> folders = {
        {dir / "loop", "Too many levels of symbolic links"},
        {dir / std::string(300, 'd'), "File name too long"},
        {dir / "a.bmp", "is not an existing folder"},
        {dir / "a.bmp/sub", "Not a directory"},
    };
    for (const auto &[folder, says] : folders) {
        SCOPED_TRACE(says);
        const RunResult run = RunTool({"-d", folder, dir / "a.bmp"});
        EXPECT_EQ(run.exitCode, kExitUsage) << run.err;
        EXPECT_NE(run.err.find("rasterjpeg: " + folder + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    }
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", "loop"}));
}

TEST(OutputPaths, AFolderThatCannotBeSearchedIsAnOutputError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root searches every folder";
    const ScratchDir dir;
    WriteFile(dir / "a.bmp", ColourBmp(9, 5));
    fs::create_directory(dir / "locked");
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
    const RunResult run = RunTool({"-o", dir / "locked/a.jpg", dir / "a.bmp", "-f"});
    const RunResult folder = RunTool({"-d", dir / "locked/inner", dir / "a.bmp"});
    ::chmod((dir / "locked").c_str(), 0700);
    EXPECT_EQ(run.exitCode, kExitOutput) << run.err;
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    EXPECT_EQ(folder.exitCode, kExitUsage) << folder.err;
    EXPECT_NE(folder.err.find("Permission denied"), std::string::npos) << folder.err;
}

}  // namespace
}  // namespace rjtooltest
