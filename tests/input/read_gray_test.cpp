// The grey reader against a byte-at-a-time reading of the same MCU through
// the stream's ReadByte, the way the reader's rules are stated: whole MCUs
// take a one-test fast path, edge MCUs and short sources the row-by-row
// path, and both must leave the same samples, result, status word, stream
// position and pending bits. Sources end right before an unreadable page.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "core/encoder.h"
#include "core/status.h"
#include "input/pixel_readers.h"
#include "stream/stream.h"
#include "tests/input/mcu_reference.h"
#include "tests/support/guarded_buffer.h"

namespace {

struct Outcome {
    std::uint32_t result = 0;
    std::uint16_t status = 0;
    std::uint32_t position = 0;
    std::uint32_t bitCount = 0;
    JpegMcuBuffer mcu{};
};

bool operator==(const Outcome &a, const Outcome &b) {
    return a.result == b.result && a.status == b.status && a.position == b.position &&
           a.bitCount == b.bitCount && std::memcmp(&a.mcu, &b.mcu, sizeof a.mcu) == 0;
}

// One MCU read sample by sample with ReadByte, edges copied from the left
// and from above. Offsets are 64-bit like the reader's.
std::uint32_t ReadGrayByBytes(JpegEncoder *enc, std::uint32_t mcuIndex, JpegMcuBuffer *mcu) {
    const std::uint32_t x0 = mcuIndex % enc->mcusPerRow * 8;
    const std::uint32_t y0 = mcuIndex / enc->mcusPerRow * 8;
    const std::uint32_t k = enc->height - y0;
    std::uint64_t offset = enc->inputStart + std::uint64_t{k - 1} * enc->rowStride + x0;
    JpegStream *in = enc->input;
    std::uint8_t *b = mcu->blocks[0];
    for (std::uint32_t i = 0; i < 8; ++i) {
        if (i >= k) {
            std::memcpy(b + i * 8, b + (i - 1) * 8, 8);
            continue;
        }
        if (offset >= in->size) return 0;
        in->position = static_cast<std::uint32_t>(offset);
        for (std::uint32_t j = 0; j < 8; ++j) {
            if (x0 + j < enc->width) {
                if (in->ReadByte(in, b + i * 8 + j) == 0) return 0;
            } else {
                b[i * 8 + j] = b[i * 8 + j - 1];
            }
        }
        offset -= enc->rowStride;
    }
    return 1;
}

struct Rig {
    JpegStream input{};
    JpegEncoder enc{};

    Rig(std::uint8_t *data, std::uint32_t size, std::uint32_t width, std::uint32_t height,
        std::uint32_t start) {
        Jpeg_InitMemoryStream(&input, size, data);
        enc.width = width;
        enc.height = height;
        enc.inputStart = start;
        enc.rowStride = (width + 3) / 4 * 4;
        enc.mcuWidth = 8;
        enc.mcuHeight = 8;
        enc.mcusPerRow = static_cast<std::uint16_t>((width + 7) / 8);
        enc.mcuCount = enc.mcusPerRow * ((height + 7) / 8);
        enc.input = &input;
    }

    // From a stale position with pending bits, which a byte read drops.
    Outcome Read(JpegReadMcuFn read, std::uint32_t index) {
        Outcome o;
        std::memset(&o.mcu, rj_test::kUntouched, sizeof o.mcu);
        input.position = 0x5A5A;
        input.bitCount = 5;
        JpegStatusWord = JPEG_ERR_BASE;
        o.result = read(&enc, index, &o.mcu);
        o.status = JpegStatusWord;
        o.position = input.position;
        o.bitCount = input.bitCount;
        return o;
    }
};

// Widths that leave 1 to 8 columns in the last MCU (and strides with and
// without padding), heights that leave partial MCU rows, an input start,
// and sources cut by one byte (the top-right MCU's top row runs past the
// end, whole or partial), by a row and a bit (rows missing and one
// running past), and down to nothing but the first rows.
TEST(GrayReaderBytes, EveryMcuMatchesByteReadsAtEveryEdgeAndShortSource) {
    std::mt19937 rng(2024);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible
    const std::uint32_t widths[] = {1, 3, 7, 8, 9, 15, 16, 17, 24, 30};
    const std::uint32_t heights[] = {1, 7, 8, 9, 16, 23};
    for (const std::uint32_t w : widths) {
        for (const std::uint32_t h : heights) {
            for (const std::uint32_t start : {0U, 5U}) {
                const std::uint32_t stride = (w + 3) / 4 * 4;
                const std::uint32_t exact = start + (h - 1) * stride + w;
                for (const std::uint32_t cut : {0U, 1U, 8U, stride + 3, 5 * stride, exact}) {
                    if (cut > exact) continue;
                    rjtest::PageGuardedBuffer src(exact - cut);
                    for (std::uint32_t i = 0; i < src.size(); ++i)
                        src.data()[i] = static_cast<std::uint8_t>(rng());
                    Rig rig(src.data(), src.size(), w, h, start);
                    for (std::uint32_t m = 0; m < rig.enc.mcuCount; ++m) {
                        const Outcome expected = rig.Read(ReadGrayByBytes, m);
                        const Outcome actual = rig.Read(Jpeg_ReadMcuGray8, m);
                        ASSERT_TRUE(actual == expected)
                            << w << "x" << h << " start " << start << " size " << src.size()
                            << " MCU " << m << ": result " << actual.result << "/"
                            << expected.result << " status " << actual.status << "/"
                            << expected.status << " position " << actual.position << "/"
                            << expected.position << " bits " << actual.bitCount << "/"
                            << expected.bitCount;
                    }
                }
            }
        }
    }
}

// A whole MCU whose top row is exactly the source's last eight bytes reads
// (the fast path's bound is inclusive); one byte fewer and the top row runs
// past the end, keeping the seven bytes that exist.
TEST(GrayReaderBytes, WholeMcuEndingAtTheSourceEndReadsAndOneByteShortOverruns) {
    for (const std::uint32_t cut : {0U, 1U}) {
        SCOPED_TRACE(cut);
        const std::uint32_t size = 7 * 16 + 16 - cut;
        rjtest::PageGuardedBuffer src(size);
        for (std::uint32_t i = 0; i < size; ++i)
            src.data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
        Rig rig(src.data(), size, 16, 8, 0);
        const Outcome o = rig.Read(Jpeg_ReadMcuGray8, 1);
        EXPECT_EQ(o.result, cut == 0 ? 1U : 0U);
        EXPECT_EQ(o.status, cut == 0 ? JPEG_ERR_BASE : JPEG_ERR_BASE | JPEG_ERR_OVERRUN);
        EXPECT_EQ(o.position, cut == 0 ? 8U + 8U : size);
        EXPECT_EQ(o.bitCount, 0U);
        // Row 0 of the MCU is the last source row, columns 8..15.
        for (std::uint32_t j = 0; j < 8 - cut; ++j)
            EXPECT_EQ(o.mcu.blocks[0][j], src.data()[7 * 16 + 8 + j]) << j;
        if (cut == 0) {
            for (std::uint32_t j = 0; j < 8; ++j)
                EXPECT_EQ(o.mcu.blocks[0][56 + j], src.data()[8 + j]) << j;
        }
    }
}

}  // namespace
