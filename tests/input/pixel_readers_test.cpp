// Pixel readers: pixel formats, colour conversion, edge replication, MCU
// placement in bottom-up sources, and the bounds of short sources.
//
// Every source sits at the very end of its memory, right before a page that
// cannot be read, so a reader that touches a byte past the source's end
// crashes the test instead of reading neighbouring memory.
#include "input/pixel_readers.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/encoder.h"
#include "core/status.h"
#include "input/pack_mcu.h"
#include "input/read_color.h"
#include "stream/stream.h"
#include "tests/input/mcu_reference.h"

namespace {

using rj_test::kUntouched;

// --- Formats and layouts ------------------------------------------------------

struct Format {
    const char *name;
    JpegReadMcuFn read;
    std::uint32_t bitsPerPixel;
    bool bgr;
    std::uint32_t BytesPerPixel() const { return bitsPerPixel / 8; }
    bool IsGray() const { return bitsPerPixel == 8; }
};

const Format kGray8{"Gray8", Jpeg_ReadMcuGray8, 8, false};
const Format kRgb16{"Rgb16", Jpeg_ReadMcuRgb16, 16, false};
const Format kBgr16{"Bgr16", Jpeg_ReadMcuBgr16, 16, true};
const Format kRgb24{"Rgb24", Jpeg_ReadMcuRgb24, 24, false};
const Format kBgr24{"Bgr24", Jpeg_ReadMcuBgr24, 24, true};
const Format kRgb32{"Rgb32", Jpeg_ReadMcuRgb32, 32, false};
const Format kBgr32{"Bgr32", Jpeg_ReadMcuBgr32, 32, true};
const Format kAllFormats[] = {kGray8, kRgb16, kBgr16, kRgb24, kBgr24, kRgb32, kBgr32};
void PrintTo(const Format &f, std::ostream *os) {
    *os << f.name;
}

struct Layout {
    const char *name;
    std::uint8_t mcuWidth;
    std::uint8_t mcuHeight;
    JpegPackMcuFn pack;
};

const Layout kGrayLayout{"Gray", 8, 8, nullptr};
const Layout kH2V2{"H2V2", 16, 16, Jpeg_PackMcuH2V2};
const Layout kH2V1{"H2V1", 16, 8, Jpeg_PackMcuH2V1};
const Layout kH1V1{"H1V1", 8, 8, Jpeg_PackMcuH1V1};

std::uint32_t RowStride(std::uint32_t width, std::uint32_t bitsPerPixel) {
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

// --- Reference conversion, written independently of the library -------------

struct Rgb {
    int r, g, b;
};

Rgb ReferenceUnpack(const Format &f, const std::uint8_t *px) {
    if (f.bitsPerPixel == 16) {
        const int word = px[0] + 256 * px[1];
        const int low = (word % 32) * 8;
        const int mid = (word / 32 % 32) * 8;
        const int high = (word / 1024 % 32) * 8;
        return f.bgr ? Rgb{high, mid, low} : Rgb{low, mid, high};
    }
    return f.bgr ? Rgb{px[2], px[1], px[0]} : Rgb{px[0], px[1], px[2]};
}

int FloorDiv256(int v) {
    return v >= 0 ? v / 256 : -((-v + 255) / 256);
}
std::uint8_t Clamp(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

std::array<std::uint8_t, 3> ReferenceYcc(Rgb c) {
    return {Clamp(FloorDiv256(77 * c.r + 150 * c.g + 29 * c.b + 128)),
            Clamp(FloorDiv256(-43 * c.r - 85 * c.g + 128 * c.b + 128) + 128),
            Clamp(FloorDiv256(128 * c.r - 107 * c.g - 21 * c.b + 128) + 128)};
}

// --- Sources ---------------------------------------------------------------

// size readable bytes that end exactly where an unreadable page begins.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(std::size_t size) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t body = (size + page - 1) / page * page;
        mapped_ = body + page;
        void *base =
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) std::abort();
        base_ = static_cast<std::uint8_t *>(base);
        if (mprotect(base_ + body, page, PROT_NONE) != 0) std::abort();
        data_ = base_ + body - size;
    }
    ~GuardedBuffer() { munmap(base_, mapped_); }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    std::uint8_t *data() const { return data_; }

  private:
    std::uint8_t *base_ = nullptr;
    std::uint8_t *data_ = nullptr;
    std::size_t mapped_ = 0;
};

