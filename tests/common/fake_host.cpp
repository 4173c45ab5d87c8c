/*
 * Implements the fake host: every call is counted under one mutex, and the chosen allocation
 * failure or progress abort is armed against those counts. Blocks come from the QuorvaneHost heap
 * and are tracked in a map until released. Jobs run on the host's own ThreadPool. Because
 * fail_allocation and abort_at_progress count from the calls made so far, a test arms them just
 * before the calls it means to hit.
 */
#include "tests/common/fake_host.h"

#include <algorithm>
#include <cstring>

// Clamping turns a request for zero or fewer workers into one, and caps large requests at
// max_thread_count.
FakeHost::FakeHost(int workers) : workers_(std::clamp(workers, 1, max_thread_count))
{
    pool_.init(workers_);
}

FakeHost::~FakeHost()
{
    pool_.free();
    // Blocks a test leaked still go back, so one failing test does not hide later ones.
    for (const auto& block : blocks_)
        QuorvaneHost::release(block.first);
}

int FakeHost::progress(int done, int total, int threadID)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++progress_calls_;
        if (recording_)
            record_.push_back({done, total, threadID});
        // The comparison is >= rather than ==, so once the chosen call is reached every later call
        // aborts as well.
        if (abort_from_call_ > 0 && progress_calls_ >= abort_from_call_)
            return status_abort;
    }
    // This is read outside the lock and returns the pool's recorded job status, so a chunk polling
    // progress sees another chunk's failing status.
    const int job_status = pool_.job_status();
    if (job_status != status_ok())
        return job_status;
    return status_ok();
}

void* FakeHost::allocate(std::uint64_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++allocation_calls_;
        // The counter rises even for the refused call, so k counts every call. A refused call
        // never reaches the heap and is not entered in blocks_.
        if (allocation_calls_ == fail_allocation_call_) {
            ++failed_allocations_;
            return nullptr;
        }
    }
    // The heap call runs with the lock released and the lock is taken again for the bookkeeping. A
    // null from the heap itself, as for an unallocatable size, is counted as a failed allocation
    // too.
    void* block = QuorvaneHost::allocate(bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!block) {
        ++failed_allocations_;
        return nullptr;
    }
    std::memset(block, fresh_memory_byte, static_cast<std::size_t>(bytes));
    blocks_[block] = bytes;
    outstanding_bytes_ += bytes;
    peak_bytes_ = std::max(peak_bytes_, outstanding_bytes_);
    return block;
}

void FakeHost::release(void* block)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = blocks_.find(block);
        // A second release of the same block, or an address this host never gave out, returns
        // without reaching the base release. Only a non-null address is counted as unknown.
        if (found == blocks_.end()) {
            if (block)
                ++unknown_releases_;
            return;
        }
        outstanding_bytes_ -= found->second;
        blocks_.erase(found);
    }
    // The block has already left blocks_ before the base release, which runs outside the lock.
    QuorvaneHost::release(block);
}

int FakeHost::thread_count(int* count, int requested)
{
    if (count)
        *count = limit_thread_count(workers_, requested);
    return status_ok();
}

int FakeHost::iterate(int iterations, const IterateCallback& callback)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++iterate_calls_;
    }
    return pool_.iterate(iterations, callback);
}

double FakeHost::time()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return time_;
}

int FakeHost::status_out_of_memory()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return out_of_memory_status_;
}

void FakeHost::fail_allocation(int k)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The stored number is absolute. For example, after one call, fail_allocation(2) makes call 3
    // fail. A k of zero or less stores 0, which turns the failure off.
    fail_allocation_call_ = k > 0 ? allocation_calls_ + k : 0;
}

void FakeHost::abort_at_progress(int k)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // This works as in fail_allocation: with two calls made, abort_at_progress(3) aborts from call
    // 5 on.
    abort_from_call_ = k > 0 ? progress_calls_ + k : 0;
}

void FakeHost::record_progress(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = on;
}

void FakeHost::set_out_of_memory_status(int status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    out_of_memory_status_ = status;
}

void FakeHost::set_time(double time)
{
    std::lock_guard<std::mutex> lock(mutex_);
    time_ = time;
}

int FakeHost::allocation_calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return allocation_calls_;
}

int FakeHost::failed_allocations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_allocations_;
}

int FakeHost::outstanding_allocations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(blocks_.size());
}

std::uint64_t FakeHost::outstanding_bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return outstanding_bytes_;
}

std::uint64_t FakeHost::peak_bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_bytes_;
}

int FakeHost::unknown_releases() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unknown_releases_;
}

int FakeHost::progress_calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_calls_;
}

int FakeHost::iterate_calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return iterate_calls_;
}

std::vector<FakeHost::ProgressCall> FakeHost::progress_record() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}
