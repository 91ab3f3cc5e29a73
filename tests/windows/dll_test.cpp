// Checks rasterjpeg.dll the way a Windows caller uses it: LoadLibrary,
// GetProcAddress("Jpeg_EncodeStart"), then every case of dll_cases.h,
// comparing the returned word, dstSize and every output byte with what the
// Linux build gave (written by write_expectations). Also:
//  - every call goes through a harness that puts canaries in all registers
//    the Windows x64 convention makes callee-saved and garbage in the upper
//    bits of the mode argument, and checks the canaries afterwards;
//  - calls from several threads at once, one of them started before the DLL
//    was loaded, since the status word is per thread;
//  - the version resource;
//  - loading and unloading the DLL more often than a process has TLS
//    indexes, calling it each time.
//   dll_test <expectations file> <expected version, e.g. 1.0.0>
// The DLL is loaded from the directory of this program.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "windows/dll_compare.h"

namespace {

using rjwin::CallResult;
using rjwin::DllCase;
using rjwin::Expectations;
using rjwin::ReadExpectations;
using rjwin::RunAndCompare;
using rjwin::Tally;
using rjwin::ThreadCases;

// Calls fn(param, mode) with canaries in rbx, rbp, rdi, rsi, r12-r15 and
// xmm6-xmm15 and returns a bit per register whose canary did not survive
// (0: the callee kept the Windows x64 convention). The whole 64-bit mode
// register is passed, so the caller can set its upper bits.
extern "C" std::uint32_t CallChecked(void *fn, JpegEncodeParam *param, std::uint64_t mode,
                                     std::uint16_t *word);
asm(R"(
    .text
    .globl CallChecked
    .def CallChecked; .scl 2; .type 32; .endef
CallChecked:
    pushq %rbx
    pushq %rbp
    pushq %rdi
    pushq %rsi
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    # 32 bytes of shadow space, the caller's xmm6-xmm15 and the result
    # pointer; rsp is 16-byte aligned at the call below.
    subq $200, %rsp
    movdqu %xmm6, 32(%rsp)
    movdqu %xmm7, 48(%rsp)
    movdqu %xmm8, 64(%rsp)
    movdqu %xmm9, 80(%rsp)
    movdqu %xmm10, 96(%rsp)
    movdqu %xmm11, 112(%rsp)
    movdqu %xmm12, 128(%rsp)
    movdqu %xmm13, 144(%rsp)
    movdqu %xmm14, 160(%rsp)
    movdqu %xmm15, 176(%rsp)
    movq %r9, 192(%rsp)
    movq %rcx, %rax
    movq %rdx, %rcx
    movq %r8, %rdx
    # xmm6+i holds canary i in its low half and canary i+3 in its high half.
    movabsq $0x1b2b3b4b5b6b7b8b, %r11
    movq %r11, %xmm6
    movabsq $0x4e5e6e7e8e9eaebe, %r11
    movq %r11, %xmm0
    punpcklqdq %xmm0, %xmm6
    movabsq $0x2c3c4c5c6c7c8c9c, %r11
    movq %r11, %xmm7
    movabsq $0x5f6f7f8f9fafbfcf, %r11
    movq %r11, %xmm0
    punpcklqdq %xmm0, %xmm7
    movabsq $0x3d4d5d6d7d8d9dad, %r11
    movq %r11, %xmm8
    movabsq $0x60708090a0b0c0d0, %r11
    movq %r11, %xmm0
    punpcklqdq %xmm0, %xmm8
    movabsq $0x4e5e6e7e8e9eaebe, %r11
    movq %r11, %xmm9
    movabsq $0x718191a1b1c1d1e1, %r11
    movq %r11, %xmm0
    punpcklqdq %xmm0, %xmm9
    movabsq $0x5f6f7f8f9fafbfcf, %r11
    movq %r11, %xmm10
    movabsq $0x8292a2b2c2d2e2f2, %r11
    movq %r11, %xmm0
    punpcklqdq %xmm0, %xmm10
    movabsq $0x60708090a0b0c0d0, %r11
    movq %r11, %xmm11
    movabsq $0x1b2b3b4b5b6b7b8b, %r11
    movq %r11, %xmm0
    punpcklqdq %xmm0, %xmm11
    movabsq $0x718191a1b1c1d1e1, %r11
    movq %r11, %xmm12
    movabsq $0x2c3c4c5c6c7c8c9c, %r11
    movq %r11, %xmm0
    punpcklqdq %xmm0, %xmm12
    movabsq $0x8292a2b2c2d2e2f2, %r11
    movq %r11, %xmm13
    movabsq $0x3d4d5d6d7d8d9dad, %r11
    movq %r11, %xmm0
    punpcklqdq %xmm0, %xmm13
    movabsq $0x1b2b3b4b5b6b7b8b, %r11
    movq %r11, %xmm14
    movabsq $0x4e5e6e7e8e9eaebe, %r11
    movq %r11, %xmm0
    punpcklqdq %xmm0, %xmm14
    movabsq $0x2c3c4c5c6c7c8c9c, %r11
    movq %r11, %xmm15
    movabsq $0x5f6f7f8f9fafbfcf, %r11
    movq %r11, %xmm0
    punpcklqdq %xmm0, %xmm15
    movabsq $0x1b2b3b4b5b6b7b8b, %rbx
    movabsq $0x2c3c4c5c6c7c8c9c, %rbp
    movabsq $0x3d4d5d6d7d8d9dad, %rdi
    movabsq $0x4e5e6e7e8e9eaebe, %rsi
    movabsq $0x5f6f7f8f9fafbfcf, %r12
    movabsq $0x60708090a0b0c0d0, %r13
    movabsq $0x718191a1b1c1d1e1, %r14
    movabsq $0x8292a2b2c2d2e2f2, %r15
    call *%rax
    movq 192(%rsp), %r9
    movw %ax, (%r9)
    xorl %r10d, %r10d
    movabsq $0x1b2b3b4b5b6b7b8b, %r11
    cmpq %r11, %rbx
    je 1f
    orl $0x1, %r10d
1:
    movabsq $0x2c3c4c5c6c7c8c9c, %r11
    cmpq %r11, %rbp
    je 1f
    orl $0x2, %r10d
1:
    movabsq $0x3d4d5d6d7d8d9dad, %r11
    cmpq %r11, %rdi
    je 1f
    orl $0x4, %r10d
1:
    movabsq $0x4e5e6e7e8e9eaebe, %r11
    cmpq %r11, %rsi
    je 1f
    orl $0x8, %r10d
1:
    movabsq $0x5f6f7f8f9fafbfcf, %r11
    cmpq %r11, %r12
    je 1f
    orl $0x10, %r10d
1:
    movabsq $0x60708090a0b0c0d0, %r11
    cmpq %r11, %r13
    je 1f
    orl $0x20, %r10d
1:
    movabsq $0x718191a1b1c1d1e1, %r11
    cmpq %r11, %r14
    je 1f
    orl $0x40, %r10d
1:
    movabsq $0x8292a2b2c2d2e2f2, %r11
    cmpq %r11, %r15
    je 1f
    orl $0x80, %r10d
1:
    movabsq $0x1b2b3b4b5b6b7b8b, %r11
    movq %r11, %xmm4
    movabsq $0x4e5e6e7e8e9eaebe, %r11
    movq %r11, %xmm5
    punpcklqdq %xmm5, %xmm4
    pcmpeqb %xmm6, %xmm4
    pmovmskb %xmm4, %r11d
    cmpl $0xffff, %r11d
    je 1f
    orl $0x100, %r10d
1:
    movabsq $0x2c3c4c5c6c7c8c9c, %r11
    movq %r11, %xmm4
    movabsq $0x5f6f7f8f9fafbfcf, %r11
    movq %r11, %xmm5
    punpcklqdq %xmm5, %xmm4
    pcmpeqb %xmm7, %xmm4
    pmovmskb %xmm4, %r11d
    cmpl $0xffff, %r11d
    je 1f
    orl $0x200, %r10d
1:
    movabsq $0x3d4d5d6d7d8d9dad, %r11
    movq %r11, %xmm4
    movabsq $0x60708090a0b0c0d0, %r11
    movq %r11, %xmm5
    punpcklqdq %xmm5, %xmm4
    pcmpeqb %xmm8, %xmm4
    pmovmskb %xmm4, %r11d
    cmpl $0xffff, %r11d
    je 1f
    orl $0x400, %r10d
1:
    movabsq $0x4e5e6e7e8e9eaebe, %r11
    movq %r11, %xmm4
    movabsq $0x718191a1b1c1d1e1, %r11
    movq %r11, %xmm5
    punpcklqdq %xmm5, %xmm4
    pcmpeqb %xmm9, %xmm4
    pmovmskb %xmm4, %r11d
    cmpl $0xffff, %r11d
    je 1f
    orl $0x800, %r10d
1:
    movabsq $0x5f6f7f8f9fafbfcf, %r11
    movq %r11, %xmm4
    movabsq $0x8292a2b2c2d2e2f2, %r11
    movq %r11, %xmm5
    punpcklqdq %xmm5, %xmm4
    pcmpeqb %xmm10, %xmm4
    pmovmskb %xmm4, %r11d
    cmpl $0xffff, %r11d
    je 1f
    orl $0x1000, %r10d
1:
    movabsq $0x60708090a0b0c0d0, %r11
    movq %r11, %xmm4
    movabsq $0x1b2b3b4b5b6b7b8b, %r11
    movq %r11, %xmm5
    punpcklqdq %xmm5, %xmm4
    pcmpeqb %xmm11, %xmm4
    pmovmskb %xmm4, %r11d
    cmpl $0xffff, %r11d
    je 1f
    orl $0x2000, %r10d
1:
    movabsq $0x718191a1b1c1d1e1, %r11
    movq %r11, %xmm4
    movabsq $0x2c3c4c5c6c7c8c9c, %r11
    movq %r11, %xmm5
    punpcklqdq %xmm5, %xmm4
    pcmpeqb %xmm12, %xmm4
    pmovmskb %xmm4, %r11d
    cmpl $0xffff, %r11d
    je 1f
    orl $0x4000, %r10d
1:
    movabsq $0x8292a2b2c2d2e2f2, %r11
    movq %r11, %xmm4
    movabsq $0x3d4d5d6d7d8d9dad, %r11
    movq %r11, %xmm5
    punpcklqdq %xmm5, %xmm4
    pcmpeqb %xmm13, %xmm4
    pmovmskb %xmm4, %r11d
    cmpl $0xffff, %r11d
    je 1f
    orl $0x8000, %r10d
1:
    movabsq $0x1b2b3b4b5b6b7b8b, %r11
    movq %r11, %xmm4
    movabsq $0x4e5e6e7e8e9eaebe, %r11
    movq %r11, %xmm5
    punpcklqdq %xmm5, %xmm4
    pcmpeqb %xmm14, %xmm4
    pmovmskb %xmm4, %r11d
    cmpl $0xffff, %r11d
    je 1f
    orl $0x10000, %r10d
1:
    movabsq $0x2c3c4c5c6c7c8c9c, %r11
    movq %r11, %xmm4
    movabsq $0x5f6f7f8f9fafbfcf, %r11
    movq %r11, %xmm5
    punpcklqdq %xmm5, %xmm4
    pcmpeqb %xmm15, %xmm4
    pmovmskb %xmm4, %r11d
    cmpl $0xffff, %r11d
    je 1f
    orl $0x20000, %r10d
1:
    movdqu 32(%rsp), %xmm6
    movdqu 48(%rsp), %xmm7
    movdqu 64(%rsp), %xmm8
    movdqu 80(%rsp), %xmm9
    movdqu 96(%rsp), %xmm10
    movdqu 112(%rsp), %xmm11
    movdqu 128(%rsp), %xmm12
    movdqu 144(%rsp), %xmm13
    movdqu 160(%rsp), %xmm14
    movdqu 176(%rsp), %xmm15
    addq $200, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rsi
    popq %rdi
    popq %rbp
    popq %rbx
    movl %r10d, %eax
    ret
)");

// -- Control Flow Guard. A DLL built with it calls every indirect target
// through the dispatch pointer its load-config record names. Windows
// replaces that pointer in processes that enforce the guard (Wine does
// not); here the test does so itself, as the loader would, with a
// dispatcher that fails the run when a target is missing from the image's
// guard function table and counts the calls. The mingw DLL has no guard.
extern "C" void GuardedDispatch();
asm(R"(
    .text
    .globl GuardedDispatch
    .def GuardedDispatch; .scl 2; .type 32; .endef
GuardedDispatch:
    # The target is in rax; the call's arguments in rcx, rdx, r8, r9 and
    # xmm0-xmm5 must reach it untouched. Seven pushes and 128 bytes keep
    # rsp 16-byte aligned at the call.
    pushq %rax
    pushq %rcx
    pushq %rdx
    pushq %r8
    pushq %r9
    pushq %r10
    pushq %r11
    subq $128, %rsp
    movdqu %xmm0, 32(%rsp)
    movdqu %xmm1, 48(%rsp)
    movdqu %xmm2, 64(%rsp)
    movdqu %xmm3, 80(%rsp)
    movdqu %xmm4, 96(%rsp)
    movdqu %xmm5, 112(%rsp)
    movq %rax, %rcx
    call DispatchTargetCheck
    movdqu 32(%rsp), %xmm0
    movdqu 48(%rsp), %xmm1
    movdqu 64(%rsp), %xmm2
    movdqu 80(%rsp), %xmm3
    movdqu 96(%rsp), %xmm4
    movdqu 112(%rsp), %xmm5
    addq $128, %rsp
    popq %r11
    popq %r10
    popq %r9
    popq %r8
    popq %rdx
    popq %rcx
    popq %rax
    jmp *%rax
)");

// The image and its valid call targets (RVAs, sorted), and the calls made.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
const unsigned char *g_guardedImage = nullptr;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::vector<std::uint32_t> g_guardTargets;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
volatile LONG64 g_dispatches = 0;

extern "C" void DispatchTargetCheck(std::uint64_t target) {
    InterlockedIncrement64(&g_dispatches);
    const auto base = reinterpret_cast<std::uintptr_t>(g_guardedImage);
    const auto rva = static_cast<std::uint32_t>(target - base);
    if (target < base || !std::binary_search(g_guardTargets.begin(), g_guardTargets.end(), rva)) {
        std::printf("FAIL: guarded call to 0x%llx, not in the guard function table\n",
                    static_cast<unsigned long long>(target));
        ExitProcess(3);
    }
}

// Installs GuardedDispatch in the DLL; false when the DLL has no guard.
bool InstallGuardedDispatch(HMODULE dll, Tally &tally) {
    const auto *base = reinterpret_cast<const unsigned char *>(dll);
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, base, sizeof dos);
    IMAGE_NT_HEADERS64 nt;
    std::memcpy(&nt, base + dos.e_lfanew, sizeof nt);
    const IMAGE_DATA_DIRECTORY config =
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
    const bool flagged = (nt.OptionalHeader.DllCharacteristics & 0x4000) != 0;  // GUARD_CF
    std::uint32_t size = 0;
    if (config.VirtualAddress != 0) {
        std::memcpy(&size, base + config.VirtualAddress, 4);
    }
    if (!flagged || size < 148) {
        std::printf("the DLL carries no Control Flow Guard: its indirect calls are not checked\n");
        return false;
    }
    // GuardCFDispatchFunctionPointer, GuardCFFunctionTable and
    // GuardCFFunctionCount at 120, 128, 136; GuardFlags at 144, whose top
    // four bits give the extra bytes after each table entry's RVA.
    const unsigned char *record = base + config.VirtualAddress;
    std::uint64_t slot = 0;
    std::uint64_t table = 0;
    std::uint64_t count = 0;
    std::uint32_t flags = 0;
    std::memcpy(&slot, record + 120, 8);
    std::memcpy(&table, record + 128, 8);
    std::memcpy(&count, record + 136, 8);
    std::memcpy(&flags, record + 144, 4);
    const std::size_t stride = 4 + (flags >> 28U);
    g_guardedImage = base;
    g_guardTargets.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t rva = 0;
        std::memcpy(&rva, reinterpret_cast<const unsigned char *>(table) + i * stride, 4);
        g_guardTargets.push_back(rva);
    }
    std::sort(g_guardTargets.begin(), g_guardTargets.end());
    tally.Check(slot != 0 && (flags & 0x500U) == 0x500U && count > 0,
                "the DLL is guarded: a dispatch pointer, CF_INSTRUMENTED, a function table");
    auto *pointer = reinterpret_cast<void **>(slot);
    DWORD old = 0;
    const bool written = VirtualProtect(pointer, sizeof *pointer, PAGE_READWRITE, &old) != 0;
    if (written) {
        *pointer = reinterpret_cast<void *>(&GuardedDispatch);
        VirtualProtect(pointer, sizeof *pointer, old, &old);
    }
    tally.Check(written, "the dispatch pointer is replaced with a checking dispatcher");
    std::printf("guard function table: %zu targets\n", g_guardTargets.size());
    return written;
}

