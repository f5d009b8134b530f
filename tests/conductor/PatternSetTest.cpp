// The set of patterns as the conductor plays it, on fake clocks: a pattern picked while playing
// takes over at the next measure, a chain plays its patterns a measure each and loops, a Program
// Change picks a pattern, and under an external clock the Song Position Pointer finds the
// chain's pattern.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "conductor/Conductor.h"
#include "sequencer/ClockFollower.h"
#include "settings/MemoryRegistryStore.h"
#include "settings/ProgramSettings.h"
#include "tests/support/FakeTime.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/RecordingSender.h"

namespace mt {
namespace {

class FakeDueClock : public DueClock {
  public:
    DueTime now{0};
    DueTime Now() override { return now; }
};

class FakeWakeup : public Wakeup {
  public:
    std::optional<DueTime> due;
    void WakeAt(DueTime at) override { due = at; }
    void Sleep() override { due.reset(); }
};

class QuietView : public ConductorView {
  public:
    int patternsShown = 0;
    void ShowTempo(float) override {}
    void ShowTempoTypable(bool) override {}
    void ShowLeader(LeaderMode) override {}
    void ShowTempoMaster(bool) override {}
    void ShowSendClock(bool) override {}
    void ShowBinding(Remote) override {}
    void PlayAsked() override {}
    void Report(const std::string&) override {}
    void ShowPatterns() override { ++patternsShown; }
};

// Eight patterns on plain storage; the one in play is `inPlay`, which the engine reads.
class Slots : public PatternSlots {
  public:
    explicit Slots(StepPattern& inPlay) : inPlay_(inPlay) {}
    std::array<StepPattern, kPatternSlots> stored;
    std::vector<int> loads;
    int loaded = 0;
    std::uint8_t BeatsOf(int slot) const override {
        return stored[static_cast<std::size_t>(slot)].Measure;
    }
    void Load(int slot) override {
        stored[static_cast<std::size_t>(loaded)].Steps = inPlay_.Steps;
        stored[static_cast<std::size_t>(loaded)].Measure = inPlay_.Measure;
        inPlay_.Steps = stored[static_cast<std::size_t>(slot)].Steps;
        inPlay_.Measure = stored[static_cast<std::size_t>(slot)].Measure;
        loaded = slot;
        loads.push_back(slot);
    }

  private:
    StepPattern& inPlay_;
};

MidiInputMessage Message(std::uint8_t status, std::uint8_t data1 = 0, std::uint8_t data2 = 0,
                         DueTime arrival = DueTime(0)) {
    MidiInputMessage message;
    message.Status = status;
    message.Data1 = data1;
    message.Data2 = data2;
    message.Arrival = arrival;
    return message;
}

class PlayingASet : public ::testing::Test {
  protected:
    void SetUp() override {
        // Pattern n plays note 60 + n on its first step, and on its ninth step too.
        for (int slot = 0; slot < kPatternSlots; ++slot) {
            StepPattern& stored = slots.stored[static_cast<std::size_t>(slot)];
            for (const int step : {0, 8}) {
                stored.Steps[step].Plays = true;
                stored.Steps[step].Duration = 1;  // 50 ms: over before the next step plays
            }
        }
        inPlay.Steps = slots.stored[0].Steps;
        timer.enabled = false;
        conductor = std::make_unique<Conductor>(ConductorParts{inPlay, sender, timer, clock, due,
                                                               wakeup, view, settings, &transport,
                                                               nullptr, &slots});
    }
    // The note each pattern plays, set by its slot (the note rule: letter C, octave 4 = 60 is
    // slot 0's; the others a step of the letter list up).
    void NoteBySlot() {
        for (int slot = 0; slot < kPatternSlots; ++slot) {
            for (StepSettings& step : slots.stored[static_cast<std::size_t>(slot)].Steps) {
                step.NoteLetter = slot % 7;
                step.Octave = 4 + slot / 7;
            }
        }
        inPlay.Steps = slots.stored[0].Steps;
    }
    // One tick of the program's timer, 100 ms after the one before.
    void Tick() {
        clock.now += 100;
        due.now += std::chrono::milliseconds(100);
        conductor->Tick(due.now);
    }
    // The first Note On of every measure from index `from` of what was sent, as the slot whose
    // note it is.
    std::vector<int> SlotsPlayed(std::size_t from = 0) const {
        std::vector<int> played;
        for (std::size_t i = from; i < sender.sent.size(); ++i) {
            const test::SentMessage& m = sender.sent[i];
            if (m.status == kNoteOnStatus) {
                played.push_back(SlotOf(m.data1));
            }
        }
        return played;
    }
    static int SlotOf(std::uint8_t note) {
        static const std::map<int, int> bySemitone = {{0, 0}, {2, 1}, {4, 2}, {5, 3},
                                                      {7, 4}, {9, 5}, {11, 6}};
        const int octave = note / 12 - 1;
        return bySemitone.at(note % 12) + (octave - 4) * 7;
    }
    // Every Note On has one Note Off of its pitch after it.
    void ExpectEveryNoteEnded() const {
        std::map<int, int> sounding;
        for (const test::SentMessage& m : sender.sent) {
            if (m.status == kNoteOnStatus) {
                EXPECT_EQ(sounding[m.data1]++, 0) << "note " << int(m.data1) << " started twice";
            } else if (m.status == kNoteOffStatus) {
                EXPECT_EQ(sounding[m.data1]--, 1) << "note " << int(m.data1) << " ended unstarted";
            }
        }
        for (const auto& [note, count] : sounding) {
            EXPECT_EQ(count, 0) << "note " << note << " left sounding";
        }
    }

