#pragma once

#include "sequencer/TickClock.h"

namespace mt {

class PreciseTimer;

// The engine's timer rules on the window's precise timer, which behaves as a QTimer does.
class QtTickTimer : public TickTimer {
  public:
    explicit QtTickTimer(PreciseTimer& timer) : timer_(timer) {}

    void SetEnabled(bool enabled) override;
    bool Enabled() const override;
    void SetInterval(std::uint32_t ms) override;
    std::uint32_t Interval() const override;

  private:
    PreciseTimer& timer_;
};

}  // namespace mt
