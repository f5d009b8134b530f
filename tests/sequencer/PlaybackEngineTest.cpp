#include "sequencer/PlaybackEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "tests/support/FakeTime.h"
#include "tests/support/RecordingSender.h"

namespace mt {
namespace {

using test::SentMessage;

SentMessage On(int note, int velocity, int device = 0, DueTime due = kDueNow) {
    return {device, 0x90, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity),
            due};
}
SentMessage Off(int note, int device = 0, DueTime due = kDueNow) {
    return {device, 0x80, static_cast<std::uint8_t>(note), 127, due};
}

class EngineTest : public ::testing::Test {
  protected:
    StepPattern pattern;
    test::RecordingSender sender;
    test::FakeTimer timer;
    test::FakeClock clock;
    PlaybackEngine engine{pattern, sender, timer, clock};

    void TickAt(std::int64_t ms) {
        clock.now = ms;
        engine.Timer1Timer();
    }
    // Plays from step 0 with one tick every `interval` ms, starting at `start`.
    void PlayTicks(int count, std::int64_t start = 0, std::int64_t interval = 167) {
        for (int i = 0; i < count; ++i) {
            TickAt(start + i * interval);
        }
    }
    std::vector<int> LitLeds() const {
        std::vector<int> lit;
        for (int step = 0; step < kStepCount; ++step) {
            if (pattern.Steps[step].LedLit) {
                lit.push_back(step);
            }
        }
        return lit;
    }
};

TEST_F(EngineTest, BeforeTheFirstPlayTicksOnlyCountTheirPosition) {
    engine.StepPosition = 1;
    pattern.Steps[0].Plays = true;
    PlayTicks(20);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_TRUE(LitLeds().empty());
    EXPECT_EQ(pattern.FocusedStep, -1);
    EXPECT_EQ(engine.StepPosition, 21);
}

TEST_F(EngineTest, OnlyTheExactTextPlayMakesATickPlay) {
    pattern.Steps[0].Plays = true;
    for (const char* state : {"", "Stop", "play", "Play ", "PLAY"}) {
        engine.PlayState = state;
        engine.StepPosition = 0;
        TickAt(0);
        EXPECT_TRUE(sender.sent.empty()) << '"' << state << '"';
        EXPECT_EQ(engine.StepPosition, 1) << '"' << state << '"';
    }
}

TEST_F(EngineTest, PlayStartsAtStepZeroAndEnablesTheTimer) {
    timer.enabled = false;
    engine.StepPosition = 7;
    engine.ButtonPlayClick();
    EXPECT_EQ(engine.PlayState, "Play");
    EXPECT_EQ(engine.StepPosition, 0);
    EXPECT_TRUE(timer.enabled);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_EQ(sender.playStarts, 1) << "the device is told to get ready, nothing is sent";
}

TEST_F(EngineTest, FirstPlayingTickPlaysStepZero) {
    pattern.Steps[0].Plays = true;
    pattern.Steps[15].LedLit = true;
    engine.ButtonPlayClick();
    TickAt(1000);
    EXPECT_EQ(LitLeds(), std::vector<int>{0});
    EXPECT_EQ(pattern.FocusedStep, 0);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64)}));
    EXPECT_EQ(engine.StepPosition, 1);
    const StepVoice& voice = engine.StepVoices[0];
    EXPECT_TRUE(voice.Sounding);
    EXPECT_EQ(voice.Note, 60);
    EXPECT_EQ(voice.LengthMs, 400);
    EXPECT_EQ(voice.StartTick, 1000);
}

TEST_F(EngineTest, ChaseFocusesEveryStepButSendsOnlyForTickedOnes) {
    pattern.Steps[1].Plays = true;
    pattern.Steps[1].Velocity = 10;  // "128" is sent as 127
    engine.ButtonPlayClick();
    TickAt(0);
    EXPECT_EQ(pattern.FocusedStep, 0);
    EXPECT_TRUE(sender.sent.empty());
    TickAt(167);
    EXPECT_EQ(pattern.FocusedStep, 1);
    EXPECT_EQ(LitLeds(), std::vector<int>{1});
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 127)}));
}

struct WrapCase {
    std::uint8_t measure;
    int lastStep;
};

