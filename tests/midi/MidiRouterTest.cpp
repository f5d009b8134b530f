// The one owner of the way out: the engine reaching the devices through it, failing devices held
// back and reopened, devices chosen, picked and listed again, and what each message is due.

#include "midi/MidiRouter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "midi/Midi.h"
#include "sequencer/PlaybackEngine.h"
#include "tests/support/FakeMidiPlatform.h"
#include "tests/support/FakeTime.h"
#include "tests/support/RecordingDeviceBox.h"

namespace mt {
namespace {

using namespace std::chrono_literals;
using test::FakeMidiPlatform;
using ::testing::ElementsAre;
using Op = FakeMidiPlatform::Op;

using RecordingBox = test::RecordingDeviceBox;

// A router over the fake platform with devices A and B listed, device A chosen, on a clock the
// test moves.
class RouterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform.AddDevice("A");
        platform.AddDevice("B");
        router.CreateMidiOut();
    }
    MidiDeviceId Id(std::int32_t index) const { return router.MidiOut()->Devices()[index].Id; }
    MidiOutHandle Handle(std::int32_t index) const { return router.MidiOut()->DeviceHandle(index); }
    // Sends one Note On to device `index` and says what it raised ("" for nothing).
    std::string NoteOnTo(std::int32_t index, int note = 60) {
        try {
            router.Send(Id(index), 0x90, static_cast<std::uint8_t>(note), 100, kDueNow);
        } catch (const Exception& error) {
            return error.what();
        }
        return {};
    }
    void Choose(std::int32_t index) {
        ASSERT_TRUE(router.ChooseDevice(router.MidiOut()->Devices()[index].PortName, box));
    }

    FakeMidiPlatform platform;
    std::int64_t now = 5000;
    MidiRouter router{platform, [this] { return now; }};
    RecordingBox box;
};

TEST_F(RouterTest, TheEngineSendsToTheChosenDeviceWithTheTicksDeadline) {
    StepPattern pattern;
    pattern.Steps[0].Plays = true;  // C4, velocity 64, 400 ms
    test::FakeTimer timer;
    test::FakeClock clock;
    PlaybackEngine engine(pattern, router, timer, clock);
    Choose(1);

    engine.ButtonPlayClick();
    engine.Timer1Timer(123ms);
    engine.ButtonStopClick();
    EXPECT_THAT(platform.SentTo(1), ElementsAre(0x00403C90, 0x007F3C80));
    ASSERT_EQ(platform.calls.back().op, Op::ShortMsg);
    EXPECT_EQ(platform.calls.back().due, kDueNow) << "Stop's Note Off goes at once";
    const auto noteOn = std::find_if(platform.calls.begin(), platform.calls.end(),
                                     [](const auto& call) { return call.op == Op::ShortMsg; });
    EXPECT_EQ(noteOn->due, 123ms) << "the tick's Note On carries the tick's deadline";
}

TEST(MidiRouter, WithoutASetEverySendGoesNowhereSilently) {
    FakeMidiPlatform platform;
    platform.AddDevice("A");
    MidiRouter router(platform);
    EXPECT_EQ(router.ChosenDevice(), kNoDevice);
    EXPECT_NO_THROW(router.Send(1, 0x90, 60, 100, kDueNow));
    router.CreateMidiOut();
    const MidiDeviceId a = router.ChosenDevice();
    EXPECT_NE(a, kNoDevice);
    router.Send(a, 0x90, 60, 100, kDueNow);
    router.ReleaseMidiOut();
    EXPECT_EQ(router.MidiOut(), nullptr);
    EXPECT_EQ(router.ChosenDevice(), kNoDevice);
    EXPECT_NO_THROW(router.Send(a, 0x80, 60, 127, kDueNow));  // a late tick
    RecordingBox box;
    router.Pick(0, box);  // nor does a late pick do anything
    router.CloseChosenDevice();
    EXPECT_THAT(platform.Log(), ElementsAre("NumDevs -> 1", "DevCaps 0", "Open 0 -> 0x101",
                                            "ShortMsg 0x101 0x00643C90"));
}

