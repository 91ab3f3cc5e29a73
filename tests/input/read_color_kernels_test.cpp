// The SSSE3/SSE4.1 and AVX2 colour readers against the plain ones, as one
// table of {level x format x layout} cases: the plain reader with the plain
// packer gives the expected outcome, the kernel runs beside the packer it is
// chosen with. For every image edge, source start and short source, both
// must fill the same MCU buffer and leave the same result, stream position
// and status word; kernels that hand their rows to the packer slot must also
// hand it the same planes. Sources end right before an unreadable page, so
// a vector load past a row's last pixel crashes the test. A level this CPU
// lacks is skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/status.h"
#include "input/pack_mcu.h"
#include "input/pack_mcu_avx2.h"
#include "input/pixel_readers.h"
#include "input/read_color_avx2.h"
#include "input/read_color_ssse3.h"
#include "stream/stream.h"
#include "tests/input/mcu_reference.h"
#include "tests/support/guarded_buffer.h"

#if JPEG_X86_KERNELS

namespace {

bool HaveSsse3() {
    return static_cast<bool>(__builtin_cpu_supports("ssse3")) &&
           static_cast<bool>(__builtin_cpu_supports("sse4.1"));
}

bool HaveAvx2() {
    return static_cast<bool>(__builtin_cpu_supports("avx2"));
}

struct Format {
    const char *name;
    JpegReadMcuFn plain;
    std::uint32_t bytesPerPixel;
    JpegReadMcuFn ssse3;
    JpegReadMcuFn avx2;
    JpegReadMcuFn avx2Fused[3];  // H2V2, H2V1, H1V1
};

const Format kFormats[] = {
    {"Rgb16",
     Jpeg_ReadMcuRgb16,
     2,
     Jpeg_ReadMcuRgb16Ssse3,
     Jpeg_ReadMcuRgb16Avx2,
     {Jpeg_ReadMcuRgb16H2V2Avx2, Jpeg_ReadMcuRgb16H2V1Avx2, Jpeg_ReadMcuRgb16H1V1Avx2}},
    {"Bgr16",
     Jpeg_ReadMcuBgr16,
     2,
     Jpeg_ReadMcuBgr16Ssse3,
     Jpeg_ReadMcuBgr16Avx2,
     {Jpeg_ReadMcuBgr16H2V2Avx2, Jpeg_ReadMcuBgr16H2V1Avx2, Jpeg_ReadMcuBgr16H1V1Avx2}},
    {"Rgb24",
     Jpeg_ReadMcuRgb24,
     3,
     Jpeg_ReadMcuRgb24Ssse3,
     Jpeg_ReadMcuRgb24Avx2,
     {Jpeg_ReadMcuRgb24H2V2Avx2, Jpeg_ReadMcuRgb24H2V1Avx2, Jpeg_ReadMcuRgb24H1V1Avx2}},
    {"Bgr24",
     Jpeg_ReadMcuBgr24,
     3,
     Jpeg_ReadMcuBgr24Ssse3,
     Jpeg_ReadMcuBgr24Avx2,
     {Jpeg_ReadMcuBgr24H2V2Avx2, Jpeg_ReadMcuBgr24H2V1Avx2, Jpeg_ReadMcuBgr24H1V1Avx2}},
    {"Rgb32",
     Jpeg_ReadMcuRgb32,
     4,
     Jpeg_ReadMcuRgb32Ssse3,
     Jpeg_ReadMcuRgb32Avx2,
     {Jpeg_ReadMcuRgb32H2V2Avx2, Jpeg_ReadMcuRgb32H2V1Avx2, Jpeg_ReadMcuRgb32H1V1Avx2}},
    {"Bgr32",
     Jpeg_ReadMcuBgr32,
     4,
     Jpeg_ReadMcuBgr32Ssse3,
     Jpeg_ReadMcuBgr32Avx2,
     {Jpeg_ReadMcuBgr32H2V2Avx2, Jpeg_ReadMcuBgr32H2V1Avx2, Jpeg_ReadMcuBgr32H1V1Avx2}},
};

struct Layout {
    const char *name;
    std::uint8_t mcuWidth;
    std::uint8_t mcuHeight;
    JpegPackMcuFn pack;  // the plain packer
};

const Layout kLayouts[] = {
    {"H2V2", 16, 16, Jpeg_PackMcuH2V2},
    {"H2V1", 16, 8, Jpeg_PackMcuH2V1},
    {"H1V1", 8, 8, Jpeg_PackMcuH1V1},
};

// One kernel beside one packer, against the plain reader and packer.
struct Case {
    std::string name;
    bool (*supported)();
    const char *missing;  // why the case is skipped on this CPU
    const Format *format;
    const Layout *layout;
    JpegReadMcuFn kernel;
    JpegPackMcuFn slot;  // what the packer slot holds beside the kernel
    bool fused;          // whole MCUs skip the packer slot
    bool everyColour;    // among the cases that convert every colour
};

// Test listings and failures name the case, not the table's bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const Format &f : kFormats) {
        for (std::uint32_t l = 0; l < 3; ++l) {
            const Layout &layout = kLayouts[l];
            const std::string name = std::string(f.name) + "_" + layout.name;
            // The packing tests run once per format at each level for the
            // unfused kernels (their packing is the packer's), and in each
            // layout for the fused ones.
            const bool unfusedColours = l == 1;
            cases.push_back({"Ssse3_" + name, HaveSsse3, "this CPU has no SSSE3 and SSE4.1", &f,
                             &layout, f.ssse3, layout.pack, false, unfusedColours});
            cases.push_back({"Avx2_" + name, HaveAvx2, "this CPU has no AVX2", &f, &layout, f.avx2,
                             layout.pack, false, unfusedColours});
            cases.push_back({"Avx2Fused_" + name, HaveAvx2, "this CPU has no AVX2", &f, &layout,
                             f.avx2Fused[l], layout.pack, true, true});
            // H2V2 and H2V1 are fused beside the AVX2 packers too.
            const JpegPackMcuFn avx2Packers[2] = {Jpeg_PackMcuH2V2Avx2, Jpeg_PackMcuH2V1Avx2};
            if (l < 2) {
                cases.push_back({"Avx2Fused_" + name + "_Avx2Packer", HaveAvx2,
                                 "this CPU has no AVX2", &f, &layout, f.avx2Fused[l],
                                 avx2Packers[l], true, false});
            }
        }
    }
    return cases;
}

