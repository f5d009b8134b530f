#pragma once

#include <cstddef>
#include <memory>

#include "sequencer/MidiSender.h"

namespace mt {

// The part of an Ableton Link session the program uses: its tempo, its beat grid and its
// transport (start/stop sync), every time on the DueTime clock. The real one (AbletonLinkSession)
// wraps ableton::Link and joins the network only while enabled; tests use a fake on a fake clock.
// Every call reads or writes the session as it is now (Link's app session state); GUI thread only.
class LinkSession {
  public:
    virtual ~LinkSession() = default;

    // Joins the session of the programs on the network (on), or leaves it.
    virtual void SetEnabled(bool on) = 0;
    virtual bool Enabled() const = 0;
    // The other programs in the session.
    virtual std::size_t Peers() const = 0;

    // Beats per minute, within kMinTempo .. kMaxTempo.
    virtual double Tempo() const = 0;
    // From `at` on the session plays at bpm (the beat at `at` stays where it is).
    virtual void SetTempo(double bpm, DueTime at) = 0;
    // The beat at a time and the time of a beat, on the session's grid with this quantum (beats
    // counted so that a multiple of the quantum is where every peer's quantum begins).
    virtual double BeatAt(DueTime at, double quantum) const = 0;
    virtual DueTime TimeAt(double beat, double quantum) const = 0;

    // The session's transport, and the time it last started or stopped.
    virtual bool Playing() const = 0;
    virtual DueTime PlayingChanged() const = 0;
    // Starts or stops the session's transport at `at`. Starting, beat 0 is put on the first time
    // from `at` on where the session's phase in the quantum is 0 (alone: at `at` itself).
    virtual void SetPlaying(bool playing, DueTime at, double quantum) = 0;

    // Link's own tempo range.
    static constexpr double kMinTempo = 20.0;
    static constexpr double kMaxTempo = 999.0;
};

// The real session where the program was built with Ableton Link; null where it was not. Creating
// it does not touch the network: only SetEnabled(true) does.
std::unique_ptr<LinkSession> MakeAbletonLinkSession();

}  // namespace mt
