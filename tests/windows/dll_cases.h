// The calls that the Windows DLL must answer exactly as the Linux build does.
//
// Both sides include this header. On Linux, write_expectations runs every
// case against librasterjpeg.so and writes one line per case: the returned
// word, dstSize and every byte of the output buffer (guard bytes behind the
// capacity included). Under Wine, dll_test runs the same cases against
// rasterjpeg.dll and compares. Sources and output buffers are generated here
// from the case alone, so both sides feed the encoder identical bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rasterjpeg.h"

namespace rjwin {

using EncodeFn = std::uint16_t (*)(JpegEncodeParam *param, std::uint8_t mode);

// Output capacity: a fixed number of bytes, or the length that a measuring
// call reports plus a signed delta (0 gives an exact fit).
enum class Capacity : std::uint8_t { kFixed, kMeasured };

// How the parameter block is damaged beyond its fields.
enum class Special : std::uint8_t { kNone, kNullParam, kNullSrc, kNullDst };

struct DllCase {
    const char *name;
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t bitsPerPixel;
    std::uint8_t colorOrder;
    std::uint8_t quality;
    std::uint8_t subsampling;
    std::uint8_t mode;
    std::int32_t srcDelta;  // source bytes relative to the fewest the image needs
    Capacity capacityKind;
    std::int32_t capacity;     // bytes (kFixed) or delta to the measured length
    std::uint16_t expectWord;  // the returned word; the Linux side checks it too
    Special special = Special::kNone;
};

constexpr std::uint8_t kMeasure = JPEG_MODE_MEASURE;
constexpr std::uint8_t kEncode = JPEG_MODE_ENCODE;
constexpr Capacity kFixed = Capacity::kFixed;
constexpr Capacity kMeasured = Capacity::kMeasured;
constexpr std::uint8_t kRgb = JPEG_COLOR_RGB;
constexpr std::uint8_t kBgr = JPEG_COLOR_BGR;
constexpr std::uint8_t kH2V2 = JPEG_SUBSAMPLE_H2V2;
constexpr std::uint8_t kH2V1 = JPEG_SUBSAMPLE_H2V1;
constexpr std::uint8_t kH1V1 = JPEG_SUBSAMPLE_H1V1;
constexpr std::int32_t kRoomy = 1 << 16;  // more than the small images need

// Bytes behind the capacity that the encoder must never touch.
constexpr std::uint32_t kGuardBytes = 32;

// Every pixel format and colour order with every subsampling, each encoded
// into an exactly fitting buffer, a few measured only, then odd geometries,
// parameter errors, output buffers that end inside each segment, and short
// sources.
inline std::vector<DllCase> AllCases() {
    std::vector<DllCase> cases = {
        // name, w, h, bpp, order, q, sub, mode, srcDelta, capacity, expect
        {"gray8_h2v2", 37, 21, 8, kRgb, 75, kH2V2, kEncode, 0, kMeasured, 0, 0},
        {"gray8_h2v1_order7", 37, 21, 8, 7, 90, kH2V1, kEncode, 0, kMeasured, 0, 0},
        {"gray8_h1v1_bgr", 37, 21, 8, kBgr, 30, kH1V1, kEncode, 0, kMeasured, 0, 0},
        {"rgb16_h2v2", 37, 21, 16, kRgb, 75, kH2V2, kEncode, 0, kMeasured, 0, 0},
        {"rgb16_h2v1", 37, 21, 16, kRgb, 1, kH2V1, kEncode, 0, kMeasured, 0, 0},
        {"rgb16_h1v1", 37, 21, 16, kRgb, 100, kH1V1, kEncode, 0, kMeasured, 0, 0},
        {"bgr16_h2v2", 37, 21, 16, kBgr, 50, kH2V2, kEncode, 0, kMeasured, 0, 0},
        {"bgr16_h2v1", 37, 21, 16, kBgr, 90, kH2V1, kEncode, 0, kMeasured, 0, 0},
        {"bgr16_h1v1", 37, 21, 16, kBgr, 30, kH1V1, kEncode, 0, kMeasured, 0, 0},
        {"rgb24_h2v2", 37, 21, 24, kRgb, 75, kH2V2, kEncode, 0, kMeasured, 0, 0},
        {"rgb24_h2v1", 37, 21, 24, kRgb, 1, kH2V1, kEncode, 0, kMeasured, 0, 0},
        {"rgb24_h1v1", 37, 21, 24, kRgb, 100, kH1V1, kEncode, 0, kMeasured, 0, 0},
        {"bgr24_h2v2", 37, 21, 24, kBgr, 50, kH2V2, kEncode, 0, kMeasured, 0, 0},
        {"bgr24_h2v1", 37, 21, 24, kBgr, 90, kH2V1, kEncode, 0, kMeasured, 0, 0},
        {"bgr24_h1v1", 37, 21, 24, kBgr, 30, kH1V1, kEncode, 0, kMeasured, 0, 0},
        {"rgb32_h2v2", 37, 21, 32, kRgb, 75, kH2V2, kEncode, 0, kMeasured, 0, 0},
        {"rgb32_h2v1", 37, 21, 32, kRgb, 1, kH2V1, kEncode, 0, kMeasured, 0, 0},
        {"rgb32_h1v1", 37, 21, 32, kRgb, 100, kH1V1, kEncode, 0, kMeasured, 0, 0},
        {"bgr32_h2v2", 37, 21, 32, kBgr, 50, kH2V2, kEncode, 0, kMeasured, 0, 0},
        {"bgr32_h2v1", 37, 21, 32, kBgr, 90, kH2V1, kEncode, 0, kMeasured, 0, 0},
        {"bgr32_h1v1", 37, 21, 32, kBgr, 30, kH1V1, kEncode, 0, kMeasured, 0, 0},
        // Measuring writes nothing, whatever dstSize says.
        {"measure_gray8", 37, 21, 8, kRgb, 75, kH2V2, kMeasure, 0, kFixed, 7, 0},
        {"measure_bgr16_h2v1", 37, 21, 16, kBgr, 75, kH2V1, kMeasure, 0, kFixed, 64, 0},
        {"measure_rgb24_h1v1", 37, 21, 24, kRgb, 75, kH1V1, kMeasure, 0, kFixed, 0, 0},
        {"measure_bgr32_h2v2", 37, 21, 32, kBgr, 75, kH2V2, kMeasure, 0, kFixed, 1, 0},
        // Geometry: a single pixel, exact MCUs, a wide image with many MCU rows.
        {"one_pixel_bgr24", 1, 1, 24, kBgr, 75, kH2V2, kEncode, 0, kMeasured, 0, 0},
        {"exact_mcus_rgb32", 32, 16, 32, kRgb, 75, kH2V2, kEncode, 0, kMeasured, 0, 0},
        {"tall_gray8", 3, 70, 8, kRgb, 75, kH2V2, kEncode, 0, kMeasured, 0, 0},
        {"large_bgr24_h2v2", 301, 203, 24, kBgr, 85, kH2V2, kEncode, 0, kMeasured, 0, 0},
        {"large_rgb16_h1v1", 301, 203, 16, kRgb, 95, kH1V1, kEncode, 0, kMeasured, 0, 0},
        {"roomy_buffer_bgr24", 37, 21, 24, kBgr, 75, kH2V1, kEncode, 0, kFixed, kRoomy, 0},
        // Parameter errors: dstSize stays as the caller set it.
        {"width_zero", 0, 21, 24, kBgr, 75, kH2V2, kEncode, 0, kFixed, 4096, 0x2030},
        {"height_zero_bad_quality", 37, 0, 24, kBgr, 0, kH2V2, kEncode, 0, kFixed, 4096, 0x2030},
        {"width_65536", 65536, 1, 8, kRgb, 75, kH2V2, kMeasure, 0, kFixed, 4096, 0x2030},
        {"quality_zero", 37, 21, 24, kBgr, 0, kH2V2, kEncode, 0, kFixed, 4096, 0x2F00},
        {"quality_101", 37, 21, 24, kBgr, 101, kH2V2, kEncode, 0, kFixed, 4096, 0x2F00},
        {"subsampling_3_gray", 37, 21, 8, kRgb, 75, 3, kEncode, 0, kFixed, 4096, 0x2F00},
        {"bits_12", 37, 21, 12, kBgr, 75, kH2V2, kEncode, 0, kFixed, 4096, 0x21A0},
        {"bits_0_measure", 37, 21, 0, kBgr, 75, kH2V2, kMeasure, 0, kFixed, 4096, 0x21A0},
        {"mode_2", 37, 21, 24, kBgr, 75, kH2V2, 2, 0, kFixed, 4096, 0x2F00},
        {"mode_255_bad_size", 37, 0, 24, kBgr, 75, kH2V2, 255, 0, kFixed, 4096, 0x2030},
        {"null_param", 0, 0, 0, 0, 0, 0, kEncode, 0, kFixed, 0, 0x2F00, Special::kNullParam},
        // The output ends inside SOI, APP0, DHT, DQT, SOF0, SOS, the coded
        // data and EOI.
        {"null_dst", 37, 21, 24, kBgr, 75, kH2V2, kEncode, 0, kFixed, 4096, 0x2005,
         Special::kNullDst},
        {"dst_1_byte", 37, 21, 24, kBgr, 75, kH2V2, kEncode, 0, kFixed, 1, 0x2005},
        {"dst_ends_in_app0", 37, 21, 24, kBgr, 75, kH2V2, kEncode, 0, kFixed, 10, 0x2095},
        {"dst_ends_in_dht", 37, 21, 24, kBgr, 75, kH2V2, kEncode, 0, kFixed, 100, 0x2045},
        {"dst_ends_in_dqt", 37, 21, 24, kBgr, 75, kH2V2, kEncode, 0, kFixed, 500, 0x2055},
        {"dst_ends_in_sof0", 37, 21, 24, kBgr, 75, kH2V2, kEncode, 0, kFixed, 580, 0x2075},
        {"dst_ends_in_sos", 37, 21, 24, kBgr, 75, kH2V2, kEncode, 0, kFixed, 600, 0x2085},
        {"dst_ends_in_data", 301, 203, 24, kBgr, 85, kH2V2, kEncode, 0, kFixed, 2000, 0x2080},
        {"dst_one_short", 37, 21, 32, kRgb, 75, kH2V1, kEncode, 0, kMeasured, -1, 0x2005},
        {"dst_ends_in_flush_gray", 37, 21, 8, kRgb, 75, kH2V2, kEncode, 0, kMeasured, -3, 0x2085},
        // Short sources, in both modes.
        {"src_one_short_bgr24", 37, 21, 24, kBgr, 75, kH2V2, kEncode, -1, kFixed, kRoomy, 0x2085},
        {"src_one_short_rgb16_measure", 37, 21, 16, kRgb, 75, kH1V1, kMeasure, -1, kFixed, 0,
         0x2085},
        {"src_null_rgb32", 37, 21, 32, kRgb, 75, kH2V2, kEncode, 0, kFixed, kRoomy, 0x2085,
         Special::kNullSrc},
        {"src_row_missing_gray8", 37, 21, 8, kRgb, 75, kH2V2, kEncode, -80, kFixed, kRoomy, 0x2080},
        {"src_row_cut_gray8", 37, 21, 8, kRgb, 75, kH2V2, kMeasure, -1, kFixed, 0, 0x2085},
    };
    return cases;
}

// Bytes per source row: the row's bits rounded up to a multiple of 32.
inline std::uint32_t RowStride(std::uint32_t width, std::uint16_t bitsPerPixel) {
    return (width * bitsPerPixel + 31U) / 32U * 4U;
}

// The fewest source bytes the image needs (the top row needs no padding).
// Formats the library refuses get a small buffer all the same.
inline std::uint32_t MinimumSourceSize(const DllCase &c) {
    if (c.width == 0 || c.height == 0 || c.width > 0xFFFF || c.bitsPerPixel == 0) {
        return 64;
    }
    return (c.height - 1) * RowStride(c.width, c.bitsPerPixel) +
           c.width * ((c.bitsPerPixel + 7U) / 8U);
}

// A deterministic mix of smooth ramps and noise, row and column dependent,
// so that the coded data has both long zero runs and large coefficients.
inline std::vector<std::uint8_t> MakeSource(const DllCase &c) {
    const auto size =
        static_cast<std::uint32_t>(static_cast<std::int64_t>(MinimumSourceSize(c)) + c.srcDelta);
    const std::uint32_t stride = c.width == 0 ? 1 : RowStride(c.width, c.bitsPerPixel);
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t noise = c.width * 2654435761U ^ c.height ^ c.bitsPerPixel;
    for (std::uint32_t i = 0; i < size; ++i) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const std::uint32_t row = stride == 0 ? 0 : i / stride;
        const std::uint32_t column = stride == 0 ? i : i % stride;
        const std::uint32_t smooth = column * 3U + row * 5U;
        const std::uint32_t rough = (row / 8U + column / 24U) % 3U == 0 ? noise >> 24 : noise >> 29;
        bytes[i] = static_cast<std::uint8_t>(smooth + rough);
    }
    return bytes;
}

