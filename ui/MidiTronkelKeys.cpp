// The main window's ways of playing by hand: the Play/Stop key and the switch of note lengths.
// The Conductor decides what each does; the window only tells a key meant for playing from one
// meant for the control that has the keyboard.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>

#include "ui/MidiTronkel.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/ImageView.h"

namespace mt {

void TMidiTronkel::CreatePlayingCommands() {
    ExactNoteLengthsAction = new QAction(QStringLiteral("Exact Note Lengths"), this);
    ExactNoteLengthsAction->setObjectName(QStringLiteral("ExactNoteLengthsAction"));
    ExactNoteLengthsAction->setCheckable(true);
    connect(ExactNoteLengthsAction, &QAction::triggered, this,
            [this] { guard_.Run([this] { ExactNoteLengthsClick(); }); });
    PanelMenu->addAction(ExactNoteLengthsAction);

    // Every key press of the application passes here first; only those meant for this window
    // are looked at.
    qApp->installEventFilter(this);
    // The chase's focus is the chase's only until the keyboard moves it.
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget* /*old*/, QWidget* now) { grid_.FocusMoved(now); });
}

void TMidiTronkel::ExactNoteLengthsClick() {
    conductor_.SetExactLengths(ExactNoteLengthsAction->isChecked());
}

void TMidiTronkel::ShowExactLengths(bool on) {
    ExactNoteLengthsAction->setChecked(on);
}

void TMidiTronkel::PlayStopKey() {
    conductor_.PlayOrStop();
}

bool TMidiTronkel::SpaceIsPlayStop(const QWidget* focus) const {
    if (focus == ButtonPlay || focus == ButtonStop) {
        return true;
    }
    // The other buttons press, the lists open.
    if (qobject_cast<const HudButton*>(focus) != nullptr ||
        qobject_cast<const ImageView*>(focus) != nullptr ||
        qobject_cast<const HudComboBox*>(focus) != nullptr) {
        return false;
    }
    // While playing the chase has the steps' boxes; stopped, a box keeps Space where the user
    // put the keyboard.
    if (qobject_cast<const HudCheckBox*>(focus) != nullptr) {
        return conductor_.Playing() || grid_.ChaseFocused(focus);
    }
    return true;
}

bool TMidiTronkel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Space || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return false;
    }
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (widget == nullptr || widget->window() != this) {
        return false;
    }
    const QWidget* focus = focusWidget();
    if (!SpaceIsPlayStop(focus != nullptr ? focus : widget)) {
        return false;
    }
    // A held key starts or stops once.
    if (!key->isAutoRepeat()) {
        guard_.Run([this] { PlayStopKey(); });
    }
    return true;
}

}  // namespace mt
