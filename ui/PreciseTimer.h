#pragma once

#include <QObject>
#include <chrono>
#include <memory>

class QSocketNotifier;
class QTimer;
class QWinEventNotifier;

namespace mt {

class PeriodicWakeup;

// The tick timer of the window: a timer that wakes to the microsecond on a fixed grid, on the GUI
// thread. It watches the system's periodic wake-up (system/PeriodicWakeup) through a socket
// notifier (on Windows an event notifier on the timer's handle); where the system has none, a
// precise QTimer does the job, to the millisecond.
//
// It behaves as a QTimer does: start() and setInterval() on a running timer begin a fresh period
// (QtTickTimer keeps the engine's rules on top of that); timeout() comes once per wake-up, also
// inside the nested loop of a modal message box. A wake-up that comes late still keeps the grid:
// deadlines missed meanwhile are dropped, not made up in a burst.
class PreciseTimer : public QObject {
    Q_OBJECT

  public:
    // The system's wake-up where there is one.
    explicit PreciseTimer(QObject* parent = nullptr);
    // wakeup: the wake-up to watch; null means a QTimer.
    PreciseTimer(std::unique_ptr<PeriodicWakeup> wakeup, QObject* parent);
    ~PreciseTimer() override;

    void setInterval(int ms);
    int interval() const { return interval_; }
    void start();
    // Once, at an absolute deadline on the wake-up's monotonic clock (on the QTimer: after the
    // whole milliseconds up to it, rounded up); isActive() until it fired.
    void StartAt(std::chrono::nanoseconds deadline);
    // The new interval from the deadline coming on: that deadline stays, the ones after it are
    // ms apart, so the step in progress keeps its length. A stopped timer, and the QTimer, take
    // it as setInterval does.
    void SetIntervalFromNextDeadline(int ms);
    void stop();
    bool isActive() const { return active_; }
    // Always precise: a coarse timer would change the tempo by several per cent.
    Qt::TimerType timerType() const { return Qt::PreciseTimer; }
    // True when the system's wake-up drives it, false on the QTimer.
    bool WakesToTheMicrosecond() const { return wakeup_ != nullptr; }
    // During timeout(): the deadline it is for (the latest passed), on the wake-up's monotonic
    // clock; zero on the QTimer.
    std::chrono::nanoseconds DueTime() const { return due_; }

  signals:
    void timeout();

  private:
    void Arm();
    void Woken();

#ifdef Q_OS_WIN
    using Notifier = QWinEventNotifier;
#else
    using Notifier = QSocketNotifier;
#endif

    std::unique_ptr<PeriodicWakeup> wakeup_;
    Notifier* notifier_ = nullptr;
    QTimer* fallback_ = nullptr;
    int interval_ = 0;
    bool active_ = false;
    bool once_ = false;
    std::chrono::nanoseconds due_{0};
};

}  // namespace mt
