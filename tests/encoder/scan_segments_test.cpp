// One image coded as segments of MCU rows and joined: for every format,
// colour order, sampling, several qualities and sizes, and splits into one
// row per segment, uneven random segments and one segment for the whole
// image, the joined bytes are the one call's, the count-only measure is
// its dstSize, at every CPU level. Joining into too little room gives the
// one call's word and dstSize and only the stream's own bytes; misuse gets
// the parameter word; the scratch bound holds on the worst pictures.
#include "encoder/scan_segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "encoder/entry_point.h"
#include "rasterjpeg.h"
#include "support/cpu_levels.h"
#include "support/guarded_buffer.h"
#include "support/test_images.h"

extern "C" std::uint16_t rasterjpeg_c_encode_in_segments(std::uint8_t *out, std::uint32_t capacity,
                                                         std::uint32_t *length);
extern "C" std::uint16_t rasterjpeg_c_encode_at_once(std::uint8_t *out, std::uint32_t capacity,
                                                     std::uint32_t *length);

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Split {
    std::uint32_t first;
    std::uint32_t rows;
};

enum class SplitKind { kOneRowEach, kUneven, kWhole };

std::vector<Split> SplitRows(std::uint32_t rows, SplitKind kind, std::mt19937 &random) {
    std::vector<Split> splits;
    for (std::uint32_t at = 0; at < rows;) {
        std::uint32_t n = rows - at;
        if (kind == SplitKind::kOneRowEach) n = 1;
        if (kind == SplitKind::kUneven)
            n = std::min(n, 1U + static_cast<std::uint32_t>(random() % 5U));
        splits.push_back({at, n});
        at += n;
    }
    return splits;
}

// Segments with their scratch (or none, to count only).
struct Coded {
    std::vector<JpegSegment> segments;
    std::vector<Bytes> scratch;
};

Coded CodeSegments(const JpegEncodeParam &p, const std::vector<Split> &splits, bool countOnly,
                   JpegCpuLevel level) {
    Coded coded;
    coded.segments.resize(splits.size());
    coded.scratch.resize(splits.size());
    for (std::size_t i = 0; i < splits.size(); ++i) {
        JpegSegment &s = coded.segments[i];
        if (!countOnly) {
            coded.scratch[i].resize(
                JPEG_SEGMENT_SCRATCH_BOUND(p.width, splits[i].rows, p.bitsPerPixel, p.subsampling));
            s.scratch = coded.scratch[i].data();
            s.scratchSize = static_cast<std::uint32_t>(coded.scratch[i].size());
        }
        EXPECT_EQ(Jpeg_EncodeSegmentAtLevel(&p, splits[i].first, splits[i].rows, &s, level), 0)
            << "segment " << i;
    }
    return coded;
}

std::uint32_t McuRows(const JpegEncodeParam &p) {
    return JPEG_MCU_ROWS(p.height, p.bitsPerPixel, p.subsampling);
}

Bytes EncodeOnce(JpegEncodeParam p) {
    Bytes out(1 << 20);
    p.dstData = out.data();
    p.dstSize = static_cast<std::uint32_t>(out.size());
    EXPECT_EQ(Jpeg_EncodeAtLevel(&p, JPEG_MODE_ENCODE, JPEG_CPU_PLAIN), 0);
    out.resize(p.dstSize);
    return out;
}

