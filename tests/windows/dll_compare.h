// What the programs that load a Windows build of the library share: the
// Linux results read back, one call compared with them, and the tally of
// checks. dll_test (x64, under Wine) and pe_loader_arm64 (ARM64, under
// qemu) include it after dll_cases.h.
#pragma once

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "windows/dll_cases.h"

namespace rjwin {

// One line per check: what must hold, and on failure what was seen.
struct Tally {
    const char *program = "dll_test";
    int passed = 0;
    int failed = 0;

    void Check(bool ok, const std::string &what, const std::string &seen = {}) {
        if (ok) {
            ++passed;
            std::printf("ok:   %s\n", what.c_str());
        } else {
            ++failed;
            std::printf("FAIL: %s%s%s\n", what.c_str(), seen.empty() ? "" : ": ", seen.c_str());
        }
    }
    int Finish() const {
        std::printf("%s: %d passed, %d failed\n", program, passed, failed);
        return failed == 0 ? 0 : 1;
    }
};

using Expectations = std::map<std::string, CallResult>;

inline Expectations ReadExpectations(const char *path, Tally &tally) {
    Expectations expected;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::string name;
        CallResult r;
        if (rjwin::ParseResult(line, &name, &r)) {
            expected[name] = r;
        } else {
            tally.Check(false, std::string("line of ") + path, "malformed: " + line.substr(0, 60));
        }
    }
    return expected;
}

// Empty when the call matched, else what differed.
inline std::string Compare(const CallResult &got, const CallResult &want) {
    char text[160];
    if (got.word != want.word) {
        (void)std::snprintf(text, sizeof text, "returned 0x%04x, Linux 0x%04x",
                            static_cast<unsigned>(got.word), static_cast<unsigned>(want.word));
        return text;
    }
    if (got.dstSize != want.dstSize) {
        (void)std::snprintf(text, sizeof text, "dstSize %u, Linux %u",
                            static_cast<unsigned>(got.dstSize),
                            static_cast<unsigned>(want.dstSize));
        return text;
    }
    if (got.output.size() != want.output.size()) {
        (void)std::snprintf(text, sizeof text, "buffer of %zu bytes, Linux %zu", got.output.size(),
                            want.output.size());
        return text;
    }
    for (std::size_t i = 0; i < got.output.size(); ++i) {
        if (got.output[i] != want.output[i]) {
            (void)std::snprintf(text, sizeof text, "output byte %zu is 0x%02x, Linux 0x%02x", i,
                                static_cast<unsigned>(got.output[i]),
                                static_cast<unsigned>(want.output[i]));
            return text;
        }
    }
    return {};
}

// Runs one case and compares; returns the difference, empty when none.
inline std::string RunAndCompare(const Expectations &expected, rjwin::EncodeFn encode,
                                 const DllCase &c) {
    const auto it = expected.find(c.name);
    if (it == expected.end()) {
        return "no Linux result for this case";
    }
    return Compare(rjwin::RunCase(encode, c), it->second);
}

// The cases each concurrent thread runs, a mix of failing and succeeding
// calls, rotated by shift so that threads meet different calls at once.
inline std::vector<DllCase> ThreadCases(const std::vector<DllCase> &all, std::size_t shift) {
    static const char *const kNames[] = {
        "quality_zero",     "rgb24_h2v2",         "width_zero",         "bgr16_h2v1",
        "bits_12",          "dst_ends_in_dht",    "gray8_h2v2",         "src_one_short_bgr24",
        "mode_2",           "measure_bgr32_h2v2", "dst_1_byte",         "src_row_missing_gray8",
        "exact_mcus_rgb32", "dst_ends_in_sof0",   "subsampling_3_gray", "one_pixel_bgr24",
    };
    constexpr std::size_t kCount = sizeof kNames / sizeof kNames[0];
    std::vector<DllCase> picked;
    for (std::size_t i = 0; i < kCount; ++i) {
        const char *name = kNames[(i + shift) % kCount];
        for (const DllCase &c : all) {
            if (std::strcmp(c.name, name) == 0) {
                picked.push_back(c);
            }
        }
    }
    return picked;
}

// Blocks in the image of a successful case: MCUs times blocks per MCU.
inline std::uint64_t BlockCount(const DllCase &c) {
    const auto mcus = [&](std::uint32_t w, std::uint32_t h) {
        return std::uint64_t{(c.width + w - 1) / w} * ((c.height + h - 1) / h);
    };
    if (c.bitsPerPixel == 8) {
        return mcus(8, 8);
    }
    switch (c.subsampling) {
        case JPEG_SUBSAMPLE_H2V2:
            return mcus(16, 16) * 6;
        case JPEG_SUBSAMPLE_H2V1:
            return mcus(16, 8) * 4;
        default:
            return mcus(8, 8) * 3;
    }
}

}  // namespace rjwin
