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
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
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

// Runs the command with args, its address space limited, stderr kept.
Measured RunLimited(const std::vector<std::string> &args, const ScratchDir &dir) {
    const std::string errPath = dir / "stderr.txt";
    std::vector<std::string> strings{RJ_CLI_PATH};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(strings.size() + 1);
    for (std::string &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limit{kAddressSpace, kAddressSpace};
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDWR);
        if (setrlimit(RLIMIT_AS, &limit) != 0 || err < 0 || null < 0 || dup2(err, 2) < 0 ||
            dup2(null, 1) < 0 || dup2(null, 0) < 0) {
            _exit(125);
        }
        execv(argv[0], argv.data());
        _exit(126);
    }
    Measured m;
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