// The stream written as it is coded: runs of a few segments joined with
// Jpeg_JoinSegmentsRange, each into a buffer of its own, while the records
// after the run hold garbage (not coded yet) and the scratch before it is
// gone. Each run is first offered too little room: refused, nothing written,
// the length it needs told; then given exactly that. The runs one after the
// other are the one call's bytes.
void ExpectRangesStreamLikeOneCall(const JpegEncodeParam &p, const Coded &coded,
                                   const Bytes &expected, std::mt19937 &random) {
    const auto count = static_cast<std::uint32_t>(coded.segments.size());
    std::vector<JpegSegment> records(count);
    std::memset(records.data(), 0xA5, count * sizeof(JpegSegment));
    Bytes stream;
    for (std::uint32_t first = 0; first < count;) {
        const std::uint32_t end =
            std::min(count, first + 1U + static_cast<std::uint32_t>(random() % 3U));
        for (std::uint32_t i = first; i < end; ++i)
            records[i] = coded.segments[i];
        std::uint32_t need = 0;
        ASSERT_EQ(Jpeg_JoinSegmentsRange(&p, records.data(), count, first, end, nullptr, &need),
                  JPEG_ERR_BASE | JPEG_ERR_BAND | JPEG_ERR_OVERRUN);
        ASSERT_GT(need, 0U);
        Bytes run(need + 8U, 0xA5);
        std::uint32_t size = need - 1U - static_cast<std::uint32_t>(random() % need);
        ASSERT_EQ(Jpeg_JoinSegmentsRange(&p, records.data(), count, first, end, run.data(), &size),
                  JPEG_ERR_BASE | JPEG_ERR_BAND | JPEG_ERR_OVERRUN);
        ASSERT_EQ(size, need);
        ASSERT_TRUE(std::all_of(run.begin(), run.end(), [](std::uint8_t b) { return b == 0xA5; }))
            << "a refused run wrote";
        ASSERT_EQ(Jpeg_JoinSegmentsRange(&p, records.data(), count, first, end, run.data(), &size),
                  0)
            << "run " << first << ".." << end;
        ASSERT_EQ(size, need);
        ASSERT_TRUE(std::all_of(run.begin() + need, run.end(), [](std::uint8_t b) {
            return b == 0xA5;
        })) << "a run wrote past its length";
        stream.insert(stream.end(), run.begin(), run.begin() + need);
        for (std::uint32_t i = first; i < end; ++i)
            records[i].scratch = nullptr;
        first = end;
    }
    EXPECT_TRUE(stream == expected) << "streamed runs differ";
}

void ExpectJoinsLikeOneCall(const JpegEncodeParam &p, const std::string &what) {
    const Bytes expected = EncodeOnce(p);
    std::mt19937 random(static_cast<std::uint32_t>(p.width * 31 + p.height + p.quality));
    for (const JpegCpuLevel level : rjtest::HostCpuLevels()) {
        for (const SplitKind kind :
             {SplitKind::kOneRowEach, SplitKind::kUneven, SplitKind::kWhole}) {
            const std::vector<Split> splits = SplitRows(McuRows(p), kind, random);
            SCOPED_TRACE(what + " level " + rjtest::CpuLevelName(level) + " segments " +
                         std::to_string(splits.size()));
            const Coded counted = CodeSegments(p, splits, true, level);
            JpegEncodeParam m = p;
            ASSERT_EQ(Jpeg_JoinSegments(&m, JPEG_MODE_MEASURE, counted.segments.data(),
                                        static_cast<std::uint32_t>(counted.segments.size())),
                      0);
            EXPECT_EQ(m.dstSize, expected.size()) << "count-only measure";

            const Coded coded = CodeSegments(p, splits, false, level);
            JpegEncodeParam e = p;
            ASSERT_EQ(Jpeg_JoinSegments(&e, JPEG_MODE_MEASURE, coded.segments.data(),
                                        static_cast<std::uint32_t>(coded.segments.size())),
                      0);
            EXPECT_EQ(e.dstSize, expected.size()) << "measure of coded segments";
            Bytes out(expected.size() + 64, 0xA5);
            e.dstData = out.data();
            e.dstSize = static_cast<std::uint32_t>(out.size());
            ASSERT_EQ(Jpeg_JoinSegments(&e, JPEG_MODE_ENCODE, coded.segments.data(),
                                        static_cast<std::uint32_t>(coded.segments.size())),
                      0);
            ASSERT_EQ(e.dstSize, expected.size());
            out.resize(e.dstSize);
            ASSERT_TRUE(out == expected) << "joined bytes differ";

            // Joined in parts of random sizes, last part first, into a buffer
            // of exactly the stream's length.
            Bytes parts(expected.size(), 0xA5);
            JpegEncodeParam q = p;
            q.dstData = parts.data();
            q.dstSize = static_cast<std::uint32_t>(parts.size());
            const auto count = static_cast<std::uint32_t>(coded.segments.size());
            std::vector<std::uint32_t> cuts = {count};
            while (cuts.back() > 0) {
                const auto step = 1U + static_cast<std::uint32_t>(random() % 4U);
                cuts.push_back(cuts.back() - std::min(cuts.back(), step));
            }
            for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
                ASSERT_EQ(
                    Jpeg_JoinSegmentsPart(&q, coded.segments.data(), count, cuts[k + 1], cuts[k]),
                    0);
            }
            ASSERT_TRUE(parts == expected) << "bytes joined in parts differ";
            ExpectRangesStreamLikeOneCall(p, coded, expected, random);
        }
    }
}

