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

// The engine's Note Off reaches a device by the identity its Note On took: every entry of every
// set has its own, and a device that no set lists any more is not reached at all.
TEST(MidiOutSenderTest, ADeviceIsReachedByItsIdentity) {
    FakeMidiPlatform platform;
    platform.AddDevice("A");
    platform.AddDevice("B");
    TMidiOutput first(platform);
    TMidiOutput second(platform);
    MidiOutSender sender(&first);
    const MidiDeviceId a = sender.DeviceAt(0);
    const MidiDeviceId b = sender.DeviceAt(1);
    EXPECT_NE(a, kNoDevice);
    EXPECT_NE(a, b);
    EXPECT_EQ(sender.DeviceAt(2), kNoDevice);
    EXPECT_EQ(sender.DeviceAt(-1), kNoDevice);

    sender.SendShortTo(b, 0x80, 60, 127);
    sender.SendShortTo(a, 0x80, 61, 127);
    sender.SetOutput(&second);
    EXPECT_NE(sender.DeviceAt(0), a) << "a later listing names its devices anew";
    EXPECT_NO_THROW(sender.SendShortTo(a, 0x80, 62, 127));
    EXPECT_NO_THROW(sender.SendShortTo(kNoDevice, 0x80, 63, 127));
    sender.SetOutput(nullptr);
    EXPECT_EQ(sender.DeviceAt(0), kNoDevice);
    EXPECT_NO_THROW(sender.SendShortTo(b, 0x80, 64, 127));

    EXPECT_THAT(platform.SentTo(1), ElementsAre(0x007F3C80));
    EXPECT_THAT(platform.SentTo(0), ElementsAre(0x007F3D80));
}

}  // namespace
}  // namespace mt
