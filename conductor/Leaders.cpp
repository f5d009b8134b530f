#include "conductor/Leaders.h"

#include "settings/DesignedSettings.h"

namespace mt {

TransportLeader::TransportLeader(Transport* transport, PlaybackEngine& engine,
                                 PatternAccess& pattern, BpmBox& box)
    : transport_(transport),
      follower_(transport != nullptr
                    ? std::make_unique<TransportFollower>(*transport, engine, pattern, box)
                    : nullptr) {}

const char* TransportLeader::SettingName() const {
    return kSettingFollowJackTransport;
}

bool TransportLeader::Begin(float ownTempo) {
    follower_->SetOwnTempo(ownTempo);
    return follower_->SetEnabled(true);
}

void TransportLeader::End() {
    if (follower_) {
        follower_->SetEnabled(false);
    }
}

std::string TransportLeader::Reason() const {
    return transport_ != nullptr ? transport_->Reason() : "this system has no JACK transport.";
}

bool TransportLeader::ShowsOthersTempo() const {
    return follower_ && follower_->MasterTempo();
}

void TransportLeader::SetOwnTempo(float bpm) {
    if (follower_) {
        follower_->SetOwnTempo(bpm);
    }
}

std::optional<DueTime> TransportLeader::NextWake(DueTime now) const {
    return follower_ ? follower_->NextWake(now) : std::nullopt;
}

std::string TransportLeader::TakeLost() {
    return follower_ && follower_->TakeLost() ? "Playing stopped: the JACK server has stopped."
                                              : std::string();
}

ClockLeader::ClockLeader(PlaybackEngine& engine, PatternAccess& pattern, BpmBox& box)
    : follower_(engine, pattern, box) {}

const char* ClockLeader::SettingName() const {
    return kSettingFollowMidiClock;
}

bool ClockLeader::Begin(float ownTempo) {
    (void)ownTempo;
    follower_.SetEnabled(true);
    return true;
}

void ClockLeader::Receive(const MidiInputMessage& message, std::optional<FrameClock> frames) {
    if (message.HasFrame) {
        follower_.SetFrameClock(frames);
    }
    follower_.Receive(message);
}

std::optional<DueTime> ClockLeader::NextWake(DueTime now) const {
    (void)now;
    return follower_.NextWake();
}

}  // namespace mt