struct Format {
    std::uint16_t bitsPerPixel;
    std::uint8_t colorOrder;
};
constexpr Format kFormats[] = {{8, JPEG_COLOR_RGB},  {16, JPEG_COLOR_RGB}, {16, JPEG_COLOR_BGR},
                               {24, JPEG_COLOR_RGB}, {24, JPEG_COLOR_BGR}, {32, JPEG_COLOR_RGB},
                               {32, JPEG_COLOR_BGR}};

TEST(ScanSegments, JoinedSegmentsGiveTheOneCallsBytesAndLength) {
    struct Size {
        std::uint32_t w, h;
    };
    // 1, odd, just past multiples of 8 and 16, and one larger.
    constexpr Size kSizes[] = {{1, 1}, {7, 23}, {17, 9}, {33, 49}, {97, 81}};
    constexpr std::uint8_t kQualities[] = {3, 50, 75, 100};
    std::uint32_t round = 0;
    for (const Format f : kFormats) {
        for (const std::uint8_t sub :
             {JPEG_SUBSAMPLE_H2V2, JPEG_SUBSAMPLE_H2V1, JPEG_SUBSAMPLE_H1V1}) {
            if (f.bitsPerPixel == 8 && sub != JPEG_SUBSAMPLE_H2V2) continue;
            for (const Size size : kSizes) {
                ++round;
                const bool noisy = round % 2 == 0;
                const rjtest::SourceImage src = rjtest::MakeSource(
                    size.w, size.h, f.bitsPerPixel, f.colorOrder,
                    noisy ? rjtest::NoisyPicture(round) : rjtest::SmoothPicture(size.w, size.h));
                for (std::uint32_t k = 0; k < 2; ++k) {
                    const std::uint8_t q = kQualities[(round + 2 * k) % 4];
                    const JpegEncodeParam p = rjtest::ParamFor(src, sub, q);
                    ExpectJoinsLikeOneCall(
                        p, std::to_string(size.w) + "x" + std::to_string(size.h) + " bpp " +
                               std::to_string(f.bitsPerPixel) + " order " +
                               std::to_string(f.colorOrder) + " sub " + std::to_string(sub) + " q" +
                               std::to_string(q) + (noisy ? " noisy" : " smooth"));
                }
            }
        }
    }
}

