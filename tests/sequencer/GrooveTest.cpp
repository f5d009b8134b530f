// Swing, ratchets, probability, the channel and transposition as the engine plays them: every
// message with its due time and its place on the grid, the wake-ups between ticks as the
// conductor gives them (at each NextNoteEnd).
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "sequencer/PlaybackEngine.h"
#include "tests/support/FakeTime.h"
#include "tests/support/RecordingSender.h"

namespace mt {
namespace {

using namespace std::chrono_literals;
using test::SentMessage;

class ManualDueClock : public DueClock {
  public:
    DueTime now{0};
    DueTime Now() override { return now; }
};

SentMessage On(int note, DueTime due, int channel = 0, int velocity = 64) {
    return {0, static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(note),
            static_cast<std::uint8_t>(velocity), due};
}
SentMessage Off(int note, DueTime due, int channel = 0) {
    return {0, static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(note), 127,
            due};
}

// 120 BPM: a step every 125 ms, the grid's step 0 at 1 s.
class GrooveTest : public ::testing::Test {
  protected:
    StepPattern pattern;
    test::RecordingSender sender;
    test::FakeTimer timer;
    test::FakeClock clock;
    ManualDueClock due;
    PlaybackEngine engine{pattern, sender, timer, clock};
    // The LED lit at each wake-up and tick, by time.
    std::vector<std::pair<DueTime, int>> leds;

