// The AVX2 colour readers fused with a layout's packing, beside a packer
// they stand in for (the AVX2 or plain H2V2 and H2V1 packers, the plain H1V1
// one, which edge MCUs still call), against the plain readers with the plain
// packers: same MCU buffer, result, stream position
// and status word for every format, layout, image edge, source start and
// short source, and for every colour. Sources end right before an unreadable
// page, so a load past a row's last pixel crashes the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "encoder/encoder.h"
#include "encoder/status.h"
#include "input/pack_mcu.h"
#include "input/pack_mcu_avx2.h"
#include "input/pixel_readers.h"
#include "input/read_color_avx2.h"
#include "stream/stream.h"
#include "tests/input/mcu_reference.h"
#include "tests/support/guarded_buffer.h"

#if JPEG_X86_KERNELS

namespace {

bool HaveAvx2() {
    return static_cast<bool>(__builtin_cpu_supports("avx2"));
}

#define SKIP_WITHOUT_AVX2() \
    if (!HaveAvx2()) GTEST_SKIP() << "this CPU has no AVX2"

// The plain reader and the fused kernels of one format, by layout (H2V2,
// H2V1, H1V1).
struct Format {
    const char *name;
    JpegReadMcuFn plain;
    JpegReadMcuFn fused[3];
    std::uint32_t bytesPerPixel;
};

const Format kFormats[] = {
    {"Rgb16",
     Jpeg_ReadMcuRgb16,
     {Jpeg_ReadMcuRgb16H2V2Avx2, Jpeg_ReadMcuRgb16H2V1Avx2, Jpeg_ReadMcuRgb16H1V1Avx2},
     2},
    {"Bgr16",
     Jpeg_ReadMcuBgr16,
     {Jpeg_ReadMcuBgr16H2V2Avx2, Jpeg_ReadMcuBgr16H2V1Avx2, Jpeg_ReadMcuBgr16H1V1Avx2},
     2},
    {"Rgb24",
     Jpeg_ReadMcuRgb24,
     {Jpeg_ReadMcuRgb24H2V2Avx2, Jpeg_ReadMcuRgb24H2V1Avx2, Jpeg_ReadMcuRgb24H1V1Avx2},
     3},
    {"Bgr24",
     Jpeg_ReadMcuBgr24,
     {Jpeg_ReadMcuBgr24H2V2Avx2, Jpeg_ReadMcuBgr24H2V1Avx2, Jpeg_ReadMcuBgr24H1V1Avx2},
     3},
    {"Rgb32",
     Jpeg_ReadMcuRgb32,
     {Jpeg_ReadMcuRgb32H2V2Avx2, Jpeg_ReadMcuRgb32H2V1Avx2, Jpeg_ReadMcuRgb32H1V1Avx2},
     4},
    {"Bgr32",
     Jpeg_ReadMcuBgr32,
     {Jpeg_ReadMcuBgr32H2V2Avx2, Jpeg_ReadMcuBgr32H2V1Avx2, Jpeg_ReadMcuBgr32H1V1Avx2},
     4},
};

// The plain packer gives the expected blocks; `slot` sits in the packer
// slot beside the fused kernel `kernel` (an index into Format::fused).
struct Layout {
    const char *name;
    std::uint8_t mcuWidth;
    std::uint8_t mcuHeight;
    std::uint32_t kernel;
    JpegPackMcuFn plain;
    JpegPackMcuFn slot;
};

const Layout kLayouts[] = {
    {"H2V2 AVX2 packer", 16, 16, 0, Jpeg_PackMcuH2V2, Jpeg_PackMcuH2V2Avx2},
    {"H2V1 AVX2 packer", 16, 8, 1, Jpeg_PackMcuH2V1, Jpeg_PackMcuH2V1Avx2},
    {"H2V2 plain packer", 16, 16, 0, Jpeg_PackMcuH2V2, Jpeg_PackMcuH2V2},
    {"H2V1 plain packer", 16, 8, 1, Jpeg_PackMcuH2V1, Jpeg_PackMcuH2V1},
    {"H1V1", 8, 8, 2, Jpeg_PackMcuH1V1, Jpeg_PackMcuH1V1},
};

struct Outcome {
    std::uint32_t result = 0;
    std::uint16_t status = 0;
    std::uint32_t position = 0;
    JpegMcuBuffer mcu{};

