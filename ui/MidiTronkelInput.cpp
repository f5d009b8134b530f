// The main window's MIDI input: choosing it in the panel's context menu, reading it when the
// window wakes, and MIDI learn on Play, Stop and Tap BPM (a bound message acts as a click).
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>

#include "midi/MidiListener.h"
#include "system/Doorbell.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/ImageView.h"

namespace mt {
namespace {

// How often the input is looked at for a source that went or came back; without a doorbell,
// how often for its messages.
constexpr int kCheckIntervalMs = static_cast<int>(MidiListener::kCheckIntervalMs);
constexpr int kPollIntervalMs = 5;

std::size_t IndexOf(TMidiTronkel::Remote control) {
    return static_cast<std::size_t>(control);
}

}  // namespace

void TMidiTronkel::CreateInputCommands() {
    if (services_.Input == nullptr) {
        return;
    }
    MidiInputMenu = new QMenu(QStringLiteral("MIDI Input"), PanelMenu);
    MidiInputMenu->setObjectName(QStringLiteral("MidiInputMenu"));
    connect(MidiInputMenu, &QMenu::aboutToShow, this,
            [this] { guard_.Run([this] { MidiInputMenuAboutToShow(); }); });
    PanelMenu->addSeparator();
    PanelMenu->addMenu(MidiInputMenu);

    RemoteMenu = new QMenu(this);
    RemoteMenu->setObjectName(QStringLiteral("RemoteMenu"));
    // "Forget MIDI Control" is greyed out while the control has no binding.
    RemoteMenu->setStyleSheet(PanelMenu->styleSheet() +
                              QStringLiteral("QMenu::item:disabled { color: #707070; }"));
    LearnMidiControlAction = RemoteMenu->addAction(QStringLiteral("Learn MIDI Control"));
    LearnMidiControlAction->setObjectName(QStringLiteral("LearnMidiControlAction"));
    ForgetMidiControlAction = RemoteMenu->addAction(QStringLiteral("Forget MIDI Control"));
    ForgetMidiControlAction->setObjectName(QStringLiteral("ForgetMidiControlAction"));
    for (const Remote control : {Remote::Play, Remote::Stop, Remote::TapBpm}) {
        QWidget* widget = RemoteWidget(control);
        remoteTips_[IndexOf(control)] = widget->toolTip();
        widget->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(widget, &QWidget::customContextMenuRequested, this,
                [this, control, widget](const QPoint& position) {
                    guard_.Run([&] { ShowRemoteMenu(control, widget, position); });
                });
    }

    InputTimer = new QTimer(this);
    InputTimer->setObjectName(QStringLiteral("InputTimer"));
    connect(InputTimer, &QTimer::timeout, this, [this] { guard_.Run([this] { InputWake(); }); });
    if (services_.InputDoorbell != nullptr) {
        inputNotifier_ = new QSocketNotifier(
            static_cast<qintptr>(services_.InputDoorbell->Handle()), QSocketNotifier::Read, this);
        connect(inputNotifier_, &QSocketNotifier::activated, this,
                [this] { guard_.Run([this] { InputWake(); }); });
    }
}

QWidget* TMidiTronkel::RemoteWidget(Remote control) const {
    switch (control) {
        case Remote::Play:
            return ButtonPlay;
        case Remote::Stop:
            return ButtonStop;
        case Remote::TapBpm:
            return RoundButton1;
    }
    return nullptr;
}

void TMidiTronkel::RestoreInputChoices() {
    if (services_.Input == nullptr) {
        return;
    }
    conductor_.RestoreBindings();
    const std::optional<std::string> name = settings_.Text(kSettingMidiInput);
    // A source that is not there yet opens once it appears; one that refuses says why.
    const std::string report = services_.Input->Choose(name.value_or(std::string()));
    StartInputTimer();
    if (!report.empty()) {
        errors_.Report(report);
    }
}

void TMidiTronkel::StartInputTimer() {
    if (services_.Input->Chosen().empty()) {
        InputTimer->stop();
        return;
    }
    InputTimer->start(inputNotifier_ != nullptr ? kCheckIntervalMs : kPollIntervalMs);
}

void TMidiTronkel::MidiInputMenuAboutToShow() {
    MidiInputMenu->clear();
    qDeleteAll(MidiInputMenu->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly));
    auto* group = new QActionGroup(MidiInputMenu);
    const std::string& chosen = services_.Input->Chosen();
    const auto add = [this, group, &chosen](const QString& text, const std::string& name) {
        QAction* action = MidiInputMenu->addAction(text);
        action->setCheckable(true);
        action->setChecked(name == chosen);
        group->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, name] { guard_.Run([this, &name] { ChooseMidiInput(name); }); });
    };
    add(QStringLiteral("None"), std::string());
    bool listed = chosen.empty();
    for (const std::string& source : services_.Input->Sources()) {
        add(QString::fromStdString(source), source);
        listed = listed || source == chosen;
    }
    // The choice stays while its source is away: it is opened again when it returns.
    if (!listed) {
        add(QString::fromStdString(chosen), chosen);
    }
}