// What one call left behind.
struct CallResult {
    std::uint16_t word = 0;
    std::uint32_t dstSize = 0;
    std::vector<std::uint8_t> output;  // the whole buffer, capacity + guard
};

inline std::uint8_t FillByte(std::uint32_t i) {
    return static_cast<std::uint8_t>(0xA5U + i * 7U);
}

// Runs one case through encode. A measured capacity is found by a measuring
// call first; the measured length of a failing image counts as 0.
inline CallResult RunCase(EncodeFn encode, const DllCase &c) {
    std::vector<std::uint8_t> source = MakeSource(c);
    JpegEncodeParam param{};
    param.srcData = c.special == Special::kNullSrc ? nullptr : source.data();
    param.srcSize = static_cast<std::uint32_t>(source.size());
    param.width = c.width;
    param.height = c.height;
    param.reserved = 0xDEADBEEFU;
    param.bitsPerPixel = c.bitsPerPixel;
    param.quality = c.quality;
    param.subsampling = c.subsampling;
    param.colorOrder = c.colorOrder;

    std::uint32_t capacity = static_cast<std::uint32_t>(c.capacity);
    if (c.capacityKind == Capacity::kMeasured) {
        JpegEncodeParam probe = param;
        const std::uint32_t measured = encode(&probe, JPEG_MODE_MEASURE) == 0 ? probe.dstSize : 0;
        capacity = static_cast<std::uint32_t>(static_cast<std::int64_t>(measured) + c.capacity);
    }
    CallResult result;
    result.output.resize(capacity + kGuardBytes);
    for (std::uint32_t i = 0; i < result.output.size(); ++i) {
        result.output[i] = FillByte(i);
    }
    param.dstData = c.special == Special::kNullDst ? nullptr : result.output.data();
    param.dstSize = capacity;
    result.word = encode(c.special == Special::kNullParam ? nullptr : &param, c.mode);
    result.dstSize = param.dstSize;
    return result;
}