    bool operator==(const Outcome &o) const {
        return result == o.result && status == o.status && position == o.position &&
               std::memcmp(&mcu, &o.mcu, sizeof mcu) == 0;
    }
};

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
    }

    Outcome Read(JpegReadMcuFn read, JpegPackMcuFn pack, std::uint32_t index) {
        Outcome o;
        std::memset(&o.mcu, rj_test::kUntouched, sizeof o.mcu);
        enc.packMcu = pack;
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

void ExpectSameOnEveryMcu(const Format &f, const Layout &layout, std::uint8_t *data,
                          std::uint32_t size, std::uint32_t width, std::uint32_t height,
                          std::uint32_t start) {
    Rig rig(data, size, width, height, start, RowStride(width, f.bytesPerPixel), layout);
    for (std::uint32_t m = 0; m <= rig.enc.mcuCount; ++m) {
        const Outcome expected = rig.Read(f.plain, layout.plain, m);
        const Outcome actual = rig.Read(f.fused[layout.kernel], layout.slot, m);
        ASSERT_TRUE(actual == expected)
            << f.name << " " << layout.name << " " << width << "x" << height << " start " << start
            << " size " << size << " MCU " << m << ": result " << actual.result << "/"
            << expected.result << " status " << actual.status << "/" << expected.status
            << " position " << actual.position << "/" << expected.position << "; "
            << rj_test::FirstDifference(expected.mcu, actual.mcu);
    }
}

// Random pixels; widths leaving 1 to 15 columns in the last MCU (those take
// the packer call), heights leaving partial MCU rows (whose replicated rows
// enter the chroma means), an input start, and sources one byte, one pixel
// and several rows short (they fail before any block is written).
TEST(FusedColorReadersAvx2, MatchThePlainReadersAtEveryEdgeAndShortSource) {
    SKIP_WITHOUT_AVX2();
    std::mt19937 rng(4242);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    const std::uint32_t widths[] = {1, 7, 8, 9, 16, 17, 32, 33};
    const std::uint32_t heights[] = {1, 2, 3, 8, 9, 15, 16, 17, 31};
    for (const Format &f : kFormats) {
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

// Every 16-bit word, in each fused layout.
TEST(FusedColorReadersAvx2, ConvertEverySixteenBitWord) {
    SKIP_WITHOUT_AVX2();
    constexpr std::uint32_t kSide = 256;
    rjtest::PageGuardedBuffer src(kSide * kSide * 2);
    for (std::uint32_t word = 0; word < 65536; ++word) {
        src.data()[2 * word] = static_cast<std::uint8_t>(word & 0xFFU);
        src.data()[2 * word + 1] = static_cast<std::uint8_t>(word >> 8);
    }
    for (const Format &f : kFormats) {
        if (f.bytesPerPixel != 2) continue;
        for (const Layout &layout : kLayouts) {
            ExpectSameOnEveryMcu(f, layout, src.data(), src.size(), kSide, kSide, 0);
        }
    }
}

// Every 24-bit colour in both channel orders and each fused layout: 4:4:4
// checks each pixel's conversion, the others the means over neighbours. The
// 32-bit formats get a random fourth byte and a coarser first channel.
TEST(FusedColorReadersAvx2, ConvertEveryTwentyFourBitColour) {
    SKIP_WITHOUT_AVX2();
    constexpr std::uint32_t kSide = 256;
    std::mt19937 rng(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    for (const Format &f : kFormats) {
        if (f.bytesPerPixel == 2) continue;
        const std::uint32_t p = f.bytesPerPixel;
        rjtest::PageGuardedBuffer src(kSide * kSide * p);
        const std::uint32_t step = p == 3 ? 1 : 17;
        for (std::uint32_t first = 0; first < 256; first += step) {
            for (std::uint32_t i = 0; i < kSide * kSide; ++i) {
                std::uint8_t *px = src.data() + i * p;
                px[0] = static_cast<std::uint8_t>(first);
                px[1] = static_cast<std::uint8_t>(i >> 8);
                px[2] = static_cast<std::uint8_t>(i & 0xFFU);
                if (p == 4) px[3] = static_cast<std::uint8_t>(rng());
            }
            for (const Layout *layout : {&kLayouts[0], &kLayouts[1], &kLayouts[4]}) {
                ExpectSameOnEveryMcu(f, *layout, src.data(), src.size(), kSide, kSide, 0);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// A row beyond 4 GiB fails with the overrun code and leaves the blocks
// alone, as in the plain readers.
TEST(FusedColorReadersAvx2, RowBeyondFourGibibytesFailsLikeThePlainReader) {
    SKIP_WITHOUT_AVX2();
    constexpr std::uint32_t kStride = 65540;
    constexpr std::uint32_t kSize = 1U << 20;
    rjtest::PageGuardedBuffer memory(kSize);
    for (const Format &f : kFormats) {
        if (f.bytesPerPixel != 4) continue;
        for (const Layout &layout : kLayouts) {
            Rig rig(memory.data(), kSize, 16385, 65534, 7 * kStride, kStride, layout);
            const Outcome expected = rig.Read(f.plain, layout.plain, 0);
            const Outcome actual = rig.Read(f.fused[layout.kernel], layout.slot, 0);
            EXPECT_EQ(expected.status, JPEG_ERR_BASE | JPEG_ERR_OVERRUN);
            EXPECT_TRUE(actual == expected) << f.name << " " << layout.name;
        }
    }
}

}  // namespace

#endif