    void SetUp() override {
        timer.interval = 125;
        engine.SetNoteLengths(NoteLengths::AtTicks, due);
        engine.ButtonPlayClick();
    }
    void At(DueTime at) {
        due.now = at;
        clock.now = std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
    }
    void NoteLed() {
        for (int step = 0; step < kStepCount; ++step) {
            if (pattern.Steps[step].LedLit && (leds.empty() || leds.back().second != step)) {
                leds.emplace_back(due.now, step);
            }
        }
    }
    // The wake-ups the engine asks for before `until`, then the tick of step index n.
    void WakeUntil(DueTime until) {
        while (const auto next = engine.NextNoteEnd()) {
            if (*next >= until) {
                break;
            }
            At(*next);
            engine.EndDueNotes(*next);
            NoteLed();
        }
    }
    void TickStep(int n) {
        const DueTime at = 1s + n * 125ms;
        WakeUntil(at);
        At(at);
        engine.Timer1Timer(at);
        NoteLed();
    }
    void PlaySteps(int count) {
        for (int n = 0; n < count; ++n) {
            TickStep(n);
        }
    }
    std::vector<SentMessage> NoteOns() const {
        std::vector<SentMessage> ons;
        for (const SentMessage& m : sender.sent) {
            if ((m.status & 0xF0) == 0x90) {
                ons.push_back(m);
            }
        }
        return ons;
    }
};

TEST_F(GrooveTest, TheSecondSixteenthOfEachPairStartsAtTheSwingsShareOfThePair) {
    // 66 % at 120 BPM: 330 ms of the 250 ms pair... the pair is 250 ms, its second sixteenth
    // starts 165 ms in (7920 frames at 48 kHz) instead of 125 ms.
    for (int item = 0; item < static_cast<int>(kSwingItems.size()); ++item) {
        SCOPED_TRACE(kSwingItems[item]);
        pattern = StepPattern{};
        pattern.Swing = item;
        pattern.Steps[0].Plays = true;
        pattern.Steps[1].Plays = true;
        pattern.Steps[1].Octave = 5;    // C 5: 72
        pattern.Steps[1].Duration = 1;  // 50 ms: ends at the next tick
        sender.sent.clear();
        sender.places.clear();
        leds.clear();
        engine.ButtonPlayClick();
        PlaySteps(4);
        const DueTime second = 1s + DueTime(250ms) * kSwingPercents[item] / 100;
        const auto ons = NoteOns();
        ASSERT_EQ(ons.size(), 2u);
        EXPECT_EQ(ons[0], On(60, 1s));
        EXPECT_EQ(ons[1], On(72, second));
        // Its place on the grid says the same to the frame, and its Note Off keeps its length:
        // a step, from its start.
        std::size_t at = 0;
        while (sender.sent[at] != ons[1]) {
            ++at;
        }
        EXPECT_EQ(sender.places[at].Offset, second - 1s);
        std::size_t off = 0;
        while (sender.sent[off] != Off(72, sender.sent[off].due)) {
            ++off;
        }
        EXPECT_EQ(sender.sent[off].due, second + 125ms);
        EXPECT_EQ(sender.places[off].Offset, second + 125ms - 1s);
        // The LED lights when the note starts.
        ASSERT_GE(leds.size(), 2u);
        EXPECT_EQ(leds[1], std::make_pair(second, 1));
        engine.ButtonStopClick();
    }
}

TEST_F(GrooveTest, WithoutGrooveNothingWaitsForAWakeUp) {
    pattern.Steps[0].Plays = true;
    pattern.Steps[1].Plays = true;
    TickStep(0);
    TickStep(1);
    EXPECT_EQ(engine.NextNoteEnd(), std::nullopt);
    EXPECT_EQ(NoteOns(), (std::vector<SentMessage>{On(60, 1s), On(60, 1125ms)}));
}

TEST_F(GrooveTest, RatchetsSoundEvenlyWithinTheStepEachEndingBeforeTheNextStarts) {
    const struct {
        int ratchet;
        int swing;
        int step;
        DueTime first;
        DueTime span;
    } cases[] = {
        {2, 0, 0, 1s, 125ms},
        {3, 0, 0, 1s, 125ms},
        {4, 0, 0, 1s, 125ms},
        {4, 0, 1, 1125ms, 125ms},
        // Swung, a step lasts its share of the pair: the first 165 ms, the second 85 ms.
        {2, 4, 0, 1s, 165ms},
        {2, 4, 1, 1165ms, 85ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ratchet << " " << c.swing << " " << c.step);
        pattern = StepPattern{};
        pattern.Swing = c.swing;
        pattern.Steps[c.step].Plays = true;
        pattern.Steps[c.step].Ratchet = c.ratchet;
        sender.sent.clear();
        sender.places.clear();
        engine.ButtonPlayClick();
        PlaySteps(4);
        std::vector<SentMessage> expected;
        for (int k = 0; k < c.ratchet; ++k) {
            const DueTime at = c.first + c.span * k / c.ratchet;
            if (k > 0) {
                expected.push_back(Off(60, at));
            }
            expected.push_back(On(60, at));
        }
        // The last one ends as a step's note does, at the tick after it (plus its delay).
        const std::vector<SentMessage> sent(sender.sent.begin(),
                                            sender.sent.begin() + 2 * c.ratchet - 1);
        EXPECT_EQ(sent, expected);
        engine.ButtonStopClick();
    }
}

TEST_F(GrooveTest, StopDropsWhatWasStillToStartWithinTheStep) {
    pattern.Steps[0].Plays = true;
    pattern.Steps[0].Ratchet = 4;
    TickStep(0);
    engine.ButtonStopClick();
    EXPECT_EQ(engine.NextNoteEnd(), std::nullopt);
    EXPECT_EQ(NoteOns(), (std::vector<SentMessage>{On(60, 1s)}));
    EXPECT_EQ(sender.sent.back(), Off(60, kDueNow));
}

TEST_F(GrooveTest, AStepWithAProbabilityPlaysByTheSeededDice) {
    const auto plays = [this](int item, std::uint64_t seed) {
        pattern = StepPattern{};
        pattern.Steps[0].Plays = true;
        pattern.Steps[0].Probability = item;
        pattern.Steps[0].Duration = 1;
        engine.Dice().Seed(seed);
        sender.sent.clear();
        engine.ButtonPlayClick();
        std::vector<bool> played;
        for (int round = 0; round < 400; ++round) {
            const std::size_t before = NoteOns().size();
            TickStep(round * 16);
            played.push_back(NoteOns().size() > before);
            engine.StepPosition = 0;
        }
        engine.ButtonStopClick();
        return played;
    };
    for (int item = 0; item < static_cast<int>(kProbabilityItems.size()); ++item) {
        SCOPED_TRACE(kProbabilityItems[item]);
        const auto played = plays(item, 7);
        const auto count = std::count(played.begin(), played.end(), true);
        const int percent = kProbabilityPercents[item];
        EXPECT_NEAR(static_cast<double>(count) / 4.0, percent, percent == 100 ? 0 : 8);
        // The same seed, the same throws.
        EXPECT_EQ(plays(item, 7), played);
    }
    EXPECT_NE(plays(2, 7), plays(2, 8));
}

TEST_F(GrooveTest, NotesGoOnTheChosenChannelAndEndOnTheirOwn) {
    pattern.Steps[0].Plays = true;
    pattern.Steps[0].Duration = 5;  // 250 ms: it ends at the third tick after
    engine.SetChannel(9);
    TickStep(0);
    engine.SetChannel(0);
    PlaySteps(4);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 1s, 9), Off(60, 1375ms, 9)}));
}

TEST_F(GrooveTest, TransposeMovesTheNextStepsNotesAndSoundingNotesEndOnTheirPitch) {
    pattern.Steps[0].Plays = true;
    pattern.Steps[0].Duration = 5;  // 250 ms
    pattern.Steps[1].Plays = true;
    pattern.Steps[1].NoteLetter = 4;
    pattern.Steps[1].Octave = 9;  // G 9: 127
    pattern.Steps[1].Duration = 1;
    TickStep(0);
    engine.SetTranspose(5);
    TickStep(1);  // 132 would be off the keyboard: not sent, no Note Off owed
    TickStep(2);
    engine.StepPosition = 0;
    TickStep(16);  // the C 4 sounding ends as 60, the new one starts as 65
    engine.SetTranspose(-60);
    TickStep(17);
    EXPECT_EQ(sender.sent,
              (std::vector<SentMessage>{On(60, 1s), Off(60, 3s), On(65, 3s), On(67, 3125ms)}));
}