// The DLL's entry point as GetProcAddress returned it, and the registers
// whose canaries some call broke. CheckedEncode has the entry point's own
// signature, so that RunCase can call it, and finds both here.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
void *g_encode = nullptr;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
volatile LONG g_clobbered = 0;

std::uint16_t CheckedEncode(JpegEncodeParam *param, std::uint8_t mode) {
    std::uint16_t word = 0;
    // Only the low byte of the mode register is the argument; the rest is
    // left over from the caller and must be ignored.
    const std::uint64_t dirtyMode = 0xC3A5F00DDEAD0000ULL | mode;
    const std::uint32_t broken = CallChecked(g_encode, param, dirtyMode, &word);
    if (broken != 0) {
        InterlockedOr(&g_clobbered, static_cast<LONG>(broken));
    }
    return word;
}

// Several threads at once, each mixing failing and succeeding calls in its
// own order. A status word shared between threads would leak one thread's
// error bits into another's returned word.
struct ThreadWork {
    const Expectations *expected = nullptr;
    std::vector<DllCase> cases;
    HANDLE go = nullptr;
    int rounds = 0;
    int mismatches = 0;
    std::string firstMismatch;
};

DWORD WINAPI ThreadMain(void *arg) {
    auto *work = static_cast<ThreadWork *>(arg);
    WaitForSingleObject(work->go, INFINITE);
    for (int round = 0; round < work->rounds; ++round) {
        for (const DllCase &c : work->cases) {
            const std::string diff = RunAndCompare(*work->expected, CheckedEncode, c);
            if (!diff.empty()) {
                if (work->mismatches++ == 0) {
                    work->firstMismatch = std::string(c.name) + ": " + diff;
                }
            }
        }
    }
    return 0;
}

