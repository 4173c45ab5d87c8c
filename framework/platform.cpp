#include "framework/platform.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

// Nanoseconds on the monotonic clock.
long long monotonic_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

int available_processor_count()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

PlatformRegion::PlatformRegion()
{
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return;
    if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK) == 0)
        created_ = pthread_mutex_init(&mutex_, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
}

PlatformRegion::~PlatformRegion()
{
    if (created_)
        pthread_mutex_destroy(&mutex_);
}

bool PlatformRegion::enter(long timeout_ms)
{
    if (!created_)
        return false;
    if (pthread_mutex_trylock(&mutex_) == 0)
        return true;
    if (timeout_ms < 0)
        timeout_ms = 0;
    // The timed lock takes a wall-clock deadline, and a wall clock that a time service steps or
    // slews (running it measurably fast) cuts the wait short: the wait is measured on the
    // monotonic clock and taken up again for what is left. A timed-out enter holds nothing.
    // (Waits beyond a million seconds are cut there, so the sum cannot overflow.)
    const long long wait_ms = timeout_ms < 1000000000L ? timeout_ms : 1000000000LL;
    const long long end = monotonic_ns() + wait_ms * 1000000LL;
    for (;;) {
        const long long left = end - monotonic_ns();
        if (left <= 0)
            return false;
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += static_cast<time_t>(left / 1000000000LL);
        deadline.tv_nsec += static_cast<long>(left % 1000000000LL);
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        const int result = pthread_mutex_timedlock(&mutex_, &deadline);
        if (result != ETIMEDOUT)
            return result == 0;
    }
}

void PlatformRegion::exit()
{
    if (created_)
        pthread_mutex_unlock(&mutex_);
}
