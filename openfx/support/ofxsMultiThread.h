#ifndef QUORVANE_OFXS_MULTITHREAD_H
#define QUORVANE_OFXS_MULTITHREAD_H
// Host threads for the OFX:: support layer (the multithread suite).
//
// Processor::multiThread runs multiThreadFunction(index, count) on the host's threads and
// returns when all have returned. An exception thrown inside multiThreadFunction on a host
// thread is caught there (it must not cross the host's C code) and the first one is thrown again
// from multiThread on the calling thread once every thread has returned.

#include "ofxMultiThread.h"

namespace OFX {
namespace MultiThread {

class Processor {
public:
    Processor() = default;
    virtual ~Processor() = default;

    virtual void multiThreadFunction(unsigned int threadIndex, unsigned int threadMax) = 0;
    // 0 = as many threads as the host reports CPUs. One thread runs on the caller directly.
    // Host failures throw: Exception::Suite(status), std::bad_alloc for kOfxStatErrMemory.
    virtual void multiThread(unsigned int nCPUs = 0);
};

unsigned int getNumCPUs();       // 1 when the host cannot tell
unsigned int getThreadIndex();   // 0 on failure
bool isSpawnedThread();          // false without the suite

// A host mutex; without a multithread suite every call is a no-op and tryLock answers false.
class Mutex {
public:
    explicit Mutex(int lockCount = 0);
    virtual ~Mutex();
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;
    void lock();
    void unlock();
    bool tryLock();

private:
    OfxMutexHandle handle_ = nullptr;
};

class AutoMutex {
public:
    explicit AutoMutex(Mutex &mutex) : mutex_(mutex) { mutex_.lock(); }
    virtual ~AutoMutex();
    AutoMutex(const AutoMutex &) = delete;
    AutoMutex &operator=(const AutoMutex &) = delete;

private:
    Mutex &mutex_;
};

}  // namespace MultiThread
}  // namespace OFX

#endif