// A Note Off reaches a device by the identity its Note On took: every entry of every listing has
// its own, and a device that the list no longer holds is not reached at all.
TEST_F(RouterTest, ADeviceIsReachedByItsIdentityOnly) {
    const MidiDeviceId a = Id(0);
    const MidiDeviceId b = Id(1);
    EXPECT_NE(a, b);
    router.Send(b, 0x80, 60, 127, kDueNow);
    router.Send(a, 0x80, 61, 127, kDueNow);
    platform.devices = {u"B"};
    router.RefreshDeviceList(box);
    EXPECT_NO_THROW(router.Send(a, 0x80, 62, 127, kDueNow));
    EXPECT_NO_THROW(router.Send(kNoDevice, 0x80, 63, 127, kDueNow));
    EXPECT_EQ(router.ChosenDevice(), b) << "A is gone: the first device is chosen";
    EXPECT_THAT(platform.SentTo(1), ElementsAre(0x007F3C80));
    EXPECT_THAT(platform.SentTo(0), ElementsAre(0x007F3D80));
}

// A device whose service goes away and comes back: the failing send closes the dead handle, the
// device is left alone for a second after each failure, and a send after that opens it again.
TEST_F(RouterTest, AFailingDeviceIsReopenedAtMostOnceASecondUntilItWorksAgain) {
    EXPECT_EQ(NoteOnTo(0), "");
    const MidiOutHandle first = Handle(0);

    platform.RefuseAlways(Op::ShortMsg, kMidiNoDriver);
    platform.RefuseAlways(Op::Open, kMidiNoDriver);
    const std::string failure = NoteOnTo(0);
    EXPECT_FALSE(failure.empty());
    EXPECT_TRUE(router.Failing());
    EXPECT_EQ(Handle(0), 0u);
    EXPECT_EQ(platform.OpenHandles().count(first), 0u);

    // Tick after tick within the second: the same failure, and the system is not asked.
    const std::size_t asked = platform.calls.size();
    for (const std::int64_t later : {29, 500, 999}) {
        now = 5000 + later;
        EXPECT_EQ(NoteOnTo(0, 62), failure) << later << " ms";
    }
    EXPECT_EQ(platform.calls.size(), asked);

    // A second on: one open is tried, fails, and the next second starts.
    now = 6000;
    EXPECT_EQ(NoteOnTo(0, 62), failure);
    EXPECT_EQ(platform.CountOf(Op::Open), 2);
    now += 999;
    EXPECT_EQ(NoteOnTo(0, 62), failure);
    EXPECT_EQ(platform.CountOf(Op::Open), 2);

    // The server is back: the next send after the second opens the device and plays.
    platform.RefuseAlways(Op::ShortMsg, 0);
    platform.RefuseAlways(Op::Open, 0);
    now += 1;
    EXPECT_EQ(NoteOnTo(0, 67), "");
    EXPECT_NE(Handle(0), 0u);
    EXPECT_FALSE(router.Failing());
    EXPECT_EQ(platform.SentTo(0).back(), 0x00644390u);
}

