// The encoder's stack: every working structure is a local of the call, so
// its peak stack use is what a caller's thread must have to spare. The test
// runs the heaviest calls on a thread whose whole stack is 64 KiB, with an
// inaccessible page below it so that an overflow faults instead of
// corrupting memory, and measures the real peak by painting: the stack is
// filled with a pattern before the thread starts, and afterwards the lowest
// byte that no longer holds it marks the deepest point reached. The figure
// printed is the depth below the frame that calls Jpeg_EncodeStart.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rasterjpeg.h"
#include "support/test_images.h"

namespace {

constexpr std::size_t kThreadStack = 64 * 1024;
constexpr std::uint8_t kPaint = 0xC3;

// The figure holds for the shipped, uninstrumented build. Sanitizers add
// redzones and bookkeeping to every frame, so under them only the 64 KiB
// thread itself is the limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kPeakLimit = kThreadStack;
#else
constexpr std::size_t kPeakLimit = 16 * 1024;
#endif

struct Work {
    std::vector<rjtest::SourceImage> sources;
    std::vector<JpegEncodeParam> params;
    std::vector<std::uint8_t> out;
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
    return w;
}

// Kept out of line so that its frame is the one the figure is measured
// from, whatever the compiler does with the thread function.
__attribute__((noinline)) void RunCalls(Work *w) {
    for (JpegEncodeParam p : w->params) {
        p.dstData = w->out.data();
        p.dstSize = static_cast<std::uint32_t>(w->out.size());
        if (Jpeg_EncodeStart(&p, JPEG_MODE_MEASURE) != 0) ++w->failures;
        const std::uint32_t length = p.dstSize;
        p.dstSize = static_cast<std::uint32_t>(w->out.size());
        if (Jpeg_EncodeStart(&p, JPEG_MODE_ENCODE) != 0 || p.dstSize != length) ++w->failures;
        p.dstSize = length - 40;
        if (Jpeg_EncodeStart(&p, JPEG_MODE_ENCODE) != 0x2080) ++w->failures;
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
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address", "thread")))
#endif
std::size_t
LowestTouched(const std::uint8_t *stack, std::size_t size) {
    std::size_t i = 0;
    while (i < size && stack[i] == kPaint)
        ++i;
    return i;
}

TEST(StackTest, EncoderPeakStackFitsInSixteenKibibytes) {
    Work work = MakeWork();
    // A first round on this thread binds every library function the calls
    // use, so that the dynamic linker's resolver does not run on the small
    // stack and count as the encoder's.
    RunCalls(&work);
    ASSERT_EQ(work.failures, 0);

    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *mapped = mmap(nullptr, kThreadStack + page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto *guard = static_cast<std::uint8_t *>(mapped);
    ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
    std::uint8_t *stack = guard + page;
    std::memset(stack, kPaint, kThreadStack);

    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstack(&attr, stack, kThreadStack), 0);
    pthread_t thread{};
    ASSERT_EQ(pthread_create(&thread, &attr, ThreadMain, &work), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(work.failures, 0);

    const auto base = reinterpret_cast<std::uintptr_t>(stack);
    ASSERT_GT(work.callerFrame, base);
    ASSERT_LE(work.callerFrame, base + kThreadStack);
    const std::size_t lowest = LowestTouched(stack, kThreadStack);
    ASSERT_GT(lowest, 0U) << "the paint is gone: the thread used its whole stack";
    const std::size_t peak = work.callerFrame - (base + lowest);
    const std::size_t threadUse = kThreadStack - lowest;
    std::printf(
        "peak stack: %zu bytes below the caller's frame (%zu bytes of the %zu-byte thread "
        "stack, thread start-up and TLS included)\n",
        peak, threadUse, kThreadStack);
    RecordProperty("peak_stack_bytes", static_cast<int>(peak));
    EXPECT_LE(peak, kPeakLimit);
    munmap(mapped, kThreadStack + page);
}

}  // namespace
