#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace mt {

// A wake-up on a fixed grid of absolute deadlines of the monotonic clock, seen by an event loop
// as a native handle that becomes readable at each deadline. The deadlines are start + k x
// period, so they never drift, whatever the loop does in between; a loop that wakes late misses
// nothing of the grid. Each platform that has one implements it in a file of its own (Linux:
// platform/linux/LinuxPeriodicWakeup.cpp, a timerfd whose descriptor turns readable; Windows:
// platform/win32/WindowsPeriodicWakeup.cpp, a waitable timer whose HANDLE is signalled, once for
// the wait that sees it); CreatePeriodicWakeup gives null where there is none.
// One thread uses an instance.
class PeriodicWakeup {
  public:
    virtual ~PeriodicWakeup() = default;

    // Readable from the first deadline on until Acknowledge (Windows: until a wait has seen it).
    virtual std::intptr_t Handle() const = 0;
    // A fresh grid: the first deadline one period from now. Replaces any grid before.
    virtual void Start(std::chrono::nanoseconds period) = 0;
    // A grid from an absolute first deadline on the monotonic clock (since its start); period
    // zero: that deadline only. Replaces any grid before. Where the wake-up cannot be placed at a
    // given time, the grid starts one period from now.
    virtual void StartAt(std::chrono::nanoseconds first, std::chrono::nanoseconds period) {
        static_cast<void>(first);
        Start(period);
    }
    // The next deadline not yet acknowledged; zero where the wake-up cannot tell or none is set.
    virtual std::chrono::nanoseconds NextDeadline() const { return {}; }
    // No more deadlines; what already passed is dropped.
    virtual void Stop() = 0;
    // The deadlines passed since the last call (0 when none). Never blocks.
    virtual std::uint64_t Acknowledge() = 0;
    // The latest deadline the last Acknowledge counted, on the monotonic clock since its start;
    // zero where the wake-up cannot tell.
    virtual std::chrono::nanoseconds LastDeadline() const { return {}; }
};

// The system's wake-up, or null where the system has none (the caller then uses a timer of its
// event loop).
std::unique_ptr<PeriodicWakeup> CreatePeriodicWakeup();

}  // namespace mt
