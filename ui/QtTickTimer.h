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
    // On: a new interval on a running timer takes effect at its next deadline instead of
    // beginning a fresh period now, so the step in progress keeps its length (the MIDI clock's
    // receivers would otherwise hear pulses bunch or gap). Off by default.
    void SetTempoAtNextStep(bool on) { tempoAtNextStep_ = on; }

  private:
    PreciseTimer& timer_;
    bool tempoAtNextStep_ = false;
};

}  // namespace mt
