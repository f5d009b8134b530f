#include "midi/MidiOutSender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "midi/Midi.h"
#include "sequencer/PlaybackEngine.h"
#include "tests/support/FakeMidiPlatform.h"
#include "tests/support/FakeTime.h"

namespace mt {
namespace {

using test::FakeMidiPlatform;
using ::testing::ElementsAre;

TEST(MidiOutSenderTest, TheEngineReachesTheSetAndItsErrorsReachTheEngine) {
    FakeMidiPlatform platform;
    platform.AddDevice("A");
    platform.AddDevice("B");
    TMidiOutput set(platform);
    MidiOutSender sender(&set);
    StepPattern pattern;
    pattern.Steps[0].Plays = true;  // C4, velocity 64, 400 ms
    test::FakeTimer timer;
    test::FakeClock clock;
    std::int32_t deviceIndex = 1;
    PlaybackEngine engine(pattern, sender, deviceIndex, timer, clock);

    engine.ButtonPlayClick();
    engine.Timer1Timer();
    engine.ButtonStopClick();
    EXPECT_THAT(platform.SentTo(1), ElementsAre(0x00403C90, 0x007F3C80));

    deviceIndex = 5;
    engine.ButtonPlayClick();
    EXPECT_THROW(engine.Timer1Timer(), Exception);
}

TEST(MidiOutSenderTest, ADetachedSenderDropsEverySendSilently) {
    FakeMidiPlatform platform;
    platform.AddDevice("A");
    auto set = std::make_unique<TMidiOutput>(platform);
    MidiOutSender sender(set.get());
    sender.SendShort(0, 0x90, 60, 100);

    sender.SetOutput(nullptr);
    set.reset();
    EXPECT_NO_THROW(sender.SendShort(0, 0x80, 60, 127));
    EXPECT_NO_THROW(sender.SendShort(7, 0x80, 60, 127));  // not even the index is looked at
    EXPECT_EQ(sender.Output(), nullptr);
    EXPECT_THAT(platform.SentTo(0), ElementsAre(0x00643C90));
}

}  // namespace
}  // namespace mt