// One episode, one report: the first failure is thrown for the caller to report; a changed
// reason and the device playing again correct that report instead of adding another.
TEST_F(RouterTest, AnEpisodesReportIsCorrectedAsTheReasonChangesAndWhenTheDevicePlaysAgain) {
    std::vector<std::string> corrections;
    router.SetCorrectReport([&](const std::string& was, const std::string& now, bool over) {
        corrections.push_back(was + " -> " + now + (over ? " (over)" : ""));
    });
    ASSERT_EQ(NoteOnTo(0), "");
    platform.RefuseAlways(Op::ShortMsg, kMidiNoDriver);
    platform.RefuseAlways(Op::Open, kMidiNoDriver);
    const std::string stopped = NoteOnTo(0);
    ASSERT_FALSE(stopped.empty());
    now += 500;
    EXPECT_EQ(NoteOnTo(0), stopped);  // held back: the same words
    // The server is back without the port: a new reason, the report corrected once.
    platform.RefuseAlways(Op::Open, kMidiNoDevice);
    now += 1000;
    const std::string gone = NoteOnTo(0);
    ASSERT_NE(gone, stopped);
    now += 1000;
    EXPECT_EQ(NoteOnTo(0), gone);
    EXPECT_EQ(corrections, std::vector<std::string>{stopped + " -> " + gone});
    // Device B failing unchosen says nothing; A playing again ends the episode.
    platform.RefuseAlways(Op::ShortMsg, 0);
    platform.RefuseAlways(Op::Open, 0);
    now += 1000;
    EXPECT_EQ(NoteOnTo(0), "");
    EXPECT_EQ(NoteOnTo(0), "");
    ASSERT_EQ(corrections.size(), 2u);
    EXPECT_EQ(corrections[1], gone + " -> Playing into A again. (over)");

    // A new episode starts afresh; a pick ends it without a word.
    platform.RefuseAlways(Op::ShortMsg, kMidiNoDriver);
    EXPECT_EQ(NoteOnTo(0), stopped);
    platform.RefuseAlways(Op::ShortMsg, 0);
    router.Pick(0, box);
    EXPECT_EQ(NoteOnTo(0), "");
    EXPECT_EQ(corrections.size(), 2u);
}

// The list may be listed again between two sends: the failing device is held back where it is
// listed now, and the device now listed at its old place is not.
TEST_F(RouterTest, AFailingDeviceIsHeldBackWhereverItIsListedNow) {
    Choose(1);
    platform.Script(Op::Open, {kMidiNoDriver});
    EXPECT_NE(NoteOnTo(1), "");

    platform.devices = {u"B", u"C"};
    router.RefreshDeviceList(box);
    const int opens = platform.CountOf(Op::Open);
    EXPECT_NE(NoteOnTo(0), "");
    EXPECT_EQ(platform.CountOf(Op::Open), opens) << "B is held back where it is now";
    EXPECT_EQ(NoteOnTo(1), "");
    EXPECT_THAT(platform.SentTo(1), ElementsAre(0x00643C90u));
}

// A device that is still there and refuses one message (a full queue, a malformed message, no
// memory) stays open, and the next message goes at once: a refused Note Off must not keep the
// other notes sounding.
TEST(MidiRouter, ARefusalOfOneMessageLeavesTheDeviceOpenAndHoldsNothingBack) {
    for (const std::uint32_t code : {kMidiNotReady, kMidiInvalidParam, kMidiNoMemory}) {
        SCOPED_TRACE(code);
        FakeMidiPlatform platform;
        platform.AddDevice("A");
        MidiRouter router(platform, [] { return std::int64_t{5000}; });
        router.CreateMidiOut();
        const MidiDeviceId a = router.ChosenDevice();
        router.Send(a, 0x90, 60, 100, kDueNow);
        const MidiOutHandle handle = router.MidiOut()->DeviceHandle(0);
        platform.Script(Op::ShortMsg, {code});
        EXPECT_THROW(router.Send(a, 0x80, 60, 127, kDueNow), Exception);
        EXPECT_EQ(router.MidiOut()->DeviceHandle(0), handle);
        router.Send(a, 0x80, 62, 127, kDueNow);
        EXPECT_EQ(platform.CountOf(Op::Close), 0);
        EXPECT_EQ(platform.SentTo(0).back(), 0x007F3E80u);
    }
}

TEST_F(RouterTest, ADeviceOpenedMeanwhileIsUsedAtOnce) {
    platform.Script(Op::ShortMsg, {kMidiNoDriver});
    EXPECT_NE(NoteOnTo(0), "");
    now += 10;
    router.Pick(0, box);
    EXPECT_EQ(NoteOnTo(0), "");
}

