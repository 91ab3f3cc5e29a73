// The encoder's stack: every working structure is a local of the call, so
// its peak stack use is what a caller's thread must have to spare. The test
// runs the heaviest calls on a small thread stack (64 KiB, or the platform's
// minimum where that is larger: 128 KiB on AArch64), with an inaccessible
// page below it so that an overflow faults instead of
// corrupting memory, and measures the real peak by painting: the stack is
// filled with a pattern before the thread starts, and afterwards the lowest
// byte that no longer holds it marks the deepest point reached. Each kernel
// level the CPU supports (Jpeg_EncodeStart runs the highest) is measured;
// the figure printed is the depth below the frame that calls the encoder.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoder/entry_point.h"
#include "encoder/scan_segments.h"
#include "rasterjpeg.h"
#include "simd/cpu_features.h"
#include "support/test_images.h"

namespace {

constexpr std::uint8_t kPaint = 0xC3;

// The thread's whole stack: 64 KiB, or the smallest stack a thread may have
// here if that is more (pthread_attr_setstack refuses anything below it),
// in whole pages. The bound below is the same on every platform; only the
// room around it differs.
std::size_t ThreadStackSize() {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const long platformMinimum = sysconf(_SC_THREAD_STACK_MIN);
    std::size_t size = 64 * 1024;
    if (platformMinimum > 0) size = std::max(size, static_cast<std::size_t>(platformMinimum));
    return (size + page - 1) / page * page;
}

// The bound the README states ("a small stack (under 11 KiB"), asserted
// below beside the 16 KiB target; scripts/check-docs.py compares the two
// texts, so the README's figure cannot drift from what is checked.
constexpr std::size_t kDocumentedPeakKiB = 11;

// The figures hold for the shipped, uninstrumented build. Sanitizers add
// redzones and bookkeeping to every frame, so under them only the thread's
// stack itself is the limit.
std::size_t PeakLimit(std::size_t kibibytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)kibibytes;
    return ThreadStackSize();
#else
    return kibibytes * 1024;
#endif
}

struct Work {
    std::vector<rjtest::SourceImage> sources;
    std::vector<JpegEncodeParam> params;
    std::vector<std::uint8_t> out;
    JpegCpuLevel level = JPEG_CPU_PLAIN;
    bool segments = false;  // the segment functions instead of the one call
    std::vector<std::uint8_t> scratch;
    std::uintptr_t callerFrame = 0;
    int failures = 0;
};

// Every format and subsampling, each in both modes and with an output that
// fills up inside the scan: the paths whose frames go deepest (the colour
// readers' planes, the segment tables, the block coder's scratch).
Work MakeWork() {
    Work w;
    constexpr std::uint16_t kBits[] = {8, 16, 24, 32};
    constexpr std::uint8_t kSubsamplings[] = {JPEG_SUBSAMPLE_H2V2, JPEG_SUBSAMPLE_H2V1,
                                              JPEG_SUBSAMPLE_H1V1};
    for (const std::uint16_t bpp : kBits) {
        for (const std::uint8_t sub : kSubsamplings) {
            w.sources.push_back(
                rjtest::MakeSource(35, 21, bpp, JPEG_COLOR_BGR, rjtest::NoisyPicture(bpp + sub)));
        }
    }
    for (std::size_t i = 0; i < w.sources.size(); ++i) {
        const rjtest::SourceImage &s = w.sources[i];
        JpegEncodeParam p{};
        p.srcData = s.bytes.data();
        p.srcSize = static_cast<std::uint32_t>(s.bytes.size());
        p.width = s.width;
        p.height = s.height;
        p.bitsPerPixel = s.bitsPerPixel;
        p.colorOrder = s.colorOrder;
        p.quality = 100;
        p.subsampling = kSubsamplings[i % 3];
        w.params.push_back(p);
    }
    w.out.resize(64 * 1024);
    w.scratch.resize(256 * 1024);
    return w;
}

// The segment path on the same blocks: the image's MCU rows as two
// segments (the second derives its predictors from the source), counted
// and coded, then measured, joined, joined into too little room and joined
// in two parts.
void RunSegmentCalls(Work *w, const JpegEncodeParam &param) {
    JpegEncodeParam p = param;
    const std::uint32_t rows = JPEG_MCU_ROWS(p.height, p.bitsPerPixel, p.subsampling);
    JpegSegment counted[2] = {};
    JpegSegment coded[2] = {};
    const auto half = static_cast<std::uint32_t>(w->scratch.size() / 2);
    for (std::uint32_t k = 0; k < 2; ++k) {
        const std::uint32_t first = k == 0 ? 0 : 1;
        const std::uint32_t n = k == 0 ? 1 : rows - 1;
        coded[k].scratch = w->scratch.data() + k * half;
        coded[k].scratchSize = half;
        if (Jpeg_EncodeSegmentAtLevel(&p, first, n, &counted[k], w->level) != 0) ++w->failures;
        if (Jpeg_EncodeSegmentAtLevel(&p, first, n, &coded[k], w->level) != 0) ++w->failures;
    }
    if (Jpeg_JoinSegments(&p, JPEG_MODE_MEASURE, counted, 2) != 0) ++w->failures;
    const std::uint32_t length = p.dstSize;
    p.dstData = w->out.data();
    p.dstSize = static_cast<std::uint32_t>(w->out.size());
    if (Jpeg_JoinSegments(&p, JPEG_MODE_ENCODE, coded, 2) != 0 || p.dstSize != length)
        ++w->failures;
    p.dstSize = length - 40;
    if (Jpeg_JoinSegments(&p, JPEG_MODE_ENCODE, coded, 2) != 0x2080) ++w->failures;
    p.dstSize = length;
    if (Jpeg_JoinSegmentsPart(&p, coded, 2, 1, 2) != 0 ||
        Jpeg_JoinSegmentsPart(&p, coded, 2, 0, 1) != 0) {
        ++w->failures;
    }
}

