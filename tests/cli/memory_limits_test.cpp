// The command under decompression bombs and claimed huge pictures, run as a
// child process in an address space of 1 GiB, with its peak resident memory
// read from the kernel when it ends. A picture that streams (rows decoded in
// order) is encoded a band at a time, whatever its size, so its peak stays
// far below the picture's size; one that must be held whole (interlaced,
// run-length) and claims more than the memory budget is refused before
// anything picture-sized is allocated.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "image_files.h"
#include "tool_test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RJ_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RJ_TEST_ASAN 1
#endif

namespace rjtooltest {
namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 30;

struct Measured {
    int exitCode = -1;
    std::uint64_t peakBytes = 0;  // the child's largest resident set
    std::string err;
};

// Runs the command with args, its address space limited, stderr kept. With
// pipedZeros, standard input is a pipe that many zero bytes are written to.
Measured RunLimited(const std::vector<std::string> &args, const ScratchDir &dir,
                    std::uint64_t pipedZeros = 0) {
    const std::string errPath = dir / "stderr.txt";
    std::vector<std::string> strings{RJ_CLI_PATH};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(strings.size() + 1);
    for (std::string &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    if (pipedZeros != 0 && pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limit{kAddressSpace, kAddressSpace};
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDWR);
        const int in = pipedZeros != 0 ? pipeEnds[0] : null;
        if (setrlimit(RLIMIT_AS, &limit) != 0 || err < 0 || null < 0 || dup2(err, 2) < 0 ||
            dup2(null, 1) < 0 || dup2(in, 0) < 0) {
            _exit(125);
        }
        execv(argv[0], argv.data());
        _exit(126);
    }
    Measured m;
    if (pipedZeros != 0) {
        close(pipeEnds[0]);
        // Until all is written or the command stops reading (EPIPE: the
        // test ignores SIGPIPE meanwhile).
        const auto previous = signal(SIGPIPE, SIG_IGN);
        const Bytes zeros(std::size_t{1} << 20, 0);
        for (std::uint64_t left = pipedZeros; left > 0 && pid > 0;) {
            const ssize_t n =
                write(pipeEnds[1], zeros.data(), std::min<std::uint64_t>(left, zeros.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            left -= static_cast<std::uint64_t>(n);
        }
        close(pipeEnds[1]);
        signal(SIGPIPE, previous);
    }
    if (pid < 0) return m;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m.peakBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    const Bytes err = ReadFile(errPath);
    m.err.assign(err.begin(), err.end());
    return m;
}

void SkipWhereLimitsDoNotApply() {
#ifdef RJ_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory: no address-space "
                    "limit can hold under it";
#endif
    if (!std::vector<std::string>{RJ_PROGRAM_RUNNER}.empty()) {
        GTEST_SKIP() << "the command runs under an emulator, whose own address space is limited";
    }
}

Bytes Trns(std::initializer_list<std::uint8_t> bytes) {
    return PngChunk("tRNS", Bytes(bytes));
}

struct Bomb {
    std::string name;
    std::string fileName;
    std::function<Bytes()> make;
    std::vector<std::string> options;
    int exitCode;
    std::vector<std::string> says;
    std::uint64_t peakAtMost;
};

void PrintTo(const Bomb &b, std::ostream *out) {
    *out << b.name;
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

Bytes PaletteChunks() {
    Bytes chunks = PngChunk("PLTE", {0, 0, 0, 255, 255, 255});
    const Bytes trns = Trns({0});
    chunks.insert(chunks.end(), trns.begin(), trns.end());
    return chunks;
}

// A JPEG-compressed TIFF whose one strip claims 60000 x 60000 pixels: the
// JPEG codec inside libtiff would decode it with memory of its own.
Bytes JpegTiffClaimingHugeStrip() {
    const Picture p = ColourPicture(64, 64);
    Bytes file = MakeTiff({{.width = 64,
                            .height = 64,
                            .samplesPerPixel = 3,
                            .photometric = PHOTOMETRIC_RGB,
                            .compression = COMPRESSION_JPEG,
                            .rowsPerStrip = 64,
                            .rows = RgbRows(p)}});
    auto u16 = [&](std::size_t at) {
        return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8;
    };
    const std::size_t ifd = file[4] | file[5] << 8 | file[6] << 16 | std::size_t{file[7]} << 24;
    for (std::size_t i = 0, n = u16(ifd); i < n; ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        const std::uint32_t tag = u16(entry);
        if (tag != TIFFTAG_IMAGEWIDTH && tag != TIFFTAG_IMAGELENGTH &&
            tag != TIFFTAG_ROWSPERSTRIP) {
            continue;
        }
        // SHORT or LONG, the value in the entry itself.
        if (u16(entry + 2) == TIFF_SHORT) {
            Poke16(file, entry + 8, 60000);
        } else {
            Poke32(file, entry + 8, 60000);
        }
    }
    return file;
}

Bytes RunLengthBmpClaiming(std::int32_t width, std::int32_t height) {
    BmpLayout s{.width = width, .height = height, .bitsPerPixel = 8, .compression = 1};
    s.palette = {{255, 0, 0}, {0, 0, 255}};
    s.colorsUsed = 2;
    s.runLength = {0, 1};  // the end of the picture at once
    return MakeBmp(s);
}

Bytes FaxPage(std::uint32_t width, std::uint32_t height) {
    const TiffPage page{.width = width,
                        .height = height,
                        .bitsPerSample = 1,
                        .photometric = PHOTOMETRIC_MINISWHITE,
                        .compression = COMPRESSION_CCITTFAX4,
                        .rows = std::vector<Bytes>(height, Bytes((width + 7) / 8, 0))};
    return MakeTiff({page});
}

std::vector<Bomb> Bombs() {
    const std::vector<std::string> budget = {"memory budget", "--max-memory"};
    return {
        // Claimed huge and plausible: encoded in bands, the peak far below
        // the 128 to 192 MB of the pictures (the old command refused them
        // for their raster, or with a larger budget held it whole).
        {"Grey1BitWithTrns",
         "a.png",
         [] {
             return MakePngBomb(65535, 2000, 1, PNG_COLOR_TYPE_GRAY, Trns({0, 0}));
         },
         {"--max-memory", "64M"},
         0,
         {},
         48 * kMiB},
        {"GreyPaletteWithTrns",
         "a.png",
         [] { return MakePngBomb(12000, 12000, 1, PNG_COLOR_TYPE_PALETTE, PaletteChunks()); },
         {"--max-memory", "64M"},
         0,
         {},
         48 * kMiB},
        {"Rgba16Bit",
         "a.png",
         [] { return MakePngBomb(8000, 8000, 16, PNG_COLOR_TYPE_RGBA, {}); },
         {"--max-memory", "64M"},
         0,
         {},
         48 * kMiB},
        // Three rows of data for 65535: judged on the IDAT bytes present.
        {"ThreeRowsOfData",
         "a.png",
         [] { return MakePngBomb(65535, 65535, 1, PNG_COLOR_TYPE_GRAY, {}, 3); },
         {},
         1,
         {"cannot be stored in"},
         64 * kMiB},
        // An interlaced picture with alpha is held whole before it is
        // composited: its 36 MB are counted.
        {"InterlacedAlphaCountedWhole",
         "a.png",
         [] { return MakePngBomb(3000, 3000, 8, PNG_COLOR_TYPE_RGBA, {}, 0xFFFFFFFF, true); },
         {"--max-memory", "30M"},
         1,
         {"interlaced", "memory budget"},
         64 * kMiB},
        // A few bytes of runs for a picture of 432 MB: its rows are decoded
        // one at a time from an index of where each row's codes begin (the
        // old command held the picture, 1.9 GB for a 1 KB file).
        {"RunLengthBmp",
         "a.bmp",
         [] { return RunLengthBmpClaiming(12000, 12000); },
         {"--max-memory", "64M"},
         0,
         {},
         48 * kMiB},
        {"JpegTiffHugeStrip",
         "a.tif",
         JpegTiffClaimingHugeStrip,
         {},
         1,
         {"JPEG codec's memory", "memory budget"},
         64 * kMiB},
        {"FaxTiff",
         "a.tif",
         [] { return FaxPage(10000, 10000); },
         {"--max-memory", "64M"},
         0,
         {},
         48 * kMiB},
        // A 960 MB raster, more than the 1 GiB address space leaves: the
        // threads cannot map it, so it streams in bands on one thread.
        {"AddressSpaceShortOfTheRaster",
         "a.png",
         [] { return MakePngBomb(20000, 16000, 8, PNG_COLOR_TYPE_RGB, {}); },
         {},
         0,
         {},
         48 * kMiB},
        // The default budget: the 144 MB picture is never held (the old
        // command held it once, and before that a 288 MB grey+alpha copy).
        {"DefaultBudgetNeverHeldWhole",
         "a.png",
         [] {
             return MakePngBomb(12000, 12000, 1, PNG_COLOR_TYPE_GRAY, Trns({0, 0}));
         },
         {"--exact-size"},
         0,
         {},
         48 * kMiB},
    };
}

class MemoryLimits : public ::testing::TestWithParam<Bomb> {};

TEST_P(MemoryLimits, AreEncodedInBandsOrRefusedBeforeTheyAllocate) {
    SkipWhereLimitsDoNotApply();
    if (IsSkipped()) return;
    const Bomb &b = GetParam();
    const ScratchDir dir;
    WriteFile(dir / b.fileName, b.make());
    std::vector<std::string> args = b.options;
    args.insert(args.end(), {"-f", "-o", dir / "out.jpg", dir / b.fileName});
    const Measured m = RunLimited(args, dir);
    std::printf("[ measured ] %s: exit %d, peak %.1f MiB\n", b.name.c_str(), m.exitCode,
                static_cast<double>(m.peakBytes) / kMiB);
    EXPECT_EQ(m.exitCode, b.exitCode) << m.err;
    for (const std::string &text : b.says)
        EXPECT_NE(m.err.find(text), std::string::npos) << m.err;
    EXPECT_LE(m.peakBytes, b.peakAtMost);
    const std::vector<std::string> expected =
        b.exitCode == 0 ? std::vector<std::string>{b.fileName, "out.jpg", "stderr.txt"}
                        : std::vector<std::string>{b.fileName, "stderr.txt"};
    EXPECT_EQ(dir.List(), expected);
}

std::string BombName(const ::testing::TestParamInfo<Bomb> &b) {
    return b.param.name;
}

INSTANTIATE_TEST_SUITE_P(Files, MemoryLimits, ::testing::ValuesIn(Bombs()), BombName);

}  // namespace
}  // namespace rjtooltest

namespace rjtooltest {
namespace {

// --max-memory bounds the whole run: six jobs at once over pictures that
// each take most of the budget hold them one at a time (the others wait,
// none fails), and the run's peak stays within the budget, not six times
// it. An interlaced PNG is held whole (15 MiB of pixels here) and its band
// reserves the JPEG bound besides (about 92 MiB in all), so 128 MiB lets
// one image in at a time.
TEST(MemoryBudgetOfTheRun, BoundsAllJobsTogetherAndTheyWaitRatherThanFail) {
    SkipWhereLimitsDoNotApply();
    if (IsSkipped()) return;
    const ScratchDir dir;
    PngLayout layout{
        .width = 4000, .height = 4000, .colorType = PNG_COLOR_TYPE_GRAY, .interlaced = true};
    layout.rows.assign(4000, Bytes(4000, 0x80));
    const Bytes png = MakePng(layout);
    std::vector<std::string> args{"-j", "6", "--max-memory", "128M", "-d", dir / "out"};
    ::mkdir((dir / "out").c_str(), 0700);
    for (int i = 0; i < 6; ++i) {
        WriteFile(dir / ("p" + std::to_string(i) + ".png"), png);
        args.push_back(dir / ("p" + std::to_string(i) + ".png"));
    }
    const Measured m = RunLimited(args, dir);
    std::printf(
        "[ measured ] six interlaced 4000x4000 PNGs, -j 6 --max-memory 128M: exit %d, peak "
        "%.1f MiB\n",
        m.exitCode, static_cast<double>(m.peakBytes) / kMiB);
    EXPECT_EQ(m.exitCode, 0) << m.err;
    // Within the budget and the program itself; six at once would be
    // about 550 MiB.
    EXPECT_LE(m.peakBytes, 128 * kMiB + 16 * kMiB);
    for (int i = 0; i < 6; ++i) {
        EXPECT_GT(ReadFile(dir / ("out/p" + std::to_string(i) + ".jpg")).size(), 1000u) << i;
    }
}

// Standard input counts too: a pipe that never ends is refused once its
// buffer, old and new together while it grows, reaches the budget, with no
// peak beyond it.
TEST(MemoryBudgetOfTheRun, StandardInputCountsToo) {
    SkipWhereLimitsDoNotApply();
    if (IsSkipped()) return;
    const ScratchDir dir;
    const Measured m =
        RunLimited({"--max-memory", "96M", "-o", dir / "out.jpg", "-"}, dir, 400 * kMiB);
    std::printf(
        "[ measured ] 400 MiB of zeros on a pipe, --max-memory 96M: exit %d, peak %.1f MiB\n",
        m.exitCode, static_cast<double>(m.peakBytes) / kMiB);
    EXPECT_EQ(m.exitCode, 1) << m.err;
    EXPECT_NE(m.err.find("standard input: it holds more than the memory limit"), std::string::npos)
        << m.err;
    EXPECT_LE(m.peakBytes, 96 * kMiB + 16 * kMiB);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"stderr.txt"});
}

}  // namespace
}  // namespace rjtooltest

