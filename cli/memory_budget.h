// The memory that the command may hold: the input files' bytes, the rasters
// handed to the library, the decoders' working buffers and the JPEG
// outputs. Every large allocation is reserved here first, so that a file
// that claims a huge picture is refused before anything is allocated for it.
//
// --max-memory bounds the whole run, not one image: every job's
// MemoryBudget draws from the run's one MemoryPool. A job whose request
// would fit if it ran alone waits while other jobs hold the memory; only a
// request that could not fit even then is refused. When every job that
// holds memory is waiting for more (none could give any back), the
// youngest waiter, by its order in the run, is refused instead, with
// RefusedForOthers() set: its caller gives back all it holds (the bytes of
// standard input, which cannot be read again, excepted), waits in
// WaitForRoom and tries that image again (see Jobs), so an image that fits
// alone is never refused for lack of memory that others held.
//
// For decoders the interface is the MemoryBudget below and nothing else:
// Reserve before allocating, Release after freeing, TryReserve where a
// refusal is not an error (an allocator callback), Refuse to throw the
// budget's message, limit() and used() for what one more allocation may
// take at most (limit() - used()). Reserve and TryReserve may block for a
// while; they never throw anything but InputError.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>

namespace rjtool {

// The default limit of --max-memory.
inline constexpr std::uint64_t kDefaultMaxMemory = std::uint64_t{2} << 30;

// Call once at start-up: buffers of a mebibyte or more are mapped for
// themselves and unmapped when freed, so that memory given back to the
// budget goes back to the system. (Otherwise glibc raises its mapping
// threshold after the first large free, and each thread's arena keeps the
// freed pages of its last image.)
void ReturnLargeBuffersToTheSystem();

// "1.5 GiB", "300 KiB", "12 bytes": sizes for messages.
std::string DescribeBytes(std::uint64_t bytes);

// The memory of one run, shared by its jobs' budgets. Thread-safe.
class MemoryPool {
  public:
    explicit MemoryPool(std::uint64_t limit) : limit_(limit) {}
    MemoryPool(const MemoryPool &) = delete;
    MemoryPool &operator=(const MemoryPool &) = delete;
    MemoryPool(MemoryPool &&) = delete;
    MemoryPool &operator=(MemoryPool &&) = delete;
    ~MemoryPool() = default;

    [[nodiscard]] std::uint64_t limit() const { return limit_; }
    // The most that was reserved at once over the run.
    [[nodiscard]] std::uint64_t peak() const;

  private:
    friend class MemoryBudget;
    struct Member {
        std::size_t order;
        std::uint64_t held = 0;
        bool waiting = false;   // in Take, for memory another job holds
        bool givenWay = false;  // in WaitForRoom, after it was refused for others
        bool mayGiveWay = true;
    };
    enum class Grant { kGranted, kNeverFits, kRefusedForOthers };
    std::list<Member>::iterator Join(std::size_t order);
    void Leave(std::list<Member>::iterator member);
    Grant Take(std::list<Member>::iterator member, std::uint64_t bytes);
    void Give(std::list<Member>::iterator member, std::uint64_t bytes);
    // Waits until bytes more would fit now, or until every holder waits.
    void WaitForRoom(std::list<Member>::iterator member, std::uint64_t bytes);
    [[nodiscard]] bool Deadlocked() const;
    [[nodiscard]] bool YoungestWaiter(std::size_t order) const;

    const std::uint64_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Member> members_;
    std::uint64_t used_ = 0;
    std::uint64_t peak_ = 0;
};

// What one job holds of the pool (or, made from a bare limit, of a pool of
// its own, for a decoder used alone). Used by one thread at a time.
class MemoryBudget {
  public:
    explicit MemoryBudget(std::uint64_t limit = kDefaultMaxMemory);
    // order: the job's place in the run; the youngest waiter gives way.
    MemoryBudget(MemoryPool &pool, std::size_t order);
    // Gives back whatever is still reserved.
    ~MemoryBudget();
    MemoryBudget(const MemoryBudget &) = delete;
    MemoryBudget &operator=(const MemoryBudget &) = delete;
    MemoryBudget(MemoryBudget &&) = delete;
    MemoryBudget &operator=(MemoryBudget &&) = delete;

    // Counts bytes against the limit, waiting while other jobs hold what
    // is missing, or throws InputError naming purpose (say "the 65535 x
    // 65535 raster"), what it needs, the budget and the --max-memory option
    // that raises it. Nothing is counted on failure.
    void Reserve(std::uint64_t bytes, std::string_view purpose);
    // Throws the message Reserve gives when bytes do not fit, for a caller
    // whose allocator found that out (libpng's, say).
    [[noreturn]] void Refuse(std::uint64_t bytes, std::string_view purpose) const;
    // The same as Reserve without throwing: false when bytes do not fit.
    [[nodiscard]] bool TryReserve(std::uint64_t bytes);
    // Gives back bytes reserved before (a working buffer that was freed).
    void Release(std::uint64_t bytes);

    // The run's limit (--max-memory) and what this job holds of it.
    [[nodiscard]] std::uint64_t limit() const { return pool_->limit(); }
    [[nodiscard]] std::uint64_t used() const { return used_; }
    // The most this job reserved at once.
    [[nodiscard]] std::uint64_t peak() const { return peak_; }
    // The last refusal came only because other jobs held the memory: the
    // job is to give back what it holds and try again (WaitForRoom first).
    [[nodiscard]] bool RefusedForOthers() const { return refusedForOthers_; }
    // For a job that gave way: waits until what it needed at its peak is
    // free, or until no one else could give any back, and clears
    // RefusedForOthers().
    void WaitForRoom();
    // While false, this job is never the one that gives way (it waits):
    // for work that cannot be redone, as reading standard input.
    void SetMayGiveWay(bool may);
    [[nodiscard]] bool MayGiveWay() const;

  private:
    MemoryPool own_{0};
    MemoryPool *pool_;
    std::list<MemoryPool::Member>::iterator member_;
    std::uint64_t used_ = 0;
    std::uint64_t peak_ = 0;
    std::uint64_t refusedAt_ = 0;  // used_ + the request when refused for others
    bool refusedForOthers_ = false;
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
