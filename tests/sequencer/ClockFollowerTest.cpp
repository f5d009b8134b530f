// The program following an external MIDI clock, fed the clock's messages as a script on a fake
// clock of arrival times and JACK frames: which step plays on which pulse, where its notes lie,
// the tempo the BPM box shows, and when playing starts and stops.
#include "sequencer/ClockFollower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/FakeTime.h"
#include "tests/support/RecordingSender.h"

namespace mt {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kLatency = 1440;

class RecordingBox : public BpmBox {
  public:
    std::vector<float> shown;
    void SetValue(float bpm) override { shown.push_back(bpm); }
};

// One line of a clock's script.
struct Op {
    enum Kind { Pulses, Start, Continue, Stop, SongPosition, Silence, WindowStop, WindowPlay };
    Kind kind;
    // Pulses: how many, at bpm; SongPosition: the sixteenth; Silence: how long, in ms.
    int count = 0;
    double bpm = 0;
    // Pulses: the tempo reached by the last of them, in even steps (0: bpm throughout), and how
    // far each interval strays on its own, as a fraction of it, drawn evenly from -wander to
    // +wander: the pulses drift early and late as a random walk, as a clock that times each
    // pulse from the last one with jitter does.
    double toBpm = 0;
    double wander = 0;
};

Op Pulses(int count, double bpm) {
    return {Op::Pulses, count, bpm};
}
// count pulses from bpm to toBpm, each interval straying by up to +-wander of itself.
Op Wander(int count, double bpm, double toBpm, double wander) {
    return {Op::Pulses, count, bpm, toBpm, wander};
}
// Pulses for `seconds` at bpm, wandering.
Op Wander(double seconds, double bpm, double wander) {
    return Wander(static_cast<int>(std::lround(seconds * bpm * 24 / 60)), bpm, bpm, wander);
}
Op Spp(int sixteenth) {
    return {Op::SongPosition, sixteenth, 0};
}
Op Silence(int ms) {
    return {Op::Silence, ms, 0};
}
const Op kStart{Op::Start};
const Op kContinue{Op::Continue};
const Op kStop{Op::Stop};
const Op kWindowStop{Op::WindowStop};
const Op kWindowPlay{Op::WindowPlay};

// A Note On as sent: its step (the note names it), and the pulse (counted from the script's
// first) whose frame its line starts on, less the latency; -1: on none.
struct NoteOn {
    int step;
    int pulse;
    bool operator==(const NoteOn&) const = default;
};

// After each pulse: the clock's tempo and what the box showed then.
struct Shown {
    double clockBpm;
    double boxBpm;
};

class FollowClock : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every step plays a note of its own, 50 ms long.
        for (int step = 0; step < kStepCount; ++step) {
            pattern.Steps[step].Plays = true;
            pattern.Steps[step].NoteLetter = step % 7;
            pattern.Steps[step].Octave = 2 + step / 7;
            pattern.Steps[step].Duration = 1;
        }
        timer.enabled = false;
        follower.SetFrameClock(FrameClock{kRate, kLatency});
        follower.SetEnabled(true);
    }

    // The clock's messages, each arriving at its exact frame and `jitterNs` late on the clock
    // (alternately early and late, as a busy machine stamps them); the follower woken after
    // each, as the window wakes to read its input.
    void Run(const std::vector<Op>& script, std::int64_t jitterNs = 0, bool framed = true) {
        for (const Op& op : script) {
            switch (op.kind) {
                case Op::Pulses: {
                    for (int i = 0; i < op.count; ++i) {
                        const double bpm = op.toBpm > 0
                                               ? op.bpm + (op.toBpm - op.bpm) * (i + 1) / op.count
                                               : op.bpm;
                        framePos += kRate * 60.0 / (bpm * 24) * (1 + op.wander * Uniform());
                        Send(kTimingClockStatus, 0, 0, jitterNs, framed);
                        pulseFrames_.push_back(Frame());
                        trace.push_back({bpm, box.shown.empty() ? 0.0 : box.shown.back()});
                    }
                    break;
                }
                case Op::Start:
                    Send(kClockStartStatus, 0, 0, 0, framed);
                    break;
                case Op::Continue:
                    Send(kClockContinueStatus, 0, 0, 0, framed);
                    break;
                case Op::Stop:
                    framePos += 100;
                    Send(kClockStopStatus, 0, 0, 0, framed);
                    stopFrames.push_back(Frame());
                    break;
                case Op::SongPosition:
                    Send(kSongPositionStatus, static_cast<std::uint8_t>(op.count & 0x7F),
                         static_cast<std::uint8_t>(op.count >> 7), 0, framed);
                    break;
                case Op::Silence: {
                    // Woken every 10 ms meanwhile.
                    const double until = framePos + op.count * kRate / 1000.0;
                    while (framePos < until) {
                        framePos = std::min(until, framePos + kRate / 100.0);
                        clock.now = TimeOf(framePos).count() / 1'000'000;
                        follower.Poll(TimeOf(framePos));
                    }
                    break;
                }
                case Op::WindowStop:
                    follower.Stop();
                    break;
                case Op::WindowPlay:
                    follower.Play();
                    break;
            }
        }
    }
    void Send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int64_t jitterNs,
              bool framed) {
        sign = -sign;
        MidiInputMessage message;
        message.Status = status;
        message.Data1 = data1;
        message.Data2 = data2;
        message.Arrival = TimeOf(framePos) + DueTime(sign * jitterNs);
        message.HasFrame = framed;
        message.Frame = framed ? static_cast<std::uint32_t>(Frame()) : 0;
        clock.now = message.Arrival.count() / 1'000'000;
        follower.Receive(message);
        follower.Poll(TimeOf(framePos));
    }
    std::uint64_t Frame() const { return static_cast<std::uint64_t>(std::llround(framePos)); }
    // Evenly from -1 to 1, the same series in every run.
    double Uniform() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / (1 << 24) * 2 - 1;
    }
    // The server's frame clock on DueTime's clock: frame 0 at 1 s.
    static DueTime TimeOf(double frame) {
        return DueTime(1'000'000'000 + std::llround(frame * 1e9 / kRate));
    }

    int StepOf(std::uint8_t note) const {
        for (int step = 0; step < kStepCount; ++step) {
            if (pattern.NoteNumber(step) == note) {
                return step;
            }
        }
        return -1;
    }
    std::vector<NoteOn> NotesOn() const {
        std::vector<NoteOn> notes;
        for (std::size_t i = 0; i < sender.sent.size(); ++i) {
            if (sender.sent[i].status != kNoteOnStatus) {
                continue;
            }
            const GridPosition& at = sender.places[i];
            int pulse = -1;
            if (at.StartFrame && at.Offset.count() == 0) {
                const auto found =
                    std::find(pulseFrames_.begin(), pulseFrames_.end(), *at.StartFrame - kLatency);
                if (found != pulseFrames_.end()) {
                    pulse = static_cast<int>(found - pulseFrames_.begin());
                }
            }
            notes.push_back({StepOf(sender.sent[i].data1), pulse});
        }
        return notes;
    }
    std::size_t NotesOff() const {
        return static_cast<std::size_t>(
            std::count_if(sender.sent.begin(), sender.sent.end(),
                          [](const test::SentMessage& m) { return m.status == kNoteOffStatus; }));
    }
    bool AnySounding() const {
        return std::any_of(engine.StepVoices.begin(), engine.StepVoices.end(),
                           [](const StepVoice& voice) { return voice.Sounding; });
    }

    StepPattern pattern;
    test::RecordingSender sender;
    test::FakeTimer timer;
    test::FakeClock clock;
    PlaybackEngine engine{pattern, sender, timer, clock};
    RecordingBox box;
    ClockFollower follower{engine, pattern, box};
    double framePos = 10'000;
    std::int64_t sign = 1;
    std::vector<std::uint64_t> pulseFrames_;
    std::vector<std::uint64_t> stopFrames;
    std::uint32_t seed = 12345;
    std::vector<Shown> trace;
};