namespace rjtooltest {
namespace {

// A printed page at 300 dpi (A4, 2480 x 3508, a 26 MB raster) coded at the
// default, on every processor: the threads hold a chunk of MCU rows at a
// time, not the raster, so the peak stays that of a few chunks and the
// program (the one-thread bands run takes about 6 MiB).
TEST(MemoryOfThreads, ThePageAtTheDefaultHoldsAFewChunksNotTheRaster) {
    SkipWhereLimitsDoNotApply();
    if (IsSkipped()) return;
    constexpr std::uint32_t kW = 2480;
    constexpr std::uint32_t kH = 3508;
    const ScratchDir dir;
    // Written a row at a time: the child starts as a copy of this process,
    // and its peak would count a file held here.
    {
        const std::string path = dir / "page.ppm";
        std::FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fprintf(file, "P6\n%u %u\n255\n", kW, kH);
        Bytes row(std::size_t{kW} * 3);
        std::uint32_t x = 12345;
        for (std::uint32_t y = 0; y < kH; ++y) {
            // Smooth with some noise, as a scanned page codes.
            for (std::size_t i = 0; i < row.size(); ++i) {
                x = x * 1103515245U + 12345U;
                row[i] = static_cast<std::uint8_t>((i / 3 + y) / 24 + (x >> 28));
            }
            ASSERT_EQ(std::fwrite(row.data(), 1, row.size(), file), row.size());
        }
        ASSERT_EQ(std::fclose(file), 0);
    }
    if (CommandRunsNatively()) {
        const RunResult run = RunTool({"-fv", "-o", dir / "v.jpg", dir / "page.ppm"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (std::thread::hardware_concurrency() > 1) {
            EXPECT_NE(run.out.find(" threads)"), std::string::npos) << run.out;
        }
    }
    const Measured m = RunLimited({"-f", "-o", dir / "out.jpg", dir / "page.ppm"}, dir);
    std::printf("[ measured ] A4 page at 300 dpi as PPM, default threads: exit %d, peak %.1f MiB\n",
                m.exitCode, static_cast<double>(m.peakBytes) / kMiB);
    EXPECT_EQ(m.exitCode, 0) << m.err;
    EXPECT_LE(m.peakBytes, 16 * kMiB);
    const RunResult one =
        RunTool({"-f", "--threads", "1", "-o", dir / "one.jpg", dir / "page.ppm"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_TRUE(ReadFile(dir / "out.jpg") == ReadFile(dir / "one.jpg"));
}

}  // namespace
}  // namespace rjtooltest
