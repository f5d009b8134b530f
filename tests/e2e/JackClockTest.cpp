// MIDI clock on a real MIDI server: the engine plays through the clock, the device set and the
// JACK back end into a JACK client of the test's own, woken as the window wakes (a tick on the
// grid of the step interval, and a wake-up at each pulse the clock asks for); the receiver
// checks the order and the frame of every message.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/Midi.h"
#include "midi/MidiRouter.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "sequencer/MidiClock.h"
#include "sequencer/PlaybackEngine.h"
#include "sequencer/Tempo.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/support/FakeTime.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/RecordingDeviceBox.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

// Only bounds how long a failing test waits; messages arrive within a latency.
constexpr auto kArrival = 5000ms;
constexpr int kPeriodFrames = 1024;
constexpr auto kPlayFor = 3s;

void SleepUntil(DueTime time) {
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(time)));
}

class JackClockTest : public ::testing::TestWithParam<float> {};

TEST_P(JackClockTest, StartThenTwentyFourPulsesABeatEachOnItsFrameThenStopAfterTheLastNoteOff) {
    test::JackTestServer server(kPeriodFrames);
    ASSERT_TRUE(server.Running()) << "no JACK server for this test: " << server.Reason();
    test::JackMidiReceiver receiver("miditronkel-clock-receiver");

    JackMidiPlatform platform;
    MidiRouter router(platform);
    router.CreateMidiOut();
    test::RecordingDeviceBox box;
    ASSERT_TRUE(router.ChooseDevice(receiver.PortName(), box));

    const float bpm = GetParam();
    const std::uint32_t intervalMs = IntervalForBpm(bpm);
    StepPattern pattern;
    pattern.Steps[0] = {true, 0, 4, 0, 7, 22};  // C4, 5 s: still sounding at Stop
    pattern.Steps[4] = {true, 2, 4, 0, 7, 1};   // E4, 50 ms
    test::FakeTimer timer;
    timer.interval = intervalMs;
    SteadyTickClock msClock;
    SteadyDueClock now;
    MidiClock clock(router, now);
    clock.SetEnabled(true);
    PlaybackEngine engine(pattern, clock, timer, msClock);
    engine.SetClock(&clock);

    // The window's two wake-ups: the tick on its grid, and the pulse the clock asks for.
    const std::int64_t steps = kPlayFor / std::chrono::milliseconds(intervalMs);
    const DueTime interval = std::chrono::milliseconds(intervalMs);
    engine.ButtonPlayClick();
    const DueTime origin = now.Now() + interval;
    for (std::int64_t n = 0; n <= steps; ++n) {
        const DueTime tick = origin + n * interval;
        while (const auto pulse = clock.NextPulse()) {
            if (*pulse >= tick) {
                break;
            }
            SleepUntil(*pulse);
            clock.SendDue(now.Now());
        }
        if (n == steps) {
            break;  // the last step's pulses are out
        }
        SleepUntil(tick);
        engine.Timer1Timer(tick);
    }
    engine.ButtonStopClick();

    // Everything up to Stop, which comes last.
    const std::vector<std::uint8_t> stop{0xFC};
    std::vector<std::vector<std::uint8_t>> settled;
    const auto deadline = std::chrono::steady_clock::now() + kArrival;
    while ((settled.empty() || settled.back() != stop) &&
           std::chrono::steady_clock::now() < deadline) {
        settled = receiver.WaitFor(settled.size() + 1, 50ms);
    }
    const std::vector<std::uint32_t> frames = receiver.Frames();
    ASSERT_EQ(frames.size(), settled.size());
    ASSERT_FALSE(settled.empty());
    EXPECT_EQ(settled.front(), std::vector<std::uint8_t>{0xFA});
    EXPECT_EQ(settled.back(), std::vector<std::uint8_t>{0xFC}) << "Stop comes last";
    std::vector<std::uint32_t> pulses;
    std::vector<std::uint32_t> noteOns;
    std::size_t lastNoteOff = 0;
    // Pulses counted between Note Ons of step 0: a bar of 4/4.
    std::vector<std::size_t> pulsesAtBars;
    for (std::size_t i = 0; i < settled.size(); ++i) {
        if (settled[i] == std::vector<std::uint8_t>{0xF8}) {
            pulses.push_back(frames[i]);
        } else if (settled[i].size() == 3 && settled[i][0] == 0x90) {
            noteOns.push_back(frames[i]);
            if (settled[i][1] == 60) {
                pulsesAtBars.push_back(pulses.size());
            }
        } else if (settled[i].size() == 3 && settled[i][0] == 0x80) {
            lastNoteOff = i;
        }
    }
    EXPECT_EQ(lastNoteOff, settled.size() - 2) << "Stop follows Stop's Note Off";
    ASSERT_EQ(pulses.size(), static_cast<std::size_t>(steps) * 6) << "six pulses a step";
    ASSERT_FALSE(noteOns.empty());
    EXPECT_EQ(pulses.front(), noteOns.front()) << "the first pulse is on the first note's frame";

    // Pulse k is due k x interval / 6 after the first: at 48 kHz a whole number of frames.
    const double framesPerPulse =
        static_cast<double>(intervalMs) * receiver.SampleRate() / 1000.0 / 6.0;
    std::int64_t worst = 0;
    for (std::size_t k = 0; k < pulses.size(); ++k) {
        const auto ideal =
            static_cast<std::int64_t>(pulses.front() + std::llround(k * framesPerPulse));
        const std::int64_t deviation = std::llabs(static_cast<std::int64_t>(pulses[k]) - ideal);
        worst = std::max(worst, deviation);
        EXPECT_LE(deviation, 1) << "pulse " << k << " at " << bpm << " BPM";
    }
    ASSERT_GE(pulsesAtBars.size(), 2u);
    for (std::size_t bar = 1; bar < pulsesAtBars.size(); ++bar) {
        EXPECT_EQ(pulsesAtBars[bar] - pulsesAtBars[bar - 1], 4u * 24u) << "bar " << bar;
    }
    std::cout << bpm << " BPM: " << pulses.size() << " pulses, worst " << worst
              << " frame(s) off their line\n";
    EXPECT_TRUE(std::all_of(settled.begin(), settled.end(), [](const auto& m) {
        return m.size() != 1 || m[0] == 0xF8 || m[0] == 0xFA || m[0] == 0xFC;
    }));
}

INSTANTIATE_TEST_SUITE_P(Tempos, JackClockTest, ::testing::Values(90.0f, 512.0f),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param)) + "Bpm";
                         });

}  // namespace
}  // namespace mt
