#include "framework/critical_section.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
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

// The state letter of thread `tid` of this process ('\0' once it has ended).
char thread_state(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t name_end = text.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= text.size() ? '\0'
                                                                          : text[name_end + 2];
}

TEST(CriticalSectionTest, WaitingEnterGetsTheSectionWhenItIsLeft)
{
    // The events in the order they happen, each noted under a lock of its own. The holder leaves
    // only once the waiter sleeps in the kernel for the section (or has stopped, should it have
    // got in while the section was held); the waiter must then get in after the holder left.
    CriticalSection section;
    CriticalSectionLock holder(section);
    ASSERT_TRUE(holder);
    std::mutex events_lock;
    std::vector<std::string> events;
    const auto note = [&](const char* event) {
        std::lock_guard<std::mutex> lock(events_lock);
        events.push_back(event);
    };
    std::atomic<pid_t> waiter_tid{0};
    bool entered = false;
    std::thread waiter([&] {
        waiter_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        note("waiter enters");
        CriticalSectionLock lock(section, 60000);
        entered = lock.entered();
        note("waiter is in");
    });
    // A minute is far beyond any wait here; it only keeps a broken section from hanging the test.
    const auto give_up = Clock::now() + std::chrono::minutes(1);
    const auto waiter_noted = [&] {
        std::lock_guard<std::mutex> lock(events_lock);
        return !events.empty();
    };
    while (!waiter_noted() && Clock::now() < give_up)
        std::this_thread::yield();
    for (char state = thread_state(waiter_tid); state == 'R' && Clock::now() < give_up;
         state = thread_state(waiter_tid))
        std::this_thread::yield();
    note("holder leaves");
    holder.leave();
    waiter.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(events,
              (std::vector<std::string>{"waiter enters", "holder leaves", "waiter is in"}));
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
