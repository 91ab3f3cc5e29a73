// The run's memory pool and each job's budget of it.

#include "memory_budget.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>

#include "image.h"

namespace rjtool {

std::string DescribeBytes(std::uint64_t bytes) {
    static constexpr const char *kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = static_cast<double>(bytes) / 1024;
    unsigned unit = 0;
    while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    (void)std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
    return text;
}

void ReturnLargeBuffersToTheSystem() {
    (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

// -- MemoryPool

std::uint64_t MemoryPool::peak() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

std::list<MemoryPool::Member>::iterator MemoryPool::Join(std::size_t order) {
    const std::lock_guard<std::mutex> lock(mutex_);
    members_.push_back(Member{order});
    return std::prev(members_.end());
}

void MemoryPool::Leave(std::list<Member>::iterator member) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        used_ -= member->held;
        members_.erase(member);
    }
    changed_.notify_all();
}

// No job that holds memory is running: none will give any back unless one
// of the waiters does.
bool MemoryPool::Deadlocked() const {
    return std::none_of(members_.begin(), members_.end(),
                        [](const Member &m) { return m.held != 0 && !m.waiting && !m.givenWay; });
}

// Only the waiters in Take choose who gives way: a job that gave way
// already holds as little as it can.
bool MemoryPool::YoungestWaiter(std::size_t order) const {
    return std::none_of(members_.begin(), members_.end(), [&](const Member &m) {
        return m.waiting && m.mayGiveWay && m.order > order;
    });
}

MemoryPool::Grant MemoryPool::Take(std::list<Member>::iterator member, std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (bytes > limit_ - member->held) return Grant::kNeverFits;
    Grant grant = Grant::kGranted;
    for (;;) {
        if (bytes <= limit_ - used_) break;
        if (!member->waiting) {
            member->waiting = true;
            changed_.notify_all();  // the others look again for a deadlock
        }
        if (Deadlocked()) {
            // The youngest that may give way does; when none of the waiters
            // may (work that cannot be redone), this one is refused.
            const bool noneMay =
                std::none_of(members_.begin(), members_.end(),
                             [](const Member &m) { return m.waiting && m.mayGiveWay; });
            if ((member->mayGiveWay && YoungestWaiter(member->order)) || noneMay) {
                grant = Grant::kRefusedForOthers;
                break;
            }
        }
        changed_.wait(lock);
    }
    if (member->waiting) {
        member->waiting = false;
        changed_.notify_all();
    }
    if (grant == Grant::kGranted) {
        used_ += bytes;
        member->held += bytes;
        peak_ = std::max(peak_, used_);
    }
    return grant;
}

void MemoryPool::Give(std::list<Member>::iterator member, std::uint64_t bytes) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        bytes = std::min(bytes, member->held);
        member->held -= bytes;
        used_ -= bytes;
    }
    changed_.notify_all();
}

void MemoryPool::WaitForRoom(std::list<Member>::iterator member, std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    member->givenWay = true;
    changed_.notify_all();
    // Until the memory is there, or no one is left who could free any: no
    // job that holds memory runs, and no waiter in Take is left to give way.
    changed_.wait(lock, [&] {
        return bytes <= limit_ - std::min(limit_, used_) ||
               (Deadlocked() && std::none_of(members_.begin(), members_.end(),
                                             [](const Member &m) { return m.waiting; }));
    });
    member->givenWay = false;
    changed_.notify_all();
}

// -- MemoryBudget

MemoryBudget::MemoryBudget(std::uint64_t limit)
    : own_(limit), pool_(&own_), member_(own_.Join(0)) {}

MemoryBudget::MemoryBudget(MemoryPool &pool, std::size_t order)
    : pool_(&pool), member_(pool.Join(order)) {}

MemoryBudget::~MemoryBudget() {
    pool_->Leave(member_);
}

bool MemoryBudget::TryReserve(std::uint64_t bytes) {
    const MemoryPool::Grant grant = pool_->Take(member_, bytes);
    if (grant == MemoryPool::Grant::kRefusedForOthers) {
        refusedForOthers_ = true;
        refusedAt_ = used_ + bytes;
    }
    if (grant != MemoryPool::Grant::kGranted) return false;
    used_ += bytes;
    peak_ = std::max(peak_, used_);
    return true;
}

void MemoryBudget::Reserve(std::uint64_t bytes, std::string_view purpose) {
    if (!TryReserve(bytes)) Refuse(bytes, purpose);
}

void MemoryBudget::Refuse(std::uint64_t bytes, std::string_view purpose) const {
    std::string text(purpose);
    text += " needs " + DescribeBytes(bytes);
    if (used_ != 0) text += " on top of " + DescribeBytes(used_) + " already held";
    text += refusedForOthers_ ? ", and other images hold the rest of the memory budget of "
                              : ", more than the memory budget of ";
    text += DescribeBytes(limit()) + " (--max-memory raises it)";
    throw InputError(text);
}

void MemoryBudget::Release(std::uint64_t bytes) {
    bytes = std::min(bytes, used_);
    used_ -= bytes;
    pool_->Give(member_, bytes);
}

void MemoryBudget::SetMayGiveWay(bool may) {
    {
        const std::lock_guard<std::mutex> lock(pool_->mutex_);
        member_->mayGiveWay = may;
    }
    pool_->changed_.notify_all();
}

bool MemoryBudget::MayGiveWay() const {
    const std::lock_guard<std::mutex> lock(pool_->mutex_);
    return member_->mayGiveWay;
}

void MemoryBudget::WaitForRoom() {
    pool_->WaitForRoom(member_, refusedAt_ > used_ ? refusedAt_ - used_ : 0);
    refusedForOthers_ = false;
    refusedAt_ = 0;
}

}  // namespace rjtool
