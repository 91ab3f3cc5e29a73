// CPU feature detection with cpuid and xgetbv.
//
// Deliberately not __builtin_cpu_supports: that reads a table which libgcc
// fills from a constructor, code that would run when the DLL is loaded.
#include "simd/cpu_features.h"

#include <atomic>
#include <cstdint>

#if JPEG_X86_KERNELS
#include <cpuid.h>
#endif

namespace {

#if JPEG_X86_KERNELS

constexpr std::uint32_t Bit(unsigned n) {
    return std::uint32_t{1} << n;
}

// CPUID leaf 1, ECX.
constexpr std::uint32_t kSsse3 = Bit(9);
constexpr std::uint32_t kSse41 = Bit(19);
constexpr std::uint32_t kPopcnt = Bit(23);
constexpr std::uint32_t kOsxsave = Bit(27);
constexpr std::uint32_t kAvx = Bit(28);
// CPUID leaf 7 subleaf 0, EBX.
constexpr std::uint32_t kBmi1 = Bit(3);
constexpr std::uint32_t kAvx2 = Bit(5);
constexpr std::uint32_t kBmi2 = Bit(8);
// CPUID leaf 0x80000001, ECX.
constexpr std::uint32_t kLzcnt = Bit(5);
// XCR0: SSE (XMM) and AVX (upper YMM) state saved by the OS on a switch.
constexpr std::uint64_t kXcr0Ymm = 0x6;

bool Has(std::uint32_t reg, std::uint32_t bits) {
    return (reg & bits) == bits;
}

std::uint64_t ReadXcr0() {
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    // xgetbv by its encoding-free mnemonic; _xgetbv would need -mxsave.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

#endif

}  // namespace

JpegCpuLevel Jpeg_DetectCpuLevel() {
#if JPEG_X86_KERNELS
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return JPEG_CPU_PLAIN;
    const std::uint32_t leaf1 = ecx;
    if (!Has(leaf1, kSsse3 | kSse41 | kPopcnt)) return JPEG_CPU_PLAIN;

    // AVX2 needs the OS to save YMM registers (OSXSAVE, then XCR0), the
    // AVX2/BMI bits of leaf 7 and LZCNT of the extended leaf.
    if (!Has(leaf1, kOsxsave | kAvx)) return JPEG_CPU_SSSE3;
    if ((ReadXcr0() & kXcr0Ymm) != kXcr0Ymm) return JPEG_CPU_SSSE3;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return JPEG_CPU_SSSE3;
    const std::uint32_t leaf7 = ebx;
    if (!Has(leaf7, kAvx2 | kBmi1 | kBmi2)) return JPEG_CPU_SSSE3;
    if (__get_cpuid(0x80000001U, &eax, &ebx, &ecx, &edx) == 0) return JPEG_CPU_SSSE3;
    if (!Has(ecx, kLzcnt)) return JPEG_CPU_SSSE3;
    return JPEG_CPU_AVX2;
#elif JPEG_ARM64_LEVELS
    return JPEG_CPU_NEON;
#else
    return JPEG_CPU_PLAIN;
#endif
}

namespace {

// The one deliberate piece of process-wide state besides the status word:
// the detected CPU level, written idempotently by whichever calls find it
// unknown (they all store the same value) and read by every later call. It
// changes no result, only how often cpuid runs. Constant-initialised, so
// loading the library runs no code for it.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
constinit std::atomic<std::uint8_t> g_cpuLevelWord{JPEG_CPU_LEVEL_UNKNOWN};

static_assert(std::atomic<std::uint8_t>::is_always_lock_free,
              "the level word is read and written without a lock");

}  // namespace

JpegCpuLevel Jpeg_CachedCpuLevel(std::atomic<std::uint8_t> *word) {
    std::uint8_t level = word->load(std::memory_order_relaxed);
    if (level == JPEG_CPU_LEVEL_UNKNOWN) {
        level = Jpeg_DetectCpuLevel();
        word->store(level, std::memory_order_relaxed);
    }
    return static_cast<JpegCpuLevel>(level);
}

JpegCpuLevel Jpeg_HostCpuLevel() {
    return Jpeg_CachedCpuLevel(&g_cpuLevelWord);
}
