// MIDI clock and notes on a real MIDI server: the engine plays through the clock, the device set
// and the JACK back end into a JACK client of the test's own, woken as the window wakes (a tick on
// the grid of the step interval, and a wake-up at each pulse the clock asks for); the receiver
// checks the order and the frame of every message. Our JACK output counts the sequence's frames
// from its first step, so every pulse and every note lies within a frame of the line from there,
// on a busy machine too; only a cycle the server overran may carry a message late.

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

// What the receiver got from one run, each message with its frame.
struct Heard {
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<std::uint64_t> frames;
    std::uint32_t rate = 0;
    std::uint32_t intervalMs = 0;
    std::int64_t steps = 0;
    std::vector<std::uint64_t> overruns;
    std::string log;
};

// Plays C4 on step 0 (still sounding at Stop) and E4 on step 4 for kPlayFor at this tempo, the
// clock on or off, then Stop; returns what arrived up to Stop's last message.
Heard Play(test::JackTestServer& server, float bpm, bool clockOn) {
    test::JackMidiReceiver receiver("miditronkel-clock-receiver");
    JackMidiPlatform platform;
    MidiRouter router(platform);
    router.CreateMidiOut();
    test::RecordingDeviceBox box;
    EXPECT_TRUE(router.ChooseDevice(receiver.PortName(), box));

    const std::uint32_t intervalMs = IntervalForBpm(bpm);
    StepPattern pattern;
    pattern.Steps[0] = {true, 0, 4, 0, 7, 22};  // C4, 5 s: still sounding at Stop
    pattern.Steps[4] = {true, 2, 4, 0, 7, 1};   // E4, 50 ms
    test::FakeTimer timer;
    timer.interval = intervalMs;
    SteadyTickClock msClock;
    SteadyDueClock now;
    MidiClock clock(router, now);
    clock.SetEnabled(clockOn);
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

    // Everything up to Stop's last message: Stop (FC) with the clock on, else C4's Note Off.
    const std::vector<std::uint8_t> last =
        clockOn ? std::vector<std::uint8_t>{0xFC} : std::vector<std::uint8_t>{0x80, 60, 127};
    Heard heard;
    const auto deadline = std::chrono::steady_clock::now() + kArrival;
    while ((heard.messages.empty() || heard.messages.back() != last) &&
           std::chrono::steady_clock::now() < deadline) {
        heard.messages = receiver.WaitFor(heard.messages.size() + 1, 50ms);
    }
    heard.frames = receiver.Frames();
    heard.rate = receiver.SampleRate();
    heard.intervalMs = intervalMs;
    heard.steps = steps;
    heard.overruns = receiver.OverrunFrames();
    heard.log = server.Log();
    return heard;
}

// The frames from the line's start to its k-th point, k x step / parts, to the nearest frame.
std::int64_t LineFrames(std::int64_t k, std::uint32_t intervalMs, std::uint32_t rate,
                        std::int64_t parts) {
    const std::int64_t numerator = k * intervalMs * rate;
    const std::int64_t denominator = 1000 * parts;
    return (numerator + denominator / 2) / denominator;
}

// Each frame against its point on the line from the first: how many lie more than one frame off,
// and whether each of those lies within a few periods of an overrun the server told of.
struct Deviation {
    std::int64_t largest = 0;  // frames, over those not excused by an overrun
    std::size_t excused = 0;
};

Deviation AgainstTheLine(const std::vector<std::uint64_t>& frames,
                         const std::vector<std::int64_t>& points, const Heard& heard) {
    Deviation result;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::int64_t ideal = static_cast<std::int64_t>(frames[0]) + points[i];
        const std::int64_t off = std::abs(static_cast<std::int64_t>(frames[i]) - ideal);
        const bool nearOverrun =
            std::any_of(heard.overruns.begin(), heard.overruns.end(), [&](std::uint64_t at) {
                return std::abs(static_cast<std::int64_t>(at) - ideal) <= 4 * kPeriodFrames;
            });
        if (off > 1 && nearOverrun) {
            ++result.excused;
        } else {
            result.largest = std::max(result.largest, off);
        }
    }
    return result;
}

class JackClockTest : public ::testing::TestWithParam<float> {};