// A random image in the library's layout: inputStart bytes of other data,
// then bottom-up rows of rowStride bytes, the top row without its padding.
// sizeAdjust shortens (negative) the source against that exact size.
struct Source {
    Source(const Format &f, std::uint32_t w, std::uint32_t h, std::uint32_t start,
           std::int64_t sizeAdjust, std::uint32_t seed)
        : format(f),
          width(w),
          height(h),
          stride(RowStride(w, f.bitsPerPixel)),
          inputStart(start),
          size(static_cast<std::uint32_t>(start + std::int64_t{h - 1} * stride +
                                          std::int64_t{w} * f.BytesPerPixel() + sizeAdjust)),
          memory(size) {
        std::mt19937 rng(seed);
        for (std::uint32_t i = 0; i < size; ++i)
            memory.data()[i] = static_cast<std::uint8_t>(rng());
    }
    const std::uint8_t *Pixel(std::uint32_t x, std::uint32_t y) const {
        return memory.data() + inputStart + (height - 1 - y) * stride + x * format.BytesPerPixel();
    }
    // Y, Cb, Cr of pixel (x, y); for grey, the byte and two zeros.
    std::array<std::uint8_t, 3> Samples(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t *px = Pixel(x, y);
        if (format.IsGray()) return {px[0], 0, 0};
        return ReferenceYcc(ReferenceUnpack(format, px));
    }

    Format format;
    std::uint32_t width, height, stride, inputStart, size;
    GuardedBuffer memory;
};

// --- The encoder record as the set-up and the scan leave it -----------------