// Every capacity from 0 to the full length, as the one call's sweep: the
// join gives the one call's word and dstSize, writes nothing past the
// capacity (the buffer ends at an inaccessible page), and leaves the bytes
// the one call leaves: the stream's up to the last piece of a block that
// fitted, the rest untouched.
TEST(ScanSegments, JoiningIntoTooLittleRoomFailsAsTheOneCall) {
    struct Case {
        std::uint16_t bitsPerPixel;
        std::uint8_t subsampling;
        bool noisy;
    };
    constexpr Case kCases[] = {{8, JPEG_SUBSAMPLE_H2V2, true},
                               {24, JPEG_SUBSAMPLE_H2V2, true},
                               {16, JPEG_SUBSAMPLE_H2V1, false},
                               {32, JPEG_SUBSAMPLE_H1V1, true}};
    for (const Case &c : kCases) {
        const rjtest::SourceImage src =
            rjtest::MakeSource(19, 29, c.bitsPerPixel, JPEG_COLOR_BGR,
                               c.noisy ? rjtest::NoisyPicture(3) : rjtest::SmoothPicture(19, 29));
        const JpegEncodeParam p = rjtest::ParamFor(src, c.subsampling, c.noisy ? 95 : 20);
        SCOPED_TRACE("bpp " + std::to_string(c.bitsPerPixel) + " sub " +
                     std::to_string(c.subsampling));
        const Bytes expected = EncodeOnce(p);
        std::mt19937 random(1);
        const Coded coded = CodeSegments(p, SplitRows(McuRows(p), SplitKind::kOneRowEach, random),
                                         false, Jpeg_HostCpuLevel());
        const auto n = static_cast<std::uint32_t>(expected.size());
        for (std::uint32_t capacity = 0; capacity <= n; ++capacity) {
            rjtest::PageGuardedBuffer one(capacity);
            one.Fill(0xA5);
            JpegEncodeParam q = p;
            q.dstData = one.data();
            q.dstSize = capacity;
            const std::uint16_t word = Jpeg_EncodeAtLevel(&q, JPEG_MODE_ENCODE, JPEG_CPU_PLAIN);

            rjtest::PageGuardedBuffer joined(capacity);
            joined.Fill(0xA5);
            JpegEncodeParam j = p;
            j.dstData = joined.data();
            j.dstSize = capacity;
            const std::uint16_t joinWord =
                Jpeg_JoinSegments(&j, JPEG_MODE_ENCODE, coded.segments.data(),
                                  static_cast<std::uint32_t>(coded.segments.size()));
            ASSERT_EQ(joinWord, word) << "capacity " << capacity;
            ASSERT_EQ(j.dstSize, q.dstSize) << "capacity " << capacity;
            ASSERT_TRUE(joined.HoldsPrefixOf(expected, 0xA5)) << "capacity " << capacity;
            ASSERT_TRUE(std::equal(one.bytes().begin(), one.bytes().end(), joined.bytes().begin()))
                << "capacity " << capacity;
        }
    }
}

