// Every output capacity from 0 to the full length, for a small image of each
// layout: each short buffer fails with the word of the step that overflowed
// and reports no length, the full length succeeds, and no byte past the
// capacity is ever touched (each buffer ends at an inaccessible page).
//
// The step boundaries come from the finished stream itself: its segment
// lengths give where each header ends, and decoding the scan with the
// stream's own DHT tables gives how many bits the blocks make, and so which
// bytes the blocks complete and which the final flush writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "encoder/entry_point.h"
#include "rasterjpeg.h"
#include "simd/cpu_features.h"
#include "support/guarded_buffer.h"
#include "support/test_images.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kFill = 0xA5;

std::string Hex(std::uint16_t v) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

// ------------------------------------------------------------ stream layout

struct HuffCodes {
    // (length, code) -> symbol, as lists per length for a plain decoder.
    std::array<std::vector<std::uint16_t>, 17> codes;
    std::array<std::vector<std::uint8_t>, 17> symbols;
};

struct Layout {
    // Stream offsets where SOI, APP0, DHT, DQT, SOF0 and SOS end.
    std::uint32_t segmentEnds[6] = {};
    std::uint32_t blocksEnd = 0;  // first byte the final flush writes
    std::uint32_t dataEnd = 0;    // first byte of EOI
    std::uint32_t length = 0;
};

// Builds the canonical codes of one DHT table (ISO/IEC 10918-1 Annex C).
HuffCodes BuildCodes(const std::uint8_t *counts, const std::uint8_t *values) {
    HuffCodes h;
    std::uint16_t code = 0;
    std::size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < counts[len - 1]; ++i) {
            h.codes[len].push_back(code++);
            h.symbols[len].push_back(values[k++]);
        }
        code = static_cast<std::uint16_t>(code << 1);
    }
    return h;
}

// Reads bits from the entropy-coded data with the stuffed zeros removed.
class BitReader {
  public:
    explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::optional<std::uint32_t> Bit() {
        if (bits_ == 0) {
            if (pos_ >= data_.size()) return std::nullopt;
            current_ = data_[pos_++];
            if (current_ == 0xFF) {
                if (pos_ >= data_.size() || data_[pos_] != 0x00) return std::nullopt;
                ++pos_;
            }
            bits_ = 8;
            ++bytes_;
        }
        --bits_;
        ++consumed_;
        return (current_ >> bits_) & 1U;
    }

    std::optional<std::uint32_t> Symbol(const HuffCodes &h) {
        std::uint32_t code = 0;
        for (int len = 1; len <= 16; ++len) {
            const auto bit = Bit();
            if (!bit) return std::nullopt;
            code = (code << 1) | *bit;
            for (std::size_t i = 0; i < h.codes[len].size(); ++i) {
                if (h.codes[len][i] == code) return h.symbols[len][i];
            }
        }
        return std::nullopt;
    }

    bool Skip(std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!Bit()) return false;
        }
        return true;
    }

    std::uint64_t consumed() const { return consumed_; }
    std::size_t unstuffedBytes() const { return bytes_; }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    std::uint32_t current_ = 0;
    std::uint32_t bits_ = 0;
    std::uint64_t consumed_ = 0;
    std::size_t bytes_ = 0;
};

std::uint32_t Be16(const Bytes &s, std::size_t at) {
    return static_cast<std::uint32_t>(s[at] << 8 | s[at + 1]);
}

