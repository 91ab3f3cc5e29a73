// The memory that the command may hold for one image: its file's bytes, the
// raster handed to the library, a decoder's working buffers and the JPEG
// output. Every large allocation is reserved here first, so that a file
// that claims a huge picture is refused before anything is allocated for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rjtool {

// The default limit of --max-memory.
inline constexpr std::uint64_t kDefaultMaxMemory = std::uint64_t{2} << 30;

// "1.5 GiB", "300 KiB", "12 bytes": sizes for messages.
std::string DescribeBytes(std::uint64_t bytes);

class MemoryBudget {
  public:
    explicit MemoryBudget(std::uint64_t limit = kDefaultMaxMemory) : limit_(limit) {}

    // Counts bytes against the limit, or throws InputError naming purpose
    // (say "the 65535 x 65535 raster"), what it needs, the budget and the
    // --max-memory option that raises it. Nothing is counted on failure.
    void Reserve(std::uint64_t bytes, std::string_view purpose);
    // Throws the message Reserve gives when bytes do not fit, for a caller
    // whose allocator found that out (libpng's, say).
    [[noreturn]] void Refuse(std::uint64_t bytes, std::string_view purpose) const;
    // The same check without throwing: false when bytes do not fit.
    [[nodiscard]] bool TryReserve(std::uint64_t bytes);
    // Gives back bytes reserved before (a working buffer that was freed).
    void Release(std::uint64_t bytes);

    [[nodiscard]] std::uint64_t limit() const { return limit_; }
    [[nodiscard]] std::uint64_t used() const { return used_; }
    // The most that was reserved at once.
    [[nodiscard]] std::uint64_t peak() const { return peak_; }

  private:
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
    std::uint64_t peak_ = 0;
};

// A reservation given back when it goes out of scope: for buffers that live
// only while one decoder runs.
class ScopedReservation {
  public:
    ScopedReservation(MemoryBudget &budget, std::uint64_t bytes, std::string_view purpose)
        : budget_(budget), bytes_(bytes) {
        budget_.Reserve(bytes, purpose);
    }
    ~ScopedReservation() { budget_.Release(bytes_); }
    ScopedReservation(const ScopedReservation &) = delete;
    ScopedReservation &operator=(const ScopedReservation &) = delete;
    ScopedReservation(ScopedReservation &&) = delete;
    ScopedReservation &operator=(ScopedReservation &&) = delete;

  private:
    MemoryBudget &budget_;
    std::uint64_t bytes_;
};

}  // namespace rjtool
