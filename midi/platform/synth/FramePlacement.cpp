#include "midi/platform/synth/FramePlacement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace mt {
namespace {

// The loop's bandwidth: wide while it locks on after a start, so that the first notes already
// sit on the stream's line, then narrow, so that one late wake-up moves the line by little.
constexpr double kLockingBandwidthHz = 4.0;
constexpr double kSteadyBandwidthHz = 0.5;
constexpr std::uint64_t kLockingUpdates = 64;
// Above this the loop's gain would overshoot (a very long period at a wide bandwidth).
constexpr double kMaxOmega = 0.5;
// A period this far off the line, and several times the usual error, is a jump (a dropout, an
// underrun, a stall), not jitter. Never more than this many periods, however large the usual
// error has grown on a busy machine: a loop that took larger errors for jitter would drag its
// rate along with them and lose the stream.
constexpr double kMinJumpNs = 1.5e6;
constexpr double kJumpOverMeanError = 6.0;
constexpr double kMaxJumpPeriods = 1.5;
// How far the measured rate may stray from the nominal one: sound cards run within a few
// hundred ppm of theirs, but JACK's dummy driver, timed by the system's sleeps, ran 3 % slow on
// a busy machine; more than this is a measuring fault.
constexpr double kMaxRateDeviation = 0.1;

std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

}  // namespace

StreamClock::StreamClock(double nominalRate)
    : nominalFrameNs_(1e9 / nominalRate), frameNs_(nominalFrameNs_), steadyFrameNs_(frameNs_) {}

void StreamClock::Update(std::uint64_t frame, std::int64_t nowNs) {
    const auto now = static_cast<double>(nowNs);
    if (!started_ || frame <= baseFrame_) {
        started_ = true;
        baseFrame_ = frame;
        baseNs_ = now;
        ++resets_;
        return;
    }
    const auto frames = static_cast<double>(frame - baseFrame_);
    const double predicted = baseNs_ + frames * frameNs_;
    const double error = now - predicted;
    const double jump =
        std::clamp(kJumpOverMeanError * meanErrorNs_, kMinJumpNs,
                   std::max(kMinJumpNs, kMaxJumpPeriods * frames * nominalFrameNs_));
    baseFrame_ = frame;
    if (std::fabs(error) > jump) {
        // The stream's line has moved (or this wake-up was far off it): the line is set anew at
        // this period, the loop locks on again from the rate it last had steadily, as after the
        // start. The jump's size does not count as the usual error, or the next jumps would pass
        // for jitter.
        baseNs_ = now;
        frameNs_ = steadyFrameNs_;
        updates_ = 0;
        ++resets_;
        return;
    }
    meanErrorNs_ += (std::fabs(error) - meanErrorNs_) / 16.0;
    ++updates_;
    const bool locking = updates_ < kLockingUpdates;
    const double bandwidth = locking ? kLockingBandwidthHz : kSteadyBandwidthHz;
    const double omega =
        std::min(kMaxOmega, 2.0 * std::numbers::pi * bandwidth * frames * nominalFrameNs_ / 1e9);
    baseNs_ = predicted + std::numbers::sqrt2 * omega * error;
    frameNs_ += omega * omega * error / frames;
    frameNs_ = std::clamp(frameNs_, nominalFrameNs_ * (1.0 - kMaxRateDeviation),
                          nominalFrameNs_ * (1.0 + kMaxRateDeviation));
    if (!locking) {
        steadyFrameNs_ = frameNs_;
    }
}

std::int64_t StreamClock::FrameAt(std::int64_t timeNs) const {
    const double frames = (static_cast<double>(timeNs) - baseNs_) / frameNs_;
    return static_cast<std::int64_t>(baseFrame_) + std::llround(frames);
}

std::int64_t StreamClock::TimeOf(std::uint64_t frame) const {
    const double frames = static_cast<double>(frame) - static_cast<double>(baseFrame_);
    return std::llround(baseNs_ + frames * frameNs_);
}

std::size_t RenderPeriod(TimedMessageRing& ring, const StreamClock& clock, std::uint64_t start,
                         int frames, int blockFrames, int blockPhase, PeriodRenderer& renderer,
                         GridAnchor* anchor) {
    const std::int64_t block = std::max(blockFrames, 1);
    int position = 0;
    std::size_t applied = 0;
    while (const TimedMessage* message = ring.Peek()) {
        std::int64_t at = 0;
        if (clock.Started()) {
            std::int64_t frame = clock.FrameAt(message->soundAtNs);
            if (anchor != nullptr && message->grid != 0) {
                const std::int64_t offset = std::llround(
                    static_cast<double>(message->gridOffsetNs) * clock.NominalRate() / 1e9);
                if (anchor->grid != message->grid ||
                    std::llabs(anchor->startFrame + offset - frame) > GridAnchor::kStrayFrames) {
                    *anchor = {message->grid, frame - offset};
                }
                frame = anchor->startFrame + offset;
            }
            at = frame - static_cast<std::int64_t>(start);
            // The block edge nearest the frame; edges lie where the block phase is 0.
            const std::int64_t shifted = at + blockPhase;
            at = FloorDiv(shifted + block / 2, block) * block - blockPhase;
        }
        if (at >= frames) {
            break;  // due in a later period
        }
        if (at > position) {
            renderer.Render(position, static_cast<int>(at) - position);
            position = static_cast<int>(at);
        }
        renderer.Apply(message->message);
        ring.Pop();
        ++applied;
    }
    if (position < frames) {
        renderer.Render(position, frames - position);
    }
    return applied;
}

}  // namespace mt
