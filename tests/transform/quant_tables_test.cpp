#include "transform/quant_tables.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/encoder.h"
#include "core/status.h"
#include "core/zigzag.h"
#include "stream/stream.h"
#include "transform/fdct.h"
#include "transform/quantize.h"

namespace {

// The tables of a quality and an encoder record with just what the DQT
// writer reads, writing big-endian into a memory stream of the given
// capacity.
struct DqtFixture {
    JpegQuantTable tables[2]{};
    std::vector<std::uint8_t> bytes;
    JpegStream stream{};
    JpegEncoder enc{};
    std::uint32_t result = 0;

    DqtFixture(std::uint8_t components, std::uint8_t quality, std::uint32_t capacity = 200)
        : bytes(capacity, 0xEE) {
        Jpeg_InitMemoryStream(&stream, capacity, bytes.data());
        stream.SetWriteOrder(&stream, JPEG_ORDER_BIG);
        enc.componentCount = components;
        enc.quality = quality;
        enc.output = &stream;
    }

    std::uint32_t Write() {
        for (std::uint8_t j = 0; j < 2; ++j)
            tables[j] = Jpeg_ScaleQuantTable(enc.quality, j);
        JpegStatusWord = JPEG_ERR_BASE;
        result = Jpeg_WriteQuantTables(&enc, tables);
        return result;
    }

    std::vector<std::uint8_t> Written() const {
        return {bytes.begin(), bytes.begin() + stream.position};
    }

    // The 64 entries of table j as written, in zigzag order.
    std::vector<std::uint8_t> Entries(int j) const {
        const auto first = bytes.begin() + 5 + 65 * j;
        return {first, first + 64};
    }
};

std::vector<std::uint8_t> Prefix(const std::vector<std::uint8_t> &v, std::size_t n) {
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)};
}

TEST(WriteQuantTables, ColourQuality50IsTheStandardTables) {
    DqtFixture f(3, 50);
    ASSERT_EQ(f.Write(), 1U);
    const std::vector<std::uint8_t> out = f.Written();
    ASSERT_EQ(out.size(), 134U);
    EXPECT_EQ(Prefix(out, 13), (std::vector<std::uint8_t>{0xFF, 0xDB, 0x00, 0x84, 0x00, 0x10, 0x0B,
                                                          0x0C, 0x0E, 0x0C, 0x0A, 0x10, 0x0E}));
    EXPECT_EQ(out[69], 0x01);
    EXPECT_EQ(Prefix(f.Entries(1), 8),
              (std::vector<std::uint8_t>{0x11, 0x12, 0x12, 0x18, 0x15, 0x18, 0x2F, 0x1A}));
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(f.tables[j].precision, 0);
        EXPECT_EQ(f.tables[j].tableId, j);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(f.tables[j].divisors[i], 8 * kJpegQuantBase[1 + 65 * j + i]) << j << " " << i;
        }
    }
}

struct QualityCase {
    std::uint8_t quality;
    std::vector<std::uint8_t> luma;    // first entries of table 0, zigzag order
    std::vector<std::uint8_t> chroma;  // first entries of table 1
};

TEST(WriteQuantTables, QualityScalesTheEntries) {
    const std::vector<std::uint8_t> all255(64, 255);
    const std::vector<std::uint8_t> all1(64, 1);
    const QualityCase cases[] = {
        {1, all255, all255},
        {25, {0x20, 0x16, 0x18, 0x1C, 0x18, 0x14, 0x20, 0x1C}, {}},
        {75,
         {0x08, 0x06, 0x06, 0x07, 0x06, 0x05, 0x08, 0x07},
         {0x09, 0x09, 0x09, 0x0C, 0x0B, 0x0C, 0x18, 0x0D}},
        {100, all1, all1},
    };
    for (const QualityCase &c : cases) {
        DqtFixture f(3, c.quality);
        ASSERT_EQ(f.Write(), 1U) << "quality " << int{c.quality};
        EXPECT_EQ(Prefix(f.Entries(0), c.luma.size()), c.luma) << "quality " << int{c.quality};
        EXPECT_EQ(Prefix(f.Entries(1), c.chroma.size()), c.chroma) << "quality " << int{c.quality};
    }
}

// The last entry (natural index 63, also zigzag position 63) of the
// luminance table is 99; qualities 49 and 51 scale it by 1.02 and 0.98.
TEST(WriteQuantTables, ScaleAroundQuality50) {
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{49, 101}, {50, 99}, {51, 97}};
    for (const auto &[quality, last] : cases) {
        DqtFixture f(1, quality);
        ASSERT_EQ(f.Write(), 1U);
        EXPECT_EQ(f.Entries(0)[63], last) << "quality " << int{quality};
        EXPECT_EQ(f.tables[0].divisors[63], 8 * last) << "quality " << int{quality};
    }
}

// libjpeg's quality curve and baseline clamp are the ones used here, so its
// tables for every quality are an independent check of the entries, their
// zigzag order in the segment and the natural-order divisors.
TEST(WriteQuantTables, MatchesLibjpegForEveryQuality) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    for (int quality = 1; quality <= 100; ++quality) {
        jpeg_set_quality(&cinfo, quality, TRUE);
        DqtFixture f(3, static_cast<std::uint8_t>(quality));
        ASSERT_EQ(f.Write(), 1U);
        for (int j = 0; j < 2; ++j) {
            const UINT16 *ref = cinfo.quant_tbl_ptrs[j]->quantval;
            const std::vector<std::uint8_t> entries = f.Entries(j);
            for (int k = 0; k < 64; ++k) {
                const int natural = kJpegZigzag[k];
                ASSERT_EQ(entries[k], ref[natural]) << "quality " << quality << " table " << j;
                ASSERT_EQ(f.tables[j].divisors[natural], 8 * ref[natural])
                    << "quality " << quality << " table " << j;
            }
        }
    }
    jpeg_destroy_compress(&cinfo);
}

