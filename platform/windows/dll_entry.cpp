// What a C runtime would give the DLL, for the builds that link none
// (clang and lld-link, x64 and ARM64; see docs/windows.md):
//
//  - the entry point, which has nothing to do: the library keeps no state
//    that needs setting up or tearing down per process or per thread;
//  - the TLS directory that makes the Windows loader give every thread its
//    own copy of the status word (clang uses native TLS on Windows: a
//    thread_local access reads the thread's block from the TEB, indexed by
//    _tls_index, at the variable's offset in the image's .tls section);
//  - the load-config record, whose Control Flow Guard fields name the
//    check and dispatch function pointers that the compiler calls through
//    before every indirect call, and the table of valid call targets that
//    lld-link fills;
//  - memcpy and memset, the only library functions the code calls.
//
// Nothing here allocates, takes a lock or can fail, and nothing runs at
// load or unload beyond returning TRUE.
#include <cstddef>
#include <cstdint>

#if !defined(__clang__) || !defined(_WIN64)
#error "dll_entry_windows.cpp belongs to the clang-built 64-bit Windows DLL only"
#endif

extern "C" {

// -- Entry point. The loader calls it at process and thread attach and
// detach; TRUE lets the load go on.
// NOLINTNEXTLINE(readability-identifier-naming)
int RasterJpegDllEntry(void * /*module*/, unsigned long /*reason*/, void * /*reserved*/) {
    return 1;
}

// -- Thread-local storage.
// The loader copies the bytes from _tls_start up to _tls_end into every
// thread's block. The linker sorts ".tls" before the compiler's ".tls$"
// contributions and ".tls$ZZZ" after them, so the template starts at the
// section start, where the compiler's section-relative offsets count from.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cppcoreguidelines-avoid-non-const-global-variables,readability-identifier-naming)
[[gnu::used, gnu::section(".tls")]] char _tls_start = 0;
[[gnu::used, gnu::section(".tls$ZZZ")]] char _tls_end = 0;
// The loader stores the module's slot in the TEB's TLS array here.
[[gnu::used]] unsigned long _tls_index = 0;
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cppcoreguidelines-avoid-non-const-global-variables,readability-identifier-naming)

}  // extern "C"

namespace {

// IMAGE_TLS_DIRECTORY64 with typed addresses, so that the record is a
// constant the compiler lays out with relocations, not code run at start.
struct TlsDirectory {
    const void *startOfRawData;
    const void *endOfRawData;
    const void *addressOfIndex;
    const void *addressOfCallbacks;
    std::uint32_t sizeOfZeroFill;
    std::uint32_t characteristics;
};
static_assert(sizeof(TlsDirectory) == 40, "IMAGE_TLS_DIRECTORY64 is 40 bytes");

// No TLS callbacks: the list holds only its terminator.
[[gnu::used]] constinit const void *const kTlsCallbacks[1] = {nullptr};

}  // namespace

// lld-link points the image's TLS data directory at the symbol _tls_used.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" [[gnu::used, gnu::section(".rdata$T")]] constinit const TlsDirectory _tls_used = {
    &_tls_start, &_tls_end, &_tls_index, kTlsCallbacks, 0, 0,
};

extern "C" {

// -- memcpy and memset. The compiler emits calls to them for struct copies
// and clears; no_builtin keeps it from turning these loops back into calls
// to themselves.
#if defined(__x86_64__)
// rep movsb / rep stosb: short and, on every CPU with fast string moves,
// as quick as a vector loop for the sizes the library copies.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
void *memcpy(void *destination, const void *source, std::size_t count) {
    void *d = destination;
    asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
    return destination;
}
void *memset(void *destination, int value, std::size_t count) {
    void *d = destination;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}
#else
[[clang::no_builtin]] void *memcpy(void *destination, const void *source, std::size_t count) {
    auto *d = static_cast<unsigned char *>(destination);
    const auto *s = static_cast<const unsigned char *>(source);
    for (std::size_t i = 0; i < count; ++i) {
        d[i] = s[i];
    }
    return destination;
}
[[clang::no_builtin]] void *memset(void *destination, int value, std::size_t count) {
    auto *d = static_cast<unsigned char *>(destination);
    for (std::size_t i = 0; i < count; ++i) {
        d[i] = static_cast<unsigned char>(value);
    }
    return destination;
}
#endif

}  // extern "C"