TEST_F(GrooveTest, UnderALeaderTheSwingIsOnItsSixteenths) {
    // A transport's sixteenths 100 ms apart, its step 0 on frame 48000.
    pattern.Swing = 4;  // 66 %
    pattern.Steps[1].Plays = true;
    engine.PlayWithoutTimer();
    const std::uint64_t grid = NewGridId();
    for (int n = 0; n < 2; ++n) {
        GridStep step{grid, 2s, 2s + n * 100ms, 100'000'000, n, 48000};
        WakeUntil(step.Due);
        At(step.Due);
        engine.PlayStep(n, step);
    }
    WakeUntil(3s);
    ASSERT_EQ(NoteOns(), (std::vector<SentMessage>{On(60, 2132ms)}));
    EXPECT_EQ(sender.places[0].Offset, 132ms);
    EXPECT_EQ(sender.places[0].StartFrame, 48000u);
}

// A rich straight pattern played through the engine (both rules of note lengths, three
// intervals, 4/4 and 3/4, on its own grid and on a leader's, a device change half way), every
// message with its due time and place and every LED hashed: the hash the engine gave before the
// groove existed.
namespace straight {

class StraightDueClock : public mt::DueClock {
  public:
    mt::DueTime now{0};
    mt::DueTime Now() override { return now; }
};

inline void Mix(std::uint64_t& hash, std::int64_t value) {
    for (int i = 0; i < 8; ++i) {
        hash ^= static_cast<std::uint8_t>(value >> (8 * i));
        hash *= 1099511628211ull;
    }
}

inline std::uint64_t StraightRunHash(std::size_t& messages) {
    using namespace std::chrono_literals;
    std::uint64_t hash = 14695981039346656037ull;
    messages = 0;
    for (const mt::NoteLengths lengths : {mt::NoteLengths::AtTicks, mt::NoteLengths::Exact}) {
        for (const std::uint32_t interval : {125u, 29u, 166u}) {
            for (const bool led : {false, true}) {
                mt::StepPattern pattern;
                for (int step = 0; step < mt::kStepCount; ++step) {
                    mt::StepSettings& s = pattern.Steps[step];
                    s.Plays = step % 3 != 1;
                    s.NoteLetter = step % 7;
                    s.Octave = 3 + step % 3;
                    s.Accidental = step % 3;
                    s.Velocity = step % 11;
                    s.Duration = (step * 5) % 23;
                }
                pattern.Measure = interval == 166u ? 3 : 4;
                mt::test::RecordingSender sender;
                mt::test::FakeTimer timer;
                mt::test::FakeClock clock;
                StraightDueClock due;
                mt::PlaybackEngine engine(pattern, sender, timer, clock);
                timer.interval = interval;
                engine.SetNoteLengths(lengths, due);
                const std::uint64_t grid = mt::NewGridId();
                if (!led) {
                    engine.ButtonPlayClick();
                } else {
                    engine.PlayWithoutTimer();
                }
                const auto ms = std::chrono::milliseconds(interval);
                for (int n = 0; n < 100; ++n) {
                    const mt::DueTime at = 1s + n * ms;
                    if (n == 50) {
                        sender.chosen = 1;
                    }
                    while (const auto next = engine.NextNoteEnd()) {
                        if (*next >= at) {
                            break;
                        }
                        due.now = *next;
                        clock.now =
                            std::chrono::duration_cast<std::chrono::milliseconds>(*next).count();
                        engine.EndDueNotes(*next);
                    }
                    due.now = at;
                    clock.now = std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
                    if (!led) {
                        engine.Timer1Timer(at);
                    } else {
                        mt::GridStep step{
                            grid, 1s, at, static_cast<std::int64_t>(interval) * 1000000, n, 4800};
                        engine.PlayStep(n % (pattern.Measure == 4 ? 16 : 12), step);
                    }
                    for (int s = 0; s < mt::kStepCount; ++s) {
                        Mix(hash, pattern.Steps[s].LedLit ? 1 : 0);
                    }
                }
                engine.ButtonStopClick();
                for (std::size_t i = 0; i < sender.sent.size(); ++i) {
                    const auto& m = sender.sent[i];
                    const auto& p = sender.places[i];
                    Mix(hash, m.device);
                    Mix(hash, m.status);
                    Mix(hash, m.data1);
                    Mix(hash, m.data2);
                    Mix(hash, m.due.count());
                    Mix(hash, p.OnGrid() ? 1 : 0);
                    Mix(hash, p.Start.count());
                    Mix(hash, p.Offset.count());
                    Mix(hash, p.StartFrame ? static_cast<std::int64_t>(*p.StartFrame) : -1);
                }
                messages += sender.sent.size();
            }
        }
    }
    return hash;
}

}  // namespace straight

TEST(StraightPattern, EveryDefaultPlaysTheSameMessagesAtTheSameTimesAsBefore) {
    std::size_t messages = 0;
    EXPECT_EQ(straight::StraightRunHash(messages), 0x215e39451dbb79f5ull);
    EXPECT_EQ(messages, 1640u);
}

}  // namespace
}  // namespace mt
