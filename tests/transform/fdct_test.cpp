// The forward DCT against two independent references: a double-precision
// DCT-II, and libjpeg-turbo's accurate integer DCT seen through its
// quantised output.
#include "transform/fdct.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "transform/quant_tables.h"
#include "transform/quantize.h"

namespace {

using Block = std::array<std::uint8_t, 64>;
using Coefficients = std::array<std::int32_t, 64>;

Coefficients ForwardDct(const Block &samples) {
    Coefficients c{};
    Jpeg_ForwardDct(c.data(), samples.data());
    return c;
}

// 8 x the orthonormal 2-D DCT-II of the level-shifted block, index 8v + u.
std::array<double, 64> ReferenceDct(const Block &samples) {
    std::array<double, 64> out{};
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            const double cu = u == 0 ? std::sqrt(0.125) : 0.5;
            const double cv = v == 0 ? std::sqrt(0.125) : 0.5;
            double sum = 0.0;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    sum += (samples[8 * y + x] - 128.0) *
                           std::cos((2 * x + 1) * u * std::numbers::pi / 16.0) *
                           std::cos((2 * y + 1) * v * std::numbers::pi / 16.0);
                }
            }
            out[8 * v + u] = 8.0 * cu * cv * sum;
        }
    }
    return out;
}

// Test blocks of several characters: noise over the full range, noise
// restricted to the two extremes (the largest coefficient magnitudes),
// smooth gradients and single impulses.
std::vector<Block> TestBlocks() {
    // A fixed seed keeps failures reproducible.
    std::mt19937 rng(20240611);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> bit(0, 1);
    std::vector<Block> blocks;
    for (int n = 0; n < 600; ++n) {
        Block b{};
        for (auto &s : b)
            s = static_cast<std::uint8_t>(byte(rng));
        blocks.push_back(b);
    }
    for (int n = 0; n < 300; ++n) {
        Block b{};
        for (auto &s : b)
            s = bit(rng) != 0 ? 255 : 0;
        blocks.push_back(b);
    }
    for (int n = 0; n < 100; ++n) {
        Block b{};
        const int base = byte(rng);
        const int dx = byte(rng) % 33 - 16;
        const int dy = byte(rng) % 33 - 16;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                b[8 * y + x] =
                    static_cast<std::uint8_t>(std::clamp(base + dx * x + dy * y, 0, 255));
            }
        }
        blocks.push_back(b);
    }
    for (int i = 0; i < 64; ++i) {
        Block hi{};
        hi[i] = 255;
        blocks.push_back(hi);
        Block lo{};
        lo.fill(255);
        lo[i] = 0;
        blocks.push_back(lo);
    }
    // Alternating extremes: the largest high-frequency energy a block can have.
    Block checker{};
    for (int i = 0; i < 64; ++i)
        checker[i] = ((i / 8 + i % 8) & 1) != 0 ? 255 : 0;
    blocks.push_back(checker);
    return blocks;
}

TEST(ForwardDct, FlatBlocksHaveOnlyDc) {
    for (const int s : {0, 1, 127, 128, 129, 200, 254, 255}) {
        Block b{};
        b.fill(static_cast<std::uint8_t>(s));
        const Coefficients c = ForwardDct(b);
        EXPECT_EQ(c[0], 64 * (s - 128)) << "sample " << s;
        for (int i = 1; i < 64; ++i)
            EXPECT_EQ(c[i], 0) << "sample " << s << " index " << i;
    }
}

// Left half 255, right half 0, and the same block turned on its side. The
// transform is symmetric in exact arithmetic, but the row pass descales by
// 11 bits and the column pass by 15, so the odd frequencies differ by one
// depending on whether they come out of the first or the second pass.
TEST(ForwardDct, PassOrderIsVisibleInHalfBlocks) {
    Block leftRight{};
    Block topBottom{};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            leftRight[8 * y + x] = x < 4 ? 255 : 0;
            topBottom[8 * y + x] = y < 4 ? 255 : 0;
        }
    }
    const Coefficients h = ForwardDct(leftRight);
    const Coefficients v = ForwardDct(topBottom);

    for (int i = 0; i < 64; ++i) {
        const bool horizontal = i == 0 || i == 1 || i == 3 || i == 5 || i == 7;
        const bool vertical = i == 0 || i == 8 || i == 24 || i == 40 || i == 56;
        if (!horizontal) {
            EXPECT_EQ(h[i], 0) << "left/right index " << i;
        }
        if (!vertical) {
            EXPECT_EQ(v[i], 0) << "top/bottom index " << i;
        }
    }
    EXPECT_EQ(h[0], -32);
    EXPECT_EQ(v[0], -32);
    EXPECT_NE(h[1], 0);
    EXPECT_EQ(h[1], v[8]);
    EXPECT_EQ(h[3], v[24]);
    EXPECT_EQ(h[5], v[40] + 1);
    EXPECT_EQ(h[7], v[56] + 1);
}