std::vector<Case> EveryColourCases() {
    std::vector<Case> cases;
    for (const Case &c : AllCases()) {
        if (c.everyColour) cases.push_back(c);
    }
    return cases;
}

// What one reader call left behind.
struct Outcome {
    std::uint32_t result = 0;
    std::uint16_t status = 0;
    std::uint32_t position = 0;
    int packs = 0;
    std::vector<std::uint8_t> planes;  // the used part of Y, Cb, Cr
    JpegMcuBuffer mcu{};

    // Everything but what reached the packer slot.
    bool SameBlocks(const Outcome &o) const {
        return result == o.result && status == o.status && position == o.position &&
               std::memcmp(&mcu, &o.mcu, sizeof mcu) == 0;
    }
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
        g_capture.used = std::uint32_t{layout.mcuWidth} * layout.mcuHeight;
    }

    // One reader call with `pack` behind the capture in the packer slot.
    Outcome Read(JpegReadMcuFn read, JpegPackMcuFn pack, std::uint32_t index) {
        Outcome o;
        g_capture.pack = pack;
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
void ExpectSameOnEveryMcu(const Case &c, std::uint8_t *data, std::uint32_t size,
                          std::uint32_t width, std::uint32_t height, std::uint32_t start) {
    const Format &f = *c.format;
    Rig rig(data, size, width, height, start, RowStride(width, f.bytesPerPixel), *c.layout);
    for (std::uint32_t m = 0; m <= rig.enc.mcuCount; ++m) {
        const Outcome expected = rig.Read(f.plain, c.layout->pack, m);
        const Outcome actual = rig.Read(c.kernel, c.slot, m);
        // A fused kernel hands the packer only the edge MCUs, so its planes
        // are not comparable; its blocks are.
        const bool samePlanes =
            c.fused || (actual.packs == expected.packs && actual.planes == expected.planes);
        ASSERT_TRUE(actual.SameBlocks(expected) && samePlanes)
            << c.name << " " << width << "x" << height << " start " << start << " size " << size
            << " MCU " << m << ": result " << actual.result << "/" << expected.result << " status "
            << actual.status << "/" << expected.status << " position " << actual.position << "/"
            << expected.position << " packs " << actual.packs << "/" << expected.packs << "; "
            << rj_test::FirstDifference(expected.mcu, actual.mcu);
    }
}

class ColorReaderKernels : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        if (!GetParam().supported()) GTEST_SKIP() << GetParam().missing;
    }
};