// A note sounding on device A; the user plays on device B; then A goes away. A's Note Off has
// nowhere to go: it is let go without a word, and B goes on playing. While A is the chosen
// device its failure is the user's to see.
TEST_F(RouterTest, ADeviceThatIsGoneAndNoLongerChosenTakesItsNotesWithIt) {
    StepPattern pattern;
    pattern.Steps[0].Plays = true;
    pattern.Steps[0].Duration = 22;  // 5000 ms: still sounding when B plays
    pattern.Steps[1].Plays = true;
    pattern.Steps[1].NoteLetter = 1;  // D4
    test::FakeTimer timer;
    test::FakeClock clock;
    PlaybackEngine engine(pattern, router, timer, clock);
    engine.ButtonPlayClick();
    engine.Timer1Timer(1ms);  // C4 on A
    Choose(1);                // by the wheel: nothing closed, nothing refreshed

    ASSERT_NE(Handle(0), 0u);
    clock.now = 6000;                                // C4's time is up
    platform.Script(Op::ShortMsg, {kMidiNoDevice});  // A's Note Off: A is gone
    EXPECT_NO_THROW(engine.Timer1Timer(2ms));
    EXPECT_FALSE(engine.StepVoices[0].Sounding);
    EXPECT_FALSE(router.Failing()) << "the chosen device works";
    EXPECT_THAT(platform.SentTo(1), ElementsAre(0x00403E90u)) << "D4 plays on B";
    EXPECT_EQ(Handle(0), 0u) << "A's dead handle is let go";

    // Once A is chosen again, its failures are reported again.
    Choose(0);
    platform.RefuseAlways(Op::Open, kMidiNoDevice);
    EXPECT_NE(NoteOnTo(0), "");
    EXPECT_TRUE(router.Failing());
}

TEST(MidiRouter, FillingEmptiesTheBoxThenAppendsOrHidesThePlayButtonsThenSaysSo) {
    struct Case {
        std::vector<const char*> devices;
        std::vector<std::string> ops;
    };
    const Case cases[] = {
        {{"A", "B"}, {"clear items", "clear drop-down", "append A", "append B"}},
        {{},
         {"clear items", "clear drop-down", "hide Play", "hide Stop",
          "message No midi devices found, sorry"}},
    };
    for (const Case& c : cases) {
        FakeMidiPlatform platform;
        for (const char* name : c.devices) {
            platform.AddDevice(name);
        }
        MidiRouter router(platform);
        router.CreateMidiOut();
        RecordingBox box;
        if (!c.devices.empty()) {
            router.Pick(1, box);
            box.ops.clear();
        }
        router.FillDeviceList(box);
        EXPECT_EQ(box.ops, c.ops);
        EXPECT_EQ(router.DeviceIndex(), 0);
        EXPECT_FALSE(router.DeviceOpen());
    }
}

TEST(MidiRouter, APickBeyondTheListFailsItsOpenAndFallsBack) {
    FakeMidiPlatform platform;
    platform.AddDevice("A");
    MidiRouter router(platform);
    router.CreateMidiOut();
    RecordingBox box;
    router.Pick(-1, box);  // the box had no selection
    EXPECT_THAT(box.ops,
                ElementsAre("message Error : TMidiOutput: Device index out of bounds! (-1)",
                            "clear items", "clear drop-down", "append A"));
    EXPECT_EQ(router.DeviceIndex(), 0);
    EXPECT_FALSE(router.DeviceOpen());
    EXPECT_EQ(platform.CountOf(Op::Open), 0);
}

// A device slow to get ready (the synthesizer's audio stream) gets ready while it is the chosen
// one: the platform hears of every choice, and of Play, at the place the device has in the list
// now, and of none at the end.
TEST_F(RouterTest, ThePlatformHearsOfEveryChoiceAtItsPlaceInTheList) {
    EXPECT_THAT(platform.chosen, ElementsAre(0u)) << "device 0, chosen when the set is made";
    Choose(1);
    router.Pick(0, box);
    router.PlayStarts();
    EXPECT_THAT(platform.chosen, ElementsAre(0u, 1u, 0u, 0u)) << "Play tells the choice again";
    EXPECT_EQ(platform.CountOf(Op::Open), 1) << "only the pick opens";

    platform.chosen.clear();
    platform.devices = {u"C", u"A", u"B"};
    router.RefreshDeviceList(box);
    platform.devices = {u"B"};
    router.RefreshDeviceList(box);
    router.Pick(5, box);  // beyond the list: its open fails and device 0 is chosen again
    router.ReleaseMidiOut();
    EXPECT_THAT(platform.chosen, ElementsAre(1u, 0u, kNoChosenDevice, 0u, kNoChosenDevice))
        << "A listed second, then gone, so B; a failed pick; the end";
}

