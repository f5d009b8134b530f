/*
 * Period stores the voices of each rendered period in atomics, and MayStandStill and MayClose only
 * read them to decide whether the stream may idle or go.
 */
#include "midi/platform/synth/StreamActivity.h"

namespace mt {

void StreamActivity::Restart(std::int64_t nowNs) {
    quiet_.store(false);
    sounded_.store(false);
    lastActivityNs_.store(nowNs);
}

void StreamActivity::Period(std::uint64_t streamFrames, int voices, std::int64_t nowNs) {
    activeVoices_.store(voices, std::memory_order_relaxed);
    if (voices > 0) {
        lastSoundFrame_ = streamFrames;
        sounded_.store(true, std::memory_order_relaxed);
        lastActivityNs_.store(nowNs);
    }
    // With the last voice at frame 48000, this turns true at frame 192000; a new voice makes it
    // false again.
    quiet_.store(voices == 0 && streamFrames - lastSoundFrame_ >= kTailFrames,
                 std::memory_order_relaxed);
}

bool StreamActivity::MayStandStill(bool queued, std::int64_t nowNs,
                                   std::chrono::nanoseconds idleAfter) const {
    // quiet_ turns true only after a full tail, so a stream that has not sounded yet qualifies
    // through sounded_ instead.
    const bool rungOut = Quiet() || (!sounded_.load(std::memory_order_relaxed) &&
                                     activeVoices_.load(std::memory_order_relaxed) == 0);
    return rungOut && !queued && nowNs - lastActivityNs_.load() >= idleAfter.count();
}

bool StreamActivity::MayClose(bool chosen, bool queued, std::int64_t sinceNs, std::int64_t nowNs,
                              std::chrono::nanoseconds pauseAfterSilence) const {
    // Not chosen, the stream ignores pauseAfterSilence, so a zero there keeps only a chosen
    // stream.
    const std::int64_t pauseAfter = chosen ? pauseAfterSilence.count() : kNotChosenGrace.count();
    if (chosen && pauseAfter <= 0) {
        return false;  // kept for good
    }
    // A stream that has carried only silence since it started has no sound to ring out.
    const bool rungOut = Quiet() || (!chosen && !sounded_.load() && activeVoices_.load() == 0);
    return rungOut && !queued && nowNs - sinceNs >= pauseAfter;
}

}  // namespace mt
