#pragma once

#include <QObject>
#include <QtGlobal>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

#include "system/TerminationSignals.h"

namespace mt {

// The termination signals as a Qt signal on the GUI thread: the notifier wakes the event loop when
// the system layer has recorded a request (POSIX: its pipe becomes readable; Windows: its event
// is signalled), and each request is delivered once.
class TerminationNotifier : public QObject {
    Q_OBJECT

  public:
    // Throws std::runtime_error as TerminationSignals does.
    explicit TerminationNotifier(QObject* parent = nullptr);

    // True once any of the signals has arrived.
    bool Arrived() const { return arrived_; }

  signals:
    // Delivered by the event loop, once for each signal that arrived.
    void Received(int signalNumber);

  private:
    void Drain();

    TerminationSignals signals_;
    // Declared after signals_, so it stops watching before the handle closes.
#ifdef Q_OS_WIN
    QWinEventNotifier notifier_;
#else
    QSocketNotifier notifier_;
#endif
    bool arrived_ = false;
};

}  // namespace mt
