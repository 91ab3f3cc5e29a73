// The coder's output as a real decoder reads it: blocks coded with the DHT
// segment and tables of Jpeg_WriteHuffmanTables and Jpeg_EncodeBlock, framed
// by hand-written DQT, SOF0 and SOS, must come back from libjpeg-turbo's
// coefficient reader unchanged. This checks the table values, the zigzag
// order, the DC prediction, the stuffing and the carry of bits across blocks
// against an independent implementation.
#include <gtest/gtest.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "core/encoder.h"
#include "core/zigzag.h"
#include "entropy/block_coder.h"
#include "entropy/huffman_tables.h"
#include "stream/stream.h"

namespace {

using Block = std::array<std::int16_t, 64>;

struct ErrorTrap {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void TrapError(j_common_ptr cinfo) {
    auto *trap = reinterpret_cast<ErrorTrap *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    // NOLINTNEXTLINE(cert-err52-cpp): libjpeg's error contract, error_exit must not return.
    std::longjmp(trap->jump, 1);
}

// The quantised coefficients of every block, in coding order (MCU by MCU,
// components interleaved), natural order within a block. Returns an error
// text, empty on success; a libjpeg warning (corrupt data) counts as error.
std::string DecodeCoefficients(const std::vector<std::uint8_t> &jpeg, int components,
                               int blocksAcross, int blocksDown, std::vector<Block> *blocks) {
    blocks->assign(static_cast<std::size_t>(components) * static_cast<std::size_t>(blocksAcross) *
                       static_cast<std::size_t>(blocksDown),
                   Block{});
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap{};
    cinfo.err = jpeg_std_error(&trap.pub);
    trap.pub.error_exit = TrapError;
    // Only trivially destructible locals live here, so the jump skips no
    // destructor.
    // NOLINTNEXTLINE(cert-err52-cpp): libjpeg's error contract, see TrapError.
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return trap.message;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr *coefs = jpeg_read_coefficients(&cinfo);
    for (int c = 0; c < components; ++c) {
        for (int by = 0; by < blocksDown; ++by) {
            JBLOCKARRAY row =
                (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), coefs[c],
                                                 static_cast<JDIMENSION>(by), 1, FALSE);
            for (int bx = 0; bx < blocksAcross; ++bx) {
                const int index = (by * blocksAcross + bx) * components + c;
                Block &b = (*blocks)[static_cast<std::size_t>(index)];
                for (int k = 0; k < 64; ++k)
                    b[k] = row[0][bx][k];
            }
        }
    }
    const long warnings = trap.pub.num_warnings;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return warnings == 0 ? std::string() : "libjpeg warned about the data";
}

std::int16_t RandomValue(std::mt19937 &rng, std::uint32_t maxCategory) {
    const std::uint32_t c = 1 + rng() % maxCategory;
    const std::uint32_t low = 1U << (c - 1);
    const auto v = static_cast<std::int16_t>(low + rng() % low);
    return (rng() & 1U) != 0 ? static_cast<std::int16_t>(-v) : v;
}

void Put(JpegStream *s, std::initializer_list<std::uint16_t> words) {
    for (const std::uint16_t w : words)
        ASSERT_EQ(s->WriteWord(s, w), 1U);
}
void PutBytes(JpegStream *s, std::initializer_list<std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes)
        ASSERT_EQ(s->WriteByte(s, b), 1U);
}

class LibjpegRoundTrip : public testing::TestWithParam<int> {};

TEST_P(LibjpegRoundTrip, DecoderReadsBackEveryCoefficient) {
    const int components = GetParam();
    constexpr int kAcross = 7;
    constexpr int kDown = 5;
    std::mt19937 rng(static_cast<std::uint32_t>(components) * 1000U + 7U);
    std::vector<Block> blocks(static_cast<std::size_t>(components) * kAcross * kDown);
    for (Block &b : blocks) {
        b = Block{};
        b[0] = static_cast<std::int16_t>(static_cast<std::int32_t>(rng() % 2047) - 1023);
        const std::uint32_t density = rng() % 101;
        for (int k = 1; k < 64; ++k) {
            if (rng() % 100 < density) b[kJpegZigzag[k]] = RandomValue(rng, 10);
        }
    }

    std::vector<std::uint8_t> bytes(64 * 1024);
    JpegStream s{};
    Jpeg_InitMemoryStream(&s, static_cast<std::uint32_t>(bytes.size()), bytes.data());
    s.SetWriteOrder(&s, JPEG_ORDER_BIG);
    JpegEncoder enc{};
    enc.componentCount = static_cast<std::uint8_t>(components);
    enc.output = &s;
    enc.flags = JPEG_FLAG_WRITE;
    for (int c = 0; c < components; ++c) {
        enc.components[c].dcTable = &kJpegStandardHuffTables[c == 0 ? 0 : 2];
        enc.components[c].acTable = &kJpegStandardHuffTables[c == 0 ? 1 : 3];
    }

    Put(&s, {0xFFD8, 0xFFDB, 67});
    PutBytes(&s, {0x00});
    for (int k = 0; k < 64; ++k)
        PutBytes(&s, {1});
    ASSERT_EQ(Jpeg_WriteHuffmanTables(&enc), 1U);
    Put(&s, {0xFFC0, static_cast<std::uint16_t>(8 + 3 * components)});
    PutBytes(&s, {8});
    Put(&s, {8 * kDown, 8 * kAcross});
    PutBytes(&s, {static_cast<std::uint8_t>(components)});
    for (int c = 0; c < components; ++c)
        PutBytes(&s, {static_cast<std::uint8_t>(c + 1), 0x11, 0});
    Put(&s, {0xFFDA, static_cast<std::uint16_t>(6 + 2 * components)});
    PutBytes(&s, {static_cast<std::uint8_t>(components)});
    for (int c = 0; c < components; ++c) {
        const JpegComponent &comp = enc.components[c];
        PutBytes(&s,
                 {static_cast<std::uint8_t>(c + 1),
                  static_cast<std::uint8_t>((comp.dcTable->tableId << 4) | comp.acTable->tableId)});
    }
    PutBytes(&s, {0x00, 0x3F, 0x00});

    s.bitAccum = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        JpegComponent *comp = &enc.components[i % static_cast<std::size_t>(components)];
        ASSERT_EQ(Jpeg_EncodeBlock(&enc, comp, blocks[i].data()), 1U) << i;
    }
    ASSERT_EQ(s.FlushBits(&s), 1U);
    Put(&s, {0xFFD9});
    bytes.resize(s.position);

    std::vector<Block> decoded;
    ASSERT_EQ(DecodeCoefficients(bytes, components, kAcross, kDown, &decoded), "");
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_EQ(decoded[i], blocks[i]) << "block " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(GreyAndColour, LibjpegRoundTrip, testing::Values(1, 3));

}  // namespace
