#pragma once

#include <QObject>
#include <QPointer>

#include "app/TerminationNotifier.h"

class QSessionManager;

namespace mt {

class TMidiTronkel;

// Brings every way the program can end to the main window's orderly shutdown (settings saved,
// every sounding note ended, the device set released): a terminating signal, the session
// ending, and the application quitting by any other route. The close button and the window
// manager's close reach it through the window itself. The shutdown runs once, whichever comes
// first.
//
// Made before the main window, so that a signal arriving while the window is being created is
// kept and acted on as soon as the window exists.
class Lifecycle : public QObject {
    Q_OBJECT

  public:
    explicit Lifecycle(QObject* parent = nullptr);

    // From now on an end runs window's shutdown; an end asked for earlier runs it now.
    void Attach(TMidiTronkel& window);
    // An end was asked for: the program must not enter its message loop.
    bool EndRequested() const { return endRequested_; }

  private:
    void End();
    void CommitData(QSessionManager& manager);
    void AboutToQuit();

    TerminationNotifier signals_;
    QPointer<TMidiTronkel> window_;
    bool endRequested_ = false;
};

}  // namespace mt
