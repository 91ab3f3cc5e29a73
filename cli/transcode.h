// Smaller or progressive files from the library's baseline stream, without
// a second loss: libjpeg-turbo reads the stream's quantised coefficients
// and writes them again with optimal Huffman tables, as a progressive
// sequence of scans, or with restart markers. The decoded pixels are those
// of the library's stream exactly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "memory_budget.h"

namespace rjtool {

struct TranscodeOptions {
    bool optimize = false;          // optimal Huffman tables (--optimize)
    bool progressive = false;       // progressive scans (--progressive; tables optimal too)
    std::uint32_t restartRows = 0;  // a restart marker every N MCU rows (--restart N)
    std::uint32_t restartMcus = 0;  // or every N MCUs (--restart NB)

    // Whether anything is asked of the transcoder; when not, the library's
    // stream is written as it is.
    [[nodiscard]] bool Any() const {
        return optimize || progressive || restartRows != 0 || restartMcus != 0;
    }
};

// Rewrites jpeg, a baseline stream as the library writes it (SOI, JFIF
// APP0, tables, one frame, one scan), as options ask. The coefficients and
// the output are reserved in budget first, and libjpeg-turbo is held to
// them. Throws InputFailure when the budget is short and EncoderFailure
// when libjpeg-turbo refuses the stream, their messages starting with label.
std::vector<std::uint8_t> Transcode(const std::string &label, std::span<const std::uint8_t> jpeg,
                                    const TranscodeOptions &options, MemoryBudget &budget);

}  // namespace rjtool
