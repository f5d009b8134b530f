#pragma once

#include <cstdint>

#include "sequencer/TickClock.h"

namespace mt {

// The tempo range, owned here: the window's box is given it, and every tempo the program sets is
// clamped to it by ClampBpm.
inline constexpr float kMinBpm = 10.0f;
inline constexpr float kMaxBpm = 512.0f;
inline constexpr float kDefaultBpm = 90.0f;
inline constexpr std::int64_t kTapSeriesPauseMs = 4000;
inline constexpr std::int32_t kFirstTapBpm = 90;

// bpm within kMinBpm .. kMaxBpm.
float ClampBpm(float bpm);

// One sixteenth note at bpm, in ms: 60000 / bpm / 4 rounded to nearest, ties to even.
std::uint32_t IntervalForBpm(float bpm);

struct TapState {
    std::int64_t CurrentTapTime = 0;
    std::int64_t FirstTapTime = 0;
    std::int64_t LastTapTime = 0;
    // 0: no series running; otherwise 1 + the intervals measured so far. 64 bits so that
    // count x 60000 never overflows.
    std::int64_t TapCount = 0;
};

// Start-up: the three times from three readings of the clock (current, last, first), count 0.
void InitTapState(TapState& state, TickClock& clock);

// One tap; returns the BPM of the series so far (90 for a series' first tap).
std::int32_t TapTempo(TapState& state, TickClock& clock);
// One tap that happened at nowMs on the tick clock's time line (a pad's message, stamped where
// it arrived, handled a little later).
std::int32_t TapTempoAt(TapState& state, std::int64_t nowMs);

// The BPM spin box as the tempo logic needs it: somewhere to show a tempo the program set.
class BpmBox {
  public:
    virtual ~BpmBox() = default;
    // bpm is within kMinBpm .. kMaxBpm. A program change does not raise the box's change event.
    virtual void SetValue(float bpm) = 0;
};

// The handlers of the BPM box and the tap button.
class TempoControl {
  public:
    TempoControl(BpmBox& box, TickTimer& timer, TapState& tapState, TickClock& clock);

    // Start-up and user changes of the box: the interval from the box's value bpm.
    void SpinBox1Change(float bpm);
    // One tap: every press of the button that ends in a click, however fast they come.
    void RoundButton1Click();
    // One tap at a time of the tick clock that already passed: a bound MIDI message's arrival.
    void TapAt(std::int64_t nowMs);
    // Adds no tap. Each of the two presses of a double click has already tapped through its
    // own click; counting the double click as well made three taps of two presses and read
    // fast tempos far too high.
    void RoundButton1DblClick();

  private:
    BpmBox& box_;
    TickTimer& timer_;
    TapState& tapState_;
    TickClock& clock_;
};

}  // namespace mt
