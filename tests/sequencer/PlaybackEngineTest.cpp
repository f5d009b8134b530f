#include "sequencer/PlaybackEngine.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/FakeTime.h"
#include "tests/support/RecordingSender.h"

namespace mt {
namespace {

using test::SentMessage;

SentMessage On(int note, int velocity, int device = 0) {
    return {device, 0x90, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)};
}
SentMessage Off(int note, int device = 0) {
    return {device, 0x80, static_cast<std::uint8_t>(note), 127};
}

class EngineTest : public ::testing::Test {
  protected:
    StepPattern pattern;
    test::RecordingSender sender;
    test::FakeTimer timer;
    test::FakeClock clock;
    std::int32_t deviceIndex = 0;
    PlaybackEngine engine{pattern, sender, deviceIndex, timer, clock};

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
        engine.StepVoices[step] = StepVoice{60, 400, true, 0};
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
    engine.StepVoices[14] = StepVoice{70, 100, true, 0};
    TickAt(101);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{Off(70)}));
}

TEST_F(EngineTest, ARetriggeredStepGetsOneNoteOffAfterItsLatestStart) {
    pattern.Steps[0].Plays = true;
    pattern.Steps[0].Duration = 22;  // 5000 ms, longer than a cycle of 16 x 167 ms
    engine.ButtonPlayClick();
    PlayTicks(17);  // step 0 plays at 0 and again at 16 x 167 = 2672
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64), On(60, 64)}));
    TickAt(2672 + 5000);
    EXPECT_EQ(sender.sent.size(), 2u);
    TickAt(2672 + 5001);
    EXPECT_EQ(sender.sent.back(), Off(60));
    EXPECT_EQ(sender.sent.size(), 3u);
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

TEST_F(EngineTest, ARetriggerWithAChangedNoteLeavesTheEarlierNoteWithoutNoteOff) {
    pattern.Steps[0].Plays = true;
    pattern.Steps[0].Duration = 22;
    engine.ButtonPlayClick();
    PlayTicks(16);
    pattern.Steps[0].NoteLetter = 1;  // "D"
    PlayTicks(1, 16 * 167);
    TickAt(16 * 167 + 5001);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64), On(62, 64), Off(62)}));
}

TEST_F(EngineTest, TheNoteOffGoesToTheDeviceChosenWhenItIsSent) {
    pattern.Steps[0].Plays = true;
    engine.ButtonPlayClick();
    TickAt(0);
    deviceIndex = 1;
    TickAt(401);
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64, 0), Off(60, 1)}));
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
    pattern.Steps[3].NoteLetter = 2;                       // "E"
    engine.StepVoices[13] = StepVoice{72, 5000, true, 0};  // a hidden step still sounding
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

TEST_F(EngineTest, AFailedNoteOnLeavesTheNewVoiceSoundingAndReplaysTheStep) {
    pattern.Steps[0].Plays = true;
    engine.ButtonPlayClick();
    sender.failAfter = 0;
    EXPECT_THROW(TickAt(50), std::runtime_error);
    EXPECT_TRUE(engine.StepVoices[0].Sounding);
    EXPECT_EQ(engine.StepVoices[0].StartTick, 50);
    EXPECT_EQ(engine.StepPosition, 0);
    EXPECT_TRUE(sender.sent.empty());

    TickAt(217);  // the same step plays again
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{On(60, 64)}));
    EXPECT_EQ(engine.StepPosition, 1);
}

TEST_F(EngineTest, AFailedNoteOffInAllNotesOffStopsAtThatStep) {
    for (int step : {2, 4, 6}) {
        engine.StepVoices[step] = StepVoice{static_cast<std::uint8_t>(60 + step), 5000, true, 0};
    }
    for (int step = 0; step < kStepCount; ++step) {
        pattern.Steps[step].LedLit = true;
    }
    engine.ButtonPlayClick();
    engine.StepPosition = 9;
    sender.failAfter = 1;  // the Note Off of step 4 fails
    EXPECT_THROW(engine.ButtonStopClick(), std::runtime_error);

    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{Off(62)}));
    EXPECT_FALSE(engine.StepVoices[2].Sounding);
    EXPECT_TRUE(engine.StepVoices[4].Sounding);
    EXPECT_TRUE(engine.StepVoices[6].Sounding);
    EXPECT_EQ(LitLeds(), (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(engine.StepPosition, 0);  // Stop had set it already
    EXPECT_FALSE(timer.enabled);
    EXPECT_EQ(engine.PlayState, "Stop");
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