struct Rig {
    Rig(const Source &src, const Layout &layout) : format(src.format) {
        Jpeg_InitMemoryStream(&input, src.size, src.memory.data());
        enc.width = src.width;
        enc.height = src.height;
        enc.inputStart = src.inputStart;
        enc.rowStride = src.stride;
        enc.mcuWidth = layout.mcuWidth;
        enc.mcuHeight = layout.mcuHeight;
        enc.mcusPerRow =
            static_cast<std::uint16_t>((src.width + layout.mcuWidth - 1) / layout.mcuWidth);
        const std::uint32_t mcuRows = (src.height + layout.mcuHeight - 1) / layout.mcuHeight;
        enc.mcuCount = enc.mcusPerRow * mcuRows;
        enc.input = &input;
        enc.packMcu = layout.pack;
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // Reads one MCU from a fresh status word into a buffer of filler bytes.
    std::uint32_t Read(std::uint32_t index) {
        JpegStatusWord = JPEG_ERR_BASE;
        std::memset(&mcu, kUntouched, sizeof mcu);
        return format.read(&enc, index, &mcu);
    }

    Format format;
    JpegStream input{};
    JpegEncoder enc{};
    JpegMcuBuffer mcu{};
};

// The planes of the last MCU handed to the packer. A global, since the
// packer slot carries no context.
struct CapturedPlanes {
    std::uint8_t y[256], cb[256], cr[256];
    int calls;
};
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
CapturedPlanes g_captured;

void CapturePlanes(JpegMcuBuffer *, const std::uint8_t *y, const std::uint8_t *cb,
                   const std::uint8_t *cr) {
    std::memcpy(g_captured.y, y, 256);
    std::memcpy(g_captured.cb, cb, 256);
    std::memcpy(g_captured.cr, cr, 256);
    ++g_captured.calls;
}

// --- Conversion through the readers ----------------------------------------

struct ConversionCase {
    Format format;
    std::array<std::uint8_t, 4> pixel;  // only the format's bytes are used
    std::uint8_t y, cb, cr;
};

TEST(ColorReaders, ConvertOnePixelAsTheFixedPointEquationsSay) {
    // clang-format off
    const ConversionCase cases[] = {
        {kRgb24, {0, 0, 0},             0, 128, 128},  // black
        {kRgb24, {255, 255, 255},     255, 128, 128},  // white
        {kRgb24, {128, 128, 128},     128, 128, 128},  // mid grey
        {kRgb24, {255, 0, 0},          77,  85, 255},  // red: Cr 256 clamped
        {kRgb24, {0, 255, 0},         149,  43,  21},  // green
        {kRgb24, {0, 0, 255},          29, 255, 107},  // blue: Cb 256 clamped
        {kRgb24, {0, 2, 0},             1, 127, 127},  // -42 and -86 shift to -1
        {kRgb24, {0, 1, 0},             1, 128, 128},
        {kRgb24, {10, 20, 30},         18, 135, 122},
        {kBgr24, {255, 0, 0},          29, 255, 107},  // first byte is blue
        {kBgr24, {0, 0, 255},          77,  85, 255},
        {kBgr24, {30, 20, 10},         18, 135, 122},
        {kRgb32, {255, 0, 0, 0x00},    77,  85, 255},  // fourth byte ignored
        {kRgb32, {255, 0, 0, 0xFF},    77,  85, 255},
        {kRgb32, {10, 20, 30, 0x5A},   18, 135, 122},
        {kBgr32, {255, 0, 0, 0x00},    29, 255, 107},
        {kBgr32, {255, 0, 0, 0xC3},    29, 255, 107},
        {kRgb16, {0xFF, 0x7F},        248, 128, 128},  // 0x7FFF: 31 * 8 in every channel
        {kRgb16, {0xFF, 0xFF},        248, 128, 128},  // bit 15 ignored
        {kBgr16, {0xFF, 0x7F},        248, 128, 128},
        {kBgr16, {0xFF, 0xFF},        248, 128, 128},
        {kRgb16, {0x1F, 0x00},         75,  86, 252},  // 0x001F: red 248
        {kBgr16, {0x1F, 0x00},         28, 252, 108},  // 0x001F: blue 248
        {kRgb16, {0x00, 0x7C},         28, 252, 108},  // 0x7C00: blue 248
        {kBgr16, {0x00, 0x7C},         75,  86, 252},  // 0x7C00: red 248
        {kRgb16, {0xE0, 0x03},        145,  46,  24},  // 0x03E0: green 248 either way
        {kBgr16, {0xE0, 0x83},        145,  46,  24},
    };
    // clang-format on
    for (const ConversionCase &c : cases) {
        const std::uint32_t p = c.format.BytesPerPixel();
        Source src(c.format, 1, 1, 0, 0, 1);
        std::memcpy(src.memory.data(), c.pixel.data(), p);
        Rig rig(src, kH1V1);
        SCOPED_TRACE(::testing::Message()
                     << c.format.name << " " << int(c.pixel[0]) << "," << int(c.pixel[1]) << ","
                     << int(c.pixel[2]) << "," << int(c.pixel[3]));
        ASSERT_EQ(rig.Read(0), 1U);
        EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE);
        // One pixel fills the whole 8 x 8 MCU by replication.
        for (int s = 0; s < 64; ++s) {
            ASSERT_EQ(rig.mcu.blocks[0][s], c.y) << "Y sample " << s;
            ASSERT_EQ(rig.mcu.blocks[1][s], c.cb) << "Cb sample " << s;
            ASSERT_EQ(rig.mcu.blocks[2][s], c.cr) << "Cr sample " << s;
        }
    }
}

// --- Edges -------------------------------------------------------------------

void ExpectPlaneSample(int pitch, int i, int j, const std::array<std::uint8_t, 3> &expected) {
    ASSERT_EQ(g_captured.y[i * pitch + j], expected[0]) << "Y (" << i << "," << j << ")";
    ASSERT_EQ(g_captured.cb[i * pitch + j], expected[1]) << "Cb (" << i << "," << j << ")";
    ASSERT_EQ(g_captured.cr[i * pitch + j], expected[2]) << "Cr (" << i << "," << j << ")";
}

TEST(ColorReaders, ColumnsBeyondTheRightEdgeRepeatTheLastImageColumn) {
    // Width 17: the second MCU column holds image column 16 only.
    Source src(kRgb24, 17, 16, 0, 0, 7);
    Rig rig(src, Layout{"capture", 16, 16, CapturePlanes});
    g_captured.calls = 0;
    ASSERT_EQ(rig.Read(1), 1U);
    ASSERT_EQ(g_captured.calls, 1);
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 16; ++j)
            ExpectPlaneSample(16, i, j, src.Samples(16, i));
    }
    ASSERT_EQ(rig.Read(0), 1U);
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 16; ++j)
            ExpectPlaneSample(16, i, j, src.Samples(j, i));
    }
}

