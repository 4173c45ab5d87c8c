#include "framework/thread_pool.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "framework/log_file.h"

namespace {

// The pool whose job the current thread is running, so that a nested iterate on the same pool
// runs inline instead of waiting for the job it belongs to.
thread_local const ThreadPool* running_pool = nullptr;

class RunningPoolMark {
public:
    explicit RunningPoolMark(const ThreadPool* pool) : previous_(running_pool)
    {
        running_pool = pool;
    }
    ~RunningPoolMark() { running_pool = previous_; }

private:
    const ThreadPool* previous_;
};

void log_line(const std::string& text)
{
    log_file().write(text);
}

}  // namespace

void ThreadEvent::set()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (signaled_)
        return;
    signaled_ = true;
    if (waiters_ > 0)
        condition_.notify_all();
}

void ThreadEvent::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (signaled_)
        return;
    ++waiters_;
    condition_.wait(lock, [this] { return signaled_; });
    --waiters_;
}

void ThreadEvent::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = false;
}

ThreadPool& ThreadPool::instance()
{
    // The log is built first so that it outlives the pool, whose workers log while it is freed
    // at exit.
    log_file();
    static ThreadPool pool;
    return pool;
}

ThreadPool::ThreadPool()
{
    LogScope scope("ThreadPool::ThreadPool()\n");
}

ThreadPool::~ThreadPool()
{
    LogScope scope("ThreadPool::~ThreadPool()\n");
    free();
}

void ThreadPool::init(int workers)
{
    LogScope scope("ThreadPool::init ()\n");
    std::lock_guard<std::mutex> lock(init_mutex_);
    if (thread_count_.load() >= 1 || workers < 1)
        return;
    workers = std::min(workers, max_thread_count);
    std::lock_guard<std::mutex> job_lock(job_mutex_);
    workers_.clear();
    workers_.push_back(std::make_unique<PoolThread>());  // worker 0: the calling thread
    shutdown_ = false;
    for (int i = 1; i < workers; ++i) {
        auto slot = std::make_unique<PoolThread>();
        slot->index = i;
        PoolThread& started = *slot;
        try {
            slot->thread = std::thread([this, &started] { worker_body(started); });
        } catch (const std::system_error&) {
            // No thread, no worker: the ones that exist take every chunk.
            break;
        }
        workers_.push_back(std::move(slot));
    }
    thread_count_.store(static_cast<int>(workers_.size()));
}

int ThreadPool::thread_count() const
{
    return thread_count_.load();
}

int ThreadPool::job_status() const
{
    return running_pool == this ? failure_.load() : 0;
}

int ThreadPool::run_chunks(int worker)
{
    int status = 0;
    for (;;) {
        // A failure anywhere ends the job for every worker before its next chunk.
        if (failure_.load() != 0)
            break;
        int chunk = 0;
        {
            CriticalSectionLock lock(counter_lock_);
            if (!lock) {
                status = QuorvaneHost::status_lock_failed;
                failure_.store(status);
                break;
            }
            chunk = next_chunk_++;
        }
        if (chunk >= iterations_)
            break;
        status = job_(chunk, iterations_, worker);
        if (status != 0) {
            failure_.store(status);
            break;
        }
    }
    return status;
}

int ThreadPool::run_nested(int iterations, const IterateCallback& job)
{
    for (int chunk = 0; chunk < iterations; ++chunk) {
        const int status = job(chunk, iterations, 0);
        if (status != 0)
            return status;
    }
    return 0;
}

int ThreadPool::iterate(int iterations, const IterateCallback& job)
{
    LogScope scope("ThreadPool::iterate (iterations(" + std::to_string(iterations) + "))\n");
    if (running_pool == this)
        return run_nested(iterations, job);
    // A job without chunks goes the whole way all the same (its workers wake, take no chunk and
    // report back), so the log shows every job alike.

    std::lock_guard<std::mutex> job_lock(job_mutex_);
    const int workers = std::max(1, thread_count_.load());
    iterations_ = iterations;
    job_ = job;
    next_chunk_ = 0;
    failure_.store(0);
    shutdown_ = false;
    if (workers_.empty())
        workers_.push_back(std::make_unique<PoolThread>());
    for (int j = 0; j < workers; ++j) {
        workers_[j]->index = j;
        workers_[j]->status = 0;
    }
    for (int i = 1; i < workers; ++i) {
        workers_[i]->done.reset();
        workers_[i]->start.set();
    }

    {
        RunningPoolMark mark(this);
        workers_[0]->status = run_chunks(0);
    }

    for (int i = 1; i < workers; ++i) {
        log_line("waiting for thread " + std::to_string(i) + " to finish\n");
        workers_[i]->done.wait();
    }
    log_line("all threads finished\n");
    job_ = IterateCallback();
    return failure_.load();
}

void ThreadPool::worker_body(PoolThread& slot)
{
    for (;;) {
        slot.start.wait();
        log_line("thread " + std::to_string(slot.index) + " started\n");
        if (shutdown_)
            break;
        {
            RunningPoolMark mark(this);
            slot.status = run_chunks(slot.index);
        }
        slot.start.reset();
        slot.done.set();
    }
    slot.exit.set();
    log_line("closing down thread " + std::to_string(slot.index) + "\n");
}

void ThreadPool::free()
{
    LogScope scope("ThreadPool::free ()\n");
    std::lock_guard<std::mutex> init_lock(init_mutex_);
    std::lock_guard<std::mutex> job_lock(job_mutex_);
    shutdown_ = true;
    const int workers = static_cast<int>(workers_.size());
    for (int i = 1; i < workers; ++i)
        workers_[i]->start.set();
    for (int i = 1; i < workers; ++i)
        workers_[i]->exit.wait();
    for (int i = 1; i < workers; ++i)
        workers_[i]->thread.join();
    workers_.clear();
    thread_count_.store(0);
}
