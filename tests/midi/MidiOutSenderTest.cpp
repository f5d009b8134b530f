#include "midi/MidiOutSender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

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

// A device whose service goes away and comes back: the failing send closes the dead handle, the
// device is left alone for a second after each failure, and a send after that opens it again.
TEST(MidiOutSenderTest, AFailingDeviceIsReopenedAtMostOnceASecondUntilItWorksAgain) {
    using Op = FakeMidiPlatform::Op;
    FakeMidiPlatform platform;
    platform.AddDevice("A");
    platform.AddDevice("B");
    TMidiOutput set(platform);
    std::int64_t now = 5000;
    MidiOutSender sender(&set, [&now] { return now; });

    sender.SendShort(0, 0x90, 60, 100);
    EXPECT_EQ(sender.Delivered(), 1u);
    const MidiOutHandle first = set.DeviceHandle(0);

    // The server stops: sends and opens fail.
    platform.RefuseAlways(Op::ShortMsg, kMidiNoDriver);
    platform.RefuseAlways(Op::Open, kMidiNoDriver);
    std::string failure;
    try {
        sender.SendShort(0, 0x80, 60, 127);
    } catch (const Exception& error) {
        failure = error.what();
    }
    EXPECT_FALSE(failure.empty());
    EXPECT_EQ(set.DeviceHandle(0), 0u);
    EXPECT_EQ(platform.OpenHandles().count(first), 0u);

    // Tick after tick within the second: the same failure, and the system is not asked.
    const std::size_t asked = platform.calls.size();
    for (const std::int64_t later : {29, 500, 999}) {
        now = 5000 + later;
        try {
            sender.SendShort(0, 0x90, 62, 100);
            ADD_FAILURE() << "no failure at " << later << " ms";
        } catch (const Exception& error) {
            EXPECT_EQ(error.what(), failure);
        }
    }
    EXPECT_EQ(platform.calls.size(), asked);
    // Another device is not held back by this one's failure.
    platform.RefuseAlways(Op::ShortMsg, 0);
    platform.RefuseAlways(Op::Open, 0);
    sender.SendShort(1, 0x90, 64, 100);
    EXPECT_EQ(sender.Delivered(), 2u);
    platform.RefuseAlways(Op::ShortMsg, kMidiNoDriver);
    platform.RefuseAlways(Op::Open, kMidiNoDriver);

    // A second on: one open is tried, fails, and the next second starts.
    now = 5000 + 1000;
    EXPECT_THROW(sender.SendShort(0, 0x90, 62, 100), Exception);
    EXPECT_EQ(platform.CountOf(Op::Open), 3);  // A, B, and the retry of A
    now += 999;
    EXPECT_THROW(sender.SendShort(0, 0x90, 62, 100), Exception);
    EXPECT_EQ(platform.CountOf(Op::Open), 3);

    // The server is back: the next send after the second opens the device and plays.
    platform.RefuseAlways(Op::ShortMsg, 0);
    platform.RefuseAlways(Op::Open, 0);
    now += 1;
    sender.SendShort(0, 0x90, 67, 100);
    EXPECT_NE(set.DeviceHandle(0), 0u);
    EXPECT_EQ(sender.Delivered(), 3u);
    EXPECT_EQ(platform.SentTo(0).back(), 0x00644390u);
    sender.SendShort(0, 0x80, 67, 127);
    EXPECT_EQ(sender.Delivered(), 4u);
}

// The user picks the device again while the sender holds it back: the pick opens it, and the next
// send uses it without waiting for the second.
// The set may list its devices again between two sends: the failing device is held back at its
// new index, and the device now listed at its old index is not.
TEST(MidiOutSenderTest, AFailingDeviceIsHeldBackWhereverItIsListedNow) {
    using Op = FakeMidiPlatform::Op;
    FakeMidiPlatform platform;
    platform.AddDevice("A");
    platform.AddDevice("B");
    TMidiOutput set(platform);
    std::int64_t now = 5000;
    MidiOutSender sender(&set, [&now] { return now; });
    platform.Script(Op::Open, {kMidiNoDriver});
    EXPECT_THROW(sender.SendShort(1, 0x90, 60, 100), Exception);

    platform.devices = {u"B", u"C"};
    set.Refresh();
    const int opens = platform.CountOf(Op::Open);
    EXPECT_THROW(sender.SendShort(0, 0x90, 60, 100), Exception);
    EXPECT_EQ(platform.CountOf(Op::Open), opens) << "B is held back where it is now";
    sender.SendShort(1, 0x90, 60, 100);
    EXPECT_THAT(platform.SentTo(1), ElementsAre(0x00643C90u));
}

// A device that is still there and refuses one message (a full queue, a malformed message, no
// memory) stays open, and the next message goes at once: a refused Note Off must not keep the
// other notes sounding.
TEST(MidiOutSenderTest, ARefusalOfOneMessageLeavesTheDeviceOpenAndHoldsNothingBack) {
    using Op = FakeMidiPlatform::Op;
    for (const std::uint32_t code : {kMidiNotReady, kMidiInvalidParam, kMidiNoMemory}) {
        SCOPED_TRACE(code);
        FakeMidiPlatform platform;
        platform.AddDevice("A");
        TMidiOutput set(platform);
        MidiOutSender sender(&set, [] { return std::int64_t{5000}; });
        sender.SendShort(0, 0x90, 60, 100);
        const MidiOutHandle handle = set.DeviceHandle(0);
        platform.Script(Op::ShortMsg, {code});
        EXPECT_THROW(sender.SendShort(0, 0x80, 60, 127), Exception);
        EXPECT_EQ(set.DeviceHandle(0), handle);
        sender.SendShort(0, 0x80, 62, 127);
        EXPECT_EQ(platform.CountOf(Op::Close), 0);
        EXPECT_EQ(platform.SentTo(0).back(), 0x007F3E80u);
    }
}

TEST(MidiOutSenderTest, ADeviceOpenedMeanwhileIsUsedAtOnce) {
    using Op = FakeMidiPlatform::Op;
    FakeMidiPlatform platform;
    platform.AddDevice("A");
    TMidiOutput set(platform);
    std::int64_t now = 0;
    MidiOutSender sender(&set, [&now] { return now; });
    platform.Script(Op::ShortMsg, {kMidiNoDriver});
    EXPECT_THROW(sender.SendShort(0, 0x90, 60, 100), Exception);
    now = 10;
    set.OpenDevice(0);
    sender.SendShort(0, 0x90, 60, 100);
    EXPECT_EQ(sender.Delivered(), 1u);
}

}  // namespace
}  // namespace mt
