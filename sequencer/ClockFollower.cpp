#include "sequencer/ClockFollower.h"

#include <algorithm>
#include <cmath>

#include "sequencer/MidiClock.h"
#include "sequencer/SequenceGrid.h"

namespace mt {
namespace {

constexpr double kNsPerMinute = 60e9;
// A clock that has not come for this many beats has stopped.
constexpr double kStallBeats = 2;
// How far the two-beat line may stand from the long average, in spreads of the line that the
// clock's own jitter gives it, before the average begins again (as a fraction of a pulse, and at
// least kLeastReach, so that an even clock's pulses rounded to whole frames never count as a
// change). At 5 spreads, 10 % jitter on every interval began the average again at most once in
// 7.5 hours of such a clock; at 6, a ramp over two bars under it still read 5 BPM off two beats on.
constexpr double kReachSpreads = 5;
constexpr double kLeastReach = 0.0005;
// For how many pulses in a row the line must stand beyond that reach: half a beat.
constexpr std::size_t kDepartedPulses = 12;

}  // namespace

ClockFollower::ClockFollower(PlaybackEngine& engine, PatternAccess& pattern, BpmBox& box)
    : engine_(engine), pattern_(pattern), box_(box) {}

void ClockFollower::SetEnabled(bool on) {
    if (on == enabled_) {
        return;
    }
    enabled_ = on;
    running_ = false;
    nextPulse_ = 0;
    lastArrival_.reset();
    ForgetPulses();
    ForgetAverage();
    tempo_ = 0;
    shownTenths_ = 0;
    if (!on && playing_) {
        StopPlaying(nullptr);
    }
}

void ClockFollower::Receive(const MidiInputMessage& message) {
    if (!enabled_) {
        return;
    }
    switch (message.Status) {
        case kTimingClockStatus:
            Pulse(message);
            break;
        case kClockStartStatus:
            // The clock's pulses begin anew: the time since its last pulse is no interval
            // (the average of those before goes on).
            ForgetPulses();
            nextPulse_ = 0;
            StartRunning();
            lastArrival_ = message.Arrival;
            break;
        case kClockContinueStatus:
            ForgetPulses();
            StartRunning();
            lastArrival_ = message.Arrival;
            break;
        case kClockStopStatus:
            running_ = false;
            lastArrival_.reset();
            if (playing_) {
                const GridStep at = PlaceOf(message);
                StopPlaying(&at);
            }
            break;
        case kSongPositionStatus:
            // 14 bits, least significant first: sixteenths since the song's start.
            nextPulse_ = (static_cast<std::int64_t>(message.Data2 & 0x7F) << 7 |
                          static_cast<std::int64_t>(message.Data1 & 0x7F)) *
                         kPulsesPerStep;
            break;
        default:
            break;
    }
}

void ClockFollower::StartRunning() {
    running_ = true;
    if (!playing_) {
        playing_ = true;
        engine_.PlayWithoutTimer();
    }
}

void ClockFollower::Pulse(const MidiInputMessage& message) {
    // Read late, a pulse may be the first after a gap the clock stopped in.
    if (running_ && lastArrival_ && message.Arrival - *lastArrival_ > StallSpan()) {
        Stalled();
    }
    Measure(message);
    if (!running_) {
        // A clock that runs while stopped tells its tempo, and nothing moves.
        return;
    }
    lastArrival_ = message.Arrival;
    const std::int64_t pulse = nextPulse_++;
    if (!playing_ || pulse % kPulsesPerStep != 0) {
        return;
    }
    const std::int32_t steps = pattern_.BeatsPerMeasure() == 4 ? 16 : 12;
    const auto step = static_cast<std::int32_t>((pulse / kPulsesPerStep) % steps);
    GridStep at = PlaceOf(message);
    at.SongStep = pulse / kPulsesPerStep;
    engine_.PlayStep(step, at);
}

GridStep ClockFollower::PlaceOf(const MidiInputMessage& message) const {
    // Each step on a line of its own: the steps keep the clock's spacing, not a tempo's.
    GridStep at;
    at.Grid = SequenceGrid::NewGrid();
    at.Start = message.Arrival;
    at.Due = message.Arrival;
    at.IntervalNs = tempo_ > 0 ? std::llround(kNsPerMinute / (tempo_ * 4))
                               : std::llround(kNsPerMinute / (kDefaultBpm * 4));
    at.Index = 0;
    if (message.HasFrame && frames_) {
        at.StartFrame = static_cast<std::uint64_t>(message.Frame) + frames_->LatencyFrames;
    }
    return at;
}

void ClockFollower::Measure(const MidiInputMessage& message) {
    // A pulse that comes after the clock had stopped arriving starts a new measure: the gap is
    // no interval of the clock.
    if (count_ > 0) {
        const DueTime last = times_[(head_ + count_ - 1) % times_.size()];
        if (message.Arrival - last > StallSpan()) {
            ForgetPulses();
        }
    }
    if (count_ == times_.size()) {
        head_ = (head_ + 1) % times_.size();
        --count_;
    }
    const std::size_t at = (head_ + count_) % times_.size();
    times_[at] = message.Arrival;
    frameStamps_[at] = message.Frame;
    allFramed_ = allFramed_ && message.HasFrame;
    ++count_;
    if (count_ < 2) {
        return;
    }
    // The timing's tempo: over the last beat.
    const std::size_t intervalsTimed = std::min(count_ - 1, kBeatPulses);
    const auto intervals = static_cast<double>(intervalsTimed);
    const bool framed = allFramed_ && frames_ && frames_->Rate > 0;
    // Where pulse `index` of the ring lies, in ns after the ring's first (JACK counts frames
    // modulo 2^32).
    const auto offsetNs = [&](std::size_t index) {
        const std::size_t slot = (head_ + index) % times_.size();
        if (framed) {
            const auto frames =
                static_cast<std::uint32_t>(frameStamps_[slot] - frameStamps_[head_]);
            return static_cast<double>(frames) * 1e9 / frames_->Rate;
        }
        return static_cast<double>((times_[slot] - times_[head_]).count());
    };
    // The long average takes every interval (see Show).
    averageNs_ += offsetNs(count_ - 1) - offsetNs(count_ - 2);
    ++averageIntervals_;
    const double spanNs = offsetNs(count_ - 1) - offsetNs(count_ - 1 - intervalsTimed);
    if (spanNs <= 0) {
        return;
    }
    tempo_ = kNsPerMinute * intervals / (spanNs * static_cast<double>(kBeatPulses));

    // The two-beat line: the slope of the least-squares line through every pulse of the ring,
    // so that a pulse early or late moves it by a fraction of what it moves one beat's span,
    // while a change of tempo has fully come through two beats later.
    const auto n = static_cast<double>(count_);
    const double meanIndex = (n - 1) / 2;
    double meanOffset = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        meanOffset += offsetNs(i);
    }
    meanOffset /= n;
    double covariance = 0;
    double variance = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const double x = static_cast<double>(i) - meanIndex;
        covariance += x * (offsetNs(i) - meanOffset);
        variance += x * x;
    }
    const double lineNs = covariance / variance;
    if (lineNs <= 0) {
        return;
    }
    // The jitter: the spread of the steps from one interval to the next (over sqrt 2, for
    // independent intervals their own spread), as a fraction of a pulse.
    double jitter = 0;
    if (count_ >= 4) {
        double steps = 0;
        for (std::size_t i = 2; i < count_; ++i) {
            const double step =
                (offsetNs(i) - offsetNs(i - 1)) - (offsetNs(i - 1) - offsetNs(i - 2));
            steps += step * step;
        }
        jitter = std::sqrt(steps / static_cast<double>(count_ - 2) / 2) / lineNs;
    }
    Show(lineNs, jitter);
}

