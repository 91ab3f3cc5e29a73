// The SSSE3/SSE4.1 and AVX2 colour readers against the plain ones: for every
// format, layout, image edge, source start and short source, both must hand
// the packer the same planes, fill the same MCU buffer and leave the same
// result, stream position and status word. Sources end right before an
// unreadable page, so a vector load past a row's last pixel crashes the
// test. Every case runs once per kernel level; a level this CPU lacks is
// skipped.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/status.h"
#include "input/pack_mcu.h"
#include "input/pixel_readers.h"
#include "input/read_color_avx2.h"
#include "input/read_color_neon.h"
#include "input/read_color_ssse3.h"
#include "stream/stream.h"
#include "tests/input/mcu_reference.h"
#include "tests/support/guarded_buffer.h"

#if JPEG_X86_KERNELS || JPEG_NEON_KERNELS

namespace {

#if JPEG_X86_KERNELS
bool HaveSsse3() {
    return static_cast<bool>(__builtin_cpu_supports("ssse3")) &&
           static_cast<bool>(__builtin_cpu_supports("sse4.1"));
}

bool HaveAvx2() {
    return static_cast<bool>(__builtin_cpu_supports("avx2"));
}
#endif

// A pixel format with the plain reader and one level's kernel for it.
struct Format {
    const char *name;
    JpegReadMcuFn plain;
    JpegReadMcuFn kernel;
    std::uint32_t bytesPerPixel;
};

struct Level {
    const char *name;
    bool (*supported)();
    const char *missing;  // why the level's cases are skipped on this CPU
    std::array<Format, 6> formats;
};

const Level kLevels[] = {
#if JPEG_X86_KERNELS
    {"Ssse3",
     HaveSsse3,
     "this CPU has no SSSE3 and SSE4.1",
     {{
         {"Rgb16", Jpeg_ReadMcuRgb16, Jpeg_ReadMcuRgb16Ssse3, 2},
         {"Bgr16", Jpeg_ReadMcuBgr16, Jpeg_ReadMcuBgr16Ssse3, 2},
         {"Rgb24", Jpeg_ReadMcuRgb24, Jpeg_ReadMcuRgb24Ssse3, 3},
         {"Bgr24", Jpeg_ReadMcuBgr24, Jpeg_ReadMcuBgr24Ssse3, 3},
         {"Rgb32", Jpeg_ReadMcuRgb32, Jpeg_ReadMcuRgb32Ssse3, 4},
         {"Bgr32", Jpeg_ReadMcuBgr32, Jpeg_ReadMcuBgr32Ssse3, 4},
     }}},
    {"Avx2",
     HaveAvx2,
     "this CPU has no AVX2",
     {{
         {"Rgb16", Jpeg_ReadMcuRgb16, Jpeg_ReadMcuRgb16Avx2, 2},
         {"Bgr16", Jpeg_ReadMcuBgr16, Jpeg_ReadMcuBgr16Avx2, 2},
         {"Rgb24", Jpeg_ReadMcuRgb24, Jpeg_ReadMcuRgb24Avx2, 3},
         {"Bgr24", Jpeg_ReadMcuBgr24, Jpeg_ReadMcuBgr24Avx2, 3},
         {"Rgb32", Jpeg_ReadMcuRgb32, Jpeg_ReadMcuRgb32Avx2, 4},
         {"Bgr32", Jpeg_ReadMcuBgr32, Jpeg_ReadMcuBgr32Avx2, 4},
     }}},
#else
    // Advanced SIMD is part of every AArch64 CPU.
    {"Neon",
     [] { return true; },
     "",
     {{
         {"Rgb16", Jpeg_ReadMcuRgb16, Jpeg_ReadMcuRgb16Neon, 2},
         {"Bgr16", Jpeg_ReadMcuBgr16, Jpeg_ReadMcuBgr16Neon, 2},
         {"Rgb24", Jpeg_ReadMcuRgb24, Jpeg_ReadMcuRgb24Neon, 3},
         {"Bgr24", Jpeg_ReadMcuBgr24, Jpeg_ReadMcuBgr24Neon, 3},
         {"Rgb32", Jpeg_ReadMcuRgb32, Jpeg_ReadMcuRgb32Neon, 4},
         {"Bgr32", Jpeg_ReadMcuBgr32, Jpeg_ReadMcuBgr32Neon, 4},
     }}},
#endif
};

// Test listings and failures name the level, not the table's bytes.
void PrintTo(const Level &level, std::ostream *os) {
    *os << level.name;
}

class ColorReaderKernels : public ::testing::TestWithParam<Level> {
  protected:
    void SetUp() override {
        if (!GetParam().supported()) GTEST_SKIP() << GetParam().missing;
    }
};

struct Layout {
    const char *name;
    std::uint8_t mcuWidth;
    std::uint8_t mcuHeight;
    JpegPackMcuFn pack;
};

const Layout kLayouts[] = {
    {"H2V2", 16, 16, Jpeg_PackMcuH2V2},
    {"H2V1", 16, 8, Jpeg_PackMcuH2V1},
    {"H1V1", 8, 8, Jpeg_PackMcuH1V1},
};

// What one reader call left behind.
struct Outcome {
    std::uint32_t result = 0;
    std::uint16_t status = 0;
    std::uint32_t position = 0;
    int packs = 0;
    std::vector<std::uint8_t> planes;  // the used part of Y, Cb, Cr
    JpegMcuBuffer mcu{};
};

// The packer slot carries no context, so the planes go through a global.
struct Capture {
    JpegPackMcuFn pack = nullptr;
    std::uint32_t used = 0;
    Outcome *outcome = nullptr;
};
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
Capture g_capture;

void CaptureAndPack(JpegMcuBuffer *mcu, const std::uint8_t *y, const std::uint8_t *cb,
                    const std::uint8_t *cr) {
    Outcome *o = g_capture.outcome;
    ++o->packs;
    for (const std::uint8_t *plane : {y, cb, cr})
        o->planes.insert(o->planes.end(), plane, plane + g_capture.used);
    g_capture.pack(mcu, y, cb, cr);
}

bool operator==(const Outcome &a, const Outcome &b) {
    return a.result == b.result && a.status == b.status && a.position == b.position &&
           a.packs == b.packs && a.planes == b.planes &&
           std::memcmp(&a.mcu, &b.mcu, sizeof a.mcu) == 0;
}

// An encoder record over a source as the set-up leaves it.
struct Rig {
    JpegStream input{};
    JpegEncoder enc{};