class EngineWrap : public EngineTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(EngineWrap, TheTickAfterTheLastStepPlaysStepZeroAndDarkensTheLast) {
    const WrapCase c = GetParam();
    pattern.Measure = c.measure;
    engine.ButtonPlayClick();
    PlayTicks(c.lastStep + 1);
    EXPECT_EQ(LitLeds(), std::vector<int>{c.lastStep});
    EXPECT_EQ(engine.StepPosition, c.lastStep + 1);
    TickAt(10000);
    EXPECT_EQ(LitLeds(), std::vector<int>{0});
    EXPECT_EQ(pattern.FocusedStep, 0);
    EXPECT_EQ(engine.StepPosition, 1);
}

INSTANTIATE_TEST_SUITE_P(Measures, EngineWrap,
                         ::testing::Values(WrapCase{4, 15}, WrapCase{3, 11},
                                           // Any value other than 4 is 3/4.
                                           WrapCase{0, 11}));

TEST_F(EngineTest, SwitchingTo3Of4MidChaseLeavesTheHiddenLedLit) {
    engine.ButtonPlayClick();
    PlayTicks(14);  // steps 0..13; LED 13 lit
    ASSERT_EQ(LitLeds(), std::vector<int>{13});
    pattern.Measure = 3;
    TickAt(5000);
    EXPECT_EQ(LitLeds(), (std::vector<int>{0, 13}));
    EXPECT_FALSE(pattern.Steps[11].LedLit);
    // Back in 4/4 the chase passes 13 again and darkens it.
    pattern.Measure = 4;
    PlayTicks(14, 6000);
    EXPECT_EQ(LitLeds(), std::vector<int>{14});
}

TEST_F(EngineTest, PlayWhilePlayingRestartsAtStepZeroAndKeepsTheLitLed) {
    pattern.Steps[2].Plays = true;
    pattern.Steps[2].Duration = 22;  // 5000 ms
    engine.ButtonPlayClick();
    PlayTicks(6);  // steps 0..5
    engine.ButtonPlayClick();
    TickAt(1000);
    EXPECT_EQ(LitLeds(), (std::vector<int>{0, 5}));
    EXPECT_TRUE(engine.StepVoices[2].Sounding);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64)}));
}

TEST_F(EngineTest, NoteEndsAtTheFirstTickWhoseClockIsPastItsEnd) {
    pattern.Steps[0].Plays = true;  // 400 ms
    engine.ButtonPlayClick();
    TickAt(1000);
    TickAt(1200);
    TickAt(1400);  // start + length equals the clock: not ended yet
    EXPECT_EQ(sender.sent.size(), 1u);
    EXPECT_TRUE(engine.StepVoices[0].Sounding);
    TickAt(1401);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64), Off(60)}));
    EXPECT_FALSE(engine.StepVoices[0].Sounding);
}

TEST_F(EngineTest, ADurationShorterThanATickLastsOneTick) {
    pattern.Steps[0].Plays = true;
    pattern.Steps[0].Duration = 1;  // 50 ms
    engine.ButtonPlayClick();
    TickAt(0);
    TickAt(167);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64), Off(60)}));
}

TEST_F(EngineTest, TheScanReadsTheClockAfreshForEveryStep) {
    // Two notes that both end at 400; the clock moves 1 ms with every reading, so the first
    // voice's reading is not past its end and the later one's is.
    for (int step : {0, 5}) {
        engine.StepVoices[step] = StepVoice{60, 400, true, 0, 101};
    }
    clock.now = 400;
    clock.stepPerRead = 1;
    engine.Timer1Timer();
    EXPECT_TRUE(engine.StepVoices[0].Sounding);
    EXPECT_FALSE(engine.StepVoices[5].Sounding);
    EXPECT_EQ(clock.reads, kStepCount);
}

TEST_F(EngineTest, TheScanCoversAllSixteenVoicesIn3Of4) {
    pattern.Measure = 3;
    engine.StepVoices[14] = StepVoice{70, 100, true, 0, 101};
    TickAt(101);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{Off(70)}));
}

