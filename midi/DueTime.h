#pragma once

#include <chrono>

namespace mt {

// When the messages being sent were due, for a back end that places each message by time.
//
// A tick wakes a little late, by however long the machine kept its thread waiting; the notes it
// sends were due at the tick's deadline. While a ScopedDueTime lives, the sends on its thread
// carry that deadline, and a back end that delays every message by a fixed latency can place
// them at deadline + latency, so the wake-up's lateness does not reach the listener. The time is
// on the monotonic clock of the system's periodic wake-up (system/PeriodicWakeup), since that
// clock's start; zero means "now", which is also what sends outside a ScopedDueTime get.
class ScopedDueTime {
  public:
    explicit ScopedDueTime(std::chrono::nanoseconds due);
    ~ScopedDueTime();
    ScopedDueTime(const ScopedDueTime&) = delete;
    ScopedDueTime& operator=(const ScopedDueTime&) = delete;

  private:
    std::chrono::nanoseconds before_;
};

// The due time of the sends on this thread now; zero: now.
std::chrono::nanoseconds CurrentDueTime();

}  // namespace mt