TEST(ColorReaders, RowsBelowTheBottomEdgeRepeatTheLastImageRow) {
    // Height 1, and a partial second MCU column: every row of both MCUs is
    // the image's only row, right-edge repetition included.
    Source src(kBgr16, 20, 1, 0, 0, 8);
    Rig rig(src, Layout{"capture", 16, 16, CapturePlanes});
    for (std::uint32_t mcu = 0; mcu < 2; ++mcu) {
        SCOPED_TRACE(::testing::Message() << "MCU " << mcu);
        ASSERT_EQ(rig.Read(mcu), 1U);
        for (int i = 0; i < 16; ++i) {
            for (int j = 0; j < 16; ++j) {
                const std::uint32_t x = std::min<std::uint32_t>(16 * mcu + j, 19);
                ExpectPlaneSample(16, i, j, src.Samples(x, 0));
            }
        }
    }
}

// --- Every reader against the reference, over whole images ------------------

struct ReaderCase {
    Format format;
    Layout layout;
    std::uint32_t width, height, inputStart;
};

void PrintTo(const ReaderCase &c, std::ostream *os) {
    *os << c.format.name << " " << c.layout.name << " " << c.width << "x" << c.height
        << " at offset " << c.inputStart;
}

std::vector<ReaderCase> AllReaderCases() {
    struct Size {
        std::uint32_t width, height, inputStart;
    };
    const Size sizes[] = {{1, 1, 0}, {17, 9, 5}, {33, 31, 0}, {16, 16, 3}, {5, 40, 0}, {40, 3, 1}};
    std::vector<ReaderCase> cases;
    for (const Format &f : kAllFormats) {
        std::vector<Layout> layouts;
        if (f.IsGray()) {
            layouts = {kGrayLayout};
        } else {
            layouts = {kH2V2, kH2V1, kH1V1};
        }
        for (const Layout &l : layouts) {
            for (const Size &s : sizes)
                cases.push_back({f, l, s.width, s.height, s.inputStart});
        }
    }
    return cases;
}

// The MCU straight from the definition: sample (i, j) is the pixel at
// (x0 + j, y0 + i) clamped into the image, converted, then packed.
JpegMcuBuffer ExpectedMcu(const Source &src, const Layout &layout, std::uint32_t mcusPerRow,
                          std::uint32_t index) {
    const std::uint32_t x0 = index % mcusPerRow * layout.mcuWidth;
    const std::uint32_t y0 = index / mcusPerRow * layout.mcuHeight;
    std::uint8_t planes[3][256] = {};
    for (int i = 0; i < layout.mcuHeight; ++i) {
        for (int j = 0; j < layout.mcuWidth; ++j) {
            const auto s =
                src.Samples(std::min(x0 + j, src.width - 1), std::min(y0 + i, src.height - 1));
            for (int c = 0; c < 3; ++c)
                planes[c][i * layout.mcuWidth + j] = s[c];
        }
    }
    if (src.format.IsGray()) {
        JpegMcuBuffer mcu;
        std::memset(&mcu, kUntouched, sizeof mcu);
        std::memcpy(mcu.blocks[0], planes[0], 64);
        return mcu;
    }
    return rj_test::ReferencePack(layout.mcuWidth, layout.mcuHeight, planes[0], planes[1],
                                  planes[2]);
}

class ReaderReferenceTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderReferenceTest, EveryMcuMatchesTheReference) {
    const ReaderCase &c = GetParam();
    const std::uint32_t p = c.format.BytesPerPixel();
    Source src(c.format, c.width, c.height, c.inputStart, 0, c.width * 131 + c.height);
    Rig rig(src, c.layout);
    for (std::uint32_t index = 0; index < rig.enc.mcuCount; ++index) {
        SCOPED_TRACE(::testing::Message() << "MCU " << index);
        ASSERT_EQ(rig.Read(index), 1U);
        EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE);
        const JpegMcuBuffer expected = ExpectedMcu(src, c.layout, rig.enc.mcusPerRow, index);
        ASSERT_EQ(rj_test::FirstDifference(expected, rig.mcu), "");

        // The position is left after the MCU's lowest image row.
        const std::uint32_t x0 = index % rig.enc.mcusPerRow * c.layout.mcuWidth;
        const std::uint32_t y0 = index / rig.enc.mcusPerRow * c.layout.mcuHeight;
        const std::uint32_t lastRow = std::min(y0 + c.layout.mcuHeight, c.height) - 1;
        const std::uint32_t lastColumn = std::min(x0 + c.layout.mcuWidth, c.width);
        EXPECT_EQ(rig.input.position,
                  c.inputStart + (c.height - 1 - lastRow) * src.stride + lastColumn * p);
    }
}