// Walks the segments of a finished stream and decodes its scan. Fails the
// test (nullopt) on anything but the expected single-scan baseline stream.
std::optional<Layout> Analyse(const Bytes &s) {
    Layout out;
    out.length = static_cast<std::uint32_t>(s.size());
    if (s.size() < 4 || Be16(s, 0) != 0xFFD8) return std::nullopt;
    out.segmentEnds[0] = 2;

    constexpr std::uint32_t kOrder[5] = {0xFFE0, 0xFFC4, 0xFFDB, 0xFFC0, 0xFFDA};
    HuffCodes dc[4];
    HuffCodes ac[4];
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    struct Comp {
        std::uint32_t id, h, v, dcTable, acTable;
    };
    std::vector<Comp> comps;
    std::size_t at = 2;
    for (int seg = 0; seg < 5; ++seg) {
        if (at + 4 > s.size() || Be16(s, at) != kOrder[seg]) return std::nullopt;
        const std::size_t length = Be16(s, at + 2);
        const std::size_t body = at + 4;
        const std::size_t end = at + 2 + length;
        if (end > s.size()) return std::nullopt;
        if (kOrder[seg] == 0xFFC4) {
            for (std::size_t p = body; p < end;) {
                const std::uint8_t tcth = s[p];
                const std::uint8_t *counts = &s[p + 1];
                std::size_t total = 0;
                for (int i = 0; i < 16; ++i)
                    total += counts[i];
                HuffCodes codes = BuildCodes(counts, &s[p + 17]);
                ((tcth >> 4) != 0 ? ac : dc)[tcth & 3] = codes;
                p += 17 + total;
            }
        } else if (kOrder[seg] == 0xFFC0) {
            height = Be16(s, body + 1);
            width = Be16(s, body + 3);
            const std::uint32_t n = s[body + 5];
            for (std::uint32_t c = 0; c < n; ++c) {
                const std::size_t q = body + 6 + 3 * c;
                comps.push_back({s[q], static_cast<std::uint32_t>(s[q + 1] >> 4),
                                 static_cast<std::uint32_t>(s[q + 1] & 15), 0, 0});
            }
        } else if (kOrder[seg] == 0xFFDA) {
            const std::uint32_t n = s[body];
            if (n != comps.size()) return std::nullopt;
            for (std::uint32_t c = 0; c < n; ++c) {
                const std::uint8_t sel = s[body + 2 + 2 * c];
                comps[c].dcTable = sel >> 4;
                comps[c].acTable = sel & 15U;
            }
        }
        at = end;
        out.segmentEnds[seg + 1] = static_cast<std::uint32_t>(end);
    }

    // The entropy-coded data runs up to EOI, the stream's last two bytes.
    if (Be16(s, s.size() - 2) != 0xFFD9 || at > s.size() - 2) return std::nullopt;
    out.dataEnd = static_cast<std::uint32_t>(s.size() - 2);
    const std::span<const std::uint8_t> data(s.data() + at, out.dataEnd - at);

    std::uint32_t hMax = 1;
    std::uint32_t vMax = 1;
    for (const Comp &c : comps) {
        hMax = std::max(hMax, c.h);
        vMax = std::max(vMax, c.v);
    }
    const std::uint32_t mcus =
        ((width + 8 * hMax - 1) / (8 * hMax)) * ((height + 8 * vMax - 1) / (8 * vMax));
    BitReader bits(data);
    for (std::uint32_t m = 0; m < mcus; ++m) {
        for (const Comp &c : comps) {
            for (std::uint32_t b = 0; b < c.h * c.v; ++b) {
                const auto category = bits.Symbol(dc[c.dcTable]);
                if (!category || !bits.Skip(*category)) return std::nullopt;
                for (std::uint32_t k = 1; k < 64;) {
                    const auto rs = bits.Symbol(ac[c.acTable]);
                    if (!rs) return std::nullopt;
                    if (*rs == 0x00) break;  // end of block
                    k += (*rs >> 4) + 1;
                    if (!bits.Skip(*rs & 15U)) return std::nullopt;
                }
            }
        }
    }

    // The blocks leave consumed % 8 bits pending; when there are some, the
    // flush completes that byte (and stuffs a 0x00 after it if it is 0xFF).
    const std::uint64_t whole = bits.consumed() / 8;
    const bool flushed = bits.consumed() % 8 != 0;
    if (bits.unstuffedBytes() != whole + (flushed ? 1 : 0)) return std::nullopt;
    std::uint32_t blocksEnd = static_cast<std::uint32_t>(at);
    for (std::uint64_t i = 0; i < whole; ++i) {
        blocksEnd += s[blocksEnd] == 0xFF ? 2 : 1;
    }
    out.blocksEnd = blocksEnd;
    return out;
}

// The word a buffer of capacity bytes must give for this stream.
std::uint16_t ExpectedWord(const Layout &layout, std::uint32_t capacity) {
    constexpr std::uint16_t kHeaderWords[6] = {0x2005, 0x2095, 0x2045, 0x2055, 0x2075, 0x2085};
    for (int i = 0; i < 6; ++i) {
        if (capacity < layout.segmentEnds[i]) return kHeaderWords[i];
    }
    if (capacity < layout.blocksEnd) return 0x2080;  // a block's bytes did not fit
    if (capacity < layout.dataEnd) return 0x2085;    // the final flush did not fit
    if (capacity < layout.length) return 0x2005;     // EOI did not fit
    return 0;
}

// ------------------------------------------------------------------- sweep

