#pragma once
// FakeHost: a QuorvaneHost with no application behind it, for the tests of passes and filters.
//
// - Workers: FakeHost(n) runs every iterate on its own ThreadPool of n workers (the calling
//   thread is worker 0), so a test fixes the worker count whatever the machine has.
//   thread_count(count, requested) answers as if the machine had n processors. iterate keeps
//   the pool's guarantees: each chunk at most once, no chunk started after a failure, the
//   failing status of any worker returned.
// - Memory: allocate comes from the heap, filled with fresh_memory_byte so a pass that reads
//   work memory it never wrote shows it. Every call is counted; outstanding_allocations() and
//   outstanding_bytes() give what is not yet released (0 after a pass that frees on every path).
//   fail_allocation(k) makes the k-th allocate call from now on (1-based) return null, as a
//   host without memory does; releasing null or an unknown address changes nothing and is
//   counted in unknown_releases().
// - Progress: every call is counted. abort_at_progress(k) makes the k-th call from now on and
//   every later one return status_abort (15), like a host whose stop button stays pressed. While
//   a job runs, a progress call from one of its chunks also returns the failing status another
//   chunk recorded, so running chunks stop early as they do on a real host. record_progress()
//   keeps every (done, total, threadID) for inspection.
// - Statuses: status_ok() is 0; status_out_of_memory() is 1 unless set_out_of_memory_status()
//   chose another value (8 is the OpenFX binding's), so tests see passes return the host's
//   value rather than a literal.
// - time() answers set_time(), 0 by default.
//
// Counters are safe to read after a job; the calls themselves may come from any worker.

#include <cstdint>
#include <mutex>
#include <map>
#include <vector>

#include "framework/quorvane_host.h"
#include "framework/thread_pool.h"

class FakeHost : public QuorvaneHost {
public:
    // Byte written over every fresh block.
    static constexpr unsigned char fresh_memory_byte = 0xA5;

    struct ProgressCall {
        int done;
        int total;
        int threadID;
    };

    explicit FakeHost(int workers = 1);
    ~FakeHost() override;

    int progress(int done, int total, int threadID) override;
    void* allocate(std::uint64_t bytes) override;
    void release(void* block) override;
    int thread_count(int* count, int requested) override;
    int iterate(int iterations, const IterateCallback& callback) override;
    double time() override;
    int status_out_of_memory() override;

    int workers() const { return workers_; }

    // Set-up.
    void fail_allocation(int k);     // the k-th allocate from now returns null; 0 turns it off
    void abort_at_progress(int k);   // the k-th progress from now and later ones abort; 0: off
    void record_progress(bool on);
    void set_out_of_memory_status(int status);
    void set_time(double time);

    // Observations.
    int allocation_calls() const;
    int failed_allocations() const;
    int outstanding_allocations() const;
    std::uint64_t outstanding_bytes() const;
    std::uint64_t peak_bytes() const;
    int unknown_releases() const;
    int progress_calls() const;
    int iterate_calls() const;
    std::vector<ProgressCall> progress_record() const;

private:
    const int workers_;
    ThreadPool pool_;

    mutable std::mutex mutex_;  // guards everything below
    std::map<void*, std::uint64_t> blocks_;  // outstanding block -> its size
    std::uint64_t outstanding_bytes_ = 0;
    std::uint64_t peak_bytes_ = 0;
    int allocation_calls_ = 0;
    int failed_allocations_ = 0;
    int fail_allocation_call_ = 0;  // absolute call number to fail, 0 for none
    int unknown_releases_ = 0;
    int progress_calls_ = 0;
    int abort_from_call_ = 0;       // absolute call number to abort from, 0 for none
    bool recording_ = false;
    std::vector<ProgressCall> record_;
    int iterate_calls_ = 0;
    int out_of_memory_status_ = 1;
    double time_ = 0.0;
};
