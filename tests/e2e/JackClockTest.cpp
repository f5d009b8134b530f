// MIDI clock and notes on a real MIDI server: the engine plays through the clock, the device set
// and the JACK back end into a JACK client of the test's own, woken as the window wakes (a tick on
// the grid of the step interval, and a wake-up at each pulse the clock asks for); the receiver
// checks the order and the frame of every message. Our JACK output counts the sequence's frames
// from its first step, so every pulse and every note lies within a frame of the line from there,
// on a busy machine too; only a cycle the server overran may carry a message late.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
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

// What happens to the server and the tempo while playing: the server held still for a while (as
// a machine too busy to run it does: the dummy driver then loses that time), and a tempo change
// at a step.
struct Plan {
    std::optional<std::chrono::milliseconds> holdAt;  // after Play
    std::chrono::milliseconds holdFor{0};
    std::int64_t changeAtStep = -1;  // -1: none
    float changeTo = 0;
};

// Plays C4 on step 0 (still sounding at Stop) and E4 on step 4 for kPlayFor at this tempo, the
// clock on or off, then Stop; returns what arrived up to Stop's last message.
Heard Play(test::JackTestServer& server, float bpm, bool clockOn, const Plan& plan = {}) {
    test::JackMidiReceiver receiver("miditronkel-clock-receiver");
    JackMidiPlatform platform;
    MidiRouter router(platform);
    router.CreateMidiOut();
    test::RecordingDeviceBox box;
    EXPECT_TRUE(router.ChooseDevice(receiver.PortName(), box));
    // Opened and connected before Play, as a device picked in the box is: on a busy machine a
    // connection takes longer to go live than the output's latency covers, and the notes sent
    // meanwhile wait and arrive together (the output's opening is the JACK output tests' part).
    router.MidiOut()->OpenDevice(router.DeviceIndex());
    EXPECT_TRUE(receiver.WaitUntilConnected(kArrival)) << "the device's port is connected";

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
    DueTime interval = std::chrono::milliseconds(intervalMs);
    engine.ButtonPlayClick();
    std::thread holder;
    if (plan.holdAt) {
        holder = std::thread([&server, plan] {
            std::this_thread::sleep_for(*plan.holdAt);
            kill(server.Pid(), SIGSTOP);
            std::this_thread::sleep_for(plan.holdFor);
            kill(server.Pid(), SIGCONT);
        });
    }
    DueTime tick = now.Now();
    for (std::int64_t n = 0; n <= steps; ++n) {
        tick += interval;
        if (n == plan.changeAtStep) {
            // The window's timer keeps the deadline coming on and goes on at the new interval from
            // there: the tempo changes at this step.
            timer.interval = IntervalForBpm(plan.changeTo);
            interval = std::chrono::milliseconds(timer.interval);
        }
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
    if (holder.joinable()) {
        holder.join();
    }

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

// Each frame against its point on the line. Without an overrun the line is the one from the
// first frame, over the whole run. An overrun of the dummy server loses time: its frames fall
// behind the clock the wake-ups run on, and once they have fallen a quarter second behind the
// output lays the line anew (GridFrames): so each stretch between overruns and such jumps is held
// to a line of its own (the median of its offsets), and a jump counts only after an overrun. A
// message within a few periods of an overrun the server told of may have gone in a late cycle,
// and is only counted.
struct Deviation {
    std::int64_t largest = 0;  // frames off its stretch's line, over the messages not excused
    std::size_t excused = 0;
    std::size_t stretches = 0;
    std::size_t relaid = 0;
};

Deviation AgainstTheLine(const std::vector<std::uint64_t>& frames,
                         const std::vector<std::int64_t>& points, const Heard& heard) {
    constexpr std::int64_t kNear = 4 * kPeriodFrames;
    // Well below the quarter second a line must lag by before it is laid anew, far above any
    // fault of the grid.
    const std::int64_t relay = heard.rate / 5;
    Deviation result;
    std::vector<std::int64_t> overruns;
    for (const std::uint64_t at : heard.overruns) {
        overruns.push_back(static_cast<std::int64_t>(at));
    }
    std::sort(overruns.begin(), overruns.end());
    // The offsets from the line of the first frame, by stretch.
    std::vector<std::vector<std::int64_t>> stretches(1);
    std::ptrdiff_t lastOverrun = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto frame = static_cast<std::int64_t>(frames[i]);
        const std::int64_t off = frame - (static_cast<std::int64_t>(frames[0]) + points[i]);
        const bool near = std::any_of(overruns.begin(), overruns.end(), [&](std::int64_t at) {
            return std::abs(at - frame) <= kNear;
        });
        if (near && i > 0) {
            ++result.excused;
            continue;
        }
        const std::ptrdiff_t overrun =
            std::upper_bound(overruns.begin(), overruns.end(), frame) - overruns.begin();
        const bool jumped =
            !stretches.back().empty() && std::abs(off - stretches.back().back()) >= relay;
        if (jumped && overrun > 0) {
            ++result.relaid;
        }
        if ((overrun != lastOverrun && !stretches.back().empty()) || (jumped && overrun > 0)) {
            stretches.emplace_back();
        }
        lastOverrun = overrun;
        stretches.back().push_back(off);
    }
    for (auto& offsets : stretches) {
        if (offsets.empty()) {
            continue;
        }
        ++result.stretches;
        // Before the first overrun: the line from the first frame itself.
        std::int64_t line = 0;
        if (&offsets != &stretches.front()) {
            std::vector<std::int64_t> sorted = offsets;
            std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
            line = sorted[sorted.size() / 2];
        }
        for (const std::int64_t off : offsets) {
            result.largest = std::max(result.largest, std::abs(off - line));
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
              << " frames from the line of their stretch (" << deviation.stretches
              << " stretches between " << heard.overruns.size() << " overruns and "
              << deviation.relaid << " lines laid anew, " << deviation.excused
              << " pulses near an overrun)\n";
    EXPECT_LE(deviation.largest, 1) << bpm << " BPM";
    EXPECT_LT(deviation.excused, pulses.size()) << "the first pulse is always judged";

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
              << deviation.largest << " frames from the line of their stretch ("
              << deviation.stretches << " stretches between " << heard.overruns.size()
              << " overruns and " << deviation.relaid << " lines laid anew, " << deviation.excused
              << " notes near an overrun)\n";
    EXPECT_LE(deviation.largest, 1) << bpm << " BPM";
    EXPECT_LT(deviation.excused, noteOns.size()) << "the first note is always judged";
    // A Note Off a tick sends (E4's after its 50 ms, C4's before it starts again) lies on a
    // step's frame as well.
    const std::int64_t stepFrames = LineFrames(1, heard.intervalMs, heard.rate, 1);
    std::vector<std::uint64_t> withOffs{noteOns[0]};
    std::vector<std::int64_t> offPoints{0};
    for (const std::uint64_t off : tickNoteOffs) {
        const std::int64_t fromFirst = static_cast<std::int64_t>(off - noteOns[0]);
        withOffs.push_back(off);
        offPoints.push_back(
            LineFrames((fromFirst + stepFrames / 2) / stepFrames, heard.intervalMs, heard.rate, 1));
    }
    EXPECT_LE(AgainstTheLine(withOffs, offPoints, heard).largest, 1) << "the ticks' Note Offs";
}

// The server held still for 150 ms while playing, as a machine too busy to run it does: the
// dummy driver loses that time (its frame count and every client's fall behind the system's
// clock without a gap), and its estimate of its cycles is off by about that much for seconds.
// The sequence stays on its line of frames from Start over the whole run, through a tempo change
// half a second later too (a new grid, which goes on from the line of the one before): every
// pulse and every Note On within a frame of its place counted from the first; only the few in the
// cycles of the overrun itself, which the server may write a cycle late, are counted instead.
TEST(JackClockHeldServer, EveryPulseAndNoteStaysOnTheLineFromStartThroughAHoldAndATempoChange) {
    test::JackTestServer server(kPeriodFrames);
    ASSERT_TRUE(server.Running()) << "no JACK server for this test: " << server.Reason();
    constexpr float kFrom = 240;
    constexpr float kTo = 300;
    const std::uint32_t fromMs = IntervalForBpm(kFrom);
    constexpr std::int64_t kHoldAtMs = 1000;
    constexpr std::int64_t kHoldMs = 150;
    const std::int64_t changeStep = (kHoldAtMs + kHoldMs + 500) / fromMs;
    const Heard heard = Play(server, kFrom, true,
                             {std::chrono::milliseconds(kHoldAtMs),
                              std::chrono::milliseconds(kHoldMs), changeStep, kTo});
    ASSERT_NE(server.Log().find("XRun"), std::string::npos) << "the hold made the server overrun";
    const std::uint32_t toMs = IntervalForBpm(kTo);
    // Pulse k's frame from the first: six a step at the first interval up to the change, then at
    // the second, the change's step on the first line (rounded once each, as the output does).
    const auto place = [&](std::int64_t k) {
        if (k < 6 * changeStep) {
            return LineFrames(k, fromMs, heard.rate, 6);
        }
        return LineFrames(changeStep, fromMs, heard.rate, 1) +
               LineFrames(k - 6 * changeStep, toMs, heard.rate, 6);
    };
    std::vector<std::uint64_t> pulses;
    std::vector<std::size_t> notesAtPulse;
    std::vector<std::uint64_t> noteOns;
    for (std::size_t i = 0; i < heard.messages.size(); ++i) {
        if (heard.messages[i] == std::vector<std::uint8_t>{0xF8}) {
            pulses.push_back(heard.frames[i]);
        } else if (heard.messages[i].size() == 3 && heard.messages[i][0] == 0x90) {
            noteOns.push_back(heard.frames[i]);
            notesAtPulse.push_back(pulses.size() - 1);  // a step's pulse comes before its notes
        }
    }
    ASSERT_GT(pulses.size(), static_cast<std::size_t>(6 * changeStep + 12));
    std::int64_t largest = 0;
    std::size_t worst = 0;
    std::size_t excused = 0;
    std::string offLine;
    for (std::size_t k = 0; k < pulses.size(); ++k) {
        const std::int64_t off =
            static_cast<std::int64_t>(pulses[k] - pulses[0]) - place(static_cast<std::int64_t>(k));
        // The cycles at the hold may carry their messages a cycle late (the server's own
        // report of the overrun is on its estimate of its cycles, off by thousands of frames
        // then): the pulses due from shortly before it to shortly after are only counted.
        const std::int64_t dueMs = fromMs + place(static_cast<std::int64_t>(k)) * 1000 /
                                                static_cast<std::int64_t>(heard.rate);
        if (dueMs >= kHoldAtMs - 100 && dueMs <= kHoldAtMs + kHoldMs + 50) {
            ++excused;
            continue;
        }
        if (std::abs(off) > 1 && offLine.size() < 400) {
            offLine += " " + std::to_string(k) + ":" + std::to_string(off);
        }
        if (std::abs(off) > largest) {
            largest = std::abs(off);
            worst = k;
        }
    }
    std::cout << pulses.size() << " pulses over a " << kHoldMs << " ms hold and a change from "
              << kFrom << " to " << kTo << " BPM at step " << changeStep << ": the farthest "
              << largest << " frames from the line from Start (pulse " << worst << "; " << excused
              << " near the hold, only counted)\n";
    EXPECT_LE(largest, 1) << "pulse:frames off" << offLine;
    EXPECT_LT(excused, pulses.size() / 4) << "pulses near the hold";
    ASSERT_FALSE(noteOns.empty());
    for (std::size_t n = 0; n < noteOns.size(); ++n) {
        EXPECT_EQ(noteOns[n], pulses[notesAtPulse[n]]) << "Note On " << n << " on its step's pulse";
    }
}

// Another device picked in the box while playing, as a user does: the old device gets its notes
// ended and then Stop, before it is closed; the new one gets Start at its next step, just before
// that step's pulse, and clock from there on: no receiver ever gets a pulse without a Start first.
// The new device's pulses lie on the sequence's line from Start too.
TEST(JackClockDeviceChange, TheOldDeviceStopsAndTheNewOneStartsAtItsNextStep) {
    test::JackTestServer server(kPeriodFrames);
    ASSERT_TRUE(server.Running()) << "no JACK server for this test: " << server.Reason();
    test::JackMidiReceiver first("miditronkel-clock-first");
    test::JackMidiReceiver second("miditronkel-clock-second");
    JackMidiPlatform platform;
    MidiRouter router(platform);
    router.CreateMidiOut();
    test::RecordingDeviceBox box;
    router.FillDeviceList(box);
    ASSERT_TRUE(router.ChooseDevice(second.PortName(), box));
    const std::int32_t secondIndex = router.DeviceIndex();
    ASSERT_TRUE(router.ChooseDevice(first.PortName(), box));
    const std::int32_t firstIndex = router.DeviceIndex();

    const std::uint32_t intervalMs = IntervalForBpm(240);
    StepPattern pattern;
    pattern.Steps[0] = {true, 0, 4, 0, 7, 22};  // C4, 5 s: sounding when the device changes
    test::FakeTimer timer;
    timer.interval = intervalMs;
    SteadyTickClock msClock;
    SteadyDueClock now;
    MidiClock clock(router, now);
    clock.SetEnabled(true);
    PlaybackEngine engine(pattern, clock, timer, msClock);
    engine.SetClock(&clock);
    // As the window wires it: the notes sounding on a device end there before it is closed.
    router.SetBeforeClose([&engine](MidiDeviceId device) { engine.EndNotesOn(device); });
    router.Pick(firstIndex, box);
    ASSERT_TRUE(first.WaitUntilConnected(kArrival));

    constexpr std::int64_t kSteps = 24;
    constexpr std::int64_t kChangeAfter = 10;  // steps on the first device
    const DueTime interval = std::chrono::milliseconds(intervalMs);
    engine.ButtonPlayClick();
    DueTime tick = now.Now();
    for (std::int64_t n = 0; n <= kSteps; ++n) {
        tick += interval;
        bool picked = false;
        while (const auto pulse = clock.NextPulse()) {
            if (*pulse >= tick) {
                break;
            }
            SleepUntil(*pulse);
            clock.SendDue(now.Now());
            // Halfway through step kChangeAfter (its pulses come before the next tick), the
            // user picks the other device.
            if (n == kChangeAfter + 1 && !picked && *pulse >= tick - interval / 2) {
                router.Pick(secondIndex, box);
                picked = true;
            }
        }
        if (n == kSteps) {
            break;
        }
        SleepUntil(tick);
        engine.Timer1Timer(tick);
    }
    engine.ButtonStopClick();

    const auto heardUntilStop = [](test::JackMidiReceiver& receiver) {
        std::vector<std::vector<std::uint8_t>> heard;
        const auto deadline = std::chrono::steady_clock::now() + kArrival;
        while ((heard.empty() || heard.back() != std::vector<std::uint8_t>{0xFC}) &&
               std::chrono::steady_clock::now() < deadline) {
            heard = receiver.WaitFor(heard.size() + 1, 50ms);
        }
        return heard;
    };
    const auto fromFirst = heardUntilStop(first);
    const auto fromSecond = heardUntilStop(second);
    const std::vector<std::uint64_t> firstFrames = first.Frames();
    const std::vector<std::uint64_t> secondFrames = second.Frames();
    const auto count = [](const std::vector<std::vector<std::uint8_t>>& heard,
                          std::uint8_t status) {
        return std::count_if(heard.begin(), heard.end(),
                             [status](const auto& m) { return m.at(0) == status; });
    };

    // The first device: Start, its pulses up to the change, C4's Note Off, then Stop last.
    ASSERT_GE(fromFirst.size(), 3u);
    EXPECT_EQ(fromFirst.front(), std::vector<std::uint8_t>{0xFA});
    EXPECT_EQ(fromFirst.back(), std::vector<std::uint8_t>{0xFC});
    EXPECT_EQ(fromFirst[fromFirst.size() - 2], (std::vector<std::uint8_t>{0x80, 60, 127}))
        << "its note ends before it stops";
    EXPECT_EQ(count(fromFirst, 0xFA), 1);
    EXPECT_EQ(count(fromFirst, 0xFC), 1);
    const auto firstPulses = count(fromFirst, 0xF8);
    EXPECT_GE(firstPulses, 6 * kChangeAfter + 3) << "the pulses up to the change";
    EXPECT_LT(firstPulses, 6 * (kChangeAfter + 1)) << "none after its Stop";

    // The second device: Start first, at its first step, just before that step's pulse; every
    // step's six pulses from there; Stop last, after C4's Note Off of Stop.
    ASSERT_GE(fromSecond.size(), 3u);
    EXPECT_EQ(fromSecond.front(), std::vector<std::uint8_t>{0xFA}) << "Start before any pulse";
    EXPECT_EQ(fromSecond[1], std::vector<std::uint8_t>{0xF8});
    EXPECT_EQ(fromSecond.back(), std::vector<std::uint8_t>{0xFC});
    EXPECT_EQ(count(fromSecond, 0xFA), 1);
    EXPECT_EQ(count(fromSecond, 0xF8), 6 * (kSteps - kChangeAfter - 1));
    ASSERT_EQ(secondFrames.size(), fromSecond.size());
    ASSERT_EQ(firstFrames.size(), fromFirst.size());
    EXPECT_EQ(secondFrames[0], secondFrames[1]) << "Start on the frame of the step's pulse";
    // On the sequence's line of frames: the second device's first pulse is that of step
    // kChangeAfter + 1, counted from the first device's first pulse.
    EXPECT_LE(std::abs(static_cast<std::int64_t>(secondFrames[1] - firstFrames[1]) -
                       LineFrames(kChangeAfter + 1, intervalMs, first.SampleRate(), 1)),
              1);
}

INSTANTIATE_TEST_SUITE_P(Tempos, JackClockTest, ::testing::Values(90.0f, 512.0f),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param)) + "Bpm";
                         });

}  // namespace
}  // namespace mt
