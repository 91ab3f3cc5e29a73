// Helpers shared by the stream tests: a write step that can be applied to
// either kind of stream, a pseudo-random generator of write sequences, and a
// buffer with guard bytes behind its capacity.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "core/status.h"
#include "stream/stream.h"

namespace stream_test {

enum class Op { kBit, kBits, kByte, kWord, kDword, kFlush, kOrder };

struct Step {
    Op op;
    std::uint32_t count;  // kBits only
    std::uint32_t value;
};

// Applies one step through the stream's slots; kOrder has no result and
// counts as a success.
inline std::uint32_t Apply(JpegStream &s, const Step &step) {
    switch (step.op) {
        case Op::kBit:
            return s.WriteBit(&s, static_cast<std::uint8_t>(step.value));
        case Op::kBits:
            return s.WriteBits(&s, static_cast<std::uint8_t>(step.count),
                               static_cast<std::uint16_t>(step.value));
        case Op::kByte:
            return s.WriteByte(&s, static_cast<std::uint8_t>(step.value));
        case Op::kWord:
            return s.WriteWord(&s, static_cast<std::uint16_t>(step.value));
        case Op::kDword:
            return s.WriteDword(&s, step.value);
        case Op::kFlush:
            return s.FlushBits(&s);
        case Op::kOrder:
            s.SetWriteOrder(&s, step.value);
            return 1;
    }
    return 0;
}

// Result of every step, and the status word after it, starting from the base.
struct Trace {
    std::vector<std::uint32_t> results;
    std::vector<std::uint16_t> status;
    std::vector<std::uint32_t> positions;
};

inline Trace RunSteps(JpegStream &s, const std::vector<Step> &steps) {
    Trace trace;
    JpegStatusWord = JPEG_ERR_BASE;
    for (const Step &step : steps) {
        trace.results.push_back(Apply(s, step));
        trace.status.push_back(JpegStatusWord);
        trace.positions.push_back(s.position);
    }
    return trace;
}

// A write sequence rich in 0xFF bytes made of bits, partial bytes before
// whole-byte writes, flushes of every fill and order changes.
inline std::vector<Step> RandomSteps(std::uint32_t seed, std::size_t length) {
    std::mt19937 rng(seed);
    auto pick = [&rng](std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1U)(rng);
    };
    std::vector<Step> steps;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t value = pick(2) == 0U ? 0xFFFFFFFFU : static_cast<std::uint32_t>(rng());
        switch (pick(10)) {
            case 0:
            case 1:
            case 2:
                steps.push_back({Op::kBit, 0, pick(3) == 0U ? 0U : 1U});
                break;
            case 3:
            case 4:
            case 5:
                steps.push_back({Op::kBits, 1U + pick(16), value});
                break;
            case 6:
                steps.push_back({Op::kByte, 0, value});
                break;
            case 7:
                steps.push_back({pick(2) == 0U ? Op::kWord : Op::kDword, 0, value});
                break;
            case 8:
                steps.push_back({Op::kFlush, 0, 0});
                break;
            default:
                steps.push_back({Op::kOrder, 0, pick(3)});
                break;
        }
    }
    return steps;
}

// Capacity bytes for a memory stream, followed by guard bytes that no
// operation may touch.
class GuardedBuffer {
  public:
    static constexpr std::uint32_t kGuard = 16;
    static constexpr std::uint8_t kFill = 0xA5;

    explicit GuardedBuffer(std::uint32_t capacity)
        : capacity_(capacity), bytes_(capacity + kGuard, kFill) {}

    std::uint8_t *data() { return bytes_.data(); }
    std::uint32_t capacity() const { return capacity_; }

    std::vector<std::uint8_t> Prefix(std::uint32_t n) const {
        return {bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n)};
    }
    bool GuardIntact() const {
        return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(capacity_), bytes_.end(),
                           [](std::uint8_t b) { return b == kFill; });
    }

  private:
    std::uint32_t capacity_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace stream_test