TEST(ScanSegments, MisuseGetsTheParameterWordAndLeavesDstSize) {
    const rjtest::SourceImage src =
        rjtest::MakeSource(40, 40, 24, JPEG_COLOR_RGB, rjtest::NoisyPicture(5));
    const JpegEncodeParam p = rjtest::ParamFor(src, JPEG_SUBSAMPLE_H2V2, 75);  // 3 MCU rows
    constexpr std::uint16_t kParamWord = JPEG_ERR_BASE | JPEG_ERR_PARAM;
    JpegSegment s{};
    EXPECT_EQ(Jpeg_EncodeSegment(nullptr, 0, 1, &s), kParamWord);
    EXPECT_EQ(Jpeg_EncodeSegment(&p, 0, 1, nullptr), kParamWord);
    EXPECT_EQ(Jpeg_EncodeSegment(&p, 0, 0, &s), kParamWord);
    EXPECT_EQ(Jpeg_EncodeSegment(&p, 3, 1, &s), kParamWord);
    EXPECT_EQ(Jpeg_EncodeSegment(&p, 1, 3, &s), kParamWord);
    EXPECT_EQ(Jpeg_EncodeSegment(&p, 0xFFFFFFFFU, 2, &s), kParamWord);
    // The one call's checks and words.
    JpegEncodeParam bad = p;
    bad.width = 0;
    EXPECT_EQ(Jpeg_EncodeSegment(&bad, 0, 1, &s), JPEG_ERR_BASE | JPEG_ERR_SIZE);
    bad = p;
    bad.bitsPerPixel = 12;
    EXPECT_EQ(Jpeg_EncodeSegment(&bad, 0, 1, &s), JPEG_ERR_BASE | JPEG_ERR_BITCOUNT);
    // Too little scratch: the word of a full output.
    Bytes small(10);
    s.scratch = small.data();
    s.scratchSize = static_cast<std::uint32_t>(small.size());
    EXPECT_EQ(Jpeg_EncodeSegment(&p, 0, 3, &s), JPEG_ERR_BASE | JPEG_ERR_SCAN);

    std::mt19937 random(1);
    const std::vector<Split> rows = SplitRows(3, SplitKind::kOneRowEach, random);
    const Coded counted = CodeSegments(p, rows, true, Jpeg_HostCpuLevel());
    const Coded coded = CodeSegments(p, rows, false, Jpeg_HostCpuLevel());
    Bytes out(1 << 16);
    JpegEncodeParam j = p;
    j.dstData = out.data();
    j.dstSize = 1234;
    auto join = [&](std::uint8_t mode, const JpegSegment *list, std::uint32_t count) {
        return Jpeg_JoinSegments(&j, mode, list, count);
    };
    const JpegSegment *c = coded.segments.data();
    EXPECT_EQ(join(JPEG_MODE_ENCODE, counted.segments.data(), 3), kParamWord);  // no bits
    EXPECT_EQ(join(JPEG_MODE_ENCODE, c, 2), kParamWord);                        // a row short
    EXPECT_EQ(join(JPEG_MODE_ENCODE, c + 1, 2), kParamWord);                    // not from 0
    EXPECT_EQ(join(JPEG_MODE_ENCODE, nullptr, 3), kParamWord);
    EXPECT_EQ(join(JPEG_MODE_ENCODE, c, 0), kParamWord);
    const JpegSegment swapped[3] = {c[0], c[2], c[1]};
    EXPECT_EQ(join(JPEG_MODE_MEASURE, swapped, 3), kParamWord);
    EXPECT_EQ(join(2, c, 3), kParamWord);
    EXPECT_EQ(j.dstSize, 1234U);
    EXPECT_EQ(Jpeg_JoinSegments(nullptr, JPEG_MODE_ENCODE, c, 3), kParamWord);
    // Parts: empty, out of range, counting segments, or room short of the
    // whole stream write nothing.
    const Bytes untouched = out;
    EXPECT_EQ(Jpeg_JoinSegmentsPart(&j, c, 3, 1, 1), kParamWord);
    EXPECT_EQ(Jpeg_JoinSegmentsPart(&j, c, 3, 2, 4), kParamWord);
    EXPECT_EQ(Jpeg_JoinSegmentsPart(&j, counted.segments.data(), 3, 0, 1), kParamWord);
    EXPECT_EQ(Jpeg_JoinSegmentsPart(&j, c, 3, 2, 3), kParamWord);  // 1234 bytes of room
    EXPECT_EQ(Jpeg_JoinSegmentsPart(nullptr, c, 3, 0, 3), kParamWord);
    // Ranges: empty, past the end, a counting segment in the run, segments
    // that leave a later one no row or do not start at row 0, a run that
    // ends at count short of the last row, no dstSize: the parameter word,
    // nothing written, the size unchanged.
    std::uint32_t size = 77;
    auto range = [&](const JpegSegment *list, std::uint32_t count, std::uint32_t first,
                     std::uint32_t end) {
        return Jpeg_JoinSegmentsRange(&j, list, count, first, end, out.data(), &size);
    };
    EXPECT_EQ(range(c, 3, 1, 1), kParamWord);
    EXPECT_EQ(range(c, 3, 2, 4), kParamWord);
    EXPECT_EQ(range(counted.segments.data(), 3, 0, 1), kParamWord);
    EXPECT_EQ(range(c, 4, 0, 3), kParamWord);  // a fourth segment without a row
    EXPECT_EQ(range(c + 1, 2, 0, 1), kParamWord);
    EXPECT_EQ(range(c, 2, 0, 2), kParamWord);  // the last run, a row short
    EXPECT_EQ(range(swapped, 3, 0, 2), kParamWord);
    EXPECT_EQ(range(nullptr, 3, 0, 1), kParamWord);
    EXPECT_EQ(Jpeg_JoinSegmentsRange(&j, c, 3, 0, 3, out.data(), nullptr), kParamWord);
    EXPECT_EQ(Jpeg_JoinSegmentsRange(nullptr, c, 3, 0, 3, out.data(), &size), kParamWord);
    EXPECT_EQ(size, 77U);
    EXPECT_TRUE(out == untouched);
    j.dstSize = static_cast<std::uint32_t>(out.size());
    // And with room, a good run is written.
    size = static_cast<std::uint32_t>(out.size());
    EXPECT_EQ(range(c, 3, 0, 1), 0);

    EXPECT_EQ(join(JPEG_MODE_ENCODE, c, 3), 0);
}