INSTANTIATE_TEST_SUITE_P(AllReaders, ReaderReferenceTest, ::testing::ValuesIn(AllReaderCases()),
                         [](const auto &paramInfo) {
                             const ReaderCase &c = paramInfo.param;
                             return std::string(c.format.name) + "_" + c.layout.name + "_" +
                                    std::to_string(c.width) + "x" + std::to_string(c.height) +
                                    "_at" + std::to_string(c.inputStart);
                         });

// --- Short sources -------------------------------------------------------------

class ShortSourceTest : public ::testing::TestWithParam<Format> {
  protected:
    // Width 21 leaves five image columns in the last MCU column for either
    // MCU width, so the top-right MCU's top row is five pixels long.
    static constexpr std::uint32_t kWidth = 21;
    static constexpr std::uint32_t kHeight = 19;
    const Layout &LayoutFor() const { return GetParam().IsGray() ? kGrayLayout : kH2V2; }
    JpegPackMcuFn Packer() const { return GetParam().IsGray() ? nullptr : CapturePlanes; }
};

TEST_P(ShortSourceTest, ExactSizeIsEnoughForEveryMcu) {
    Source src(GetParam(), kWidth, kHeight, 0, 0, 3);
    Layout layout = LayoutFor();
    layout.pack = Packer();
    Rig rig(src, layout);
    for (std::uint32_t index = 0; index < rig.enc.mcuCount; ++index) {
        EXPECT_EQ(rig.Read(index), 1U) << "MCU " << index;
        EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE);
    }
}

TEST_P(ShortSourceTest, OneByteShortFailsOnlyTheMcuOfTheTopRightPixel) {
    Source src(GetParam(), kWidth, kHeight, 0, -1, 3);
    Layout layout = LayoutFor();
    layout.pack = Packer();
    Rig rig(src, layout);
    const std::uint32_t topRight = rig.enc.mcusPerRow - 1U;
    for (std::uint32_t index = 0; index < rig.enc.mcuCount; ++index) {
        SCOPED_TRACE(::testing::Message() << "MCU " << index);
        g_captured.calls = 0;
        if (index == topRight) {
            // The row starts inside the source and runs one byte past it: an
            // overrun for every format, grey included.
            EXPECT_EQ(rig.Read(index), 0U);
            EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE | JPEG_ERR_OVERRUN);
            EXPECT_EQ(g_captured.calls, 0);
        } else {
            EXPECT_EQ(rig.Read(index), 1U);
            EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE);
        }
    }
}

