#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "conductor/Leader.h"
#include "conductor/LinkSession.h"
#include "sequencer/MidiClock.h"
#include "sequencer/PlaybackEngine.h"
#include "sequencer/Tempo.h"

namespace mt {

// An Ableton Link session leads: "Ableton Link". On, the program joins the session of the Link
// programs on the network; off (and at start-up until the user turns it on), it does not touch
// the network at all.
//
// Tempo both ways: our tempo (typed, tapped, a pattern's) becomes the session's, and a peer's
// change shows in the BPM box to a tenth and plays from the next step. Link's range is 20..999
// BPM, ours 10..512: a session above 512 is played at half its tempo (one step every two of its
// sixteenths), and our tempo below 20 is given to the session doubled and played at half. Either
// way a measure begins on one of the session's quantum boundaries, so the phase is kept.
//
// Phase: the quantum is the measure (4 or 3 beats, as the pattern's measure is when playing
// starts). Each step lies on the session's beat grid: step n of playing at the session's beat
// b0 + n/4 (b0 the quantum boundary playing began on), due one output latency early where the
// way out has a fixed one (the JACK output's), so that it sounds at the beat's time as Link asks
// of every peer.
//
// Start/stop sync: Play starts the session's transport (alone at once; with peers on the next
// quantum boundary, in phase with them) or, where it plays already, joins it there; Stop stops
// the session's transport and playing. A peer's start starts us on the next quantum boundary from
// its start time; a peer's stop stops us at once, as it stops the peer.
//
// Driven by the conductor's wake-ups (Poll, at NextWake); GUI thread only; failures are the
// engine's exceptions.
class LinkLeader : public Leader {
  public:
    // How often the session is looked at between steps, for a peer's tempo, start and stop.
    static constexpr DueTime kPollInterval = std::chrono::milliseconds(10);

    // session: null where the program was built without Link. sender: the way out, for its
    // output latency; due: the clock the session's times are on.
    LinkLeader(LinkSession* session, PlaybackEngine& engine, PatternAccess& pattern, BpmBox& box,
               MidiSender& sender, DueClock& due);

    LeaderMode Mode() const override { return LeaderMode::Link; }
    const char* Caption() const override { return "Ableton Link"; }
    const char* SettingName() const override;
    bool Available() const override { return session_ != nullptr; }
    bool Begin(float ownTempo) override;
    void End() override;
    std::string Reason() const override;
    bool TempoOurs() const override { return true; }
    void SetOwnTempo(float bpm) override;
    void Play() override;
    void Stop() override;
    void HoldStill() override;
    void Poll(DueTime now) override;
    std::optional<DueTime> NextWake(DueTime now) const override;
    std::optional<std::size_t> Peers() const override;

    // Playing along with the session now; the share of the session's tempo played (1 or 1/2).
    bool Playing() const { return playing_; }
    double Share() const { return share_; }

  private:
    // Our tempo to the session, from at.
    void GiveTempo(DueTime at);
    // A peer's tempo: shown and played from the next step.
    void TakeTempo(double sessionBpm);
    // Playing starts on the first quantum boundary from `from`.
    void Start(DueTime from);
    void StopPlaying();
    // The next step from the session's beat at `at`, on a new grid.
    void Regrid(DueTime at);
    double StepBeat(std::int64_t step) const;
    DueTime StepTime(std::int64_t step) const;
    DueTime Latency();

    LinkSession* session_;
    PlaybackEngine& engine_;
    PatternAccess& pattern_;
    BpmBox& box_;
    MidiSender& sender_;
    DueClock& due_;
    float own_ = kDefaultBpm;
    // The session's tempo and transport as last seen (or set) here.
    double seenTempo_ = 0;
    bool seenPlaying_ = false;
    double share_ = 1.0;
    bool playing_ = false;
    double quantum_ = 4.0;
    // The session's beat of step 0, a quantum boundary; the next step to play.
    double startBeat_ = 0;
    std::int64_t next_ = 0;
    std::optional<std::int64_t> lastPlayed_;
    // The grid the steps lie on now: its id, its step 0, and when that is due.
    std::uint64_t grid_ = 0;
    std::int64_t gridStep_ = 0;
    DueTime gridStart_{0};
    std::int64_t intervalNs_ = 0;
    DueTime latency_{0};
    // The grid before this one while playing (0: this one began at Start).
    std::uint64_t follows_ = 0;
};

}  // namespace mt
