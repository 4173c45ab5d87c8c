#pragma once
// PoolBenchHost: the host the effect benchmarks run their passes on. A fixed number of
// workers on the framework's thread pool and plain heap memory (no fill), so a figure measures
// the pass, not the host. Like an application's memory cache (and the test host's), it keeps the
// large blocks a pass gives back for the next frame's request of the same size: a fresh block
// would make every frame fault its pages in, serialised across the workers. A benchmark that
// needs more (progress timing) derives.

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "framework/quorvane_host.h"
#include "framework/thread_pool.h"
#include "host/block_cache/block_cache.h"

class PoolBenchHost : public QuorvaneHost {
public:
    explicit PoolBenchHost(int workers) : workers_(workers) { pool_.init(workers); }

    int iterate(int iterations, const IterateCallback& callback) override
    {
        return pool_.iterate(iterations, callback);
    }
    int thread_count(int* count, int requested) override
    {
        if (count != nullptr)
            *count = limit_thread_count(workers_, requested);
        return status_ok();
    }

    void* allocate(std::uint64_t bytes) override
    {
        if (bytes > max_allocation_bytes || bytes > SIZE_MAX)
            return nullptr;
        void* block = blocks_.allocate(static_cast<std::size_t>(bytes));
        if (block != nullptr) {
            std::lock_guard<std::mutex> lock(mutex_);
            sizes_[block] = static_cast<std::size_t>(bytes);
        }
        return block;
    }
    void release(void* block) override
    {
        std::size_t bytes = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto found = sizes_.find(block);
            if (found == sizes_.end())
                return;
            bytes = found->second;
            sizes_.erase(found);
        }
        blocks_.release(block, bytes);
    }

private:
    int workers_;
    ThreadPool pool_;
    std::mutex mutex_;
    std::unordered_map<void*, std::size_t> sizes_;
    testhost::BlockCache blocks_{testhost::block_cache_capacity()};
};
