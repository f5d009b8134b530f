#pragma once

#include <memory>

#include "conductor/Leader.h"
#include "sequencer/ClockFollower.h"
#include "sequencer/TransportFollower.h"

namespace mt {

// JACK's transport leads (TransportFollower): "Follow JACK Transport".
class TransportLeader : public Leader {
  public:
    // transport: null where the system has none.
    TransportLeader(Transport* transport, PlaybackEngine& engine, PatternAccess& pattern,
                    BpmBox& box);

    LeaderMode Mode() const override { return LeaderMode::JackTransport; }
    const char* Caption() const override { return "Follow JACK Transport"; }
    const char* SettingName() const override;
    bool Available() const override { return follower_ != nullptr; }
    bool Begin(float ownTempo) override;
    void End() override;
    std::string Reason() const override;
    bool TempoOurs() const override { return true; }
    bool ShowsOthersTempo() const override;
    void SetOwnTempo(float bpm) override;
    void Play() override { follower_->Play(); }
    void Stop() override { follower_->Stop(); }
    void Poll(DueTime now) override { follower_->Poll(now); }
    std::optional<DueTime> NextWake(DueTime now) const override;
    std::string TakeLost() override;

    // Null where the system has no transport.
    TransportFollower* Follower() { return follower_.get(); }

  private:
    Transport* transport_;
    std::unique_ptr<TransportFollower> follower_;
};

// A MIDI clock on the input leads (ClockFollower): "Follow MIDI Clock".
class ClockLeader : public Leader {
  public:
    ClockLeader(PlaybackEngine& engine, PatternAccess& pattern, BpmBox& box);

    LeaderMode Mode() const override { return LeaderMode::MidiClock; }
    const char* Caption() const override { return "Follow MIDI Clock"; }
    const char* SettingName() const override;
    bool Begin(float ownTempo) override;
    void End() override { follower_.SetEnabled(false); }
    std::string Reason() const override { return {}; }
    // The clock's tempo is not ours to type or tap.
    bool TempoOurs() const override { return false; }
    void Play() override { follower_.Play(); }
    void Stop() override { follower_.Stop(); }
    // Following a MIDI clock, playing waits for the clock to start again.
    void HoldStill() override { follower_.Stop(); }
    bool ListensToInput() const override { return true; }
    void Receive(const MidiInputMessage& message, std::optional<FrameClock> frames) override;
    void Poll(DueTime now) override { follower_.Poll(now); }
    std::optional<DueTime> NextWake(DueTime now) const override;

    ClockFollower& Follower() { return follower_; }

  private:
    ClockFollower follower_;
};

}  // namespace mt
