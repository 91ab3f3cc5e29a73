// Buffers for the tests that prove the encoder stays inside srcSize and
// dstSize.
//
// PageGuardedBuffer ends where accessible memory ends: the byte after its
// last one is the first byte of a PROT_NONE page, so reading or writing one
// byte too far kills the process at once, in any build and without a
// sanitizer. A buffer of size 0 points at the inaccessible page itself.
//
// SentinelBuffer is a capacity followed by slack bytes of a known value, for
// the tests that must also see that nothing past the capacity changed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace rjtest {

class PageGuardedBuffer {
  public:
    explicit PageGuardedBuffer(std::size_t size) : size_(size) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t body = (size + page - 1) / page * page;
        mapped_ = body + page;
        void *base =
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) std::abort();
        base_ = static_cast<std::uint8_t *>(base);
        if (mprotect(base_ + body, page, PROT_NONE) != 0) std::abort();
        data_ = base_ + body - size;
    }

    // size bytes copied from bytes, ending at the guard page.
    explicit PageGuardedBuffer(std::span<const std::uint8_t> bytes)
        : PageGuardedBuffer(bytes.size()) {
        if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    }

    ~PageGuardedBuffer() { munmap(base_, mapped_); }
    PageGuardedBuffer(const PageGuardedBuffer &) = delete;
    PageGuardedBuffer &operator=(const PageGuardedBuffer &) = delete;

    std::uint8_t *data() const { return data_; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(size_); }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  private:
    std::size_t size_;
    std::size_t mapped_ = 0;
    std::uint8_t *base_ = nullptr;
    std::uint8_t *data_ = nullptr;
};

class SentinelBuffer {
  public:
    static constexpr std::uint8_t kFill = 0xA5;
    static constexpr std::size_t kSlack = 64;

    explicit SentinelBuffer(std::size_t capacity)
        : capacity_(capacity), bytes_(capacity + kSlack, kFill) {}

    std::uint8_t *data() { return bytes_.data(); }
    std::uint32_t capacity() const { return static_cast<std::uint32_t>(capacity_); }
    std::span<const std::uint8_t> written(std::size_t n) const { return {bytes_.data(), n}; }

    // True when no byte after the capacity differs from the fill.
    bool SlackIntact() const {
        return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(capacity_), bytes_.end(),
                           [](std::uint8_t b) { return b == kFill; });
    }

    // True when every byte inside the capacity either still holds the fill
    // or equals the byte of expected at the same place: a failed call may
    // stop anywhere, but what it wrote must be the start of the real stream.
    bool HoldsPrefixOf(std::span<const std::uint8_t> expected) const {
        for (std::size_t i = 0; i < capacity_; ++i) {
            const bool untouched = bytes_[i] == kFill;
            const bool matches = i < expected.size() && bytes_[i] == expected[i];
            if (!untouched && !matches) return false;
        }
        return true;
    }

  private:
    std::size_t capacity_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace rjtest
