// The entry point's contract: the order of the parameter checks, the
// returned words, what happens to dstSize, and the per-thread status word.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/status.h"
#include "rasterjpeg.h"

// Each test builds a valid grey job, changes one thing about it or nothing, calls
// Jpeg_EncodeStart, and compares the returned word, dstSize and sometimes the output buffer. Three
// outcomes are told apart: a rejected parameter leaves dstSize as it was, a call that fails later
// sets it to 0, and a success sets it to the stream length. JpegStatusWord is the only state that
// outlives a call, so it is read on the thread that made the call. The last test goes through the
// C function declared here, outside the unnamed namespace so that it can link.
extern "C" std::uint16_t rasterjpeg_c_encode_grey(std::uint8_t *out, std::uint32_t capacity,
                                                  std::uint32_t *length);

namespace {

// Far above the 4096 bytes a job really has, so it may only stand in dstSize for calls that are
// rejected before anything is written.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

// A valid 8x8 grey job whose dstSize is a sentinel.
struct GreyJob {
    // One byte per pixel, 8 x 8. The ramp i * 4 ends at 63 * 4 = 252, so it never wraps.
    std::array<std::uint8_t, 64> pixels{};
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(4096);
    JpegEncodeParam param{};

    // param points into this object's own pixels and out, so a job is used where it was built; a
    // copy's param would still point at the original's buffers.
    GreyJob() {
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(i * 4);
        param.srcData = pixels.data();
        param.srcSize = static_cast<std::uint32_t>(pixels.size());
        param.dstData = out.data();
        // Starts as the true capacity, 4096; tests that need a sentinel or a short output
        // overwrite it.
        param.dstSize = static_cast<std::uint32_t>(out.size());
        param.width = 8;
        param.height = 8;
        param.bitsPerPixel = 8;
        param.quality = 75;
        param.subsampling = JPEG_SUBSAMPLE_H2V2;
    }
};

// The name also becomes the test's name, so names must still differ once punctuation is replaced.
// mutate is a plain function pointer, so its lambdas cannot capture.
struct ParamCase {
    const char *name;
    void (*mutate)(JpegEncodeParam &);
    std::uint8_t mode;
    std::uint16_t expected;
};

// Each case breaks one or more fields; where several are broken, the word
// shows which check comes first.
const ParamCase kParamCases[] = {
    {"width 0", [](JpegEncodeParam &p) { p.width = 0; }, 1, 0x2030},
    {"height 0", [](JpegEncodeParam &p) { p.height = 0; }, 1, 0x2030},
    {"width 65536", [](JpegEncodeParam &p) { p.width = 65536; }, 1, 0x2030},
    {"height 65536", [](JpegEncodeParam &p) { p.height = 65536; }, 0, 0x2030},
    {"width 2^32-1", [](JpegEncodeParam &p) { p.width = 0xFFFFFFFF; }, 1, 0x2030},
    {"size before quality",
     [](JpegEncodeParam &p) {
         // Quality 0 alone gives 0x2F00, so getting 0x2030 proves that the size check runs first.
         p.width = 0;
         p.quality = 0;
     },
     1, 0x2030},
    {"quality 0", [](JpegEncodeParam &p) { p.quality = 0; }, 1, 0x2F00},
    {"quality 101", [](JpegEncodeParam &p) { p.quality = 101; }, 1, 0x2F00},
    {"quality 255", [](JpegEncodeParam &p) { p.quality = 255; }, 0, 0x2F00},
    {"subsampling 3 even for grey", [](JpegEncodeParam &p) { p.subsampling = 3; }, 0, 0x2F00},
    {"quality before bit count",
     [](JpegEncodeParam &p) {
         // A bad bit count alone gives 0x21A0; 0x2F00 here puts quality ahead of it.
         p.quality = 0;
         p.bitsPerPixel = 7;
     },
     1, 0x2F00},
    {"bitsPerPixel 0", [](JpegEncodeParam &p) { p.bitsPerPixel = 0; }, 1, 0x21A0},
    {"bitsPerPixel 1", [](JpegEncodeParam &p) { p.bitsPerPixel = 1; }, 1, 0x21A0},
    {"bitsPerPixel 15", [](JpegEncodeParam &p) { p.bitsPerPixel = 15; }, 1, 0x21A0},
    {"bitsPerPixel 264 (8 + 256)", [](JpegEncodeParam &p) { p.bitsPerPixel = 264; }, 1, 0x21A0},
    {"bit count before mode", [](JpegEncodeParam &p) { p.bitsPerPixel = 12; }, 2, 0x21A0},
    {"mode 2", [](JpegEncodeParam &) {}, 2, 0x2F00},
    {"mode 255", [](JpegEncodeParam &) {}, 255, 0x2F00},
};

class ParameterChecks : public testing::TestWithParam<ParamCase> {};

TEST_P(ParameterChecks, ReturnTheFirstFailingCheckAndLeaveDstSize) {
    GreyJob job;
    GetParam().mutate(job.param);
    // Set after mutate, so a case cannot use dstSize as the field it breaks.
    job.param.dstSize = kUntouched;
    const std::vector<std::uint8_t> before = job.out;
    EXPECT_EQ(Jpeg_EncodeStart(&job.param, GetParam().mode), GetParam().expected);
    EXPECT_EQ(job.param.dstSize, kUntouched);
    EXPECT_EQ(job.out, before) << "nothing may be written before the checks pass";
}

INSTANTIATE_TEST_SUITE_P(EntryPoint, ParameterChecks, testing::ValuesIn(kParamCases),
                         [](const testing::TestParamInfo<ParamCase> &param) {
                             std::string name;
                             for (const char *c = param.param.name; *c != '\0'; ++c) {
                                 // Test names may hold only letters, digits and underscores:
                                 // "width 2^32-1" becomes "width_2_32_1". The cast matters because
                                 // isalnum is undefined for negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

TEST(EntryPoint, AcceptsTheLimitsOfEveryRange) {
    struct Limit {
        std::uint8_t quality;
        std::uint8_t subsampling;
        std::uint8_t colorOrder;
    };
    // Orders 7 and 255 match no named colour order, yet a grey job must accept them.
    for (const Limit l : {Limit{1, 0, 0}, Limit{100, 2, 7}, Limit{50, 1, 255}}) {
        GreyJob job;
        job.param.quality = l.quality;
        job.param.subsampling = l.subsampling;
        job.param.colorOrder = l.colorOrder;
        EXPECT_EQ(Jpeg_EncodeStart(&job.param, JPEG_MODE_ENCODE), 0)
            << "quality " << int{l.quality} << " subsampling " << int{l.subsampling};
        // The grey headers take 324 bytes, so a longer result means scan data followed them.
        EXPECT_GT(job.param.dstSize, 324U);
    }
}

TEST(EntryPoint, NullParamBlockIsAParameterError) {
    EXPECT_EQ(Jpeg_EncodeStart(nullptr, JPEG_MODE_ENCODE), 0x2F00);
    EXPECT_EQ(Jpeg_EncodeStart(nullptr, JPEG_MODE_MEASURE), 0x2F00);
}

TEST(EntryPoint, NullBuffersCountAsEmpty) {
    GreyJob job;
    job.param.dstData = nullptr;  // capacity says 4096, but there is no buffer
    EXPECT_EQ(Jpeg_EncodeStart(&job.param, JPEG_MODE_ENCODE), 0x2005);
    // The capacity passed in is replaced even on failure, unlike after a rejected parameter.
    EXPECT_EQ(job.param.dstSize, 0U);

    GreyJob measureOnly;
    measureOnly.param.dstData = nullptr;  // measure never touches the output
    EXPECT_EQ(Jpeg_EncodeStart(&measureOnly.param, JPEG_MODE_MEASURE), 0);
    EXPECT_GT(measureOnly.param.dstSize, 324U);

    // No source bytes: the first grey row starts beyond the end.
    for (const std::uint8_t mode : {JPEG_MODE_MEASURE, JPEG_MODE_ENCODE}) {
        GreyJob noSource;
        noSource.param.srcData = nullptr;
        EXPECT_EQ(Jpeg_EncodeStart(&noSource.param, mode), 0x2080) << int{mode};
        // In encode mode the 4096-byte output has ample room for the headers, yet the reported
        // length must still be 0.
        EXPECT_EQ(noSource.param.dstSize, 0U);
    }
}

TEST(EntryPoint, MeasureReadsNeitherTheOutputNorItsSize) {
    GreyJob encode;
    ASSERT_EQ(Jpeg_EncodeStart(&encode.param, JPEG_MODE_ENCODE), 0);

    GreyJob measure;
    measure.param.dstSize = 1;  // would fail an encode at SOI
    measure.out.assign(measure.out.size(), 0xA5);
    EXPECT_EQ(Jpeg_EncodeStart(&measure.param, JPEG_MODE_MEASURE), 0);
    // Both jobs hold the same pixels and settings, so the measured length must equal the encoded
    // one exactly.
    EXPECT_EQ(measure.param.dstSize, encode.param.dstSize);
    for (const std::uint8_t byte : measure.out)
        ASSERT_EQ(byte, 0xA5);
}

TEST(EntryPoint, OneByteOfOutputFailsAtSoi) {
    GreyJob job;
    job.param.dstSize = 1;
    EXPECT_EQ(Jpeg_EncodeStart(&job.param, JPEG_MODE_ENCODE), 0x2005);
    EXPECT_EQ(job.param.dstSize, 0U);
}

TEST(EntryPoint, SuccessReturnsZeroWhileTheWordKeepsItsBase) {
    GreyJob job;
    ASSERT_EQ(Jpeg_EncodeStart(&job.param, JPEG_MODE_ENCODE), 0);
    // The return value and the word differ on success: callers get 0, while the word still holds
    // the base.
    EXPECT_EQ(JpegStatusWord, JPEG_ERR_BASE);
}

TEST(EntryPoint, EveryCallStartsFromTheBase) {
    GreyJob bad;
    // The first failure must set bits the second lacks: 0x2F00 has bits in 0x0F00 that 0x2005 does
    // not, so leftovers would show.
    bad.param.quality = 0;
    ASSERT_EQ(Jpeg_EncodeStart(&bad.param, JPEG_MODE_ENCODE), 0x2F00);
    GreyJob small;
    small.param.dstSize = 1;
    EXPECT_EQ(Jpeg_EncodeStart(&small.param, JPEG_MODE_ENCODE), 0x2005)
        << "a previous call's codes must not leak into the next word";
}

TEST(EntryPoint, StatusWordsOfThreadsAreIndependent) {
    // One thread fails repeatedly while another succeeds repeatedly; with a
    // shared word either would see the other's codes.
    constexpr int kRounds = 2000;
    // Plain ints suffice: each counter is written by one thread and read only after both joins.
    int wrongFailures = 0;
    int wrongSuccesses = 0;
    std::thread failing([&] {
        for (int i = 0; i < kRounds; ++i) {
            GreyJob job;
            // 100 bytes get past SOI but end within the 324 header bytes, giving a word unlike the
            // other thread's.
            job.param.dstSize = 100;  // fails inside DHT
            if (Jpeg_EncodeStart(&job.param, JPEG_MODE_ENCODE) != 0x2045) ++wrongFailures;
        }
    });
    std::thread succeeding([&] {
        for (int i = 0; i < kRounds; ++i) {
            GreyJob job;
            if (Jpeg_EncodeStart(&job.param, JPEG_MODE_ENCODE) != 0 ||
                JpegStatusWord != JPEG_ERR_BASE) {
                ++wrongSuccesses;
            }
        }
    });
    failing.join();
    succeeding.join();
    EXPECT_EQ(wrongFailures, 0);
    EXPECT_EQ(wrongSuccesses, 0);
}

TEST(EntryPoint, CallableFromC) {
    std::vector<std::uint8_t> out(1024);
    std::uint32_t length = 0;
    ASSERT_EQ(rasterjpeg_c_encode_grey(out.data(), static_cast<std::uint32_t>(out.size()), &length),
              0);
    // Guards the indexing below: with length 0 or 1, length - 2 would wrap to a huge unsigned
    // index.
    ASSERT_GT(length, 4U);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xD8);
    EXPECT_EQ(out[length - 2], 0xFF);
    EXPECT_EQ(out[length - 1], 0xD9);
}

}  // namespace
