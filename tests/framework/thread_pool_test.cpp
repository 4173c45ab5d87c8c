/*
 * Tests the thread pool that splits a job into numbered chunks and runs them on the calling thread
 * plus pool threads. The caller is worker 0 and the pool threads are numbered from 1, so init(3)
 * starts threads 1 and 2 while thread_count reports 3. Each iterate call is one job: every chunk
 * runs exactly once, and the first non-zero chunk result ends the job and is returned. job_status
 * shows that result to chunks still running, and jobs from concurrent callers run one after
 * another. The log test pins the exact lines the pool writes through log_file over its life.
 */
#include "framework/thread_pool.h"

#include "framework/log_file.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Waits (briefly sleeping) until `ready` holds or a generous limit passes; returns whether it
// held. The limit only keeps a broken pool from hanging the test.
template <class Predicate>
bool wait_until(Predicate ready, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // A predicate that already holds returns true without sleeping. The clock is checked only
    // after a failed test, so the last check can land up to one sleep past the limit.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

TEST(ThreadPoolTest, OneWorkerRunsChunksInOrderOnTheCallingThread)
{
    ThreadPool pool;
    // With one worker there are no pool threads, so every chunk runs on the caller as worker 0, in
    // index order.
    pool.init(1);
    EXPECT_EQ(pool.thread_count(), 1);
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    auto chunk = [&](int index, int count, int worker) {
        EXPECT_EQ(count, 6);
        EXPECT_EQ(worker, 0);
        order.push_back(index);
        threads.push_back(std::this_thread::get_id());
        return 0;
    };
    EXPECT_EQ(pool.iterate(6, IterateCallback::of(chunk)), 0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (std::thread::id id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());

    // A failure ends the job at once: no later chunk runs.
    order.clear();
    // Chunk 2 returns 7, so chunks 3 to 5 never run and 7 becomes the job's result.
    auto failing = [&](int index, int, int) {
        order.push_back(index);
        return index == 2 ? 7 : 0;
    };
    EXPECT_EQ(pool.iterate(6, IterateCallback::of(failing)), 7);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(ThreadPoolTest, ManyWorkersRunEveryChunkExactlyOnce)
{
    for (int workers : {2, 4, 8}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        ThreadPool pool;
        pool.init(workers);
        EXPECT_EQ(pool.thread_count(), workers);
        // Zero chunks must succeed without any call, and 1000 chunks over a few workers stresses
        // the hand-out. Every chunk must see a worker index from 0 to workers - 1.
        for (int chunks : {0, 1, 3, 1000}) {
            SCOPED_TRACE(::testing::Message() << chunks << " chunks");
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(chunks));
            std::atomic<int> bad_worker{0};
            auto chunk = [&](int index, int, int worker) {
                if (worker < 0 || worker >= workers)
                    bad_worker.fetch_add(1);
                runs[static_cast<std::size_t>(index)].fetch_add(1);
                return 0;
            };
            EXPECT_EQ(pool.iterate(chunks, IterateCallback::of(chunk)), 0);
            for (int i = 0; i < chunks; ++i)
                ASSERT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << "chunk " << i;
            EXPECT_EQ(bad_worker.load(), 0);
        }
    }
}

TEST(ThreadPoolTest, FailureOfAnyWorkerReachesTheCaller)
{
    // The failing chunk runs on a pool thread while every chunk of the calling thread succeeds:
    // the caller must still see the failure.
    ThreadPool pool;
    pool.init(4);
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> other_worker_failed{false};
        // Worker 0, the caller, succeeds on every chunk but waits until a pool thread has failed.
        // exchange lets only the first pool-thread chunk return 7, so the failure always comes
        // from a thread other than the caller. Twenty rounds give the race several chances to
        // show.
        auto chunk = [&](int, int, int worker) {
            if (worker != 0 && !other_worker_failed.exchange(true))
                return 7;
            if (worker == 0)
                wait_until([&] { return other_worker_failed.load(); });
            return 0;
        };
        ASSERT_EQ(pool.iterate(200, IterateCallback::of(chunk)), 7) << "round " << round;
    }
}

TEST(ThreadPoolTest, NoChunkStartsAfterAFailure)
{
    constexpr int workers = 4;
    ThreadPool pool;
    pool.init(workers);
    std::atomic<int> started{0};
    // Chunk 2 fails with 7, and every other chunk parks until job_status turns non-zero, so each
    // worker holds at most one chunk when the failure lands.
    auto chunk = [&](int index, int, int) {
        started.fetch_add(1);
        if (index == 2)
            return 7;
        // Hold every other chunk until the pool has recorded the failure, so any chunk the
        // workers start later is one started after it.
        wait_until([&] { return pool.job_status() != 0; }, 2s);
        return 0;
    };
    EXPECT_EQ(pool.iterate(100, IterateCallback::of(chunk)), 7);
    // At most one chunk per worker was in hand when chunk 2 failed.
    EXPECT_LE(started.load(), workers);
    EXPECT_GE(started.load(), 3);

    // The next job starts clean.
    auto ok = [](int, int, int) { return 0; };
    EXPECT_EQ(pool.iterate(10, IterateCallback::of(ok)), 0);
}

TEST(ThreadPoolTest, ConcurrentJobsRunOneAfterTheOther)
{
    ThreadPool pool;
    pool.init(4);
    constexpr int callers = 4;
    constexpr int chunks = 300;
    // Each job has its own active counter and its own per-chunk run counters, so overlap and
    // completeness are judged job by job.
    std::vector<std::atomic<int>> active(callers);  // chunks of each job running right now
    std::atomic<int> overlaps{0};
    std::vector<std::vector<std::atomic<int>>> runs(callers);
    for (auto& job_runs : runs)
        job_runs = std::vector<std::atomic<int>>(chunks);

    std::vector<std::thread> threads;
    std::vector<int> results(callers, -1);
    // Four threads submit 300-chunk jobs to the one pool at the same moment.
    for (int job = 0; job < callers; ++job) {
        threads.emplace_back([&, job] {
            auto chunk = [&, job](int index, int count, int) {
                // Each chunk marks its job active and counts an overlap if another job has a chunk
                // running, or if its count argument belongs to another job. yield widens the
                // window in which such overlap would show.
                active[job].fetch_add(1);
                for (int other = 0; other < callers; ++other)
                    if (other != job && active[other].load() > 0)
                        overlaps.fetch_add(1);
                if (count != chunks)
                    overlaps.fetch_add(1);
                runs[job][static_cast<std::size_t>(index)].fetch_add(1);
                std::this_thread::yield();
                active[job].fetch_sub(1);
                return 0;
            };
            // Each thread writes only its own results slot, and joining before the checks makes
            // those values visible to the main thread.
            results[job] = pool.iterate(chunks, IterateCallback::of(chunk));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    for (int job = 0; job < callers; ++job) {
        EXPECT_EQ(results[job], 0);
        for (int i = 0; i < chunks; ++i)
            ASSERT_EQ(runs[job][static_cast<std::size_t>(i)].load(), 1)
                << "job " << job << " chunk " << i;
    }
}

TEST(ThreadPoolTest, ThreadsAreReusedAcrossJobs)
{
    constexpr int workers = 4;
    ThreadPool pool;
    pool.init(workers);
    pool.init(9);  // later calls change nothing
    EXPECT_EQ(pool.thread_count(), workers);

    std::mutex mutex;
    std::set<std::thread::id> seen;
    auto chunk = [&](int, int, int) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.insert(std::this_thread::get_id());
        return 0;
    };
    for (int job = 0; job < 20; ++job)
        ASSERT_EQ(pool.iterate(64, IterateCallback::of(chunk)), 0);
    // Twenty jobs of 64 chunks may show at most four distinct thread ids, the caller and three
    // pool threads, so jobs never start threads of their own.
    EXPECT_LE(seen.size(), static_cast<std::size_t>(workers));
}

TEST(ThreadPoolTest, FreeJoinsWorkersAndInitStartsNewOnes)
{
    ThreadPool pool;
    pool.init(3);
    auto ok = [](int, int, int) { return 0; };
    EXPECT_EQ(pool.iterate(10, IterateCallback::of(ok)), 0);
    pool.free();
    // After free the pool threads are gone and thread_count reads 0.
    EXPECT_EQ(pool.thread_count(), 0);
    // Without workers the caller still runs the job alone.
    std::atomic<int> runs{0};
    // Returning 5 from any worker but 0 means a result of 0 proves all ten chunks ran on the
    // caller.
    auto counting = [&](int, int, int worker) {
        runs.fetch_add(1);
        return worker == 0 ? 0 : 5;
    };
    EXPECT_EQ(pool.iterate(10, IterateCallback::of(counting)), 0);
    EXPECT_EQ(runs.load(), 10);
    // After free, init starts threads again, unlike a second init on a running pool.
    pool.init(5);
    EXPECT_EQ(pool.thread_count(), 5);
    EXPECT_EQ(pool.iterate(10, IterateCallback::of(ok)), 0);
    pool.free();
    pool.free();  // a second free has nothing to stop
}

TEST(ThreadPoolTest, NestedIterateRunsInlineInsteadOfDeadlocking)
{
    ThreadPool pool;
    pool.init(4);
    std::atomic<int> inner_runs{0};
    auto inner = [&](int, int, int) {
        inner_runs.fetch_add(1);
        return 0;
    };
    // Each outer chunk starts an inner job of 5 from inside a pool job, so 8 outer chunks give 40
    // inner runs. The inner iterate must return on its own thread rather than wait for the busy
    // pool.
    auto outer = [&](int, int, int) { return pool.iterate(5, IterateCallback::of(inner)); };
    EXPECT_EQ(pool.iterate(8, IterateCallback::of(outer)), 0);
    EXPECT_EQ(inner_runs.load(), 40);

    auto inner_failing = [](int index, int, int) { return index == 1 ? 6 : 0; };
    auto outer_failing = [&](int, int, int) {
        return pool.iterate(5, IterateCallback::of(inner_failing));
    };
    // Inner chunk 1 fails with 6, each inner job returns 6, the outer chunks pass it on, and the
    // outer job returns it.
    EXPECT_EQ(pool.iterate(8, IterateCallback::of(outer_failing)), 6);
}

TEST(ThreadPoolTest, JobStatusLetsRunningChunksStopEarly)
{
    ThreadPool pool;
    // Two workers let chunks 0 and 1 run at the same time, one on each worker.
    pool.init(2);
    EXPECT_EQ(pool.job_status(), 0);  // outside any job
    std::atomic<bool> second_started{false};
    std::atomic<bool> saw_failure{false};
    auto chunk = [&](int index, int, int) {
        if (index == 0) {
            // Fail only once chunk 1 runs on the other worker.
            wait_until([&] { return second_started.load(); });
            return 9;
        }
        second_started.store(true);
        // Chunk 1 polls, as a pass polls progress, and learns of chunk 0's failure.
        saw_failure.store(wait_until([&] { return pool.job_status() == 9; }));
        return 0;
    };
    EXPECT_EQ(pool.iterate(2, IterateCallback::of(chunk)), 9);
    EXPECT_TRUE(saw_failure.load());
    // Once iterate returns, job_status is back to 0.
    EXPECT_EQ(pool.job_status(), 0);
}

TEST(ThreadPoolTest, InitWithoutWorkersLeavesThePoolUnstarted)
{
    ThreadPool pool;
    // init(0) starts nothing, so the later init(2) still takes effect, unlike a repeated init on a
    // started pool.
    pool.init(0);
    EXPECT_EQ(pool.thread_count(), 0);
    pool.init(2);
    EXPECT_EQ(pool.thread_count(), 2);
}

TEST(ThreadPoolTest, LogsEachStepOfItsLife)
{
    // The plug-in's log under a temporary home folder, with the file created beforehand.
    const char* saved_home = std::getenv("HOME");
    const std::string previous_home = saved_home ? saved_home : "";
    char pattern[] = "/tmp/qv_pool_log_XXXXXX";
    // mkdtemp replaces the X's in place with a unique folder name, so pattern then holds the path
    // used as HOME.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path home(pattern);
    std::filesystem::create_directories(home / "quorvane");
    std::ofstream(home / "quorvane" / "pool_test.log").close();
    setenv("HOME", pattern, 1);
    // The log name is relative, and the file is read back under HOME/quorvane, so the name is
    // resolved against the HOME just set.
    log_file().set_name("quorvane/pool_test.log");

    {
        // The inner block destroys the pool before the log name is cleared, so the destructor and
        // free lines reach the file.
        ThreadPool pool;
        pool.init(3);
        std::atomic<int> calls{0};
        auto ok = [&calls](int, int, int) {
            ++calls;
            return 0;
        };
        EXPECT_EQ(pool.iterate(5, IterateCallback::of(ok)), 0);
        // A job without chunks calls nothing and logs like any other.
        EXPECT_EQ(pool.iterate(0, IterateCallback::of(ok)), 0);
        EXPECT_EQ(calls.load(), 5);
    }
    // The log name is cleared and HOME is restored, or removed if it was unset, before the file is
    // read.
    log_file().set_name({});
    saved_home ? setenv("HOME", previous_home.c_str(), 1) : unsetenv("HOME");

    std::ifstream file(home / "quorvane" / "pool_test.log");
    std::vector<std::string> caller_lines;
    std::multiset<std::string> worker_lines;
    for (std::string line; std::getline(file, line);) {
        // Lines naming a thread, other than the caller's waiting lines, come from pool threads
        // whose order is not fixed, so they are compared as a multiset. "all threads finished"
        // contains no "thread " and stays with the caller's lines.
        if (line.find("thread ") != std::string::npos && line.find("waiting") == std::string::npos)
            worker_lines.insert(line);
        else
            caller_lines.push_back(line);
    }
    std::filesystem::remove_all(home);

    // init(3) gives pool threads 1 and 2, and after every job the caller waits for each of them,
    // the empty job included.
    const std::vector<std::string> expected_caller = {
        "ThreadPool::ThreadPool()",
        "ThreadPool::init ()",
        "ThreadPool::iterate (iterations(5))",
        "    waiting for thread 1 to finish",
        "    waiting for thread 2 to finish",
        "    all threads finished",
        "ThreadPool::iterate (iterations(0))",
        "    waiting for thread 1 to finish",
        "    waiting for thread 2 to finish",
        "    all threads finished",
        "ThreadPool::~ThreadPool()",
        "    ThreadPool::free ()",
    };
    EXPECT_EQ(caller_lines, expected_caller);
    // Each worker starts once per job and once more to see the shutdown, then closes down;
    // the depth of a worker's line is whatever the caller's indentation is at that moment.
    std::multiset<std::string> trimmed;
    for (const std::string& line : worker_lines)
        trimmed.insert(line.substr(line.find_first_not_of(' ')));
    // Two jobs plus the shutdown give 2 + 1 = 3 start lines per thread, then one closing line
    // each.
    const std::multiset<std::string> expected_workers = {
        "thread 1 started",      "thread 1 started",      "thread 1 started",
        "thread 2 started",      "thread 2 started",      "thread 2 started",
        "closing down thread 1", "closing down thread 2",
    };
    EXPECT_EQ(trimmed, expected_workers);
}

TEST(ThreadPoolTest, ProcessWidePoolIsOne)
{
    // instance hands back the same object on every call.
    EXPECT_EQ(&ThreadPool::instance(), &ThreadPool::instance());
}

}  // namespace
