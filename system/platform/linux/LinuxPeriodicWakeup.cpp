#include "system/PeriodicWakeup.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace mt {
namespace {

timespec ToTimespec(std::chrono::nanoseconds value) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(value);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((value - seconds).count())};
}

// A timerfd on CLOCK_MONOTONIC with an absolute first deadline and the kernel's own interval:
// it wakes to the microsecond, where the event loop's timers round to the millisecond.
class LinuxPeriodicWakeup : public PeriodicWakeup {
  public:
    explicit LinuxPeriodicWakeup(int fd) : fd_(fd) {}
    ~LinuxPeriodicWakeup() override { close(fd_); }
    LinuxPeriodicWakeup(const LinuxPeriodicWakeup&) = delete;
    LinuxPeriodicWakeup& operator=(const LinuxPeriodicWakeup&) = delete;

    std::intptr_t Handle() const override { return fd_; }

    void Start(std::chrono::nanoseconds period) override {
        // A zero interval would disarm the timer; the shortest grid is one nanosecond.
        period = std::max(period, std::chrono::nanoseconds(1));
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        StartAt(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) + period,
                period);
    }

    void StartAt(std::chrono::nanoseconds first, std::chrono::nanoseconds period) override {
        // A first deadline of zero would disarm the timer; one already past fires at once.
        first = std::max(first, std::chrono::nanoseconds(1));
        period_ = period;
        next_ = first;
        itimerspec grid{};
        grid.it_value = ToTimespec(first);
        grid.it_interval = ToTimespec(period);
        // Re-arming also clears the count of deadlines not yet acknowledged.
        timerfd_settime(fd_, TFD_TIMER_ABSTIME, &grid, nullptr);
    }

    std::chrono::nanoseconds NextDeadline() const override { return next_; }

    void Stop() override {
        const itimerspec disarmed{};
        timerfd_settime(fd_, 0, &disarmed, nullptr);
        next_ = {};
    }

    std::uint64_t Acknowledge() override {
        std::uint64_t passed = 0;
        if (read(fd_, &passed, sizeof passed) != static_cast<ssize_t>(sizeof passed)) {
            return 0;  // EAGAIN: no deadline passed since the last call
        }
        // The grid is first + k x period: the deadlines counted are the next ones on it.
        if (passed > 0) {
            last_ = next_ + (static_cast<std::int64_t>(passed) - 1) * period_;
            // A single deadline (no period) is followed by none.
            next_ = period_.count() > 0 ? last_ + period_ : std::chrono::nanoseconds{};
        }
        return passed;
    }

    std::chrono::nanoseconds LastDeadline() const override { return last_; }

  private:
    int fd_;
    std::chrono::nanoseconds period_{0};
    std::chrono::nanoseconds next_{0};
    std::chrono::nanoseconds last_{0};
};

}  // namespace

std::unique_ptr<PeriodicWakeup> CreatePeriodicWakeup() {
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<LinuxPeriodicWakeup>(fd);
}

}  // namespace mt
