// The run's memory pool under jobs on several threads: a request that fits
// the run's limit waits while others hold the memory, one that could never
// fit is refused at once, and when every holder waits the youngest gives
// way, whatever the threads' timing.

#include "memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "image.h"

namespace rjtool {
namespace {

TEST(MemoryPool, ARequestThatFitsAloneWaitsForAnotherJobsMemory) {
    MemoryPool pool(100);
    MemoryBudget first(pool, 0);
    MemoryBudget second(pool, 1);
    first.Reserve(70, "first");
    std::atomic<bool> granted{false};
    std::thread waiter([&] {
        second.Reserve(60, "second");
        granted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(granted);
    first.Release(70);
    waiter.join();
    EXPECT_TRUE(granted);
    EXPECT_FALSE(second.RefusedForOthers());
    EXPECT_EQ(pool.peak(), 70u);
}

TEST(MemoryPool, ARequestBeyondTheLimitIsRefusedAtOnce) {
    MemoryPool pool(100);
    MemoryBudget first(pool, 0);
    MemoryBudget second(pool, 1);
    first.Reserve(50, "first");
    second.Reserve(30, "second");
    // 30 held and 80 more can never fit, whoever gives back what.
    try {
        second.Reserve(80, "the raster");
        FAIL() << "reserved past the limit";
    } catch (const InputError &error) {
        EXPECT_NE(std::string(error.what()).find("more than the memory budget"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(second.RefusedForOthers());
    EXPECT_EQ(second.used(), 30u);
}

TEST(MemoryPool, WhenEveryHolderWaitsTheYoungestGivesWay) {
    for (int round = 0; round < 20; ++round) {
        MemoryPool pool(100);
        MemoryBudget oldest(pool, 0);
        MemoryBudget youngest(pool, 1);
        oldest.Reserve(60, "oldest");
        youngest.Reserve(30, "youngest");
        std::atomic<bool> youngestRefused{false};
        // The two requests in either order: each fits alone, not together.
        std::thread other([&] {
            if (round % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!youngest.TryReserve(30)) {
                youngestRefused = youngest.RefusedForOthers();
                youngest.Release(youngest.used());
            }
        });
        if (round % 2 != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(oldest.TryReserve(30)) << round;
        other.join();
        EXPECT_TRUE(youngestRefused) << round;
        EXPECT_FALSE(oldest.RefusedForOthers());
        EXPECT_EQ(oldest.used(), 90u);
    }
}

// A job that may not give way (reading standard input, which cannot be
// read again) waits; the other job gives way although it is older.
TEST(MemoryPool, AJobThatMayNotGiveWayWaitsAndTheOtherGivesWay) {
    MemoryPool pool(100);
    MemoryBudget oldest(pool, 0);
    MemoryBudget reading(pool, 1);
    oldest.Reserve(60, "oldest");
    reading.Reserve(30, "reading");
    reading.SetMayGiveWay(false);
    std::atomic<bool> readingGranted{false};
    std::thread other([&] { readingGranted = reading.TryReserve(30); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(oldest.TryReserve(30));
    EXPECT_TRUE(oldest.RefusedForOthers());
    oldest.Release(oldest.used());
    other.join();
    EXPECT_TRUE(readingGranted);
    EXPECT_EQ(reading.used(), 60u);
}

}  // namespace
}  // namespace rjtool