class ColorReaderKernelColours : public ColorReaderKernels {};

std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ColorReaderKernels, ::testing::ValuesIn(AllCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Cases, ColorReaderKernelColours, ::testing::ValuesIn(EveryColourCases()),
                         CaseName);

// Random pixels over every edge case of the MCU grid: widths that leave
// 1 to 15 columns in the last MCU (those take the packer call even when
// fused), heights that leave partial MCU rows (whose replicated rows enter
// the chroma means), an input start, and sources one byte, one pixel and
// several rows short (they fail before any block is written).
TEST_P(ColorReaderKernels, MatchThePlainReadersAtEveryEdgeAndShortSource) {
    std::mt19937 rng(31337);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    const std::uint32_t widths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 24, 25, 32, 33};
    const std::uint32_t heights[] = {1, 2, 3, 8, 9, 15, 16, 17, 31};
    const std::uint32_t p = GetParam().format->bytesPerPixel;
    for (const std::uint32_t w : widths) {
        for (const std::uint32_t h : heights) {
            for (const std::uint32_t start : {0U, 3U}) {
                const std::uint32_t stride = RowStride(w, p);
                const std::uint32_t exact = start + (h - 1) * stride + w * p;
                for (const std::uint32_t cut : {0U, 1U, p, 2 * stride + 5}) {
                    if (cut > exact) continue;
                    rjtest::PageGuardedBuffer src(exact - cut);
                    for (std::uint32_t i = 0; i < src.size(); ++i)
                        src.data()[i] = static_cast<std::uint8_t>(rng());
                    ExpectSameOnEveryMcu(GetParam(), src.data(), src.size(), w, h, start);
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

// Every 16-bit word, 32 words to a row of 16-pixel MCUs; every 24-bit
// colour in both channel orders, 64 Ki colours per image, the 32-bit
// formats with a random fourth byte and a coarser first channel.
TEST_P(ColorReaderKernelColours, ConvertEveryColour) {
    constexpr std::uint32_t kSide = 256;
    const std::uint32_t p = GetParam().format->bytesPerPixel;
    rjtest::PageGuardedBuffer src(kSide * kSide * p);
    if (p == 2) {
        for (std::uint32_t word = 0; word < 65536; ++word) {
            src.data()[2 * word] = static_cast<std::uint8_t>(word & 0xFFU);
            src.data()[2 * word + 1] = static_cast<std::uint8_t>(word >> 8);
        }
        ExpectSameOnEveryMcu(GetParam(), src.data(), src.size(), kSide, kSide, 0);
        return;
    }
    std::mt19937 rng(5);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    const std::uint32_t step = p == 3 ? 1 : 17;
    for (std::uint32_t first = 0; first < 256; first += step) {
        for (std::uint32_t i = 0; i < kSide * kSide; ++i) {
            std::uint8_t *px = src.data() + i * p;
            px[0] = static_cast<std::uint8_t>(first);
            px[1] = static_cast<std::uint8_t>(i >> 8);
            px[2] = static_cast<std::uint8_t>(i & 0xFFU);
            if (p == 4) px[3] = static_cast<std::uint8_t>(rng());
        }
        ExpectSameOnEveryMcu(GetParam(), src.data(), src.size(), kSide, kSide, 0);
        if (HasFatalFailure()) return;
    }
}

// Rows beyond 4 GiB fail with the overrun code, before any block is
// written, instead of wrapping into the source, as in the plain readers.
TEST_P(ColorReaderKernels, RowBeyondFourGibibytesFailsLikeThePlainReader) {
    const Case &c = GetParam();
    constexpr std::uint32_t kStride = 65540;
    constexpr std::uint32_t kSize = 1U << 20;
    rjtest::PageGuardedBuffer memory(kSize);
    // As wide as the stride allows, so that the top row lies past 4 GiB.
    const std::uint32_t width = kStride / c.format->bytesPerPixel;
    Rig rig(memory.data(), kSize, width, 65534, 7 * kStride, kStride, *c.layout);
    const Outcome expected = rig.Read(c.format->plain, c.layout->pack, 0);
    const Outcome actual = rig.Read(c.kernel, c.slot, 0);
    EXPECT_EQ(expected.status, JPEG_ERR_BASE | JPEG_ERR_OVERRUN);
    EXPECT_TRUE(actual.SameBlocks(expected) && actual.planes == expected.planes);
}

}  // namespace

#endif
