// Runs the Windows on ARM64 rasterjpeg.dll on AArch64 Linux (under
// qemu-aarch64 on this machine), doing what the Windows loader does for a
// DLL that imports nothing:
//  - maps the image, applies its base relocations at a new address (the
//    DLL must be relocatable) and protects each section as its header says;
//  - requires an empty import table and resolves Jpeg_EncodeStart by name;
//  - gives each thread a TEB, reached through x18 as on Windows, whose TLS
//    slot array holds that thread's copy of the image's TLS template, and
//    stores the module's slot in the image's TLS index;
//  - points the image's Control Flow Guard check at a check of its own that
//    fails the run when a call goes to a target missing from the image's
//    guard function table (what Windows does in a guarded process), and
//    counts the checks;
//  - calls the entry point for process and thread attach.
// Then every case of dll_cases.h is compared with the Linux build's
// results (written by write_expectations), the status word is read back
// from the calling thread's TLS block, every call is made with canaries in
// the registers the ARM64 convention makes callee-saved, and the cases run
// again from five threads at once.
//   pe_loader_arm64 <rasterjpeg.dll> <expectations file>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "windows/dll_compare.h"

#if !defined(__aarch64__)
#error "pe_loader_arm64 runs ARM64 code: build it for AArch64 Linux"
#endif