    // Runs the transport's server up to its frame `until`, the conductor waking when it asks to.
    void RunTo(std::uint64_t until) {
        while (transport.frame < until) {
            transport.Cycle();
            const DueTime cycleEnd =
                test::FakeTransport::TimeOf(static_cast<double>(transport.frame));
            for (int guard = 0; guard < 1000 && wakeup.due && *wakeup.due < cycleEnd; ++guard) {
                due.now = std::max(due.now, *wakeup.due);
                clock.now = due.now.count() / 1'000'000;
                conductor->Wake();
            }
            due.now = std::max(due.now, cycleEnd);
        }
    }

    test::FakeTransport transport;
    StepPattern inPlay;
    Slots slots{inPlay};
    test::RecordingSender sender;
    test::FakeTimer timer;
    test::FakeClock clock;
    FakeDueClock due;
    FakeWakeup wakeup;
    QuietView view;
    std::shared_ptr<MemoryRegistryStore> store = std::make_shared<MemoryRegistryStore>();
    ProgramSettings settings{store};
    std::unique_ptr<Conductor> conductor;
};

// Picked while stopped, a pattern is in the grid at once; picked while playing, the measure
// playing ends first and the picked one starts on the next measure's first step.
TEST_F(PlayingASet, APatternPickedWhilePlayingStartsOnTheNextMeasure) {
    NoteBySlot();
    conductor->PickPattern(2);
    EXPECT_EQ(slots.loaded, 2);
    conductor->PickPattern(0);
    conductor->Play();
    for (int i = 0; i < 5; ++i) {
        Tick();
    }
    conductor->PickPattern(1);
    EXPECT_EQ(conductor->Patterns().Queued(), std::optional<int>(1));
    EXPECT_EQ(slots.loaded, 0);
    // Steps 5 to 15 of the first measure are still pattern 1's; step 0 of the next is pattern 2's.
    for (int i = 0; i < 11; ++i) {
        Tick();
    }
    EXPECT_EQ(slots.loaded, 0);
    Tick();
    EXPECT_EQ(slots.loaded, 1);
    EXPECT_FALSE(conductor->Patterns().Queued());
    for (int i = 0; i < 15; ++i) {
        Tick();
    }
    conductor->Stop();
    EXPECT_EQ(SlotsPlayed(), (std::vector<int>{0, 0, 1, 1}));
    // The step the new measure starts on is its first: its Note On is due at that tick.
    ExpectEveryNoteEnded();
    EXPECT_EQ(conductor->Patterns().Playing(), 1);
}

// A chain plays its patterns one measure each and loops; a pattern picked while it plays leaves
// it at the end of the measure. Measures of 3/4 count twelve steps.
TEST_F(PlayingASet, AChainPlaysInOrderLoopsAndIsLeftAtTheEndOfAMeasure) {
    NoteBySlot();
    slots.stored[2].Measure = 3;
    for (const int slot : {0, 0, 1, 2}) {
        ASSERT_TRUE(conductor->AppendToChain(slot));
    }
    conductor->Play();
    // Two rounds: 16 + 16 + 16 + 12 steps each.
    for (int i = 0; i < 2 * 60; ++i) {
        Tick();
    }
    EXPECT_EQ(SlotsPlayed(), (std::vector<int>{0, 0, 0, 0, 1, 1, 2, 2, 0, 0, 0, 0, 1, 1, 2, 2}));
    EXPECT_EQ(conductor->Patterns().ChainPlace(), std::optional<std::size_t>(3));
    const std::size_t mark = sender.sent.size();
    Tick();  // the chain's first measure again
    conductor->PickPattern(4);
    for (int i = 0; i < 15 + 16 * 2; ++i) {
        Tick();
    }
    conductor->Stop();
    EXPECT_EQ(SlotsPlayed(mark), (std::vector<int>{0, 0, 4, 4, 4, 4}));
    EXPECT_FALSE(conductor->Patterns().ChainOn());
    ExpectEveryNoteEnded();
}

// Program Change 0 to 7 on any channel picks pattern 1 to 8; 8 and above are no pattern.
TEST_F(PlayingASet, AProgramChangePicksAPattern) {
    conductor->HandleInputMessage(Message(0xC3, 5));
    EXPECT_EQ(slots.loaded, 5);
    conductor->HandleInputMessage(Message(0xC0, 8));
    EXPECT_EQ(slots.loaded, 5);
    conductor->Play();
    conductor->HandleInputMessage(Message(0xC9, 7));
    EXPECT_EQ(conductor->Patterns().Queued(), std::optional<int>(7));
    EXPECT_EQ(slots.loaded, 5);
}

// Following a MIDI clock, the Song Position Pointer finds the chain's pattern at that place: a
// chain 1 2 3 from the sixteenth 16 plays 2, then 3, then 1.
TEST_F(PlayingASet, TheSongPositionFindsTheChainsPatternUnderAClock) {
    NoteBySlot();
    for (const int slot : {0, 1, 2}) {
        conductor->AppendToChain(slot);
    }
    conductor->Follow(LeaderMode::MidiClock, true);
    DueTime at{0};
    const DueTime pulse = std::chrono::nanoseconds(60'000'000'000LL / (120 * 24));
    conductor->FollowInput(Message(kSongPositionStatus, 16, 0, at));
    conductor->FollowInput(Message(kClockContinueStatus, 0, 0, at));
    for (int i = 0; i < 3 * 16 * 6; ++i) {
        conductor->FollowInput(Message(kTimingClockStatus, 0, 0, at));
        at += pulse;
    }
    EXPECT_EQ(SlotsPlayed(), (std::vector<int>{1, 1, 2, 2, 0, 0}));
    // Relocated into the third measure's second half: pattern 3's ninth step plays first.
    conductor->FollowInput(Message(kClockStopStatus, 0, 0, at));
    const std::size_t mark = sender.sent.size();
    conductor->FollowInput(Message(kSongPositionStatus, 40, 0, at));
    conductor->FollowInput(Message(kClockContinueStatus, 0, 0, at));
    for (int i = 0; i < 6; ++i) {
        conductor->FollowInput(Message(kTimingClockStatus, 0, 0, at));
        at += pulse;
    }
    EXPECT_EQ(SlotsPlayed(mark), (std::vector<int>{2}));
    EXPECT_EQ(conductor->Engine().StepPosition, 9);
}

// Following JACK's transport, its position finds the chain's pattern: rolling from the second
// measure plays pattern 2 there, and a relocation into the middle of the third measure plays
// pattern 3 from that step.
TEST_F(PlayingASet, TheTransportsPositionFindsTheChainsPattern) {
    NoteBySlot();
    for (const int slot : {0, 1, 2}) {
        conductor->AppendToChain(slot);
    }
    transport.masterBpm = 120;  // a sixteenth every 6000 frames
    transport.otherMaster = true;
    conductor->Follow(LeaderMode::JackTransport, true);
    ASSERT_EQ(conductor->Leading(), LeaderMode::JackTransport);
    transport.position = 16 * 6000 - 3000;  // half a step before the measure
    transport.rolling = true;
    RunTo(transport.frame + 2 * 16 * 6000 + 6000);
    EXPECT_EQ(SlotsPlayed(), (std::vector<int>{1, 1, 2, 2, 0}));
    const std::size_t mark = sender.sent.size();
    transport.position = 2 * 16 * 6000 + 8 * 6000;
    RunTo(transport.frame + 6000 * 9);
    EXPECT_EQ(SlotsPlayed(mark).front(), 2);
    EXPECT_EQ(slots.loaded, 0) << "past the third measure's end the chain starts over";
}

}  // namespace
}  // namespace mt
