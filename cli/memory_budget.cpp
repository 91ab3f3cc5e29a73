// The per-image memory budget.

#include "memory_budget.h"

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

bool MemoryBudget::TryReserve(std::uint64_t bytes) {
    if (bytes > limit_ - used_) return false;
    used_ += bytes;
    if (used_ > peak_) peak_ = used_;
    return true;
}

void MemoryBudget::Reserve(std::uint64_t bytes, std::string_view purpose) {
    if (!TryReserve(bytes)) Refuse(bytes, purpose);
}

void MemoryBudget::Refuse(std::uint64_t bytes, std::string_view purpose) const {
    std::string text(purpose);
    text += " needs " + DescribeBytes(bytes);
    if (used_ != 0) text += " on top of " + DescribeBytes(used_) + " already held";
    text += ", more than the memory budget of " + DescribeBytes(limit_) +
            " for one image (--max-memory raises it)";
    throw InputError(text);
}

void MemoryBudget::Release(std::uint64_t bytes) {
    used_ -= bytes < used_ ? bytes : used_;
}

}  // namespace rjtool
