#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace mt {

// What the synthesizer's stream has carried lately, and the rules that follow from it: when a
// period needs no rendering (the last sound has rung out), when the stream may stand still (a
// PulseAudio stream corks while idle) and when it may go altogether (paused after silence, or
// no longer chosen). Times are on CLOCK_MONOTONIC in ns, given by the caller.
//
// The audio thread tells each period (Period); the sending thread each message (Sent); the idle
// and closing questions are asked on the audio thread and on the pausing thread. Every value is
// an atomic of its own: a question may see one period's news a period late, which the rules
// allow for (the grace after a message, a second look before closing).
class StreamActivity {
  public:
    // After the last voice has ended the reverb still rings out this long; only then the periods
    // are silence.
    static constexpr std::uint64_t kTailFrames = 3 * 48000;
    // How long after its last message or sound the stream of a synthesizer no longer chosen may
    // go: longer than a period, so that a voice the message started has been seen.
    static constexpr std::chrono::nanoseconds kNotChosenGrace = std::chrono::milliseconds(250);

    // A stream opened (again): nothing has sounded on it yet, and it is active now.
    void Restart(std::int64_t nowNs);
    // A message has been sent to the stream.
    void Sent(std::int64_t nowNs) { lastActivityNs_.store(nowNs); }
    // A period has been rendered: the stream's frames so far (this period's included) and the
    // voices sounding at its end. Audio thread only.
    void Period(std::uint64_t streamFrames, int voices, std::int64_t nowNs);
    // The stream is dropped: no voice sounds any more.
    void Silenced() { activeVoices_.store(0); }

    // The last sound has rung out: a period with nothing queued is silence.
    bool Quiet() const { return quiet_.load(std::memory_order_relaxed); }
    int ActiveVoices() const { return activeVoices_.load(std::memory_order_relaxed); }
    // When a message was last sent or a period last sounded.
    std::int64_t LastActivityNs() const { return lastActivityNs_.load(); }

    // Whether the stream may stand still now: nothing sounds (the last sound has rung out, or
    // nothing has sounded since the stream started), nothing is queued, and nothing has been
    // sent or has sounded for idleAfter.
    bool MayStandStill(bool queued, std::int64_t nowNs, std::chrono::nanoseconds idleAfter) const;
    // Whether the stream may go now, its last activity having been at sinceNs. Chosen, it goes
    // after pauseAfterSilence without sound once its last sound has rung out (never when that is
    // zero); not chosen, as soon as it has rung out (or has carried only silence), but never
    // within kNotChosenGrace of a message: the audio thread may have taken the message and not
    // yet told that a voice sounds. Never while something is queued.
    bool MayClose(bool chosen, bool queued, std::int64_t sinceNs, std::int64_t nowNs,
                  std::chrono::nanoseconds pauseAfterSilence) const;

  private:
    std::atomic<std::int64_t> lastActivityNs_{0};
    std::atomic<bool> quiet_{false};
    // A voice has sounded since the stream was last started; until then it carried silence only.
    std::atomic<bool> sounded_{false};
    std::atomic<int> activeVoices_{0};
    // The stream's frame at the end of the last period with a voice (audio thread only).
    std::uint64_t lastSoundFrame_ = 0;
};

}  // namespace mt