TEST_P(ShortSourceTest, MissingTopRowFailsTheFirstMcuRowGreyWithoutACode) {
    // The source ends where the top image row would begin.
    const std::int64_t topRow = std::int64_t{kWidth} * GetParam().BytesPerPixel();
    Source src(GetParam(), kWidth, kHeight, 0, -topRow, 3);
    Layout layout = LayoutFor();
    layout.pack = Packer();
    Rig rig(src, layout);
    const std::uint16_t failure =
        GetParam().IsGray() ? JPEG_ERR_BASE : JPEG_ERR_BASE | JPEG_ERR_OVERRUN;
    for (std::uint32_t index = 0; index < rig.enc.mcuCount; ++index) {
        SCOPED_TRACE(::testing::Message() << "MCU " << index);
        if (index < rig.enc.mcusPerRow) {
            EXPECT_EQ(rig.Read(index), 0U);
            EXPECT_EQ(JpegStatusWord, failure);
        } else {
            EXPECT_EQ(rig.Read(index), 1U);
            EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllReaders, ShortSourceTest, ::testing::ValuesIn(kAllFormats),
                         [](const auto &paramInfo) { return std::string(paramInfo.param.name); });

TEST(GrayReader, RowRunningPastTheEndKeepsTheBytesThatExist) {
    // An 8-pixel row of which five bytes exist, after two bytes of other data.
    Source src(kGray8, 8, 1, 2, -3, 11);
    ASSERT_EQ(src.size, 7U);
    Rig rig(src, kGrayLayout);
    rig.input.bitCount = 5;  // bits a byte read drops
    EXPECT_EQ(rig.Read(0), 0U);
    EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE | JPEG_ERR_OVERRUN);
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ(rig.mcu.blocks[0][j], src.Pixel(j, 0)[0]) << j;
    EXPECT_EQ(rig.input.position, 7U);
    EXPECT_EQ(rig.input.bitCount, 0U);
}

// --- Offsets beyond 4 GiB ------------------------------------------------------

// Both sources are large enough that every row of the MCU, had its offset
// been taken modulo 2^32, would land inside them and read without fault.
TEST(ColorReaders, RowBeyondFourGibibytesFailsInsteadOfWrappingIntoTheSource) {
    // 32-bit pixels, stride 65540; the top row lies 65533 strides past an
    // input start of 7 strides: 4295491600, or 524304 modulo 2^32.
    constexpr std::uint32_t kStride = 65540;
    constexpr std::uint32_t kSize = 1U << 20;
    Source src(kRgb32, 16385, 1, 0, 0, 5);
    ASSERT_EQ(src.stride, kStride);
    GuardedBuffer memory(kSize);
    Rig rig(src, kH1V1);
    Jpeg_InitMemoryStream(&rig.input, kSize, memory.data());
    rig.enc.height = 65534;
    rig.enc.inputStart = 7 * kStride;
    const std::uint64_t top = rig.enc.inputStart + std::uint64_t{65533} * kStride;
    ASSERT_GT(top, 0xFFFFFFFFU);
    const auto wrapped = static_cast<std::uint32_t>(top);
    ASSERT_GE(wrapped, 7 * kStride);
    ASSERT_LE(wrapped + 8U * 4U, kSize);
    EXPECT_EQ(rig.Read(0), 0U);
    EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE | JPEG_ERR_OVERRUN);
}

TEST(GrayReader, RowBeyondFourGibibytesFailsWithoutACodeInsteadOfWrapping) {
    // Stride 65536; 65534 strides past an input start of 0x90000 make
    // 2^32 + 7 strides, which would wrap to offset 458752.
    constexpr std::uint32_t kStride = 65536;
    constexpr std::uint32_t kSize = 1U << 20;
    Source src(kGray8, 65535, 1, 0, 0, 5);
    ASSERT_EQ(src.stride, kStride);
    GuardedBuffer memory(kSize);
    Rig rig(src, kGrayLayout);
    Jpeg_InitMemoryStream(&rig.input, kSize, memory.data());
    rig.enc.height = 65535;
    rig.enc.inputStart = 0x90000;
    const std::uint64_t top = rig.enc.inputStart + std::uint64_t{65534} * kStride;
    ASSERT_EQ(top, (std::uint64_t{1} << 32) + 7 * kStride);
    EXPECT_EQ(rig.Read(0), 0U);
    EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE);
}

// --- MCUs the scan never asks for -----------------------------------------------

TEST(Readers, McuOutsideTheImageOrOfTheWrongSizeReadsNothing) {
    struct Case {
        const char *what;
        Format format;
        std::uint8_t mcuWidth, mcuHeight;
        std::uint16_t mcusPerRow;
        std::uint32_t index;
    };
    // A 16 x 16 image.
    const Case cases[] = {
        {"colour, right of the image", kRgb24, 8, 8, 3, 2},
        {"colour, below the image", kBgr32, 8, 8, 2, 4},
        {"colour, no MCU per row", kRgb16, 8, 8, 0, 0},
        {"grey, right of the image", kGray8, 8, 8, 3, 2},
        {"grey, below the image", kGray8, 8, 8, 2, 4},
        {"grey, 16 wide", kGray8, 16, 8, 1, 0},
        {"grey, 16 high", kGray8, 8, 16, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Source src(c.format, 16, 16, 0, 0, 9);
        Rig rig(src, Layout{"capture", c.mcuWidth, c.mcuHeight, CapturePlanes});
        rig.enc.mcusPerRow = c.mcusPerRow;
        g_captured.calls = 0;
        EXPECT_EQ(rig.Read(c.index), 0U);
        EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE);
        EXPECT_EQ(rig.input.position, 0U);
        EXPECT_EQ(g_captured.calls, 0);
        JpegMcuBuffer untouched;
        std::memset(&untouched, kUntouched, sizeof untouched);
        EXPECT_EQ(rj_test::FirstDifference(untouched, rig.mcu), "");
    }
}

}  // namespace
