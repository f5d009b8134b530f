// The main window's switches of playing with other programs, in the panel's context menu: the
// clocks it may follow (JACK's transport, a MIDI clock on the input) and our part as the
// transport's timebase master. The Conductor decides what each does; the window shows it.
#include <QAction>
#include <QMenu>
#include <QString>

#include "midi/MidiListener.h"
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
    // Shown while the program plays by a Link session: how many peers it has. After the designed
    // controls, beside the device box.
    LinkMark = new QLabel(Root1);
    LinkMark->setObjectName(QStringLiteral("LinkMark"));
    LinkMark->setGeometry(580, 217, 160, 23);
    LinkMark->setStyleSheet(QStringLiteral("color: #ffffff;"));
    LinkMark->hide();
    AbletonLinkAction = toggle("AbletonLinkAction", QStringLiteral("Ableton Link"),
                               &TMidiTronkel::AbletonLinkClick);
    // Where the system has no shared transport (Windows) there is nothing to switch.
    if (services_.SharedTransport != nullptr) {
        PanelMenu->addAction(FollowJackTransportAction);
        PanelMenu->addAction(JackTempoMasterAction);
    }
    PanelMenu->addAction(FollowMidiClockAction);
    PanelMenu->addAction(AbletonLinkAction);
}

void TMidiTronkel::AbletonLinkClick() {
    conductor_.Follow(LeaderMode::Link, AbletonLinkAction->isChecked());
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
    AbletonLinkAction->setChecked(mode == LeaderMode::Link);
}

void TMidiTronkel::ShowPeers(std::optional<std::size_t> peers) {
    if (!peers) {
        LinkMark->hide();
        SpinBox1->setToolTip(QStringLiteral("BPM"));
        // The tempo is typed in whole BPM again.
        SpinBox1->SetDecimals(SpinBox1->ReadOnly() ? 1 : 0);
        return;
    }
    const QString text = *peers == 0   ? QStringLiteral("Link: no peers")
                         : *peers == 1 ? QStringLiteral("Link: 1 peer")
                                       : QStringLiteral("Link: %1 peers").arg(*peers);
    LinkMark->setText(text);
    LinkMark->show();
    SpinBox1->setToolTip(QStringLiteral("BPM (Ableton %1)").arg(text));
    // A peer's tempo shows to a tenth.
    SpinBox1->SetDecimals(1);
}

void TMidiTronkel::ShowTempoMaster(bool on) {
    JackTempoMasterAction->setChecked(on);
}

void TMidiTronkel::ShowSendClock(bool on) {
    SendMidiClockAction->setChecked(on);
}

}  // namespace mt
