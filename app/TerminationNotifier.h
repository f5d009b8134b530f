#pragma once

#include <QObject>
#include <QSocketNotifier>

#include "system/TerminationSignals.h"

namespace mt {

// The termination signals as a Qt signal on the GUI thread: the notifier wakes the event loop when
// the system layer has recorded a request, and each request is delivered once.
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
    QSocketNotifier notifier_;
    bool arrived_ = false;
};

}  // namespace mt
