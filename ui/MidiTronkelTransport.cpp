// The main window's part in a transport shared with other programs (JACK's): following it, and
// leading its tempo as the timebase master, each a switch of the panel's context menu; and
// following an external MIDI clock that comes in on the MIDI input.
#include <QAction>
#include <QMenu>

#include "midi/MidiListener.h"
#include "midi/MidiRouter.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudSpinBox.h"

namespace mt {

void TMidiTronkel::CreateTransportCommands() {
    const auto toggle = [this](const char* name, const QString& text,
                               void (TMidiTronkel::*handler)()) {
        auto* action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(true);
        connect(action, &QAction::triggered, this,
                [this, handler] { guard_.Run([this, handler] { (this->*handler)(); }); });
        return action;
    };
    FollowJackTransportAction =
        toggle("FollowJackTransportAction", QStringLiteral("Follow JACK Transport"),
               &TMidiTronkel::FollowJackTransportClick);
    JackTempoMasterAction = toggle("JackTempoMasterAction", QStringLiteral("JACK Tempo Master"),
                                   &TMidiTronkel::JackTempoMasterClick);
    FollowMidiClockAction = toggle("FollowMidiClockAction", QStringLiteral("Follow MIDI Clock"),
                                   &TMidiTronkel::FollowMidiClockClick);
    // Where the system has no shared transport (Windows) there is nothing to switch.
    if (services_.SharedTransport != nullptr) {
        PanelMenu->addAction(FollowJackTransportAction);
        PanelMenu->addAction(JackTempoMasterAction);
    }
    PanelMenu->addAction(FollowMidiClockAction);
}

void TMidiTronkel::FollowMidiClockClick() {
    const bool on = FollowMidiClockAction->isChecked();
    SetFollowMidiClock(on);
    StoreSwitch(kSettingFollowMidiClock, on);
    if (on && services_.Input != nullptr && services_.Input->Chosen().empty()) {
        errors_.Report(
            "Follow MIDI Clock listens to the MIDI input: choose one under \"MIDI Input\" in "
            "the panel's menu.");
    }
}

void TMidiTronkel::SetFollowMidiClock(bool on) {
    FollowMidiClockAction->setChecked(on);
    if (on == clockFollower_->Enabled()) {
        return;
    }
    if (!on) {
        ClockFollowTimer->stop();
        clockFollower_->SetEnabled(false);
        SpinBox1->SetReadOnly(false);
        SpinBox1->SetDecimals(0);
        // The box shows the clock's last tempo: the program alone plays at what it shows.
        tempo_->SpinBox1Change(SpinBox1->Value());
        TellTransportTempo();
        return;
    }
    // One leader at a time: the transport's follower gives way, and so does the program's own
    // timer.
    if (follower_ && follower_->Enabled()) {
        SetFollowJackTransport(false);
        StoreSwitch(kSettingFollowJackTransport, false);
    }
    if (engine_.PlayState == kPlayStatePlay) {
        engine_.ButtonStopClick();
    }
    tickTimer_.SetEnabled(false);
    SpinBox1->SetReadOnly(true);
    SpinBox1->SetDecimals(1);
    clockFollower_->SetEnabled(true);
}

void TMidiTronkel::MidiInputReceived(const MidiInputMessage& message) {
    if (!clockFollower_->Enabled()) {
        return;
    }
    guard_.Run(
        [this, &message] {
            if (message.HasFrame) {
                FrameClock frames;
                const bool known =
                    services_.Devices != nullptr && services_.Devices->FrameClockNow(frames);
                clockFollower_->SetFrameClock(known ? std::optional<FrameClock>(frames)
                                                    : std::nullopt);
            }
            const float shown = SpinBox1->Value();
            clockFollower_->Receive(message);
            // As the timebase master, the program gives the transport the tempo it follows.
            if (SpinBox1->Value() != shown) {
                TellTransportTempo();
            }
        },
        [this](const std::string& text) { errors_.ReportFromTick(text); });
    ArmClockFollowTimer();
    ArmClockTimer();
}

void TMidiTronkel::ClockFollowWake() {
    guard_.Run([this] { clockFollower_->Poll(dueClock_.Now()); },
               [this](const std::string& message) { errors_.ReportFromTick(message); });
    ArmClockFollowTimer();
    ArmClockTimer();
}

void TMidiTronkel::ArmClockFollowTimer() {
    if (const std::optional<DueTime> next = clockFollower_->NextWake()) {
        ClockFollowTimer->StartAt(*next);
    } else if (ClockFollowTimer->isActive()) {
        ClockFollowTimer->stop();
    }
}

void TMidiTronkel::FollowJackTransportClick() {
    const bool on = FollowJackTransportAction->isChecked();
    StoreSwitch(kSettingFollowJackTransport, SetFollowJackTransport(on) && on);
}

void TMidiTronkel::JackTempoMasterClick() {
    const bool on = JackTempoMasterAction->isChecked();
    StoreSwitch(kSettingJackTempoMaster, SetJackTempoMaster(on, takeOverMaster_) && on);
}

bool TMidiTronkel::SetFollowJackTransport(bool on) {
    FollowJackTransportAction->setChecked(false);
    if (!follower_) {
        if (on) {
            errors_.Report("Follow JACK Transport is off: this system has no JACK transport.");
        }
        return !on;
    }
    if (!on) {
        TransportTimer->stop();
        follower_->SetEnabled(false);
        // The box may show a master's tempo: the program alone plays at what it shows.
        tempo_->SpinBox1Change(SpinBox1->Value());
        return true;
    }
    // One leader at a time: the MIDI clock's follower gives way.
    if (clockFollower_->Enabled()) {
        SetFollowMidiClock(false);
        StoreSwitch(kSettingFollowMidiClock, false);
    }
    // The transport plays the program from now on, never the timer as well.
    if (engine_.PlayState == kPlayStatePlay) {
        engine_.ButtonStopClick();
    }
    tickTimer_.SetEnabled(false);
    follower_->SetOwnTempo(SpinBox1->Value());
    if (!follower_->SetEnabled(true)) {
        errors_.Report("Follow JACK Transport is off: " + services_.SharedTransport->Reason());
        return false;
    }
    FollowJackTransportAction->setChecked(true);
    ArmTransportTimer();
    return true;
}

bool TMidiTronkel::SetJackTempoMaster(bool on, bool takeOver) {
    JackTempoMasterAction->setChecked(false);
    Transport* transport = services_.SharedTransport;
    if (transport == nullptr) {
        if (on) {
            errors_.Report("JACK Tempo Master is off: this system has no JACK transport.");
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
            JackTempoMasterAction->setChecked(true);
            return true;
        case Transport::MasterResult::OtherIsMaster:
            takeOverMaster_ = true;
            errors_.Report("JACK Tempo Master is off: " + transport->Reason() +
                           " Choose \"JACK Tempo Master\" again to take its place.");
            return false;
        case Transport::MasterResult::Failed:
            break;
    }
    errors_.Report("JACK Tempo Master is off: " + transport->Reason());
    return false;
}

void TMidiTronkel::TellTransportTempo() {
    if (services_.SharedTransport == nullptr) {
        return;
    }
    const float bpm = SpinBox1->Value();
    // While following another master the box shows its tempo, which is not ours to give.
    if (!follower_ || !follower_->MasterTempo() || services_.SharedTransport->IsMaster()) {
        services_.SharedTransport->SetTempo(
            {static_cast<double>(bpm), controlRec_.BeatsPerMeasure == 3 ? 3 : 4});
        if (follower_) {
            follower_->SetOwnTempo(bpm);
        }
    }
}

void TMidiTronkel::TransportWake() {
    guard_.Run([this] { follower_->Poll(dueClock_.Now()); },
               [this](const std::string& message) { errors_.ReportFromTick(message); });
    if (follower_->TakeLost()) {
        errors_.Report("Playing stopped: the JACK server has stopped.");
    }
    ArmTransportTimer();
    ArmClockTimer();
}

void TMidiTronkel::ArmTransportTimer() {
    const std::optional<DueTime> next =
        follower_ ? follower_->NextWake(dueClock_.Now()) : std::nullopt;
    if (next) {
        TransportTimer->StartAt(*next);
    } else if (TransportTimer->isActive()) {
        TransportTimer->stop();
    }
}

bool TMidiTronkel::ReadSwitch(const char* name) {
    // Nothing stored, or a read that fails, leaves the switch off.
    if (!easyRegistry1_) {
        return false;
    }
    try {
        return easyRegistry1_->ReadSetting(kSettingsSection, name, 0) != 0;
    } catch (...) {
        return false;
    }
}

void TMidiTronkel::StoreSwitch(const char* name, bool on) {
    if (easyRegistry1_) {
        easyRegistry1_->WriteSetting(kSettingsSection, name, on ? 1 : 0);
    }
}

void TMidiTronkel::RestoreTransportSettings() {
    // At start-up the program leads only where no other program does: taking another's place
    // is for the user to ask.
    if (ReadSwitch(kSettingJackTempoMaster)) {
        SetJackTempoMaster(true, false);
    }
    if (ReadSwitch(kSettingFollowJackTransport)) {
        SetFollowJackTransport(true);
    }
    // Both stored on (by hand): the clock, the later, turns the transport's follower off.
    if (ReadSwitch(kSettingFollowMidiClock)) {
        SetFollowMidiClock(true);
    }
}

}  // namespace mt
