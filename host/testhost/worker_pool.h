// The test host's pool of worker threads behind the multithread suite.
//
// `run(func, count, arg)` calls func(i, count, arg) for every i in 0..count-1 on the pool's
// workers, at most `size()` at a time, and returns when all calls have returned. One run at a
// time: a second caller waits. Calls from a worker itself are refused (kOfxStatErrExists), as
// the suite is not re-entrant.
//
// The system may refuse threads (a low address-space limit, thousands asked for). The pool then
// keeps half of those that started (the same limit binds the plug-in's memory, which needs room
// too) and `shortfall()` says how many it has of how many were wanted and why; with none at
// all, `run` makes the calls one after another on the calling thread (which counts as a worker
// meanwhile), so a plug-in still renders. Either way the plug-in sees `size()` workers, never a
// failure of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ofxMultiThread.h"

namespace testhost {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Workers a run has: the threads that started, or 1 (the caller) when none did.
    unsigned size() const;
    void resize(unsigned threads);
    // "" when every thread asked for started; else what the pool has, of what, and why.
    std::string shortfall() const;

    OfxStatus run(OfxThreadFunctionV1* func, unsigned count, void* arg);

    static bool on_worker();
    static unsigned current_index();  // index of the call in progress on this worker, else 0

    // Exceptions that escaped a thread function since the last call (messages).
    std::vector<std::string> take_escaped();

private:
    void start(unsigned threads);
    void spawn(unsigned threads);
    void stop();
    void work(unsigned long seen);  // seen: the last run's generation when the worker started
    void run_on_caller(OfxThreadFunctionV1* func, unsigned count, void* arg);
    void call(OfxThreadFunctionV1* func, unsigned index, unsigned count, void* arg);

    std::mutex run_mutex_;  // one run at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> workers_;
    bool quit_ = false;
    unsigned long generation_ = 0;
    OfxThreadFunctionV1* func_ = nullptr;
    void* arg_ = nullptr;
    unsigned count_ = 0;
    std::atomic<unsigned> next_{0};
    unsigned busy_ = 0;
    std::vector<std::string> escaped_;
    unsigned wanted_ = 0;
    unsigned allowed_ = 0;  // threads the system allowed before refusing one (0: not known)
    std::string refusal_;  // why the system refused the first thread that did not start
};

}  // namespace testhost
