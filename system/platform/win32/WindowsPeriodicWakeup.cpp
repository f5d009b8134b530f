#include "system/platform/win32/WindowsPeriodicWakeup.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "system/platform/win32/WaitableTimerFunctions.h"

namespace mt {
namespace {

using std::chrono::nanoseconds;

// Windows 11 lowers the timer resolution of a process whose windows are minimised or hidden, so
// a sequencer minimised while it drives a synthesizer would wake late on every step. The opt-out
// is the process's, while the wake-ups are per timer: the first wake-up asks for it, the last one
// gives it back to the system. Windows before 11 refuses the flag; nothing is to be undone then.
class ThrottlingOptOut {
  public:
    static void Take(const WaitableTimerFunctions& functions) {
        const std::lock_guard lock(mutex_);
        if (users_++ == 0) {
            PROCESS_POWER_THROTTLING_STATE state{};
            state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
            state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
            state.StateMask = 0;  // the mechanism under control, and off
            taken_ = functions.SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling,
                                                     &state, sizeof state) != FALSE;
        }
    }
    static void Give(const WaitableTimerFunctions& functions) {
        const std::lock_guard lock(mutex_);
        if (--users_ == 0 && taken_) {
            // Nothing under the process's control: the system decides again.
            PROCESS_POWER_THROTTLING_STATE state{};
            state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
            functions.SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &state,
                                            sizeof state);
            taken_ = false;
        }
    }

  private:
    static inline std::mutex mutex_;
    static inline int users_ = 0;
    static inline bool taken_ = false;
};

// A one-shot waitable timer (auto-reset: a wait that sees it signalled resets it) set for each
// deadline of the grid in turn, relative to the program's clock; the grid itself is kept here, so
// it never drifts whatever the timer's rounding. The event loop's timers wake to the system's
// timer resolution, 15.6 ms by default; a high-resolution timer wakes to well under a
// millisecond. Where the system refuses one (before Windows 10 1803), a plain timer with the
// system's resolution raised to 1 ms while a grid runs stands in.
class WindowsPeriodicWakeup : public PeriodicWakeup {
  public:
    WindowsPeriodicWakeup(const WaitableTimerFunctions& functions, HANDLE timer,
                          bool needsFinePeriod)
        : functions_(functions), timer_(timer), needsFinePeriod_(needsFinePeriod) {
        ThrottlingOptOut::Take(functions_);
    }
    ~WindowsPeriodicWakeup() override {
        Stop();
        functions_.CloseHandle(timer_);
        ThrottlingOptOut::Give(functions_);
    }
    WindowsPeriodicWakeup(const WindowsPeriodicWakeup&) = delete;
    WindowsPeriodicWakeup& operator=(const WindowsPeriodicWakeup&) = delete;

    std::intptr_t Handle() const override { return reinterpret_cast<std::intptr_t>(timer_); }

    void Start(nanoseconds period) override {
        // As on Linux, the shortest grid is one nanosecond.
        period = std::max(period, nanoseconds(1));
        StartAt(functions_.Now() + period, period);
    }

    void StartAt(nanoseconds first, nanoseconds period) override {
        period_ = std::max(period, nanoseconds(0));
        next_ = std::max(first, nanoseconds(1));
        if (needsFinePeriod_ && !finePeriod_) {
            finePeriod_ = functions_.BeginPeriod(1) == TIMERR_NOERROR;
        }
        Arm();
    }

    nanoseconds NextDeadline() const override { return next_; }

    void Stop() override {
        if (next_.count() != 0) {
            functions_.CancelTimer(timer_);
        }
        next_ = {};
        if (finePeriod_) {
            functions_.EndPeriod(1);
            finePeriod_ = false;
        }
    }

    std::uint64_t Acknowledge() override {
        if (next_.count() == 0) {
            return 0;
        }
        const nanoseconds now = functions_.Now();
        if (now < next_) {
            // Woken by a signal the wait had not yet taken before a re-arm, or a hair before the
            // deadline on the program's clock: the deadline is still to come.
            Arm();
            return 0;
        }
        std::uint64_t passed = 1;
        if (period_.count() > 0) {
            passed += static_cast<std::uint64_t>((now - next_) / period_);
        }
        last_ = next_ + (static_cast<std::int64_t>(passed) - 1) * period_;
        if (period_.count() > 0) {
            next_ = last_ + period_;
            Arm();
        } else {
            // A single deadline is followed by none.
            next_ = {};
        }
        return passed;
    }

    nanoseconds LastDeadline() const override { return last_; }

  private:
    // Sets the timer for next_, relative to now in the timer's units of 100 ns, rounded up so it
    // never wakes before the deadline; one already past signals at once.
    void Arm() {
        const nanoseconds wait = next_ - functions_.Now();
        const std::int64_t units = std::max<std::int64_t>((wait.count() + 99) / 100, 1);
        LARGE_INTEGER due{};
        due.QuadPart = -units;  // negative: relative to now
        functions_.SetTimer(timer_, &due, 0, nullptr, nullptr, FALSE);
    }

    WaitableTimerFunctions functions_;
    HANDLE timer_;
    bool needsFinePeriod_;
    bool finePeriod_ = false;
    nanoseconds period_{0};
    nanoseconds next_{0};
    nanoseconds last_{0};
};

}  // namespace

std::unique_ptr<PeriodicWakeup> CreateWindowsPeriodicWakeup(
    const WaitableTimerFunctions& functions) {
    bool needsFinePeriod = false;
    HANDLE timer = functions.CreateTimer(nullptr, nullptr, kCreateWaitableTimerHighResolution,
                                         TIMER_ALL_ACCESS);
    if (timer == nullptr) {
        needsFinePeriod = true;
        timer = functions.CreateTimer(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    if (timer == nullptr) {
        return nullptr;
    }
    return std::make_unique<WindowsPeriodicWakeup>(functions, timer, needsFinePeriod);
}

std::unique_ptr<PeriodicWakeup> CreatePeriodicWakeup() {
    static const WaitableTimerFunctions system;
    return CreateWindowsPeriodicWakeup(system);
}

}  // namespace mt
