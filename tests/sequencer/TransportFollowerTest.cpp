// The program following a shared transport, on a transport whose server the test runs cycle by
// cycle and a clock that the program's wake-ups move: which step plays, on which frame, and when
// playing starts and stops.
#include "sequencer/TransportFollower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "tests/support/FakeTime.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/RecordingSender.h"

namespace mt {
namespace {

using test::FakeTransport;

class RecordingBox : public BpmBox {
  public:
    std::vector<float> shown;
    void SetValue(float bpm) override { shown.push_back(bpm); }
};

struct Played {
    int step;
    double frame;  // the server's frame its due time stands for
    // Where its line of frames puts it: the line's step 0 frame plus its offset's frames, less
    // the output's latency; nothing when it came on no line.
    std::optional<double> lineFrame;
};

class Follow : public ::testing::Test {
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
    }

    // Runs the server up to its frame `until`, the program waking when it asks to; each wake-up
    // sees the reading of the cycle running then.
    void RunTo(std::uint64_t until) {
        while (transport.frame < until) {
            transport.Cycle();
            const DueTime cycleEnd = FakeTransport::TimeOf(static_cast<double>(transport.frame));
            for (int guard = 0; guard < 1000; ++guard) {
                if (!wake) {
                    wake = follower.NextWake(now);
                }
                if (!wake || *wake >= cycleEnd) {
                    break;
                }
                now = std::max(now, *wake);
                clock.now = now.count() / 1'000'000;
                follower.Poll(now);
                wake = follower.NextWake(now);
            }
            now = std::max(now, cycleEnd);
        }
    }
    void Roll(std::uint64_t from) {
        transport.position = from;
        transport.rolling = true;
    }
    int StepOf(std::uint8_t note) const {
        for (int step = 0; step < kStepCount; ++step) {
            if (pattern.NoteNumber(step) == note) {
                return step;
            }
        }
        return -1;
    }
    std::vector<Played> NotesOn() const {
        std::vector<Played> played;
        for (std::size_t i = 0; i < sender.sent.size(); ++i) {
            const test::SentMessage& m = sender.sent[i];
            if (m.status != kNoteOnStatus) {
                continue;
            }
            std::optional<double> line;
            if (i < sender.places.size() && sender.places[i].StartFrame) {
                const GridPosition& at = sender.places[i];
                line = static_cast<double>(*at.StartFrame) +
                       std::round(static_cast<double>(at.Offset.count()) * FakeTransport::kRate /
                                  1e9) -
                       static_cast<double>(FakeTransport::kLatencyFrames);
            }
            played.push_back({StepOf(m.data1), FakeTransport::FrameOf(m.due), line});
        }
        return played;
    }
    std::size_t NotesOff() const {
        return static_cast<std::size_t>(
            std::count_if(sender.sent.begin(), sender.sent.end(),
                          [](const test::SentMessage& m) { return m.status == kNoteOffStatus; }));
    }