// The device chosen but never opened (the first in the list at start) opens at Play, a step
// before its first note, not by that note, whose connection would go live after its time.
TEST(MidiRouter, PlayOpensTheChosenDeviceBeforeItsFirstNote) {
    FakeMidiPlatform platform;
    platform.AddDevice("A");
    MidiRouter router(platform);
    router.CreateMidiOut();
    ASSERT_EQ(platform.CountOf(Op::Open), 0);
    router.PlayStarts();
    EXPECT_EQ(platform.CountOf(Op::Open), 1);
    router.Send(router.ChosenDevice(), 0x90, 60, 64, kDueNow);
    EXPECT_EQ(platform.CountOf(Op::Open), 1) << "the note finds it open";
}

// Ports of equal full names pair in order; a listing that fails leaves the list as it was.
TEST(MidiRouter, ListingAgainPairsEqualNamesInOrderAndKeepsTheListWhenItFails) {
    FakeMidiPlatform platform;
    for (const char* name : {"X", "X", "Y"}) {
        platform.AddDevice(name);
    }
    MidiRouter router(platform);
    router.CreateMidiOut();
    const TMidiDeviceList& list = router.MidiOut()->Devices();
    const std::vector<MidiDeviceId> ids = {list[0].Id, list[1].Id, list[2].Id};
    RecordingBox box;
    router.Pick(1, box);
    box.ops.clear();

    platform.devices = {u"Y", u"X", u"Z", u"X"};
    router.RefreshDeviceList(box);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list[0].Id, ids[2]);
    EXPECT_EQ(list[1].Id, ids[0]);
    EXPECT_EQ(list[3].Id, ids[1]);
    EXPECT_THAT(std::vector<MidiDeviceId>({ids[0], ids[1], ids[2]}),
                ::testing::Not(::testing::Contains(list[2].Id)));
    EXPECT_EQ(router.DeviceIndex(), 3) << "the second X stays the chosen one";
    EXPECT_TRUE(router.DeviceOpen());
    EXPECT_THAT(box.ops, ElementsAre("clear items", "append Y", "append X", "append Z", "append X",
                                     "show Play", "show Stop", "select 3"));

    platform.Script(Op::DevCaps, {kMidiError});
    platform.devices = {u"Q"};
    box.ops.clear();
    EXPECT_THROW(router.RefreshDeviceList(box), Exception);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(router.DeviceIndex(), 3);
    EXPECT_TRUE(box.ops.empty());
}

// With the last device gone, Stop would be hidden while the transport runs on: playing stops
// first (a refusal there does not keep the buttons), then the buttons go.
TEST_F(RouterTest, WhenTheLastDeviceGoesPlayingStopsBeforePlayAndStopAreHidden) {
    for (const bool stopFails : {false, true}) {
        SCOPED_TRACE(stopFails);
        platform.devices = {u"A"};
        router.RefreshDeviceList(box);
        box.ops.clear();
        router.SetStopPlaying([this, stopFails] {
            box.ops.push_back("stop playing");
            if (stopFails) {
                throw Exception("refused");
            }
        });
        platform.devices.clear();
        if (stopFails) {
            EXPECT_THROW(router.RefreshDeviceList(box), Exception);
        } else {
            router.RefreshDeviceList(box);
        }
        EXPECT_THAT(box.ops, ElementsAre("clear items", "stop playing", "hide Play", "hide Stop",
                                         "select -1"));
        EXPECT_EQ(router.ChosenDevice(), kNoDevice);
    }
}

}  // namespace
}  // namespace mt
