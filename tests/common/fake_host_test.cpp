/*
 * Checks the fake host's own behaviour, on which the pass tests rely: its allocation bookkeeping
 * and chosen failure, its release rules, its abort from a chosen progress call on, the worker
 * count and single run of each chunk in iterate, and a failing chunk's status reaching another
 * chunk through progress.
 */
#include "tests/common/fake_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(FakeHostTest, CountsBlocksAndFailsTheChosenAllocation)
{
    FakeHost host;
    void* first = host.allocate(64);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(first)[63], FakeHost::fresh_memory_byte);
    // One call has been made, so this arms the third call overall, which is `refused`.
    host.fail_allocation(2);
    void* second = host.allocate(32);
    void* refused = host.allocate(32);
    void* fourth = host.allocate(16);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(fourth, nullptr);
    EXPECT_EQ(host.allocation_calls(), 4);
    EXPECT_EQ(host.failed_allocations(), 1);
    EXPECT_EQ(host.outstanding_allocations(), 3);
    // The three blocks that were granted add up to 64 + 32 + 16 = 112 bytes.
    EXPECT_EQ(host.outstanding_bytes(), 112u);

    host.release(first);
    host.release(first);     // twice: the second changes nothing
    host.release(refused);   // null is ignored
    int stack_value = 0;
    host.release(&stack_value);
    // The repeated release of `first` and the stack address are counted, but the null from
    // `refused` is not, which gives 2.
    EXPECT_EQ(host.unknown_releases(), 2);
    host.release(second);
    host.release(fourth);
    EXPECT_EQ(host.outstanding_allocations(), 0);
    EXPECT_EQ(host.outstanding_bytes(), 0u);
    // The peak keeps the 112 reached before any release.
    EXPECT_EQ(host.peak_bytes(), 112u);

    EXPECT_EQ(host.allocate(unallocatable_bytes), nullptr);
    EXPECT_EQ(host.status_out_of_memory(), 1);
    host.set_out_of_memory_status(8);
    EXPECT_EQ(host.status_out_of_memory(), 8);
}

TEST(FakeHostTest, AbortsFromTheChosenProgressCallOn)
{
    FakeHost host;
    host.record_progress(true);
    // Calls 1 and 2 return ok, and calls 3 and 4 return status_abort.
    host.abort_at_progress(3);
    const int expected[] = {0, 0, QuorvaneHost::status_abort, QuorvaneHost::status_abort};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(host.progress(i, 10, 0), expected[i]) << "call " << i + 1;
    EXPECT_EQ(host.progress_calls(), 4);
    ASSERT_EQ(host.progress_record().size(), 4u);
    // The third recorded call is the one made with i == 2.
    EXPECT_EQ(host.progress_record()[2].done, 2);
    EXPECT_EQ(host.progress_record()[2].total, 10);
}

TEST(FakeHostTest, RunsJobsOnItsOwnWorkers)
{
    for (int workers : {1, 3, 8}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        FakeHost host(workers);
        int count = 0;
        // A request of -1 gets the full worker count. A request of 2 gets at most 2.
        host.thread_count(&count, -1);
        EXPECT_EQ(count, workers);
        host.thread_count(&count, 2);
        EXPECT_EQ(count, std::min(workers, 2));

        std::vector<std::atomic<int>> runs(100);
        std::atomic<int> bad_worker{0};
        auto chunk = [&](int index, int, int worker) {
            if (worker < 0 || worker >= workers)
                bad_worker.fetch_add(1);
            runs[static_cast<std::size_t>(index)].fetch_add(1);
            // Each chunk reports progress once, which accounts for the 100 progress calls checked
            // below.
            return host.progress(index, 100, worker);
        };
        EXPECT_EQ(host.iterate(100, IterateCallback::of(chunk)), host.status_ok());
        for (const auto& run : runs)
            EXPECT_EQ(run.load(), 1);
        EXPECT_EQ(bad_worker.load(), 0);
        EXPECT_EQ(host.iterate_calls(), 1);
        EXPECT_EQ(host.progress_calls(), 100);
    }
}

TEST(FakeHostTest, ProgressInAJobReportsAnotherChunksFailure)
{
    FakeHost host(2);
    std::atomic<bool> second_started{false};
    std::atomic<int> second_saw{0};
    // Chunk 0 waits until chunk 1 is running and then fails with 7. Chunk 1 polls progress until
    // it sees a failure. The ten-second limits keep the test from hanging if the two chunks never
    // overlap.
    auto chunk = [&](int index, int, int worker) {
        if (index == 0) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!second_started.load() && std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
            return 7;
        }
        second_started.store(true);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = host.status_ok();
        while (status == host.status_ok() && std::chrono::steady_clock::now() < limit)
            status = host.progress(1, 2, worker);
        second_saw.store(status);
        return status;
    };
    // The job returns the failing chunk's status, and the polling chunk saw that same status.
    EXPECT_EQ(host.iterate(2, IterateCallback::of(chunk)), 7);
    EXPECT_EQ(second_saw.load(), 7);
    EXPECT_EQ(host.progress(0, 1, 0), host.status_ok());  // outside a job: only the abort
}

}  // namespace