    StepPattern pattern;
    test::RecordingSender sender;
    test::FakeTimer timer;
    test::FakeClock clock;
    PlaybackEngine engine{pattern, sender, timer, clock};
    FakeTransport transport;
    RecordingBox box;
    TransportFollower follower{transport, engine, pattern, box};
    DueTime now{0};
    // The program's next wake-up, as it asked for it.
    std::optional<DueTime> wake;
};

// Where the transport starts and at which tempo, and the steps that follow: the first played is
// the one at the position, each on the frame of its sixteenth, the measure wrapping at 16 or 12.
TEST_F(Follow, EachStepIsTheOneAtThePositionOnTheFrameOfItsSixteenth) {
    struct Case {
        const char* what;
        std::uint8_t measure;
        float ownBpm;
        double masterBpm;  // 0: no master
        std::uint64_t position;
        int firstStep;
        double firstFrameAfterStart;  // from the frame where rolling began
        double stepFrames;
        std::int64_t masterLagFrames = 0;  // see FakeTransport
    };
    const Case cases[] = {
        {"own 90 from 0, 4/4", 4, 90, 0, 0, 0, 0, 8000},
        {"own 90 from 0, 3/4", 3, 90, 0, 0, 0, 0, 8000},
        {"own 90 mid sixteenth 19, 4/4", 4, 90, 0, 19 * 8000 + 100, 4, 7900, 8000},
        {"own 90 mid sixteenth 19, 3/4", 3, 90, 0, 19 * 8000 + 100, 8, 7900, 8000},
        {"own 512 from 0", 4, 512, 0, 0, 0, 0, 48000.0 * 60 / 2048},
        {"master 120 over own 90", 4, 90, 120, 0, 0, 0, 6000},
        {"master 97: not whole milliseconds", 4, 90, 97, 0, 0, 0, 48000.0 * 60 / 388},
        {"master 120 at bar 3", 4, 90, 120, 2 * 4 * 24000, 0, 0, 6000},
        {"master 120 at bar 2 beat 2 in 3/4", 3, 90, 120, 5 * 24000, 4 * 5 % 12, 0, 6000},
        {"master 133 one tick into a beat", 4, 90, 133, 21653, 4, 0, 48000.0 * 60 / 532},
        // Its bar 1 beat 1 two beats after the transport's frame 0: the master's count holds.
        {"master 120 counting from a beat 2 beats on", 4, 90, 120, 4 * 24000, 8, 0, 6000, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        sender.sent.clear();
        sender.places.clear();
        engine.PlayState.clear();
        transport = FakeTransport{};
        box.shown.clear();
        wake.reset();
        now = DueTime{0};
        pattern.Measure = c.measure;
        transport.masterBpm = c.masterBpm;
        transport.masterLagFrames = c.masterLagFrames;
        follower.SetOwnTempo(c.ownBpm);
        ASSERT_TRUE(follower.SetEnabled(true));
        RunTo(100'000);
        EXPECT_TRUE(sender.sent.empty()) << "nothing plays before the transport rolls";
        const std::uint64_t start = transport.frame;
        Roll(c.position);
        RunTo(start + static_cast<std::uint64_t>(20 * c.stepFrames));
        const std::vector<Played> played = NotesOn();
        ASSERT_GE(played.size(), 19u);
        const int steps = c.measure == 4 ? 16 : 12;
        // The first sixteenth after a position between two: where the master's whole tick or our
        // own frame count puts it.
        const double first =
            c.firstFrameAfterStart != 0 ||
                    c.position % static_cast<std::uint64_t>(c.stepFrames) == 0
                ? c.firstFrameAfterStart
                : std::ceil(static_cast<double>(c.position) / c.stepFrames) * c.stepFrames -
                      static_cast<double>(c.position);
        for (std::size_t k = 0; k < played.size(); ++k) {
            const double sixteenth =
                static_cast<double>(start) + first + static_cast<double>(k) * c.stepFrames;
            EXPECT_EQ(played[k].step, (c.firstStep + static_cast<int>(k)) % steps) << "note " << k;
            EXPECT_NEAR(played[k].frame, sixteenth, 0.01) << "note " << k;
            // On the output's line of frames, one latency behind its sixteenth, to the frame.
            ASSERT_TRUE(played[k].lineFrame) << "note " << k;
            EXPECT_LE(std::abs(*played[k].lineFrame - sixteenth), 1.0) << "note " << k;
        }
        EXPECT_EQ(sender.places.front().Grid, sender.places.back().Grid)
            << "one line from the start on";
        EXPECT_EQ(engine.PlayState, kPlayStatePlay);
        if (c.masterBpm > 0) {
            ASSERT_FALSE(box.shown.empty()) << "the BPM box shows the master's tempo";
            EXPECT_FLOAT_EQ(box.shown.back(), static_cast<float>(c.masterBpm));
            EXPECT_TRUE(follower.MasterTempo());
        } else {
            EXPECT_TRUE(box.shown.empty());
        }
        ASSERT_TRUE(follower.SetEnabled(false));
    }
}

TEST_F(Follow, TheTransportStoppingStopsPlayingAndEndsEveryNote) {
    pattern.Steps[3].Duration = 21;  // 2000 ms: still sounding at the stop
    follower.SetOwnTempo(90);
    ASSERT_TRUE(follower.SetEnabled(true));
    RunTo(10'000);
    const std::uint64_t start = transport.frame;
    Roll(0);
    // Steps 0 to 4 played (4 once the cycle after its own has been read); 3 sounds on.
    RunTo(start + 4 * 8000 + 256 + 10);
    ASSERT_EQ(NotesOn().size(), 5u);
    transport.rolling = false;
    RunTo(transport.frame + 2 * 256);
    EXPECT_FALSE(follower.Playing());
    EXPECT_EQ(engine.PlayState, kPlayStateStop);
    for (const StepVoice& voice : engine.StepVoices) {
        EXPECT_FALSE(voice.Sounding);
    }
    EXPECT_EQ(NotesOff(), NotesOn().size()) << "every note ended";
    EXPECT_FALSE(timer.enabled) << "the engine's own timer stays off";
    const std::size_t sent = sender.sent.size();
    RunTo(transport.frame + 5 * 8000);
    EXPECT_EQ(sender.sent.size(), sent) << "nothing plays while stopped";

    // Rolling again from where it stopped goes on from that position's step.
    const std::uint64_t at = transport.position;
    const std::uint64_t again = transport.frame;
    Roll(at);
    RunTo(again + 8000);
    const std::vector<Played> played = NotesOn();
    ASSERT_EQ(played.size(), 6u);
    EXPECT_EQ(played.back().step, 5);
    EXPECT_NEAR(played.back().frame, static_cast<double>(again + 5 * 8000 - at), 0.01);
}

TEST_F(Follow, PlayAndStopStartAndStopTheTransportAndStopEndsPlayingAtOnce) {
    follower.SetOwnTempo(90);
    ASSERT_TRUE(follower.SetEnabled(true));
    RunTo(10'000);
    follower.Play();
    EXPECT_EQ(transport.starts, 1);
    EXPECT_TRUE(sender.sent.empty()) << "playing waits for the transport to roll";
    Roll(0);
    RunTo(transport.frame + 3 * 8000);
    ASSERT_TRUE(follower.Playing());

    follower.Stop();
    EXPECT_EQ(transport.stops, 1);
    EXPECT_FALSE(follower.Playing());
    EXPECT_EQ(engine.PlayState, kPlayStateStop);
    EXPECT_EQ(NotesOff(), NotesOn().size());
    // The transport takes a cycle or two to stop: its rolling meanwhile starts nothing again.
    const std::size_t sent = sender.sent.size();
    RunTo(transport.frame + 3 * 256);
    EXPECT_EQ(sender.sent.size(), sent);
    transport.rolling = false;
    RunTo(transport.frame + 256);
    // Started again by another program: played again.
    Roll(transport.position);
    RunTo(transport.frame + 2 * 8000);
    EXPECT_TRUE(follower.Playing());
    EXPECT_GT(NotesOn().size(), 3u);
}

TEST_F(Follow, ARelocationWhileRollingGoesOnFromTheNewPositionsStep) {
    struct Case {
        const char* what;
        double masterBpm;
        std::uint64_t to;
        int step;          // the first step played after the jump
        double afterJump;  // its frame, from the cycle where the new position was read
        // The master's bar and tick after the jump, where they are nonsense.
        std::optional<std::int32_t> barAfterJump = std::nullopt;
        std::optional<std::int32_t> tickAfterJump = std::nullopt;
        // The master gives no bar, beat and tick in the cycles right after the jump.
        bool quietAfterJump = false;
        // The master's bar, beat and tick are the drum machine's (see FakeTransport).
        bool drumMachine = false;
        // The transport stands starting at the new position for this many cycles.
        int startingCycles = 0;
    };
    const Case cases[] = {
        {"own tempo, forwards onto a step", 0, 40 * 8000, 40 % 16, 0},
        {"own tempo, backwards between steps", 0, 2 * 8000 + 500, 3, 7500},
        {"master 90, into bar 5", 90, 4 * 4 * 32000 + 8000, 1, 0},
        // jack_transport's bar, beat and tick are nonsense after a relocation: the frame holds.
        {"master 90 with a nonsense bar and tick after the jump", 90, 4 * 4 * 32000 + 8000, 1, 0,
         452574130, 437918234},
        // Our own tempo differs: the master's holds while its bar, beat and tick are missing.
        {"master 90, silent for two cycles after the jump", 90, 4 * 4 * 32000 + 8000, 1, 0,
         std::nullopt, std::nullopt, true},
        // At bar 5 beat 3 the drum machine says 5|1|96, which would be beat 2 (step 2): its bar,
        // beat and tick have not moved on with the frames before, and the frame holds.
        {"master 90 like the drum machine, into bar 5 beat 3", 90, 4 * 4 * 32000 + 2 * 32000, 8, 0,
         std::nullopt, std::nullopt, false, true},
        // The first step on the frame the transport rolls on from.
        {"master 90, starting for two cycles at bar 5 beat 3", 90, 4 * 4 * 32000 + 2 * 32000, 8,
         2 * 256, std::nullopt, std::nullopt, false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        sender.sent.clear();
        sender.places.clear();
        engine.PlayState.clear();
        transport = FakeTransport{};
        wake.reset();
        now = DueTime{0};
        transport.masterBpm = c.masterBpm;
        transport.masterDrumMachine = c.drumMachine;
        follower.SetOwnTempo(90);
        ASSERT_TRUE(follower.SetEnabled(true));
        RunTo(1000);
        const std::uint64_t start = transport.frame;
        Roll(0);
        RunTo(start + 10 * 8000 + 3000);  // steps 0 to 10
        ASSERT_EQ(NotesOn().size(), 11u);
        const std::uint64_t jump = transport.frame;
        const std::size_t offsBefore = NotesOff();
        if (c.startingCycles > 0) {
            transport.starting = true;
            transport.position = c.to;
            RunTo(jump + static_cast<std::uint64_t>(c.startingCycles) * 256);
            transport.starting = false;
            EXPECT_TRUE(follower.Playing()) << "starting is no stop";
            EXPECT_EQ(NotesOn().size(), 11u) << "no step while starting";
        }
        transport.position = c.to;
        transport.masterBar = c.barAfterJump;
        transport.masterTick = c.tickAfterJump;
        if (c.quietAfterJump) {
            follower.SetOwnTempo(120);
            transport.masterQuiet = true;
            RunTo(jump + 2 * 256);
            transport.masterQuiet = false;
        }
        RunTo(jump + 4 * 8000);
        const std::vector<Played> played = NotesOn();
        ASSERT_GE(played.size(), 15u);
        EXPECT_LE(NotesOff(), offsBefore + (played.size() - 11))
            << "no note ended but by its own length";
        int lit = 0;
        for (const StepSettings& settings : pattern.Steps) {
            lit += settings.LedLit ? 1 : 0;
        }
        EXPECT_EQ(lit, 1) << "only the step playing is lit after the jump";
        EXPECT_EQ(played[11].step, c.step);
        EXPECT_NEAR(played[11].frame, static_cast<double>(jump) + c.afterJump, 0.01);
        for (std::size_t k = 12; k < played.size(); ++k) {
            EXPECT_EQ(played[k].step, (c.step + static_cast<int>(k) - 11) % 16);
            EXPECT_NEAR(played[k].frame - played[k - 1].frame, 8000, 0.01);
        }
        ASSERT_TRUE(follower.SetEnabled(false));
    }
}

// A master's new tempo puts the position where its bar, beat and tick say (jack_transport counts
// them from frame 0 at the new tempo), from the cycle that tells it; our own new tempo takes
// effect at the next step, which keeps its frame.
TEST_F(Follow, ATempoChangeWhileRollingChangesTheStepLength) {
    struct Case {
        const char* what;
        bool master;
        std::int64_t lagFrames;  // of the master's bar, beat and tick behind its position
    };
    // jack_transport's ticks lag its frames by a fraction of a tick more every cycle after it
    // counted them anew from the frame (a tempo change, a relocation), and the program reads the
    // transport a few cycles on: 18 to 24 frames at 120 BPM, measured. The frame is exact there.
    const Case cases[] = {
        {"master", true, 0},
        {"master whose ticks lag three cycles", true, 3 * 256},
        {"own", false, 0},
    };
    for (const Case& c : cases) {
        const bool master = c.master;
        SCOPED_TRACE(c.what);
        SetUp();
        sender.sent.clear();
        sender.places.clear();
        engine.PlayState.clear();
        transport = FakeTransport{};
        wake.reset();
        now = DueTime{0};
        box.shown.clear();
        transport.masterBpm = master ? 90 : 0;
        follower.SetOwnTempo(90);
        ASSERT_TRUE(follower.SetEnabled(true));
        RunTo(1000);
        const std::uint64_t start = transport.frame;
        Roll(0);
        RunTo(start + 5 * 8000 + 4000);  // steps 0 to 5, halfway to 6
        ASSERT_EQ(NotesOn().size(), 6u);
        const std::uint64_t change = transport.frame;
        const std::uint64_t position = transport.position;
        if (master) {
            transport.masterBpm = 120;
            transport.masterLagFrames = c.lagFrames;
        } else {
            follower.SetOwnTempo(120);
        }
        RunTo(change + 6 * 6000);
        const std::vector<Played> played = NotesOn();
        ASSERT_GE(played.size(), 11u);
        if (master) {
            // Where the sixteenths of the new tempo fall from here.
            const double here = static_cast<double>(position) / 6000;
            const double next = std::ceil(here);
            EXPECT_EQ(played[6].step, static_cast<int>(next) % 16);
            EXPECT_NEAR(played[6].frame, static_cast<double>(change) + (next - here) * 6000, 0.01);
        } else {
            EXPECT_EQ(played[6].step, 6);
            EXPECT_NEAR(played[6].frame, static_cast<double>(start) + 6 * 8000, 0.01);
        }
        for (std::size_t k = 7; k < played.size(); ++k) {
            EXPECT_NEAR(played[k].frame - played[k - 1].frame, 6000, 0.01);
        }
        if (master) {
            ASSERT_FALSE(box.shown.empty());
            EXPECT_FLOAT_EQ(box.shown.back(), 120.0f);
        }
        ASSERT_TRUE(follower.SetEnabled(false));
    }
}

// A master that stops giving its bar, beat and tick while the transport rolls (jack_transport
// does, for seconds, after a relocation it was slow to take): playing goes on at the tempo it gave,
// which the box still shows, not at the tempo the program had before it followed.
TEST_F(Follow, AMasterFallingSilentLeavesItsTempoPlaying) {
    transport.masterBpm = 120;
    follower.SetOwnTempo(90);
    ASSERT_TRUE(follower.SetEnabled(true));
    RunTo(1000);
    Roll(0);
    RunTo(transport.frame + 4 * 6000 + 3000);  // steps 0 to 4 at 120 BPM
    ASSERT_EQ(NotesOn().size(), 5u);
    transport.masterQuiet = true;
    RunTo(transport.frame + 20 * 256 + 8 * 6000);  // well past the cycles a master may lag
    const std::vector<Played> played = NotesOn();
    ASSERT_GE(played.size(), 12u);
    for (std::size_t k = 1; k < played.size(); ++k) {
        EXPECT_NEAR(played[k].frame - played[k - 1].frame, 6000, 0.01) << "note " << k;
        EXPECT_EQ(played[k].step, (played[k - 1].step + 1) % 16) << "note " << k;
    }
    ASSERT_FALSE(box.shown.empty());
    EXPECT_FLOAT_EQ(box.shown.back(), 120.0f);
}

// The server goes away while the program follows it: nothing tells the steps any more, so
// playing stops and every note ends, and the follower tells of it once. A server that answers
// again is followed again.
TEST_F(Follow, TheServerGoingAwayStopsPlayingEndsEveryNoteAndTellsOnce) {
    follower.SetOwnTempo(90);
    ASSERT_TRUE(follower.SetEnabled(true));
    RunTo(1000);
    Roll(0);
    RunTo(transport.frame + 3 * 8000 + 100);
    ASSERT_TRUE(follower.Playing());
    ASSERT_EQ(NotesOn().size(), 4u);
    EXPECT_FALSE(follower.TakeLost());

    transport.reachable = false;
    follower.Poll(now + std::chrono::milliseconds(10));
    EXPECT_FALSE(follower.Playing());
    EXPECT_EQ(engine.PlayState, kPlayStateStop);
    EXPECT_EQ(NotesOff(), NotesOn().size()) << "every note ended";
    for (const StepVoice& voice : engine.StepVoices) {
        EXPECT_FALSE(voice.Sounding);
    }
    EXPECT_TRUE(follower.TakeLost());
    follower.Poll(now + std::chrono::milliseconds(20));
    EXPECT_FALSE(follower.TakeLost()) << "told once";
    EXPECT_TRUE(follower.Enabled()) << "still following";

    // Back, and still rolling: played again from the position.
    transport.reachable = true;
    RunTo(transport.frame + 2 * 8000);
    EXPECT_TRUE(follower.Playing());
    EXPECT_FALSE(follower.TakeLost());
}

TEST_F(Follow, NoTransportToReachLeavesItOffAndSwitchingOffStopsPlaying) {
    transport.reachable = false;
    EXPECT_FALSE(follower.SetEnabled(true));
    EXPECT_FALSE(follower.Enabled());
    EXPECT_FALSE(follower.NextWake(now));

    transport.reachable = true;
    ASSERT_TRUE(follower.SetEnabled(true));
    EXPECT_TRUE(transport.watching);
    follower.SetOwnTempo(90);
    RunTo(1000);
    Roll(0);
    RunTo(transport.frame + 2 * 8000);
    ASSERT_TRUE(follower.Playing());
    ASSERT_TRUE(follower.SetEnabled(false));
    EXPECT_FALSE(transport.watching);
    EXPECT_EQ(engine.PlayState, kPlayStateStop);
    EXPECT_EQ(NotesOff(), NotesOn().size());
    const std::size_t sent = sender.sent.size();
    RunTo(transport.frame + 4 * 8000);
    EXPECT_EQ(sender.sent.size(), sent) << "off, the transport no longer plays the program";
}

}  // namespace
}  // namespace mt
