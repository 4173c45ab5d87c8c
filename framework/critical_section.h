#pragma once
// CriticalSection: the lock of every shared structure of the framework (the chunk counter, the
// memory map, the log file). It is held only for one short operation, never nested, and no
// thread enters one it already holds.
//
// Entering waits at most critical_section_timeout_ms. When the section stays held for the whole
// wait (or could not be created), enter() returns false and the caller holds nothing: it must
// not touch the guarded state and returns QuorvaneHost::status_lock_failed (or drops a log line).
// CriticalSectionLock is the move-only owner of an entered section and says whether it entered:
//
//     CriticalSectionLock lock(counter_lock_);
//     if (!lock)
//         return QuorvaneHost::status_lock_failed;
//     ... touch the guarded state ...

#include "framework/platform.h"

// The bounded wait of every framework lock: ten seconds, far beyond any one guarded operation, so
// running out of it means a stuck holder.
constexpr long critical_section_timeout_ms = 10000;

class CriticalSection {
public:
    CriticalSection() = default;
    virtual ~CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // True when the section was entered; false (nothing held) after timeout_ms without success.
    [[nodiscard]] bool enter(long timeout_ms = critical_section_timeout_ms);
    // Leaves a section this thread entered.
    void leave();

private:
    PlatformRegion region_;
};

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& section,
                                 long timeout_ms = critical_section_timeout_ms);
    ~CriticalSectionLock();
    CriticalSectionLock(CriticalSectionLock&& other) noexcept;
    CriticalSectionLock& operator=(CriticalSectionLock&& other) noexcept;
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

    bool entered() const { return section_ != nullptr; }
    explicit operator bool() const { return entered(); }

    // Leaves now instead of at destruction.
    void leave();

private:
    CriticalSection* section_ = nullptr;  // null when not entered
};
