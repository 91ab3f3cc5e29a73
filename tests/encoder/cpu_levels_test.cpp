// Every instruction-set level the machine supports must give exactly the
// plain path's result: the same status word, the same dstSize and the same
// bytes (including what a failed encode left in the buffer), on the same
// inputs, in both modes.
#include "support/cpu_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "encoder/entry_point.h"
#include "encoder/kernel_tables.h"
#include "rasterjpeg.h"
#include "simd/cpu_features.h"
#include "support/host_cpu.h"
#include "support/test_images.h"

namespace {

using rjtest::MakeSource;
using rjtest::SourceImage;

struct Outcome {
    std::uint16_t word = 0;
    std::uint32_t dstSize = 0;
    std::vector<std::uint8_t> bytes;  // the whole output buffer
};

// Runs one call at a level. The output buffer starts filled with a pattern
// so that bytes written before a failure are compared too.
Outcome EncodeOnce(const SourceImage &src, std::uint32_t srcSize, std::uint8_t quality,
                   std::uint8_t subsampling, std::uint8_t mode, std::uint32_t capacity,
                   JpegCpuLevel level) {
    Outcome out;
    out.bytes.assign(capacity, 0xA5);
    JpegEncodeParam p = rjtest::ParamFor(src, subsampling, quality);
    p.srcSize = srcSize;
    p.dstData = out.bytes.data();
    p.dstSize = capacity;
    out.word = Jpeg_EncodeAtLevel(&p, mode, level);
    out.dstSize = p.dstSize;
    return out;
}

void ExpectSameAtEveryLevel(const SourceImage &src, std::uint32_t srcSize, std::uint8_t quality,
                            std::uint8_t subsampling, std::uint8_t mode, std::uint32_t capacity,
                            const std::string &what) {
    const Outcome plain =
        EncodeOnce(src, srcSize, quality, subsampling, mode, capacity, JPEG_CPU_PLAIN);
    for (const JpegCpuLevel level : rjtest::HostVectorLevels()) {
        const Outcome fast = EncodeOnce(src, srcSize, quality, subsampling, mode, capacity, level);
        SCOPED_TRACE(what + " level " + rjtest::CpuLevelName(level));
        EXPECT_EQ(fast.word, plain.word);
        EXPECT_EQ(fast.dstSize, plain.dstSize);
        EXPECT_TRUE(fast.bytes == plain.bytes) << "output bytes differ";
    }
}

struct Format {
    std::uint16_t bitsPerPixel;
    std::uint8_t colorOrder;
};
constexpr Format kFormats[] = {{8, JPEG_COLOR_RGB},  {16, JPEG_COLOR_RGB}, {16, JPEG_COLOR_BGR},
                               {24, JPEG_COLOR_RGB}, {24, JPEG_COLOR_BGR}, {32, JPEG_COLOR_RGB},
                               {32, JPEG_COLOR_BGR}};
constexpr std::uint8_t kSubsamplings[] = {JPEG_SUBSAMPLE_H2V2, JPEG_SUBSAMPLE_H2V1,
                                          JPEG_SUBSAMPLE_H1V1};

std::string Describe(const SourceImage &s, std::uint8_t quality, std::uint8_t subsampling) {
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " " +
           std::to_string(s.bitsPerPixel) + "bpp order " + std::to_string(s.colorOrder) + " q" +
           std::to_string(quality) + " sub " + std::to_string(subsampling);
}

// The level the library should pick on this machine, found without the
// library's own detection.
JpegCpuLevel ExpectedLevel() {
#if JPEG_X86_KERNELS
    // The compiler's own detection is fine in a test, only not in the DLL.
    __builtin_cpu_init();
    const bool ssse3 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
                       __builtin_cpu_supports("popcnt");
    const bool avx2 = ssse3 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                      __builtin_cpu_supports("bmi2") && rjtest::HostHasLzcnt();
    return avx2 ? JPEG_CPU_AVX2 : ssse3 ? JPEG_CPU_SSSE3 : JPEG_CPU_PLAIN;
#elif JPEG_ARM64_LEVELS
    // Advanced SIMD is part of every AArch64 CPU.
    return JPEG_CPU_NEON;
#else
    return JPEG_CPU_PLAIN;
#endif
}

TEST(CpuLevels, DetectedLevelMatchesTheCompilersView) {
    EXPECT_EQ(Jpeg_DetectCpuLevel(), ExpectedLevel());
    if (Jpeg_DetectCpuLevel() == JPEG_CPU_PLAIN) {
        GTEST_SKIP() << "this CPU runs only the plain path; the level comparisons test nothing";
    }
}

// Threads that all find a fresh level word unknown at the same moment all
// get the detected level, and the word ends up holding it; the process-wide
// word gives the same. Named for the concurrency runs (ThreadSanitizer).
TEST(CpuLevelConcurrency, FirstCallsOnAFreshWordAgree) {
    const JpegCpuLevel detected = Jpeg_DetectCpuLevel();
    const unsigned threads = std::max(8U, std::thread::hardware_concurrency());
    for (int round = 0; round < 20; ++round) {
        std::atomic<std::uint8_t> word{JPEG_CPU_LEVEL_UNKNOWN};
        std::vector<JpegCpuLevel> seen(threads, static_cast<JpegCpuLevel>(JPEG_CPU_LEVEL_UNKNOWN));
        std::latch start(threads);
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                start.arrive_and_wait();
                seen[t] = Jpeg_CachedCpuLevel(&word);
            });
        }
        for (std::thread &th : pool)
            th.join();
        for (unsigned t = 0; t < threads; ++t)
            ASSERT_EQ(seen[t], detected) << "round " << round << " thread " << t;
        ASSERT_EQ(word.load(), detected);
    }
    EXPECT_EQ(Jpeg_HostCpuLevel(), detected);
}