std::wstring VersionString(void *info, const wchar_t *key) {
    std::wstring path = L"\\StringFileInfo\\040904B0\\";
    path += key;
    void *value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(info, path.c_str(), &value, &length) == 0 || length == 0) {
        return {};
    }
    return static_cast<const wchar_t *>(value);
}

// "1.2.3" as three numbers; missing parts are 0.
void ParseVersion(const char *text, unsigned long parts[3]) {
    for (int i = 0; i < 3; ++i) {
        char *end = nullptr;
        parts[i] = std::strtoul(text, &end, 10);
        text = *end == '.' ? end + 1 : end;
    }
}

void CheckVersionResource(Tally &tally, const std::wstring &dllPath, const char *version) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(dllPath.c_str(), &ignored);
    tally.Check(size != 0, "the DLL has a version resource");
    if (size == 0) {
        return;
    }
    std::vector<unsigned char> info(size);
    tally.Check(GetFileVersionInfoW(dllPath.c_str(), 0, size, info.data()) != 0,
                "GetFileVersionInfoW reads it");
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    const bool haveFixed =
        VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) != 0 &&
        length >= sizeof(VS_FIXEDFILEINFO) && fixed->dwSignature == 0xFEEF04BDU;
    tally.Check(haveFixed, "fixed file info is present");
    unsigned long parts[3] = {};
    ParseVersion(version, parts);
    if (haveFixed) {
        tally.Check(fixed->dwFileVersionMS == (parts[0] << 16 | parts[1]) &&
                        fixed->dwFileVersionLS == (parts[2] << 16) &&
                        fixed->dwProductVersionMS == fixed->dwFileVersionMS &&
                        fixed->dwProductVersionLS == fixed->dwFileVersionLS,
                    "file and product version are " + std::string(version) + ".0");
        tally.Check(fixed->dwFileType == VFT_DLL, "file type is VFT_DLL");
    }
    const std::wstring wideVersion(version, version + std::strlen(version));
    tally.Check(VersionString(info.data(), L"ProductName") == L"rasterjpeg",
                "ProductName is rasterjpeg");
    tally.Check(VersionString(info.data(), L"FileVersion") == wideVersion,
                "FileVersion is " + std::string(version));
    tally.Check(VersionString(info.data(), L"ProductVersion") == wideVersion,
                "ProductVersion is " + std::string(version));
    tally.Check(VersionString(info.data(), L"OriginalFilename") == L"rasterjpeg.dll",
                "OriginalFilename is rasterjpeg.dll");
    tally.Check(!VersionString(info.data(), L"FileDescription").empty(), "FileDescription is set");
    tally.Check(VersionString(info.data(), L"CompanyName") == L"rasterjpeg project",
                "CompanyName is rasterjpeg project");
    const std::wstring copyright = VersionString(info.data(), L"LegalCopyright");
    tally.Check(copyright.find(L"rasterjpeg project") != std::wstring::npos &&
                    copyright.find(L"MIT licence") != std::wstring::npos,
                "LegalCopyright names the project and the MIT licence");
}

