// Host threads and host mutexes.

#include "ofxsMultiThread.h"

#include <exception>
#include <mutex>

#include "ofxs_private.h"
#include "ofxsCore.h"

namespace OFX {
namespace MultiThread {

namespace {

// What one multiThread call hands to the host's threads.
struct ThreadJob {
    Processor *processor;
    std::mutex lock;
    std::exception_ptr firstError;  // the first exception a host thread caught
};

// Runs on the host's threads: nothing may escape into the host's C code.
void threadTrampoline(unsigned int threadIndex, unsigned int threadMax, void *customArg)
{
    ThreadJob *job = static_cast<ThreadJob *>(customArg);
    try {
        job->processor->multiThreadFunction(threadIndex, threadMax);
    } catch (...) {
        std::lock_guard<std::mutex> guard(job->lock);
        if (!job->firstError)
            job->firstError = std::current_exception();
    }
}

}  // namespace

void Processor::multiThread(unsigned int nCPUs)
{
    if (nCPUs == 0)
        nCPUs = getNumCPUs();
    if (nCPUs == 1) {
        multiThreadFunction(0, 1);
        return;
    }
    if (!Private::gThreadSuite)
        throw Exception::Suite(kOfxStatFailed);
    ThreadJob job;
    job.processor = this;
    const OfxStatus status = Private::gThreadSuite->multiThread(threadTrampoline, nCPUs, &job);
    // An exception of a worker ends the call as if thrown here, after every thread returned.
    if (job.firstError)
        std::rethrow_exception(job.firstError);
    throwSuiteStatusException(status);
}

unsigned int getNumCPUs()
{
    unsigned int n = 1;
    if (!Private::gThreadSuite || Private::gThreadSuite->multiThreadNumCPUs(&n) != kOfxStatOK ||
        n == 0)
        return 1;
    return n;
}

unsigned int getThreadIndex()
{
    unsigned int index = 0;
    if (!Private::gThreadSuite || Private::gThreadSuite->multiThreadIndex(&index) != kOfxStatOK)
        return 0;
    return index;
}

bool isSpawnedThread()
{
    return Private::gThreadSuite && Private::gThreadSuite->multiThreadIsSpawnedThread() != 0;
}

Mutex::Mutex(int lockCount)
{
    if (Private::gThreadSuite)
        throwSuiteStatusException(Private::gThreadSuite->mutexCreate(&handle_, lockCount));
}

Mutex::~Mutex()
{
    if (Private::gThreadSuite && handle_)
        Private::gThreadSuite->mutexDestroy(handle_);
}

void Mutex::lock()
{
    if (Private::gThreadSuite && handle_)
        throwSuiteStatusException(Private::gThreadSuite->mutexLock(handle_));
}

void Mutex::unlock()
{
    if (Private::gThreadSuite && handle_)
        throwSuiteStatusException(Private::gThreadSuite->mutexUnLock(handle_));
}

bool Mutex::tryLock()
{
    return Private::gThreadSuite && handle_ &&
           Private::gThreadSuite->mutexTryLock(handle_) == kOfxStatOK;
}

AutoMutex::~AutoMutex()
{
    // Never throw from a destructor: an unlock failure is ignored.
    try {
        mutex_.unlock();
    } catch (...) {
    }
}

}  // namespace MultiThread
}  // namespace OFX