// n notes on every sixth pulse from `pulse` on, the steps from `step` on, wrapping at `steps`.
std::vector<NoteOn> Steps(int n, int pulse, int step, int steps = 16) {
    std::vector<NoteOn> notes;
    for (int k = 0; k < n; ++k) {
        notes.push_back({(step + k) % steps, pulse + 6 * k});
    }
    return notes;
}
std::vector<NoteOn> operator+(std::vector<NoteOn> a, const std::vector<NoteOn>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The rules as a table: each script gives the steps played, each on the frame of its pulse plus
// the output's latency, and whether the program is playing at the end.
TEST_F(FollowClock, TheClocksMessagesGiveTheStepsOnTheFramesOfTheirPulses) {
    struct Case {
        const char* what;
        std::uint8_t measure;
        std::vector<Op> script;
        std::vector<NoteOn> played;
        bool playingAtEnd;
    };
    const Case cases[] = {
        {"nothing before Start, a clock running or not", 4, {Pulses(30, 120)}, {}, false},
        {"Start: step 1 at the next pulse, every sixth pulse a step",
         4,
         {Pulses(5, 120), kStart, Pulses(120, 120)},
         Steps(20, 5, 0),
         true},
        {"3/4: twelve steps", 3, {kStart, Pulses(120, 97)}, Steps(20, 0, 0, 12), true},
        {"Stop: no step after it, however the clock goes on",
         4,
         {kStart, Pulses(40, 120), kStop, Pulses(40, 120)},
         Steps(7, 0, 0),
         false},
        {"Continue after Stop: on from where it stopped",
         4,
         {kStart, Pulses(40, 120), kStop, Pulses(10, 120), kContinue, Pulses(20, 120)},
         // Stopped after pulse 39, before 40 (6 x 7 = 42 is the next step, two pulses on).
         Steps(7, 0, 0) + Steps(3, 52, 7),
         true},
        {"Continue after Song Position Pointer: that sixteenth first",
         4,
         {Spp(5), kContinue, Pulses(24, 120)},
         Steps(4, 0, 5),
         true},
        {"Song Position Pointer past the measure: its place in the measure, 14 bits",
         3,
         {Spp(0x3FFF), kContinue, Pulses(12, 120)},
         Steps(2, 0, 0x3FFF % 12, 12),
         true},
        {"Song Position Pointer after Stop moves where Continue goes on",
         4,
         {kStart, Pulses(13, 120), kStop, Spp(9), kContinue, Pulses(12, 120)},
         Steps(3, 0, 0) + Steps(2, 13, 9),
         true},
        {"Start again while running: step 1 at the next pulse",
         4,
         {kStart, Pulses(15, 120), kStart, Pulses(12, 120)},
         Steps(3, 0, 0) + Steps(2, 15, 0),
         true},
        {"a tempo change: the steps stay on their pulses",
         4,
         {kStart, Pulses(48, 100), Pulses(48, 173)},
         Steps(16, 0, 0),
         true},
        {"a clock that stops arriving stops playing; pulses later play nothing",
         4,
         {kStart, Pulses(30, 120), Silence(1001), Pulses(12, 120)},
         Steps(5, 0, 0),
         false},
        {"a pause shorter than two beats goes on",
         4,
         {kStart, Pulses(30, 120), Silence(960), Pulses(12, 120)},
         Steps(5, 0, 0) + Steps(2, 30, 5),
         true},
        {"the window's Stop: silent until Play, which joins the clock at its next step",
         4,
         {kStart, Pulses(20, 120), kWindowStop, Pulses(20, 120), kWindowPlay, Pulses(20, 120)},
         Steps(4, 0, 0) + Steps(3, 42, 7),
         true},
        {"the window's Stop: the clock's Continue plays again",
         4,
         {kStart, Pulses(8, 120), kWindowStop, Pulses(4, 120), kContinue, Pulses(12, 120)},
         Steps(2, 0, 0) + Steps(2, 12, 2),
         true},
        {"the window's Play while the clock is stopped plays nothing",
         4,
         {kWindowPlay, Pulses(12, 120)},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        follower.SetEnabled(false);
        follower.SetEnabled(true);
        sender.sent.clear();
        sender.places.clear();
        pulseFrames_.clear();
        stopFrames.clear();
        engine.PlayState.clear();
        pattern.Measure = c.measure;
        Run(c.script);
        EXPECT_EQ(NotesOn(), c.played);
        EXPECT_EQ(follower.Playing(), c.playingAtEnd);
        EXPECT_EQ(engine.PlayState == kPlayStatePlay, c.playingAtEnd);
        if (!c.playingAtEnd) {
            EXPECT_FALSE(AnySounding()) << "every note ended";
            EXPECT_EQ(NotesOff(), c.played.size());
        }
        EXPECT_FALSE(timer.enabled) << "the engine's own timer stays off";
    }
}

// Each step's notes are due when its pulse arrived, on a line of its own that starts on the
// pulse's frame plus the latency; the clock's Stop ends the notes on its own frame plus the
// latency.
TEST_F(FollowClock, NotesAreDueWhenTheirPulseArrivedAndStopEndsThemOnItsFrame) {
    pattern.Steps[2].Duration = 21;  // 2000 ms: still sounding at the stop
    Run({kStart, Pulses(20, 120)});
    std::vector<GridPosition> ons;
    std::vector<DueTime> dues;
    for (std::size_t i = 0; i < sender.sent.size(); ++i) {
        if (sender.sent[i].status == kNoteOnStatus) {
            ons.push_back(sender.places[i]);
            dues.push_back(sender.sent[i].due);
        }
    }
    ASSERT_EQ(ons.size(), 4u);
    for (std::size_t k = 0; k < ons.size(); ++k) {
        EXPECT_EQ(dues[k], TimeOf(static_cast<double>(pulseFrames_[6 * k])));
        EXPECT_EQ(ons[k].Start, dues[k]);
        EXPECT_EQ(ons[k].Offset.count(), 0);
        ASSERT_TRUE(ons[k].StartFrame);
        EXPECT_EQ(*ons[k].StartFrame, pulseFrames_[6 * k] + kLatency);
        if (k > 0) {
            EXPECT_NE(ons[k].Grid, ons[k - 1].Grid) << "each step on a line of its own";
        }
    }
    ASSERT_TRUE(AnySounding());
    const std::size_t before = sender.sent.size();
    Run({kStop});
    ASSERT_EQ(stopFrames.size(), 1u);
    ASSERT_GT(sender.sent.size(), before);
    for (std::size_t i = before; i < sender.sent.size(); ++i) {
        EXPECT_EQ(sender.sent[i].status, kNoteOffStatus);
        ASSERT_TRUE(sender.places[i].StartFrame);
        EXPECT_EQ(*sender.places[i].StartFrame, stopFrames[0] + kLatency);
    }
    EXPECT_FALSE(AnySounding());
}

// Arrival times that wobble by milliseconds, as a busy machine stamps them, move neither the
// notes' frames nor the tempo counted in frames; without frames (a clock from the ALSA
// sequencer) the notes go by their arrival times alone.
TEST_F(FollowClock, JitterOnArrivalTimesReachesNeitherTheFramesNorTheTempo) {
    Run({kStart, Pulses(96, 97)}, 3'000'000);
    const std::vector<NoteOn> played = NotesOn();
    EXPECT_EQ(played, Steps(16, 0, 0));
    ASSERT_FALSE(box.shown.empty());
    EXPECT_FLOAT_EQ(box.shown.back(), 97.0f);
    EXPECT_NEAR(follower.Tempo(), 97.0, 0.01);

    follower.SetEnabled(false);
    follower.SetEnabled(true);
    sender.sent.clear();
    sender.places.clear();
    Run({kStart, Pulses(12, 97)}, 0, false);
    EXPECT_EQ(NotesOn().size(), 2u);
    for (const GridPosition& at : sender.places) {
        EXPECT_FALSE(at.StartFrame) << "no frame to start on";
        EXPECT_TRUE(at.OnGrid());
    }
}

// The tempo shown, to 0.1 BPM: a new tempo is reached two beats after it begins, and the box is
// told only when what it shows changes.
TEST_F(FollowClock, TheBoxShowsTheClocksTempoOverItsLastBeat) {
    struct Case {
        double from;
        double to;
    };
    const Case cases[] = {{120, 140}, {97, 300}, {300, 97}, {90.21, 90.38}, {10, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        follower.SetEnabled(false);
        follower.SetEnabled(true);
        box.shown.clear();
        Run({Pulses(30, c.from)});
        ASSERT_FALSE(box.shown.empty());
        EXPECT_FLOAT_EQ(box.shown.back(), static_cast<float>(std::round(c.from * 10) / 10));
        Run({Pulses(24, c.to)});
        const double half = box.shown.back();
        EXPECT_GT(half, std::min(c.from, c.to) - 0.1);
        EXPECT_LT(half, std::max(c.from, c.to) + 0.1);
        Run({Pulses(24, c.to)});
        EXPECT_FLOAT_EQ(box.shown.back(), static_cast<float>(std::round(c.to * 10) / 10));
        const std::size_t told = box.shown.size();
        Run({Pulses(48, c.to)});
        EXPECT_EQ(box.shown.size(), told) << "an unchanged tempo is not shown again";
        // Frames are whole: the tempo counted from them is within a frame a beat of the clock's.
        const double beatFrames = kRate * 60.0 / c.to;
        EXPECT_NEAR(follower.Tempo(), c.to, 1.01 * c.to / beatFrames);
    }
}

// A clock whose single pulses come up to 10 % of a pulse early or late (on their frames, or by
// their arrival where they come without frames) reads within half a BPM of its tempo, while the
// steps stay on the pulses themselves.
TEST_F(FollowClock, JitterOnSinglePulsesMovesTheTempoShownByLessThanHalfABpm) {
    for (const bool framed : {true, false}) {
        SCOPED_TRACE(framed ? "framed" : "by arrival");
        follower.SetEnabled(false);
        follower.SetEnabled(true);
        box.shown.clear();
        sender.sent.clear();
        sender.places.clear();
        pulseFrames_.clear();
        Run({kStart}, 0, framed);
        const double pulseFrames = kRate * 60.0 / (120.0 * 24);
        const double first = framePos;
        std::uint32_t seed = 12345;
        std::vector<std::uint64_t> played;
        // 30 s of pulses.
        for (int i = 1; i <= 1440; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double jitter = (static_cast<double>(seed >> 8) / (1 << 24) * 2 - 1) * 0.1;
            framePos = first + (i + jitter) * pulseFrames;
            Send(kTimingClockStatus, 0, 0, 0, framed);
            pulseFrames_.push_back(Frame());
            if (i == 48) {
                box.shown.clear();
            }
        }
        ASSERT_FALSE(box.shown.empty());
        EXPECT_GE(*std::min_element(box.shown.begin(), box.shown.end()), 119.5f);
        EXPECT_LE(*std::max_element(box.shown.begin(), box.shown.end()), 120.5f);
        if (framed) {
            // Each step on the frame of its own pulse, however early or late that came.
            const std::vector<NoteOn> notes = NotesOn();
            ASSERT_EQ(notes.size(), 240u);
            for (std::size_t k = 0; k < notes.size(); ++k) {
                EXPECT_EQ(notes[k].pulse, static_cast<int>(6 * k)) << k;
            }
        }
    }
}

// Whether every value the box showed from trace entry `from` on lay within `near` of bpm; the
// first one that did not, where one did not.
::testing::AssertionResult ShownWithin(const std::vector<Shown>& trace, std::size_t from,
                                       double bpm, double near) {
    for (std::size_t i = from; i < trace.size(); ++i) {
        if (std::abs(trace[i].boxBpm - bpm) > near + 1e-6) {
            return ::testing::AssertionFailure()
                   << "pulse " << i << " showed " << trace[i].boxBpm << " for " << bpm;
        }
    }
    return ::testing::AssertionSuccess();
}

// A clock that times each pulse from the one before with a jitter of its own (each interval up
// to 10 % long or short) lets its pulses drift by many ms over the beats, so that any two beats
// of it stray by a BPM or two. Once it has kept its tempo for 45 s the box reads within half a
// BPM of it, and stays there (of 200 series tried, none strayed further; after 30 s three
// strayed up to 0.7 BPM: the clock itself tells its tempo no closer by then).
TEST_F(FollowClock, AClockWhosePulsesWanderReadsWithinHalfABpmOnceItKeepsItsTempo) {
    struct Case {
        double bpm;
        std::uint32_t seed;
    };
    const Case cases[] = {{120, 1}, {120, 2}, {120, 3}, {97, 4}, {60, 5}, {140, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, series " << c.seed);
        follower.SetEnabled(false);
        follower.SetEnabled(true);
        seed = c.seed;
        trace.clear();
        Run({kStart, Wander(45.0, c.bpm, 0.10)});
        const std::size_t settled = trace.size();
        Run({Wander(90.0, c.bpm, 0.10)});
        EXPECT_TRUE(ShownWithin(trace, settled, c.bpm, 0.5));
    }
}

// A change of tempo, at once or over some beats, is shown within two beats of its end: to the
// tenth from an even clock, as near as two beats of it tell from a wandering one (which then
// settles as before). During a ramp the box lags the clock by two beats at most.
TEST_F(FollowClock, AChangeOfTempoShowsWithinTwoBeatsOfItsEnd) {
    struct Case {
        const char* what;
        double from;
        double to;
        int rampBeats;
        double wander;
        // How near the new tempo the box is two beats after the change ended.
        double near;
    };
    const Case cases[] = {
        {"a step down", 120, 90, 0, 0, 0.05},
        {"a step up", 90, 120, 0, 0, 0.05},
        {"a small step", 90.21, 90.38, 0, 0, 0.05},
        {"a ramp over two bars", 120, 90, 8, 0, 0.05},
        // The average then still holds some of the ramp's last beats, less than their jitter.
        {"a slow ramp over eight bars", 90, 140, 32, 0, 0.1001},
        {"a step down, wandering", 120, 90, 0, 0.10, 2},
        {"a step up, wandering", 97, 130, 0, 0.10, 2.6},
        {"a ramp over two bars, wandering", 120, 90, 8, 0.10, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        follower.SetEnabled(false);
        follower.SetEnabled(true);
        trace.clear();
        Run({kStart, Wander(30.0, c.from, c.wander)});
        const std::size_t changed = trace.size();
        if (c.rampBeats > 0) {
            Run({Wander(24 * c.rampBeats, c.from, c.to, c.wander)});
        }
        Run({Wander(48, c.to, c.to, c.wander)});
        EXPECT_NEAR(trace.back().boxBpm, c.to, c.near);
        if (c.wander == 0) {
            for (std::size_t i = changed; i < trace.size(); ++i) {
                const double now = trace[i].clockBpm;
                const double before = trace[i - 48].clockBpm;
                EXPECT_GE(trace[i].boxBpm, std::min(now, before) - 0.1001) << "pulse " << i;
                EXPECT_LE(trace[i].boxBpm, std::max(now, before) + 0.1001) << "pulse " << i;
            }
        } else {
            Run({Wander(45.0, c.to, c.wander)});
            const std::size_t settled = trace.size();
            Run({Wander(30.0, c.to, c.wander)});
            EXPECT_TRUE(ShownWithin(trace, settled, c.to, 0.5));
        }
    }
}

// The clock stopped and started again, or moved by Song Position Pointer and Continue, at the
// tempo it had: the box reads on as it did, the pause being no interval of the clock. One that
// stopped arriving and comes back at another tempo shows that within two beats.
TEST_F(FollowClock, StopStartAndSongPositionKeepTheTempoShown) {
    struct Case {
        const char* what;
        std::vector<Op> between;
        double after;
    };
    const Case cases[] = {
        {"Stop, Start", {kStop, Silence(400), kStart}, 120},
        {"Stop, Continue", {kStop, Silence(900), kContinue}, 120},
        {"Stop, Song Position, Continue", {kStop, Spp(64), Silence(300), kContinue}, 120},
        {"Song Position and Continue while the pulses go on", {Spp(32), kContinue}, 120},
        {"Stop, a pause, Start at another tempo", {kStop, Silence(3000), kStart}, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        follower.SetEnabled(false);
        follower.SetEnabled(true);
        seed = 7;
        trace.clear();
        Run({kStart, Wander(45.0, 120, 0.10)});
        const std::size_t before = trace.size();
        ASSERT_TRUE(ShownWithin(trace, before - 1, 120, 0.5));
        Run(c.between);
        if (c.after == 120) {
            Run({Wander(30.0, 120, 0.10)});
            EXPECT_TRUE(ShownWithin(trace, before, 120, 0.5));
        } else {
            Run({Pulses(48, c.after)});
            EXPECT_DOUBLE_EQ(trace.back().boxBpm, c.after);
        }
        EXPECT_TRUE(follower.Playing());
    }
}

// Stall detection uses the clock's last tempo: two beats of it, measured from the last pulse.
TEST_F(FollowClock, AStalledClockIsNoticedTwoBeatsAfterItsLastPulse) {
    for (const double bpm : {60.0, 300.0}) {
        SCOPED_TRACE(bpm);
        follower.SetEnabled(false);
        follower.SetEnabled(true);
        Run({kStart, Pulses(48, bpm)});
        ASSERT_TRUE(follower.Playing());
        const DueTime last = TimeOf(static_cast<double>(pulseFrames_.back()));
        const auto twoBeats = DueTime(std::llround(2 * 60e9 / bpm));
        ASSERT_TRUE(follower.NextWake());
        EXPECT_NEAR(static_cast<double>((*follower.NextWake() - last).count()),
                    static_cast<double>(twoBeats.count()), 1e6);
        follower.Poll(last + twoBeats - DueTime(2'000'000));
        EXPECT_TRUE(follower.Playing());
        follower.Poll(last + twoBeats + DueTime(2'000'000));
        EXPECT_FALSE(follower.Playing());
        EXPECT_FALSE(follower.ClockRunning());
        EXPECT_EQ(engine.PlayState, kPlayStateStop);
        EXPECT_FALSE(follower.NextWake());
    }
}

TEST_F(FollowClock, TurnedOffItStopsPlayingAndIgnoresTheClock) {
    Run({kStart, Pulses(12, 120)});
    ASSERT_TRUE(follower.Playing());
    follower.SetEnabled(false);
    EXPECT_FALSE(follower.Playing());
    EXPECT_EQ(engine.PlayState, kPlayStateStop);
    EXPECT_FALSE(AnySounding());
    const std::size_t sent = sender.sent.size();
    Run({kStart, Pulses(24, 120)});
    EXPECT_EQ(sender.sent.size(), sent);
    EXPECT_FALSE(follower.Playing());
}

}  // namespace
}  // namespace mt