// Through the header from C: the record, the macros and both functions.
TEST(ScanSegments, CallableFromC) {
    Bytes joined(1 << 14);
    Bytes once(1 << 14);
    std::uint32_t joinedLength = 0;
    std::uint32_t onceLength = 0;
    ASSERT_EQ(rasterjpeg_c_encode_in_segments(joined.data(), 1 << 14, &joinedLength), 0);
    ASSERT_EQ(rasterjpeg_c_encode_at_once(once.data(), 1 << 14, &onceLength), 0);
    ASSERT_EQ(joinedLength, onceLength);
    EXPECT_TRUE(joined == once);
}

// A source too short for some rows: the segments that read them fail with
// the one call's word, the others succeed. A segment reads the last MCU of
// the row before it too (its predictors).
TEST(ScanSegments, ShortSourceFailsInTheSegmentsThatReadPastIt) {
    const rjtest::SourceImage src =
        rjtest::MakeSource(40, 40, 24, JPEG_COLOR_RGB, rjtest::NoisyPicture(9));
    JpegEncodeParam p = rjtest::ParamFor(src, JPEG_SUBSAMPLE_H2V2, 75);
    // The top rows are stored last: without the last stored row, MCU row 0
    // cannot be read.
    p.srcSize -= src.stride;
    JpegEncodeParam one = p;
    Bytes out(1 << 16);
    one.dstData = out.data();
    one.dstSize = static_cast<std::uint32_t>(out.size());
    const std::uint16_t word = Jpeg_EncodeStart(&one, JPEG_MODE_ENCODE);
    ASSERT_EQ(word, JPEG_ERR_BASE | JPEG_ERR_SCAN | JPEG_ERR_OVERRUN);
    JpegSegment s{};
    EXPECT_EQ(Jpeg_EncodeSegment(&p, 0, 1, &s), word);
    EXPECT_EQ(Jpeg_EncodeSegment(&p, 1, 2, &s), word);
    EXPECT_EQ(Jpeg_EncodeSegment(&p, 2, 1, &s), 0);
}

// The scratch bound against the pictures that code longest: noise and
// extremes (each channel 0 or 255 at random) at quality 100, in every
// layout. Each segment fits
// in 208 bytes per block (the proof's figure), and scratch of exactly the
// bound is enough.
TEST(ScanSegments, ScratchBoundHoldsForTheWorstPictures) {
    const rjtest::Picture noise = rjtest::NoisyPicture(23);
    const rjtest::Picture extremes = [&noise](std::uint32_t x, std::uint32_t y) {
        const rjtest::Rgb c = noise(x, y);
        auto extreme = [](std::uint8_t v) { return static_cast<std::uint8_t>(v >= 128 ? 255 : 0); };
        return rjtest::Rgb{extreme(c.r), extreme(c.g), extreme(c.b)};
    };
    for (const Format f : {Format{8, 0}, Format{24, 0}, Format{32, 1}}) {
        for (const std::uint8_t sub :
             {JPEG_SUBSAMPLE_H2V2, JPEG_SUBSAMPLE_H2V1, JPEG_SUBSAMPLE_H1V1}) {
            for (const bool noisy : {true, false}) {
                const rjtest::SourceImage src = rjtest::MakeSource(
                    77, 35, f.bitsPerPixel, f.colorOrder,
                    noisy ? rjtest::NoisyPicture(sub + f.bitsPerPixel) : extremes);
                const JpegEncodeParam p = rjtest::ParamFor(src, sub, 100);
                const std::uint32_t rows = McuRows(p);
                Bytes scratch(JPEG_SEGMENT_SCRATCH_BOUND(p.width, rows, p.bitsPerPixel, sub));
                JpegSegment s{};
                s.scratch = scratch.data();
                s.scratchSize = static_cast<std::uint32_t>(scratch.size());
                ASSERT_EQ(Jpeg_EncodeSegment(&p, 0, rows, &s), 0);
                const std::uint64_t blocks =
                    std::uint64_t{JPEG_BLOCKS_PER_MCU_ROW(p.width, p.bitsPerPixel, sub)} * rows;
                EXPECT_LE(s.byteCount + (s.bitCount != 0 ? 1U : 0U), 208U * blocks);
                // The bound is no guess far above the need either.
                EXPECT_GT(s.byteCount, 60U * blocks) << "the picture is not a hard one";
            }
        }
    }
}

