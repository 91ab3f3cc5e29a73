// An InputSource read in order through a small buffer: the text headers of
// PBM/PGM/PPM and PAM byte by byte, PNG's chunks as libpng asks for them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image.h"

namespace rjtool {

class ByteStream {
  public:
    explicit ByteStream(const InputSource &source, std::uint64_t start = 0)
        : source_(source), position_(start) {
        const std::span<const std::uint8_t> memory = source.memory();
        if (memory.empty()) buffer_.resize(kBuffer);
    }

    // The next byte without taking it, or -1 at the end of the file.
    int Peek() {
        if (at_ == end_ && !Fill()) return -1;
        return Data()[at_];
    }
    // The next byte, or -1 at the end.
    int Get() {
        const int c = Peek();
        if (c >= 0) Skip(1);
        return c;
    }
    // Copies up to count bytes; returns how many there were.
    std::size_t Read(std::uint8_t *out, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            if (at_ == end_) {
                // Large reads go straight from the file into out.
                if (count - done >= buffer_.size() && source_.memory().empty()) {
                    const std::size_t n = source_.ReadAt(position_, out + done, count - done);
                    position_ += n;
                    return done + n;
                }
                if (!Fill()) return done;
            }
            const std::size_t n = std::min(count - done, end_ - at_);
            std::memcpy(out + done, Data() + at_, n);
            Skip(n);
            done += n;
        }
        return done;
    }
    // Moves to offset of the file (a PNG chunk walk jumps over the data).
    void Seek(std::uint64_t offset) {
        const std::uint64_t bufferStart = position_ - at_;
        if (offset >= bufferStart && offset <= bufferStart + end_) {
            at_ = static_cast<std::size_t>(offset - bufferStart);
            position_ = offset;
            return;
        }
        position_ = offset;
        at_ = end_ = 0;
    }
    [[nodiscard]] std::uint64_t position() const { return position_; }

  private:
    static constexpr std::size_t kBuffer = std::size_t{64} << 10;

    [[nodiscard]] const std::uint8_t *Data() const {
        const std::span<const std::uint8_t> memory = source_.memory();
        return memory.empty() ? buffer_.data() : memory.data() + (position_ - at_);
    }
    void Skip(std::size_t n) {
        at_ += n;
        position_ += n;
    }
    bool Fill() {
        const std::span<const std::uint8_t> memory = source_.memory();
        at_ = 0;
        if (!memory.empty()) {
            end_ = position_ < memory.size() ? memory.size() - position_ : 0;
            // In memory the whole rest of the file is one "buffer".
            return end_ != 0;
        }
        end_ = source_.ReadAt(position_, buffer_.data(), buffer_.size());
        return end_ != 0;
    }

    const InputSource &source_;
    std::uint64_t position_;
    std::vector<std::uint8_t> buffer_;
    std::size_t at_ = 0;   // in the buffer
    std::size_t end_ = 0;  // bytes in the buffer
};

}  // namespace rjtool
