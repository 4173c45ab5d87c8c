/*
 * Default implementations of the QuorvaneHost operations: heap blocks, a worker count limited by
 * the processors this process may use, chunked jobs on the shared thread pool, and fixed values
 * for time, frame rate, clip names and statuses. Derived hosts override whichever of these they
 * supply.
 */
#include "framework/quorvane_host.h"

#include <algorithm>
#include <new>
#include <utility>

#include "framework/platform.h"
#include "framework/thread_pool.h"

// Examples: 8 processors with 3 requested gives 3; a request of 0 or -1 gives 8; 0 processors
// gives 1; 2000 gives 1024.
int limit_thread_count(int processors, int requested)
{
    int count = std::clamp(processors, 1, max_thread_count);
    if (requested > 0)
        count = std::min(count, requested);
    return count;
}

QuorvaneHost::QuorvaneHost(std::string label, std::string grouping, int first, int second,
                           int third, std::string text)
    : label_(std::move(label)), grouping_(std::move(grouping)), first_(first), second_(second),
      third_(third), text_(std::move(text))
{
}

// The list nodes go with the member; the parameter objects they point to belong to the effect.
QuorvaneHost::~QuorvaneHost() = default;

// Ignores the counts and never asks the render to stop.
int QuorvaneHost::progress(int, int, int)
{
    return status_ok();
}

void* QuorvaneHost::allocate(std::uint64_t bytes)
{
    // A size the platform cannot address is refused rather than truncated to a short block.
    if (bytes > max_allocation_bytes || bytes > SIZE_MAX)
        return nullptr;
    // Exhaustion becomes null: the status convention, not an exception, carries it to the caller.
    return new (std::nothrow) unsigned char[static_cast<std::size_t>(bytes)];
}

void QuorvaneHost::release(void* block)
{
    delete[] static_cast<unsigned char*>(block);
}

int QuorvaneHost::thread_count(int* count, int requested)
{
    if (count)
        *count = limit_thread_count(available_processor_count(), requested);
    return status_ok();
}

int QuorvaneHost::iterate(int iterations, const IterateCallback& callback)
{
    // A request of -1 applies no lowering, so the pool is sized to every usable processor before
    // each job.
    int workers = 1;
    thread_count(&workers, -1);
    ThreadPool& pool = ThreadPool::instance();
    pool.init(workers);
    return pool.iterate(iterations, callback);
}

double QuorvaneHost::time()
{
    return 0.0;
}

double QuorvaneHost::frame_rate()
{
    return 1.0;
}

void QuorvaneHost::time_range(double*, double*) {}

std::string QuorvaneHost::source_clip_name()
{
    return "Source";
}

std::string QuorvaneHost::output_clip_name()
{
    return "Output";
}

ParameterList& QuorvaneHost::parameters()
{
    return own_parameters_;
}

void QuorvaneHost::parameter_changed() {}

void QuorvaneHost::reserved_hook() {}

double QuorvaneHost::reserved_value()
{
    return 0.0;
}

void QuorvaneHost::adjust_region(const std::string&, PixelRect&, PixelRect, ClipGeometry*,
                                 ClipGeometry*, ClipGeometry)
{
}

int QuorvaneHost::reserved_flag()
{
    return 0;
}

int QuorvaneHost::status_ok()
{
    return 0;
}

int QuorvaneHost::status_out_of_memory()
{
    return 1;
}

void QuorvaneHost::reserved_notify() {}