struct SweepCase {
    const char *name;
    std::uint16_t bitsPerPixel;
    std::uint8_t colorOrder;
    std::uint8_t subsampling;
};

constexpr SweepCase kCases[] = {
    {"grey", 8, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H1V1},
    {"5-5-5 4:2:0", 16, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H2V2},
    {"5-5-5 4:2:2", 16, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V1},
    {"5-5-5 4:4:4", 16, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H1V1},
    {"24-bit 4:2:0", 24, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V2},
    {"24-bit 4:2:2", 24, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H2V1},
    {"24-bit 4:4:4", 24, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H1V1},
    {"32-bit 4:2:0", 32, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H2V2},
    {"32-bit 4:2:2", 32, JPEG_COLOR_RGB, JPEG_SUBSAMPLE_H2V1},
    {"32-bit 4:4:4", 32, JPEG_COLOR_BGR, JPEG_SUBSAMPLE_H1V1},
};

struct Outcome {
    std::uint16_t rc;
    std::uint32_t dstSize;
};

Outcome Encode(JpegCpuLevel level, JpegEncodeParam p, std::uint8_t *dst, std::uint32_t capacity) {
    p.dstData = dst;
    p.dstSize = capacity;
    const std::uint16_t rc = Jpeg_EncodeAtLevel(&p, JPEG_MODE_ENCODE, level);
    return {rc, p.dstSize};
}

// Two pictures per layout: noise at high quality, whose scan is most of the
// stream and full of stuffed bytes, and a smooth picture at low quality,
// whose blocks are short, so the flush falls at other bit positions.
TEST(CapacitySweepTest, EveryShortCapacityGivesItsStepWordAndNoLength) {
    for (const SweepCase &c : kCases) {
        for (const bool noisy : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (noisy ? " noisy" : " smooth"));
            // 19 x 13 leaves partial MCUs at the right and bottom edges.
            const rjtest::SourceImage src =
                rjtest::MakeSource(19, 13, c.bitsPerPixel, c.colorOrder,
                                   noisy ? rjtest::NoisyPicture(c.bitsPerPixel + c.subsampling)
                                         : rjtest::SmoothPicture(19, 13));
            JpegEncodeParam p{};
            p.srcData = src.bytes.data();
            p.srcSize = static_cast<std::uint32_t>(src.bytes.size());
            p.width = src.width;
            p.height = src.height;
            p.bitsPerPixel = src.bitsPerPixel;
            p.colorOrder = src.colorOrder;
            p.quality = noisy ? 95 : 20;
            p.subsampling = c.subsampling;

            JpegEncodeParam measure = p;
            ASSERT_EQ(Jpeg_EncodeAtLevel(&measure, JPEG_MODE_MEASURE, JPEG_CPU_PLAIN), 0);
            const std::uint32_t n = measure.dstSize;
            const rjtest::PageGuardedBuffer full(n);
            const Outcome done = Encode(JPEG_CPU_PLAIN, p, full.data(), n);
            ASSERT_EQ(Hex(done.rc), Hex(0));
            ASSERT_EQ(done.dstSize, n);
            const Bytes stream(full.bytes().begin(), full.bytes().end());
            const std::optional<Layout> layout = Analyse(stream);
            ASSERT_TRUE(layout.has_value()) << "the stream does not parse";
            ASSERT_LT(layout->segmentEnds[5], layout->blocksEnd) << "a scan without data";

            // Every kernel level the CPU can run gives the same stream and so
            // the same boundaries.
            for (int l = JPEG_CPU_PLAIN; l <= Jpeg_DetectCpuLevel(); ++l) {
                const auto level = static_cast<JpegCpuLevel>(l);
                SCOPED_TRACE("CPU level " + std::to_string(l));
                for (std::uint32_t capacity = 0; capacity <= n; ++capacity) {
                    // Every byte past the capacity is on an inaccessible page.
                    rjtest::PageGuardedBuffer out(capacity);
                    out.Fill(kFill);
                    const Outcome call = Encode(level, p, out.data(), capacity);
                    const std::uint16_t expected = ExpectedWord(*layout, capacity);
                    ASSERT_EQ(Hex(call.rc), Hex(expected))
                        << "capacity " << capacity << " of " << n;
                    ASSERT_EQ(call.dstSize, expected == 0 ? n : 0U) << "capacity " << capacity;
                    ASSERT_TRUE(out.HoldsPrefixOf(stream, kFill)) << "capacity " << capacity;
                }
            }
        }
    }
}

}  // namespace