// The integer transform approximates 8 x DCT-II to within a couple of units
// of the output scale; a wrong constant, sign or shift misses by far more.
TEST(ForwardDct, MatchesDoublePrecisionDct) {
    for (const Block &b : TestBlocks()) {
        const Coefficients c = ForwardDct(b);
        const std::array<double, 64> r = ReferenceDct(b);
        for (int i = 0; i < 64; ++i) {
            const double err = std::abs(c[i] - r[i]);
            ASSERT_LE(err, 1.5) << "index " << i << ": " << c[i] << " vs " << r[i];
        }
    }
}

// libjpeg-turbo's accurate integer DCT is the same algorithm. Its public API
// only shows coefficients after quantisation, and its divisors are 8 times
// the table entry as ours are, so encode the test blocks with it, read the
// quantised coefficients back without decoding, and compare. With the
// all-ones table (divisor 8) an off-by-one in a coefficient changes the
// quantised value for one residue class in eight, which the thousands of
// coefficients here hit many times over; the other tables exercise the
// quantiser's rounding with larger divisors.
class LibjpegOracle {
  public:
    // Encodes the blocks side by side as one grey image with the given
    // 8-bit table and returns each block's quantised coefficients.
    static std::vector<std::array<std::int16_t, 64>> Quantised(const std::vector<Block> &blocks,
                                                               const unsigned int table[64]) {
        const auto width = static_cast<JDIMENSION>(8 * blocks.size());
        std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * 8);
        for (std::size_t n = 0; n < blocks.size(); ++n) {
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    image[y * width + 8 * n + static_cast<std::size_t>(x)] = blocks[n][8 * y + x];
                }
            }
        }

        jpeg_compress_struct cinfo{};
        jpeg_error_mgr cerr{};
        cinfo.err = jpeg_std_error(&cerr);
        jpeg_create_compress(&cinfo);
        unsigned char *jpeg = nullptr;
        unsigned long jpegSize = 0;
        jpeg_mem_dest(&cinfo, &jpeg, &jpegSize);
        cinfo.image_width = width;
        cinfo.image_height = 8;
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
        jpeg_set_defaults(&cinfo);
        cinfo.dct_method = JDCT_ISLOW;
        jpeg_add_quant_table(&cinfo, 0, table, 100, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = &image[cinfo.next_scanline * width];
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);

        jpeg_decompress_struct dinfo{};
        jpeg_error_mgr derr{};
        dinfo.err = jpeg_std_error(&derr);
        jpeg_create_decompress(&dinfo);
        jpeg_mem_src(&dinfo, jpeg, jpegSize);
        jpeg_read_header(&dinfo, TRUE);
        jvirt_barray_ptr *arrays = jpeg_read_coefficients(&dinfo);
        JBLOCKARRAY rows = dinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&dinfo),
                                                         arrays[0], 0, 1, FALSE);
        std::vector<std::array<std::int16_t, 64>> out(blocks.size());
        for (std::size_t n = 0; n < blocks.size(); ++n) {
            for (int i = 0; i < 64; ++i)
                out[n][i] = rows[0][n][i];
        }
        jpeg_finish_decompress(&dinfo);
        jpeg_destroy_decompress(&dinfo);
        std::free(jpeg);
        return out;
    }
};

TEST(ForwardDct, MatchesLibjpegTurboIntegerDct) {
    const std::vector<Block> blocks = TestBlocks();

    std::array<unsigned int, 64> ones{};
    ones.fill(1);
    std::array<unsigned int, 64> annexK{};
    for (int i = 0; i < 64; ++i)
        annexK[i] = kJpegQuantBase[1 + i];
    std::array<unsigned int, 64> varied{};
    std::mt19937 rng(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    std::uniform_int_distribution<unsigned int> entry(1, 255);
    for (auto &e : varied)
        e = entry(rng);

    for (const auto *table : {&ones, &annexK, &varied}) {
        JpegQuantTable quant{};
        for (int i = 0; i < 64; ++i)
            quant.divisors[i] = static_cast<std::uint16_t>(8 * (*table)[i]);
        Jpeg_PrepareQuantTable(&quant);
        const auto expected = LibjpegOracle::Quantised(blocks, table->data());
        ASSERT_EQ(expected.size(), blocks.size());
        for (std::size_t n = 0; n < blocks.size(); ++n) {
            const Coefficients c = ForwardDct(blocks[n]);
            std::array<std::int16_t, 64> q{};
            Jpeg_Quantize(&quant, c.data(), q.data());
            for (int i = 0; i < 64; ++i) {
                ASSERT_EQ(q[i], expected[n][i])
                    << "block " << n << " index " << i << " coefficient " << c[i] << " divisor "
                    << quant.divisors[i];
            }
        }
    }
}

}  // namespace
