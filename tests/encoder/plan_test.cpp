// The plan of a call, one table of parameter blocks against what the plan
// must hold: the first failing check's code, or the geometry, the MCU grid,
// the components and the kernels.
#include "encoder/plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/encoder.h"
#include "core/status.h"
#include "encoder/kernel_tables.h"
#include "entropy/huffman_tables.h"
#include "input/pack_mcu.h"
#include "input/pixel_readers.h"
#include "input/read_color.h"
#include "rasterjpeg.h"
#include "simd/cpu_features.h"
#include "stream/stream.h"

namespace {

// Laid out in the order a case reads, not packed.
struct PlanCase {  // NOLINT(clang-analyzer-optin.performance.Padding)
    const char *what;
    JpegCpuLevel level;
    // Held in 32 bits so that a row can state 65536, the first size refused; 65535 is still
    // accepted in either direction.
    std::uint32_t width, height;
    // In the rows, subsampling 0 is 4:2:0, 1 is 4:2:2 and 2 is 4:4:4. Grey accepts these three but
    // keeps an 8x8 MCU, and 3 is refused even for grey.
    std::uint8_t bitsPerPixel, colorOrder, subsampling, quality;
    std::uint16_t code;  // what the plan returns; the rest only for 0
    // The members from here on have defaults, so a refusal row can end at its code.
    std::uint8_t components = 0;
    // Bytes per row rounded up to a multiple of 4: 33 pixels of 16 bits are 66 bytes, so 68.
    std::uint32_t stride = 0;
    std::uint8_t mcuWidth = 0, mcuHeight = 0;
    // Partial MCUs count as whole ones: 33x17 with 8x8 MCUs gives 5 per row and 3 rows, so
    // mcuCount is 15.
    std::uint16_t mcusPerRow = 0;
    std::uint32_t mcuCount = 0;
    // Sampling factors of component 0. The MCU is 8 times these in each direction, so 2 and 1 go
    // with 16x8.
    std::uint8_t lumaH = 0, lumaV = 0;
    JpegReadMcuFn reader = nullptr;
    // Null in the grey rows, where the plan must hold null as well.
    JpegPackMcuFn packer = nullptr;
};

constexpr std::uint8_t kRgb = JPEG_COLOR_RGB;
constexpr std::uint8_t kBgr = JPEG_COLOR_BGR;
// Rows at this level expect the same functions whatever CPU runs the test, because the level is
// passed to the plan explicitly.
constexpr JpegCpuLevel kPlain = JPEG_CPU_PLAIN;

// clang-format off
const PlanCase kCases[] = {
    // what                     level   w      h      bpp order sub q    code
    {"grey 1x1",                kPlain, 1,     1,     8,  kRgb, 0, 75,  0,
     1, 4, 8, 8, 1, 1, 1, 1, Jpeg_ReadMcuGray8, nullptr},
    {"grey ignores 4:4:4",      kPlain, 17,    9,     8,  kBgr, 2, 75,  0,
     1, 20, 8, 8, 3, 6, 1, 1, Jpeg_ReadMcuGray8, nullptr},
    {"RGB16 4:2:0",             kPlain, 5,     3,     16, kRgb, 0, 50,  0,
     3, 12, 16, 16, 1, 1, 2, 2, Jpeg_ReadMcuRgb16, Jpeg_PackMcuH2V2},
    {"BGR16 4:4:4",             kPlain, 33,    17,    16, kBgr, 2, 1,   0,
     3, 68, 8, 8, 5, 15, 1, 1, Jpeg_ReadMcuBgr16, Jpeg_PackMcuH1V1},
    {"RGB24 4:2:2",             kPlain, 17,    9,     24, kRgb, 1, 100, 0,
     3, 52, 16, 8, 2, 4, 2, 1, Jpeg_ReadMcuRgb24, Jpeg_PackMcuH2V1},
    {"BGR24 widest",            kPlain, 65535, 1,     24, kBgr, 0, 75,  0,
     3, 196608, 16, 16, 4096, 4096, 2, 2, Jpeg_ReadMcuBgr24, Jpeg_PackMcuH2V2},
    {"any order but BGR is RGB", kPlain, 3,    65535, 32, 7,    2, 75,  0,
     3, 12, 8, 8, 1, 8192, 1, 1, Jpeg_ReadMcuRgb32, Jpeg_PackMcuH1V1},
    {"BGR32 one MCU",           kPlain, 16,    8,     32, kBgr, 1, 75,  0,
     3, 64, 16, 8, 1, 1, 2, 1, Jpeg_ReadMcuBgr32, Jpeg_PackMcuH2V1},
#if JPEG_X86_KERNELS
    // The fused readers by format and layout, beside their layout's packer.
    {"AVX2 BGR24 4:2:2",        JPEG_CPU_AVX2, 40, 20, 24, kBgr, 1, 75, 0,
     3, 120, 16, 8, 3, 9, 2, 1, kJpegLevelAvx2.readMcu[JPEG_FORMAT_BGR24][1], kJpegLevelAvx2.packMcu[1]},
    {"AVX2 RGB16 4:4:4",        JPEG_CPU_AVX2, 40, 20, 16, kRgb, 2, 75, 0,
     3, 80, 8, 8, 5, 15, 1, 1, kJpegLevelAvx2.readMcu[JPEG_FORMAT_RGB16][2], Jpeg_PackMcuH1V1},
    {"AVX2 grey",               JPEG_CPU_AVX2, 40, 20, 8,  kRgb, 1, 75, 0,
     1, 40, 8, 8, 5, 15, 1, 1, Jpeg_ReadMcuGray8, nullptr},
#endif
    // Refusals, in the order of the checks.
    {"width 0",                 kPlain, 0,     8,     24, kRgb, 0, 75,  JPEG_ERR_SIZE},
    {"height 65536",            kPlain, 8,     65536, 24, kRgb, 0, 75,  JPEG_ERR_SIZE},
    {"size before quality",     kPlain, 65536, 8,     24, kRgb, 0, 0,   JPEG_ERR_SIZE},
    {"quality 0",               kPlain, 8,     8,     24, kRgb, 0, 0,   JPEG_ERR_PARAM},
    {"quality 101",             kPlain, 8,     8,     24, kRgb, 0, 101, JPEG_ERR_PARAM},
    {"quality 255",             kPlain, 8,     8,     8,  kRgb, 0, 255, JPEG_ERR_PARAM},
    {"subsampling 3, grey too", kPlain, 8,     8,     8,  kRgb, 3, 75,  JPEG_ERR_PARAM},
    {"subsampling before bits", kPlain, 8,     8,     12, kRgb, 3, 75,  JPEG_ERR_PARAM},
    {"12 bits per pixel",       kPlain, 8,     8,     12, kRgb, 0, 75,  JPEG_ERR_BITCOUNT},
    {"0 bits per pixel",        kPlain, 8,     8,     0,  kRgb, 0, 75,  JPEG_ERR_BITCOUNT},
};
// clang-format on

// Every byte of the record, padding included: a refusal must leave all of
// them as they were.
std::vector<std::uint8_t> BytesOf(const JpegEncoder &plan) {
    const auto *first = reinterpret_cast<const std::uint8_t *>(&plan);
    // Two pointers select the vector's range constructor, so the result is a copy that later
    // writes to the plan cannot change.
    return {first, first + sizeof plan};
}

TEST(Plan, OneTableOfParameterBlocks) {
    for (const PlanCase &c : kCases) {
        SCOPED_TRACE(c.what);
        // Source and destination fields stay zero: the plan must succeed from the six fields set
        // below.
        JpegEncodeParam param{};
        param.width = c.width;
        param.height = c.height;
        param.bitsPerPixel = c.bitsPerPixel;
        param.colorOrder = c.colorOrder;
        param.subsampling = c.subsampling;
        param.quality = c.quality;

        // The plan is pure: it leaves the status word alone and, on a
        // refusal, its output too.
        JpegEncoder plan;
        // A non-zero fill, so the null and zero checks further down pass only if the plan really
        // cleared those fields.
        std::memset(static_cast<void *>(&plan), 0x5A, sizeof plan);
        const std::vector<std::uint8_t> before = BytesOf(plan);
        JpegStatusWord = 0x1234;
        const std::uint16_t code = Jpeg_PlanEncoder(&param, c.level, &plan);
        EXPECT_EQ(JpegStatusWord, 0x1234);
        // Restored before the ASSERT below, which leaves the test on failure and would otherwise
        // hand 0x1234 to later tests.
        JpegStatusWord = JPEG_ERR_BASE;
        // The code is expected bare, without the JPEG_ERR_BASE that Jpeg_EncodeSegment's words
        // carry. A mismatch ends the whole test, since the field checks would mean nothing.
        ASSERT_EQ(code, c.code);
        if (c.code != 0) {
            EXPECT_EQ(BytesOf(plan), before) << "a refusal wrote the plan";
            continue;
        }

        EXPECT_EQ(plan.width, c.width);
        EXPECT_EQ(plan.height, c.height);
        EXPECT_EQ(plan.frameWidth, c.width);
        EXPECT_EQ(plan.frameHeight, c.height);
        EXPECT_EQ(plan.quality, c.quality);
        EXPECT_EQ(plan.componentCount, c.components);
        EXPECT_EQ(plan.rowStride, c.stride);
        EXPECT_EQ(plan.mcuWidth, c.mcuWidth);
        EXPECT_EQ(plan.mcuHeight, c.mcuHeight);
        EXPECT_EQ(plan.mcusPerRow, c.mcusPerRow);
        EXPECT_EQ(plan.mcuCount, c.mcuCount);
        EXPECT_EQ(plan.readMcu, c.reader);
        EXPECT_EQ(plan.packMcu, c.packer);
        // The table has no expected value for the transform and coding kernels, so only their
        // presence is checked.
        EXPECT_NE(plan.transformBlock, nullptr);
        EXPECT_NE(plan.transformPair, nullptr);
        EXPECT_NE(plan.codeMcu[0], nullptr);
        EXPECT_NE(plan.codeMcu[1], nullptr);
        // What the set-up and the scan add is left clear.
        EXPECT_EQ(plan.input, nullptr);
        EXPECT_EQ(plan.output, nullptr);
        EXPECT_EQ(plan.flags, 0);
        EXPECT_EQ(plan.inputStart, 0U);
        // Visits all three slots even for grey, whose last two must be cleared rather than left
        // with the fill.
        for (std::uint32_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "component " << k);
            const JpegComponent &comp = plan.components[k];
            // Checked ahead of the component count, so this and lastDc hold for unused slots too.
            EXPECT_EQ(comp.quantTable, nullptr);
            EXPECT_EQ(comp.lastDc, 0);
            if (k >= c.components) {
                EXPECT_EQ(comp.id, 0);
                EXPECT_EQ(comp.dcTable, nullptr);
                EXPECT_EQ(comp.acTable, nullptr);
                continue;
            }
            // Luma uses table set 0 and both chroma components share set 1.
            const std::uint8_t table = k == 0 ? 0 : 1;
            EXPECT_EQ(comp.id, k + 1);
            EXPECT_EQ(comp.hSamp, k == 0 ? c.lumaH : 1);
            EXPECT_EQ(comp.vSamp, k == 0 ? c.lumaV : 1);
            EXPECT_EQ(comp.tableId, table);
            // The standard tables alternate DC and AC: set 1 is entries 2 and 3. Comparing
            // addresses requires the plan to point at the shared tables, not at copies.
            EXPECT_EQ(comp.dcTable, &kJpegStandardHuffTables[2 * table]);
            EXPECT_EQ(comp.acTable, &kJpegStandardHuffTables[2 * table + 1]);
        }
    }
}

}  // namespace