// One line of the expectations file: name, word, dstSize, byte count, bytes.
inline std::string FormatResult(const char *name, const CallResult &r) {
    std::string line = name;
    char head[64];
    std::snprintf(head, sizeof head, " %04x %u %u ", static_cast<unsigned>(r.word),
                  static_cast<unsigned>(r.dstSize), static_cast<unsigned>(r.output.size()));
    line += head;
    static const char kHex[] = "0123456789abcdef";
    for (const std::uint8_t b : r.output) {
        line += kHex[b >> 4];
        line += kHex[b & 15];
    }
    return line;
}

// Parses a line written by FormatResult; false when it is malformed.
inline bool ParseResult(const std::string &line, std::string *name, CallResult *r) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) {
        return false;
    }
    *name = line.substr(0, space);
    unsigned word = 0;
    unsigned dstSize = 0;
    unsigned count = 0;
    int used = 0;
    if (std::sscanf(line.c_str() + space, " %x %u %u %n", &word, &dstSize, &count, &used) != 3) {
        return false;
    }
    const std::size_t start = space + static_cast<std::size_t>(used);
    if (line.size() - start != std::size_t{count} * 2) {
        return false;
    }
    r->word = static_cast<std::uint16_t>(word);
    r->dstSize = dstSize;
    r->output.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto nibble = [](char h) {
            return static_cast<std::uint8_t>(h <= '9' ? h - '0' : h - 'a' + 10);
        };
        r->output[i] = static_cast<std::uint8_t>(nibble(line[start + 2 * i]) << 4 |
                                                 nibble(line[start + 2 * i + 1]));
    }
    return true;
}

}  // namespace rjwin