namespace {

using rjwin::DllCase;
using rjwin::Tally;

// -- Calls into Windows code.
// CallWindows(fn, teb, a0, a1, &lost) calls fn(a0, a1) with x18 = teb and
// canaries in x19-x28 and d8-d15, and sets in lost a bit per register
// whose canary did not survive. x18 is restored afterwards: Linux code may
// use it freely, Windows code reads the TEB from it at any time.
extern "C" std::uint64_t CallWindows(const void *fn, void *teb, std::uint64_t a0, std::uint64_t a1,
                                     std::uint32_t *lost);
asm(R"(
    .text
    .p2align 2
    .globl CallWindows
    .type CallWindows, %function
.macro CANARY reg, n
    movz \reg, #\n
    movk \reg, #0xC0DE, lsl #48
.endm
.macro CHECK_X reg, n, bit
    CANARY x10, \n
    cmp \reg, x10
    cset x11, ne
    orr x9, x9, x11, lsl #\bit
.endm
.macro CHECK_D reg, n, bit
    CANARY x10, \n
    fmov x12, \reg
    cmp x12, x10
    cset x11, ne
    orr x9, x9, x11, lsl #\bit
.endm
CallWindows:
    stp x29, x30, [sp, #-176]!
    mov x29, sp
    stp x19, x20, [sp, #16]
    stp x21, x22, [sp, #32]
    stp x23, x24, [sp, #48]
    stp x25, x26, [sp, #64]
    stp x27, x28, [sp, #80]
    stp d8, d9, [sp, #96]
    stp d10, d11, [sp, #112]
    stp d12, d13, [sp, #128]
    stp d14, d15, [sp, #144]
    stp x18, x4, [sp, #160]
    mov x16, x0
    mov x18, x1
    mov x0, x2
    mov x1, x3
    CANARY x19, 0x19
    CANARY x20, 0x20
    CANARY x21, 0x21
    CANARY x22, 0x22
    CANARY x23, 0x23
    CANARY x24, 0x24
    CANARY x25, 0x25
    CANARY x26, 0x26
    CANARY x27, 0x27
    CANARY x28, 0x28
    CANARY x10, 0x108
    fmov d8, x10
    CANARY x10, 0x109
    fmov d9, x10
    CANARY x10, 0x110
    fmov d10, x10
    CANARY x10, 0x111
    fmov d11, x10
    CANARY x10, 0x112
    fmov d12, x10
    CANARY x10, 0x113
    fmov d13, x10
    CANARY x10, 0x114
    fmov d14, x10
    CANARY x10, 0x115
    fmov d15, x10
    blr x16
    mov x9, #0
    CHECK_X x19, 0x19, 0
    CHECK_X x20, 0x20, 1
    CHECK_X x21, 0x21, 2
    CHECK_X x22, 0x22, 3
    CHECK_X x23, 0x23, 4
    CHECK_X x24, 0x24, 5
    CHECK_X x25, 0x25, 6
    CHECK_X x26, 0x26, 7
    CHECK_X x27, 0x27, 8
    CHECK_X x28, 0x28, 9
    CHECK_D d8, 0x108, 10
    CHECK_D d9, 0x109, 11
    CHECK_D d10, 0x110, 12
    CHECK_D d11, 0x111, 13
    CHECK_D d12, 0x112, 14
    CHECK_D d13, 0x113, 15
    CHECK_D d14, 0x114, 16
    CHECK_D d15, 0x115, 17
    ldp x18, x4, [sp, #160]
    str w9, [x4]
    ldp x19, x20, [sp, #16]
    ldp x21, x22, [sp, #32]
    ldp x23, x24, [sp, #48]
    ldp x25, x26, [sp, #64]
    ldp x27, x28, [sp, #80]
    ldp d8, d9, [sp, #96]
    ldp d10, d11, [sp, #112]
    ldp d12, d13, [sp, #128]
    ldp d14, d15, [sp, #144]
    ldp x29, x30, [sp], #176
    ret
    .size CallWindows, .-CallWindows

    // The guard check the image's code calls before each indirect call,
    // with the target in x15. Like the Windows one it keeps x0-x8, x18 and
    // q0-q7 (the call's arguments and the TEB); GuardCheckTarget does the
    // work in C++.
    .p2align 2
    .globl GuardCheck
    .type GuardCheck, %function
GuardCheck:
    stp x29, x30, [sp, #-224]!
    mov x29, sp
    stp x0, x1, [sp, #16]
    stp x2, x3, [sp, #32]
    stp x4, x5, [sp, #48]
    stp x6, x7, [sp, #64]
    stp x8, x18, [sp, #80]
    stp q0, q1, [sp, #96]
    stp q2, q3, [sp, #128]
    stp q4, q5, [sp, #160]
    stp q6, q7, [sp, #192]
    mov x0, x15
    bl GuardCheckTarget
    ldp q6, q7, [sp, #192]
    ldp q4, q5, [sp, #160]
    ldp q2, q3, [sp, #128]
    ldp q0, q1, [sp, #96]
    ldp x8, x18, [sp, #80]
    ldp x6, x7, [sp, #64]
    ldp x4, x5, [sp, #48]
    ldp x2, x3, [sp, #32]
    ldp x0, x1, [sp, #16]
    ldp x29, x30, [sp], #224
    ret
    .size GuardCheck, .-GuardCheck
)");
extern "C" void GuardCheck();

// -- The PE image.
template <typename T>
T Read(const std::vector<std::uint8_t> &file, std::size_t offset) {
    T value{};
    if (offset + sizeof(T) <= file.size()) {
        std::memcpy(&value, file.data() + offset, sizeof(T));
    }
    return value;
}

[[noreturn]] void Fail(const std::string &why) {
    std::printf("FAIL: %s\n", why.c_str());
    std::exit(1);
}

struct Image {
    std::uint8_t *base = nullptr;
    std::size_t size = 0;
    const void *encode = nullptr;
    const void *entry = nullptr;
    // The TLS template and where the loader keeps the module's slot.
    const std::uint8_t *tlsStart = nullptr;
    std::size_t tlsBytes = 0;
    std::size_t tlsZeroFill = 0;
    // Offset of the status word's initial value (JPEG_ERR_BASE) in the
    // template: the only 16-bit value the template holds.
    std::size_t statusOffset = 0;
    // Valid indirect call targets, as RVAs, sorted.
    std::vector<std::uint32_t> guardTargets;
};

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
Image g_image;
// Guard checks made by this thread.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
thread_local std::uint64_t t_guardChecks = 0;

constexpr std::uint16_t kMachineArm64 = 0xAA64;
constexpr std::uint32_t kScnExecute = 0x20000000;
constexpr std::uint32_t kScnWrite = 0x80000000;
constexpr std::uint32_t kScnRead = 0x40000000;
constexpr std::uint16_t kDllDynamicBase = 0x0040;

struct Directory {
    std::uint32_t rva;
    std::uint32_t size;
};

Image Load(const char *path, Tally &tally) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    if (file.size() < 0x200 || Read<std::uint16_t>(file, 0) != 0x5A4D) {
        Fail(std::string(path) + " is not a PE file");
    }
    const auto pe = Read<std::uint32_t>(file, 0x3C);
    if (Read<std::uint32_t>(file, pe) != 0x00004550) {
        Fail("no PE signature");
    }
    const std::size_t coff = pe + 4;
    const auto machine = Read<std::uint16_t>(file, coff);
    tally.Check(machine == kMachineArm64, "the machine is ARM64 (0xAA64)", std::to_string(machine));
    const auto sectionCount = Read<std::uint16_t>(file, coff + 2);
    const auto optionalSize = Read<std::uint16_t>(file, coff + 16);
    const std::size_t opt = coff + 20;
    if (Read<std::uint16_t>(file, opt) != 0x20B) {
        Fail("not a PE32+ image");
    }
    const auto entryRva = Read<std::uint32_t>(file, opt + 16);
    const auto preferredBase = Read<std::uint64_t>(file, opt + 24);
    const auto imageSize = Read<std::uint32_t>(file, opt + 56);
    const auto headerSize = Read<std::uint32_t>(file, opt + 60);
    const auto dllFlags = Read<std::uint16_t>(file, opt + 70);
    const auto directoryCount = Read<std::uint32_t>(file, opt + 108);
    const auto dir = [&](std::uint32_t index) {
        return index < directoryCount ? Read<Directory>(file, opt + 112 + 8 * index) : Directory{};
    };

    Image image;
    image.size = imageSize;
    void *mapped =
        mmap(nullptr, imageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        Fail("mmap of the image");
    }
    image.base = static_cast<std::uint8_t *>(mapped);
    std::memcpy(image.base, file.data(), std::min<std::size_t>(headerSize, file.size()));
    struct Section {
        std::uint32_t rva, virtualSize, characteristics;
    };
    std::vector<Section> sections;
    const std::size_t table = opt + optionalSize;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        const std::size_t h = table + 40U * i;
        const auto virtualSize = Read<std::uint32_t>(file, h + 8);
        const auto rva = Read<std::uint32_t>(file, h + 12);
        const auto rawSize = Read<std::uint32_t>(file, h + 16);
        const auto rawOffset = Read<std::uint32_t>(file, h + 20);
        if (std::size_t{rva} + std::max(virtualSize, rawSize) > imageSize ||
            std::size_t{rawOffset} + rawSize > file.size()) {
            Fail("section " + std::to_string(i) + " lies outside the image or the file");
        }
        std::memcpy(image.base + rva, file.data() + rawOffset, std::min(rawSize, virtualSize));
        sections.push_back({rva, virtualSize, Read<std::uint32_t>(file, h + 36)});
    }
    const auto at = [&](std::uint64_t rva) { return image.base + rva; };
    // An address inside the relocated image, as a pointer into the mapping.
    const auto fromVa = [&](std::uint64_t va, std::uint64_t bytes) {
        const auto base = reinterpret_cast<std::uintptr_t>(image.base);
        if (va < base || va - base + bytes > imageSize) {
            Fail("an address in a directory lies outside the image");
        }
        return image.base + (va - base);
    };

    // Base relocations: the image runs wherever mmap put it.
    tally.Check((dllFlags & kDllDynamicBase) != 0, "the image is relocatable (DYNAMIC_BASE)");
    const std::uint64_t delta = reinterpret_cast<std::uintptr_t>(image.base) - preferredBase;
    const Directory relocs = dir(5);
    std::size_t relocated = 0;
    for (std::uint32_t offset = 0; offset + 8 <= relocs.size;) {
        std::uint32_t page = 0;
        std::uint32_t blockSize = 0;
        std::memcpy(&page, at(relocs.rva + offset), 4);
        std::memcpy(&blockSize, at(relocs.rva + offset + 4), 4);
        if (blockSize < 8) {
            Fail("malformed base relocation block");
        }
        for (std::uint32_t e = 8; e + 2 <= blockSize; e += 2) {
            std::uint16_t entry = 0;
            std::memcpy(&entry, at(relocs.rva + offset + e), 2);
            const unsigned type = entry >> 12U;
            if (type == 10) {  // IMAGE_REL_BASED_DIR64
                std::uint64_t value = 0;
                std::memcpy(&value, at(page + (entry & 0xFFFU)), 8);
                value += delta;
                std::memcpy(at(page + (entry & 0xFFFU)), &value, 8);
                ++relocated;
            } else if (type != 0) {  // 0: padding
                Fail("base relocation of type " + std::to_string(type));
            }
        }
        offset += blockSize;
    }
    std::printf("image mapped at %p, %zu addresses relocated\n", mapped, relocated);

    // Imports: there must be none, the DLL brings everything it calls.
    tally.Check(dir(1).rva == 0 && dir(1).size == 0 && dir(13).size == 0,
                "no import table and no delay imports");

    // The export, by name.
    const Directory exports = dir(0);
    if (exports.size == 0) {
        Fail("no export table");
    }
    std::uint32_t nameCount = 0;
    std::uint32_t functionsRva = 0;
    std::uint32_t namesRva = 0;
    std::uint32_t ordinalsRva = 0;
    std::memcpy(&nameCount, at(exports.rva + 24), 4);
    std::memcpy(&functionsRva, at(exports.rva + 28), 4);
    std::memcpy(&namesRva, at(exports.rva + 32), 4);
    std::memcpy(&ordinalsRva, at(exports.rva + 36), 4);
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        std::uint32_t nameRva = 0;
        std::memcpy(&nameRva, at(namesRva + 4 * i), 4);
        names.emplace_back(reinterpret_cast<const char *>(at(nameRva)));
        if (names.back() == "Jpeg_EncodeStart") {
            std::uint16_t ordinal = 0;
            std::uint32_t functionRva = 0;
            std::memcpy(&ordinal, at(ordinalsRva + 2 * i), 2);
            std::memcpy(&functionRva, at(functionsRva + 4 * ordinal), 4);
            image.encode = at(functionRva);
        }
    }
    tally.Check(names.size() == 1 && image.encode != nullptr,
                "the one named export is Jpeg_EncodeStart",
                std::to_string(names.size()) + " names");
    if (image.encode == nullptr) {
        Fail("Jpeg_EncodeStart not found");
    }
    image.entry = entryRva == 0 ? nullptr : at(entryRva);

    // TLS: the template, the zero fill, the module's slot (0: the only
    // module with TLS in this process), no callbacks.
    const Directory tls = dir(9);
    tally.Check(tls.size >= 40, "the image has a TLS directory");
    if (tls.size >= 40) {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::uint64_t indexVa = 0;
        std::uint64_t callbacksVa = 0;
        std::uint32_t zeroFill = 0;
        std::memcpy(&start, at(tls.rva), 8);
        std::memcpy(&end, at(tls.rva + 8), 8);
        std::memcpy(&indexVa, at(tls.rva + 16), 8);
        std::memcpy(&callbacksVa, at(tls.rva + 24), 8);
        std::memcpy(&zeroFill, at(tls.rva + 32), 4);
        image.tlsStart = fromVa(start, end - start);
        image.tlsBytes = end - start;
        image.tlsZeroFill = zeroFill;
        std::memset(fromVa(indexVa, 4), 0, 4);
        std::uint64_t firstCallback = 1;
        if (callbacksVa != 0) {
            std::memcpy(&firstCallback, fromVa(callbacksVa, 8), 8);
        }
        tally.Check(callbacksVa == 0 || firstCallback == 0, "no TLS callbacks");
        int found = 0;
        for (std::size_t i = 0; i + 2 <= image.tlsBytes; i += 2) {
            std::uint16_t v = 0;
            std::memcpy(&v, image.tlsStart + i, 2);
            if (v == JPEG_ERR_BASE) {
                image.statusOffset = i;
                ++found;
            }
        }
        tally.Check(
            found == 1, "the TLS template holds the status word's initial value once",
            std::to_string(found) + " times in " + std::to_string(image.tlsBytes) + " bytes");
    }

    // Control Flow Guard: the check pointer, the function table.
    const Directory config = dir(10);
    std::uint32_t configSize = 0;
    if (config.size >= 4) {
        std::memcpy(&configSize, at(config.rva), 4);
    }
    tally.Check(configSize >= 148, "the load-config record reaches the guard fields",
                std::to_string(configSize) + " bytes");
    if (configSize >= 148) {
        std::uint64_t checkSlot = 0;
        std::uint64_t tableVa = 0;
        std::uint64_t count = 0;
        std::uint32_t flags = 0;
        std::memcpy(&checkSlot, at(config.rva + 112), 8);
        std::memcpy(&tableVa, at(config.rva + 128), 8);
        std::memcpy(&count, at(config.rva + 136), 8);
        std::memcpy(&flags, at(config.rva + 144), 4);
        // Bits 28-31: extra bytes after each 4-byte RVA.
        const std::size_t stride = 4 + (flags >> 28U);
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint32_t rva = 0;
            std::memcpy(&rva, fromVa(tableVa + i * stride, 4), 4);
            image.guardTargets.push_back(rva);
        }
        std::sort(image.guardTargets.begin(), image.guardTargets.end());
        tally.Check(checkSlot != 0 && (flags & 0x500U) == 0x500U && count > 0,
                    "the image is guarded: a check pointer, CF_INSTRUMENTED and a function table",
                    "flags " + std::to_string(flags) + ", " + std::to_string(count) + " targets");
        const std::uint64_t guardCheck = reinterpret_cast<std::uintptr_t>(&GuardCheck);
        if (checkSlot != 0) {
            std::memcpy(fromVa(checkSlot, 8), &guardCheck, 8);
        }
        std::printf("guard function table: %zu targets\n", image.guardTargets.size());
    }

    // Section protections last, as the loader leaves them.
    for (const Section &s : sections) {
        const int prot = ((s.characteristics & kScnRead) != 0 ? PROT_READ : 0) |
                         ((s.characteristics & kScnWrite) != 0 ? PROT_WRITE : 0) |
                         ((s.characteristics & kScnExecute) != 0 ? PROT_EXEC : 0);
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t length = (s.virtualSize + page - 1) / page * page;
        if (s.rva % page == 0 && mprotect(image.base + s.rva, length, prot) != 0) {
            Fail("mprotect of a section");
        }
        if ((s.characteristics & kScnWrite) != 0 && (s.characteristics & kScnExecute) != 0) {
            tally.Check(false, "no section is both writable and executable");
        }
    }
    __builtin___clear_cache(reinterpret_cast<char *>(image.base),
                            reinterpret_cast<char *>(image.base + imageSize));
    return image;
}

}  // namespace

extern "C" void GuardCheckTarget(std::uint64_t target) {
    ++t_guardChecks;
    const auto base = reinterpret_cast<std::uintptr_t>(g_image.base);
    const bool inImage = target >= base && target < base + g_image.size;
    const auto rva = static_cast<std::uint32_t>(target - base);
    if (!inImage ||
        !std::binary_search(g_image.guardTargets.begin(), g_image.guardTargets.end(), rva)) {
        std::printf("FAIL: guarded call to 0x%llx, not in the guard function table\n",
                    static_cast<unsigned long long>(target));
        std::_Exit(1);
    }
}

namespace {

// A thread's view of Windows: its TEB (ThreadLocalStoragePointer at 0x58),
// its TLS slot array, its copy of the TLS template.
struct ThreadEnvironment {
    std::vector<std::uint8_t> teb = std::vector<std::uint8_t>(0x1000);
    std::vector<std::uint8_t> tlsBlock;
    void *slots[1] = {nullptr};

    ThreadEnvironment() {
        tlsBlock.assign(g_image.tlsBytes + g_image.tlsZeroFill, 0);
        std::memcpy(tlsBlock.data(), g_image.tlsStart, g_image.tlsBytes);
        slots[0] = tlsBlock.data();
        void *const slotArray = slots;
        std::memcpy(teb.data() + 0x58, &slotArray, sizeof slotArray);
    }
    std::uint16_t StatusWord() const {
        std::uint16_t word = 0;
        std::memcpy(&word, tlsBlock.data() + g_image.statusOffset, 2);
        return word;
    }
};

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
thread_local ThreadEnvironment *t_env = nullptr;
// Register canaries lost, and calls whose returned word differs from the
// status word left in the caller's TLS block, over all threads.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::uint32_t g_lostCanaries = 0;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
int g_wordNotInTls = 0;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

bool CallEntry(std::uint32_t reason) {
    if (g_image.entry == nullptr) {
        return true;
    }
    std::uint32_t lost = 0;
    const std::uint64_t ok =
        CallWindows(g_image.entry, t_env->teb.data(),
                    reinterpret_cast<std::uintptr_t>(g_image.base), reason, &lost);
    return static_cast<std::uint32_t>(ok) != 0 && lost == 0;
}

std::uint16_t WindowsEncode(JpegEncodeParam *param, std::uint8_t mode) {
    std::uint32_t lost = 0;
    // Only the low byte of the mode register is the argument.
    const std::uint64_t dirtyMode = 0xC3A5F00DDEAD0000ULL | mode;
    const auto word = static_cast<std::uint16_t>(
        CallWindows(g_image.encode, t_env->teb.data(), reinterpret_cast<std::uintptr_t>(param),
                    dirtyMode, &lost));
    // A failing call returns the thread's status word; a successful one
    // returns 0 and leaves the word at JPEG_ERR_BASE.
    const std::uint16_t kept = t_env->StatusWord();
    const bool wordInTls = word == 0 ? kept == JPEG_ERR_BASE : kept == word;
    if (lost != 0 || !wordInTls) {
        pthread_mutex_lock(&g_lock);
        g_lostCanaries |= lost;
        g_wordNotInTls += wordInTls ? 0 : 1;
        pthread_mutex_unlock(&g_lock);
    }
    return word;
}

struct ThreadWork {
    const rjwin::Expectations *expected = nullptr;
    std::vector<DllCase> cases;
    int rounds = 0;
    int mismatches = 0;
    bool attached = false;
    std::string firstMismatch;
};

void *ThreadMain(void *arg) {
    auto *work = static_cast<ThreadWork *>(arg);
    ThreadEnvironment env;
    t_env = &env;
    work->attached = CallEntry(2);  // DLL_THREAD_ATTACH
    for (int round = 0; round < work->rounds; ++round) {
        for (const DllCase &c : work->cases) {
            const std::string diff = rjwin::RunAndCompare(*work->expected, WindowsEncode, c);
            if (!diff.empty() && work->mismatches++ == 0) {
                work->firstMismatch = std::string(c.name) + ": " + diff;
            }
        }
    }
    work->attached = work->attached && CallEntry(3);  // DLL_THREAD_DETACH
    t_env = nullptr;
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc != 3) {
        std::printf("usage: pe_loader_arm64 <rasterjpeg.dll> <expectations file>\n");
        return 2;
    }
    Tally tally;
    tally.program = "pe_loader_arm64";
    const rjwin::Expectations expected = rjwin::ReadExpectations(argv[2], tally);
    const std::vector<DllCase> cases = rjwin::AllCases();
    tally.Check(expected.size() == cases.size(),
                "the Linux results cover all " + std::to_string(cases.size()) + " cases",
                std::to_string(expected.size()) + " read from " + argv[2]);

    g_image = Load(argv[1], tally);
    ThreadEnvironment mainEnv;
    t_env = &mainEnv;
    tally.Check(CallEntry(1), "the entry point accepts DLL_PROCESS_ATTACH");

    std::uint64_t blocks = 0;
    std::uint64_t encodeChecks = 0;
    for (const DllCase &c : cases) {
        const std::uint64_t before = t_guardChecks;
        const std::string diff = rjwin::RunAndCompare(expected, WindowsEncode, c);
        tally.Check(diff.empty(), std::string(c.name) + " as on Linux", diff);
        // Guard checks per block, over the successful encodes of the large
        // images (each case makes a measuring call and the encoding call).
        if (c.expectWord == 0 && c.mode == JPEG_MODE_ENCODE && c.width * c.height > 10000) {
            blocks += 2 * rjwin::BlockCount(c);
            encodeChecks += t_guardChecks - before;
        }
    }
    tally.Check(g_lostCanaries == 0, "x19-x28 and d8-d15 survive every call",
                "lost mask " + std::to_string(g_lostCanaries));
    tally.Check(g_wordNotInTls == 0,
                "every returned word is the one left in the caller's TLS block",
                std::to_string(g_wordNotInTls) + " calls differ");
    tally.Check(t_guardChecks > 0, "indirect calls go through the guard check",
                "no check was made");
    if (blocks > 0) {
        std::printf("guard checks: %llu over %llu blocks of the large images, %.2f per block\n",
                    static_cast<unsigned long long>(encodeChecks),
                    static_cast<unsigned long long>(blocks),
                    static_cast<double>(encodeChecks) / static_cast<double>(blocks));
    }

    // The same cases from five threads at once, each with its own TEB.
    std::vector<ThreadWork> work(5);
    std::vector<pthread_t> threads(work.size());
    for (std::size_t i = 0; i < work.size(); ++i) {
        work[i].expected = &expected;
        work[i].cases = rjwin::ThreadCases(cases, i * 3);
        work[i].rounds = 20;
        if (pthread_create(&threads[i], nullptr, ThreadMain, &work[i]) != 0) {
            Fail("pthread_create");
        }
    }
    for (std::size_t i = 0; i < work.size(); ++i) {
        pthread_join(threads[i], nullptr);
        tally.Check(work[i].mismatches == 0 && work[i].attached,
                    "thread " + std::to_string(i) + ": " +
                        std::to_string(work[i].rounds * work[i].cases.size()) +
                        " calls as on Linux",
                    std::to_string(work[i].mismatches) + " differ, first " + work[i].firstMismatch);
    }
    tally.Check(g_lostCanaries == 0 && g_wordNotInTls == 0,
                "the threads' calls keep the registers and their own status words");
    tally.Check(CallEntry(0), "the entry point accepts DLL_PROCESS_DETACH");
    return tally.Finish();
}
