// What the host CPU offers, asked independently of the library's own
// detection so that tests can check it.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace rjtest {

// LZCNT (AMD's "ABM" bit, CPUID 0x80000001 ECX bit 5). GCC calls it "abm" or
// "lzcnt" in __builtin_cpu_supports but clang 14 knows neither name, so ask
// cpuid directly.
inline bool HostHasLzcnt() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    return __get_cpuid(0x80000001U, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_LZCNT) != 0;
}

}  // namespace rjtest
#endif
