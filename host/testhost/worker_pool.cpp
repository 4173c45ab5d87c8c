#include "host/testhost/worker_pool.h"

#include <exception>
#include <new>
#include <system_error>

namespace testhost {

namespace {

thread_local bool t_on_worker = false;
thread_local unsigned t_index = 0;

}  // namespace

WorkerPool::WorkerPool(unsigned threads) { start(threads == 0 ? 1 : threads); }

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::start(unsigned threads)
{
    wanted_ = threads;
    allowed_ = 0;
    refusal_.clear();
    spawn(threads);
    // The limit that refused a thread binds the plug-in's memory too: with every thread the
    // system allowed, a render would find nothing left. Half of them leave it room.
    if (!refusal_.empty() && workers_.size() > 1) {
        allowed_ = static_cast<unsigned>(workers_.size());
        stop();
        spawn(allowed_ / 2);
    }
}

void WorkerPool::spawn(unsigned threads)
{
    quit_ = false;
    // A worker waits for the run after its start: the runs before it are over (no run overlaps
    // a start or a resize), and had it taken the last one for new, it would count itself done
    // in it once more, so that a later run could end early or wait forever.
    const unsigned long started_after = generation_;
    // A thread the system refuses ends the starting: the pool works with those it has (their
    // std::thread objects must stay joinable until stop(), never be destroyed unjoined).
    for (unsigned i = 0; i < threads; ++i) {
        try {
            workers_.emplace_back([this, started_after] { work(started_after); });
        } catch (const std::system_error& e) {
            refusal_ = e.what();
            return;
        } catch (const std::bad_alloc&) {
            refusal_ = "out of memory";
            return;
        }
    }
}

unsigned WorkerPool::size() const
{
    return workers_.empty() ? 1u : static_cast<unsigned>(workers_.size());
}

std::string WorkerPool::shortfall() const
{
    if (refusal_.empty())
        return std::string();
    const std::string asked = " of the " + std::to_string(wanted_) + " worker threads asked for";
    if (workers_.empty())
        return "the test host started none" + asked +
               ", so threaded work runs on the calling thread (the system refused them: " +
               refusal_ + ")";
    std::string text = "the test host runs " + std::to_string(workers_.size()) + asked +
                       " (the system refused ";
    if (allowed_ > 0)
        text += "more than " + std::to_string(allowed_) + ": " + refusal_ +
                "; half of those are kept to leave memory for the render)";
    else
        text += "more: " + refusal_ + ")";
    return text;
}

void WorkerPool::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
    if (workers_.empty()) {
        run_on_caller(func, count, arg);
        return kOfxStatOK;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    func_ = func;
    arg_ = arg;
    count_ = count;
    next_.store(0);
    busy_ = size();
    ++generation_;
    wake_.notify_all();
    done_.wait(lock, [this] { return busy_ == 0; });
    func_ = nullptr;
    return kOfxStatOK;
}

void WorkerPool::work(unsigned long seen)
{
    t_on_worker = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_)
            return;
        seen = generation_;
        OfxThreadFunctionV1* func = func_;
        void* arg = arg_;
        const unsigned count = count_;
        lock.unlock();
        // Workers take call indices from a shared counter until all are handed out.
        for (unsigned i = next_.fetch_add(1); i < count; i = next_.fetch_add(1))
            call(func, i, count, arg);
        t_index = 0;
        lock.lock();
        if (--busy_ == 0)
            done_.notify_all();
    }
}

void WorkerPool::call(OfxThreadFunctionV1* func, unsigned index, unsigned count, void* arg)
{
    t_index = index;
    try {
        func(index, count, arg);
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> guard(mutex_);
        escaped_.push_back(std::string("thread function threw: ") + e.what());
    } catch (...) {
        std::lock_guard<std::mutex> guard(mutex_);
        escaped_.push_back("thread function threw a non-standard exception");
    }
}

void WorkerPool::run_on_caller(OfxThreadFunctionV1* func, unsigned count, void* arg)
{
    // The caller stands in for the one worker: a nested run from a call is refused as on a
    // worker, and the thread index reads as on one.
    t_on_worker = true;
    for (unsigned i = 0; i < count; ++i)
        call(func, i, count, arg);
    t_index = 0;
    t_on_worker = false;
}

}  // namespace testhost
