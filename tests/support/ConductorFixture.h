#pragma once

// The conductor of the core on fake clocks, a fake wake-up and a view that records what it was
// told: the fixture of the conductor's tests and of its leaders'.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conductor/Conductor.h"
#include "settings/MemoryRegistryStore.h"
#include "settings/ProgramSettings.h"
#include "tests/support/FakeTime.h"
#include "tests/support/RecordingSender.h"

namespace mt::test {

class FakeDueClock : public DueClock {
  public:
    DueTime now{0};
    DueTime Now() override { return now; }
};

// The one wake-up: when it is armed for, and how often it was armed.
class FakeWakeup : public Wakeup {
  public:
    std::optional<DueTime> due;
    int arms = 0;
    void WakeAt(DueTime at) override {
        ++arms;
        due = at;
    }
    void Sleep() override { due.reset(); }
};

// Everything the conductor shows, as last shown; the bindings, reports and peers in order.
class RecordingView : public ConductorView {
  public:
    float tempo = 0;
    bool typable = true;
    LeaderMode leader = LeaderMode::Program;
    bool master = false;
    bool sendClock = false;
    int playAsks = 0;
    std::vector<Remote> bindingsShown;
    std::vector<std::string> reports;
    std::vector<std::optional<std::size_t>> peers;
    void ShowTempo(float bpm) override { tempo = bpm; }
    void ShowTempoTypable(bool on) override { typable = on; }
    void ShowLeader(LeaderMode mode) override { leader = mode; }
    void ShowTempoMaster(bool on) override { master = on; }
    void ShowSendClock(bool on) override { sendClock = on; }
    void ShowBinding(Remote control) override { bindingsShown.push_back(control); }
    void PlayAsked() override { ++playAsks; }
    void Report(const std::string& message) override { reports.push_back(message); }
    void ShowPeers(std::optional<std::size_t> count) override { peers.push_back(count); }
    int channel = -1;
    bool transposing = false;
    int transpose = 0;
    void ShowChannel(std::uint8_t c) override { channel = c; }
    void ShowTranspose(bool on, int semitones) override {
        transposing = on;
        transpose = semitones;
    }
};

// The conductor's parts, with Sender the way out (a RecordingSender or one made from it); the
// conductor itself made by MakeConductor, with the leaders' services a test gives it.
template <typename Sender = RecordingSender>
class ConductorFixture : public ::testing::Test {
  protected:
    Conductor& MakeConductor(Transport* transport, LinkSession* link) {
        conductor = std::make_unique<Conductor>(ConductorParts{
            pattern, sender, timer, clock, due, wakeup, view, settings, transport, link});
        return *conductor;
    }
    // The conductor goes first, before the services a test's own fixture keeps for it.
    void TearDown() override { conductor.reset(); }
    // A switch or value as stored: -1 where nothing was written.
    std::int32_t Stored(const char* name) const { return settings.Integer(name, -1); }

    StepPattern pattern;
    Sender sender;
    FakeTimer timer;
    FakeClock clock;
    FakeDueClock due;
    FakeWakeup wakeup;
    RecordingView view;
    std::shared_ptr<MemoryRegistryStore> store = std::make_shared<MemoryRegistryStore>();
    ProgramSettings settings{store};
    std::unique_ptr<Conductor> conductor;
};

}  // namespace mt::test
