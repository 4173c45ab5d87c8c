/*
 * Times entry into a platform region; CriticalSectionLock records the section only when entry
 * succeeds and leaves it once, whichever object holds it after moves.
 */
#include "framework/critical_section.h"

#include <utility>

bool CriticalSection::enter(long timeout_ms)
{
    return region_.enter(timeout_ms);
}

void CriticalSection::leave()
{
    region_.exit();
}

CriticalSectionLock::CriticalSectionLock(CriticalSection& section, long timeout_ms)
{
    if (section.enter(timeout_ms))
        section_ = &section;
}

CriticalSectionLock::~CriticalSectionLock()
{
    leave();
}

CriticalSectionLock::CriticalSectionLock(CriticalSectionLock&& other) noexcept
    : section_(std::exchange(other.section_, nullptr))
{
}

CriticalSectionLock& CriticalSectionLock::operator=(CriticalSectionLock&& other) noexcept
{
    if (this != &other) {
        leave();
        section_ = std::exchange(other.section_, nullptr);
    }
    return *this;
}

void CriticalSectionLock::leave()
{
    // Clearing the pointer before leaving makes a second call, or the destructor after an early
    // leave, do nothing.
    if (section_)
        std::exchange(section_, nullptr)->leave();
}
