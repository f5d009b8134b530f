// The real Link session: ableton::Link on the DueTime clock. Built only where the Link header is
// found (NoLinkSession.cpp elsewhere).
#include <ableton/Link.hpp>
#include <chrono>
#include <cmath>
#include <memory>

#include "conductor/LinkSession.h"

namespace mt {
namespace {

// Link's clock is the DueTime clock (std::chrono::steady_clock), so that its times are ours
// without a conversion that would drift (Link's own clock on Linux is CLOCK_MONOTONIC_RAW, which
// NTP does not slew; steady_clock is CLOCK_MONOTONIC, which it does).
class SteadyMicros {
  public:
    std::chrono::microseconds micros() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};

using LinkOnOurClock = ableton::BasicLink<SteadyMicros>;

std::chrono::microseconds Micros(DueTime at) {
    return std::chrono::duration_cast<std::chrono::microseconds>(at);
}

class AbletonLinkSession : public LinkSession {
  public:
    void SetEnabled(bool on) override {
        if (on && !link_) {
            // Made at the first join: until then nothing of Link runs at all.
            link_ = std::make_unique<LinkOnOurClock>(120.0);
            link_->enableStartStopSync(true);
        }
        if (link_) {
            link_->enable(on);
        }
    }
    bool Enabled() const override { return link_ && link_->isEnabled(); }
    std::size_t Peers() const override { return link_ ? link_->numPeers() : 0; }

    // Before the first join there is no session: nothing to read, nothing to change.
    double Tempo() const override { return link_ ? State().tempo() : 120.0; }
    void SetTempo(double bpm, DueTime at) override {
        if (link_) {
            auto state = State();
            state.setTempo(bpm, Micros(at));
            Commit(state);
        }
    }
    double BeatAt(DueTime at, double quantum) const override {
        return link_ ? State().beatAtTime(Micros(at), quantum) : 0.0;
    }
    DueTime TimeAt(double beat, double quantum) const override {
        return link_ ? DueTime(State().timeAtBeat(beat, quantum)) : DueTime(0);
    }
    bool Playing() const override { return link_ && State().isPlaying(); }
    DueTime PlayingChanged() const override {
        return link_ ? DueTime(State().timeForIsPlaying()) : DueTime(0);
    }
    void SetPlaying(bool playing, DueTime at, double quantum) override {
        if (link_) {
            auto state = State();
            state.setIsPlayingAndRequestBeatAtTime(playing, Micros(at), 0.0, quantum);
            Commit(state);
        }
    }

  private:
    LinkOnOurClock::SessionState State() const { return link_->captureAppSessionState(); }
    void Commit(const LinkOnOurClock::SessionState& state) { link_->commitAppSessionState(state); }

    std::unique_ptr<LinkOnOurClock> link_;
};

}  // namespace

std::unique_ptr<LinkSession> MakeAbletonLinkSession() {
    return std::make_unique<AbletonLinkSession>();
}

}  // namespace mt
