/*
 * Runs a thread function once for each call index on a fixed set of worker threads. run publishes
 * the function, argument and count under mutex_, resets the shared index counter, sets busy_ to
 * the worker count and bumps generation_. Each worker waiting in work wakes on the new generation,
 * takes indices until they run out, then decrements busy_, and the last one to do so wakes run.
 * run_mutex_ keeps runs and resize apart, and escaped exceptions are kept as messages for
 * take_escaped.
 */
#include "host/worker_pool.h"

#include <exception>

namespace testhost {

namespace {

// Set only on pool threads, so run can refuse a call made from inside a thread function.
thread_local bool t_on_worker = false;
thread_local unsigned t_index = 0;

}  // namespace

WorkerPool::WorkerPool(unsigned threads) { start(threads == 0 ? 1 : threads); }

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::start(unsigned threads)
{
    // Cleared so that a pool restarted by resize does not keep the quit_ set by stop.
    quit_ = false;
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back([this] { work(); });
}

void WorkerPool::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under mutex_ so that a worker between its predicate check and its wait still sees
        // it.
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_)
        t.join();
    workers_.clear();
}

void WorkerPool::resize(unsigned threads)
{
    std::lock_guard<std::mutex> running(run_mutex_);
    stop();
    start(threads == 0 ? 1 : threads);
}

bool WorkerPool::on_worker() { return t_on_worker; }

unsigned WorkerPool::current_index() { return t_on_worker ? t_index : 0; }

std::vector<std::string> WorkerPool::take_escaped()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(escaped_);
    return out;
}

OfxStatus WorkerPool::run(OfxThreadFunctionV1* func, unsigned count, void* arg)
{
    if (func == nullptr)
        return kOfxStatFailed;
    if (t_on_worker)
        return kOfxStatErrExists;
    if (count == 0)
        return kOfxStatOK;
    std::lock_guard<std::mutex> running(run_mutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    func_ = func;
    arg_ = arg;
    count_ = count;
    next_.store(0);
    // Every worker decrements busy_ once per generation, including one that gets no index; with 4
    // workers and count 2, two workers find next_ at 2 or above and only decrement.
    busy_ = size();
    ++generation_;
    wake_.notify_all();
    done_.wait(lock, [this] { return busy_ == 0; });
    func_ = nullptr;
    return kOfxStatOK;
}

void WorkerPool::work()
{
    t_on_worker = true;
    unsigned long seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_)
            return;
        // Recording the generation makes each worker take part once per run.
        seen = generation_;
        OfxThreadFunctionV1* func = func_;
        void* arg = arg_;
        const unsigned count = count_;
        // The calls run without mutex_ so that workers proceed in parallel; the handlers take it
        // only to append a message.
        lock.unlock();
        // Workers take call indices from a shared counter until all are handed out.
        for (unsigned i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) {
            t_index = i;
            try {
                func(i, count, arg);
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> guard(mutex_);
                escaped_.push_back(std::string("thread function threw: ") + e.what());
            } catch (...) {
                std::lock_guard<std::mutex> guard(mutex_);
                escaped_.push_back("thread function threw a non-standard exception");
            }
        }
        t_index = 0;
        lock.lock();
        // The last worker to finish wakes run.
        if (--busy_ == 0)
            done_.notify_all();
    }
}

}  // namespace testhost
