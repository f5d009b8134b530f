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
    const std::vector<std::uint64_t> frames = receiver.Frames();
    const std::vector<std::uint64_t> times = receiver.Usecs();
    ASSERT_EQ(frames.size(), settled.size());
    ASSERT_FALSE(settled.empty());
    EXPECT_EQ(settled.front(), std::vector<std::uint8_t>{0xFA});
    EXPECT_EQ(settled.back(), std::vector<std::uint8_t>{0xFC}) << "Stop comes last";
    std::vector<std::uint32_t> pulses;
    std::vector<std::uint64_t> pulseTimes;
    std::vector<std::uint32_t> noteOns;
    std::vector<std::uint64_t> noteOnTimes;
    std::size_t lastNoteOff = 0;
    // Pulses counted between Note Ons of step 0: a bar of 4/4.
    std::vector<std::size_t> pulsesAtBars;
    for (std::size_t i = 0; i < settled.size(); ++i) {
        if (settled[i] == std::vector<std::uint8_t>{0xF8}) {
            pulses.push_back(frames[i]);
            pulseTimes.push_back(times[i]);
        } else if (settled[i].size() == 3 && settled[i][0] == 0x90) {
            noteOns.push_back(frames[i]);
            noteOnTimes.push_back(times[i]);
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
    // Pulse k is due k x interval / 6 after the first, and the first with the first note. Our
    // JACK output places each message at the frame its due time maps to on the server's clock,
    // and that mapping (two clocks read one after the other for every message, and the server's
    // own estimate of its cycles) wobbles by a frame or a few on a busy machine, with or
    // without overruns: measured here 1 to 4 frames. So the bound is a quarter millisecond, far
    // below any fault of the pulse grid (a pulse interval rounded to the millisecond is 167 us
    // off after one pulse at 512 BPM, a pulse sent when it is sent and not when it is due is off
    // by the wake-up's lateness); the exact times are the schedule's tests'. Frames counted are
    // not time here: the dummy driver's frames run a little off the clock's seconds.
    const double frameUsecs = 1e6 / receiver.SampleRate();
    const double pulseUsecs = static_cast<double>(intervalMs) * 1000.0 / 6.0;
    constexpr double kWobbleUsecs = 250.0;
    const bool overruns = server.Log().find("was not finished") != std::string::npos;
    const double firstApart =
        std::abs(static_cast<double>(pulseTimes[0]) - static_cast<double>(noteOnTimes.front()));
    double lowest = 0;
    double highest = 0;
    for (std::size_t k = 0; k < pulses.size(); ++k) {
        const double offset = static_cast<double>(pulseTimes[k]) -
                              static_cast<double>(pulseTimes[0]) - k * pulseUsecs;
        lowest = std::min(lowest, offset);
        highest = std::max(highest, offset);
    }
    std::cout << (overruns ? "[the server overran] " : "") << bpm << " BPM: " << pulses.size()
              << " pulses within " << highest - lowest << " us of one straight line, the first "
              << firstApart << " us from the first note (a frame is " << frameUsecs << " us)\n";
    // A server that overran its cycles places what it could not write late; order and counts
    // above still hold.
    if (!overruns) {
        EXPECT_LE(highest - lowest, kWobbleUsecs) << bpm << " BPM";
        EXPECT_LE(firstApart, kWobbleUsecs) << "the first pulse is on the first note's frame";
    }
    ASSERT_GE(pulsesAtBars.size(), 2u);
    for (std::size_t bar = 1; bar < pulsesAtBars.size(); ++bar) {
        EXPECT_EQ(pulsesAtBars[bar] - pulsesAtBars[bar - 1], 4u * 24u) << "bar " << bar;
    }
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