TEST(WriteQuantTables, GreyWritesOneTable) {
    for (const std::uint8_t quality : {1, 50, 100}) {
        DqtFixture f(1, quality);
        ASSERT_EQ(f.Write(), 1U);
        const std::vector<std::uint8_t> out = f.Written();
        ASSERT_EQ(out.size(), 69U);
        EXPECT_EQ(Prefix(out, 5), (std::vector<std::uint8_t>{0xFF, 0xDB, 0x00, 0x43, 0x00}));
        DqtFixture colour(3, quality);
        ASSERT_EQ(colour.Write(), 1U);
        EXPECT_EQ(f.Entries(0), colour.Entries(0));
        EXPECT_EQ(f.tables[0].tableId, 0);
    }
}

// A stream that ends anywhere inside the segment fails the step with the
// stream's overrun code, writes the bytes that fit as the byte-by-byte
// writer did, nothing past its capacity, and leaves the components alone.
TEST(WriteQuantTables, ShortStreamWritesWhatFitsAndFails) {
    for (const std::uint8_t components : {1, 3}) {
        const std::uint32_t full = components == 1 ? 69 : 134;
        DqtFixture exact(components, 75, full);
        ASSERT_EQ(exact.Write(), 1U);
        ASSERT_EQ(exact.stream.position, full);
        const std::vector<std::uint8_t> whole = exact.Written();
        for (std::uint32_t capacity = 0; capacity < full; ++capacity) {
            DqtFixture f(components, 75, full);
            f.stream.size = capacity;
            EXPECT_EQ(f.Write(), 0U) << "capacity " << capacity;
            EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE | JPEG_ERR_OVERRUN);
            for (const JpegComponent &c : f.enc.components)
                EXPECT_EQ(c.quantTable, nullptr);
            EXPECT_EQ(f.stream.position, capacity);
            EXPECT_EQ(Prefix(f.bytes, capacity), Prefix(whole, capacity));
            for (std::uint32_t i = capacity; i < full; ++i)
                ASSERT_EQ(f.bytes[i], 0xEE);
        }
    }
}

// The scaled tables carry the reciprocals, scales, halves and NEON rows
// that Jpeg_PrepareQuantTable derives from their divisors, at every quality.
TEST(ScaleQuantTable, ReciprocalsAreThoseOfTheDivisors) {
    for (int quality = 1; quality <= 100; ++quality) {
        for (std::uint8_t id = 0; id < 2; ++id) {
            const JpegQuantTable scaled =
                Jpeg_ScaleQuantTable(static_cast<std::uint8_t>(quality), id);
            // Only the divisors carried over, so that each derived entry
            // is the preparation's own.
            JpegQuantTable prepared{};
            for (int i = 0; i < 64; ++i)
                prepared.divisors[i] = scaled.divisors[i];
            Jpeg_PrepareQuantTable(&prepared);
            for (int i = 0; i < 64; ++i) {
                ASSERT_EQ(scaled.reciprocals[i], prepared.reciprocals[i])
                    << "quality " << quality << " table " << int{id} << " entry " << i;
                ASSERT_EQ(scaled.scales[i], prepared.scales[i])
                    << "quality " << quality << " table " << int{id} << " entry " << i;
                ASSERT_EQ(scaled.halves[i], prepared.halves[i])
                    << "quality " << quality << " table " << int{id} << " entry " << i;
#if JPEG_NEON_KERNELS
                for (int form = 0; form < 3; ++form) {
                    ASSERT_EQ(scaled.neonRows[i / 8][form][i % 8],
                              prepared.neonRows[i / 8][form][i % 8])
                        << "quality " << quality << " table " << int{id} << " entry " << i;
                }
#endif
            }
        }
    }
}

// The tables and the transform together: flat extreme blocks at quality 50
// give DC 64 and -64 (divisor 128), and at quality 100 every coefficient is
// divided by 8.
TEST(WriteQuantTables, DivisorsDriveTheQuantiser) {
    DqtFixture q50(1, 50);
    ASSERT_EQ(q50.Write(), 1U);
    ASSERT_EQ(q50.tables[0].divisors[0], 128);
    for (const auto &[sample, dc] : {std::pair{255, 64}, std::pair{0, -64}, std::pair{128, 0}}) {
        std::array<std::uint8_t, 64> block{};
        block.fill(static_cast<std::uint8_t>(sample));
        std::array<std::int32_t, 64> c{};
        std::array<std::int16_t, 64> q{};
        Jpeg_ForwardDct(c.data(), block.data());
        Jpeg_Quantize(&q50.tables[0], c.data(), q.data());
        EXPECT_EQ(q[0], dc) << "sample " << sample;
        for (int i = 1; i < 64; ++i)
            EXPECT_EQ(q[i], 0);
    }

    DqtFixture q100(3, 100);
    ASSERT_EQ(q100.Write(), 1U);
    for (const JpegQuantTable &t : q100.tables) {
        for (const std::uint16_t d : t.divisors)
            ASSERT_EQ(d, 8);
    }
    std::array<std::int32_t, 64> c{};
    for (int i = 0; i < 64; ++i)
        c[i] = 4 * (i - 32) + (i % 3);
    std::array<std::int16_t, 64> q{};
    Jpeg_Quantize(&q100.tables[1], c.data(), q.data());
    for (int i = 0; i < 64; ++i) {
        const std::int32_t a = c[i];
        const std::int32_t expected = a >= 0 ? (a + 4) / 8 : -((-a + 4) / 8);
        EXPECT_EQ(q[i], expected) << a;
    }
}

}  // namespace
