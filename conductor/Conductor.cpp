#include "conductor/Conductor.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "conductor/Leaders.h"
#include "conductor/LinkLeader.h"
#include "settings/ProgramSettings.h"

namespace mt {
namespace {

constexpr const char* kRemoteSettings[] = {kSettingRemotePlay, kSettingRemoteStop,
                                           kSettingRemoteTapBpm};
constexpr Remote kRemotes[] = {Remote::Play, Remote::Stop, Remote::TapBpm};

std::size_t IndexOf(Remote control) {
    return static_cast<std::size_t>(control);
}

// The tick clock's time (ms) of a message's arrival: both are the monotonic clock.
std::int64_t ArrivalMs(const MidiInputMessage& message) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(message.Arrival).count();
}

}  // namespace

void Conductor::ShownTempo::SetValue(float bpm) {
    conductor_.ShowTempo(bpm);
}

Conductor::Conductor(ConductorParts parts)
    : parts_(parts),
      tempoControl_(shown_, parts_.Timer, tapState_, parts_.Clock),
      midiClock_(parts_.Sender, parts_.Due),
      engine_(parts_.Pattern, midiClock_, parts_.Timer, parts_.Clock) {
    engine_.SetClock(&midiClock_);
    if (parts_.Slots != nullptr) {
        engine_.SetMeasureListener(&measures_);
    }
    // A new leader is one more line here.
    leaders_.push_back(
        std::make_unique<TransportLeader>(parts_.SharedTransport, engine_, parts_.Pattern, shown_));
    leaders_.push_back(std::make_unique<ClockLeader>(engine_, parts_.Pattern, shown_));
    leaders_.push_back(std::make_unique<LinkLeader>(parts_.Link, engine_, parts_.Pattern, shown_,
                                                    parts_.Sender, parts_.Due));
}

Conductor::~Conductor() = default;

Leader* Conductor::Find(LeaderMode mode) const {
    for (const auto& leader : leaders_) {
        if (leader->Mode() == mode) {
            return leader.get();
        }
    }
    return nullptr;
}

LeaderMode Conductor::Leading() const {
    return leader_ != nullptr ? leader_->Mode() : LeaderMode::Program;
}

TransportFollower* Conductor::Follower() {
    return static_cast<TransportLeader*>(Find(LeaderMode::JackTransport))->Follower();
}

ClockFollower& Conductor::MidiClockFollower() {
    return static_cast<ClockLeader*>(Find(LeaderMode::MidiClock))->Follower();
}

void Conductor::ShowTempo(float bpm) {
    tempo_ = ClampBpm(bpm);
    parts_.View.ShowTempo(tempo_);
}

void Conductor::ShowPeers() {
    const std::optional<std::size_t> peers = leader_ != nullptr ? leader_->Peers() : std::nullopt;
    if (peers != peersShown_) {
        peersShown_ = peers;
        parts_.View.ShowPeers(peers);
    }
}

void Conductor::ArmWakeup() {
    std::optional<DueTime> next = midiClock_.NextPulse();
    if (const std::optional<DueTime> end = engine_.NextNoteEnd(); end) {
        next = next ? std::min(*next, *end) : *end;
    }
    // A look the leader asked for stays asked for: another wake-up in between (a pulse, a tick)
    // does not put it off, but a change that wants it sooner brings it forward.
    const std::optional<DueTime> look =
        leader_ != nullptr ? leader_->NextWake(parts_.Due.Now()) : std::nullopt;
    if (!look) {
        leaderWake_.reset();
    } else if (!leaderWake_ || *look < *leaderWake_) {
        leaderWake_ = look;
    }
    if (leaderWake_) {
        next = next ? std::min(*next, *leaderWake_) : *leaderWake_;
    }
    if (next == armed_) {
        return;
    }
    armed_ = next;
    if (next) {
        parts_.Wake.WakeAt(*next);
    } else {
        parts_.Wake.Sleep();
    }
}

void Conductor::Tick(DueTime due) {
    Rearm rearm(*this);
    engine_.Timer1Timer(due);
}