// Kept out of line so that its frame is the one the figure is measured
// from, whatever the compiler does with the thread function.
__attribute__((noinline)) void RunCalls(Work *w) {
    for (JpegEncodeParam p : w->params) {
        if (w->segments) {
            RunSegmentCalls(w, p);
            continue;
        }
        p.dstData = w->out.data();
        p.dstSize = static_cast<std::uint32_t>(w->out.size());
        if (Jpeg_EncodeAtLevel(&p, JPEG_MODE_MEASURE, w->level) != 0) ++w->failures;
        const std::uint32_t length = p.dstSize;
        p.dstSize = static_cast<std::uint32_t>(w->out.size());
        if (Jpeg_EncodeAtLevel(&p, JPEG_MODE_ENCODE, w->level) != 0 || p.dstSize != length) {
            ++w->failures;
        }
        p.dstSize = length - 40;
        if (Jpeg_EncodeAtLevel(&p, JPEG_MODE_ENCODE, w->level) != 0x2080) ++w->failures;
    }
}

void *ThreadMain(void *arg) {
    auto *w = static_cast<Work *>(arg);
    w->callerFrame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    RunCalls(w);
    return nullptr;
}

// Reads the painted area after the thread has ended; the sanitizers must not
// take the dead thread's frames for live ones.
__attribute__((no_sanitize("address", "thread"))) std::size_t LowestTouched(
    const std::uint8_t *stack, std::size_t size) {
    std::size_t i = 0;
    while (i < size && stack[i] == kPaint)
        ++i;
    return i;
}

// Runs the work at one kernel level on a painted small thread stack and
// returns the depth reached below the caller's frame.
std::size_t PeakStackAt(Work *work, JpegCpuLevel level) {
    work->level = level;
    work->failures = 0;
    // A first round on this thread binds every library function the calls
    // use, so that the dynamic linker's resolver does not run on the small
    // stack and count as the encoder's.
    RunCalls(work);
    EXPECT_EQ(work->failures, 0);
    work->failures = 0;

    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t threadStack = ThreadStackSize();
    void *mapped = mmap(nullptr, threadStack + page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) std::abort();
    auto *guard = static_cast<std::uint8_t *>(mapped);
    if (mprotect(guard, page, PROT_NONE) != 0) std::abort();
    std::uint8_t *stack = guard + page;
    std::memset(stack, kPaint, threadStack);

    pthread_attr_t attr;
    pthread_t thread{};
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstack(&attr, stack, threadStack) != 0 ||
        pthread_create(&thread, &attr, ThreadMain, work) != 0 ||
        pthread_join(thread, nullptr) != 0) {
        std::abort();
    }
    pthread_attr_destroy(&attr);
    EXPECT_EQ(work->failures, 0);

    const auto base = reinterpret_cast<std::uintptr_t>(stack);
    const std::size_t lowest = LowestTouched(stack, threadStack);
    EXPECT_GT(lowest, 0U) << "the paint is gone: the thread used its whole stack";
    EXPECT_GT(work->callerFrame, base + lowest);
    EXPECT_LE(work->callerFrame, base + threadStack);
    const std::size_t peak = work->callerFrame - (base + lowest);
    std::printf(
        "%s, CPU level %d: %zu bytes below the caller's frame (%zu bytes of the %zu-byte "
        "thread stack, thread start-up and TLS included)\n",
        work->segments ? "segments" : "one call", int{level}, peak, threadStack - lowest,
        threadStack);
    munmap(mapped, threadStack + page);
    return peak;
}

// Every kernel level the CPU can run has its own frames; the figure is the
// deepest of them.
TEST(StackTest, EncoderPeakStackFitsInSixteenKibibytes) {
    Work work = MakeWork();
    std::size_t peak = 0;
    for (int l = JPEG_CPU_PLAIN; l <= Jpeg_DetectCpuLevel(); ++l) {
        const std::size_t atLevel = PeakStackAt(&work, static_cast<JpegCpuLevel>(l));
        EXPECT_LE(atLevel, PeakLimit(16)) << "CPU level " << l;
        EXPECT_LE(atLevel, PeakLimit(kDocumentedPeakKiB))
            << "CPU level " << l << ": beyond the README's bound; raise kDocumentedPeakKiB and "
            << "the README together";
        peak = std::max(peak, atLevel);
    }
    std::printf("peak stack: %zu bytes\n", peak);
    RecordProperty("peak_stack_bytes", static_cast<int>(peak));
}

// The segment functions on the same blocks stay within the same figure: a
// segment is the one call's scan on its rows, and the join writes the one
// call's headers.
TEST(StackTest, SegmentPeakStackFitsInSixteenKibibytes) {
    Work work = MakeWork();
    work.segments = true;
    std::size_t peak = 0;
    for (int l = JPEG_CPU_PLAIN; l <= Jpeg_DetectCpuLevel(); ++l) {
        const std::size_t atLevel = PeakStackAt(&work, static_cast<JpegCpuLevel>(l));
        EXPECT_LE(atLevel, PeakLimit(16)) << "CPU level " << l;
        peak = std::max(peak, atLevel);
    }
    std::printf("segments' peak stack: %zu bytes\n", peak);
    RecordProperty("segment_peak_stack_bytes", static_cast<int>(peak));
}

}  // namespace
