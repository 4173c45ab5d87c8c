#pragma once
// PoolBenchHost: the host the effect benchmarks run their passes on. A fixed number of
// workers on the framework's thread pool and plain heap memory (no fill, no bookkeeping), so a
// figure measures the pass, not the host. A benchmark that needs more (progress timing) derives.

#include "framework/quorvane_host.h"
#include "framework/thread_pool.h"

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

private:
    int workers_;
    ThreadPool pool_;
};