// A step played again while its note still sounds ends that note first: two Note Ons of one
// pitch with one Note Off between them would leave the device a note it cannot end.
TEST_F(EngineTest, ARetriggeredStepEndsItsSoundingNoteFirstAndEndsAfterItsLatestStart) {
    pattern.Steps[0].Plays = true;
    pattern.Steps[0].Duration = 22;  // 5000 ms, longer than a cycle of 16 x 167 ms
    engine.ButtonPlayClick();
    PlayTicks(17);  // step 0 plays at 0 and again at 16 x 167 = 2672
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64), Off(60), On(60, 64)}));
    TickAt(2672 + 5000);
    EXPECT_EQ(sender.sent.size(), 3u);
    TickAt(2672 + 5001);
    EXPECT_EQ(sender.sent.back(), Off(60));
    EXPECT_EQ(sender.sent.size(), 4u);
}

TEST_F(EngineTest, ANoteChangedWhileSoundingEndsWithItsOldNumber) {
    pattern.Steps[0].Plays = true;
    engine.ButtonPlayClick();
    TickAt(0);
    pattern.Steps[0].NoteLetter = 4;  // "G"
    pattern.Steps[0].Plays = false;   // clearing the flag does not end the note early
    TickAt(167);
    TickAt(334);
    EXPECT_EQ(sender.sent.size(), 1u);
    TickAt(401);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64), Off(60)}));
}

TEST_F(EngineTest, ARetriggerWithAChangedNoteEndsTheEarlierNoteWithItsOwnNumber) {
    pattern.Steps[0].Plays = true;
    pattern.Steps[0].Duration = 22;
    engine.ButtonPlayClick();
    PlayTicks(16);
    pattern.Steps[0].NoteLetter = 1;  // "D"
    PlayTicks(1, 16 * 167);
    TickAt(16 * 167 + 5001);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64), Off(60), On(62, 64), Off(62)}));
}

// Steps 0 and 1 both long; step 1's pitch and the device vary. Only a note of the same pitch on
// the same device is ended before the new one starts, and the ended note gets no second Note Off.
TEST_F(EngineTest, ANoteOnForAPitchSoundingOnThatDeviceEndsTheSoundingNoteFirst) {
    struct Case {
        const char* what;
        int secondLetter;  // 0 "C" (60), 1 "D" (62)
        int secondDevice;
        std::vector<SentMessage> expected;
    };
    const Case cases[] = {
        {"same pitch, same device", 0, 0, {On(60, 64, 0), Off(60, 0), On(60, 64, 0), Off(60, 0)}},
        {"same pitch, another device",
         0,
         1,
         {On(60, 64, 0), On(60, 64, 1), Off(60, 0), Off(60, 1)}},
        {"another pitch, same device",
         1,
         0,
         {On(60, 64, 0), On(62, 64, 0), Off(60, 0), Off(62, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sender.sent.clear();
        engine.StepVoices = {};
        sender.chosen = 0;
        for (int step : {0, 1}) {
            pattern.Steps[step].Plays = true;
            pattern.Steps[step].Duration = 22;  // 5000 ms
        }
        pattern.Steps[1].NoteLetter = c.secondLetter;
        engine.ButtonPlayClick();
        TickAt(0);
        sender.chosen = c.secondDevice;
        TickAt(167);
        engine.ButtonStopClick();
        EXPECT_EQ(sender.sent, c.expected);
    }
}

// Every message of a tick was due at the tick's deadline, however late the tick ran; what the
// user's Stop or a device change ends goes at once.
TEST_F(EngineTest, EachMessageCarriesTheTimeItIsDue) {
    using namespace std::chrono_literals;
    pattern.Steps[0].Plays = true;  // 400 ms
    pattern.Steps[1].Plays = true;
    pattern.Steps[1].Duration = 22;  // 5000 ms
    pattern.Steps[2].Plays = true;
    pattern.Steps[2].NoteLetter = 1;  // D4
    pattern.Steps[2].Duration = 22;
    engine.ButtonPlayClick();
    clock.now = 0;
    engine.Timer1Timer(10ms);
    clock.now = 401;
    engine.Timer1Timer(11ms);  // C4's time is up, and step 1 starts C4 again
    sender.chosen = 1;
    clock.now = 402;
    engine.Timer1Timer(12ms);
    engine.EndNotesOn(102);
    engine.ButtonStopClick();
    EXPECT_EQ(sender.sent,
              (std::vector<SentMessage>{On(60, 64, 0, 10ms), Off(60, 0, 11ms), On(60, 64, 0, 11ms),
                                        On(62, 64, 1, 12ms), Off(62, 1), Off(60, 0)}));
}

// Without a device to play on there is nothing to start, and so no Note Off owed later.
TEST_F(EngineTest, WithoutAChosenDeviceNoNoteStarts) {
    pattern.Steps[0].Plays = true;
    sender.chosen = -1;
    engine.ButtonPlayClick();
    TickAt(0);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_FALSE(engine.StepVoices[0].Sounding);
    EXPECT_EQ(pattern.Steps[0].LedLit, true) << "the chase runs on";
}

TEST_F(EngineTest, TheNoteOffGoesWhereItsNoteOnWentWhateverDeviceIsChosenBy) {
    pattern.Steps[0].Plays = true;
    engine.ButtonPlayClick();
    TickAt(0);
    sender.chosen = 1;
    TickAt(401);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64, 0), Off(60, 0)}));
}

