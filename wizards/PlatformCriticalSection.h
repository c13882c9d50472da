#pragma once

#include <JuceHeader.h>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <mutex>
#endif

/** A re-entrant lock that is the operating system's own critical section on
    Windows and a recursive mutex elsewhere. The joystick calibration model
    guards its samples with it. */
class PlatformCriticalSection
{
public:
#if JUCE_WINDOWS
    PlatformCriticalSection() { InitializeCriticalSection (&section); }
    ~PlatformCriticalSection() { DeleteCriticalSection (&section); }
    void enter() noexcept { EnterCriticalSection (&section); }
    void exit() noexcept { LeaveCriticalSection (&section); }
#else
    PlatformCriticalSection() = default;
    void enter() noexcept { mutex.lock(); }
    void exit() noexcept { mutex.unlock(); }
#endif

    /** Holds the lock for the lifetime of the object. */
    class ScopedLock
    {
    public:
        explicit ScopedLock (PlatformCriticalSection& s) noexcept : section (s) { section.enter(); }
        ~ScopedLock() { section.exit(); }

    private:
        PlatformCriticalSection& section;
        JUCE_DECLARE_NON_COPYABLE (ScopedLock)
    };

private:
#if JUCE_WINDOWS
    CRITICAL_SECTION section;
#else
    std::recursive_mutex mutex;
#endif
    JUCE_DECLARE_NON_COPYABLE (PlatformCriticalSection)
};
