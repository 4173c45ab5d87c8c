// The test host's pool of worker threads behind the multithread suite.
//
// `run(func, count, arg)` calls func(i, count, arg) for every i in 0..count-1 on the pool's
// workers, at most `size()` at a time, and returns when all calls have returned. One run at a
// time: a second caller waits. Calls from a worker itself are refused (kOfxStatErrExists), as
// the suite is not re-entrant.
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

    unsigned size() const { return static_cast<unsigned>(workers_.size()); }
    void resize(unsigned threads);

    OfxStatus run(OfxThreadFunctionV1* func, unsigned count, void* arg);

    static bool on_worker();
    static unsigned current_index();  // index of the call in progress on this worker, else 0

    // Exceptions that escaped a thread function since the last call (messages).
    std::vector<std::string> take_escaped();

private:
    void start(unsigned threads);
    void stop();
    void work();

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
};

}  // namespace testhost
