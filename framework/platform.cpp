#include "framework/platform.h"

#include <sched.h>
#include <unistd.h>

#include <ctime>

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
    // The timed lock takes a wall-clock deadline; a clock step during the wait only lengthens or
    // shortens this one wait, and a timed-out enter still holds nothing.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += (timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return pthread_mutex_timedlock(&mutex_, &deadline) == 0;
}

void PlatformRegion::exit()
{
    if (created_)
        pthread_mutex_unlock(&mutex_);
}
