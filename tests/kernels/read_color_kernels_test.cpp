// Every vector level's colour readers, as the kernel tables hold them, against
// the plain level's, as one table of {level x format x layout} cases: the
// plain reader with the plain packer gives the expected outcome, the kernel
// runs beside the packer its level's table puts with it. For every image
// edge, source start and short source, both must fill the same MCU buffer
// and leave the same result, stream position and status word; where the
// kernel hands rows to the packer slot (all of them at some levels, the edge
// MCUs of readers that pack whole MCUs themselves) it must hand the plain
// reader's planes. Sources end right before an unreadable page, so a vector
// load past a row's last pixel crashes the test. A level this CPU lacks is
// skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/encoder.h"
#include "core/status.h"
#include "encoder/kernel_tables.h"
#include "stream/stream.h"
#include "support/cpu_levels.h"
#include "tests/input/mcu_reference.h"
#include "tests/support/guarded_buffer.h"

namespace {

struct Format {
    const char *name;
    std::uint8_t format;  // JpegPixelFormat
    std::uint32_t bytesPerPixel;
};

const Format kFormats[] = {
    {"Rgb16", JPEG_FORMAT_RGB16, 2}, {"Bgr16", JPEG_FORMAT_BGR16, 2},
    {"Rgb24", JPEG_FORMAT_RGB24, 3}, {"Bgr24", JPEG_FORMAT_BGR24, 3},
    {"Rgb32", JPEG_FORMAT_RGB32, 4}, {"Bgr32", JPEG_FORMAT_BGR32, 4},
};

struct Layout {
    const char *name;
    std::uint8_t mcuWidth;
    std::uint8_t mcuHeight;
};

// Indexed by layout (JPEG_SUBSAMPLE_*).
const Layout kLayouts[JPEG_LAYOUT_COUNT] = {
    {"H2V2", 16, 16},
    {"H2V1", 16, 8},
    {"H1V1", 8, 8},
};

struct Case {
    std::string name;
    JpegCpuLevel level;
    const Format *format;
    std::uint8_t layout;

    JpegReadMcuFn Kernel() const {
        return kJpegLevelKernels[level]->readMcu[format->format][layout];
    }
    JpegPackMcuFn Slot() const { return kJpegLevelKernels[level]->packMcu[layout]; }
    JpegReadMcuFn Plain() const {
        return kJpegLevelKernels[JPEG_CPU_PLAIN]->readMcu[format->format][layout];
    }
    JpegPackMcuFn PlainPack() const { return kJpegLevelKernels[JPEG_CPU_PLAIN]->packMcu[layout]; }
};

// Test listings and failures name the case, not the table's bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const JpegCpuLevel level : rjtest::AllCpuLevels()) {
        if (level == JPEG_CPU_PLAIN) continue;
        for (const Format &f : kFormats) {
            for (std::uint8_t l = 0; l < JPEG_LAYOUT_COUNT; ++l) {
                cases.push_back(
                    {rjtest::CpuLevelName(level) + "_" + f.name + "_" + kLayouts[l].name, level, &f,
                     l});
            }
        }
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
    Rig rig(data, size, width, height, start, RowStride(width, f.bytesPerPixel),
            kLayouts[c.layout]);
    for (std::uint32_t m = 0; m <= rig.enc.mcuCount; ++m) {
        const Outcome expected = rig.Read(c.Plain(), c.PlainPack(), m);
        const Outcome actual = rig.Read(c.Kernel(), c.Slot(), m);
        // A reader that packs a whole MCU itself leaves the packer slot
        // alone (its blocks show whether it packed right); otherwise the
        // slot must get what the plain reader gives it.
        const bool samePlanes = actual.packs == 0 || (actual.packs == expected.packs &&
                                                      actual.planes == expected.planes);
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
        if (!rjtest::HostRunsLevel(GetParam().level))
            GTEST_SKIP() << "this CPU does not run the level";
    }
};

std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
    return info.param.name;
}

// A build with no vector level has nothing to compare.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ColorReaderKernels);
INSTANTIATE_TEST_SUITE_P(Cases, ColorReaderKernels, ::testing::ValuesIn(AllCases()), CaseName);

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
TEST_P(ColorReaderKernels, ConvertEveryColour) {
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
    Rig rig(memory.data(), kSize, width, 65534, 7 * kStride, kStride, kLayouts[c.layout]);
    const Outcome expected = rig.Read(c.Plain(), c.PlainPack(), 0);
    const Outcome actual = rig.Read(c.Kernel(), c.Slot(), 0);
    EXPECT_EQ(expected.status, JPEG_ERR_BASE | JPEG_ERR_OVERRUN);
    EXPECT_TRUE(actual.SameBlocks(expected) && actual.planes == expected.planes);
}

}  // namespace
