#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sequencer/Transport.h"

namespace mt::test {

// A transport whose server the test runs by hand, cycle by cycle, at 48 kHz. Frame f of the
// server's counter is due at f x FrameNs on DueTime's clock. A master (bpm > 0) gives bar, beat
// and tick counted from frame 0 at its tempo, as jack_transport does, in whole ticks.
class FakeTransport : public Transport {
  public:
    static constexpr std::uint32_t kRate = 48000;
    static constexpr double kFrameNs = 1e9 / kRate;
    // The output's latency it reports: 30 ms.
    static constexpr std::uint64_t kLatencyFrames = 1440;

    // The server's side.
    bool reachable = true;
    // Another program is the timebase master: ours only in its place.
    bool otherMaster = false;
    bool rolling = false;
    std::uint64_t frame = 0;     // the server's counter at the next cycle
    std::uint64_t position = 0;  // the transport's position at the next cycle
    double masterBpm = 0;        // 0: no timebase master
    float masterBeatsPerBar = 4;
    // The master's bar, beat and tick are those of the position this many frames back: a lag of
    // a few cycles is what jack_transport's give (each cycle's ticks added to the cycle before's,
    // truncated to whole ticks), a lag of beats a master whose bar 1 lies elsewhere.
    std::int64_t masterLagFrames = 0;
    // Set: the master gives this bar and tick, whatever the position (jack_transport's nonsense
    // after a relocation).
    std::optional<std::int32_t> masterBar;
    std::optional<std::int32_t> masterTick;
    // The master gives no bar, beat and tick for now (as in a relocation's first cycle).
    bool masterQuiet = false;
    // The master's bar, beat and tick are the drum machine hydrogen's: 192 ticks a beat, beat 1
    // always, and a tick that counts a quarter of the ticks into the bar.
    bool masterDrumMachine = false;
    // The transport is starting: not rolling yet, its position standing still (a relocation while
    // rolling waits so for the server's clients).
    bool starting = false;
    std::uint64_t cycles = 0;
    TransportSnapshot latest;

    // What the program asked for.
    bool watching = false;
    int starts = 0;
    int stops = 0;
    std::vector<std::uint64_t> locates;
    bool master = false;
    TimebaseTempo tempo;

    // One cycle of `frames` frames: the reading at its first frame, then the clock moves on.
    void Cycle(std::uint32_t frames = 256) {
        ++cycles;
        latest = TransportSnapshot{};
        latest.Cycle = cycles;
        latest.Rolling = rolling && !starting;
        latest.Starting = starting;
        latest.Position = position;
        latest.CycleFrame = frame;
        latest.CycleTime =
            DueTime(static_cast<std::int64_t>(static_cast<double>(frame) * kFrameNs));
        latest.FrameNs = kFrameNs;
        latest.FrameRate = kRate;
        latest.PeriodFrames = frames;
        latest.LatencyFrames = kLatencyFrames;
        if (masterBpm > 0 && !masterQuiet) {
            const double counted =
                std::max(0.0, static_cast<double>(position) - static_cast<double>(masterLagFrames));
            const auto ticks =
                static_cast<std::int64_t>(counted * masterBpm * 1920.0 / (60.0 * kRate));
            const std::int64_t beats = ticks / 1920;
            const auto perBar = static_cast<std::int64_t>(masterBeatsPerBar);
            latest.HasBbt = true;
            latest.Bar = static_cast<std::int32_t>(beats / perBar + 1);
            latest.Beat = static_cast<std::int32_t>(beats % perBar + 1);
            latest.Tick = static_cast<std::int32_t>(ticks % 1920);
            if (masterBar) {
                latest.Bar = *masterBar;
            }
            if (masterTick) {
                latest.Tick = *masterTick;
            }
            latest.BeatsPerBar = masterBeatsPerBar;
            latest.BeatType = 4;
            latest.TicksPerBeat = 1920;
            latest.BeatsPerMinute = masterBpm;
            if (masterDrumMachine) {
                const std::int64_t intoBar = (beats % perBar) * 192 + (ticks % 1920) / 10;
                latest.Beat = 1;
                latest.Tick = static_cast<std::int32_t>(intoBar / 4);
                latest.TicksPerBeat = 192;
            }
        }
        frame += frames;
        if (rolling && !starting) {
            position += frames;
        }
    }
    // When frame f is due.
    static DueTime TimeOf(double f) { return DueTime(static_cast<std::int64_t>(f * kFrameNs)); }
    // The frame a due time stands for.
    static double FrameOf(DueTime due) { return static_cast<double>(due.count()) / kFrameNs; }

    bool Watch(bool on) override {
        if (on && !reachable) {
            return false;
        }
        watching = on;
        return true;
    }
    bool Read(TransportSnapshot& snapshot) override {
        if (!watching || cycles == 0 || !reachable) {
            return false;
        }
        snapshot = latest;
        return true;
    }
    // The server went while watched (reachable set false by the test).
    bool Lost() const override { return watching && !reachable; }
    void Start() override { ++starts; }
    void Stop() override { ++stops; }
    void Locate(std::uint64_t to) override { locates.push_back(to); }
    MasterResult BecomeMaster(bool takeOver) override {
        if (!reachable) {
            return MasterResult::Failed;
        }
        if (otherMaster && !takeOver) {
            return MasterResult::OtherIsMaster;
        }
        otherMaster = false;
        master = true;
        return MasterResult::Master;
    }
    void ReleaseMaster() override { master = false; }
    bool IsMaster() const override { return master; }
    void SetTempo(const TimebaseTempo& given) override { tempo = given; }
    std::string Reason() const override {
        return !reachable    ? "No JACK server is running."
               : otherMaster ? "Another program is the JACK timebase master."
                             : "";
    }
};

}  // namespace mt::test