void ClockFollower::Show(double lineNs, double jitter) {
    // The long average: every interval since it last began, so that a clock whose intervals
    // each wander (its pulses drifting early and late over many beats) reads steadier the
    // longer it runs at one tempo. It begins again from the two-beat line when that line has
    // stood further from it than jitter alone takes the line, for half a beat: the line is shown
    // then until the new average spans two beats, so that a change of tempo shows within two
    // beats, as the line alone would show it.
    double shownNs = lineNs;
    const std::size_t ringIntervals = count_ - 1;
    if (averageIntervals_ >= kShownPulses && ringIntervals >= kBeatPulses / 2) {
        const double averageNs = averageNs_ / static_cast<double>(averageIntervals_);
        // Independent intervals of spread `jitter` move the line through n of them by
        // jitter * sqrt(6 / 5n) (the least-squares slope of a random walk).
        const double lineSpread =
            jitter * std::sqrt(6.0 / (5.0 * static_cast<double>(ringIntervals)));
        const double reach = std::max(kLeastReach, kReachSpreads * lineSpread);
        departures_ =
            averageNs > 0 && std::abs(std::log(lineNs / averageNs)) > reach ? departures_ + 1 : 0;
        if (departures_ >= kDepartedPulses || averageNs <= 0) {
            ForgetAverage();
        } else {
            shownNs = averageNs;
        }
    } else if (averageIntervals_ >= kShownPulses) {
        // Too few pulses since the clock's last Start for a line to judge by: the average
        // goes on.
        shownNs = averageNs_ / static_cast<double>(averageIntervals_);
    }
    shown_ = kNsPerMinute / (shownNs * static_cast<double>(kBeatPulses));
    const std::int64_t tenths = std::llround(ClampBpm(static_cast<float>(shown_)) * 10.0);
    if (tenths != shownTenths_) {
        shownTenths_ = tenths;
        box_.SetValue(static_cast<float>(static_cast<double>(tenths) / 10.0));
    }
}

void ClockFollower::ForgetAverage() {
    averageNs_ = 0;
    averageIntervals_ = 0;
    departures_ = 0;
}

void ClockFollower::ForgetPulses() {
    head_ = 0;
    count_ = 0;
    allFramed_ = true;
}

DueTime ClockFollower::StallSpan() const {
    const double bpm = tempo_ > 0 ? tempo_ : static_cast<double>(kMinBpm);
    return DueTime(std::llround(kStallBeats * kNsPerMinute / bpm));
}

void ClockFollower::Poll(DueTime now) {
    if (!enabled_ || !running_ || !lastArrival_) {
        return;
    }
    if (now - *lastArrival_ > StallSpan()) {
        Stalled();
    }
}

void ClockFollower::Stalled() {
    running_ = false;
    lastArrival_.reset();
    ForgetPulses();
    if (playing_) {
        StopPlaying(nullptr);
    }
}

std::optional<DueTime> ClockFollower::NextWake() const {
    if (!enabled_ || !running_ || !lastArrival_) {
        return std::nullopt;
    }
    return *lastArrival_ + StallSpan() + DueTime(1);
}

void ClockFollower::Play() {
    if (!enabled_ || !running_ || playing_) {
        return;
    }
    playing_ = true;
    engine_.PlayWithoutTimer();
}

void ClockFollower::Stop() {
    if (!enabled_) {
        return;
    }
    if (playing_) {
        StopPlaying(nullptr);
    }
}

void ClockFollower::StopPlaying(const GridStep* at) {
    playing_ = false;
    if (at != nullptr) {
        engine_.StopAt(*at);
    } else {
        engine_.ButtonStopClick();
    }
}

}  // namespace mt