    Rig(std::uint8_t *data, std::uint32_t size, std::uint32_t width, std::uint32_t height,
        std::uint32_t start, std::uint32_t stride, const Layout &layout) {
        Jpeg_InitMemoryStream(&input, size, data);
        enc.width = width;
        enc.height = height;
        enc.inputStart = start;
        enc.rowStride = stride;
        enc.mcuWidth = layout.mcuWidth;
        enc.mcuHeight = layout.mcuHeight;
        enc.mcusPerRow =
            static_cast<std::uint16_t>((width + layout.mcuWidth - 1) / layout.mcuWidth);
        enc.mcuCount = enc.mcusPerRow * ((height + layout.mcuHeight - 1) / layout.mcuHeight);
        enc.input = &input;
        enc.packMcu = CaptureAndPack;
        g_capture.pack = layout.pack;
        g_capture.used = std::uint32_t{layout.mcuWidth} * layout.mcuHeight;
    }

    Outcome Read(JpegReadMcuFn read, std::uint32_t index) {
        Outcome o;
        std::memset(&o.mcu, rj_test::kUntouched, sizeof o.mcu);
        g_capture.outcome = &o;
        input.position = 0x5A5A;
        JpegStatusWord = JPEG_ERR_BASE;
        o.result = read(&enc, index, &o.mcu);
        o.status = JpegStatusWord;
        o.position = input.position;
        return o;
    }
};

std::uint32_t RowStride(std::uint32_t width, std::uint32_t bytesPerPixel) {
    return (width * bytesPerPixel + 3) / 4 * 4;
}

// Every MCU of an image (and one past the grid) through both readers.
void ExpectSameOnEveryMcu(const Format &f, const Layout &layout, std::uint8_t *data,
                          std::uint32_t size, std::uint32_t width, std::uint32_t height,
                          std::uint32_t start) {
    Rig rig(data, size, width, height, start, RowStride(width, f.bytesPerPixel), layout);
    for (std::uint32_t m = 0; m <= rig.enc.mcuCount; ++m) {
        const Outcome expected = rig.Read(f.plain, m);
        const Outcome actual = rig.Read(f.kernel, m);
        ASSERT_TRUE(actual == expected)
            << f.name << " " << layout.name << " " << width << "x" << height << " start " << start
            << " size " << size << " MCU " << m << ": result " << actual.result << "/"
            << expected.result << " status " << actual.status << "/" << expected.status
            << " position " << actual.position << "/" << expected.position;
    }
}

// Random pixels over every edge case of the MCU grid: widths that leave
// 1 to 15 columns in the last MCU, heights that leave partial MCU rows,
// an input start, and sources one byte, one pixel and several rows short.
TEST_P(ColorReaderKernels, MatchThePlainReadersAtEveryEdgeAndShortSource) {
    std::mt19937 rng(31337);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    const std::uint32_t widths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 24, 25, 33};
    const std::uint32_t heights[] = {1, 2, 8, 9, 16, 17};
    for (const Format &f : GetParam().formats) {
        for (const Layout &layout : kLayouts) {
            for (const std::uint32_t w : widths) {
                for (const std::uint32_t h : heights) {
                    for (const std::uint32_t start : {0U, 3U}) {
                        const std::uint32_t stride = RowStride(w, f.bytesPerPixel);
                        const std::uint32_t exact = start + (h - 1) * stride + w * f.bytesPerPixel;
                        for (const std::uint32_t cut : {0U, 1U, f.bytesPerPixel, 2 * stride + 5}) {
                            if (cut > exact) continue;
                            rjtest::PageGuardedBuffer src(exact - cut);
                            for (std::uint32_t i = 0; i < src.size(); ++i)
                                src.data()[i] = static_cast<std::uint8_t>(rng());
                            ExpectSameOnEveryMcu(f, layout, src.data(), src.size(), w, h, start);
                            if (HasFatalFailure()) return;
                        }
                    }
                }
            }
        }
    }
}

