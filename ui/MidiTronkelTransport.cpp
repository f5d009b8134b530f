// The main window's switches of playing with other programs, in the panel's context menu: the
// clocks it may follow (JACK's transport, a MIDI clock on the input) and our part as the
// transport's timebase master. The Conductor decides what each does; the window shows it.
#include <QAction>
#include <QMenu>

#include "midi/MidiListener.h"
#include "ui/MidiTronkel.h"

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
    conductor_.Follow(LeaderMode::MidiClock, on);
    if (on && services_.Input != nullptr && services_.Input->Chosen().empty()) {
        errors_.Report(
            "Follow MIDI Clock listens to the MIDI input: choose one under \"MIDI Input\" in "
            "the panel's menu.");
    }
}

void TMidiTronkel::FollowJackTransportClick() {
    conductor_.Follow(LeaderMode::JackTransport, FollowJackTransportAction->isChecked());
}

void TMidiTronkel::JackTempoMasterClick() {
    conductor_.SetTempoMaster(JackTempoMasterAction->isChecked());
}

void TMidiTronkel::MidiInputReceived(const MidiInputMessage& message) {
    guard_.Run([this, &message] { conductor_.FollowInput(message); },
               [this](const std::string& text) { errors_.ReportFromTick(text); });
}

void TMidiTronkel::ShowLeader(LeaderMode mode) {
    FollowJackTransportAction->setChecked(mode == LeaderMode::JackTransport);
    FollowMidiClockAction->setChecked(mode == LeaderMode::MidiClock);
}

void TMidiTronkel::ShowTempoMaster(bool on) {
    JackTempoMasterAction->setChecked(on);
}

void TMidiTronkel::ShowSendClock(bool on) {
    SendMidiClockAction->setChecked(on);
}

}  // namespace mt
