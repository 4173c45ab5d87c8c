#pragma once
// The operating-system services the framework needs: how many processors this process may run
// on, and a mutual-exclusion region whose enter waits a bounded time.
//
// A region enter that cannot get the region within its wait returns false and leaves the region
// untouched; the caller then holds nothing and must not touch what the region guards. The
// framework's callers turn that into QuorvaneHost::status_lock_failed (or skip a log line), so a
// stuck lock ends the step with a failure instead of a data race or a hang.

#include <pthread.h>

// Processors in this process's CPU affinity mask (what the scheduler lets it use), else the
// processors online; at least 1.
int available_processor_count();

class PlatformRegion {
public:
    PlatformRegion();
    ~PlatformRegion();
    PlatformRegion(const PlatformRegion&) = delete;
    PlatformRegion& operator=(const PlatformRegion&) = delete;

    // False when the region could not be created; every enter then fails.
    bool created() const { return created_; }

    // Takes the region, waiting at most timeout_ms milliseconds for another holder to leave.
    // Returns false, holding nothing, when the wait runs out or the region was never created.
    bool enter(long timeout_ms);

    // Gives the region back. Only the thread whose enter returned true calls this.
    void exit();

private:
    // An error-checking mutex: the uncontended enter is one try-lock, a contended one sleeps in
    // the kernel until the holder leaves (no hand-off through a condition, which made every
    // contended chunk counter a sleep and a wake), and a thread that enters twice is told at once
    // instead of waiting out the timeout.
    pthread_mutex_t mutex_;
    bool created_ = false;
};