// -- Control Flow Guard. Code built with -cfguard calls through
// __guard_check_icall_fptr (ARM64: the target in x15, checked before the
// call) or __guard_dispatch_icall_fptr (x64: the target in rax, the
// dispatcher makes the call). Both start at functions that check nothing;
// when the process enforces the guard, the Windows loader rewrites the
// pointers (they lie in .00cfg, which it may write) with its own checks
// against the function table below.
//
// The load-config record is written in assembly: its GuardFlags and counts
// are 32- and 64-bit absolute symbols that lld-link defines, which C++
// cannot place in a constant initializer. Its layout is the 64-bit
// IMAGE_LOAD_CONFIG_DIRECTORY up to the EH continuation table (280 bytes);
// fields not listed are 0.
#if defined(__x86_64__)
#define RASTERJPEG_GUARD_FUNCTIONS  \
    ".text\n"                       \
    ".p2align 4\n"                  \
    "RasterJpegGuardCheckNop:\n"    \
    "    ret\n"                     \
    ".p2align 4\n"                  \
    "RasterJpegGuardDispatchNop:\n" \
    "    jmp *%rax\n"
#define RASTERJPEG_GUARD_DISPATCH "    .quad RasterJpegGuardDispatchNop\n"
#else
#define RASTERJPEG_GUARD_FUNCTIONS \
    ".text\n"                      \
    ".p2align 2\n"                 \
    "RasterJpegGuardCheckNop:\n"   \
    "    ret\n"
// ARM64 code only checks; there is no dispatcher to name.
#define RASTERJPEG_GUARD_DISPATCH "    .quad 0\n"
#endif

// NOLINTNEXTLINE(hicpp-no-assembler)
asm(RASTERJPEG_GUARD_FUNCTIONS
    ".section .00cfg,\"dr\"\n"
    ".p2align 3\n"
    ".globl __guard_check_icall_fptr\n"
    "__guard_check_icall_fptr:\n"
    "    .quad RasterJpegGuardCheckNop\n"
    ".globl __guard_dispatch_icall_fptr\n"
    "__guard_dispatch_icall_fptr:\n" RASTERJPEG_GUARD_DISPATCH
    ".section .rdata,\"dr\"\n"
    ".p2align 3\n"
    ".globl _load_config_used\n"
    "_load_config_used:\n"
    "    .long 280\n"                          // Size
    "    .long 0, 0, 0, 0\n"                   // TimeDateStamp .. GlobalFlagsSet
    "    .long 0\n"                            // CriticalSectionDefaultTimeout
    "    .quad 0, 0, 0, 0, 0, 0\n"             // DeCommit* .. ProcessAffinityMask
    "    .long 0\n"                            // ProcessHeapFlags
    "    .short 0, 0\n"                        // CSDVersion, DependentLoadFlags
    "    .quad 0, 0, 0, 0\n"                   // EditList, SecurityCookie, SEHandler*
    "    .quad __guard_check_icall_fptr\n"     // GuardCFCheckFunctionPointer
    "    .quad __guard_dispatch_icall_fptr\n"  // GuardCFDispatchFunctionPointer
    "    .quad __guard_fids_table\n"           // GuardCFFunctionTable
    "    .quad __guard_fids_count\n"           // GuardCFFunctionCount
    "    .long __guard_flags\n"                // GuardFlags
    "    .short 0, 0\n"                        // CodeIntegrity: Flags, Catalog
    "    .long 0, 0\n"                         // CodeIntegrity: CatalogOffset, Reserved
    "    .quad __guard_iat_table\n"            // GuardAddressTakenIatEntryTable
    "    .quad __guard_iat_count\n"            // GuardAddressTakenIatEntryCount
    "    .quad __guard_longjmp_table\n"        // GuardLongJumpTargetTable
    "    .quad __guard_longjmp_count\n"        // GuardLongJumpTargetCount
    "    .quad 0, 0, 0, 0\n"                   // DynamicValueRelocTable .. GuardRFFailure*
    "    .long 0\n"                            // DynamicValueRelocTableOffset
    "    .short 0, 0\n"                        // DynamicValueRelocTableSection, Reserved2
    "    .quad 0\n"                            // GuardRFVerifyStackPointerFunctionPointer
    "    .long 0, 0\n"                         // HotPatchTableOffset, Reserved3
    "    .quad 0, 0\n"                         // Enclave, VolatileMetadataPointer
    "    .quad __guard_eh_cont_table\n"        // GuardEHContinuationTable
    "    .quad __guard_eh_cont_count\n"        // GuardEHContinuationCount
    ".text\n");