// Every 16-bit word, 32 words to a row of 16-pixel MCUs.
TEST_P(ColorReaderKernels, ConvertEverySixteenBitWord) {
    constexpr std::uint32_t kWidth = 256;
    constexpr std::uint32_t kHeight = 256;
    rjtest::PageGuardedBuffer src(kWidth * kHeight * 2);
    for (std::uint32_t word = 0; word < 65536; ++word) {
        src.data()[2 * word] = static_cast<std::uint8_t>(word & 0xFFU);
        src.data()[2 * word + 1] = static_cast<std::uint8_t>(word >> 8);
    }
    for (const Format &f : GetParam().formats) {
        if (f.bytesPerPixel != 2) continue;
        ExpectSameOnEveryMcu(f, kLayouts[1], src.data(), src.size(), kWidth, kHeight, 0);
    }
}

// Every 24-bit colour in both channel orders, 64 Ki colours per image; the
// 32-bit formats get a random fourth byte.
TEST_P(ColorReaderKernels, ConvertEveryTwentyFourBitColour) {
    constexpr std::uint32_t kSide = 256;
    std::mt19937 rng(5);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    for (const Format &f : GetParam().formats) {
        if (f.bytesPerPixel == 2) continue;
        const std::uint32_t p = f.bytesPerPixel;
        rjtest::PageGuardedBuffer src(kSide * kSide * p);
        // The first channel byte steps by 17 over all 256 values in 16
        // images for the 32-bit formats, and takes all 256 for 24 bits.
        const std::uint32_t step = p == 3 ? 1 : 17;
        for (std::uint32_t first = 0; first < 256; first += step) {
            for (std::uint32_t i = 0; i < kSide * kSide; ++i) {
                std::uint8_t *px = src.data() + i * p;
                px[0] = static_cast<std::uint8_t>(first);
                px[1] = static_cast<std::uint8_t>(i >> 8);
                px[2] = static_cast<std::uint8_t>(i & 0xFFU);
                if (p == 4) px[3] = static_cast<std::uint8_t>(rng());
            }
            ExpectSameOnEveryMcu(f, kLayouts[1], src.data(), src.size(), kSide, kSide, 0);
            if (HasFatalFailure()) return;
        }
    }
}

// Rows beyond 4 GiB fail with the overrun code instead of wrapping into the
// source, as in the plain readers.
TEST_P(ColorReaderKernels, RowBeyondFourGibibytesFailsLikeThePlainReader) {
    constexpr std::uint32_t kStride = 65540;
    constexpr std::uint32_t kSize = 1U << 20;
    rjtest::PageGuardedBuffer memory(kSize);
    for (const Format &f : GetParam().formats) {
        if (f.bytesPerPixel != 4) continue;
        Rig rig(memory.data(), kSize, 16385, 65534, 7 * kStride, kStride, kLayouts[2]);
        const Outcome expected = rig.Read(f.plain, 0);
        const Outcome actual = rig.Read(f.kernel, 0);
        EXPECT_EQ(expected.status, JPEG_ERR_BASE | JPEG_ERR_OVERRUN);
        EXPECT_TRUE(actual == expected) << f.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ColorReaderKernels, ::testing::ValuesIn(kLevels),
                         [](const auto &paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace

#endif
