// The status word: with the CPU-level word (simd/cpu_features.h), the
// only state that outlives a call.
//
// Every call of Jpeg_EncodeStart assigns JPEG_ERR_BASE to it; the operation
// that finds a fault ORs its cause code in, and the step that called it ORs
// its own step code. The word is per thread so that calls on different
// threads never disturb each other's results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "rasterjpeg.h"

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
extern constinit thread_local std::uint16_t JpegStatusWord;

// The words the entry point can return on failure, from the public table
// JPEG_STATUS_WORDS, which also names them for callers.
inline constexpr std::uint16_t kJpegStatusWords[] = {
#define JPEG_WORD_OF(word, step, cause, meaning) static_cast<std::uint16_t>(word),
    JPEG_STATUS_WORDS(JPEG_WORD_OF)
#undef JPEG_WORD_OF
};

// Every listed word is a status word (it carries the base) and appears once,
// so that a word names exactly one failure.
constexpr bool StatusWordsAreSound() {
    for (std::size_t i = 0; i < std::size(kJpegStatusWords); ++i) {
        if ((kJpegStatusWords[i] & 0xF000U) != JPEG_ERR_BASE) return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (kJpegStatusWords[j] == kJpegStatusWords[i]) return false;
        }
    }
    return true;
}
static_assert(StatusWordsAreSound(), "JPEG_STATUS_WORDS lists distinct status words");

inline void Jpeg_RaiseStatus(std::uint16_t code) {
    JpegStatusWord = static_cast<std::uint16_t>(JpegStatusWord | code);
}
