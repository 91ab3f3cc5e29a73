// Per-thread storage of the status word in the Windows DLL.
//
// GCC for mingw-w64 has no native thread-local storage: every access to a
// thread_local variable calls __emutls_get_address. libgcc's version of it
// takes a TLS index with TlsAlloc on first use and never gives it back, and
// mallocs each thread's copy, aborting the process when either fails. A DLL
// that a driver loads and unloads again and again would so leak one of the
// process's 1088 TLS indexes per load, until the call that finds none left
// aborts the host process.
//
// The DLL therefore links this __emutls_get_address in place of libgcc's.
// It serves the status word from static TLS: a variable in the image's .tls
// section, which the Windows loader copies for every thread (threads that
// existed before the DLL was loaded included) and releases with the thread
// or the module. Nothing here runs at load or unload, nothing is allocated
// and nothing can fail.
//
// Only the DLL links this file (the encoder stage leaves it out). A program
// that links the static library keeps libgcc's emulation, which its own
// thread_local variables need.
#include <cstdint>

#include "rasterjpeg.h"

extern "C" {
// The control record GCC emits for the status word (in core/status.cpp).
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
extern char statusWordControl __asm__("__emutls_v.JpegStatusWord");
// The mingw-w64 CRT's TLS directory (tlssup.c): the loader copies the bytes
// from _tls_start to _tls_end into every thread's block and stores the
// block's slot in _tls_index.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
extern char _tls_start;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
extern unsigned long _tls_index;

// The name GCC calls for every thread_local access; it must be this one.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
void *__emutls_get_address(void *control);
}

namespace {

// What every thread's copy of the status word starts as. The linker sorts
// .tls$<name> sections between the CRT's .tls start and .tls$ZZZ end, so
// this lies inside the template the loader copies.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
[[gnu::used, gnu::section(".tls$rasterjpeg")]] std::uint16_t statusWordTemplate = JPEG_ERR_BASE;

// TEB.ThreadLocalStoragePointer, at gs:0x58 on x64: the thread's array of
// TLS blocks, one per module with a TLS directory, indexed by the module's
// _tls_index. (Read with asm: GCC 12 takes __readgsqword's constant address
// for an out-of-bounds access and warns.)
char *const *ThreadTlsBlocks() {
    char *const *blocks = nullptr;
    asm("movq %%gs:0x58, %0" : "=r"(blocks));
    return blocks;
}

}  // namespace

extern "C" void *__emutls_get_address(void *control) {
    // The status word is the library's only thread_local variable; a
    // request for any other would be a build fault (tests/windows checks
    // that the DLL holds no other emulated variable).
    if (control != &statusWordControl) {
        __builtin_trap();
    }
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(&statusWordTemplate) -
                                  reinterpret_cast<std::uintptr_t>(&_tls_start);
    return ThreadTlsBlocks()[_tls_index] + offset;
}