TEST_P(JackClockTest, StartThenTwentyFourPulsesABeatEachOnItsFrameThenStopAfterTheLastNoteOff) {
    test::JackTestServer server(kPeriodFrames);
    ASSERT_TRUE(server.Running()) << "no JACK server for this test: " << server.Reason();
    const float bpm = GetParam();
    const Heard heard = Play(server, bpm, true);
    const auto& settled = heard.messages;
    ASSERT_EQ(heard.frames.size(), settled.size());
    ASSERT_FALSE(settled.empty());
    EXPECT_EQ(settled.front(), std::vector<std::uint8_t>{0xFA});
    EXPECT_EQ(settled.back(), std::vector<std::uint8_t>{0xFC}) << "Stop comes last";
    std::vector<std::uint64_t> pulses;
    std::vector<std::uint64_t> noteOns;
    std::size_t lastNoteOff = 0;
    // Pulses counted between Note Ons of step 0: a bar of 4/4.
    std::vector<std::size_t> pulsesAtBars;
    for (std::size_t i = 0; i < settled.size(); ++i) {
        if (settled[i] == std::vector<std::uint8_t>{0xF8}) {
            pulses.push_back(heard.frames[i]);
        } else if (settled[i].size() == 3 && settled[i][0] == 0x90) {
            noteOns.push_back(heard.frames[i]);
            if (settled[i][1] == 60) {
                pulsesAtBars.push_back(pulses.size());
            }
        } else if (settled[i].size() == 3 && settled[i][0] == 0x80) {
            lastNoteOff = i;
        }
    }
    EXPECT_EQ(lastNoteOff, settled.size() - 2) << "Stop follows Stop's Note Off";
    ASSERT_EQ(pulses.size(), static_cast<std::size_t>(heard.steps) * 6) << "six pulses a step";
    ASSERT_FALSE(noteOns.empty());
    EXPECT_EQ(pulses[0], noteOns[0]) << "the first pulse is on the first note's frame";

    // Pulse k lies k x interval / 6 after the first, to the frame: the frames are counted from
    // the first step, whatever the server's cycles and the wake-ups do.
    std::vector<std::int64_t> points;
    for (std::size_t k = 0; k < pulses.size(); ++k) {
        points.push_back(LineFrames(static_cast<std::int64_t>(k), heard.intervalMs, heard.rate, 6));
    }
    const Deviation deviation = AgainstTheLine(pulses, points, heard);
    std::cout << bpm << " BPM: " << pulses.size() << " pulses, the farthest " << deviation.largest
              << " frames from the line of the first, " << deviation.excused
              << " off at an overrun (" << heard.overruns.size() << " overruns)\n";
    EXPECT_LE(deviation.largest, 1) << bpm << " BPM";
    EXPECT_LE(deviation.excused, 6 * heard.overruns.size()) << "only a cycle that ran late";

    ASSERT_GE(pulsesAtBars.size(), 2u);
    for (std::size_t bar = 1; bar < pulsesAtBars.size(); ++bar) {
        EXPECT_EQ(pulsesAtBars[bar] - pulsesAtBars[bar - 1], 4u * 24u) << "bar " << bar;
    }
    EXPECT_TRUE(std::all_of(settled.begin(), settled.end(), [](const auto& m) {
        return m.size() != 1 || m[0] == 0xF8 || m[0] == 0xFA || m[0] == 0xFC;
    }));
}

// The notes alone, the clock off (as the program starts): every Note On and every Note Off a tick
// sends lies on the line of steps from the first note, to the frame.
TEST_P(JackClockTest, EveryNoteOfTheSequenceLiesOnItsStepsFrameFromTheFirst) {
    test::JackTestServer server(kPeriodFrames);
    ASSERT_TRUE(server.Running()) << "no JACK server for this test: " << server.Reason();
    const float bpm = GetParam();
    const Heard heard = Play(server, bpm, false);
    ASSERT_FALSE(heard.messages.empty());
    EXPECT_EQ(heard.messages.back(), (std::vector<std::uint8_t>{0x80, 60, 127}))
        << "Stop ends C4 last";
    // The steps that start a note (0 and 4 of each bar), in order.
    std::vector<std::int64_t> points;
    for (std::int64_t n = 0; n < heard.steps; ++n) {
        if (n % 16 == 0 || n % 16 == 4) {
            points.push_back(LineFrames(n, heard.intervalMs, heard.rate, 1));
        }
    }
    std::vector<std::uint64_t> noteOns;
    std::vector<std::uint64_t> tickNoteOffs;  // all but Stop's, ended by a tick
    std::vector<std::uint8_t> notes;
    for (std::size_t i = 0; i < heard.messages.size(); ++i) {
        const auto& m = heard.messages[i];
        ASSERT_EQ(m.size(), 3u) << "no clock: notes only";
        if (m[0] == 0x90) {
            noteOns.push_back(heard.frames[i]);
            notes.push_back(m[1]);
        } else if (i + 1 < heard.messages.size()) {
            tickNoteOffs.push_back(heard.frames[i]);
        }
    }
    ASSERT_EQ(noteOns.size(), points.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i], i % 2 == 0 ? 60 : 64) << "note " << i;
    }
    const Deviation deviation = AgainstTheLine(noteOns, points, heard);
    std::cout << bpm << " BPM: " << noteOns.size() << " Note Ons, the farthest "
              << deviation.largest << " frames from the line of the first, " << deviation.excused
              << " off at an overrun (" << heard.overruns.size() << " overruns)\n";
    EXPECT_LE(deviation.largest, 1) << bpm << " BPM";
    EXPECT_LE(deviation.excused, heard.overruns.size());
    // A Note Off a tick sends (E4's after its 50 ms, C4's before it starts again) lies on a
    // step's frame as well.
    const std::int64_t stepFrames = LineFrames(1, heard.intervalMs, heard.rate, 1);
    for (const std::uint64_t off : tickNoteOffs) {
        const std::int64_t fromFirst = static_cast<std::int64_t>(off - noteOns[0]);
        const std::int64_t steps = (fromFirst + stepFrames / 2) / stepFrames;
        EXPECT_LE(std::abs(fromFirst - LineFrames(steps, heard.intervalMs, heard.rate, 1)), 1)
            << "a Note Off " << fromFirst << " frames after the first note";
    }
}

INSTANTIATE_TEST_SUITE_P(Tempos, JackClockTest, ::testing::Values(90.0f, 512.0f),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param)) + "Bpm";
                         });

}  // namespace
}  // namespace mt
