#include "framework/critical_section.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "framework/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(CriticalSectionTest, GuardsAPlainCounterAcrossThreads)
{
    CriticalSection section;
    long counter = 0;  // plain on purpose: only the section keeps the additions whole
    constexpr int threads = 4;
    constexpr int steps = 20000;
    std::atomic<int> failed_enters{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < steps; ++i) {
                CriticalSectionLock lock(section);
                if (!lock) {
                    failed_enters.fetch_add(1);
                    continue;
                }
                ++counter;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(failed_enters.load(), 0);
    EXPECT_EQ(counter, long{threads} * steps);
}

TEST(CriticalSectionTest, TimedOutEnterHoldsNothing)
{
    CriticalSection section;
    ASSERT_TRUE(section.enter());

    bool entered = true;
    Clock::duration waited{};
    std::thread other([&] {
        const auto start = Clock::now();
        CriticalSectionLock lock(section, 50);
        waited = Clock::now() - start;
        entered = lock.entered();
    });
    other.join();
    EXPECT_FALSE(entered);
    EXPECT_GE(waited, std::chrono::milliseconds(50));

    section.leave();
    // After the holder leaves, the section is free again; the failed attempt took nothing.
    std::thread later([&] { entered = CriticalSectionLock(section, 50).entered(); });
    later.join();
    EXPECT_TRUE(entered);
}

TEST(CriticalSectionTest, WaitingEnterGetsTheSectionWhenItIsLeft)
{
    CriticalSection section;
    CriticalSectionLock holder(section);
    ASSERT_TRUE(holder);
    std::atomic<bool> entered{false};
    std::thread waiter([&] { entered = CriticalSectionLock(section, 5000).entered(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    holder.leave();
    waiter.join();
    EXPECT_TRUE(entered.load());
    EXPECT_FALSE(holder.entered());
}

TEST(CriticalSectionTest, LockOwnershipMoves)
{
    CriticalSection section;
    CriticalSectionLock first(section);
    ASSERT_TRUE(first);
    CriticalSectionLock second(std::move(first));
    EXPECT_FALSE(first.entered());
    EXPECT_TRUE(second.entered());

    CriticalSection other_section;
    CriticalSectionLock third(other_section);
    third = std::move(second);  // leaves other_section, takes over section
    EXPECT_TRUE(third.entered());
    EXPECT_TRUE(CriticalSectionLock(other_section, 0).entered());
    EXPECT_FALSE(CriticalSectionLock(section, 0).entered());
    third.leave();
    EXPECT_TRUE(CriticalSectionLock(section, 0).entered());
}

TEST(CriticalSectionTest, ProcessorCountIsWhatTheProcessMayUse)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    EXPECT_EQ(available_processor_count(), CPU_COUNT(&set));
    EXPECT_GE(available_processor_count(), 1);
}

}  // namespace
