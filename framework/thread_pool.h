#pragma once
// ThreadPool: worker threads behind the default QuorvaneHost::iterate, for a host that has no
// threads of its own (tests, tools). The thread that calls iterate works as worker 0; up to
// max_thread_count - 1 pool threads take the other chunks. Threads are created by the first
// init and then sleep between jobs until the pool is freed; later jobs reuse them.
//
// Guarantees of iterate(iterations, job):
// - every chunk 0..iterations - 1 runs at most once, each on the worker that took it, which
//   passes its own number as threadID; with one worker the chunks run in order 0, 1, 2, ...;
// - chunk numbers come from one counter under a CriticalSection; once any chunk has returned a
//   status other than 0, no worker starts another chunk;
// - it returns after every worker has finished the job: 0 when every chunk that ran returned 0,
//   else the failing status recorded last, whichever worker ran the chunk;
// - calls from several threads at once run one job after the other; a chunk that itself calls
//   iterate on the same pool gets its inner job run on its own thread, in order, instead of
//   waiting for the job it is part of.
// A worker whose thread cannot be started is never waited for: the workers that exist take all
// chunks.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/critical_section.h"
#include "framework/quorvane_host.h"

// A manual-reset event: once set, every wait returns until it is reset.
class ThreadEvent {
public:
    void set();
    void wait();
    void reset();

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool signaled_ = false;
    int waiters_ = 0;  // so set() wakes only when someone waits
};

class ThreadPool {
public:
    // The process-wide pool used by QuorvaneHost::iterate; built on first use (safe when two
    // threads ask at once) and freed at process exit.
    static ThreadPool& instance();

    ThreadPool();
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Creates workers 1..workers - 1 on the first call (workers is capped at max_thread_count);
    // later calls change nothing whatever they pass, until free().
    void init(int workers);

    // Runs one job; see the guarantees above.
    int iterate(int iterations, const IterateCallback& job);

    // Stops and joins every pool thread; the next init starts new ones.
    void free();

    // Workers of a job, worker 0 included; 0 before init.
    int thread_count() const;

    // The failure recorded so far by the job the calling thread is running on this pool, so a
    // running chunk can stop early; 0 when there is none or the thread runs no job of this pool.
    int job_status() const;

private:
    struct PoolThread {
        int index = 0;
        int status = 0;
        ThreadEvent start;
        ThreadEvent done;
        ThreadEvent exit;
        std::thread thread;
    };

    void worker_body(PoolThread& slot);
    // Takes chunks until they run out or a failure is recorded; returns this worker's status.
    int run_chunks(int worker);
    int run_nested(int iterations, const IterateCallback& job);

    std::mutex job_mutex_;  // one job at a time; held for a whole iterate
    std::mutex init_mutex_;
    std::atomic<int> thread_count_{0};
    int iterations_ = 0;
    int next_chunk_ = 0;                // under counter_lock_
    IterateCallback job_;
    std::atomic<int> failure_{0};       // last failing status of the running job
    bool shutdown_ = false;
    CriticalSection counter_lock_;
    std::vector<std::unique_ptr<PoolThread>> workers_;  // slot i belongs to worker i
};
