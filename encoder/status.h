// The status word: the only state that outlives a call.
//
// Every call of Jpeg_EncodeStart assigns JPEG_ERR_BASE to it; the operation
// that finds a fault ORs its cause code in, and the step that called it ORs
// its own step code. The word is per thread so that calls on different
// threads never disturb each other's results.
#pragma once

#include <cstdint>

#include "rasterjpeg.h"

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
extern constinit thread_local std::uint16_t JpegStatusWord;

inline void Jpeg_RaiseStatus(std::uint16_t code) {
    JpegStatusWord = static_cast<std::uint16_t>(JpegStatusWord | code);
}