void Conductor::Wake() {
    // The wake-up fired: whatever is armed next is armed anew.
    const std::optional<DueTime> armed = armed_;
    armed_.reset();
    Rearm rearm(*this);
    const DueTime now = parts_.Due.Now();
    std::exception_ptr failure;
    try {
        midiClock_.SendDue(now);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        engine_.EndDueNotes(now);
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (leader_ != nullptr) {
        // Looked at when it asked to be (a wake-up that comes a little early included), not at
        // every pulse of the clock.
        if (leaderWake_ && (*leaderWake_ <= now || (armed && *leaderWake_ <= *armed))) {
            leaderWake_.reset();
            try {
                leader_->Poll(now);
            } catch (...) {
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
        const std::string lost = leader_->TakeLost();
        if (!lost.empty()) {
            parts_.View.Report(lost);
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Conductor::Play() {
    Rearm rearm(*this);
    parts_.View.PlayAsked();
    if (leader_ != nullptr) {
        leader_->Play();
        return;
    }
    engine_.ButtonPlayClick();
}

void Conductor::Stop() {
    Rearm rearm(*this);
    if (leader_ != nullptr) {
        leader_->Stop();
        return;
    }
    engine_.ButtonStopClick();
}

void Conductor::StopPressed(std::int64_t nowMs) {
    const bool panic = stopPanic_.Press(nowMs);
    try {
        Stop();
    } catch (...) {
        // The press reports its first failure; a device that refused the Note Offs is given
        // the All Notes Off all the same.
        if (panic) {
            try {
                SendAllNotesOffMessages();
            } catch (...) {
            }
        }
        throw;
    }
    if (panic) {
        SendAllNotesOffMessages();
    }
}

void Conductor::SendAllNotesOffMessages() {
    // Stop has ended the notes the engine sounds; this ends what the device still holds.
    const MidiDeviceId device = midiClock_.ChosenDevice();
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        midiClock_.Send(device, static_cast<std::uint8_t>(0xB0 | channel), 123, 0, kDueNow);
    }
}

void Conductor::PlayOrStop() {
    if (Playing()) {
        Stop();
    } else {
        Play();
    }
}

void Conductor::SetExactLengths(bool on) {
    Rearm rearm(*this);
    engine_.SetNoteLengths(on ? NoteLengths::Exact : NoteLengths::AtTicks, parts_.Due);
    parts_.View.ShowExactLengths(on);
    parts_.Settings.SetSwitch(kSettingExactNoteLengths, on);
}

void Conductor::RestoreExactLengths() {
    Rearm rearm(*this);
    const bool on = parts_.Settings.Switch(kSettingExactNoteLengths);
    engine_.SetNoteLengths(on ? NoteLengths::Exact : NoteLengths::AtTicks, parts_.Due);
    parts_.View.ShowExactLengths(on);
}

void Conductor::SetChannel(std::uint8_t channel) {
    engine_.SetChannel(channel);
    parts_.View.ShowChannel(engine_.Channel());
    parts_.Settings.SetInteger(kSettingMidiChannel, engine_.Channel() + 1);
}

void Conductor::RestoreChannel() {
    const std::int32_t stored = parts_.Settings.Integer(kSettingMidiChannel, 1);
    engine_.SetChannel(static_cast<std::uint8_t>(stored >= 1 && stored <= 16 ? stored - 1 : 0));
    parts_.View.ShowChannel(engine_.Channel());
}

void Conductor::SetTransposeFromInput(bool on) {
    transposing_ = on;
    engine_.SetTranspose(0);
    parts_.View.ShowTranspose(on, 0);
    parts_.Settings.SetSwitch(kSettingTransposeFromInput, on);
}

void Conductor::RestoreTransposeFromInput() {
    transposing_ = parts_.Settings.Switch(kSettingTransposeFromInput);
    engine_.SetTranspose(0);
    parts_.View.ShowTranspose(transposing_, 0);
}

void Conductor::SetTempo(float bpm) {
    ShowTempo(bpm);
    tempoControl_.SpinBox1Change(tempo_);
    TellTransportTempo();
}

void Conductor::Tap() {
    if (leader_ != nullptr && !leader_->TempoOurs()) {
        return;
    }
    tempoControl_.RoundButton1Click();
    TellTransportTempo();
}

void Conductor::TapAt(std::int64_t nowMs) {
    if (leader_ != nullptr && !leader_->TempoOurs()) {
        return;
    }
    tempoControl_.TapAt(nowMs);
    TellTransportTempo();
}

void Conductor::TapDoubleClick() {
    tempoControl_.RoundButton1DblClick();
    TellTransportTempo();
}

void Conductor::SetMeasure(std::int32_t beatsPerMeasure) {
    measure_ = beatsPerMeasure;
    TellTransportTempo();
}

void Conductor::StartTaps() {
    InitTapState(tapState_, parts_.Clock);
}

void Conductor::StartTempo() {
    parts_.Timer.SetInterval(IntervalForBpm(tempo_));
}

void Conductor::TellTransportTempo() {
    Transport* transport = parts_.SharedTransport;
    if (transport == nullptr) {
        // No transport to give it: the leaders still hear of it (a Link session takes it).
        for (const auto& leader : leaders_) {
            leader->SetOwnTempo(tempo_);
        }
        return;
    }
    // While following another master the tempo is its, which is not ours to give.
    const bool others = std::any_of(leaders_.begin(), leaders_.end(),
                                    [](const auto& leader) { return leader->ShowsOthersTempo(); });
    if (!others || transport->IsMaster()) {
        transport->SetTempo({static_cast<double>(tempo_), measure_ == 3 ? 3 : 4});
        for (const auto& leader : leaders_) {
            leader->SetOwnTempo(tempo_);
        }
    }
}

void Conductor::EndLeader() {
    Leader* leader = leader_;
    leader_ = nullptr;
    leaderWake_.reset();
    leader->End();
    // The tempo it left is ours now: the program alone plays at what is shown.
    if (!leader->TempoOurs()) {
        parts_.View.ShowTempoTypable(true);
        tempoControl_.SpinBox1Change(tempo_);
        TellTransportTempo();
    } else {
        tempoControl_.SpinBox1Change(tempo_);
    }
}

bool Conductor::Lead(LeaderMode mode, bool on) {
    if (mode == LeaderMode::Program) {
        // The program leads again: whoever led gives way, and is stored off.
        if (on && leader_ != nullptr) {
            const char* setting = leader_->SettingName();
            EndLeader();
            parts_.Settings.SetSwitch(setting, false);
        }
        return true;
    }
    // Every mode but the program's has its leader.
    Leader* leader = Find(mode);
    if (!leader->Available()) {
        if (on) {
            parts_.View.Report(std::string(leader->Caption()) + " is off: " + leader->Reason());
        }
        return !on;
    }
    if (!on) {
        if (leader_ == leader) {
            EndLeader();
        }
        return true;
    }
    if (leader_ == leader) {
        return true;
    }
    // One leader at a time: the one before gives way, and so does the program's own timer.
    if (leader_ != nullptr) {
        const char* setting = leader_->SettingName();
        EndLeader();
        parts_.Settings.SetSwitch(setting, false);
    }
    if (engine_.PlayState == kPlayStatePlay) {
        engine_.ButtonStopClick();
    }
    parts_.Timer.SetEnabled(false);
    if (!leader->TempoOurs()) {
        parts_.View.ShowTempoTypable(false);
    }
    if (!leader->Begin(tempo_)) {
        if (!leader->TempoOurs()) {
            parts_.View.ShowTempoTypable(true);
        }
        parts_.View.Report(std::string(leader->Caption()) + " is off: " + leader->Reason());
        return false;
    }
    leader_ = leader;
    leaderWake_.reset();
    return true;
}

void Conductor::Follow(LeaderMode mode, bool on) {
    Rearm rearm(*this);
    const bool done = Lead(mode, on);
    parts_.View.ShowLeader(Leading());
    if (const Leader* leader = Find(mode)) {
        parts_.Settings.SetSwitch(leader->SettingName(), done && on);
    }
}

bool Conductor::BecomeTempoMaster(bool on, bool takeOver) {
    Transport* transport = parts_.SharedTransport;
    if (transport == nullptr) {
        if (on) {
            parts_.View.Report("JACK Tempo Master is off: this system has no JACK transport.");
        }
        return !on;
    }
    if (!on) {
        transport->ReleaseMaster();
        takeOverMaster_ = false;
        return true;
    }
    TellTransportTempo();
    switch (transport->BecomeMaster(takeOver)) {
        case Transport::MasterResult::Master:
            takeOverMaster_ = false;
            return true;
        case Transport::MasterResult::OtherIsMaster:
            takeOverMaster_ = true;
            parts_.View.Report("JACK Tempo Master is off: " + transport->Reason() +
                               " Choose \"JACK Tempo Master\" again to take its place.");
            return false;
        case Transport::MasterResult::Failed:
            break;
    }
    parts_.View.Report("JACK Tempo Master is off: " + transport->Reason());
    return false;
}

void Conductor::SetTempoMaster(bool on) {
    const bool done = BecomeTempoMaster(on, takeOverMaster_);
    parts_.View.ShowTempoMaster(done && on);
    parts_.Settings.SetSwitch(kSettingJackTempoMaster, done && on);
}

void Conductor::ApplySendClock(bool on) {
    Rearm rearm(*this);
    midiClock_.SetEnabled(on);
    parts_.Timer.SetTempoAtNextStep(on);
    parts_.View.ShowSendClock(on);
}

void Conductor::SetSendClock(bool on) {
    ApplySendClock(on);
    parts_.Settings.SetSwitch(kSettingSendMidiClock, on);
}

void Conductor::RestoreSendClock() {
    // Nothing stored, or a read that fails, leaves the clock off.
    ApplySendClock(parts_.Settings.Switch(kSettingSendMidiClock));
}

void Conductor::RestoreLeading() {
    Rearm rearm(*this);
    // At start-up the program leads only where no other program does: taking another's place
    // is for the user to ask.
    if (parts_.Settings.Switch(kSettingJackTempoMaster)) {
        parts_.View.ShowTempoMaster(BecomeTempoMaster(true, false));
    }
    // In the order of the modes: where two are stored on (by hand), the later leads, and the
    // earlier is stored off as it gives way.
    for (const auto& leader : leaders_) {
        if (parts_.Settings.Switch(leader->SettingName())) {
            Lead(leader->Mode(), true);
            parts_.View.ShowLeader(Leading());
        }
    }
}

void Conductor::FollowInput(const MidiInputMessage& message) {
    if (leader_ == nullptr || !leader_->ListensToInput()) {
        return;
    }
    Rearm rearm(*this);
    std::optional<FrameClock> frames;
    if (message.HasFrame) {
        FrameClock clock;
        if (parts_.Sender.FrameClockNow(clock)) {
            frames = clock;
        }
    }
    const float shown = tempo_;
    leader_->Receive(message, frames);
    // As the timebase master, the program gives the transport the tempo it follows.
    if (tempo_ != shown) {
        TellTransportTempo();
    }
}

void Conductor::HandleInputMessage(const MidiInputMessage& message) {
    if (learning_) {
        if (const std::optional<RemoteBinding> learned = RemoteBinding::LearnFrom(message)) {
            const Remote control = *learning_;
            learning_.reset();
            // One pad, one control: a pad bound before to another control leaves it.
            for (const Remote other : kRemotes) {
                if (other != control && bindings_[IndexOf(other)] == learned) {
                    ForgetMidiControl(other);
                }
            }
            bindings_[IndexOf(control)] = learned;
            parts_.Settings.SetText(kRemoteSettings[IndexOf(control)], learned->ToSetting());
            parts_.View.ShowBinding(control);
        }
        return;
    }
    // A Program Change 0 to 7 on any channel picks that pattern of the set.
    if ((message.Status & 0xF0) == 0xC0 && message.Data1 < kPatternSlots &&
        parts_.Slots != nullptr) {
        PickPattern(message.Data1);
        return;
    }
    const auto pressed = [this, &message](Remote control) {
        const auto& binding = bindings_[IndexOf(control)];
        return binding && binding->PressedBy(message);
    };
    if (pressed(Remote::Play)) {
        Play();
    }
    if (pressed(Remote::Stop)) {
        StopPressed(ArrivalMs(message));
    }
    if (pressed(Remote::TapBpm)) {
        TapAt(ArrivalMs(message));
    }
    // A key of the keyboard, not a pad bound to a control: the pattern moves by its distance
    // from C4.
    const bool noteOn = (message.Status & 0xF0) == 0x90 && message.Data2 != 0;
    if (transposing_ && noteOn && !pressed(Remote::Play) && !pressed(Remote::Stop) &&
        !pressed(Remote::TapBpm)) {
        engine_.SetTranspose(message.Data1 - 60);
        parts_.View.ShowTranspose(true, engine_.Transpose());
    }
}

void Conductor::LearnMidiControl(Remote control) {
    const std::optional<Remote> before = learning_;
    learning_ = control;
    if (before && *before != control) {
        parts_.View.ShowBinding(*before);
    }
    parts_.View.ShowBinding(control);
}

void Conductor::ForgetMidiControl(Remote control) {
    if (learning_ == control) {
        learning_.reset();
    }
    bindings_[IndexOf(control)].reset();
    parts_.Settings.SetText(kRemoteSettings[IndexOf(control)], std::string());
    parts_.View.ShowBinding(control);
}

std::optional<RemoteBinding> Conductor::Binding(Remote control) const {
    return bindings_[IndexOf(control)];
}

void Conductor::RestoreBindings() {
    for (const Remote control : kRemotes) {
        const std::optional<std::string> text =
            parts_.Settings.Text(kRemoteSettings[IndexOf(control)]);
        bindings_[IndexOf(control)] = text ? RemoteBinding::FromSetting(*text) : std::nullopt;
        parts_.View.ShowBinding(control);
    }
}

void Conductor::PutInPlay(int slot) {
    if (parts_.Slots != nullptr && slot != loaded_) {
        parts_.Slots->Load(slot);
        loaded_ = slot;
    }
    parts_.View.ShowPatterns();
}

void Conductor::PickPattern(int slot) {
    if (parts_.Slots == nullptr) {
        return;
    }
    switching_.Pick(slot, Playing());
    PutInPlay(switching_.Playing());
}

void Conductor::SelectPattern(int slot, std::vector<int> chain) {
    switching_.Select(slot);
    switching_.SetChain(std::move(chain));
    // What is in play now came from outside: it is the selected slot's already.
    loaded_ = switching_.Playing();
    parts_.View.ShowPatterns();
}

bool Conductor::AppendToChain(int slot) {
    const bool added = switching_.AppendToChain(slot);
    parts_.View.ShowPatterns();
    return added;
}

void Conductor::ClearChain() {
    switching_.ClearChain();
    parts_.View.ShowPatterns();
}

void Conductor::Measures::PlayStarts() {
    conductor_.PutInPlay(conductor_.switching_.Start());
}

void Conductor::Measures::MeasureBegins() {
    conductor_.PutInPlay(conductor_.switching_.NextMeasure());
}

std::int32_t Conductor::Measures::StepAt(std::int64_t songStep) {
    std::array<std::int32_t, kPatternSlots> steps{};
    for (int slot = 0; slot < kPatternSlots; ++slot) {
        // The pattern in play may have changed its measure since it was put there.
        const std::uint8_t beats = slot == conductor_.loaded_
                                       ? conductor_.parts_.Pattern.BeatsPerMeasure()
                                       : conductor_.parts_.Slots->BeatsOf(slot);
        steps[static_cast<std::size_t>(slot)] = beats == 4 ? 16 : 12;
    }
    const PatternSwitching::Place place = conductor_.switching_.At(songStep, steps);
    const bool moved = place.Slot != conductor_.loaded_;
    if (moved || place.Step == 0) {
        conductor_.PutInPlay(place.Slot);
    }
    return place.Step;
}

void Conductor::Measures::Stopped() {
    conductor_.switching_.Stopped();
    conductor_.parts_.View.ShowPatterns();
}

void Conductor::EndNotesOn(MidiDeviceId device) {
    engine_.EndNotesOn(device);
}

void Conductor::LeaveDevices() {
    Rearm rearm(*this);
    if (leader_ != nullptr) {
        leader_->HoldStill();
    }
    engine_.ButtonStopClick();
}

}  // namespace mt
