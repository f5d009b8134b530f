#include "sequencer/MidiClock.h"

#include <algorithm>
#include <chrono>

namespace mt {

DueTime SteadyDueClock::Now() {
    return std::chrono::duration_cast<DueTime>(std::chrono::steady_clock::now().time_since_epoch());
}

MidiClock::MidiClock(MidiSender& out, DueClock& clock) : out_(out), clock_(clock) {}

MidiDeviceId MidiClock::ChosenDevice() const {
    return out_.ChosenDevice();
}

void MidiClock::PlayStarts() {
    out_.PlayStarts();
}

void MidiClock::Send(MidiDeviceId device, std::uint8_t status, std::uint8_t data1,
                     std::uint8_t data2, DueTime due) {
    if (NextPulse()) {
        SendDue(Resolve(due));
    }
    out_.Send(device, status, data1, data2, due);
}

void MidiClock::SendOnGrid(MidiDeviceId device, std::uint8_t status, std::uint8_t data1,
                           std::uint8_t data2, DueTime due, const GridPosition& at) {
    if (NextPulse()) {
        SendDue(Resolve(due));
    }
    out_.SendOnGrid(device, status, data1, data2, due, at);
}

DueTime MidiClock::Resolve(DueTime due) {
    return due == kDueNow ? clock_.Now() : due;
}

DueTime MidiClock::PulseTime(std::int64_t pulse) const {
    // The product first: dividing the interval by six first would round every pulse.
    return origin_ + DueTime(pulse * intervalNs_ / kPulsesPerStep);
}

void MidiClock::SendPulse(std::int64_t pulse, DueTime due) {
    const DueTime time = PulseTime(pulse);
    if (grid_ == 0 || due < time) {
        out_.Send(device_, kTimingClockStatus, 0, 0, std::min(time, due));
        return;
    }
    const GridPosition at{
        grid_, origin_, {}, GridOffset(0, pulse, intervalNs_, kPulsesPerStep), follows_};
    out_.SendOnGrid(device_, kTimingClockStatus, 0, 0, time, at);
}

void MidiClock::SetEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    if (!enabled) {
        if (started_) {
            Leave(Resolve(kDueNow));
        }
        startOwed_ = false;
        hasStep_ = false;
        enabled_ = false;
        return;
    }
    enabled_ = true;
    started_ = false;
    hasStep_ = false;
    device_ = kNoDevice;
    startOwed_ = running_;
}

void MidiClock::Play() {
    running_ = true;
    if (!enabled_) {
        return;
    }
    if (started_) {
        // Starting over: the receiver starts over at the next step. Before the first step it has
        // just had its Start.
        startOwed_ = hasStep_;
        return;
    }
    hasStep_ = false;
    device_ = out_.ChosenDevice();
    startOwed_ = true;
    if (device_ == kNoDevice) {
        return;
    }
    out_.Send(device_, kClockStartStatus, 0, 0, kDueNow);
    startOwed_ = false;
    started_ = true;
}

void MidiClock::Step(const GridStep& step) {
    if (!enabled_ || !running_) {
        return;
    }
    const DueTime due = Resolve(step.Due);
    if (hasStep_) {
        // What the steps before still owe goes first: the rest of the step before, and where the
        // tick dropped deadlines it missed, every pulse due before this step, so the receiver
        // still counts 24 a beat. On the grid each goes on its own frame where that is still to
        // come, else at once, in order. A step that comes early (a timer that restarted its
        // period) gets the rest of the step before at its own time: six pulses a step still.
        const std::int64_t end = stepPulse_ + kPulsesPerStep;
        const bool timed = step.Grid != 0 && intervalNs_ > 0;
        while (started_ && (nextPulse_ < end || (timed && PulseTime(nextPulse_) < due))) {
            SendPulse(nextPulse_++, due);
        }
    }
    const MidiDeviceId chosen = out_.ChosenDevice();
    if (chosen != device_) {
        if (started_) {
            Leave(due);
        }
        device_ = chosen;
        startOwed_ = true;
    }
    // The engine's grid: the first step, a new tempo or a step off the grid starts a new one.
    grid_ = step.Grid;
    follows_ = step.Follows;
    origin_ = step.Grid != 0 ? step.Start : due;
    intervalNs_ = step.IntervalNs;
    stepPulse_ = step.Grid != 0 ? step.Index * kPulsesPerStep : 0;
    nextPulse_ = stepPulse_;
    hasStep_ = true;

    if (device_ == kNoDevice) {
        started_ = false;
        nextPulse_ = stepPulse_ + kPulsesPerStep;
        return;
    }
    if (startOwed_) {
        startOwed_ = false;
        started_ = false;
        if (grid_ != 0) {
            out_.SendOnGrid(device_, kClockStartStatus, 0, 0, due, step.At());
        } else {
            out_.Send(device_, kClockStartStatus, 0, 0, due);
        }
        started_ = true;
    }
    if (started_) {
        SendPulse(nextPulse_++, due);
    }
}

void MidiClock::SendDue(DueTime until) {
    if (!NextPulse()) {
        return;
    }
    const std::int64_t end = stepPulse_ + kPulsesPerStep;
    while (started_ && nextPulse_ < end && PulseTime(nextPulse_) <= until) {
        const DueTime time = PulseTime(nextPulse_);
        if (out_.ChosenDevice() != device_) {
            // Another device was chosen: the old one stops now, the new one starts at its step.
            Leave(time);
            return;
        }
        SendPulse(nextPulse_++, time);
    }
}

std::optional<DueTime> MidiClock::NextPulse() const {
    if (!enabled_ || !started_ || !hasStep_ || nextPulse_ >= stepPulse_ + kPulsesPerStep) {
        return std::nullopt;
    }
    return PulseTime(nextPulse_);
}

void MidiClock::Leave(DueTime due) {
    nextPulse_ = stepPulse_ + kPulsesPerStep;
    started_ = false;
    out_.Send(device_, kClockStopStatus, 0, 0, due);
}

void MidiClock::Stop() {
    running_ = false;
    startOwed_ = false;
    if (!enabled_) {
        return;
    }
    const DueTime now = Resolve(kDueNow);
    SendDue(now);
    hasStep_ = false;
    if (started_) {
        Leave(kDueNow);
    }
}

void MidiClock::DeviceClosing(MidiDeviceId device) {
    if (!enabled_ || !started_ || device != device_) {
        return;
    }
    SendDue(Resolve(kDueNow));
    if (started_) {
        Leave(kDueNow);
    }
    // Whatever is chosen at the next step gets Start, the same device picked again included.
    startOwed_ = running_;
    device_ = kNoDevice;
}

}  // namespace mt