// The device list may be listed anew while a note sounds, with its device at another index: the
// voice knows its device by identity, not by the index it had.
TEST_F(EngineTest, TheNoteOffFindsItsDeviceByIdentityInAListListedAnew) {
    pattern.Steps[0].Plays = true;
    sender.chosen = 1;
    engine.ButtonPlayClick();
    TickAt(0);                         // to device 102, then at index 1
    sender.devices = {102, 105, 101};  // now at index 0
    TickAt(401);
    sender.devices = {105, 101};  // a device that has gone cannot be reached
    engine.StepVoices[3] = StepVoice{70, 100, true, 0, 102};
    TickAt(802);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64, 1), Off(60, 0)}));
    EXPECT_FALSE(engine.StepVoices[3].Sounding);
}

TEST_F(EngineTest, NoteAboveTheMidiRangeIsSentAndEndedAs127) {
    pattern.Steps[0].Plays = true;
    pattern.Steps[0].NoteLetter = 4;  // "G"
    pattern.Steps[0].Octave = 9;
    pattern.Steps[0].Accidental = 1;  // "#": 128 by the note rule
    engine.ButtonPlayClick();
    TickAt(0);
    TickAt(401);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(127, 64), Off(127)}));
    for (const SentMessage& m : sender.sent) {
        EXPECT_LT(m.data1, 0x80);
    }
}

TEST_F(EngineTest, StopEndsEverySoundingNoteOnceInStepOrderAndDarkensAllLeds) {
    pattern.Measure = 3;
    for (int step : {1, 3}) {
        pattern.Steps[step].Plays = true;
        pattern.Steps[step].Duration = 22;
    }
    pattern.Steps[3].NoteLetter = 2;                            // "E"
    engine.StepVoices[13] = StepVoice{72, 5000, true, 0, 101};  // a hidden step still sounding
    pattern.Steps[13].LedLit = true;
    engine.ButtonPlayClick();
    PlayTicks(5);
    sender.sent.clear();

    engine.ButtonStopClick();
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{Off(60), Off(64), Off(72)}));
    EXPECT_TRUE(LitLeds().empty());
    EXPECT_EQ(engine.PlayState, "Stop");
    EXPECT_EQ(engine.StepPosition, 0);
    EXPECT_FALSE(timer.enabled);
    for (const StepVoice& voice : engine.StepVoices) {
        EXPECT_FALSE(voice.Sounding);
    }

    sender.sent.clear();
    engine.ButtonStopClick();
    EXPECT_TRUE(sender.sent.empty());
}

TEST_F(EngineTest, AFailedNoteOffKeepsTheVoiceSoundingAndThePositionForTheRetry) {
    pattern.Steps[0].Plays = true;
    engine.ButtonPlayClick();
    TickAt(0);
    const std::int32_t position = engine.StepPosition;
    sender.failAfter = 0;
    EXPECT_THROW(TickAt(401), std::runtime_error);
    EXPECT_TRUE(engine.StepVoices[0].Sounding);
    EXPECT_EQ(engine.StepPosition, position);
    EXPECT_EQ(LitLeds(), std::vector<int>{0});  // the tick ended before the chase moved

    TickAt(568);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64), Off(60)}));
    EXPECT_FALSE(engine.StepVoices[0].Sounding);
    EXPECT_EQ(engine.StepPosition, position + 1);
}

