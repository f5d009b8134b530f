#pragma once

#include <cmath>
#include <cstddef>

#include "conductor/LinkSession.h"

namespace mt::test {

// A Link session on the DueTime clock the test drives: one line of beats (beat `originBeat` at
// `originTime`, then at the tempo), the transport, and peers the test adds and acts for. Starting
// follows Link's rule: alone, beat 0 is put at the start time; with peers, on the next quantum
// boundary of the shared phase.
class FakeLinkSession : public LinkSession {
  public:
    bool enabled = false;
    int enables = 0;
    std::size_t peers = 0;
    double tempo = 120.0;
    DueTime originTime{0};
    double originBeat = 0;
    bool playing = false;
    DueTime changed{0};

    void SetEnabled(bool on) override {
        enables += on ? 1 : 0;
        enabled = on;
    }
    bool Enabled() const override { return enabled; }
    std::size_t Peers() const override { return enabled ? peers : 0; }
    double Tempo() const override { return tempo; }
    void SetTempo(double bpm, DueTime at) override {
        originBeat = BeatAt(at, 4);
        originTime = at;
        // Link keeps whole microseconds a beat.
        tempo = 60e6 / std::round(60e6 / std::clamp(bpm, kMinTempo, kMaxTempo));
    }
    double BeatAt(DueTime at, double quantum) const override {
        (void)quantum;
        return originBeat + static_cast<double>((at - originTime).count()) * tempo / 60e9;
    }
    DueTime TimeAt(double beat, double quantum) const override {
        (void)quantum;
        return originTime + DueTime(std::llround((beat - originBeat) * 60e9 / tempo));
    }
    bool Playing() const override { return playing; }
    DueTime PlayingChanged() const override { return changed; }
    void SetPlaying(bool on, DueTime at, double quantum) override {
        playing = on;
        changed = at;
        if (!on) {
            return;
        }
        if (peers == 0) {
            originBeat = 0;
            originTime = at;
        } else {
            // The phase stays the peers': only the count of beats moves, by whole quanta.
            const double beat = BeatAt(at, quantum);
            originBeat -= std::ceil(beat / quantum - 1e-9) * quantum;
        }
    }

    // What a peer does.
    void PeerTempo(double bpm, DueTime at) { SetTempo(bpm, at); }
    void PeerPlaying(bool on, DueTime at) {
        playing = on;
        changed = at;
    }
};

}  // namespace mt::test
