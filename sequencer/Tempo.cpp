#include "sequencer/Tempo.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mt {
namespace {

// Nearest integer, ties to even (the default rounding mode of the floating-point unit).
double RoundHalfEven(double value) {
    return std::nearbyint(value);
}

}  // namespace

float ClampBpm(float bpm) {
    return std::clamp(bpm, kMinBpm, kMaxBpm);
}

std::uint32_t IntervalForBpm(float bpm) {
    // The box never holds anything outside the range; clamping here keeps the conversion
    // defined even if a caller passes something else.
    const double v = static_cast<double>(ClampBpm(bpm));
    return static_cast<std::uint32_t>(RoundHalfEven(60000.0 / v / 4.0));
}

void InitTapState(TapState& state, TickClock& clock) {
    state.CurrentTapTime = clock.NowMs();
    state.LastTapTime = clock.NowMs();
    state.FirstTapTime = clock.NowMs();
    state.TapCount = 0;
}

std::int32_t TapTempo(TapState& state, TickClock& clock) {
    return TapTempoAt(state, clock.NowMs());
}

std::int32_t TapTempoAt(TapState& state, std::int64_t now) {
    state.CurrentTapTime = now;
    // Exactly 4000 ms still continues the series; the pause counts from the previous tap.
    if (now - state.LastTapTime > kTapSeriesPauseMs) {
        state.TapCount = 0;
    }

    std::int32_t bpm = kFirstTapBpm;
    if (state.TapCount == 0) {
        state.FirstTapTime = now;
        state.TapCount = 1;
    } else {
        const std::int64_t elapsed = now - state.FirstTapTime;
        if (elapsed <= 0) {
            // Taps within one millisecond of the series' first: as fast as the box can go.
            bpm = static_cast<std::int32_t>(kMaxBpm);
        } else {
            const double exact =
                static_cast<double>(state.TapCount * 60000) / static_cast<double>(elapsed);
            const double limit = std::numeric_limits<std::int32_t>::max();
            bpm = static_cast<std::int32_t>(std::min(RoundHalfEven(exact), limit));
        }
        ++state.TapCount;
    }
    state.LastTapTime = now;
    return bpm;
}

TempoControl::TempoControl(BpmBox& box, TickTimer& timer, TapState& tapState, TickClock& clock)
    : box_(box), timer_(timer), tapState_(tapState), clock_(clock) {}

void TempoControl::SpinBox1Change(float bpm) {
    timer_.SetInterval(IntervalForBpm(bpm));
}

void TempoControl::RoundButton1Click() {
    const float bpm = ClampBpm(static_cast<float>(TapTempo(tapState_, clock_)));
    box_.SetValue(bpm);
    timer_.SetInterval(IntervalForBpm(bpm));
}

void TempoControl::TapAt(std::int64_t nowMs) {
    const float bpm = ClampBpm(static_cast<float>(TapTempoAt(tapState_, nowMs)));
    box_.SetValue(bpm);
    timer_.SetInterval(IntervalForBpm(bpm));
}

void TempoControl::RoundButton1DblClick() {}

}  // namespace mt