void TMidiTronkel::ChooseMidiInput(const std::string& name) {
    if (services_.Input == nullptr) {
        return;
    }
    const std::string report = services_.Input->Choose(name);
    settings_.SetText(kSettingMidiInput, name);
    StartInputTimer();
    if (!report.empty()) {
        errors_.Report(report);
    }
}

void TMidiTronkel::InputWake() {
    if (services_.Input == nullptr) {
        return;
    }
    if (services_.InputDoorbell != nullptr) {
        services_.InputDoorbell->Acknowledge();
    }
    // Each message is handled as its own event: a failing one does not drop those after it.
    const std::string report = services_.Input->Service([this](const MidiInputMessage& message) {
        MidiInputReceived(message);
        guard_.Run([this, &message] { HandleInputMessage(message); });
    });
    if (!report.empty()) {
        errors_.Report(report);
    }
}

void TMidiTronkel::HandleInputMessage(const MidiInputMessage& message) {
    conductor_.HandleInputMessage(message);
}

void TMidiTronkel::ShowRemoteMenu(Remote control, QWidget* widget, const QPoint& position) {
    ForgetMidiControlAction->setEnabled(conductor_.Binding(control).has_value());
    QAction* chosen = RemoteMenu->exec(widget->mapToGlobal(position));
    if (chosen == LearnMidiControlAction) {
        LearnMidiControl(control);
    } else if (chosen == ForgetMidiControlAction) {
        ForgetMidiControl(control);
    }
}

void TMidiTronkel::LearnMidiControl(Remote control) {
    conductor_.LearnMidiControl(control);
    if (services_.Input != nullptr && services_.Input->Chosen().empty()) {
        errors_.Report(
            "Learn MIDI Control listens to the MIDI input: choose one under \"MIDI Input\" in "
            "the panel's menu.");
    }
}

void TMidiTronkel::ForgetMidiControl(Remote control) {
    conductor_.ForgetMidiControl(control);
}

void TMidiTronkel::ShowBinding(Remote control) {
    QString tip = remoteTips_[IndexOf(control)];
    if (conductor_.Learning() == control) {
        tip += QStringLiteral(" (MIDI: press a pad, key or button to bind it)");
    } else if (const auto binding = conductor_.Binding(control)) {
        tip += QStringLiteral(" (MIDI: %1)").arg(QString::fromStdString(binding->Describe()));
    }
    RemoteWidget(control)->setToolTip(tip);
}

void TMidiTronkel::ButtonStopPressed() {
    StopPressed(services_.Clock.NowMs());
}

void TMidiTronkel::StopPressed(std::int64_t nowMs) {
    conductor_.StopPressed(nowMs);
}

}  // namespace mt
