#include "sequencer/MidiClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sequencer/PlaybackEngine.h"
#include "tests/support/FakeTime.h"
#include "tests/support/RecordingSender.h"

namespace mt {
namespace {

using test::SentMessage;
using namespace std::chrono_literals;

constexpr std::int64_t kMs = 1'000'000;

class FakeDueClock : public DueClock {
  public:
    DueTime now{0};
    DueTime Now() override { return now; }
};

// What a receiver would be told: device, status, due. Data bytes of clock messages are never
// sent on the wire; only notes carry them, and the tests of notes look at them.
struct Heard {
    std::int32_t device;
    std::uint8_t status;
    std::int64_t dueNs;
    bool operator==(const Heard&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Heard& heard) {
    return out << "{dev " << heard.device << ", " << std::hex << int{heard.status} << std::dec
               << " @" << heard.dueNs << "}";
}

// The pulses origin + k x interval / 6 for k in [from, to), computed here on their own.
std::vector<Heard> Pulses(std::int32_t device, std::int64_t originNs, std::int64_t intervalMs,
                          std::int64_t from, std::int64_t to) {
    std::vector<Heard> pulses;
    for (std::int64_t k = from; k < to; ++k) {
        pulses.push_back({device, 0xF8, originNs + k * intervalMs * kMs / 6});
    }
    return pulses;
}

std::vector<Heard> Join(std::initializer_list<std::vector<Heard>> parts) {
    std::vector<Heard> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The window's part, on a fake clock: wakes at every pulse the clock asks for up to a time, and
// ticks the engine's steps.
class ClockDriver {
  public:
    test::RecordingSender sender;
    FakeDueClock now;
    MidiClock clock{sender, now};
    SequenceGrid grid;

    // The engine's step at this time and interval, on its grid.
    void Step(std::int64_t dueNs, std::uint32_t intervalMs) {
        clock.Step(grid.Step(DueTime(dueNs), intervalMs));
    }
    // Every wake-up the clock asks for up to `until` (exclusive), each exactly at its pulse.
    void WakeUntil(std::int64_t untilNs) {
        while (const auto next = clock.NextPulse()) {
            if (next->count() >= untilNs) {
                break;
            }
            now.now = *next;
            clock.SendDue(now.now);
        }
        now.now = DueTime(untilNs);
    }
    // Steps at start + n x interval, n in [0, count), with the wake-ups between them.
    void Steps(std::int64_t startNs, std::int64_t intervalMs, int count) {
        for (int n = 0; n < count; ++n) {
            const std::int64_t due = startNs + n * intervalMs * kMs;
            WakeUntil(due);
            Step(due, static_cast<std::uint32_t>(intervalMs));
        }
    }
    std::vector<Heard> HeardSoFar() const {
        std::vector<Heard> heard;
        for (const SentMessage& m : sender.sent) {
            heard.push_back({m.device, m.status, m.due.count()});
        }
        return heard;
    }
};

struct ClockCase {
    std::string name;
    std::function<void(ClockDriver&)> play;
    std::vector<Heard> expected;
};

TEST(MidiClock, PulsesStartAndStopInTheirOrderAndAtTheirExactTimes) {
    constexpr std::int64_t t0 = 5'000 * kMs;  // the first step's deadline
    const std::vector<ClockCase> cases = {
        {"90 BPM plays 167 ms steps: Start at Play, six pulses a step, Stop after the last",
         [](ClockDriver& d) {
             d.now.now = DueTime(t0 - 100 * kMs);
             d.clock.Play();
             d.Steps(t0, 167, 3);
             d.WakeUntil(t0 + 2 * 167 * kMs + 50 * kMs);  // two pulses of the third step due
             d.clock.Stop();
         },
         Join({{{0, 0xFA, 0}}, Pulses(0, t0, 167, 0, 14), {{0, 0xFC, 0}}})},
        {"512 BPM plays 29 ms: 4.8333 ms pulses from the origin, never summed",
         [](ClockDriver& d) {
             d.clock.Play();
             d.Steps(t0, 29, 40);
             d.WakeUntil(t0 + 40 * 29 * kMs);
             d.clock.Stop();
         },
         Join({{{0, 0xFA, 0}}, Pulses(0, t0, 29, 0, 240), {{0, 0xFC, 0}}})},
        {"a tempo change takes effect at the next step: its pulses keep their spacing",
         [](ClockDriver& d) {
             d.clock.Play();
             d.Steps(t0, 167, 2);  // 90 BPM
             d.WakeUntil(t0 + 2 * 167 * kMs);
             // 240 BPM from the third step on: a new origin there.
             d.Steps(t0 + 2 * 167 * kMs, 63, 2);
             d.WakeUntil(t0 + 2 * 167 * kMs + 2 * 63 * kMs);
             d.clock.Stop();
         },
         Join({{{0, 0xFA, 0}},
               Pulses(0, t0, 167, 0, 12),
               Pulses(0, t0 + 2 * 167 * kMs, 63, 0, 12),
               {{0, 0xFC, 0}}})},
        {"a step that comes early (a timer that began a fresh period) gets the owed pulses first",
         [](ClockDriver& d) {
             d.clock.Play();
             d.Steps(t0, 100, 1);
             d.WakeUntil(t0 + 30 * kMs);  // pulses 0, 1: 16.67 ms apart
             d.Steps(t0 + 40 * kMs, 100, 1);
             d.clock.Stop();
         },
         Join({{{0, 0xFA, 0}},
               Pulses(0, t0, 100, 0, 2),
               Pulses(0, t0, 100, 2, 3),  // 33.33 ms: due before the early step
               std::vector<Heard>(3, Heard{0, 0xF8, t0 + 40 * kMs}),
               {{0, 0xF8, t0 + 40 * kMs}},
               {{0, 0xFC, 0}}})},
        {"a tick that dropped a deadline it missed: the skipped step's pulses still go first",
         [](ClockDriver& d) {
             d.clock.Play();
             d.Steps(t0, 29, 2);
             d.WakeUntil(t0 + 39 * kMs);  // pulses 6 and 7 of the second step
             // The window stalled: the wake-ups of the rest of that step and of the third step
             // never came, and the tick woke past the fourth step's deadline.
             d.now.now = DueTime(t0 + 90 * kMs);
             d.Step(t0 + 87 * kMs, 29);
             d.WakeUntil(t0 + 116 * kMs);
             d.clock.Stop();
         },
         Join({{{0, 0xFA, 0}}, Pulses(0, t0, 29, 0, 24), {{0, 0xFC, 0}}})},
        {"the pulse wake-up comes late before the tick that dropped deadlines: none is lost",
         [](ClockDriver& d) {
             d.clock.Play();
             d.Steps(t0, 100, 1);
             d.WakeUntil(t0 + 20 * kMs);
             d.now.now = DueTime(t0 + 350 * kMs);
             d.clock.SendDue(d.now.now);   // the rest of step 0, at once
             d.Step(t0 + 300 * kMs, 100);  // steps 1 and 2 dropped
             d.clock.Stop();               // with the three pulses due by then
         },
         Join({{{0, 0xFA, 0}}, Pulses(0, t0, 100, 0, 22), {{0, 0xFC, 0}}})},
        {"another device chosen: Stop to the old one at the next pulse, Start at the next step",
         [](ClockDriver& d) {
             d.clock.Play();
             d.Steps(t0, 100, 1);
             d.WakeUntil(t0 + 20 * kMs);
             d.sender.chosen = 1;
             d.WakeUntil(t0 + 100 * kMs);
             d.Steps(t0 + 100 * kMs, 100, 1);
             d.WakeUntil(t0 + 150 * kMs);
             d.clock.Stop();
         },
         Join({{{0, 0xFA, 0}},
               Pulses(0, t0, 100, 0, 2),
               {{0, 0xFC, t0 + 100 * kMs * 2 / 6}},
               {{1, 0xFA, t0 + 100 * kMs}},
               Pulses(1, t0, 100, 6, 10),
               {{1, 0xFC, 0}}})},
        {"Play again while playing: Start again just before the next step's pulse",
         [](ClockDriver& d) {
             d.clock.Play();
             d.Steps(t0, 60, 1);
             d.WakeUntil(t0 + 30 * kMs);
             d.clock.Play();
             d.WakeUntil(t0 + 60 * kMs);
             d.Steps(t0 + 60 * kMs, 60, 1);
             d.clock.Stop();
         },
         Join({{{0, 0xFA, 0}},
               Pulses(0, t0, 60, 0, 6),
               {{0, 0xFA, t0 + 60 * kMs}},
               Pulses(0, t0, 60, 6, 7),
               {{0, 0xFC, 0}}})},
        {"no device: nothing until one is chosen, then Start at its step",
         [](ClockDriver& d) {
             d.sender.chosen = -1;
             d.clock.Play();
             d.Steps(t0, 60, 2);
             d.sender.chosen = 2;
             d.Steps(t0 + 120 * kMs, 60, 1);
             d.clock.Stop();
         },
         Join({{{2, 0xFA, t0 + 120 * kMs}}, Pulses(2, t0 + 120 * kMs, 60, 0, 1), {{2, 0xFC, 0}}})},
        {"switched on while playing: Start at the next step; off: Stop at once",
         [](ClockDriver& d) {
             d.clock.SetEnabled(false);
             d.clock.Play();
             d.Steps(t0, 60, 2);
             d.clock.SetEnabled(true);
             d.Steps(t0 + 120 * kMs, 60, 1);
             d.WakeUntil(t0 + 140 * kMs);
             d.clock.SetEnabled(false);
             d.Steps(t0 + 180 * kMs, 60, 1);
             d.clock.Stop();
         },
         Join({{{0, 0xFA, t0 + 120 * kMs}},
               Pulses(0, t0 + 120 * kMs, 60, 0, 2),
               {{0, 0xFC, t0 + 140 * kMs}}})},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClockDriver driver;
        driver.clock.SetEnabled(true);
        c.play(driver);
        EXPECT_EQ(driver.HeardSoFar(), c.expected);
        EXPECT_FALSE(driver.clock.NextPulse()) << "nothing owed after Stop";
    }
}

TEST(MidiClock, PulsesNeverBunchNorGapOverAMinuteAt512Bpm) {
    ClockDriver d;
    d.clock.SetEnabled(true);
    d.clock.Play();
    const int steps = 60'000 / 29;
    d.Steps(1'000 * kMs, 29, steps);
    d.clock.Stop();
    std::vector<std::int64_t> times;
    for (const Heard& h : d.HeardSoFar()) {
        if (h.status == 0xF8) {
            times.push_back(h.dueNs);
        }
    }
    ASSERT_EQ(times.size(), static_cast<std::size_t>(steps - 1) * 6 + 1);
    for (std::size_t k = 1; k < times.size(); ++k) {
        const std::int64_t gap = times[k] - times[k - 1];
        ASSERT_TRUE(gap == 4'833'333 || gap == 4'833'334) << "pulse " << k << ": " << gap << " ns";
    }
    EXPECT_EQ(times.back() - times.front(), std::int64_t{steps - 1} * 29 * kMs);
}

TEST(MidiClock, OffItPassesEveryMessageThroughAsItCame) {
    ClockDriver d;
    d.clock.Play();
    d.Step(7 * kMs, 100);
    d.clock.Send(101, 0x90, 60, 100, DueTime(7 * kMs));
    d.clock.Send(101, 0x80, 60, 127, kDueNow);
    d.clock.Stop();
    EXPECT_EQ(d.sender.sent, (std::vector<SentMessage>{{0, 0x90, 60, 100, DueTime(7 * kMs)},
                                                       {0, 0x80, 60, 127, kDueNow}}));
    EXPECT_EQ(d.clock.ChosenDevice(), 101u);
}

TEST(MidiClock, AMessageSentNowLetsTheDuePulsesGoFirstAndNoneThatIsNotDue) {
    ClockDriver d;
    d.clock.SetEnabled(true);
    d.clock.Play();
    d.Step(1'000 * kMs, 120);                   // pulses every 20 ms
    d.now.now = DueTime(1'045 * kMs);           // the wake-ups of 1020 and 1040 have not come yet
    d.clock.Send(101, 0x80, 60, 127, kDueNow);  // a Note Off from a click
    EXPECT_EQ(d.HeardSoFar(), (std::vector<Heard>{{0, 0xFA, 0},
                                                  {0, 0xF8, 1'000 * kMs},
                                                  {0, 0xF8, 1'020 * kMs},
                                                  {0, 0xF8, 1'040 * kMs},
                                                  {0, 0x80, 0}}));
    EXPECT_EQ(d.clock.NextPulse(), DueTime(1'060 * kMs)) << "the next pulse waits for its time";
}

// The engine tells the clock of Play, every step before its notes, a device about to close and
// Stop after the last Note Off; 3/4 plays twelve steps of six pulses.
class EngineWithClock : public ::testing::Test {
  protected:
    StepPattern pattern;
    test::RecordingSender sender;
    FakeDueClock now;
    MidiClock midiClock{sender, now};
    test::FakeTimer timer;
    test::FakeClock msClock;
    PlaybackEngine engine{pattern, midiClock, timer, msClock};

    void SetUp() override {
        engine.SetClock(&midiClock);
        midiClock.SetEnabled(true);
        timer.interval = 60;
    }
    void Tick(std::int64_t dueMs) {
        while (const auto next = midiClock.NextPulse()) {
            if (next->count() >= dueMs * kMs) {
                break;
            }
            now.now = *next;
            midiClock.SendDue(now.now);
        }
        now.now = DueTime(dueMs * kMs);
        msClock.now = dueMs;
        engine.Timer1Timer(DueTime(dueMs * kMs));
    }
};

TEST_F(EngineWithClock, StepPulsesGoBeforeTheNotesAndStopAfterTheLastNoteOff) {
    pattern.Measure = 3;
    pattern.Steps[0] = {true, 0, 4, 0, 7, 22};  // C4, a long note
    engine.ButtonPlayClick();
    for (int n = 0; n < 13; ++n) {
        Tick(1'000 + n * 60);
    }
    const std::vector<SentMessage>& sent = sender.sent;
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0].status, 0xFA);
    EXPECT_EQ(sent[1], (SentMessage{0, 0xF8, 0, 0, DueTime(1'000 * kMs)}));
    EXPECT_EQ(sent[2].status, 0x90) << "the first F8 is on the first note's time";
    EXPECT_EQ(sent[2].due, DueTime(1'000 * kMs));
    // 3/4: after twelve steps of six pulses step 0 plays again, on its pulse.
    const auto pulses = std::count_if(sent.begin(), sent.end(),
                                      [](const SentMessage& m) { return m.status == 0xF8; });
    EXPECT_EQ(pulses, 12 * 6 + 1);
    const auto again = std::find_if(sent.begin() + 3, sent.end(),
                                    [](const SentMessage& m) { return m.status == 0x90; });
    ASSERT_NE(again, sent.end());
    EXPECT_EQ(again->due, DueTime((1'000 + 12 * 60) * kMs));
    EXPECT_EQ((again - 2)->status, 0xF8);  // the step's pulse, then the old note's Note Off
    EXPECT_EQ((again - 1)->status, 0x80);

    sender.sent.clear();
    now.now = DueTime((1'000 + 12 * 60 + 5) * kMs);
    engine.ButtonStopClick();
    EXPECT_EQ(sender.sent,
              (std::vector<SentMessage>{{0, 0x80, 60, 127, kDueNow}, {0, 0xFC, 0, 0, kDueNow}}));
}

// A back end with an audio clock places the sequence by its grid: the pulses and the notes of
// the engine lie on one grid, pulse k at k sixths of the interval from its step 0, the step's
// pulse and its notes at the step's own place; what Play and Stop send lies on none.
TEST_F(EngineWithClock, PulsesAndNotesLieOnTheEnginesOneGridEachAtItsPlace) {
    pattern.Steps[0] = {true, 0, 4, 0, 7, 22};
    pattern.Steps[1] = {true, 2, 4, 0, 7, 1};
    now.now = DueTime(900 * kMs);
    engine.ButtonPlayClick();
    for (int n = 0; n < 3; ++n) {
        Tick(1'000 + n * 60);
    }
    timer.interval = 30;  // a tempo change: a new grid from the next step
    Tick(1'180);
    Tick(1'210);
    engine.ButtonStopClick();
    ASSERT_EQ(sender.places.size(), sender.sent.size());

    std::uint64_t firstGrid = 0;
    std::uint64_t secondGrid = 0;
    int pulse = 0;
    for (std::size_t i = 0; i < sender.sent.size(); ++i) {
        const SentMessage& m = sender.sent[i];
        const GridPosition& at = sender.places[i];
        if (m.due == kDueNow) {
            EXPECT_FALSE(at.OnGrid()) << "message " << i << ": Play's Start, Stop's messages";
            continue;
        }
        ASSERT_TRUE(at.OnGrid()) << "message " << i;
        EXPECT_EQ(at.Start + at.Offset, m.due) << "message " << i;
        if (firstGrid == 0) {
            firstGrid = at.Grid;
        }
        if (m.due < DueTime(1'180 * kMs)) {
            EXPECT_EQ(at.Grid, firstGrid) << "message " << i;
            EXPECT_EQ(at.Start, DueTime(1'000 * kMs));
        } else {
            if (secondGrid == 0) {
                secondGrid = at.Grid;
            }
            EXPECT_EQ(at.Grid, secondGrid) << "message " << i;
            EXPECT_EQ(at.Start, DueTime(1'180 * kMs));
        }
        if (m.status == 0xF8 && at.Grid == firstGrid) {
            EXPECT_EQ(at.Offset, DueTime(pulse * 10 * kMs)) << "pulse " << pulse;
            ++pulse;
        }
        if (m.status == 0x90 || m.status == 0x80) {
            EXPECT_EQ(at.Offset % (at.Grid == firstGrid ? 60 * kMs : 30 * kMs), DueTime(0))
                << "a note on its step's place, message " << i;
        }
    }
    EXPECT_EQ(pulse, 18) << "three steps of six pulses on the first grid";
    EXPECT_NE(secondGrid, 0u);
    EXPECT_NE(secondGrid, firstGrid);
}

TEST_F(EngineWithClock, ADeviceAboutToCloseGetsStopAfterItsNotesAndTheNextStepStartsTheNewOne) {
    pattern.Steps[0] = {true, 0, 4, 0, 7, 22};
    engine.ButtonPlayClick();
    Tick(1'000);
    sender.sent.clear();
    engine.EndNotesOn(101);  // the box is about to close device 0
    sender.chosen = 1;
    Tick(1'060);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{{0, 0x80, 60, 127, kDueNow},
                                                     {0, 0xFC, 0, 0, kDueNow},
                                                     {1, 0xFA, 0, 0, DueTime(1'060 * kMs)},
                                                     {1, 0xF8, 0, 0, DueTime(1'060 * kMs)}}));
}

TEST_F(EngineWithClock, StopStillStopsTheClockWhenANoteOffIsRefused) {
    pattern.Steps[0] = {true, 0, 4, 0, 7, 22};
    engine.ButtonPlayClick();
    Tick(1'000);
    sender.sent.clear();
    sender.failAfter = 0;  // the Note Off fails
    EXPECT_THROW(engine.ButtonStopClick(), std::runtime_error);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{{0, 0xFC, 0, 0, kDueNow}}));
}

}  // namespace
}  // namespace mt
