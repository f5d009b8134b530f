#pragma once

#include <QObject>
#include <array>
#include <csignal>

class QSocketNotifier;

namespace mt {

// Turns the signals that ask a program to end (SIGINT from Ctrl+C in a terminal, SIGTERM, and
// SIGHUP when the terminal or the session goes away) into a Qt signal on the GUI thread, so that
// the program can end in order instead of dying with notes still sounding.
//
// The handler only writes the signal's number into a pipe, which is all a handler may safely
// do; a QSocketNotifier on the pipe's other end wakes the event loop. One instance per process;
// its destructor puts the previous handlers back.
class TerminationSignals : public QObject {
    Q_OBJECT

  public:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

    // Throws std::runtime_error when the pipe or a handler cannot be set up, or when another
    // instance exists.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // True once any of the signals has arrived.
    bool Arrived() const { return arrived_; }

  signals:
    // Delivered by the event loop, once for each signal that arrived.
    void Received(int signalNumber);

  private:
    void Drain();

    std::array<int, 2> pipe_{-1, -1};
    std::array<struct sigaction, kSignals.size()> previous_{};
    QSocketNotifier* notifier_ = nullptr;
    bool arrived_ = false;
};

}  // namespace mt
