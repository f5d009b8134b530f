#pragma once

#include <cstdint>

#include "sequencer/TickClock.h"

namespace mt::test {

// A clock the test moves by hand.
class FakeClock : public TickClock {
  public:
    std::int64_t now = 0;
    int reads = 0;
    // Added to now after every reading, to show which reading a step used.
    std::int64_t stepPerRead = 0;
    std::int64_t NowMs() override {
        ++reads;
        const std::int64_t value = now;
        now += stepPerRead;
        return value;
    }
};

// A timer that only records what the engine asks of it.
class FakeTimer : public TickTimer {
  public:
    bool enabled = true;
    std::uint32_t interval = 100;
    int enableCalls = 0;
    int intervalAssignments = 0;
    void SetEnabled(bool value) override {
        ++enableCalls;
        enabled = value;
    }
    bool Enabled() const override { return enabled; }
    void SetInterval(std::uint32_t ms) override {
        ++intervalAssignments;
        interval = ms;
    }
    std::uint32_t Interval() const override { return interval; }
};

}  // namespace mt::test