// A Note On that did not go out sounds nowhere: a Note Off for it would be one without its Note
// On. The step plays again at the next tick.
TEST_F(EngineTest, AFailedNoteOnLeavesNoVoiceSoundingAndReplaysTheStep) {
    pattern.Steps[0].Plays = true;
    engine.ButtonPlayClick();
    sender.failAfter = 0;
    EXPECT_THROW(TickAt(50), std::runtime_error);
    EXPECT_FALSE(engine.StepVoices[0].Sounding);
    EXPECT_EQ(engine.StepPosition, 0);
    EXPECT_TRUE(sender.sent.empty());

    TickAt(217);  // the same step plays again
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64)}));
    EXPECT_EQ(engine.StepPosition, 1);
    engine.ButtonStopClick();
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64), Off(60)}));
}

// With voices 2, 4 and 6 sounding and the Note Off of step 4 refused, steps 2 and 6 still end,
// every LED goes dark, and then the refusal is reported.
TEST_F(EngineTest, AFailedNoteOffInAllNotesOffStillEndsTheOthersThenReportsIt) {
    for (int step : {2, 4, 6}) {
        engine.StepVoices[step] =
            StepVoice{static_cast<std::uint8_t>(60 + step), 5000, true, 0, 101};
    }
    for (int step = 0; step < kStepCount; ++step) {
        pattern.Steps[step].LedLit = true;
    }
    engine.ButtonPlayClick();
    engine.StepPosition = 9;
    sender.failAfter = 1;  // the Note Off of step 4 fails
    sender.failureText = "refused";
    try {
        engine.ButtonStopClick();
        ADD_FAILURE() << "the refusal was not reported";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "refused");
    }

    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{Off(62), Off(66)}));
    EXPECT_FALSE(engine.StepVoices[2].Sounding);
    EXPECT_TRUE(engine.StepVoices[4].Sounding) << "its Note Off did not go out";
    EXPECT_FALSE(engine.StepVoices[6].Sounding);
    EXPECT_TRUE(LitLeds().empty());
    EXPECT_EQ(engine.StepPosition, 0);
    EXPECT_FALSE(timer.enabled);
    EXPECT_EQ(engine.PlayState, "Stop");
}

TEST_F(EngineTest, AllNotesOffReportsTheFirstOfSeveralFailures) {
    for (int step : {1, 2, 3}) {
        engine.StepVoices[step] =
            StepVoice{static_cast<std::uint8_t>(60 + step), 5000, true, 0, 101};
    }
    sender.failAfter = 0;
    sender.failureText = "first";
    try {
        engine.AllNotesOff();
        ADD_FAILURE() << "nothing was reported";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "first");
    }
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{Off(62), Off(63)}));
}

// Before the device box closes a device, what sounds there ends there: a Note Off after the
// close would open the device again. Notes on other devices go on; a refused Note Off is let go,
// and reported once every voice was tried.
TEST_F(EngineTest, EndingTheNotesOfADeviceBeforeItClosesLeavesTheOthersSounding) {
    engine.StepVoices[0] = StepVoice{60, 5000, true, 0, 101};
    engine.StepVoices[1] = StepVoice{61, 5000, true, 0, 102};
    engine.StepVoices[2] = StepVoice{62, 5000, true, 0, 101};
    engine.StepVoices[3] = StepVoice{63, 5000, true, 0, 101};
    sender.failAfter = 0;
    EXPECT_THROW(engine.EndNotesOn(101), std::runtime_error);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{Off(62), Off(63)}));
    EXPECT_FALSE(engine.StepVoices[0].Sounding);
    EXPECT_TRUE(engine.StepVoices[1].Sounding);
    EXPECT_FALSE(engine.StepVoices[2].Sounding);
    EXPECT_FALSE(engine.StepVoices[3].Sounding);
}

TEST_F(EngineTest, AllNotesOffResetsThePositionWithoutTouchingTheTransport) {
    engine.ButtonPlayClick();
    PlayTicks(3);
    engine.AllNotesOff();
    EXPECT_EQ(engine.StepPosition, 0);
    EXPECT_EQ(engine.PlayState, "Play");
    EXPECT_TRUE(timer.enabled);
}