TEST(CpuLevels, ExportedEntryUsesTheDetectedLevelsBytes) {
    const SourceImage src = MakeSource(61, 37, 24, JPEG_COLOR_BGR, rjtest::NoisyPicture(7));
    const auto size = static_cast<std::uint32_t>(src.bytes.size());
    const Outcome viaLevel = EncodeOnce(src, size, 80, JPEG_SUBSAMPLE_H2V2, JPEG_MODE_ENCODE,
                                        1 << 16, Jpeg_HostCpuLevel());
    std::vector<std::uint8_t> bytes(1 << 16, 0xA5);
    JpegEncodeParam p{};
    p.srcData = src.bytes.data();
    p.srcSize = size;
    p.dstData = bytes.data();
    p.dstSize = static_cast<std::uint32_t>(bytes.size());
    p.width = src.width;
    p.height = src.height;
    p.bitsPerPixel = src.bitsPerPixel;
    p.colorOrder = src.colorOrder;
    p.quality = 80;
    p.subsampling = JPEG_SUBSAMPLE_H2V2;
    ASSERT_EQ(Jpeg_EncodeStart(&p, JPEG_MODE_ENCODE), 0);
    EXPECT_EQ(p.dstSize, viaLevel.dstSize);
    EXPECT_TRUE(bytes == viaLevel.bytes);
}

// Every format and sampling, sizes that leave partial MCUs on both edges
// (or none), smooth and noisy content, low to top quality, both modes.
TEST(CpuLevels, EveryLevelEncodesLikeThePlainPath) {
    struct Size {
        std::uint32_t w, h;
    };
    constexpr Size kSizes[] = {{1, 1}, {8, 8}, {17, 9}, {33, 31}, {64, 16}, {250, 3}};
    constexpr std::uint8_t kQualities[] = {1, 50, 75, 90, 100};
    std::uint32_t seed = 1;
    for (const Format f : kFormats) {
        for (const Size size : kSizes) {
            for (const bool noisy : {false, true}) {
                const SourceImage src = MakeSource(
                    size.w, size.h, f.bitsPerPixel, f.colorOrder,
                    noisy ? rjtest::NoisyPicture(seed++) : rjtest::SmoothPicture(size.w, size.h));
                const auto srcSize = static_cast<std::uint32_t>(src.bytes.size());
                for (const std::uint8_t s : kSubsamplings) {
                    if (f.bitsPerPixel == 8 && s != JPEG_SUBSAMPLE_H2V2) continue;
                    for (const std::uint8_t q : kQualities) {
                        const std::string what = Describe(src, q, s) + (noisy ? " noisy" : "");
                        ExpectSameAtEveryLevel(src, srcSize, q, s, JPEG_MODE_ENCODE, 1 << 16,
                                               what + " encode");
                        ExpectSameAtEveryLevel(src, srcSize, q, s, JPEG_MODE_MEASURE, 0,
                                               what + " measure");
                    }
                }
            }
        }
    }
}

