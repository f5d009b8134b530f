#include "ui/QtTickTimer.h"

#include <algorithm>
#include <limits>

#include "ui/PreciseTimer.h"

namespace mt {

void QtTickTimer::SetEnabled(bool enabled) {
    // start() on a running timer would restart its period; an enabled timer must keep its beat.
    if (enabled && !timer_.isActive()) {
        timer_.start();
    } else if (!enabled) {
        timer_.stop();
    }
}

bool QtTickTimer::Enabled() const {
    return timer_.isActive();
}

void QtTickTimer::SetInterval(std::uint32_t ms) {
    // setInterval restarts a running timer even for the same value.
    const auto clamped =
        static_cast<int>(std::min<std::uint32_t>(ms, std::numeric_limits<int>::max()));
    if (clamped == timer_.interval()) {
        return;
    }
    if (tempoAtNextStep_) {
        timer_.SetIntervalFromNextDeadline(clamped);
    } else {
        timer_.setInterval(clamped);
    }
}

std::uint32_t QtTickTimer::Interval() const {
    return static_cast<std::uint32_t>(timer_.interval());
}

void QtWakeup::WakeAt(DueTime due) {
    timer_.StartAt(due);
}

void QtWakeup::Sleep() {
    if (timer_.isActive()) {
        timer_.stop();
    }
}

}  // namespace mt
