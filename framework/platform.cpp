#include "framework/platform.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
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
    if (pthread_mutex_init(&mutex_, nullptr) != 0)
        return;
    pthread_condattr_t attributes;
    bool condition_made = false;
    if (pthread_condattr_init(&attributes) == 0) {
        if (pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0)
            condition_made = pthread_cond_init(&released_, &attributes) == 0;
        pthread_condattr_destroy(&attributes);
    }
    if (!condition_made) {
        pthread_mutex_destroy(&mutex_);
        return;
    }
    created_ = true;
}

PlatformRegion::~PlatformRegion()
{
    if (!created_)
        return;
    pthread_cond_destroy(&released_);
    pthread_mutex_destroy(&mutex_);
}

bool PlatformRegion::enter(long timeout_ms)
{
    if (!created_)
        return false;
    if (timeout_ms < 0)
        timeout_ms = 0;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += (timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    if (pthread_mutex_lock(&mutex_) != 0)
        return false;
    int wait = 0;
    while (held_ && wait != ETIMEDOUT)
        wait = pthread_cond_timedwait(&released_, &mutex_, &deadline);
    const bool entered = !held_;
    if (entered)
        held_ = true;
    pthread_mutex_unlock(&mutex_);
    return entered;
}

void PlatformRegion::exit()
{
    if (!created_)
        return;
    pthread_mutex_lock(&mutex_);
    held_ = false;
    // One waiter can take the region; wake one rather than all.
    pthread_cond_signal(&released_);
    pthread_mutex_unlock(&mutex_);
}
