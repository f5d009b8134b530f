#include "app/Lifecycle.h"

#include <QApplication>
#include <QSessionManager>

#include "ui/MidiTronkel.h"

namespace mt {

Lifecycle::Lifecycle(QObject* parent) : QObject(parent), signals_(this) {
    connect(&signals_, &TerminationNotifier::Received, this, [this](int) { End(); });
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::commitDataRequest, this, &Lifecycle::CommitData);
    }
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &Lifecycle::AboutToQuit);
}

void Lifecycle::Attach(TMidiTronkel& window) {
    window_ = &window;
    if (endRequested_) {
        End();
    }
}

void Lifecycle::End() {
    endRequested_ = true;
    if (window_ == nullptr) {
        // The window is still being created, perhaps under its "no devices" message, whose own
        // loop would hold the end back; the shutdown runs once the window exists.
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
        return;
    }
    // No one may be looking at the screen (a signal from a terminal, the session ending): a
    // failure of the shutdown goes to standard error, and the program ends all the same.
    window_->EndProgram(ShutdownReport::StandardError);
    window_->close();
    QCoreApplication::quit();
}

void Lifecycle::CommitData(QSessionManager& /*manager*/) {
    // The user is logging out: this is the last chance to silence the notes and keep the
    // position.
    End();
}

void Lifecycle::AboutToQuit() {
    if (window_ != nullptr) {
        window_->EndProgram(ShutdownReport::StandardError);
    }
}

}  // namespace mt
