// The smaller suites: memory, multithread, message, progress, time line and interact.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>

#include "host/testhost/effect_instance.h"
#include "host/testhost/effect_object.h"
#include "host/testhost/handle_target.h"
#include "host/testhost/host_suites.h"
#include "host/testhost/interact_object.h"
#include "host/testhost/test_host.h"
#include "host/testhost/worker_pool.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxProgress.h"
#include "ofxTimeLine.h"

namespace testhost {

namespace {

// Resolves a handle to the Instance of a live effect; a dead, foreign or null handle, or an effect
// whose instance is unset, gives null, which the suites below answer as a bad handle.
Instance* instance_of(const void* handle)
{
    EffectObject* effect = EffectObject::from_handle(handle);
    return effect == nullptr ? nullptr : effect->instance;
}

// ---- memory -------------------------------------------------------------------------------

OfxStatus memoryAlloc(void* owner, size_t bytes, void** data)
{
    // No active host or no place for the result is a bad handle; owner is passed on unchecked, and
    // a null block from the host becomes kOfxStatErrMemory.
    TestHost* host = TestHost::active();
    if (host == nullptr || data == nullptr)
        return kOfxStatErrBadHandle;
    *data = host->allocate_memory(owner, bytes);
    return *data == nullptr ? kOfxStatErrMemory : kOfxStatOK;
}

OfxStatus memoryFree(void* data)
{
    TestHost* host = TestHost::active();
    if (host == nullptr)
        return kOfxStatErrBadHandle;
    // Frees only blocks the host handed out; any other pointer is refused and logged as a
    // diagnostic instead of being freed.
    if (!host->free_memory(data)) {
        host->add_diagnostic(Diagnostic::Kind::BadSuiteCall,
                             "memoryFree of a pointer the memory suite did not hand out");
        return kOfxStatErrBadHandle;
    }
    return kOfxStatOK;
}

const OfxMemorySuiteV1 kMemorySuite = {memoryAlloc, memoryFree};

// ---- multithread --------------------------------------------------------------------------

OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int count, void* arg)
{
    TestHost* host = TestHost::active();
    if (host == nullptr)
        return kOfxStatFailed;
    // A count of 0 asks for the host's thread count. Exceptions that escaped the worker threads
    // are collected by the pool and turned into diagnostics only after run returns, while the
    // status from run is passed back unchanged.
    const OfxStatus status = host->pool().run(func, count == 0 ? host->thread_count() : count, arg);
    for (const std::string& message : host->pool().take_escaped())
        host->add_diagnostic(Diagnostic::Kind::ExceptionEscaped, message);
    return status;
}

OfxStatus multiThreadNumCPUs(unsigned int* count)
{
    TestHost* host = TestHost::active();
    if (host == nullptr || count == nullptr)
        return kOfxStatFailed;
    *count = host->thread_count();
    return kOfxStatOK;
}

OfxStatus multiThreadIndex(unsigned int* index)
{
    if (index == nullptr)
        return kOfxStatFailed;
    *index = WorkerPool::current_index();
    return kOfxStatOK;
}

// Non-zero only on the pool's worker threads.
int multiThreadIsSpawnedThread() { return WorkerPool::on_worker() ? 1 : 0; }

// Recursive, so a thread that already holds the mutex may lock it again; each lock needs its own
// unlock on that same thread.
struct HostMutex : HandleTarget<0x514d5458u> {
    std::recursive_mutex mutex;
};

OfxStatus mutexCreate(OfxMutexHandle* handle, int lock_count)
{
    if (handle == nullptr)
        return kOfxStatErrBadHandle;
    auto* m = new (std::nothrow) HostMutex;
    if (m == nullptr)
        return kOfxStatErrMemory;
    // lock_count pre-locks the mutex on the creating thread: created with 2, it is held twice by
    // that thread and is free to others only after two unlocks there.
    for (int i = 0; i < lock_count; ++i)
        m->mutex.lock();
    *handle = reinterpret_cast<OfxMutexHandle>(m);
    return kOfxStatOK;
}

HostMutex* mutex_of(OfxMutexHandle handle) { return object_from_handle<HostMutex>(handle); }

OfxStatus mutexDestroy(const OfxMutexHandle handle)
{
    HostMutex* m = mutex_of(handle);
    if (m == nullptr)
        return kOfxStatErrBadHandle;
    // Deleting runs ~HandleTarget, which clears the magic number that mutex_of checks.
    delete m;
    return kOfxStatOK;
}

OfxStatus mutexLock(const OfxMutexHandle handle)
{
    HostMutex* m = mutex_of(handle);
    if (m == nullptr)
        return kOfxStatErrBadHandle;
    m->mutex.lock();
    return kOfxStatOK;
}

OfxStatus mutexUnLock(const OfxMutexHandle handle)
{
    HostMutex* m = mutex_of(handle);
    if (m == nullptr)
        return kOfxStatErrBadHandle;
    m->mutex.unlock();
    return kOfxStatOK;
}

OfxStatus mutexTryLock(const OfxMutexHandle handle)
{
    HostMutex* m = mutex_of(handle);
    if (m == nullptr)
        return kOfxStatErrBadHandle;
    // Fails without waiting when another thread holds the mutex.
    return m->mutex.try_lock() ? kOfxStatOK : kOfxStatFailed;
}

const OfxMultiThreadSuiteV1 kMultiThreadSuite = {
    multiThread, multiThreadNumCPUs, multiThreadIndex, multiThreadIsSpawnedThread,
    mutexCreate, mutexDestroy,       mutexLock,        mutexUnLock,
    mutexTryLock,
};

// ---- message ------------------------------------------------------------------------------

std::string format_text(const char* format, va_list args)
{
    // A null format gives empty text, as does a formatting error or an empty result (n <= 0).
    if (format == nullptr)
        return std::string();
    va_list copy;
    // The length is measured on a copy because a va_list consumed by one vsnprintf call cannot be
    // passed to another; the original args is used for the real write.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    // One extra byte holds vsnprintf's terminating null; the resize then drops it, leaving n
    // characters.
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

OfxStatus post(void* handle, const char* type, const char* id, bool persistent,
               const char* format, va_list args)
{
    TestHost* host = TestHost::active();
    if (host == nullptr)
        return kOfxStatFailed;
    // Only persistent messages must name a live instance; ordinary messages are recorded for any
    // handle, null included.
    if (persistent && instance_of(handle) == nullptr)
        return kOfxStatErrBadHandle;
    HostMessage m;
    m.type = type == nullptr ? "" : type;
    m.id = id == nullptr ? "" : id;
    m.text = format_text(format, args);
    m.persistent = persistent;
    host->add_message(m);
    // A non-persistent question is answered with whatever status the host was set to give, after
    // the message has been recorded.
    if (!persistent && m.type == kOfxMessageQuestion)
        return host->question_answer();
    return kOfxStatOK;
}

OfxStatus message(void* handle, const char* type, const char* id, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const OfxStatus status = post(handle, type, id, false, format, args);
    va_end(args);
    return status;
}

OfxStatus setPersistentMessage(void* handle, const char* type, const char* id,
                               const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const OfxStatus status = post(handle, type, id, true, format, args);
    va_end(args);
    return status;
}

OfxStatus clearPersistentMessage(void* handle)
{
    // The call only checks the handle; no recorded message is removed here.
    return instance_of(handle) == nullptr ? kOfxStatErrBadHandle : kOfxStatOK;
}

const OfxMessageSuiteV2 kMessageSuite = {message, setPersistentMessage, clearPersistentMessage};

// ---- progress -----------------------------------------------------------------------------

OfxStatus progressStartV1(void* handle, const char*)
{
    // Starting and ending progress only validate the handle; the title and message are ignored.
    return instance_of(handle) == nullptr ? kOfxStatErrBadHandle : kOfxStatOK;
}

OfxStatus progressStartV2(void* handle, const char*, const char*)
{
    return instance_of(handle) == nullptr ? kOfxStatErrBadHandle : kOfxStatOK;
}

OfxStatus progressUpdate(void* handle, double fraction)
{
    Instance* instance = instance_of(handle);
    if (instance == nullptr)
        return kOfxStatErrBadHandle;
    // Every update is recorded; if an abort was requested the reply is kOfxStatReplyNo, which
    // tells the plug-in to stop.
    instance->note_progress(fraction);
    return instance->abort_requested() ? kOfxStatReplyNo : kOfxStatOK;
}

OfxStatus progressEnd(void* handle)
{
    return instance_of(handle) == nullptr ? kOfxStatErrBadHandle : kOfxStatOK;
}

const OfxProgressSuiteV1 kProgressSuiteV1 = {progressStartV1, progressUpdate, progressEnd};
const OfxProgressSuiteV2 kProgressSuiteV2 = {progressStartV2, progressUpdate, progressEnd};

// ---- time line ----------------------------------------------------------------------------

OfxStatus getTime(void* handle, double* time)
{
    Instance* instance = instance_of(handle);
    if (instance == nullptr || time == nullptr)
        return kOfxStatErrBadHandle;
    *time = instance->current_time();
    return kOfxStatOK;
}

OfxStatus gotoTime(void* handle, double time)
{
    Instance* instance = instance_of(handle);
    if (instance == nullptr)
        return kOfxStatErrBadHandle;
    // Times from 0 to duration - 1 are accepted: with duration 10, 9.0 moves the time, while 9.5
    // or -1 answers kOfxStatErrValue and leaves it unchanged.
    if (time < 0.0 || time > instance->settings().duration - 1.0)
        return kOfxStatErrValue;
    instance->set_current_time(time);
    return kOfxStatOK;
}

OfxStatus getTimeBounds(void* handle, double* first, double* last)
{
    // Reports the same 0 to duration - 1 range that gotoTime enforces.
    Instance* instance = instance_of(handle);
    if (instance == nullptr || first == nullptr || last == nullptr)
        return kOfxStatErrBadHandle;
    *first = 0.0;
    *last = instance->settings().duration - 1.0;
    return kOfxStatOK;
}

const OfxTimeLineSuiteV1 kTimeLineSuite = {getTime, gotoTime, getTimeBounds};

// ---- interact -----------------------------------------------------------------------------

OfxStatus interactSwapBuffers(OfxInteractHandle handle)
{
    InteractObject* interact = InteractObject::from_handle(handle);
    if (interact == nullptr)
        return kOfxStatErrBadHandle;
    // The interact calls only count, so a test can check how often a plug-in swapped buffers or
    // asked for a redraw.
    ++interact->swaps;
    return kOfxStatOK;
}

OfxStatus interactRedraw(OfxInteractHandle handle)
{
    InteractObject* interact = InteractObject::from_handle(handle);
    if (interact == nullptr)
        return kOfxStatErrBadHandle;
    ++interact->redraws;
    return kOfxStatOK;
}

OfxStatus interactGetPropertySet(OfxInteractHandle handle, OfxPropertySetHandle* props)
{
    InteractObject* interact = InteractObject::from_handle(handle);
    if (interact == nullptr || props == nullptr)
        return kOfxStatErrBadHandle;
    *props = interact->props.handle();
    return kOfxStatOK;
}

const OfxInteractSuiteV1 kInteractSuite = {interactSwapBuffers, interactRedraw,
                                           interactGetPropertySet};

}  // namespace

// The suite tables have static storage, so these pointers stay valid for the whole program; each
// is returned untyped.
const void* memory_suite() { return &kMemorySuite; }
const void* multithread_suite() { return &kMultiThreadSuite; }
const void* message_suite() { return &kMessageSuite; }
const void* progress_suite_v1() { return &kProgressSuiteV1; }
const void* progress_suite_v2() { return &kProgressSuiteV2; }
const void* timeline_suite() { return &kTimeLineSuite; }
const void* interact_suite() { return &kInteractSuite; }

}  // namespace testhost