TEST_F(EngineTest, NotesSurviveTheWrapOfAThirtyTwoBitCounter) {
    // The clock is 64-bit and never wraps: a note started just before 2^32 ms ends normally.
    const std::int64_t start = (std::int64_t{1} << 32) - 100;
    pattern.Steps[0].Plays = true;
    engine.ButtonPlayClick();
    TickAt(start);
    TickAt(start + 401);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64), Off(60)}));
}

}  // namespace
}  // namespace mt

namespace mt {
namespace {

using namespace std::chrono_literals;

class ManualDueClock : public DueClock {
  public:
    DueTime now{0};
    DueTime Now() override { return now; }
};

// Exact note lengths: every Note Off is due its duration after its Note On, on the same grid,
// whatever the ticks; a note of the same pitch and its own step played again still end it first.
class ExactLengthsTest : public EngineTest {
  protected:
    ManualDueClock due;

    void SetUp() override {
        timer.interval = 125;
        engine.SetNoteLengths(NoteLengths::Exact, due);
        engine.ButtonPlayClick();
    }
    // The tick of step index n of a grid that starts at 1 s, 125 ms apart.
    void TickStep(int n) {
        const DueTime at = 1s + n * 125ms;
        due.now = at;
        clock.now = std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
        engine.Timer1Timer(at);
    }
    std::vector<SentMessage> Offs() const {
        std::vector<SentMessage> offs;
        for (const SentMessage& m : sender.sent) {
            if (m.status == 0x80) {
                offs.push_back(m);
            }
        }
        return offs;
    }
};

TEST_F(ExactLengthsTest, EachNoteEndsItsDurationAfterItStartedOnItsGrid) {
    const struct {
        int durationItem;
        DueTime length;
    } cases[] = {{1, 50ms}, {4, 200ms}, {8, 400ms}, {20, 1000ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.length.count()));
        pattern.Steps = {};
        pattern.Steps[0].Plays = true;
        pattern.Steps[0].Duration = c.durationItem;
        sender.sent.clear();
        sender.places.clear();
        engine.ButtonPlayClick();
        TickStep(0);
        ASSERT_EQ(engine.NextNoteEnd(), 1s + c.length);
        // A tick before the end leaves the note sounding; the wake-up at its end ends it.
        for (int n = 1; 1s + n * 125ms < 1s + c.length; ++n) {
            TickStep(n);
        }
        EXPECT_TRUE(Offs().empty());
        engine.EndDueNotes(1s + c.length);
        ASSERT_EQ(Offs(), (std::vector<SentMessage>{Off(60, 0, 1s + c.length)}));
        const GridPosition& on = sender.places.front();
        const GridPosition& off = sender.places.back();
        EXPECT_TRUE(on.OnGrid());
        EXPECT_EQ(off.Grid, on.Grid);
        EXPECT_EQ(off.Offset - on.Offset, c.length);
        EXPECT_EQ(engine.NextNoteEnd(), std::nullopt);
        engine.ButtonStopClick();
    }
}

TEST_F(ExactLengthsTest, TheSamePitchAndTheStepItselfStillEndASoundingNoteFirst) {
    pattern.Steps[0].Plays = true;
    pattern.Steps[0].Duration = 22;  // 5000 ms
    pattern.Steps[2].Plays = true;   // C 4 as well
    pattern.Steps[2].Duration = 20;  // 1000 ms
    TickStep(0);
    TickStep(1);
    TickStep(2);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64, 0, 1s), Off(60, 0, 1250ms),
                                                     On(60, 64, 0, 1250ms)}));
    // Before the wake-up at its end, a tick due later ends it at its own time first.
    for (int n = 3; n <= 10; ++n) {
        TickStep(n);
    }
    EXPECT_EQ(Offs().back(), Off(60, 0, 2250ms));
}

TEST_F(ExactLengthsTest, AtTicksNoNoteAsksForAWakeUpAndTheTicksEndThem) {
    engine.SetNoteLengths(NoteLengths::AtTicks, due);
    pattern.Steps[0].Plays = true;
    pattern.Steps[0].Duration = 1;  // 50 ms
    TickStep(0);
    EXPECT_EQ(engine.NextNoteEnd(), std::nullopt);
    engine.EndDueNotes(2s);
    EXPECT_TRUE(Offs().empty());
    TickStep(1);
    EXPECT_EQ(Offs(), (std::vector<SentMessage>{Off(60, 0, 1125ms)}));
}

}  // namespace
}  // namespace mt