// Wide images run the long-row paths of the vector readers; noisy content at
// quality 100 gives the largest coefficients and the most 0xFF bytes.
TEST(CpuLevels, LargeNoisyImagesMatchThePlainPath) {
    for (const Format f : kFormats) {
        const SourceImage src =
            MakeSource(301, 67, f.bitsPerPixel, f.colorOrder, rjtest::NoisyPicture(99));
        const auto srcSize = static_cast<std::uint32_t>(src.bytes.size());
        for (const std::uint8_t s : kSubsamplings) {
            if (f.bitsPerPixel == 8 && s != JPEG_SUBSAMPLE_H2V2) continue;
            for (const std::uint8_t q : {std::uint8_t{100}, std::uint8_t{95}, std::uint8_t{30}}) {
                ExpectSameAtEveryLevel(src, srcSize, q, s, JPEG_MODE_ENCODE, 1 << 20,
                                       Describe(src, q, s));
            }
        }
    }
}

// An output that runs out, at many points: inside the headers, inside the
// entropy-coded data, one byte before EOI. Words, dstSize and the bytes left
// in the buffer must agree.
TEST(CpuLevels, ShortOutputsFailAlike) {
    for (const Format f :
         {Format{8, JPEG_COLOR_RGB}, Format{24, JPEG_COLOR_BGR}, Format{32, JPEG_COLOR_RGB}}) {
        const SourceImage src =
            MakeSource(45, 29, f.bitsPerPixel, f.colorOrder, rjtest::NoisyPicture(5));
        const auto srcSize = static_cast<std::uint32_t>(src.bytes.size());
        for (const std::uint8_t s : kSubsamplings) {
            if (f.bitsPerPixel == 8 && s != JPEG_SUBSAMPLE_H2V2) continue;
            const Outcome full =
                EncodeOnce(src, srcSize, 90, s, JPEG_MODE_ENCODE, 1 << 16, JPEG_CPU_PLAIN);
            ASSERT_EQ(full.word, 0);
            for (std::uint32_t cap = 0; cap < full.dstSize; cap += 1 + cap / 7) {
                ExpectSameAtEveryLevel(src, srcSize, 90, s, JPEG_MODE_ENCODE, cap,
                                       Describe(src, 90, s) + " capacity " + std::to_string(cap));
            }
            ExpectSameAtEveryLevel(src, srcSize, 90, s, JPEG_MODE_ENCODE, full.dstSize - 1,
                                   Describe(src, 90, s) + " one byte short");
        }
    }
}

// A source that ends early, at row boundaries and inside rows: the readers
// must fail at the same MCU with the same word in both modes.
TEST(CpuLevels, ShortSourcesFailAlike) {
    for (const Format f : kFormats) {
        const SourceImage src =
            MakeSource(37, 21, f.bitsPerPixel, f.colorOrder, rjtest::NoisyPicture(11));
        const auto full = static_cast<std::uint32_t>(src.bytes.size());
        for (std::uint32_t cut :
             {0U, 1U, src.stride, full / 3, full / 2 + 1, full - src.stride, full - 1}) {
            for (const std::uint8_t s : kSubsamplings) {
                if (f.bitsPerPixel == 8 && s != JPEG_SUBSAMPLE_H2V2) continue;
                const std::string what = Describe(src, 75, s) + " source " + std::to_string(cut);
                ExpectSameAtEveryLevel(src, cut, 75, s, JPEG_MODE_ENCODE, 1 << 16, what);
                ExpectSameAtEveryLevel(src, cut, 75, s, JPEG_MODE_MEASURE, 0, what + " measure");
            }
        }
    }
}

// Every slot of every level's table holds a kernel (grey alone has no
// packer), and the plain level holds the plain functions the older tests
// call directly.
TEST(CpuLevels, EverySlotIsFilledAtEveryLevel) {
    for (const JpegCpuLevel level : rjtest::AllCpuLevels()) {
        SCOPED_TRACE(rjtest::CpuLevelName(level));
        const JpegLevelKernels &k = *kJpegLevelKernels[level];
        for (std::uint32_t f = 0; f < JPEG_FORMAT_COUNT; ++f) {
            for (std::uint32_t l = 0; l < JPEG_LAYOUT_COUNT; ++l)
                EXPECT_NE(k.readMcu[f][l], nullptr) << "format " << f << " layout " << l;
        }
        for (const JpegPackMcuFn pack : k.packMcu)
            EXPECT_NE(pack, nullptr);
        EXPECT_NE(k.transformBlock, nullptr);
        EXPECT_NE(k.transformPair, nullptr);
        EXPECT_NE(k.codeMcu[0], nullptr);
        EXPECT_NE(k.codeMcu[1], nullptr);
    }
    EXPECT_EQ(kJpegLevelKernels[JPEG_CPU_PLAIN]->transformBlock, &Jpeg_TransformBlock);
}

}  // namespace