// Segments of one image coded on many threads at once, each thread taking
// the next segment as it comes free, into shared scratch: the joined bytes
// are the one call's, every round. Run under ThreadSanitizer too.
TEST(ScanSegmentConcurrency, SegmentsCodedOnManyThreadsJoinToTheOneCallsBytes) {
    const rjtest::SourceImage src =
        rjtest::MakeSource(301, 203, 24, JPEG_COLOR_BGR, rjtest::NoisyPicture(17));
    const JpegEncodeParam p = rjtest::ParamFor(src, JPEG_SUBSAMPLE_H2V2, 85);
    const Bytes expected = EncodeOnce(p);
    const std::uint32_t rows = McuRows(p);
    const unsigned threads = std::max(8U, std::thread::hardware_concurrency());
    for (int round = 0; round < 4; ++round) {
        const bool countOnly = round % 2 == 1;
        std::vector<JpegSegment> segments(rows);
        std::vector<Bytes> scratch(rows);
        std::vector<std::uint16_t> words(rows, 0xFFFF);
        for (std::uint32_t r = 0; r < rows; ++r) {
            segments[r] = JpegSegment{};
            if (!countOnly) {
                scratch[r].resize(JPEG_SEGMENT_SCRATCH_BOUND(p.width, 1, 24, p.subsampling));
                segments[r].scratch = scratch[r].data();
                segments[r].scratchSize = static_cast<std::uint32_t>(scratch[r].size());
            }
        }
        std::atomic<std::uint32_t> next{0};
        std::latch start(threads);
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                start.arrive_and_wait();
                for (std::uint32_t r = next++; r < rows; r = next++)
                    words[r] = Jpeg_EncodeSegment(&p, r, 1, &segments[r]);
            });
        }
        for (std::thread &th : pool)
            th.join();
        for (std::uint32_t r = 0; r < rows; ++r)
            ASSERT_EQ(words[r], 0) << "row " << r;
        JpegEncodeParam j = p;
        ASSERT_EQ(Jpeg_JoinSegments(&j, JPEG_MODE_MEASURE, segments.data(), rows), 0);
        ASSERT_EQ(j.dstSize, expected.size());
        if (countOnly) continue;
        Bytes out(expected.size());
        j.dstData = out.data();
        ASSERT_EQ(Jpeg_JoinSegments(&j, JPEG_MODE_ENCODE, segments.data(), rows), 0);
        ASSERT_TRUE(out == expected) << "round " << round;

        // The join in parts of three segments, on the threads at once.
        Bytes parts(expected.size(), 0xA5);
        JpegEncodeParam q = j;
        q.dstData = parts.data();
        std::vector<std::uint16_t> partWords(rows, 0xFFFF);
        std::atomic<std::uint32_t> nextPart{0};
        std::latch partStart(threads);
        std::vector<std::thread> joiners;
        for (unsigned t = 0; t < threads; ++t) {
            joiners.emplace_back([&] {
                partStart.arrive_and_wait();
                for (std::uint32_t k = nextPart++; 3 * k < rows; k = nextPart++) {
                    partWords[k] = Jpeg_JoinSegmentsPart(&q, segments.data(), rows, 3 * k,
                                                         std::min(rows, 3 * k + 3));
                }
            });
        }
        for (std::thread &th : joiners)
            th.join();
        for (std::uint32_t k = 0; 3 * k < rows; ++k)
            ASSERT_EQ(partWords[k], 0) << "part " << k;
        ASSERT_TRUE(parts == expected) << "parts, round " << round;
    }
}

}  // namespace
