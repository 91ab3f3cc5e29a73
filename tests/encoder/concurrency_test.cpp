// Many threads encoding different images at the same moment: each call must
// give exactly the word, the length and the bytes that the same call gives
// on its own. The jobs mix formats, subsamplings, both modes and failing
// calls, so that one thread's status word changing in the middle of another
// thread's call would show up as a wrong word. Run under ThreadSanitizer as
// well, where any data race the library had would be reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rasterjpeg.h"
#include "support/test_images.h"

namespace {

struct Job {
    rjtest::SourceImage source;
    JpegEncodeParam param;
    std::uint8_t mode;
    std::uint32_t srcSize;   // may be short of the source
    std::uint32_t capacity;  // output room (encode)
};

struct Result {
    std::uint16_t rc = 0;
    std::uint32_t dstSize = 0;
    std::vector<std::uint8_t> bytes;

    bool operator==(const Result &) const = default;
};

Result RunJob(const Job &job) {
    JpegEncodeParam p = job.param;
    std::vector<std::uint8_t> out(job.capacity + 16U, 0x5A);
    p.srcData = job.source.bytes.data();
    p.srcSize = job.srcSize;
    p.dstData = out.data();
    p.dstSize = job.capacity;
    Result r;
    r.rc = Jpeg_EncodeStart(&p, job.mode);
    r.dstSize = p.dstSize;
    // Everything the call may have written, failed calls included, and the
    // bytes after the capacity that it must not have.
    r.bytes = job.mode == JPEG_MODE_ENCODE ? out : std::vector<std::uint8_t>();
    return r;
}

struct JobShape {
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t bitsPerPixel;
    std::uint8_t colorOrder;
    std::uint8_t subsampling;
    std::uint8_t quality;
    std::uint8_t mode;
    // Ways to make the call fail part-way.
    std::int32_t srcShortBy;  // bytes taken off the source
    std::int32_t capacity;    // output room; 0 for plenty
};

constexpr JobShape kJobShapes[] = {
    {64, 48, 24, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H2V2, 75, JPEG_MODE_ENCODE, 0, 0},
    {37, 29, 32, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V1, 90, JPEG_MODE_ENCODE, 0, 0},
    {50, 50, 16, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H1V1, 30, JPEG_MODE_ENCODE, 0, 0},
    {71, 23, 8, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V2, 100, JPEG_MODE_ENCODE, 0, 0},
    {33, 65, 24, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H1V1, 60, JPEG_MODE_MEASURE, 0, 0},
    {40, 40, 8, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H2V1, 5, JPEG_MODE_MEASURE, 0, 0},
    // Output fills up inside the blocks (0x2080) and inside DHT (0x2045).
    {48, 32, 32, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H2V2, 95, JPEG_MODE_ENCODE, 0, 900},
    {48, 32, 24, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V1, 95, JPEG_MODE_ENCODE, 0, 100},
    // Short sources: colour (0x2085) and grey (0x2080 when a row starts at
    // the end).
    {45, 31, 16, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V2, 80, JPEG_MODE_MEASURE, 1, 0},
    {45, 31, 8, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V2, 80, JPEG_MODE_ENCODE, 45, 0},
    // Rejected parameters: quality 0 and mode 2.
    {16, 16, 24, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V2, 0, JPEG_MODE_ENCODE, 0, 0},
    {16, 16, 24, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V2, 50, 2, 0, 0},
};

std::vector<Job> MakeJobs() {
    std::vector<Job> jobs;
    jobs.reserve(std::size(kJobShapes));
    std::uint32_t seed = 1;
    for (const JobShape &s : kJobShapes) {
        Job job;
        job.source = rjtest::MakeSource(
            s.width, s.height, s.bitsPerPixel, s.colorOrder,
            seed % 2 != 0 ? rjtest::NoisyPicture(seed) : rjtest::SmoothPicture(s.width, s.height));
        ++seed;
        job.param = JpegEncodeParam{};
        job.param.width = s.width;
        job.param.height = s.height;
        job.param.bitsPerPixel = s.bitsPerPixel;
        job.param.colorOrder = s.colorOrder;
        job.param.subsampling = s.subsampling;
        job.param.quality = s.quality;
        job.mode = s.mode;
        job.srcSize = static_cast<std::uint32_t>(job.source.bytes.size()) -
                      static_cast<std::uint32_t>(s.srcShortBy);
        job.capacity = s.capacity != 0
                           ? static_cast<std::uint32_t>(s.capacity)
                           : 3U * static_cast<std::uint32_t>(job.source.bytes.size()) + 4096U;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

std::string Hex(std::uint16_t v) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

TEST(ConcurrencyTest, ManyThreadsGiveTheResultsOfSerialCalls) {
    const std::vector<Job> jobs = MakeJobs();
    std::vector<Result> serial;
    serial.reserve(jobs.size());
    for (const Job &job : jobs)
        serial.push_back(RunJob(job));

    // The mix really does contain successes and each kind of failure, so a
    // word leaking from one thread into another cannot go unnoticed.
    const auto count = [&serial](std::uint16_t rc) {
        return std::count_if(serial.begin(), serial.end(),
                             [rc](const Result &r) { return r.rc == rc; });
    };
    ASSERT_EQ(count(0), 6);
    ASSERT_EQ(count(0x2080), 2);
    ASSERT_EQ(count(0x2045), 1);
    ASSERT_EQ(count(0x2085), 1);
    ASSERT_EQ(count(0x2F00), 2);

    const unsigned threads = std::max(8U, std::thread::hardware_concurrency());
    constexpr int kRounds = 40;
    std::latch start(static_cast<std::ptrdiff_t>(threads));
    std::atomic<int> mismatches{0};
    std::vector<std::string> firstMismatch(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread walks the jobs from its own starting point, so that
            // at any moment different threads run different jobs.
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t i = 0; i < jobs.size(); ++i) {
                    const std::size_t j = (i + t + static_cast<std::size_t>(round)) % jobs.size();
                    const Result r = RunJob(jobs[j]);
                    if (r == serial[j]) continue;
                    mismatches.fetch_add(1);
                    if (firstMismatch[t].empty()) {
                        firstMismatch[t] = "job " + std::to_string(j) + ": " + Hex(r.rc) +
                                           " length " + std::to_string(r.dstSize) + ", serial " +
                                           Hex(serial[j].rc) + " length " +
                                           std::to_string(serial[j].dstSize);
                    }
                }
            }
        });
    }
    for (std::thread &th : pool)
        th.join();
    for (const std::string &m : firstMismatch)
        EXPECT_TRUE(m.empty()) << m;
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
