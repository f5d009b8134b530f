#pragma once

#include <cstdint>

namespace mt {

// Milliseconds from a monotonic clock. 64 bits and never wrapping, so notes and tap series
// that span what would be a 32-bit counter's wrap (49.7 days) keep working.
class TickClock {
  public:
    virtual ~TickClock() = default;
    virtual std::int64_t NowMs() = 0;
};

// The real clock: std::chrono::steady_clock in whole milliseconds. On Windows that is the
// high-resolution performance counter, not the system tick count (GetTickCount), which advances
// in steps of 10 to 16 ms and would blur note ends and tap tempo.
class SteadyTickClock : public TickClock {
  public:
    std::int64_t NowMs() override;
};

// The engine's timer. A Qt precise timer stands behind it in the window.
class TickTimer {
  public:
    virtual ~TickTimer() = default;
    // Enabling an enabled timer changes nothing; enabling a disabled one starts a fresh period.
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;
    // Assigning the current interval leaves a running timer alone; a new one restarts its period.
    virtual void SetInterval(std::uint32_t ms) = 0;
    virtual std::uint32_t Interval() const = 0;
    // On: a new interval on a running timer takes effect at its next deadline instead of
    // beginning a fresh period now, so the step in progress keeps its length (the MIDI clock's
    // receivers would otherwise hear pulses bunch or gap). Off by default; a timer without
    // periods of its own ignores it.
    virtual void SetTempoAtNextStep(bool on) { (void)on; }
};

}  // namespace mt