std::wstring DllNextToProgram() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    path.erase(path.find_last_of(L"\\/") + 1);
    return path + L"rasterjpeg.dll";
}

}  // namespace

int main(int argc, char **argv) {
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc != 3) {
        std::printf("usage: dll_test <expectations file> <version>\n");
        return 2;
    }
    Tally tally;
    const Expectations expected = ReadExpectations(argv[1], tally);
    const std::vector<DllCase> cases = rjwin::AllCases();
    tally.Check(expected.size() == cases.size(),
                "the Linux results cover all " + std::to_string(cases.size()) + " cases",
                std::to_string(expected.size()) + " read from " + argv[1]);

    // Thread 0 exists before the DLL is loaded: the loader must give it the
    // DLL's thread-local storage as well. It waits for the others.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<ThreadWork> work(5);
    for (std::size_t i = 0; i < work.size(); ++i) {
        work[i].expected = &expected;
        work[i].cases = ThreadCases(cases, i * 3);
        work[i].go = go;
        work[i].rounds = 50;
    }
    std::vector<HANDLE> threads;
    threads.push_back(CreateThread(nullptr, 0, ThreadMain, &work[0], 0, nullptr));

    const std::wstring dllPath = DllNextToProgram();
    HMODULE dll = LoadLibraryW(dllPath.c_str());
    const DWORD loadError = GetLastError();
    tally.Check(dll != nullptr, "LoadLibrary finds rasterjpeg.dll and all it imports",
                "error " + std::to_string(loadError));
    if (dll == nullptr) {
        return tally.Finish();
    }
    g_encode = reinterpret_cast<void *>(GetProcAddress(dll, "Jpeg_EncodeStart"));
    tally.Check(g_encode != nullptr, "GetProcAddress resolves Jpeg_EncodeStart by its plain name");
    if (g_encode == nullptr) {
        return tally.Finish();
    }

    const bool guarded = InstallGuardedDispatch(dll, tally);

    // Every case, compared with the Linux build. Guarded calls per block
    // are counted over the successful encodes of the large images (each
    // case makes a measuring call and the encoding call).
    std::uint64_t blocks = 0;
    std::uint64_t encodeDispatches = 0;
    for (const DllCase &c : cases) {
        const LONG64 before = g_dispatches;
        const std::string diff = RunAndCompare(expected, CheckedEncode, c);
        tally.Check(diff.empty(), std::string(c.name) + " as on Linux", diff);
        if (c.expectWord == 0 && c.mode == JPEG_MODE_ENCODE && c.width * c.height > 10000) {
            blocks += 2 * rjwin::BlockCount(c);
            encodeDispatches += static_cast<std::uint64_t>(g_dispatches - before);
        }
    }
    if (guarded) {
        tally.Check(g_dispatches > 0, "indirect calls go through the guard dispatcher");
        std::printf("guarded calls: %llu over %llu blocks of the large images, %.2f per block\n",
                    static_cast<unsigned long long>(encodeDispatches),
                    static_cast<unsigned long long>(blocks),
                    static_cast<double>(encodeDispatches) / static_cast<double>(blocks));
    }
    char mask[64];
    (void)std::snprintf(mask, sizeof mask, "lost mask 0x%lx",
                        static_cast<unsigned long>(g_clobbered));
    tally.Check(g_clobbered == 0, "rbx, rbp, rdi, rsi, r12-r15, xmm6-xmm15 survive every call",
                mask);

    // The same cases from five threads at once.
    for (std::size_t i = 1; i < work.size(); ++i) {
        threads.push_back(CreateThread(nullptr, 0, ThreadMain, &work[i], 0, nullptr));
    }
    SetEvent(go);
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    for (std::size_t i = 0; i < work.size(); ++i) {
        CloseHandle(threads[i]);
        tally.Check(work[i].mismatches == 0,
                    "thread " + std::to_string(i) + (i == 0 ? " (started before the load)" : "") +
                        ": " + std::to_string(work[i].rounds * work[i].cases.size()) +
                        " calls as on Linux",
                    std::to_string(work[i].mismatches) + " differ, first " + work[i].firstMismatch);
    }
    CloseHandle(go);

    CheckVersionResource(tally, dllPath, argv[2]);

    tally.Check(FreeLibrary(dll) != 0, "FreeLibrary");
    tally.Check(GetModuleHandleW(L"rasterjpeg.dll") == nullptr, "the DLL is unloaded");

    // More load/unload cycles than a process has TLS indexes, each with a
    // failing and a succeeding call: nothing may be left behind per load.
    const DllCase *failing = nullptr;
    const DllCase *succeeding = nullptr;
    for (const DllCase &c : cases) {
        failing = std::strcmp(c.name, "dst_ends_in_dqt") == 0 ? &c : failing;
        succeeding = std::strcmp(c.name, "one_pixel_bgr24") == 0 ? &c : succeeding;
    }
    constexpr int kCycles = 1500;
    std::printf("loading and unloading the DLL %d times\n", kCycles);
    int cycleFailures = 0;
    std::string firstCycleFailure;
    for (int cycle = 0; cycle < kCycles && failing != nullptr && succeeding != nullptr; ++cycle) {
        HMODULE again = LoadLibraryW(dllPath.c_str());
        g_encode = again == nullptr
                       ? nullptr
                       : reinterpret_cast<void *>(GetProcAddress(again, "Jpeg_EncodeStart"));
        std::string diff =
            g_encode == nullptr ? "load failed" : RunAndCompare(expected, CheckedEncode, *failing);
        if (diff.empty()) {
            diff = RunAndCompare(expected, CheckedEncode, *succeeding);
        }
        if (again != nullptr && FreeLibrary(again) == 0) {
            diff = "FreeLibrary failed";
        }
        if (!diff.empty() && cycleFailures++ == 0) {
            firstCycleFailure = "cycle " + std::to_string(cycle) + ": " + diff;
        }
    }
    tally.Check(cycleFailures == 0, std::to_string(kCycles) + " load/call/unload cycles",
                std::to_string(cycleFailures) + " failed, first " + firstCycleFailure);
    return tally.Finish();
}
