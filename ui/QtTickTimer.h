#pragma once

#include "sequencer/TickClock.h"

class QTimer;

namespace mt {

// The engine's timer on a QTimer. The QTimer must be Qt::PreciseTimer: a coarse timer rounds
// the interval and changes the tempo by several per cent.
class QtTickTimer : public TickTimer {
  public:
    explicit QtTickTimer(QTimer& timer) : timer_(timer) {}

    void SetEnabled(bool enabled) override;
    bool Enabled() const override;
    void SetInterval(std::uint32_t ms) override;
    std::uint32_t Interval() const override;

  private:
    QTimer& timer_;
};

}  // namespace mt
