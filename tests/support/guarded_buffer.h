// A buffer for the tests that prove the encoder stays inside srcSize and
// dstSize.
//
// PageGuardedBuffer ends where accessible memory ends: the byte after its
// last one is the first byte of a PROT_NONE page, so reading or writing one
// byte too far kills the process at once, in any build and without a
// sanitizer; nothing past the buffer can change without that. A buffer of
// size 0 points at the inaccessible page itself.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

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

    void Fill(std::uint8_t value) { std::memset(data_, value, size_); }

    // True when every byte either still holds fill or equals the byte of
    // expected at the same place: a failed call may stop anywhere, but what
    // it wrote must be the start of the real stream.
    bool HoldsPrefixOf(std::span<const std::uint8_t> expected, std::uint8_t fill) const {
        for (std::size_t i = 0; i < size_; ++i) {
            const bool untouched = data_[i] == fill;
            const bool matches = i < expected.size() && data_[i] == expected[i];
            if (!untouched && !matches) return false;
        }
        return true;
    }

  private:
    std::size_t size_;
    std::size_t mapped_ = 0;
    std::uint8_t *base_ = nullptr;
    std::uint8_t *data_ = nullptr;
};

}  // namespace rjtest
